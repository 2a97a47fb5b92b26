// The rendering pipeline: package choice, node order and checks, modes and
// defaults, TUN inbound, local rule sets, cache file and control API.
#include "core/log.h"
#include "fakes/test_app.h"
#include "render_support.h"
#include "singbox/render/pipeline.h"
#include "singbox/render/tun_rules.h"

#include <gtest/gtest.h>

#include <mutex>

namespace tarv::singbox {
namespace {
namespace fs = std::filesystem;
using render_test::test_options;

// Parses an inline JSON literal for the fixtures and expectations below.
Json j(const char* text) { return Json::parse(text); }

TEST(Package, Resolution) {
  // Each case gives a packages array, the sid to look for, and the index expected back, or none.
  struct Case {
    const char* packages;
    std::optional<std::int64_t> sid;
    std::optional<int> expected;  // index into packages
  };
  // The expected indexes show the order: a matching sid wins even over an earlier package with
  // nodes (12.7 matches as 12, and " 12 " after trimming); "12abc" and true never match, so the
  // first package with nodes is taken; with neither, the first object is used; with no object,
  // nullptr.
  const Case cases[] = {
      {R"([{"sid":1,"node":[1]},{"sid":12}])", 12, 1},
      {R"([{"sid":1,"node":[1]},{"sid":12.7}])", 12, 1},
      {R"([{"sid":1,"node":[1]},{"sid":" 12 "}])", 12, 1},
      {R"([{"sid":"12abc"},{"sid":true},{"sid":2,"node":[1]}])", 12, 2},
      {R"([{"sid":-0.5}])", 0, 0},
      {R"([5,{"sid":3}])", 99, 1},
      {R"([{"sid":1,"node":[]},{"sid":2,"node":[{"id":"a"}]}])", std::nullopt, 1},
      {R"([1,"x"])", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    Json login = Json::object();
    login["packages"] = j(c.packages);
    const Json* found = resolve_package_from_login_data(login, c.sid);
    if (!c.expected) {
      EXPECT_EQ(found, nullptr) << c.packages;
    } else {
      // The result is compared by address, so the function must return a pointer into the login
      // data, not a copy.
      EXPECT_EQ(found, &login["packages"][*c.expected]) << c.packages;
    }
  }
  // Packages that are not an array, and a login that is not an object, both give nullptr.
  EXPECT_EQ(resolve_package_from_login_data(j(R"({"packages":{"sid":1}})"), std::nullopt), nullptr);
  EXPECT_EQ(resolve_package_from_login_data(j("[1]"), std::nullopt), nullptr);
}

// Each Render owns a temporary directory used as the data directory, so files written by one
// render cannot leak into another test.
struct Render {
  fakes::TempDir dir;
  store::Settings settings;
  store::UserSelection selection;
  // The optional inside the Result is empty when no package could be chosen; an error means the
  // render failed.
  Result<std::optional<RenderedRuntimeConfig>> run(const Json& login, Json tmpl) {
    return render_runtime_config_from_template(login, settings, selection, std::move(tmpl), test_options(dir.path()));
  }
  // Asserts that a config was produced and returns it parsed, for tests that only inspect the
  // output.
  Json config(const Json& login, Json tmpl) {
    auto r = run(login, std::move(tmpl));
    EXPECT_TRUE(r && *r);
    return Json::parse((*r)->config_text);
  }
};

// Returns the first outbound with the tag, or null when there is none, so tests can check absence
// with is_null.
Json outbound(const Json& config, const std::string& tag) {
  for (const auto& o : config["outbounds"]) {
    if (o.value("tag", "") == tag) return o;
  }
  return nullptr;
}

// "auto" starts with no members, so the renderer has to fill it with node tags.
const char* kGroups = R"({"outbounds":[{"tag":"direct","type":"direct"},{"tag":"block","type":"block"},
    {"tag":"auto","type":"urltest","outbounds":[]}]})";

