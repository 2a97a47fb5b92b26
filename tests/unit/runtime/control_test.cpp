// The control-API client, the status writer, selector targets and latency
// probes against loopback listeners; every wait counts its pauses.
#include "core/build_settings.h"
#include "core/ipc.h"
#include "core/log.h"
#include "fakes/loopback.h"
#include "fakes/memory_vault.h"
#include "fakes/stream_server.h"
#include "fakes/test_app.h"
#include "runtime/control_api.h"
#include "runtime/latency.h"
#include "runtime/operations.h"
#include "runtime/selectors.h"
#include "runtime/status.h"
#include "runtime/traffic.h"
#include "sandbox.h"
#include "store/login_state.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace tarv::runtime {
namespace {

namespace fs = std::filesystem;

// Sets (or, with nullptr, unsets) environment variables for one test.
class EnvScope {
 public:
  // A nullptr value unsets the variable. The prior value, or its absence, is saved first so the
  // destructor can put it back. Scopes declared later in one test end first, so each restores what
  // the earlier one set.
  EnvScope(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      if (value) ::setenv(name, value, 1);
      else ::unsetenv(name);
    }
  }
  ~EnvScope() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

constexpr const char* kUrl = "SINGBOX_CLASH_API_URL";
constexpr const char* kController = "SINGBOX_CLASH_API_EXTERNAL_CONTROLLER";
constexpr const char* kSecret = "SINGBOX_CLASH_API_SECRET";

TEST(ControlApi, BaseUrlFromTheEnvironment) {
  struct Case {
    const char* url;
    const char* controller;
    std::string expected;
  } cases[] = {
      {nullptr, nullptr, "http://127.0.0.1:16756"},
      {"http://10.0.0.1:9//", "127.0.0.1:1", "http://10.0.0.1:9"},
      {"   ", "  127.0.0.1:2000  ", "http://127.0.0.1:2000"},
      {nullptr, "   ", "http://127.0.0.1:16756"},
      {"127.0.0.1:9", nullptr, "127.0.0.1:9"},
      {"///", nullptr, ""},
  };
  for (const auto& c : cases) {
    EnvScope env{{kUrl, c.url}, {kController, c.controller}};
    EXPECT_EQ(control_api_base_url(), c.expected) << (c.url ? c.url : "-") << " / " << (c.controller ? c.controller : "-");
  }
}

TEST(ControlApi, HeadersCarryTheTrimmedSecretAfterTheContentType) {
  fakes::TestApp test;
  auto app = test.handle();
  {
    EnvScope env{{kSecret, "  s3 "}};
    // The secret is trimmed and sent as a bearer token, after a JSON content type only when the
    // flag is true.
    EXPECT_EQ(control_headers(app, true),
              (std::vector<net::Header>{{"Content-Type", "application/json"}, {"Authorization", "Bearer s3"}}));
    EXPECT_EQ(control_headers(app, false), (std::vector<net::Header>{{"Authorization", "Bearer s3"}}));
  }
  // Without the variable the install's own secret is sent, the same one each time.
  EnvScope env{{kSecret, "   "}};
  // A blank value counts as missing here.
  auto headers = control_headers(app, false);
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_TRUE(headers[0].second.starts_with("Bearer "));
  EXPECT_GT(headers[0].second.size(), std::string("Bearer ").size() + 16);
  EXPECT_EQ(control_headers(app, false), headers);
}

TEST(ControlApi, FailuresNameMethodAndUrlButNeverTheSecret) {
  fakes::TestApp test;
  auto app = test.handle();
  const std::string base = "http://127.0.0.1:" + std::to_string(fakes::unused_loopback_port());
  EnvScope env{{kUrl, base.c_str()}, {kSecret, "top-secret-value"}};
  // Against a closed port, the error names the URL, the method and a reason string, and its debug
  // form must not contain the secret from the environment.
  auto refused = fetch_control_endpoint(app, "GET", "/version", std::nullopt, 1500);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "SINGBOX_CONTROL_UNREACHABLE");
  EXPECT_EQ(refused.error().message, "Cannot reach sing-box control API");
  EXPECT_EQ((*refused.error().details)["url"], base + "/version");
  EXPECT_EQ((*refused.error().details)["method"], "GET");
  EXPECT_TRUE((*refused.error().details)["reason"].is_string());
  EXPECT_EQ(debug_form(refused.error()).find("top-secret-value"), std::string::npos);

