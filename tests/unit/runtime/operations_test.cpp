// VPN operations through the channels against fake-singbox run by the real
// helper script in the privileged sandbox (fake sudo and pkexec): adoption,
// selector pushes in order, traffic, a node change reaching the running
// fake, the stop, the one-operation guard and toggles both ways.
#include "app/bridge/dispatch.h"
#include "core/ipc.h"
#include "core/log.h"
#include "fakes/loopback.h"
#include "fakes/memory_vault.h"
#include "fakes/stream_server.h"
#include "runtime/operations.h"
#include "runtime/privileged_runner.h"
#include "runtime/status.h"
#include "sandbox.h"
#include "singbox/render/paths.h"
#include "store/login_state.h"
#include "store/settings.h"
#include "tray/actions.h"
#include "tray/refresh.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace tarv::runtime {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Each test drives the app's IPC channels through the shell's ipc_invoke hook and checks three
// things: the parsed JSON answer, the vpn:onStatus events in order, and the log lines the client
// captured. The fake's control-API request log also shows which selector writes reached it. Road
// builds the handle, the vault, a counting pause and a sing-box configuration that shares the
// client's control secret. FreshRoad adds the start resources and its own login. Tests that expect
// a start or a latency run must persist login state first, and adoption tests must start the fake
// through the helper before calling vpn:start. kLogin is one package (sid 1) with nodes 101 and
// 102 on loopback, matching the outbound tags in Road's configuration.
const Json kLogin = {{"packages",
                      {{{"sid", 1},
                        {"uuid", "u"},
                        {"node",
                         {{{"id", "101"}, {"type", "vless"}, {"address", "127.0.0.1"}, {"client_port", 1}},
                          {{"id", "102"}, {"type", "vless"}, {"address", "127.0.0.1"}, {"client_port", 1}}}}}}}};

// The sandbox with fake-singbox pinned as sing-box and a configuration that
// names the install's secret and the sandbox's port.
struct Road : testing::SingboxSandbox {
  Road() {
    // The controller address is built from the sandbox's port, and the env variable makes the
    // client look there. The URL and secret variables are cleared because several tests set
    // SINGBOX_CLASH_API_URL, and a leftover value would redirect the client.
    controller = "127.0.0.1:" + std::to_string(port);
    ::setenv("SINGBOX_CLASH_API_EXTERNAL_CONTROLLER", controller.c_str(), 1);
    ::unsetenv("SINGBOX_CLASH_API_URL");
    ::unsetenv("SINGBOX_CLASH_API_SECRET");
    h = handle();
    h.vault = &vault;
    // Every pause is counted, but each real wait is capped at 20 ms. For example, a requested 500
    // ms pause waits 20 ms and still adds one to pauses, which is how the readiness test counts
    // 199 pauses without waiting them out.
    h.pause = Sleeper([this](std::uint64_t ms) {
      ++pauses;
      real_sleeper()(ms > 20 ? 20 : ms);
    });
    // The exit's deadline is the quit table's subject; here it never cuts a
    // slow helper short (a loaded machine runs the helper for seconds).
    h.exit_deadline_pause = Sleeper(Sleeper::Pause([](std::uint64_t, std::stop_token stop) {
      // This allows up to 120000 one-millisecond sleeps, about two minutes. It returns false as
      // soon as a stop is requested, so the exit's stop token can still end the wait.
      for (int i = 0; i < 120000 && !stop.stop_requested(); ++i) real_sleeper()(1);
      return !stop.stop_requested();
    }));
    // The configuration embeds the same secret the client derives for this handle, so the client's
    // control requests are accepted by the fake. The dereference assumes the call yields a value.
    secret = *singbox::control_api_secret(h);
    // There are four selectors (Main, Other, AD, Privacy). The post-start task is expected to PUT
    // each of them once, in this order, then DELETE /connections.
    Json c = {
        {"log", {{"level", "info"}}},
        {"experimental", {{"clash_api", {{"external_controller", controller}, {"secret", secret}}}}},
        {"outbounds",
         {{{"type", "selector"}, {"tag", "selectorMain"}, {"outbounds", {"auto", "direct", "101", "102"}}},
          {{"type", "selector"}, {"tag", "selectorOther"}, {"outbounds", {"selectorMain", "auto", "direct", "101", "102"}}},
          {{"type", "selector"}, {"tag", "selectorAD"}, {"outbounds", {"direct", "block"}}},
          {{"type", "selector"}, {"tag", "selectorPrivacy"}, {"outbounds", {"direct", "block"}}},
          {{"type", "urltest"}, {"tag", "auto"}, {"outbounds", {"101", "102"}}},
          {{"type", "direct"}, {"tag", "direct"}},
          {{"type", "block"}, {"tag", "block"}},
          {{"type", "vless"}, {"tag", "101"}},
          {{"type", "vless"}, {"tag", "102"}}}},
    };
    // This is the configuration path that start_outside_the_client hands to the helper script.
    write_file(config, c.dump(2));
    // Operation threads log while tests call logged(), so both sides take log_mutex.
    log::set_capture([this](log::Level, std::string_view, std::string_view message) {
      std::lock_guard lock(log_mutex);
      logs.emplace_back(message);
    });
  }
  ~Road() {
    // Background work of the operations reads the vault and the log capture,
    // which end before the sandbox's pool would.
    app.runtime.join();
    // The capture is cleared only after the join, so no background log call can reach a destroyed
    // Road.
    log::set_capture(nullptr);
    ::unsetenv("SINGBOX_CLASH_API_EXTERNAL_CONTROLLER");
  }

