// The settings and selection channels, called the way the page calls them:
// through the invoke hook and the dispatcher, answered in the envelope.
#include "app/bridge/dispatch.h"
#include "app/bridge/settings_selection.h"
#include "core/log.h"
#include "store/settings.h"
#include "store/store.h"
#include "unit/store/support.h"

#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <thread>

namespace tarv {
namespace {

using store_tests::slurp;
using store_tests::spit;
using store_tests::StoreApp;
using fakes::EmittedEvent;

// Drives each channel the way the page does and collects warning-level log lines. The capture and
// the test read that list under one mutex.
class Channels : public ::testing::Test {
 protected:
  void SetUp() override {
    log::set_capture([this](log::Level level, std::string_view, std::string_view message) {
      std::lock_guard guard(log_mutex);
      if (level == log::Level::Warn) warnings.emplace_back(message);
    });
  }
  // Removes the capture so the logger never calls back into a destroyed fixture.
  void TearDown() override { log::set_capture(nullptr); }

  // One page call; the parsed envelope.
  Json call(const std::string& channel, const Json& payload) {
    const Json args{{"request", {{"channel", channel}, {"payload", payload}}}};
    // Ids count from zero in call order, so waiting for id + 1 answers covers this call.
    const std::size_t id = s.app.shell.invoke(
        [this](platform::Invocation inv) { return channels::invoke_hook(h, std::move(inv)); }, "ipc_invoke",
        to_compact(args));
    EXPECT_TRUE(s.app.shell.wait_answered(id + 1));
    const auto record = s.app.shell.call(id);
    // Every channel here answers by resolving, failures included; a rejection would mean the call
    // never decoded into a channel.
    EXPECT_EQ(record.resolutions, 1) << record.answer;
    return Json::parse(record.answer);
  }
  std::vector<std::string> warns() {
    std::lock_guard guard(log_mutex);
    return warnings;
  }
  std::vector<EmittedEvent> selection_events() {
    std::vector<EmittedEvent> out;
    for (auto& e : s.app.shell.events()) {
      if (e.event == "selection:onChange") out.push_back(e);
    }
    return out;
  }
  std::filesystem::path secure() { return s.file("secure-store.json"); }
  // The outer layer of the read result is unwrapped directly; the inner optional holds the key's
  // value.
  std::optional<Json> stored(const char* key) { return *store::get_store_json(secure(), key); }
  // With the main item present, refreshes after a change succeed instead of logging
  // TRAY_NOT_INITIALIZED.
  void create_tray() { ASSERT_TRUE(s.app.shell.tray_create(platform::TraySpec{"tarv-main-tray", "", "", {}})); }

