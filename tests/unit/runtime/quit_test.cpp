// Quit from the status bar in every state where it used to hang, prompt again
// or leave sing-box behind: the real helper script, fake sudo and pkexec, and
// fake-singbox, with the fake shell's own main loop. Each row ends the loop
// with status 0, shows no further administrator prompt, leaves no sing-box,
// keeps the main loop answering while the stop runs, and ends before the
// exit deadline (counted: the deadline's pause passes only where a row lets it).
#include "app/bridge/dispatch.h"
#include "app/hooks.h"
#include "core/ipc.h"
#include "core/log.h"
#include "fakes/loopback.h"
#include "core/build_settings.h"
#include "fakes/memory_vault.h"
#include "fakes/resource_server.h"
#include "fakes/stream_server.h"
#include "runtime/operations.h"
#include "runtime/privileged_runner.h"
#include "runtime/status.h"
#include "singbox/render/paths.h"
#include "singbox/resources/tree.h"
#include "sandbox.h"
#include "store/login_state.h"
#include "store/settings.h"
#include "tray/refresh.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace tarv::runtime {
namespace {

using testing::read_file;
using testing::write_file;

const Json kLogin = {{"packages",
                      {{{"sid", 1},
                        {"node",
                         {{{"id", "101"},
                           {"type", "vless"},
                           {"address", "127.0.0.1"},
                           {"client_port", 9},
                           {"uuid", "0b8d8e8e-4a4c-4e8a-9d7b-1c2d3e4f5a6b"}}}}}}}};

// Pauses of the test, in counted 1 ms steps.
template <class F>
bool within(F done, int steps = 30000) {
  for (int i = 0; i < steps; ++i) {
    if (done()) return true;
    real_sleeper()(1);
  }
  return done();
}

struct QuitRoad : testing::SingboxSandbox {
  QuitRoad() {
    controller = "127.0.0.1:" + std::to_string(port);
    ::setenv("SINGBOX_CLASH_API_EXTERNAL_CONTROLLER", controller.c_str(), 1);
    ::unsetenv("SINGBOX_CLASH_API_URL");
    ::unsetenv("SINGBOX_CLASH_API_SECRET");
    h = handle();
    h.vault = &vault;
    h.traffic_title_period = std::chrono::milliseconds(20);
    secret = *singbox::control_api_secret(h);
    h.pause = Sleeper([this](std::uint64_t ms) { real_sleeper()(ms > 20 ? 20 : ms); });
    // The deadline passes only when a row releases it.
    h.exit_deadline_pause = Sleeper(Sleeper::Pause([this](std::uint64_t, std::stop_token stop) {
      ++deadlines_armed;
      within([&] { return stop.stop_requested() || release_deadline.load(); }, 120000);
      if (stop.stop_requested()) return false;
      ++deadlines_passed;
      return true;
    }));
    // While the exit's stop reports, the main loop must still run posted work.
    auto report = h.observers.vpn_status_changed;
    h.observers.vpn_status_changed = [this, report](const AppHandle& a, const VpnStatusSnapshot& s) {
      if (a.state->exit_requested.load() && !probed.exchange(true)) {
        auto ran = std::make_shared<std::atomic<bool>>(false);
        app.shell.post_to_main_thread([ran] { *ran = true; });
        loop_answered_during_stop = within([&] { return ran->load(); }, 10000);
      }
      report(a, s);
    };
    (void)store::persist_login_state(h, "a@x.example", "pw", kLogin);
    app.shell.set_hooks(hooks::make_hooks(h));
    app.shell.run_as_main([this] { ASSERT_TRUE(tray::initialize_tray(h)); });
  }
  ~QuitRoad() {
    release_deadline = true;
    ::unsetenv("SINGBOX_CLASH_API_EXTERNAL_CONTROLLER");
    ::unsetenv("SINGBOX_CLASH_API_URL");
  }