  fakes::StreamServer server;
  server.set("/version", fakes::StreamReply::hanging_before_head());
  EnvScope hanging{{kUrl, server.url("").c_str()}};
  // The server never sends a head, so the 100 ms limit expires. The timeout error carries method,
  // timeoutMs and url only, with no reason.
  auto late = fetch_control_endpoint(app, "GET", "/version", std::nullopt, 100);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().code, "SINGBOX_CONTROL_TIMEOUT");
  EXPECT_EQ(*late.error().details, (Json{{"method", "GET"}, {"timeoutMs", 100}, {"url", server.url("/version")}}));

  // A scheme-less base URL sends nothing and fails at once.
  EnvScope bare{{kUrl, "127.0.0.1:9"}};
  auto unusable = fetch_control_endpoint(app, "GET", "/version", std::nullopt, 1500);
  ASSERT_FALSE(unusable);
  EXPECT_EQ(unusable.error().code, "SINGBOX_CONTROL_UNREACHABLE");
}

TEST(ControlApi, OnlyOurSingboxCountsAsReachable) {
  fakes::TestApp test;
  auto app = test.handle();
  struct Case {
    fakes::StreamReply reply;
    bool reachable;
  } cases[] = {
      {fakes::StreamReply::body({R"({"version":"sing-box 1.11.0","meta":true})"}), true},
      {fakes::StreamReply::body({R"({"version":"other-proxy 2.0"})"}), false},
      {fakes::StreamReply::body({R"(not json)"}), false},
      {fakes::StreamReply::body({R"(["sing-box"])"}), false},
      {fakes::StreamReply::status_only(401), false},
      {fakes::StreamReply::status_only(404), false},
      {fakes::StreamReply::status_only(500), false},
  };
  // Only a JSON object whose version names sing-box counts. Another program's version, non-JSON
  // text, a JSON array, or a 401, 404 or 500 status is unreachable, and so is a closed port.
  for (auto& c : cases) {
    fakes::StreamServer server;
    server.set("/version", c.reply);
    EnvScope env{{kUrl, server.url("").c_str()}};
    EXPECT_EQ(is_control_api_reachable(app), c.reachable) << c.reply.status;
  }
  EnvScope closed{{kUrl, ("http://127.0.0.1:" + std::to_string(fakes::unused_loopback_port())).c_str()}};
  EXPECT_FALSE(is_control_api_reachable(app));
}

TEST(ControlApi, ReadinessCountsProbesAndPauses) {
  fakes::TestApp test;
  // answer_at 1 answers the first probe. 5 switches the reply on during the fourth pause, so the
  // fifth probe succeeds after four pauses. 0 never answers.
  for (int answer_at : {1, 5, 0}) {
    fakes::StreamServer server;
    server.set("/version", fakes::StreamReply::status_only(503));
    EnvScope env{{kUrl, server.url("").c_str()}};
    auto app = test.handle();
    std::vector<std::uint64_t> pauses;
    // Each pause is recorded before the check, so pauses.size() + 1 is the number of the probe
    // about to run. For answer_at 1 that never matches, which is why the reply is set before
    // waiting.
    app.pause = Sleeper([&](std::uint64_t ms) {
      pauses.push_back(ms);
      // The listener comes up before the probe numbered answer_at.
      if (answer_at > 0 && static_cast<int>(pauses.size()) + 1 == answer_at)
        server.set("/version", fakes::StreamReply::body({R"({"version":"sing-box x"})"}));
    });
    if (answer_at == 1) server.set("/version", fakes::StreamReply::body({R"({"version":"sing-box x"})"}));
    auto ready = wait_for_control_api_ready(app);
    if (answer_at > 0) {
      EXPECT_TRUE(ready) << answer_at;
      EXPECT_EQ(pauses.size(), static_cast<std::size_t>(answer_at - 1));
    } else {
      // Never answering gives 200 probes with 199 pauses between them, each of 300 ms.
      ASSERT_FALSE(ready);
      EXPECT_EQ(ready.error().code, "SINGBOX_CONTROL_UNREACHABLE");
      EXPECT_EQ(ready.error().message, "Cannot reach sing-box control API after process start");
      EXPECT_EQ(*ready.error().details, (Json{{"attempts", 200}}));
      EXPECT_EQ(pauses.size(), 199u);
      EXPECT_EQ(server.paths_requested().size(), 200u);
    }
    for (auto ms : pauses) EXPECT_EQ(ms, 300u);
  }
}