TEST(Pipeline, NoPackageAndInvalidTemplate) {
  Render r;
  // With no packages the call succeeds with no config, even though the template is invalid, so the
  // template is never examined.
  auto none = r.run(j(R"({"packages":[]})"), j("[1]"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  // With a package present, a non-object template is refused with SINGBOX_TEMPLATE_INVALID.
  auto bad = r.run(j(R"({"packages":[{"sid":1}]})"), j("[1]"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, "SINGBOX_TEMPLATE_INVALID");
  EXPECT_EQ(bad.error().message, "Template root must be a JSON object");
}

TEST(Pipeline, NodeOrderChecksAndResultFacts) {
  Render r;
  r.selection.node_id = "A";
  // Covers trimming of id and type, a fractional string port, a blank id, a repeated id, an
  // unsupported type, an empty port, a blank address and a non-object entry, all in one package.
  const Json login = j(R"({"packages":[{"sid":"44","uuid":"pkg","node":[
      {"id":"B","type":"trojan","address":"b","client_port":1},
      {"id":" A ","type":" VLESS ","address":"a","client_port":"443.9"},
      {"id":"  ","type":"trojan","address":"x","client_port":1},
      {"id":"A","type":"trojan","address":"a2","client_port":2},
      {"id":"C","type":"hysteria","address":"c","client_port":1},
      {"id":"D","type":"trojan","address":"d","client_port":""},
      {"id":"E","type":"trojan","address":"  ","client_port":1},
      "not a node"]}]})");
  auto result = r.run(login, j(kGroups));
  ASSERT_TRUE(result && *result);
  const auto& rendered = **result;
  EXPECT_EQ(rendered.sid, 44);
  // Seven of the eight entries are objects; the count includes nodes later dropped but not the
  // string entry.
  EXPECT_EQ(rendered.node_count, 7u);
  EXPECT_EQ(rendered.node_id, "A");
  // With default selection and settings the render reports smart mode, the mainland-china region,
  // ad blocking off and no secure DNS.
  EXPECT_EQ(rendered.mode, ConnectionMode::Smart);
  EXPECT_EQ(rendered.region, "mainland-china");
  EXPECT_EQ(rendered.ad_block, "off");
  EXPECT_FALSE(rendered.secure_dns);
  // The text must end with a newline after the closing brace.
  EXPECT_TRUE(rendered.config_text.ends_with("}\n"));
  const Json config = Json::parse(rendered.config_text);
  // A (vless) first; the second "A" is a repeated tag and left out.
  EXPECT_EQ(outbound(config, "A")["type"], "vless");
  // "443.9" becomes port 443.
  EXPECT_EQ(outbound(config, "A")["server_port"], 443);
  // Only A and B are emitted, and the chosen node A comes before B, which precedes it in the
  // package.
  EXPECT_EQ(outbound(config, "auto")["outbounds"], j(R"(["A","B"])"));
}

TEST(Pipeline, CredentialRules) {
  Render r;
  // Neither the package nor the nodes carry a uuid, so no credential is available.
  const Json login = j(R"({"packages":[{"node":[
      {"id":"t","type":"trojan","address":"t","client_port":1},
      {"id":"v","type":"vmess","address":"v","client_port":1}]}]})");
  const Json config = r.config(login, j(kGroups));
  EXPECT_TRUE(outbound(config, "t").is_null());  // no credential anywhere
  EXPECT_TRUE(outbound(config, "v").is_null());  // reaches its builder, which needs one
}

TEST(Pipeline, ChosenNodeFallsBackInPackageOrder) {
  Render r;
  // "missing" matches no node, and the first node has no id, so the fallback must skip it.
  r.selection.node_id = "missing";
  r.selection.mode_key = "mode.split";
  const Json login = j(R"({"packages":[{"uuid":"u","node":[{"type":"trojan"},{"id":"z","type":"trojan","address":"z","client_port":1},
      {"id":"a","type":"trojan","address":"a","client_port":1}]}]})");
  auto result = r.run(login, j(kGroups));
  ASSERT_TRUE(result && *result);
  // The fallback follows package order, so "z" is taken ahead of "a".
  EXPECT_EQ((*result)->node_id, "z");
  const Json config = Json::parse((*result)->config_text);
  // In split mode the node becomes the main selector's default.
  EXPECT_EQ(outbound(config, "selectorMain")["default"], "z");
}