  StoreApp s;
  // Initialised from s, so s must stay declared above it. Tests that change s's options reassign h
  // to pick them up.
  AppHandle h = s.handle();
  std::mutex log_mutex;
  std::vector<std::string> warnings;
};

bool has_prefix(const std::vector<std::string>& lines, std::string_view prefix) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
}

// The payload is ignored. The reply shows launchOnStartup from the live registration, while the
// stored defaults keep the value of a default Settings.
TEST_F(Channels, SettingsGetShowsTheRegistrationAndStoresDefaults) {
  s.autostart.enabled = true;
  const Json reply = call("settings:get", Json::parse("[1]"));
  ASSERT_EQ(reply["ok"], true) << reply;
  Json want = store::settings_to_json(store::Settings{});
  want["launchOnStartup"] = true;
  EXPECT_EQ(reply["data"], want);
  // The defaults are stored; the registration is only shown.
  EXPECT_EQ(stored("user.settings"), store::settings_to_json(store::Settings{}));
}

TEST_F(Channels, SettingsSetEmptyPatchSavesEffectiveAndRefreshes) {
  s.autostart.enabled = true;
  // Null and an empty object both count as an empty patch. The registration is read twice and
  // never switched, yet the effective value is written back.
  for (const char* patch : {"null", "{}"}) {
    s.autostart.calls.clear();
    const Json reply = call("settings:set", Json::parse(patch));
    ASSERT_EQ(reply["ok"], true) << reply;
    EXPECT_EQ(reply["data"]["launchOnStartup"], true);
    EXPECT_EQ((*stored("user.settings"))["launchOnStartup"], true) << "the effective value is saved";
    EXPECT_EQ(s.autostart.calls, (std::vector<std::string>{"is_enabled", "is_enabled"})) << "no switch";
  }
  // No item was created in this test, so the refresh after each save fails and is only logged.
  EXPECT_TRUE(has_prefix(warns(), "[tray] Failed to refresh after settings change: AppError { code: \"TRAY_NOT_INITIALIZED\""));
}

TEST_F(Channels, SettingsSetChangePushesSelectorsThenRefreshes) {
  create_tray();
  s.app.state.runtime_active = true;
  // An unknown theme is replaced by "system" rather than rejected. With the runtime active and the
  // item present, the selectors are pushed (logged as skipped), the refresh leaves no tray
  // warning, and no selection change is announced.
  const Json reply = call("settings:set", Json{{"adBlockPrimaryEnabled", true}, {"theme", "bogus"}});
  ASSERT_EQ(reply["ok"], true) << reply;
  EXPECT_EQ(reply["data"]["adBlockPrimaryEnabled"], true);
  EXPECT_EQ(reply["data"]["theme"], "system");
  EXPECT_EQ((*stored("user.settings"))["adBlockPrimaryEnabled"], true);
  EXPECT_TRUE(has_prefix(warns(), "[sing-box] Skip selector switch after settings:set")) << "selectors were pushed";
  EXPECT_FALSE(has_prefix(warns(), "[tray]"));
  EXPECT_TRUE(selection_events().empty());
}

TEST_F(Channels, SettingsSetSwitchesLaunchAtLogin) {
  const Json reply = call("settings:set", Json{{"launchOnStartup", true}});
  ASSERT_EQ(reply["ok"], true) << reply;
  EXPECT_TRUE(s.autostart.enabled);
  EXPECT_EQ(reply["data"]["launchOnStartup"], true);

  // Already on: no second enable.
  s.autostart.calls.clear();
  ASSERT_EQ(call("settings:set", Json{{"launchOnStartup", true}})["ok"], true);
  EXPECT_EQ(std::count(s.autostart.calls.begin(), s.autostart.calls.end(), "enable"), 0);
}

TEST_F(Channels, SettingsSetFailedSwitchChangesNothing) {
  ASSERT_EQ(call("settings:get", nullptr)["ok"], true);
  const auto before = slurp(secure());
  // The switch fails before anything is saved, so the store file stays byte for byte as it was,
  // autoConnect included.
  s.autostart.fail_enable = true;
  const Json reply = call("settings:set", Json{{"launchOnStartup", true}, {"autoConnect", true}});
  EXPECT_EQ(reply["error"], Json::parse(R"({"code":"AUTOSTART_ENABLE_FAILED",)"
                                         R"("message":"Failed to enable launch on startup",)"
                                         R"("details":{"reason":"cannot enable"}})"));
  EXPECT_EQ(slurp(secure()), before);

  s.autostart.fail_enable = false;
  // A new handle is needed to drop the registration. Without one, the channel answers with a
  // status failure rather than skipping the switch.
  s.with_autostart = false;
  h = s.handle();
  const Json none = call("settings:set", Json{{"launchOnStartup", true}});
  EXPECT_EQ(none["error"]["code"], "AUTOSTART_STATUS_FAILED");
  EXPECT_EQ(none["error"]["details"]["reason"], "Autostart manager is not available");
}

TEST_F(Channels, SettingsSetRollsBackLaunchAtLoginWhenTheSaveFails) {
  ASSERT_EQ(call("settings:get", nullptr)["ok"], true);
  // The store breaks between the switch and the save.
  s.autostart.on_switch = [&] {
    s.autostart.on_switch = nullptr;
    spit(secure(), "{broken");
  };
  const Json reply = call("settings:set", Json{{"launchOnStartup", true}});
  // The page sees the save's parse error, not a switch error.
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["error"]["code"], "APP_STORE_READ_FAILED");
  EXPECT_EQ(reply["error"]["message"], "Failed to parse store JSON");
  EXPECT_FALSE(s.autostart.enabled) << "the registration is back as it was";
  EXPECT_EQ(std::count(s.autostart.calls.begin(), s.autostart.calls.end(), "disable"), 1);
  EXPECT_FALSE(has_prefix(warns(), "[tray]")) << "no refresh after a failed save";