TEST(ControlApi, ReadinessProbeCountFollowsTheBuildSetting) {
  fakes::TestApp test;
  fakes::StreamServer server;
  server.set("/version", fakes::StreamReply::status_only(503));
  EnvScope env{{kUrl, server.url("").c_str()}};
  auto settings = build_settings::current();
  settings.control_ready_attempts = 3;
  // With 3 attempts there are 3 requests and 2 pauses. The settings are reset before any ASSERT
  // can return early, so later tests get the build's own values.
  build_settings::override_build_settings_for_tests(settings);
  auto app = test.handle();
  int pauses = 0;
  app.pause = Sleeper([&](std::uint64_t) { ++pauses; });
  auto ready = wait_for_control_api_ready(app);
  build_settings::reset_build_settings_for_tests();
  ASSERT_FALSE(ready);
  EXPECT_EQ(*ready.error().details, (Json{{"attempts", 3}}));
  EXPECT_EQ(pauses, 2);
  EXPECT_EQ(server.paths_requested().size(), 3u);
}

// What the status observer saw, and the clear-title calls.
struct Recorder {
  std::vector<VpnStatusSnapshot> reports;
  int title_clears = 0;
  // Replaces the status and clear-title observers, so reports land here instead of reaching the
  // shell.
  void wire(AppHandle& app) {
    app.observers.vpn_status_changed = [this](const AppHandle&, const VpnStatusSnapshot& s) { reports.push_back(s); };
    app.observers.clear_traffic_title = [this](const AppHandle&) { ++title_clears; };
  }
};

// When unchanged, the target state is stored first, so the call changes nothing: there is no
// report and runtime_active is untouched. The reset of traffic, title generation and polling flag
// happens for every state but connected, whether or not the status changed. connected and
// connecting keep the runtime active; disconnected and error clear it.
TEST(StatusWriter, EffectsOfChangedAndUnchangedSnapshots) {
  struct Case {
    const char* state;
    bool runtime_after;  // starting from true
    bool resets;         // traffic reset, title cleared, poller ended
  } cases[] = {
      {"connected", true, false},
      {"connecting", true, true},
      {"disconnected", false, true},
      {"error", false, true},
  };
  for (const auto& c : cases) {
    for (bool unchanged : {false, true}) {
      fakes::TestApp test;
      auto app = test.handle();
      Recorder seen;
      seen.wire(app);
      // For connected, the stored snapshot carries connected_at_ms 77, which shows that an
      // unchanged connected status keeps its original time.
      test.state.vpn_status.set(unchanged ? VpnStatusSnapshot{c.state, std::nullopt,
                                                              std::string(c.state) == "connected"
                                                                  ? std::optional<std::uint64_t>(77)
                                                                  : std::nullopt}
                                          : VpnStatusSnapshot{"other", std::nullopt, std::nullopt});
      test.state.runtime_active.store(true);
      // Upload 5 is the total the reset must zero.
      cache_traffic_snapshot(test.state, 5, 6, 1);
      const auto generation = test.state.traffic_title_generation.load();
      test.state.traffic_title_polling_active.store(true);

      set_vpn_status_with_connected_at_ms(app, c.state, std::nullopt, std::nullopt);

      const std::string label = std::string(c.state) + (unchanged ? " unchanged" : " changed");
      EXPECT_EQ(seen.reports.size(), unchanged ? 0u : 1u) << label;
      EXPECT_EQ(test.state.runtime_active.load(), unchanged ? true : c.runtime_after) << label;
      EXPECT_EQ(seen.title_clears, c.resets ? 1 : 0) << label;
      EXPECT_EQ(test.state.traffic_title_generation.load(), generation + (c.resets ? 1 : 0)) << label;
      EXPECT_EQ(test.state.traffic_title_polling_active.load(), !c.resets) << label;
      const auto traffic = *test.state.traffic.get();
      EXPECT_EQ(traffic.upload_total, c.resets ? 0u : 5u) << label;
      if (std::string(c.state) == "connected") {
        const auto stored = vpn_status_snapshot(test.state);
        ASSERT_TRUE(stored.connected_at_ms) << label;
        if (unchanged) {
          EXPECT_EQ(*stored.connected_at_ms, 77u);
        }
      }
    }
  }
}