TEST(Pipeline, DefaultsByModeAndBlocking) {
  struct Case {
    const char* mode;
    const char* tmpl;
    const char* main_default;
    const char* other_default;
  };
  const Case cases[] = {
      {"mode.smart", kGroups, "auto", "direct"},
      {"mode.Split", kGroups, "auto", "direct"},  // letter case differs: smart
      {"mode.split", kGroups, "n", "direct"},
      {"mode.direct", kGroups, "direct", "direct"},
      {"mode.global", kGroups, "n", "n"},
      {"mode.smart", "{}", "direct", "direct"},  // no "auto" outbound
  };
  for (const auto& c : cases) {
    Render r;
    r.selection.mode_key = c.mode;
    r.settings.ad_block_primary_enabled = true;
    const Json config = r.config(j(R"({"packages":[{"uuid":"u","node":[{"id":"n","type":"trojan","address":"n","client_port":1}]}]})"),
                                 j(c.tmpl));
    EXPECT_EQ(outbound(config, "selectorMain")["default"], c.main_default) << c.mode << c.tmpl;
    EXPECT_EQ(outbound(config, "selectorOther")["default"], c.other_default) << c.mode << c.tmpl;
    EXPECT_EQ(outbound(config, "selectorAD")["default"], "block");
    EXPECT_EQ(outbound(config, "selectorPrivacy")["default"], "direct");
  }
}