  // fake-singbox left running by an earlier run of the client.
  void start_outside_the_client() {
    // An ASSERT inside this void helper only returns from the helper, so the calling test goes on
    // after a failure.
    ASSERT_TRUE(run_runtime_with_sudo(h, "start", exe, config));
    // Polls /version until the fake answers 200, at most 300 polls about 20 ms apart.
    ASSERT_TRUE(eventually([&] { return api_get("/version") == 200; }));
  }

  Json call(const std::string& channel, const Json& payload = Json::object()) {
    // Channel and payload are wrapped as {"request":{"channel":...,"payload":...}}, the shape the
    // invoke hook expects.
    const Json args{{"request", {{"channel", channel}, {"payload", payload}}}};
    const std::size_t id = app.shell.invoke(
        [this](platform::Invocation inv) { return channels::invoke_hook(h, std::move(inv)); }, "ipc_invoke",
        to_compact(args));
    // A wait that never completes is recorded as a failed expectation, not an abort, so the answer
    // is still read and parsed.
    EXPECT_TRUE(app.shell.wait_answered(id + 1));
    return Json::parse(app.shell.call(id).answer);
  }

  std::string selector_now(const std::string& tag) const {
    std::string body;
    // This returns "" for any status other than 200, including the 0 that api_get reports when
    // nothing listens.
    if (api_get("/proxies/" + tag, &body) != 200) return "";
    return Json::parse(body).value("now", "");
  }
  // The control requests the fake logged, in order ("PUT /proxies/selectorMain").
  std::vector<std::string> control_requests() const {
    std::vector<std::string> out;
    std::string text;
    // A missing or unreadable log file means no requests yet, not an error.
    try {
      text = read_file(layout.log_file);
    } catch (...) {
      return out;
    }
    const std::string mark = "clash-api: ";
    // The search restarts one character past each match. The text after the mark, up to the
    // newline, is one entry: "clash-api: PUT /proxies/selectorMain\n" becomes "PUT
    // /proxies/selectorMain". When the last line has no newline, substr's count is clamped and the
    // rest of the file is taken.
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
      const auto end = text.find('\n', at);
      out.push_back(text.substr(at + mark.size(), end - at - mark.size()));
    }
    return out;
  }
  // Each failed poll goes through h.pause, so it also raises the pauses counter. With the default
  // of 300 polls capped at 20 ms each, the wait is about six seconds, plus one last check after
  // the loop.
  bool eventually(const std::function<bool()>& condition, int attempts = 300) {
    for (int i = 0; i < attempts; ++i) {
      if (condition()) return true;
      h.pause(20);
    }
    return condition();
  }
  std::vector<std::string> states() {
    std::vector<std::string> out;
    for (const auto& e : app.shell.events())
      if (e.event == "vpn:onStatus") out.push_back(e.payload["state"].get<std::string>() +
                                                   (e.payload["detail"].is_string() ? "/" + e.payload["detail"].get<std::string>() : ""));
    return out;
  }
  bool logged(const std::string& line) {
    std::lock_guard lock(log_mutex);
    // Matches a whole message exactly, not a substring.
    return std::find(logs.begin(), logs.end(), line) != logs.end();
  }

  fakes::MemoryVault vault;
  AppHandle h;
  std::string controller;
  // Atomic because pauses are taken from operation threads and the quitter thread as well as the
  // test thread.
  std::atomic<int> pauses{0};
  std::mutex log_mutex;
  std::vector<std::string> logs;
};