TEST(StatusWriter, DetailTrimmingKeepsTheConnectedTimeAndEventsCarryTheValue) {
  fakes::TestApp test;
  auto app = test.handle();
  Recorder seen;
  seen.wire(app);
  // The blank detail trims to none, so the call equals the stored status and reports nothing.
  set_vpn_status_with_connected_at_ms(app, "disconnected", std::string("   "), std::nullopt);
  EXPECT_TRUE(seen.reports.empty());  // blank detail equals none

  set_vpn_status_with_connected_at_ms(app, "connecting", std::nullopt, std::nullopt);
  set_vpn_status_with_connected_at_ms(app, "connected", std::nullopt, std::nullopt);
  const auto at = vpn_status_snapshot(test.state).connected_at_ms;
  ASSERT_TRUE(at);
  // Repeating connected with nothing new reports nothing, which leaves two reports.
  set_vpn_status_with_connected_at_ms(app, "connected", std::nullopt, std::nullopt);
  EXPECT_EQ(seen.reports.size(), 2u);
  // A new detail counts as a change: it is trimmed, and the connected time from the first connect
  // is carried over.
  set_vpn_status_with_connected_at_ms(app, "connected", std::string(" Disconnecting... "), std::nullopt);
  ASSERT_EQ(seen.reports.size(), 3u);
  EXPECT_EQ(seen.reports.back().detail, "Disconnecting...");
  EXPECT_EQ(seen.reports.back().connected_at_ms, at);

  set_vpn_status_with_connected_at_ms(app, "error", std::string("  boom \n"), std::nullopt);
  // The newline is trimmed too; error has a null connected time and ends the runtime.
  EXPECT_EQ(current_vpn_status_value(app), (Json{{"connectedAtMs", nullptr}, {"detail", "boom"}, {"state", "error"}}));
  EXPECT_FALSE(test.state.runtime_active.load());

  // Through the wired observers the page hears the value plus "ts".
  fakes::TestApp wired;
  auto real = wired.handle();
  set_vpn_status_with_connected_at_ms(real, "connecting", std::nullopt, std::nullopt);
  auto events = wired.shell.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "vpn:onStatus");
  EXPECT_EQ(events[0].payload["state"], "connecting");
  EXPECT_TRUE(events[0].payload["ts"].is_number_unsigned());

  // A broken status lock stores nothing but still reports.
  wired.state.vpn_status.mark_broken();
  set_vpn_status_with_connected_at_ms(real, "connected", std::nullopt, std::nullopt);
  EXPECT_EQ(wired.shell.events().size(), 2u);
  // Reading through the broken lock answers disconnected, not the connected just sent.
  EXPECT_EQ(current_vpn_status_value(real)["state"], "disconnected");
}

TEST(StatusReads, SyncAndTrafficFollowTheControlApi) {
  fakes::TestApp test;
  auto app = test.handle();
  fakes::StreamServer server;
  EnvScope env{{kUrl, server.url("").c_str()}};

  // Nothing answers and the runtime is not active: the stored status stays.
  test.state.vpn_status.set({"error", std::string("x"), std::nullopt});
  EXPECT_EQ(sync_vpn_runtime_status(app)["state"], "error");
  // Traffic while inactive: zeros, and the cache is kept.
  cache_traffic_snapshot(test.state, 10, 20, 1);
  EXPECT_EQ(get_traffic_snapshot(app)["uploadTotalBytes"], 0);
  EXPECT_EQ(test.state.traffic.get()->upload_total, 10u);

  server.set("/version", fakes::StreamReply::body({R"({"version":"sing-box 1"})"}));
  test.state.vpn_status.set({"connecting", std::nullopt, std::nullopt});
  // Once /version answers as sing-box, sync reports connected in place of the stored connecting
  // and marks the runtime active.
  EXPECT_EQ(sync_vpn_runtime_status(app)["state"], "connected");
  EXPECT_TRUE(test.state.runtime_active.load());

  // Totals may come as numbers or as numeric strings. A 500 keeps serving the cached totals, while
  // unparsable text zeros them and clears the cache.
  server.set("/connections", fakes::StreamReply::body({R"({"uploadTotal":100,"downloadTotal":"200"})"}));
  auto read = get_traffic_snapshot(app);
  EXPECT_EQ(read["uploadTotalBytes"], 100);
  EXPECT_EQ(read["downloadTotalBytes"], 200);
  server.set("/connections", fakes::StreamReply::status_only(500));
  EXPECT_EQ(get_traffic_snapshot(app)["downloadTotalBytes"], 200);  // the cached totals
  server.set("/connections", fakes::StreamReply::body({"not json"}));
  EXPECT_EQ(get_traffic_snapshot(app)["downloadTotalBytes"], 0);
  EXPECT_EQ(test.state.traffic.get()->download_total, 0u);

  // A 404 from /version counts as down: the status is disconnected and the runtime inactive.
  server.set("/version", fakes::StreamReply::status_only(404));
  EXPECT_EQ(sync_vpn_runtime_status(app)["state"], "disconnected");
  EXPECT_FALSE(test.state.runtime_active.load());
}

