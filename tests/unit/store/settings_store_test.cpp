/*
 * Drives the settings and selection store through a StoreApp fixture. Its handle points at a
 * temporary data directory and a scripted autostart facility. Records live in secure-store.json
 * under "user.settings" and "user.selection". Loading repairs bad records in memory without
 * writing them back, and saving round-trips. Launch on startup is read from, and synced to, the
 * autostart facility while the store file stays untouched.
 */
#include "store/settings.h"
#include "store/store.h"
#include "support.h"

#include <gtest/gtest.h>

namespace tarv::store {
namespace {

using store_tests::slurp;
using store_tests::spit;
using store_tests::StoreApp;

class SettingsStore : public ::testing::Test {
 protected:
  StoreApp s;
  // Taken once from s. A test that changes how s provides its facility must take a new handle, as
  // EffectiveSettingsShowTheRegistration does.
  AppHandle h = s.handle();
  std::filesystem::path secure() { return s.file("secure-store.json"); }
};

// A first selection load creates no file, but a first settings load writes the defaults into the
// store. That is why the existence check sits between the two loads.
TEST_F(SettingsStore, FirstLoadsStoreSettingsDefaultsButNotSelection) {
  EXPECT_EQ(*load_selection(h), UserSelection{});
  EXPECT_FALSE(std::filesystem::exists(secure()));
  EXPECT_EQ(*load_settings(h), Settings{});
  EXPECT_EQ(*get_store_json(secure(), "user.settings"), settings_to_json(Settings{}));
}

// Any text that parses loads as all defaults (the object row has only rejected members), while
// text that is not JSON fails. In both cases the file keeps its exact bytes.
TEST_F(SettingsStore, StoredTextsLoadRepairedAndStayAsTheyAre) {
  struct Case {
    const char* stored;  // the text under "user.settings"
    bool loads;          // false: APP_STORE_INVALID_JSON
  } cases[] = {{"null", true}, {"3", true}, {"[1]", true}, {R"({"theme":"DARK","language":" en"})", true},
               {"{nope", false}};
  for (const auto& c : cases) {
    // The record is stored as a string member holding JSON text, which is the layout the store
    // uses for every value.
    const std::string file = to_compact(Json{{"user.settings", c.stored}});
    spit(secure(), file);
    auto loaded = load_settings(h);
    if (c.loads) {
      ASSERT_TRUE(loaded) << c.stored;
      EXPECT_EQ(*loaded, Settings{}) << c.stored;
    } else {
      ASSERT_FALSE(loaded);
      EXPECT_EQ(loaded.error().code, "APP_STORE_INVALID_JSON");
    }
    EXPECT_EQ(slurp(secure()), file) << "the repaired record is not written back";
  }
}

TEST_F(SettingsStore, SaveAndLoadRoundTrip) {
  Settings settings;
  settings.language = "zh-CN";
  settings.secure_dns = "https://dns.example/dns-query";
  settings.latency_test_mode = "tcp";
  ASSERT_TRUE(save_settings(h, settings));
  EXPECT_EQ(*load_settings(h), settings);
  const UserSelection selection{"mode.direct", std::string("n"), -4};
  ASSERT_TRUE(save_selection(h, selection));
  EXPECT_EQ(*load_selection(h), selection);
  EXPECT_EQ(*get_store_json(secure(), "user.selection"),
            Json::parse(R"({"modeKey":"mode.direct","nodeId":"n","productSid":-4})"));
}

// The effective value replaces the stored launch_on_startup with the facility's live status. It
// fails when reading that status fails. When the handle has no facility, the stored value is used.
TEST_F(SettingsStore, EffectiveSettingsShowTheRegistration) {
  s.autostart.enabled = true;
  EXPECT_TRUE(load_effective_settings(h)->launch_on_startup);
  EXPECT_FALSE(load_settings(h)->launch_on_startup) << "the store is not changed";
  s.autostart.fail_status = true;
  auto failed = load_effective_settings(h);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), app_error("AUTOSTART_STATUS_FAILED", "Failed to read launch on startup status",
                                      Json{{"reason", "status unavailable"}}));
  s.with_autostart = false;
  h = s.handle();
  Settings stored;
  stored.launch_on_startup = true;
  ASSERT_TRUE(save_settings(h, stored));
  EXPECT_TRUE(load_effective_settings(h)->launch_on_startup) << "without a facility the stored value stands";
}

// Every row queries the status first, and enable or disable is called only when the status differs
// from wanted. A failed call yields that call's error code with a reason detail.
TEST_F(SettingsStore, SyncLaunchOnStartup) {
  struct Case {
    bool enabled;
    bool wanted;
    bool fail_enable, fail_disable;
    std::vector<std::string> calls;
    const char* code;  // nullptr: success
  } cases[] = {
      {true, true, false, false, {"is_enabled"}, nullptr},
      {false, false, false, false, {"is_enabled"}, nullptr},
      {false, true, false, false, {"is_enabled", "enable"}, nullptr},
      {true, false, false, false, {"is_enabled", "disable"}, nullptr},
      {false, true, true, false, {"is_enabled", "enable"}, "AUTOSTART_ENABLE_FAILED"},
      {true, false, false, true, {"is_enabled", "disable"}, "AUTOSTART_DISABLE_FAILED"},
  };
  for (const auto& c : cases) {
    // A fresh app for each row, so the call log and the data directory start empty.
    StoreApp fresh;
    fresh.autostart.enabled = c.enabled;
    fresh.autostart.fail_enable = c.fail_enable;
    fresh.autostart.fail_disable = c.fail_disable;
    auto done = sync_launch_on_startup(fresh.handle(), c.wanted);
    EXPECT_EQ(fresh.autostart.calls, c.calls);
    if (c.code == nullptr) {
      EXPECT_TRUE(done);
      EXPECT_EQ(fresh.autostart.enabled, c.wanted);
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().code, c.code);
      EXPECT_TRUE(done.error().details->contains("reason"));
    }
    EXPECT_FALSE(std::filesystem::exists(fresh.file("secure-store.json"))) << "the store is not touched";
  }
}

}  // namespace
}  // namespace tarv::store