TEST(VpnRoad, AdoptsPushesSelectorsReadsTrafficFollowsANodeChangeAndStops) {
  Road road;
  ASSERT_TRUE(store::persist_login_state(road.h, "a@x.example", "pw", kLogin));
  road.start_outside_the_client();
  const auto fake_pid = road.pid();
  ASSERT_TRUE(fake_pid);

  // The padded " p1 " is expected to reach the log trimmed, as "p1".
  auto started = road.call("vpn:start", {{"profileId", " p1 "}});
  ASSERT_EQ(started["ok"], true) << started;
  EXPECT_EQ(started["data"]["state"], "connected");
  EXPECT_TRUE(started["data"]["connectedAtMs"].is_number_unsigned());
  EXPECT_TRUE(road.logged("[vpn] operation=start profile=p1"));
  EXPECT_TRUE(road.logged("[sing-box] Adopted reachable runtime profile=p1"));
  // Adopting an already reachable runtime emits only "connected", with no "connecting" before it.
  EXPECT_EQ(road.states(), (std::vector<std::string>{"connected"}));

  // The post-start task: four switches in order, then the clearing.
  const std::vector<std::string> pushed = {"PUT /proxies/selectorMain", "PUT /proxies/selectorOther",
                                           "PUT /proxies/selectorAD", "PUT /proxies/selectorPrivacy",
                                           "DELETE /connections"};
  auto tail_of_pushes = [&] {
    // Only writes are kept, so GET polls such as /version do not disturb the order check.
    std::vector<std::string> writes;
    for (const auto& r : road.control_requests())
      if (r.starts_with("PUT ") || r.starts_with("DELETE ")) writes.push_back(r);
    return writes;
  };
  // The selector pushes run after the reply, so the test waits until at least five writes have
  // been logged.
  ASSERT_TRUE(road.eventually([&] { return tail_of_pushes().size() >= pushed.size(); })) << tail_of_pushes().size();
  EXPECT_EQ(tail_of_pushes(), pushed);
  EXPECT_EQ(road.selector_now("selectorMain"), "auto");

  // Two reads in a row must show both totals growing between them.
  auto first = road.call("vpn:getTraffic");
  auto second = road.call("vpn:getTraffic");
  EXPECT_LT(first["data"]["uploadTotalBytes"].get<std::uint64_t>(), second["data"]["uploadTotalBytes"].get<std::uint64_t>());
  EXPECT_LT(first["data"]["downloadTotalBytes"].get<std::uint64_t>(),
            second["data"]["downloadTotalBytes"].get<std::uint64_t>());

  // A node change in global mode reaches the running fake before the reply;
  // the switch picks the node the region's template renders.
  write_file(*singbox::template_root_path(road.h) / "other.json", R"({"outbounds":[]})");
  // The change must reach the running fake before the reply, so the selectors are checked right
  // after the call without waiting.
  auto chosen = road.call("selection:set", {{"modeKey", "mode.global"}, {"nodeId", "102"}, {"productSid", 1}});
  ASSERT_EQ(chosen["ok"], true) << chosen;
  EXPECT_EQ(road.selector_now("selectorMain"), "102");
  EXPECT_EQ(road.selector_now("selectorOther"), "102");

  // Connect-mode latency runs through the fake's delay test.
  ASSERT_TRUE(store::save_settings(road.h, [] {
    store::Settings s;
    s.latency_test_mode = "connect";
    return s;
  }()));
  // The raw list has padding, a duplicate, a number and the unknown "zzz". The answer must hold
  // three results, with "101" first and "zzz" last.
  auto latency = road.call("nodeLatency:test", {{"nodeIds", {" 102", "101", "101", 3, "zzz"}}});
  ASSERT_EQ(latency["ok"], true) << latency;
  EXPECT_EQ(latency["data"]["mode"], "connect");
  ASSERT_EQ(latency["data"]["results"].size(), 3u);
  EXPECT_EQ(latency["data"]["results"][0]["nodeId"], "101");
  EXPECT_TRUE(latency["data"]["results"][0]["latencyMs"].is_number_unsigned());
  EXPECT_EQ(latency["data"]["results"][2]["nodeId"], "zzz");
  // "zzz" names no outbound in the configuration, so its result is a null latency rather than a
  // failed call.
  EXPECT_TRUE(latency["data"]["results"][2]["latencyMs"].is_null());

  // A second operation while the stop runs is refused at once.
  std::optional<Result<Json>> second_operation;
  // The observer runs while the stop supplies its "Disconnecting..." detail, which is while the
  // operation guard is held. Only the first call tries a second operation.
  road.h.observers.native_message = [&](std::string_view, std::string_view) {
    if (!second_operation) second_operation = toggle_vpn_runtime(road.h, "p2");
    return std::string("Disconnecting...");
  };
  road.app.shell.clear_events();
  auto stopped = road.call("vpn:stop");
  ASSERT_EQ(stopped["ok"], true) << stopped;
  // A disconnected answer clears both connectedAtMs and detail to null.
  EXPECT_EQ(stopped["data"], (Json{{"connectedAtMs", nullptr}, {"detail", nullptr}, {"state", "disconnected"}}));
  ASSERT_TRUE(second_operation);
  ASSERT_FALSE(*second_operation);
  EXPECT_EQ(second_operation->error(), app_error("VPN_OPERATION_IN_PROGRESS", "A VPN runtime operation is already in progress"));
  // The refused toggle never reached its own operation log line.
  EXPECT_FALSE(road.logged("[vpn] operation=toggle profile=p2"));
  EXPECT_EQ(road.states(), (std::vector<std::string>{"connected/Disconnecting...", "disconnected"}));
  EXPECT_EQ(road.api_get("/version"), 0);
  EXPECT_FALSE(road.pid());  // the helper's stop waited for the exit
  // With nothing running, traffic reads back as zero.
  EXPECT_EQ(road.call("vpn:getTraffic")["data"]["uploadTotalBytes"], 0);
  // The guard is free again once the stop has answered.
  EXPECT_FALSE(road.app.state.vpn_operation_in_progress.load());
}