Json login_with(Json packages) { return Json{{"packages", std::move(packages)}}; }

// A node the renderer emits an outbound for, unless its id or port forbid it.
Json node(Json id, Json port = 443, const char* type = "trojan") {
  return Json{{"id", std::move(id)}, {"type", type}, {"address", "n.example"}, {"client_port", std::move(port)},
              {"uuid", "node-credential"}};
}

TEST(SelectorTargets, ModesBlockingAndNodeChoice) {
  const Json two = login_with(Json::array(
      {{{"sid", 3}, {"node", {node("a1"), node("a2")}}}, {{"sid", " +7 "}, {"node", {node("b1")}}}}));
  const Json odd_ids = login_with(Json::array({{{"node", {node(""), node(5), node(" z ")}}}}));
  struct Case {
    const char* label;
    Json login;
    std::string mode;
    std::optional<std::string> node;
    std::optional<std::int64_t> sid;
    bool ad, privacy;
    std::string main, other, ad_target, privacy_target;
  } cases[] = {
      {"smart", two, "mode.smart", "a2", 3, false, false, "auto", "direct", "direct", "direct"},
      {"smart no packages", login_with(Json::array()), "mode.smart", std::nullopt, std::nullopt, true, true, "auto",
       "direct", "block", "block"},
      {"unknown mode", two, "mode.other", std::nullopt, std::nullopt, false, true, "auto", "direct", "direct", "block"},
      {"global node", two, "mode.global", " a2 ", 3, true, false, "a2", "a2", "block", "direct"},
      {"split no packages", Json::object(), "mode.split", "a1", std::nullopt, false, false, "direct", "direct",
       "direct", "direct"},
      {"global empty nodes", login_with(Json::array({{{"node", Json::array()}}})), "mode.global", std::nullopt,
       std::nullopt, false, false, "direct", "direct", "direct", "direct"},
      {"direct", two, "mode.direct", "a1", 3, false, false, "direct", "direct", "direct", "direct"},
      {"sid text with sign", two, "mode.split", std::nullopt, 7, false, false, "b1", "direct", "direct", "direct"},
      {"node not in package", two, "mode.split", "b1", 3, false, false, "a1", "direct", "direct", "direct"},
      {"first usable id", odd_ids, "mode.split", std::nullopt, std::nullopt, false, false, "z", "direct", "direct",
       "direct"},
  };
  // smart and unknown modes send main to auto, and direct ignores the node. global sends main and
  // other to the same trimmed node, while split leaves other direct. The ad and privacy selectors
  // go to block only when their setting is on. A sid given as " +7 " matches 7, and a node outside
  // the chosen package gives that package's first node. Empty or non-string ids are skipped, and "
  // z " is trimmed.
  for (const auto& c : cases) {
    store::Settings settings;
    settings.ad_block_primary_enabled = c.ad;
    settings.privacy_protection_enabled = c.privacy;
    store::UserSelection selection{c.mode, c.node, c.sid};
    EXPECT_EQ(resolve_runtime_selector_targets(c.login, settings, selection, Json::object(), {}),
              (SelectorTargets{{"selectorMain", c.main},
                               {"selectorOther", c.other},
                               {"selectorAD", c.ad_target},
                               {"selectorPrivacy", c.privacy_target}}))
        << c.label;
  }
}