// Split and global send traffic to one node outbound the render emitted: never
// to a group (sing-box refuses a selector that leads back to itself), never to
// "direct" or "block" while a node is there.
TEST(Pipeline, NodeTargetIsAnEmittedNode) {
  // Each row sets a chosen node and a first node, and "z" and "a" always follow as usable nodes,
  // so a dropped choice falls back to "z".
  struct Case {
    std::optional<const char*> chosen;
    const char* first;   // the package's first node, before "z" and "a"
    const char* target;  // both defaults in global, the main one in split
    const char* dropped;  // the warning's reason; nullptr when the chosen node was emitted
  };
  // The first four kTaken rows reuse tags that exist in the template (direct, block, selectorMain,
  // proxy), so those nodes cannot be emitted under their own tag.
  constexpr const char* kTaken = "tag is taken by the template or by a group the renderer fills";
  const Case cases[] = {
      {"a", R"({"id":"b","type":"trojan","address":"b","client_port":1})", "a", nullptr},
      {std::nullopt, R"({"id":"b","type":"trojan","address":"b","client_port":1})", "b", nullptr},
      {"selectorMain", R"({"id":"selectorMain","type":"trojan","address":"s","client_port":1})", "z", kTaken},
      {"proxy", R"({"id":"proxy","type":"trojan","address":"p","client_port":1})", "z", kTaken},
      {"block", R"({"id":"block","type":"trojan","address":"k","client_port":1})", "z", kTaken},
      {"direct", R"({"id":"direct","type":"trojan","address":"d","client_port":1})", "z", kTaken},
      {std::nullopt, R"({"id":"h","type":"hysteria","address":"h","client_port":1})", "z", R"(type "hysteria" is not supported)"},
      {std::nullopt, R"({"id":"p","type":"trojan","address":"p","client_port":0})", "z", "port 0 is outside 1-65535"},
      {"missing", R"({"id":"x","type":"trojan","address":"","client_port":1})", "z", "it has no address"},
      {"h", R"({"id":"h","type":"hysteria","address":"h","client_port":1})", "z", R"(type "hysteria" is not supported)"},
      {std::nullopt, R"({"id":"c","type":"trojan","address":"c","client_port":"x"})", "z", "its port is not a number"},
  };
  const char* tmpl = R"({"outbounds":[{"tag":"direct","type":"direct"},{"tag":"block","type":"block"},
      {"tag":"selectorMain","type":"selector","outbounds":["direct"]},{"tag":"proxy","type":"selector","outbounds":["selectorMain"]}]})";
  std::mutex lock;
  std::vector<std::string> warnings;
  // The capture writes into locals by reference; it is reset at the end so later tests do not
  // reach this vector after it is gone.
  log::set_capture([&](log::Level level, std::string_view, std::string_view message) {
    std::lock_guard guard(lock);
    // Only warnings about the chosen node are kept, so other log lines cannot change the counts.
    if (level == log::Level::Warn && message.find("Chosen node") != std::string_view::npos) warnings.emplace_back(message);
  });
  for (const auto& c : cases) {
    Json login = j(R"({"packages":[{"uuid":"u-credential","node":[]}]})");
    login["packages"][0]["node"] = Json::array({j(c.first), j(R"({"id":"z","type":"trojan","address":"z","client_port":1})"),
                                                j(R"({"id":"a","type":"trojan","address":"a","client_port":1})")});
    const std::string row = std::string(c.chosen.value_or("(none)")) + " " + c.first;
    // Each row runs in all three modes; with this template smart never targets a node and both
    // defaults stay "direct".
    for (const char* mode : {"mode.split", "mode.global", "mode.smart"}) {
      warnings.clear();
      Render r;
      r.selection.mode_key = mode;
      if (c.chosen) r.selection.node_id = *c.chosen;
      const Json config = r.config(login, j(tmpl));
      const bool smart = std::string_view(mode) == "mode.smart";
      EXPECT_EQ(outbound(config, "selectorMain")["default"], smart ? "direct" : c.target) << row << mode;
      EXPECT_EQ(outbound(config, "selectorOther")["default"], std::string_view(mode) == "mode.global" ? c.target : "direct")
          << row << mode;
      if (c.dropped == nullptr || smart) {
        EXPECT_TRUE(warnings.empty()) << row << mode;
        continue;
      }
      // A dropped choice must produce exactly one warning, and must not produce it in smart mode.
      EXPECT_EQ(warnings.size(), 1u) << row << mode;
      if (warnings.size() != 1u) continue;
      // With "missing" or no choice, the render falls back to the first node in the package, so
      // the warning names that node's id.
      const std::string chosen = c.chosen && std::string_view(*c.chosen) != "missing" ? *c.chosen : j(c.first)["id"];
      EXPECT_EQ(warnings[0], "[sing-box] Chosen node \"" + chosen + "\" was not rendered (" + c.dropped +
                                 "); using \"" + c.target + "\" instead") << row << mode;
      // The package uuid is a credential and must never appear in the warning.
      EXPECT_EQ(warnings[0].find("u-credential"), std::string::npos);
    }
  }
  // No node emitted at all: "direct" is all there is.
  warnings.clear();
  Render r;
  r.selection.mode_key = "mode.global";
  // The only node is unsupported, so no node outbound exists and both defaults must be "direct".
  const Json config = r.config(j(R"({"packages":[{"uuid":"u","node":[{"id":"h","type":"hysteria","address":"h","client_port":1}]}]})"),
                               j(tmpl));
  // Reset before the assertions so that a failing ASSERT cannot leave the capture installed.
  log::set_capture(nullptr);
  EXPECT_EQ(outbound(config, "selectorMain")["default"], "direct");
  EXPECT_EQ(outbound(config, "selectorOther")["default"], "direct");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], R"([sing-box] Chosen node "h" was not rendered (type "hysteria" is not supported); using "direct" instead)");
}

TEST(Pipeline, NodeTagsGoToNodeSelectOnlyWithoutMainAndAuto) {
  Render r;
  const Json login = j(R"({"packages":[{"uuid":"u","node":[{"id":"n","type":"trojan","address":"n","client_port":1}]}]})");
  const Json with_ns = r.config(login, j(R"({"outbounds":[{"tag":"node-select","type":"selector","outbounds":["direct"]}]})"));
  // With neither selectorMain nor auto in the template, node tags are appended to node-select
  // after its own members.
  EXPECT_EQ(outbound(with_ns, "node-select")["outbounds"], j(R"(["direct","n"])"));
  const Json with_auto = r.config(login, j(R"({"outbounds":[{"tag":"node-select","type":"selector","outbounds":["direct"]},
      {"tag":"auto","type":"urltest","outbounds":[]}]})"));
  // When auto exists, the nodes go there and node-select keeps only its own members.
  EXPECT_EQ(outbound(with_auto, "node-select")["outbounds"], j(R"(["direct"])"));
}