TEST(VpnRoad, ToggleStopsARunningRuntimeAndStartsWhenNothingAnswers) {
  Road road;
  ASSERT_TRUE(store::persist_login_state(road.h, "a@x.example", "pw", kLogin));
  road.start_outside_the_client();
  // A runtime answers here, so the toggle resolves to a stop of that local runtime.
  auto toggled = road.call("vpn:toggle", {{"profileId", "p"}});
  ASSERT_EQ(toggled["ok"], true) << toggled;
  EXPECT_EQ(toggled["data"]["state"], "disconnected");
  EXPECT_TRUE(road.logged("[vpn] toggle resolved action=stop localRuntime=true"));
  EXPECT_EQ(road.states(), (std::vector<std::string>{"connected", "connected/Disconnecting...", "disconnected"}));
  EXPECT_EQ(road.api_get("/version"), 0);

  // Nothing answers now: the toggle is a start, whatever the stored status says.
  road.app.shell.clear_events();
  // The stored status claims "connected" at time 5, but the toggle must decide by what answers,
  // not by this value.
  road.app.state.vpn_status.set({"connected", std::nullopt, 5});
  auto again = road.call("vpn:toggle", {{"profileId", "p"}});
  EXPECT_TRUE(road.logged("[vpn] toggle resolved action=start localRuntime=false"));
  const auto seen = road.states();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), "connecting");
  // Road provides no start resources, so the start may fail. Either outcome is accepted as long as
  // its final event matches it.
  if (again["ok"] == false) {
    // A failed start leaves "error" with its message and nothing running.
    EXPECT_EQ(seen.back(), "error/" + again["error"]["message"].get<std::string>());
    EXPECT_FALSE(road.app.state.runtime_active.load());
    EXPECT_EQ(road.api_get("/version"), 0);
  } else {
    EXPECT_EQ(seen.back(), "connected");
  }
}