// Split and global switch to the node outbound the render emitted for the
// same state, from the package the render chose: never to a group, to
// "direct" or "block" of a node's name, nor to a node the render left out.
TEST(SelectorTargets, NodeTargetIsTheOneTheRenderEmits) {
  struct Case {
    const char* label;
    Json packages;
    std::optional<std::string> node;
    std::optional<std::int64_t> sid;
    std::string target;
  } cases[] = {
      {"direct", Json::array({{{"node", {node("direct"), node("n1")}}}}), "direct", std::nullopt, "n1"},
      {"template group", Json::array({{{"node", {node("proxy"), node("n1")}}}}), "proxy", std::nullopt, "n1"},
      {"block", Json::array({{{"node", {node("block"), node("n1")}}}}), "block", std::nullopt, "n1"},
      {"main selector", Json::array({{{"node", {node("selectorMain"), node("n1")}}}}), "selectorMain", std::nullopt,
       "n1"},
      {"auto group", Json::array({{{"node", {node("auto"), node("n1")}}}}), "auto", std::nullopt, "n1"},
      {"unsupported type", Json::array({{{"node", {node("h1", 443, "hysteria"), node("n2"), node("n1")}}}}), "h1",
       std::nullopt, "n2"},
      {"port 0, none chosen", Json::array({{{"node", {node("p0", 0), node("n2"), node("n1")}}}}), std::nullopt,
       std::nullopt, "n2"},
      {"nothing emitted", Json::array({{{"node", {node("p0", 0)}}}}), "p0", std::nullopt, "direct"},
      {"first package without nodes", Json::array({{{"sid", 1}, {"node", Json::array()}}, {{"sid", 2}, {"node", {node("b1")}}}}),
       "b1", std::nullopt, "b1"},
      {"sid matches nothing", Json::array({{{"sid", 1}, {"node", Json::array()}}, {{"sid", 2}, {"node", {node("b1")}}}}),
       std::nullopt, 9, "b1"},
      {"sid as a float", Json::array({{{"sid", 1}, {"node", {node("p")}}}, {{"sid", 7.0}, {"node", {node("q")}}}}),
       std::nullopt, 7, "q"},
  };
  // The template's tags proxy and selectorMain, like direct, block and auto, cannot be node
  // targets: a node with such an id is skipped in favour of the next one the render emits.
  const Json tmpl = Json::parse(R"({"outbounds":[{"tag":"proxy","type":"selector","outbounds":["selectorMain"]},
      {"tag":"selectorMain","type":"selector","outbounds":["direct"]}]})");
  // An unsupported type or port 0 leaves a node out. With h1 chosen, the target is n2, the first
  // emitted node in order; with none emitted, it is direct. Without a matching sid, the first
  // package with nodes is used, and a sid of 7.0 matches 7.
  for (const auto& c : cases) {
    for (const char* mode : {"mode.split", "mode.global"}) {
      const store::UserSelection selection{mode, c.node, c.sid};
      const auto targets = resolve_runtime_selector_targets(login_with(c.packages), store::Settings{}, selection, tmpl, {});
      // targets[0] is the main selector and targets[1] the other one, which follows main only in
      // global mode.
      EXPECT_EQ(targets[0].second, c.target) << c.label << " " << mode;
      EXPECT_EQ(targets[1].second, std::string_view(mode) == "mode.global" ? c.target : "direct") << c.label << " " << mode;
    }
  }
}

TEST(SelectorSwitch, InactiveRuntimeSendsNothingAndRefusalsCarryStatusAndBody) {
  fakes::TestApp test;
  auto app = test.handle();
  fakes::StreamServer server;
  EnvScope env{{kUrl, server.url("").c_str()}};
  // With the runtime inactive, applying succeeds without sending any request.
  EXPECT_TRUE(apply_selectors_from_state(app, "settings:set"));
  EXPECT_TRUE(server.paths_requested().empty());

  server.set("/proxies/selectorOther", fakes::StreamReply{404, {}, {"no such outbound"}});
  auto refused = select_outbound(app, "selectorOther", "x y");
  ASSERT_FALSE(refused);
  // The outbound tag is reported as given, not URL-encoded, along with the status and the body.
  EXPECT_EQ(refused.error().code, "SINGBOX_SELECTOR_RESPONSE_ERROR");
  EXPECT_EQ(*refused.error().details, (Json{{"body", "no such outbound"},
                                            {"outboundTag", "x y"},
                                            {"selectorTag", "selectorOther"},
                                            {"status", 404}}));
  EnvScope closed{{kUrl, ("http://127.0.0.1:" + std::to_string(fakes::unused_loopback_port())).c_str()}};
  auto dead = select_outbound(app, "selectorMain", "auto");
  ASSERT_FALSE(dead);
  // An unreachable server nests the fetch error's own details, here showing the PUT, under
  // details.
  EXPECT_EQ(dead.error().code, "SINGBOX_CONTROL_UNREACHABLE");
  EXPECT_EQ((*dead.error().details)["selectorTag"], "selectorMain");
  EXPECT_EQ((*dead.error().details)["outboundTag"], "auto");
  EXPECT_EQ((*dead.error().details)["details"]["method"], "PUT");
}