TEST(Pipeline, DnsServersControlApiAndCacheFile) {
  Render r;
  const Json login = j(R"({"packages":[{"uuid":"u","node":[]}]})");
  const Json texts_only = r.config(login, j(R"({"dns":{"servers":["a","b"]}})"));
  // A list made only of strings is left as it is.
  EXPECT_EQ(texts_only["dns"]["servers"], j(R"(["a","b"])"));
  const Json mixed = r.config(login, j(R"({"dns":{"servers":["a",{"tag":"x"}]},
      "experimental":{"clash_api":{"external_controller":"0.0.0.0:1","secret":"s","x":1},"cache_file":"bad"}})"));
  // In a mixed list the strings are dropped and the objects kept.
  EXPECT_EQ(mixed["dns"]["servers"], j(R"([{"tag":"x"}])"));
  EXPECT_EQ(mixed["experimental"]["clash_api"], j(R"({"external_controller":"127.0.0.1:16756","x":1})"));
  // A cache_file that is not an object is replaced by one whose path lies under the data
  // directory.
  EXPECT_EQ(mixed["experimental"]["cache_file"]["path"],
            (r.dir.path() / "sing-box" / "cache" / "cache.db").string());
}

TEST(Pipeline, SecureDnsErrorEndsTheRender) {
  Render r;
  r.settings.secure_dns = "https://dns.example";
  // The package has no nodes, so the failure can come only from the refused secure DNS value.
  auto result = r.run(j(R"({"packages":[{"uuid":"u"}]})"), j("{}"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "SINGBOX_SECURE_DNS_INVALID");
}

TEST(Pipeline, SameInputsSameBytes) {
  Render r;
  const Json login = j(R"({"packages":[{"uuid":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","node":[
      {"id":"s","type":"shadowsocks","address":"s","client_port":1,"encryption":"2022-blake3-aes-128-gcm"}]}]})");
  auto a = r.run(login, j(kGroups));
  auto b = r.run(login, j(kGroups));
  ASSERT_TRUE(a && *a && b && *b);
  // Two renders from the same inputs must give byte-identical text, so nothing in the output may
  // depend on time, randomness or map order.
  EXPECT_EQ((*a)->config_text, (*b)->config_text);
}

TEST(TunInbound, Defaults) {
  const RenderOptions options = test_options("/nowhere");
  Json none = j("{}");
  apply_tun_inbound(none, options);
  // A config with no inbounds gets one TUN inbound with these defaults, and a route holding
  // auto_detect_interface is created.
  EXPECT_EQ(none["inbounds"], j(R"([{"type":"tun","tag":"tun-in","address":["172.18.0.1/30"],"auto_route":true,
      "strict_route":true,"stack":"system","sniff":true}])"));
  EXPECT_EQ(none["route"], j(R"({"auto_detect_interface":true})"));

  Json kept = j(R"({"inbounds":[{"type":"mixed"},3,{"type":" TuN ","tag":" t ","address":"text","auto_route":false,
      "strict_route":"yes","stack":"gvisor","sniff":false}],"route":"text"})");
  apply_tun_inbound(kept, options);
  // The existing TUN entry is found despite the spacing and letter case of its type and stays in
  // place; its tag, boolean flags and stack are kept, while the text address and the non-boolean
  // strict_route are replaced, and the 3 is removed.
  EXPECT_EQ(kept["inbounds"], j(R"([{"type":"mixed"},{"type":"tun","tag":" t ","address":["172.18.0.1/30"],
      "auto_route":false,"strict_route":true,"stack":"gvisor","sniff":false}])"));
  EXPECT_EQ(kept["route"], j(R"({"auto_detect_interface":true})"));

  Json front = j(R"({"inbounds":[{"type":"mixed"}],"route":{"auto_detect_interface":false,"final":"x"}})");
  apply_tun_inbound(front, options);
  EXPECT_EQ(front["inbounds"][0]["type"], "tun");
  // With no TUN inbound, one is put first; auto_detect_interface is forced to true and other route
  // keys stay.
  EXPECT_EQ(front["route"], j(R"({"auto_detect_interface":true,"final":"x"})"));
}