  std::size_t send(const std::string& channel, const Json& payload = Json::object()) {
    const Json args{{"request", {{"channel", channel}, {"payload", payload}}}};
    return app.shell.invoke([this](platform::Invocation inv) { return channels::invoke_hook(h, std::move(inv)); },
                            "ipc_invoke", to_compact(args));
  }
  Json call(const std::string& channel, const Json& payload = Json::object()) {
    const std::size_t id = send(channel, payload);
    EXPECT_TRUE(app.shell.wait_answered(id + 1));
    return Json::parse(app.shell.call(id).answer);
  }
  void connect() {
    provide_start_resources();
    auto started = call("vpn:start", {{"profileId", "p"}});
    ASSERT_EQ(started["data"]["state"], "connected") << started;
    running = pid();
    ASSERT_TRUE(running);
  }
  // The status bar's Quit, clicked on the main loop; does not wait for it.
  void click_quit() {
    app.shell.post_to_main_thread([this] { hooks::menu_event_hook(h, "tray:quit"); });
  }
  // Clicks Quit the next time a worker hands work to the main loop, and lets
  // that worker go on once the exit has begun.
  void quit_at_next_handoff() {
    app.shell.set_before_handoff([this] {
      click_quit();
      within([&] { return app.state.exit_requested.load(); }, 10000);
    });
  }

  struct Outcome {
    std::optional<int> status;
    std::size_t prompts = 0;
    bool singbox_left = false;
  };
  Outcome finish() {
    Outcome out;
    out.status = app.shell.wait_exit(std::chrono::seconds(60));
    out.prompts = calls("pkexec").size();
    out.singbox_left = api_get("/version") != 0 ||
                       (running && !within([&] { return ::kill(*running, 0) != 0; }, 5000));
    return out;
  }

  fakes::MemoryVault vault;
  AppHandle h;
  std::string controller;
  std::optional<pid_t> running;
  std::atomic<int> deadlines_armed{0};
  std::atomic<int> deadlines_passed{0};
  std::atomic<bool> release_deadline{false};
  std::atomic<bool> probed{false};
  std::atomic<bool> loop_answered_during_stop{true};
};

// Rows: the state the client is in when Quit is clicked.
struct Row {
  const char* name;
  std::function<void(QuitRoad&)> arrange;
  int deadlines = 0;  // deadline pauses that pass
};

const Row kRows[] = {
    {"a status report on its way to the main thread",
     [](QuitRoad& r) {
       r.connect();
       r.quit_at_next_handoff();
       r.app.vpn_operations.post([&r] { set_vpn_status_with_connected_at_ms(r.h, "connected", "report", std::nullopt); });
     }},
    {"connected with a title update pending",
     [](QuitRoad& r) {
       r.connect();
       r.quit_at_next_handoff();
     }},
    {"a refresh from another thread in flight",
     [](QuitRoad& r) {
       r.connect();
       r.quit_at_next_handoff();
       r.app.runtime.spawn([&r] { (void)tray::refresh_tray(r.h); });
     }},
    {"connecting with probes running",
     [](QuitRoad& r) {
       r.provide_start_resources();
       const std::string nowhere = "http://127.0.0.1:" + std::to_string(fakes::unused_loopback_port());
       ::setenv("SINGBOX_CLASH_API_URL", nowhere.c_str(), 1);
       auto probes = std::make_shared<std::atomic<int>>(0);
       r.h.pause = Sleeper([&r, probes](std::uint64_t) {
         if (++*probes == 3) r.click_quit();
         real_sleeper()(5);
       });
       r.app.shell.set_hooks(hooks::make_hooks(r.h));
       r.send("vpn:start", {{"profileId", "p"}});
       ASSERT_TRUE(within([&] { return r.app.state.exit_requested.load(); }));
     }},
    {"a first connect with the administrator prompt pending",
     [](QuitRoad& r) {
       r.provide_start_resources();
       write_file(r.bin / "pkexec.hang", "");
       r.send("vpn:start", {{"profileId", "p"}});
       ASSERT_TRUE(within([&] { return r.calls("pkexec").size() == 1; }));
       std::filesystem::remove(r.bin / "pkexec.hang");
       r.click_quit();
     }},
    {"nothing of ours running but a sing-box of an earlier run with a hung control API",
     [](QuitRoad& r) {
       const Json config = {{"log", {{"level", "info"}}},
                            {"experimental",
                             {{"clash_api",
                               {{"external_controller", r.controller}, {"secret", r.secret}}}}},
                            {"outbounds", {{{"type", "direct"}, {"tag", "direct"}}}}};
       write_file(r.config, config.dump(2));
       ASSERT_TRUE(run_runtime_with_sudo(r.h, "start", r.exe, r.config));
       ASSERT_TRUE(within([&] { return r.api_get("/version") == 200; }));
       r.running = r.pid();
       static fakes::StreamServer hung;
       hung.set("/version", fakes::StreamReply::hanging_before_head());
       ::setenv("SINGBOX_CLASH_API_URL", hung.url("").c_str(), 1);
       r.click_quit();
     }},
    {"every pool thread busy with latency tests",
     [](QuitRoad& r) {
       std::size_t last = 0;
       for (int i = 0; i < 12; ++i) last = r.send("nodeLatency:test", {{"nodeIds", {"101", "102", "103"}}});
       EXPECT_TRUE(r.app.shell.wait_answered(last + 1, std::chrono::seconds(20))) << "latency tests never answered";
       r.click_quit();
     }},
};

TEST(QuitTable, EveryRowEndsWithStatusZeroNoSecondPromptAndNothingLeft) {
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    QuitRoad road;
    // A start through the prompt counts once; nothing may ask again.
    row.arrange(road);
    const std::size_t prompts_before_quit = road.calls("pkexec").size();
    const auto out = road.finish();
    EXPECT_EQ(out.status, std::optional<int>(0));
    EXPECT_LE(out.prompts, std::max<std::size_t>(prompts_before_quit, 1)) << "a second administrator prompt";
    EXPECT_FALSE(out.singbox_left);
    EXPECT_TRUE(road.loop_answered_during_stop.load()) << "the main loop waited for the stop";
    EXPECT_EQ(road.deadlines_passed.load(), row.deadlines);
    EXPECT_FALSE(road.app.shell.tray_exists("tarv-main-tray"));
    if (!out.status) {
      // Hung: the test would hang with it; end the process loudly instead.
      std::fprintf(stderr, "row hung: %s\n", row.name);
      std::fflush(stderr);
      _exit(1);
    }
  }
}

