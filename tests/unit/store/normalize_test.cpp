/*
 * Table-driven checks of the value normalizers, and of the two ways a settings or selection record
 * is read. As a stored snapshot, a bad member falls back to its default. As a patch merged over
 * current values, a bad member leaves the current value alone. Each In holds optional JSON text,
 * so a row can be a missing key, a JSON null or a value of the wrong type. Failure messages print
 * that text so a failing row can be found.
 */
#include "store/settings.h"

#include <gtest/gtest.h>

namespace tarv::store {
namespace {

// A JSON text of a member value, or nullptr for a missing key.
struct In {
  // nullptr models an absent key, which is distinct from the text "null"; that text parses to a
  // JSON null.
  const char* json;
  // Parses anew on each call; a null result is what the normalizers receive for a missing member.
  std::unique_ptr<Json> value() const { return json ? std::make_unique<Json>(Json::parse(json)) : nullptr; }
};

// Each normalizer returns a canonical value or the given fallback. Matching is exact and
// case-sensitive, with no trimming. normalize_locale also maps lower-case aliases such as
// "zh-hans-cn" to "zh-CN", and it keeps an empty string as empty instead of falling back.
TEST(Normalizers, ValueSetsWithFallback) {
  struct Case {
    // All four normalizers share this signature, so one table covers them.
    std::string (*fn)(const Json*, std::string_view);
    In in;
    const char* expected;  // fallback is "FB"
  } cases[] = {
      {normalize_locale, {R"("")"}, ""},
      {normalize_locale, {R"("en")"}, "en-US"},
      {normalize_locale, {R"("en-us")"}, "en-US"},
      {normalize_locale, {R"("en-US")"}, "en-US"},
      {normalize_locale, {R"("zh")"}, "zh-CN"},
      {normalize_locale, {R"("zh-cn")"}, "zh-CN"},
      {normalize_locale, {R"("zh-hans")"}, "zh-CN"},
      {normalize_locale, {R"("zh-hans-cn")"}, "zh-CN"},
      {normalize_locale, {R"("ru")"}, "ru-RU"},
      {normalize_locale, {R"("ru-ru")"}, "ru-RU"},
      {normalize_locale, {R"("EN-US")"}, "FB"},
      {normalize_locale, {R"(" en")"}, "FB"},
      {normalize_locale, {R"("zh-Hans")"}, "FB"},
      {normalize_locale, {R"("de")"}, "FB"},
      {normalize_locale, {"null"}, "FB"},
      {normalize_locale, {"1"}, "FB"},
      {normalize_locale, {nullptr}, "FB"},
      {normalize_theme_color, {R"("brand")"}, "brand"},
      {normalize_theme_color, {R"("color1")"}, "color1"},
      {normalize_theme_color, {R"("color7")"}, "color7"},
      {normalize_theme_color, {R"("color8")"}, "FB"},
      {normalize_theme_color, {R"("color0")"}, "FB"},
      {normalize_theme_color, {R"("Brand")"}, "FB"},
      {normalize_theme_color, {"true"}, "FB"},
      {normalize_usage_region, {R"("mainland-china")"}, "mainland-china"},
      {normalize_usage_region, {R"("russia")"}, "russia"},
      {normalize_usage_region, {R"("iran")"}, "iran"},
      {normalize_usage_region, {R"("other")"}, "other"},
      {normalize_usage_region, {R"(" iran")"}, "FB"},
      {normalize_usage_region, {R"("Russia")"}, "FB"},
      {normalize_usage_region, {nullptr}, "FB"},
      {normalize_connection_mode, {R"("mode.smart")"}, "mode.smart"},
      {normalize_connection_mode, {R"("mode.split")"}, "mode.split"},
      {normalize_connection_mode, {R"("mode.direct")"}, "mode.direct"},
      {normalize_connection_mode, {R"("mode.global")"}, "mode.global"},
      {normalize_connection_mode, {R"("MODE.GLOBAL")"}, "FB"},
      {normalize_connection_mode, {R"("global")"}, "FB"},
      {normalize_connection_mode, {"[]"}, "FB"},
  };
  for (const auto& c : cases) {
    auto v = c.in.value();
    // The message shows the row's JSON text, or <missing> for an absent key.
    EXPECT_EQ(c.fn(v.get(), "FB"), c.expected) << (c.in.json ? c.in.json : "<missing>");
  }
}

TEST(Normalizers, NodeId) {
  const std::optional<std::string> cur = "cur";
  struct Case {
    In in;
    std::optional<std::string> expected;
  } cases[] = {
      {{nullptr}, "cur"},        {{"null"}, std::nullopt},     {{R"("  alpha ")"}, "alpha"},
      {{R"("   ")"}, std::nullopt}, {{R"("")"}, std::nullopt}, {{"12"}, "cur"},
      {{"true"}, "cur"},         {{"[]"}, "cur"},              {{"{}"}, "cur"},
      {{"\"\\u3000b\\u00a0\""}, "b"},
  };
  for (const auto& c : cases) {
    auto v = c.in.value();
    EXPECT_EQ(normalize_node_id(v.get(), cur), c.expected) << (c.in.json ? c.in.json : "<missing>");
  }
}

// Accepts a JSON integer, or a string holding one, within the signed 64-bit range, and otherwise
// keeps cur; a JSON null clears it. A string may have surrounding spaces, one leading sign and
// leading zeros ("007" gives 7). Inner spaces, a lone or doubled sign, fractions and trailing
// letters are rejected. "-9223372036854775808" gives INT64_MIN, while "-9223372036854775809" and
// unquoted 9223372036854775808 overflow and keep 5. 3.0 and 1e2 are not integers here.
TEST(Normalizers, ProductSid) {
  // A non-null current value, so a kept value shows as 5 rather than nullopt.
  const std::optional<std::int64_t> cur = 5;
  struct Case {
    In in;
    std::optional<std::int64_t> expected;
  } cases[] = {
      {{nullptr}, 5},
      {{"null"}, std::nullopt},
      {{"12"}, 12},
      {{"-12"}, -12},
      {{"9223372036854775807"}, INT64_MAX},
      {{"-9223372036854775808"}, INT64_MIN},
      {{"9223372036854775808"}, 5},
      {{"3.0"}, 5},
      {{"1e2"}, 5},
      {{R"("-12")"}, -12},
      {{R"("+7")"}, 7},
      {{R"(" 42 ")"}, 42},
      {{R"("007")"}, 7},
      {{R"("12a")"}, 5},
      {{R"("+")"}, 5},
      {{R"("-")"}, 5},
      {{R"("")"}, 5},
      {{R"("   ")"}, 5},
      {{R"("1 2")"}, 5},
      {{R"("+-1")"}, 5},
      {{R"("9223372036854775808")"}, 5},
      {{R"("-9223372036854775808")"}, INT64_MIN},
      {{R"("-9223372036854775809")"}, 5},
      {{R"("1.5")"}, 5},
      {{"true"}, 5},
      {{"[1]"}, 5},
      {{"{}"}, 5},
  };
  for (const auto& c : cases) {
    auto v = c.in.value();
    EXPECT_EQ(normalize_product_sid(v.get(), cur), c.expected) << (c.in.json ? c.in.json : "<missing>");
  }
}

// The same member read from a stored record and merged as a patch: loading
// repairs to the default, merging keeps the current value.
TEST(SettingsLoadVersusMerge, PerField) {
  // Every field differs from the defaults listed in WholeRecords, so a merged row that keeps the
  // current value cannot be mistaken for one reset to the default.
  Settings current;
  current.language = "ru-RU";
  current.theme = "dark";
  current.theme_color = "color3";
  current.launch_on_startup = true;
  current.auto_connect = true;
  current.usage_region = "iran";
  current.ad_block_primary_enabled = true;
  current.privacy_protection_enabled = true;
  current.secure_dns = "dns.example";
  current.latency_test_mode = "tcp";

  struct Case {
    const char* member;      // one-member object
    const char* loaded;      // settings_to_json of the load, that field
    const char* merged;      // that field after merging into `current`
    const char* key;
  } cases[] = {
      {R"({"theme":"DARK"})", R"("system")", R"("dark")", "theme"},
      {R"({"theme":"light"})", R"("light")", R"("light")", "theme"},
      {R"({"theme":"system"})", R"("system")", R"("system")", "theme"},
      {R"({"theme":7})", R"("system")", R"("dark")", "theme"},
      {R"({"latencyTestMode":"TCP"})", R"("connect")", R"("tcp")", "latencyTestMode"},
      {R"({"latencyTestMode":"connect"})", R"("connect")", R"("connect")", "latencyTestMode"},
      {R"({"latencyTestMode":"tcp"})", R"("tcp")", R"("tcp")", "latencyTestMode"},
      {R"({"secureDns":"  https://d.example/q  "})", R"("https://d.example/q")", R"("https://d.example/q")", "secureDns"},
      {R"({"secureDns":"   "})", R"("")", R"("")", "secureDns"},
      {R"({"secureDns":5})", R"("")", R"("dns.example")", "secureDns"},
      {R"({"language":"zh-hans-cn"})", R"("zh-CN")", R"("zh-CN")", "language"},
      {R"({"language":"EN"})", R"("")", R"("ru-RU")", "language"},
      {R"({"language":" en"})", R"("")", R"("ru-RU")", "language"},
      {R"({"language":""})", R"("")", R"("")", "language"},
      {R"({"themeColor":"color9"})", R"("brand")", R"("color3")", "themeColor"},
      {R"({"usageRegion":"other"})", R"("other")", R"("other")", "usageRegion"},
      {R"({"usageRegion":"mars"})", R"("mainland-china")", R"("iran")", "usageRegion"},
      {R"({"launchOnStartup":"true"})", "false", "true", "launchOnStartup"},
      {R"({"autoConnect":false})", "false", "false", "autoConnect"},
      {R"({"adBlockPrimaryEnabled":1})", "false", "true", "adBlockPrimaryEnabled"},
      {R"({"privacyProtectionEnabled":true})", "true", "true", "privacyProtectionEnabled"},
  };
  // Each one-member object goes through both paths. For example, {"theme":7} loads as the default
  // "system", but the merge keeps "dark". Booleans must be JSON booleans ("true" and 1 are
  // rejected). secureDns is trimmed and may become empty, and language "" is taken as a value.
  for (const auto& c : cases) {
    const Json member = Json::parse(c.member);
    EXPECT_EQ(to_compact(settings_to_json(normalize_settings_snapshot(&member))[c.key]), c.loaded) << c.member;
    EXPECT_EQ(to_compact(settings_to_json(merge_settings(current, member))[c.key]), c.merged) << c.member;
  }
}

// A record that is absent, null or not an object loads as all defaults. The expected default text
// lists its keys alphabetically.
TEST(SettingsLoadVersusMerge, WholeRecords) {
  const Settings defaults;
  for (const char* stored : {"null", "3", "[1]", R"("x")", "{}"}) {
    const Json v = Json::parse(stored);
    EXPECT_EQ(normalize_settings_snapshot(&v), defaults) << stored;
  }
  EXPECT_EQ(normalize_settings_snapshot(nullptr), defaults);
  EXPECT_EQ(to_compact(settings_to_json(defaults)),
            R"({"adBlockPrimaryEnabled":false,"autoConnect":false,"language":"","latencyTestMode":"connect",)"
            R"("launchOnStartup":false,"privacyProtectionEnabled":false,"secureDns":"","theme":"system",)"
            R"("themeColor":"brand","usageRegion":"mainland-china"})");

  Settings current;
  current.auto_connect = false;
  current.theme = "light";
  // Only autoConnect changes; unknown keys are ignored.
  const Settings merged = merge_settings(current, Json::parse(R"({"theme":"neon","autoConnect":true,"bogus":1})"));
  Settings want = current;
  want.auto_connect = true;
  EXPECT_EQ(merged, want);
  // A patch that is not an object changes nothing, whereas loading the same text yields defaults.
  for (const char* patch : {"null", "[]", R"("x")", "true"}) {
    EXPECT_EQ(merge_settings(current, Json::parse(patch)), current) << patch;
  }
}

// The loaded column starts from UserSelection{} (modeKey "mode.smart", no ids) and the merged
// column starts from current. Each row therefore shows whether a field was set, cleared or kept.
TEST(SelectionLoadVersusMerge, PerField) {
  UserSelection current{"mode.global", std::string("n1"), 9};
  struct Case {
    const char* patch;
    UserSelection loaded;
    UserSelection merged;
  } cases[] = {
      {R"({})", {}, current},
      {R"({"modeKey":"mode.split"})", {"mode.split", {}, {}}, {"mode.split", "n1", 9}},
      {R"({"modeKey":"Mode.Split"})", {}, current},
      {R"({"nodeId":"  alpha "})", {"mode.smart", "alpha", {}}, {"mode.global", "alpha", 9}},
      {R"({"nodeId":"  "})", {}, {"mode.global", {}, 9}},
      {R"({"nodeId":null})", {}, {"mode.global", {}, 9}},
      {R"({"nodeId":17})", {}, current},
      {R"({"productSid":"-12"})", {"mode.smart", {}, -12}, {"mode.global", "n1", -12}},
      {R"({"productSid":""})", {}, current},
      {R"({"productSid":null})", {}, {"mode.global", "n1", {}}},
      {R"({"productSid":3.0})", {}, current},
  };
  // A blank nodeId clears the id in a merge, but a blank productSid string keeps the old sid; this
  // follows normalize_node_id and normalize_product_sid.
  for (const auto& c : cases) {
    const Json patch = Json::parse(c.patch);
    EXPECT_EQ(normalize_selection_snapshot(&patch), c.loaded) << c.patch;
    EXPECT_EQ(merge_selection(current, patch), c.merged) << c.patch;
  }
  EXPECT_EQ(merge_selection(current, Json::parse("[1]")), current);
  // Absent ids are written as JSON null, not omitted.
  EXPECT_EQ(to_compact(selection_to_json(UserSelection{})), R"({"modeKey":"mode.smart","nodeId":null,"productSid":null})");
  EXPECT_EQ(to_compact(selection_to_json(current)), R"({"modeKey":"mode.global","nodeId":"n1","productSid":9})");
}

}  // namespace
}  // namespace tarv::store
