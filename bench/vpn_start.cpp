// Time from "vpn:start" to the "connected" status through the runtime and the
// privileged helper (fake sudo, fake-singbox as sing-box, in the runtime
// tests' sandbox), against the helper's own start of the same fake with the
// same command line run directly, up to the control API's first answer. The
// ratio of the two is printed last.
#include "app/bridge/dispatch.h"
#include "core/ipc.h"
#include "core/values.h"
#include "fakes/memory_vault.h"
#include "platform/process.h"
#include "sandbox.h"
#include "singbox/render/paths.h"
#include "store/login_state.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using namespace tarv;
using Clock = std::chrono::steady_clock;

struct StartBench {
  StartBench() {
    box.provide_start_resources();
    controller = "127.0.0.1:" + std::to_string(box.port);
    ::setenv("SINGBOX_CLASH_API_EXTERNAL_CONTROLLER", controller.c_str(), 1);
    ::unsetenv("SINGBOX_CLASH_API_URL");
    ::unsetenv("SINGBOX_CLASH_API_SECRET");
    h = box.handle();
    h.vault = &vault;
    box.secret = *singbox::control_api_secret(h);
    const Json login = {{"packages",
                         {{{"sid", 1},
                           {"node",
                            {{{"id", "101"}, {"type", "vless"}, {"address", "127.0.0.1"}, {"client_port", 9},
                              {"uuid", "0b8d8e8e-4a4c-4e8a-9d7b-1c2d3e4f5a6b"}}}}}}}};
    if (!store::persist_login_state(h, "a@x.example", "pw", login)) throw std::runtime_error("cannot store login");
    // The first start installs the helper and its rule through the
    // administrator prompt; every later one goes through sudo without it.
    for (int warm = 0; warm < 2; ++warm) {
      start_through_runtime();
      stop_through_runtime();
    }
    for (const auto& call : box.calls("sudo"))
      if (call.size() > 3 && call[3] == "-m" && call[4] == "start") helper_start.assign(call.begin() + 1, call.end());
    if (helper_start.empty()) throw std::runtime_error("the runtime never ran the helper through sudo");
    helper_stop = {helper_start[0], helper_start[1], "-m", "stop"};
    for (std::size_t i = 0; i + 1 < helper_start.size(); ++i)
      if (helper_start[i] == "-r" || helper_start[i] == "-l") {
        helper_stop.push_back(helper_start[i]);
        helper_stop.push_back(helper_start[i + 1]);
      }
  }
  ~StartBench() {
    ::unsetenv("SINGBOX_CLASH_API_EXTERNAL_CONTROLLER");
  }

  Json call(const std::string& channel, const Json& payload = Json::object()) {
    const Json args{{"request", {{"channel", channel}, {"payload", payload}}}};
    const std::size_t id = box.app.shell.invoke(
        [this](platform::Invocation inv) { return channels::invoke_hook(h, std::move(inv)); }, "ipc_invoke",
        to_compact(args));
    if (!box.app.shell.wait_answered(id + 1)) throw std::runtime_error(channel + " got no answer");
    return Json::parse(box.app.shell.call(id).answer);
  }
  void start_through_runtime() {
    auto answer = call("vpn:start", {{"profileId", "bench"}});
    if (answer["ok"] != true || answer["data"]["state"] != "connected")
      throw std::runtime_error("vpn:start did not connect: " + answer.dump());
  }
  void stop_through_runtime() {
    auto answer = call("vpn:stop");
    if (answer["ok"] != true) throw std::runtime_error("vpn:stop failed: " + answer.dump());
  }
  void run_helper(const std::vector<std::string>& line) const {
    auto out = platform::execute_command(line[0], {line.begin() + 1, line.end()});
    if (!out || out->status != 0) throw std::runtime_error("the helper failed");
  }
  // The helper's start run directly, then probes without pausing until the
  // control API answers.
  void start_helper_alone(bool through_sudo) const {
    if (through_sudo) {
      std::vector<std::string> line{box.layout.sudo, "-n"};
      line.insert(line.end(), helper_start.begin(), helper_start.end());
      run_helper(line);
    } else {
      run_helper(helper_start);
    }
    for (int i = 0; i < 100000; ++i)
      if (box.api_get("/version") == 200) return;
    throw std::runtime_error("fake-singbox never answered");
  }

  testing::SingboxSandbox box;
  fakes::MemoryVault vault;
  AppHandle h;
  std::string controller;
  std::vector<std::string> helper_start;
  std::vector<std::string> helper_stop;
};

std::unique_ptr<StartBench> fixture;  // shared by both benchmarks, ended in main

StartBench* bench_fixture() {
  if (!fixture) fixture = std::make_unique<StartBench>();
  return fixture.get();
}

double runtime_ms = 0;
double helper_ms = 0;

double median_ms(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_VpnStartToConnectedThroughRuntime(benchmark::State& state) {
  StartBench& b = *bench_fixture();
  std::vector<double> samples;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    b.start_through_runtime();
    samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    state.PauseTiming();
    b.stop_through_runtime();
    state.ResumeTiming();
  }
  runtime_ms = median_ms(samples);
  state.counters["median_ms"] = runtime_ms;
}
BENCHMARK(BM_VpnStartToConnectedThroughRuntime)->Iterations(7)->Unit(benchmark::kMillisecond);

// Through fake sudo too, to show what of the difference is the sudo step.
void BM_HelperStart(benchmark::State& state) {
  StartBench& b = *bench_fixture();
  const bool through_sudo = state.range(0) != 0;
  std::vector<double> samples;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    b.start_helper_alone(through_sudo);
    samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    state.PauseTiming();
    b.run_helper(b.helper_stop);
    state.ResumeTiming();
  }
  const double median = median_ms(samples);
  if (!through_sudo) helper_ms = median;
  state.counters["median_ms"] = median;
}
BENCHMARK(BM_HelperStart)->ArgName("through_sudo")->Arg(0)->Arg(1)->Iterations(7)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fixture.reset();  // nothing left running, the sandbox removed
  if (runtime_ms > 0 && helper_ms > 0)
    std::printf("vpn:start to connected: runtime %.1f ms, helper alone %.1f ms (medians); runtime / helper = %.2f\n",
                runtime_ms, helper_ms, runtime_ms / helper_ms);
  return 0;
}
