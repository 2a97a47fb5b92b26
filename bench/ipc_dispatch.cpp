// One page call of a trivial channel end to end: the invoke hook, the task
// pool, decoding, dispatch, the envelope and the answer back to the shell.
#include "app/bridge/dispatch.h"
#include "fakes/test_app.h"

#include <benchmark/benchmark.h>

namespace {

void BM_InvokeTrivialChannel(benchmark::State& bench) {
  tarv::fakes::TestApp app;
  const auto handle = app.handle();
  const std::function<bool(tarv::platform::Invocation)> hook = [&](tarv::platform::Invocation inv) {
    return tarv::channels::invoke_hook(handle, std::move(inv));
  };
  std::size_t sent = app.shell.calls().size();
  for (auto _ : bench) {
    app.shell.invoke(hook, "ipc_invoke", R"({"request":{"channel":"singboxDownload:getStatus"}})");
    app.shell.wait_answered(++sent);
  }
  bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations()));
}
BENCHMARK(BM_InvokeTrivialChannel)->Unit(benchmark::kNanosecond)->UseRealTime();

// The same without the task pool hop: decode, dispatch and envelope only.
void BM_RequestTaskInline(benchmark::State& bench) {
  tarv::fakes::TestApp app;
  const auto handle = app.handle();
  tarv::platform::Invocation inv;
  inv.command = "ipc_invoke";
  inv.args_json = R"({"request":{"channel":"singboxDownload:getStatus"}})";
  std::string answer;
  inv.resolve = [&](std::string json) { answer = std::move(json); };
  inv.reject = [&](std::string text) { answer = std::move(text); };
  for (auto _ : bench) {
    tarv::channels::ipc_request_task(handle, inv);
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_RequestTaskInline)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