  // When the undo fails too, the save's error still answers and a warning is left.
  std::filesystem::remove(secure());
  ASSERT_EQ(call("settings:get", nullptr)["ok"], true);
  s.autostart.fail_disable = true;
  s.autostart.on_switch = [&] {
    s.autostart.on_switch = nullptr;
    spit(secure(), "{broken");
  };
  const Json again = call("settings:set", Json{{"launchOnStartup", true}});
  EXPECT_EQ(again["error"]["code"], "APP_STORE_READ_FAILED");
  // With the undo failing too, the registration stays enabled and only a warning records it.
  EXPECT_TRUE(s.autostart.enabled);
  EXPECT_TRUE(has_prefix(warns(), "[autostart] Failed to rollback launch on startup after settings write failure: "
                                  "AppError { code: \"AUTOSTART_DISABLE_FAILED\""));
}

TEST_F(Channels, StoreErrorsReachThePage) {
  // Both stored values are strings that do not parse as JSON. Every channel, reads and writes
  // alike, fails with APP_STORE_INVALID_JSON and leaves the file untouched.
  spit(secure(), R"({"user.settings":"{nope","user.selection":"[oops"})");
  for (const char* channel : {"settings:get", "settings:set", "selection:get", "selection:set"}) {
    const Json reply = call(channel, Json::object());
    EXPECT_EQ(reply["error"]["code"], "APP_STORE_INVALID_JSON") << channel;
  }
  EXPECT_EQ(slurp(secure()), R"({"user.settings":"{nope","user.selection":"[oops"})");
  // Even with no store at all, settings:get queries the registration, so the status failure
  // surfaces.
  s.autostart.fail_status = true;
  std::filesystem::remove(secure());
  EXPECT_EQ(call("settings:get", nullptr)["error"]["code"], "AUTOSTART_STATUS_FAILED");
}

TEST_F(Channels, SelectionGetDefaultsWithoutWriting) {
  const Json reply = call("selection:get", nullptr);
  EXPECT_EQ(reply["data"], Json::parse(R"({"modeKey":"mode.smart","nodeId":null,"productSid":null})"));
  // The defaults are answered without creating the store file.
  EXPECT_FALSE(std::filesystem::exists(secure()));
}

TEST_F(Channels, SelectionSetChangeAnnouncesRefreshesThenPushes) {
  s.app.state.runtime_active = true;
  // Input is normalised: the node id is trimmed and "+7" becomes the number 7.
  const Json reply = call("selection:set", Json{{"nodeId", " alpha "}, {"productSid", "+7"}});
  const Json want = Json::parse(R"({"modeKey":"mode.smart","nodeId":"alpha","productSid":7})");
  EXPECT_EQ(reply["data"], want);
  EXPECT_EQ(stored("user.selection"), want);
  const auto events = selection_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload["selection"], want);
  EXPECT_TRUE(events[0].payload["ts"].is_number_unsigned());
  const auto lines = warns();
  // Exactly two warnings, in this order: the tray refresh (no item exists) comes before the
  // selector push.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("[tray] Failed to refresh after selection change: ")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("[sing-box] Skip selector switch after selection:set")) << lines[1];
}

TEST_F(Channels, SelectionSetWithoutChangeRewritesQuietly) {
  ASSERT_EQ(call("selection:set", Json{{"modeKey", "mode.global"}})["ok"], true);
  s.app.shell.clear_events();
  {
    std::lock_guard guard(log_mutex);
    warnings.clear();
  }
  std::filesystem::remove(secure());
  // The stored selection holds only modeKey, so it is not yet in normal form.
  ASSERT_TRUE(store::set_store_json(secure(), "user.selection", Json{{"modeKey", "mode.global"}}));
  // The upper-case mode key and the numeric node id are not taken, so the selection is unchanged.
  // There is no event and no warning, but the store is rewritten with all three keys.
  const Json reply = call("selection:set", Json{{"modeKey", "MODE.SMART"}, {"nodeId", 3}});
  EXPECT_EQ(reply["data"], call("selection:get", nullptr)["data"]);
  EXPECT_EQ(stored("user.selection"), Json::parse(R"({"modeKey":"mode.global","nodeId":null,"productSid":null})"))
      << "written again in normal form";
  EXPECT_TRUE(selection_events().empty());
  EXPECT_TRUE(warns().empty());
}

TEST_F(Channels, SelectionSetWithTrayAndIdleRuntimeIsQuiet) {
  create_tray();
  const Json reply = call("selection:set", Json{{"nodeId", "alpha"}});
  EXPECT_EQ(reply["ok"], true);
  // A selection change is announced even with an idle runtime. The item exists, so neither the
  // refresh nor the push logs anything.
  EXPECT_EQ(selection_events().size(), 1u);
  EXPECT_TRUE(warns().empty());
}

// Two pages patching different keys at the same moment: both keys stay, in
// every round. Each round starts both calls together on a latch.
TEST(SettingsSelectionConcurrency, DisjointPatchesAtOnceKeepEveryKey) {
  StoreApp s;
  s.with_autostart = false;  // the in-memory registration is single-threaded
  const AppHandle h = s.handle();
  const platform::WindowRef main{"main"};
  const std::filesystem::path secure = s.file("secure-store.json");
  // Values alternate each round and the node id is unique, so a lost write leaves the previous
  // round's value behind and is counted.
  constexpr int kRounds = 400;
  int lost_settings = 0;
  int lost_selection = 0;
  for (int round = 0; round < kRounds; ++round) {
    const std::string theme = round % 2 ? "dark" : "light";
    const std::string region = round % 2 ? "iran" : "russia";
    const std::string mode = round % 2 ? "mode.global" : "mode.direct";
    const std::string node = "node-" + std::to_string(round);
    // Four parties, one per thread, so no call starts before all four threads are ready.
    std::latch start(4);
    auto at_once = [&](auto call) {
      return std::thread([&start, call] {
        start.arrive_and_wait();
        ASSERT_TRUE(call().has_value());
      });
    };
    std::thread threads[] = {
        at_once([&] { return channels::settings_set(h, main, Json{{"theme", theme}}); }),
        at_once([&] { return channels::settings_set(h, main, Json{{"usageRegion", region}}); }),
        at_once([&] { return channels::selection_set(h, main, Json{{"modeKey", mode}}); }),
        at_once([&] { return channels::selection_set(h, main, Json{{"nodeId", node}}); }),
    };
    for (auto& t : threads) t.join();
    const auto settings = store::get_store_json(secure, "user.settings");
    const auto selection = store::get_store_json(secure, "user.selection");
    ASSERT_TRUE(settings && *settings && selection && *selection);
    // A round counts as lost if either of the two disjoint keys lacks its own value.
    if ((**settings)["theme"] != theme || (**settings)["usageRegion"] != region) ++lost_settings;
    if ((**selection)["modeKey"] != mode || (**selection)["nodeId"] != node) ++lost_selection;
  }
  EXPECT_EQ(lost_settings, 0) << "rounds of " << kRounds;
  EXPECT_EQ(lost_selection, 0) << "rounds of " << kRounds;
}

}  // namespace
}  // namespace tarv