TEST(VpnRoad, AListenerThatIsNotSingboxIsNotAdopted) {
  Road road;
  fakes::StreamServer stranger;
  // The stranger answers /version, but with a version string that is not sing-box, so adoption
  // must be refused.
  stranger.set("/version", fakes::StreamReply::body({R"({"version":"another-proxy 3"})"}));
  ::setenv("SINGBOX_CLASH_API_URL", stranger.url("").c_str(), 1);
  ASSERT_TRUE(store::persist_login_state(road.h, "a@x.example", "pw", kLogin));
  auto started = road.call("vpn:start", {{"profileId", "p"}});
  ::unsetenv("SINGBOX_CLASH_API_URL");
  EXPECT_FALSE(road.logged("[sing-box] Adopted reachable runtime profile=p"));
  ASSERT_EQ(started["ok"], false) << started;
  const auto seen = road.states();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), "connecting");
  // A failed start ends with an "error" event whose detail is exactly the returned message.
  EXPECT_EQ(seen.back(), "error/" + started["error"]["message"].get<std::string>());
  EXPECT_FALSE(road.app.state.runtime_active.load());
}

// The application's resources carry fake-singbox (its digest is the build's
// pinned one for this scope) and the four region templates, so a fresh start
// prepares real files, renders the configuration and runs the helper.
struct FreshRoad : Road {
  FreshRoad() {
    // The persisted login has one node with a uuid, unlike kLogin. The result is discarded, so a
    // failed persist shows up later as a failed start.
    provide_start_resources();
    (void)store::persist_login_state(h, "a@x.example", "pw",
                                     Json{{"packages", {{{"sid", 1}, {"node", {{{"id", "101"}, {"type", "vless"},
                                                                                {"address", "127.0.0.1"},
                                                                                {"client_port", 9},
                                                                                {"uuid", "0b8d8e8e-4a4c-4e8a-9d7b-1c2d3e4f5a6b"}}}}}}}});
  }
};

TEST(VpnRoad, FreshStartAnnouncesConnectingThenConnected) {
  FreshRoad road;
  auto started = road.call("vpn:start", {{"profileId", "p"}});
  // On failure, the helper's log file is appended to the message to show why the runtime did not
  // come up.
  ASSERT_EQ(started["ok"], true) << started << "\n" << [&] {
    try { return read_file(road.layout.log_file); } catch (...) { return std::string(); }
  }();
  EXPECT_EQ(started["data"]["state"], "connected");
  EXPECT_EQ(road.states(), (std::vector<std::string>{"connecting", "connected"}));
  EXPECT_EQ(road.api_get("/version"), 200);
  EXPECT_TRUE(road.app.state.runtime_active.load());
  auto stopped = road.call("vpn:stop");
  EXPECT_EQ(stopped["data"]["state"], "disconnected");
  EXPECT_EQ(road.api_get("/version"), 0);
}