TEST(SelectorSwitch, AFailedClearOfConnectionsLogsTheStatusInWords) {
  fakes::TestApp test;
  fakes::MemoryVault vault;
  auto app = test.handle();
  app.vault = &vault;
  ASSERT_TRUE(store::persist_login_state(app, "user@example.com", "secret", Json{{"packages", Json::array()}}));
  // Login state and an active runtime make applying send the four selector PUTs, each answered
  // 204, and clear connections.
  test.state.runtime_active = true;
  fakes::StreamServer server;
  EnvScope env{{kUrl, server.url("").c_str()}};
  for (const char* tag : {"selectorMain", "selectorOther", "selectorAD", "selectorPrivacy"}) {
    server.set(std::string("/proxies/") + tag, fakes::StreamReply::status_only(204));
  }
  std::mutex lock;
  std::vector<std::string> lines;
  log::set_capture([&](log::Level, std::string_view, std::string_view message) {
    std::lock_guard guard(lock);
    if (message.starts_with("[sing-box] Failed to clear connections")) lines.emplace_back(message);
  });
  const std::pair<int, const char*> rows[] = {
      {406, "406 Not Acceptable"}, {410, "410 Gone"}, {415, "415 Unsupported Media Type"},
      {422, "422 Unprocessable Entity"}, {404, "404 Not Found"}, {599, "599 <unknown status code>"}};
  for (const auto& [status, words] : rows) {
    server.set("/connections", fakes::StreamReply::status_only(status));
    // A failed clear is logged, not returned, so applying still succeeds for each status.
    EXPECT_TRUE(apply_selectors_from_state(app, "settings:set")) << status;
  }
  // The capture is removed before the ASSERT, since it refers to this test's locals.
  log::set_capture(nullptr);
  ASSERT_EQ(lines.size(), std::size(rows));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Each status is logged with its reason phrase; 599, which has none, appears as <unknown
    // status code>.
    EXPECT_EQ(lines[i], std::string("[sing-box] Failed to clear connections: HTTP status ") + rows[i].second);
  }
}

TEST(Latency, DelayAnswersAndUrl) {
  struct Case {
    const char* body;
    std::optional<std::uint64_t> figure;
  } cases[] = {
      {R"({"delay":0})", std::nullopt}, {R"({"delay":"123"})", 123}, {R"({"delay":12.9})", 12},
      {R"({"latency":88})", 88},        {R"({"delay":-5,"value":40})", 40}, {R"({"delay":null})", std::nullopt},
      {R"([5])", std::nullopt},
  };
  // 0, null and non-objects give no figure. Numeric strings parse, 12.9 truncates to 12, latency
  // is read as well, and a negative delay falls back to value.
  for (const auto& c : cases) EXPECT_EQ(parse_delay_answer(Json::parse(c.body)), c.figure) << c.body;

  // The probe sing-box measures against is the build's, not a fixed outside host.
  EnvScope env{{kUrl, "http://127.0.0.1:9/"}};
  auto settings = build_settings::current();
  settings.delay_test_url = "http://127.0.0.1:18479/generate_204";
  build_settings::override_build_settings_for_tests(settings);
  const std::string url = delay_test_url(" HK 01/a ");
  build_settings::reset_build_settings_for_tests();
  // The base loses its trailing slash. The node name is trimmed, its space becomes + and its slash
  // %2F, so it stays one path segment. The probe URL from the build settings is percent-encoded
  // into the query beside a fixed 8000 ms timeout.
  EXPECT_EQ(url, "http://127.0.0.1:9/proxies/HK+01%2Fa/delay?timeout=8000&url=http%3A%2F%2F127.0.0.1%3A18479%2Fgenerate_204");
}