TEST(RuleSets, Localize) {
  fakes::TempDir dir;
  RenderOptions options = test_options(dir.path() / "data");
  options.resource_dir = dir.path() / "res";
  const fs::path rules = dir.path() / "data" / "sing-box" / "rules";
  // Both bundled.srs and both.srs are bundled, and both.srs also already exists in the data
  // directory, so the two kinds of source can be told apart.
  render_test::write_file(*options.resource_dir / "sing-box" / "rules" / "bundled.srs", "bundle");
  render_test::write_file(*options.resource_dir / "sing-box" / "rules" / "both.srs", "bundle");
  render_test::write_file(rules / "both.srs", "local");

  Json root = j(R"({"route":{"rule_set":[
      {"type":"remote","tag":"b","url":"https://h/x/bundled.srs","download_detour":"direct","update_interval":"1d","format":"binary"},
      {"type":"remote","tag":"l","url":"https://h/both.srs"},
      {"type":"remote","tag":"n","url":"https://h/nowhere.srs"},
      {"type":"Remote","tag":"c","url":"https://h/bundled.srs"},
      {"type":"remote","tag":"u"},
      {"type":"remote","tag":"s","url":"https://h/dir/"},
      {"type":"remote","tag":"d","url":"https://h/.."},
      {"type":"remote","tag":"q","url":"https://h/bundled.srs?x=1"},
      "text"]}})");
  const Json before = root;
  localize_rule_sets(root, options);
  const Json& out = root["route"]["rule_set"];
  // A bundled remote set becomes a local one with only type, tag, format and a path into the data
  // rules directory; the url, detour and interval are removed.
  EXPECT_EQ(out[0], Json({{"type", "local"}, {"tag", "b"}, {"format", "binary"}, {"path", (rules / "bundled.srs").string()}}));
  EXPECT_EQ(out[1]["path"], (rules / "both.srs").string());
  // A rule file already in the data directory is used as is and never overwritten by the bundled
  // copy.
  EXPECT_EQ(render_test::read_file(rules / "both.srs"), "local");  // never replaced
  // A file found only in the bundle is copied into the data directory.
  EXPECT_EQ(render_test::read_file(rules / "bundled.srs"), "bundle");
  // A type spelt in other letter case is written in lower case and nothing else changes: not localised.
  Json respelt = before["route"]["rule_set"][3];
  respelt["type"] = "remote";
  EXPECT_EQ(out[3], respelt);
  // A file found nowhere, a missing url, a url ending in "/", "..", a query string, and a
  // non-object entry all leave the entry unchanged.
  for (int i : {2, 4, 5, 6, 7, 8}) EXPECT_EQ(out[i], before["route"]["rule_set"][i]) << i;

  fakes::TempDir empty_dir;
  Json empty = j(R"({"route":{"rule_set":[]}})");
  localize_rule_sets(empty, test_options(empty_dir.path()));
  // An empty rule_set array still creates the rules directory.
  EXPECT_TRUE(fs::is_directory(empty_dir.path() / "sing-box" / "rules"));
  fakes::TempDir none_dir;
  Json none = j(R"({"route":{}})");
  localize_rule_sets(none, test_options(none_dir.path()));
  // With no rule_set key at all, no directory is created.
  EXPECT_FALSE(fs::exists(none_dir.path() / "sing-box" / "rules"));
}

TEST(RuleSets, PlainFileNames) {
  // Dots alone are allowed unless the name is exactly "." or "..".
  for (const char* ok : {"geosite-cn.srs", "a_b.json", "x", "...", ".hidden"}) EXPECT_TRUE(is_plain_file_name(ok)) << ok;
  // Empty names, separators of either kind, spaces, query characters and non-ASCII bytes are
  // refused.
  for (const char* bad : {"", ".", "..", "a/b", "a b", "a?x=1", "a\\b", "\xC3\xA9"}) EXPECT_FALSE(is_plain_file_name(bad)) << bad;
}

}  // namespace
}  // namespace tarv::singbox