// The status-bar item on the same road: its toggle starts sing-box, the title
// follows while connected, and quit stops the runtime once and exits 0.
TEST(VpnRoad, StatusBarToggleStartsAndQuitStopsOnce) {
  FreshRoad road;
  // A 20 ms period lets the tray title update quickly enough to be seen within the eventually
  // wait.
  road.h.traffic_title_period = std::chrono::milliseconds(20);
  road.app.shell.run_as_main([&] {
    ASSERT_TRUE(tray::initialize_tray(road.h));
    tray::handle_tray_menu_event(road.h, "tray:toggle-vpn");
  });
  // The toggle task ends before the road may go away.
  const bool done = road.eventually([&] { return !road.app.state.tray_toggle_in_progress.load(); }, 3000);
  ASSERT_TRUE(done);
  ASSERT_TRUE(road.app.state.runtime_active.load()) << [&] {
    try { return read_file(road.layout.log_file); } catch (...) { return std::string(); }
  }();
  EXPECT_TRUE(road.logged("[vpn] toggle resolved action=start localRuntime=false"));
  EXPECT_EQ(road.states(), (std::vector<std::string>{"connecting", "connected"}));
  EXPECT_EQ(road.api_get("/version"), 200);
  ASSERT_TRUE(road.eventually([&] { return road.app.shell.tray_title("tarv-main-tray").has_value(); }));
  // While connected, the first menu item reads "Disable".
  EXPECT_EQ(road.app.shell.trays()["tarv-main-tray"].menu[0].text, "Disable");

  road.app.shell.run_as_main([&] { tray::handle_tray_menu_event(road.h, "tray:quit"); });
  EXPECT_EQ(road.app.shell.wait_exit(), std::optional<int>(0));
  EXPECT_FALSE(road.app.shell.tray_exists("tarv-main-tray"));
  EXPECT_EQ(road.api_get("/version"), 0);
  EXPECT_EQ(road.states().back(), "disconnected");
  std::lock_guard lock(road.log_mutex);
  // Quit must stop the runtime exactly once. The lock is held because background threads may still
  // log.
  EXPECT_EQ(std::count(road.logs.begin(), road.logs.end(), "[vpn] operation=stop"), 1);
}

TEST(VpnRoad, AStartWhoseControlApiNeverAnswersFailsWithTheLogTailAndStops) {
  FreshRoad road;
  // The client looks where nothing listens; the helper's sing-box runs all the same.
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(fakes::unused_loopback_port());
  ::setenv("SINGBOX_CLASH_API_URL", nowhere.c_str(), 1);
  auto started = road.call("vpn:start", {{"profileId", "p"}});
  ::unsetenv("SINGBOX_CLASH_API_URL");
  ASSERT_EQ(started["ok"], false) << started;
  const auto& error = started["error"];
  EXPECT_EQ(error["code"], "SINGBOX_CONTROL_UNREACHABLE");
  const std::string message = error["message"];
  EXPECT_TRUE(message.starts_with("无法连接 sing-box 控制接口。\n\n内核最新日志：\n")) << message;
  EXPECT_NE(message.find("sing-box started"), std::string::npos) << message;
  // 200 readiness attempts with a pause only between attempts give 199 pauses, each capped at 20
  // ms by the fixture's sleeper.
  EXPECT_EQ(error["details"]["attempts"], 200);
  // The message is the fixed prefix followed by the stderr detail, which holds the runtime's
  // latest log lines.
  EXPECT_EQ("无法连接 sing-box 控制接口。\n\n内核最新日志：\n" + error["details"]["stderr"].get<std::string>(), message);
  EXPECT_EQ(road.pauses.load(), 199);  // counted, not waited out
  const auto seen = road.states();
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(), "connecting");
  // The failed start stops what it brought up, so "disconnected" comes just before the final
  // error.
  EXPECT_EQ(seen[seen.size() - 2], "disconnected");
  EXPECT_TRUE(seen.back().starts_with("error/无法连接 sing-box 控制接口。"));
  EXPECT_FALSE(road.app.state.runtime_active.load());
  EXPECT_EQ(road.api_get("/version"), 0);  // what it started is down again
  EXPECT_FALSE(road.pid());
}

