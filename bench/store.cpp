// Cost of the store's whole-file replacement (temporary file, fsync, rename,
// directory fsync) on the disk under TMPDIR and on a memory file system, and
// of the reads and merges that the settings channels run per request.
#include "fakes/test_app.h"
#include "store/settings.h"
#include "store/store.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

namespace {

using namespace tarv;

void run_sets(benchmark::State& state, const std::filesystem::path& dir) {
  const auto file = dir / "secure-store.json";
  const Json settings = store::settings_to_json(store::Settings{});
  for (auto _ : state) {
    if (!store::set_store_json(file, "user.settings", settings)) state.SkipWithError("write failed");
  }
}

void BM_SetStoreJsonDisk(benchmark::State& state) {
  fakes::TempDir dir;
  run_sets(state, dir.path());
}
BENCHMARK(BM_SetStoreJsonDisk)->Unit(benchmark::kMillisecond);

void BM_SetStoreJsonMemory(benchmark::State& state) {
  if (::access("/dev/shm", W_OK) != 0) {
    state.SkipWithError("no /dev/shm");
    return;
  }
  const auto dir = std::filesystem::path("/dev/shm") / ("tarv-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  run_sets(state, dir);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SetStoreJsonMemory)->Unit(benchmark::kMicrosecond);

void BM_LoadAndMergeSettings(benchmark::State& state) {
  fakes::TempDir dir;
  fakes::FakeShell shell(dir.path());
  AppHandle app;
  app.shell = &shell;
  if (!store::load_settings(app)) state.SkipWithError("load failed");
  const Json patch{{"adBlockPrimaryEnabled", true}, {"language", "zh-hans"}};
  for (auto _ : state) {
    auto settings = store::load_settings(app);
    benchmark::DoNotOptimize(store::merge_settings(*settings, patch));
  }
}
BENCHMARK(BM_LoadAndMergeSettings)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