// A start stalled in a download: Quit ends the download through the start's
// stop token, long before the deadline.
TEST(QuitTable, AStartStalledInADownloadEndsBeforeTheDeadline) {
  for (const bool stall_templates : {true, false}) {
    SCOPED_TRACE(stall_templates ? "a stalled template download" : "a stalled executable download");
    QuitRoad road;
    fakes::ResourceServer server;
    road.provide_start_resources();
    auto values = build_settings::current();
    values.download_prefix = server.prefix();
    build_settings::override_build_settings_for_tests(values);
    const std::string version = build_settings::resource_version();
    const auto resources = road.root / "resources" / "sing-box";
    if (stall_templates) {
      // The bundle lacks one, so the start downloads the set; each stalls.
      std::filesystem::remove(resources / "templates" / "iran.json");
      for (const auto name : singbox::kTemplateFiles) {
        server.set("/DeskTop-SingBox/" + version + "/templatejsons/" + std::string(name),
                   fakes::ResourceReply::head_then_stall());
      }
    } else {
      std::filesystem::remove(resources / "bin" / "linux-x64" / "sing-box");
      server.set("/DeskTop-SingBox/" + version + "/binaries/linux-x64/sing-box", fakes::ResourceReply::head_then_stall());
    }
    road.send("vpn:start", {{"profileId", "p"}});
    ASSERT_TRUE(within([&] { return !server.requests().empty(); }));
    road.click_quit();
    const auto out = road.finish();
    EXPECT_EQ(out.status, std::optional<int>(0));
    EXPECT_EQ(out.prompts, 0u);
    EXPECT_FALSE(out.singbox_left);
    EXPECT_EQ(road.deadlines_passed.load(), 0);
  }
}

// A helper call that never returns (sudo stuck at the exit's stop): the
// deadline passes, the call is killed and reaped, and the exit still ends 0.
TEST(QuitTable, AStuckHelperAtTheExitIsKilledWhenTheDeadlinePasses) {
  QuitRoad road;
  road.connect();
  const std::size_t sudo_calls = road.calls("sudo").size();
  write_file(road.bin / "sudo.hang", "");
  road.click_quit();
  ASSERT_TRUE(within([&] { return road.deadlines_armed.load() == 1; }));
  // The stop sits in the stuck sudo.
  ASSERT_TRUE(within([&] { return road.calls("sudo").size() > sudo_calls; }));
  EXPECT_FALSE(road.app.shell.exit_status());
  road.release_deadline = true;
  EXPECT_EQ(road.app.shell.wait_exit(std::chrono::seconds(60)), std::optional<int>(0));
  EXPECT_EQ(road.deadlines_passed.load(), 1);
  std::filesystem::remove(road.bin / "sudo.hang");
  // The killed sudo is reaped: no child of ours is left behind.
  road.app.runtime.join();
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  if (road.running) ::kill(*road.running, SIGKILL);
}

}  // namespace
}  // namespace tarv::runtime