TEST(VpnRoad, QuitDuringAStartWhoseControlApiNeverAnswersEndsItAndBringsTheRuntimeDown) {
  FreshRoad road;
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(fakes::unused_loopback_port());
  ::setenv("SINGBOX_CLASH_API_URL", nowhere.c_str(), 1);
  // The user quits during the third pause of the readiness wait; that pause
  // lasts until the quit has asked the start to end.
  std::jthread quitter;
  std::atomic<bool> quit_returned{false};
  // This replaces the fixture's sleeper. On the third pause it starts the quit on another thread,
  // then waits up to ten seconds for the stop token that the quit should trigger.
  road.h.pause = Sleeper(Sleeper::Pause([&](std::uint64_t, std::stop_token stop) {
    if (++road.pauses == 3) {
      quitter = std::jthread([&] {
        // exit_requested is set before the stop begins, marking the stop as the app's exit.
        road.app.state.exit_requested = true;
        begin_runtime_stop_before_exit(road.h, [&] { quit_returned = true; });
      });
      for (int i = 0; i < 10000 && !stop.stop_requested(); ++i) real_sleeper()(1);
    }
    return !stop.stop_requested();
  }));
  auto started = road.call("vpn:start", {{"profileId", "p"}});
  quitter.join();
  // The quit's completion callback runs on its own, so the test waits up to about 30 seconds for
  // it.
  for (int i = 0; i < 30000 && !quit_returned.load(); ++i) real_sleeper()(1);
  ASSERT_TRUE(quit_returned.load());
  ::unsetenv("SINGBOX_CLASH_API_URL");

  EXPECT_EQ(road.pauses.load(), 3);
  ASSERT_EQ(started["ok"], false) << started;
  EXPECT_EQ(started["error"]["code"], "SINGBOX_CONTROL_UNREACHABLE");
  // The readiness wait ended at its third attempt because its pause was stopped, not after all
  // 200.
  EXPECT_EQ(started["error"]["details"]["attempts"], 3);
  // The start's failure road, then the exit's own stop, which always runs.
  const auto seen = road.states();
  ASSERT_GE(seen.size(), 5u);
  EXPECT_EQ(seen.front(), "connecting");
  const auto failed = std::find_if(seen.begin(), seen.end(), [](const std::string& s) { return s.starts_with("error/"); });
  ASSERT_NE(failed, seen.end());
  // The start's own failure path stops the runtime before reporting the error, and the exit's stop
  // adds a later "disconnected".
  EXPECT_EQ(*(failed - 1), "disconnected");
  EXPECT_EQ(seen.back(), "disconnected");
  // What the start had brought up is down, and the quit had nothing to refuse.
  EXPECT_FALSE(road.pid());
  EXPECT_EQ(road.api_get("/version"), 0);
  EXPECT_FALSE(road.app.state.runtime_active.load());
  EXPECT_FALSE(road.app.state.vpn_operation_in_progress.load());
  std::lock_guard lock(road.log_mutex);
  // The exit's stop found the guard free and nothing to refuse, so no failure line was logged.
  EXPECT_FALSE(std::any_of(road.logs.begin(), road.logs.end(), [](const std::string& line) {
    return line.starts_with("[app] Failed to stop VPN runtime before exit");
  }));
}