TEST(Latency, TcpTargets) {
  using Target = std::optional<std::pair<std::string, std::uint16_t>>;
  struct Case {
    Json node;
    Target target;
  } cases[] = {
      {{{"address", "[2001:db8::1]"}, {"client_port", "443"}}, Target{{"2001:db8::1", 443}}},
      {{{"address", "  host.example  "}, {"client_port", 8443}}, Target{{"host.example", 8443}}},
      {{{"address", "h"}, {"type", " Hysteria2 "}, {"client_port", 8443}}, Target{{"h", 22}}},
      {{{"address", "h"}, {"client_port", "+443"}}, Target{{"h", 443}}},
      // Leading zeros are still the same port; only the value must fit.
      {{{"address", "h"}, {"client_port", "000443"}}, Target{{"h", 443}}},
      {{{"address", "h"}, {"client_port", "0000000000000000000065535"}}, Target{{"h", 65535}}},
      {{{"address", "h"}, {"client_port", "065536"}}, std::nullopt},
      {{{"address", "h"}, {"client_port", "18446744073709551617"}}, std::nullopt},
      {{{"address", "h"}, {"client_port", 0}}, std::nullopt},
      {{{"address", "h"}, {"client_port", "0"}}, std::nullopt},
      {{{"address", "h"}, {"client_port", 65536}}, std::nullopt},
      {{{"address", "h"}, {"client_port", "-1"}}, std::nullopt},
      {{{"address", "h"}, {"client_port", 443.5}}, std::nullopt},
      {{{"address", "h"}, {"client_port", 443.0}}, std::nullopt},
      {{{"address", "h"}, {"client_port", "443a"}}, std::nullopt},
      {{{"address", "h"}, {"client_port", ""}}, std::nullopt},
      {{{"address", " [ ] "}, {"client_port", 1}}, std::nullopt},
      {{{"address", 5}, {"client_port", 1}}, std::nullopt},
  };
  // IPv6 brackets and address padding are stripped, and the padded Hysteria2 type gives port 22 in
  // place of 8443. A port string may carry + and leading zeros but must fit 1 to 65535. So 065536
  // and the 20-digit value are refused, as are 0, -1, floats even when whole, trailing letters and
  // empty text. Empty brackets or a non-string address give no target.
  for (const auto& c : cases) EXPECT_EQ(resolve_tcp_test_target(c.node), c.target) << c.node.dump();
}

TEST(Latency, TcpProbeAgainstAListenerAndAClosedPort) {
  fakes::TestApp test;
  auto app = test.handle();
  // The zero-initialized address binds port 0 on loopback, letting the system pick a free port,
  // which getsockname then reads back.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const int port = ntohs(address.sin_port);

  auto open = test_node_latency(app, "n1", Json{{"address", "127.0.0.1"}, {"client_port", port}}, "tcp");
  EXPECT_EQ(open["nodeId"], "n1");
  ASSERT_TRUE(open["latencyMs"].is_number_unsigned()) << open;
  // A connect that succeeds reports at least 1 ms, and latencyMs comes first in the dumped object,
  // at offset 2 after the opening brace and quote.
  EXPECT_GE(open["latencyMs"].get<std::uint64_t>(), 1u);
  EXPECT_EQ(open.dump().find("latencyMs"), 2u);  // written first
  ::close(listener);

  const Json closed{{"address", "127.0.0.1"}, {"client_port", fakes::unused_loopback_port()}};
  // A closed port and a missing node both give a null latency.
  EXPECT_TRUE(test_node_latency(app, "n2", closed, "tcp")["latencyMs"].is_null());
  EXPECT_TRUE(test_node_latency(app, "n3", std::nullopt, "tcp")["latencyMs"].is_null());
  // "Connect" is not "connect": the TCP probe runs and finds the port closed.
  EXPECT_TRUE(test_node_latency(app, "n2", closed, "Connect")["latencyMs"].is_null());
}

TEST(LogTail, LastFortyLinesWithoutCarriageReturns) {
  fakes::TempDir dir;
  const fs::path file = dir.path() / "sing-box.log";
  std::string hundred;
  for (int i = 1; i <= 100; ++i) hundred += "line " + std::to_string(i) + "\n";
  struct Case {
    std::string text;
    std::string tail;
  } cases[] = {
      {"a\nb\nc\n", "a\nb\nc"},
      {"a\r\nb\r\n", "a\nb"},
      {"", ""},
      {"x\n\ny", "x\n\ny"},
  };
  for (const auto& c : cases) {
    testing::write_file(file, c.text);
    // A CR before LF is dropped, the trailing newline is not kept, an empty file gives empty text,
    // and blank inner lines stay.
    EXPECT_EQ(runtime_log_tail(file), c.tail);
  }
  testing::write_file(file, hundred);
  const auto tail = runtime_log_tail(file);
  EXPECT_TRUE(tail.starts_with("line 61\n"));
  EXPECT_TRUE(tail.ends_with("\nline 100"));
  testing::write_file(file, "ok\n\xff\n");
  // A file that is not valid UTF-8 gives the read-failure text with the path instead of its lines;
  // a missing file adds the system's reason.
  EXPECT_TRUE(runtime_log_tail(file).starts_with("无法读取日志文件 " + file.string() + ": "));
  EXPECT_EQ(runtime_log_tail(dir.path() / "none.log"),
            "无法读取日志文件 " + (dir.path() / "none.log").string() + ": No such file or directory");
}

}  // namespace
}  // namespace tarv::runtime