TEST(VpnChannels, InputChecksAndNoLoginCache) {
  Road road;
  // A blank, non-string, missing or null profileId is tried on both channels, eight calls in all.
  for (const Json& payload : {Json{{"profileId", "   "}}, Json{{"profileId", 12}}, Json::object(), Json(nullptr)}) {
    for (const char* channel : {"vpn:start", "vpn:toggle"}) {
      auto answer = road.call(channel, payload);
      EXPECT_EQ(answer["error"]["code"], "VALIDATION_ERROR") << channel << payload;
      EXPECT_EQ(answer["error"]["message"], "profileId is required");
    }
  }
  auto signed_out = road.call("vpn:start", {{"profileId", "p"}});
  EXPECT_EQ(signed_out["error"]["code"], "AUTH_REAUTH_REQUIRED");
  // Validation and the login check both come before any status event, so signed-out calls emit
  // nothing.
  EXPECT_TRUE(road.states().empty());  // no "connecting" before the login check
  EXPECT_EQ(road.call("nodeLatency:test", {{"nodeIds", {"a"}}})["error"]["code"], "AUTH_REAUTH_REQUIRED");
  EXPECT_FALSE(road.app.state.vpn_operation_in_progress.load());

  // A row with a null message expects success. The last row shows that a fractional tested_at and
  // a null latency are accepted.
  struct Upload {
    Json payload;
    const char* message;
  } uploads[] = {
      {Json::array(), "payload is required"},
      {{{"tested_at", 0}, {"latencies", Json::object()}}, "tested_at must be a positive number"},
      {{{"tested_at", "5"}, {"latencies", Json::object()}}, "tested_at must be a positive number"},
      {{{"tested_at", 1}, {"latencies", Json::array()}}, "latencies must be an object"},
      {{{"tested_at", 1}, {"latencies", {{" ", 5}}}}, "latencies cannot contain empty node ids"},
      {{{"tested_at", 1}, {"latencies", {{"a", 0}}}}, "latencies values must be positive numbers or null"},
      {{{"tested_at", 1}, {"latencies", {{"a", "5"}}}}, "latencies values must be positive numbers or null"},
      {{{"tested_at", 1.5}, {"latencies", {{"a", nullptr}}}}, nullptr},
  };
  for (const auto& u : uploads) {
    auto answer = road.call("nodeLatency:uploadResults", u.payload);
    if (u.message) {
      EXPECT_EQ(answer["error"]["message"], u.message) << u.payload;
    } else {
      // Without a login, a valid upload still answers ok.
      EXPECT_EQ(answer["data"], (Json{{"ok", true}})) << answer;  // signed out: nothing is sent
    }
  }
}

// An operation that ends by a fault answers it and lets the guard go: the
// next operation runs.
TEST(VpnChannels, AnOperationThatThrowsReleasesTheGuard) {
  Road road;
  // The throw happens inside the stop's status update and must come back as INTERNAL_ERROR.
  road.h.observers.native_message = [](std::string_view, std::string_view) -> std::string {
    throw std::runtime_error("texts unavailable");
  };
  auto faulted = road.call("vpn:stop");
  EXPECT_EQ(faulted["error"]["code"], "INTERNAL_ERROR") << faulted;
  EXPECT_FALSE(road.app.state.vpn_operation_in_progress.load());
  // With the observer removed, a second stop must be allowed, which proves the guard was released.
  road.h.observers.native_message = nullptr;
  auto next = road.call("vpn:stop");
  EXPECT_EQ(next["ok"], true) << next;
  EXPECT_EQ(next["data"]["state"], "disconnected");
}

TEST(VpnChannels, ConnectLatencyNeedsARunningRuntime) {
  Road road;
  ASSERT_TRUE(store::persist_login_state(road.h, "a@x.example", "pw", kLogin));
  // No runtime runs in this road, so the connect-mode latency test is refused with its own code.
  auto refused = road.call("nodeLatency:test", {{"nodeIds", {"101"}}});
  EXPECT_EQ(refused["error"]["code"], "LATENCY_CONNECT_REQUIRES_VPN");
  EXPECT_EQ(refused["error"]["message"], "Connect latency test requires VPN connection");
}

}  // namespace
}  // namespace tarv::runtime
