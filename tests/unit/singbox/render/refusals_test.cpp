// Faults that made sing-box refuse a whole rendered configuration, so that one
// bad node took the VPN down for every node. For each: the render with the
// fault is byte-equal to the render without it (the node left out, or the
// value written the way sing-box needs it), every skipped node gives one
// warning line without its credential, and the configuration the fault would
// have given fails the structural check.
#include "core/log.h"
#include "core/values.h"
#include "fakes/test_app.h"
#include "render_support.h"
#include "singbox/render/common.h"
#include "singbox/render/outbound_checks.h"
#include "singbox/render/outbounds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>

namespace tarv::render_test {
namespace {
namespace fs = std::filesystem;

constexpr const char* kPackageUuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

// Well-formed nodes, the edges of what sing-box accepts included: a 16-digit
// upper-case short id, no short id, a key using "-" and "_", the chacha20
// method with a 32-byte key.
constexpr const char* kGoodNodes = R"([
  {"id":"reality-good","type":"vless","address":"r.example.net","client_port":443,"tls":"reality","network":"tcp",
   "encryption":"ttKQ7n1BNeEp3XxIqRwJIb4yTr_Q9nbQCeHKXrK2gGI",
   "network_settings_json":{"realitySettings":{"serverNames":["r.example.net"],"shortIds":["0123456789ABCDEF"]}}},
  {"id":"reality-no-short-id","type":"vless","address":"r2.example.net","client_port":443,"tls":"reality",
   "network":"grpc","encryption":"FwBpU7-trO0ZENkBGKUkAyOJj52G463oMAv2stbeJC4"},
  {"id":"ss-chacha","type":"shadowsocks","address":"s1.example.net","client_port":8388,
   "uuid":"91x1JlhkWtQrxD+rU4WtlNaPP6nOp3Vz4ojVSu5N3S0=","encryption":"2022-blake3-chacha20-poly1305"},
  {"id":"ss-aes","type":"shadowsocks","address":"s2.example.net","client_port":8388,
   "encryption":"2022-blake3-aes-256-gcm"},
  {"id":"trojan-1","type":"trojan","address":"t.example.net","client_port":443}])";

constexpr const char* kTemplate = R"({
  "outbounds":[{"type":"direct","tag":"direct"},{"type":"block","tag":"block"},
    {"type":"urltest","tag":"auto","outbounds":[]},
    {"type":"selector","tag":"proxy-pick","outbounds":["direct"]},
    {"type":"urltest","tag":"fastest","outbounds":["direct"]}],
  "route":{"rules":[{"rule_set":"ads","outbound":"block"},{"rule_set":"own","outbound":"direct"}],
    "rule_set":[{"type":"remote","tag":"ads","format":"binary","url":"https://rules.example.invalid/ads.srs"},
                {"type":"local","tag":"own","format":"binary","path":"@RULES@/own.srs"}]}})";

struct Row {
  const char* item;
  const char* bad_nodes;     // added to the package after the good nodes
  bool with_good_nodes;      // false: the package holds the bad nodes only
  std::string tmpl;          // the template with the fault
  std::string mended_tmpl;   // the template without it; empty: the same
  std::function<void(Json&)> unmend;  // turns the mended configuration back (value mends)
  const char* problem;       // found by the structural check without the mend; null: nothing sing-box refuses
};

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The template text with `from` replaced by `to`, which must be there.
std::string edited(const std::string& tmpl, const std::string& from, const std::string& to) {
  EXPECT_NE(tmpl.find(from), std::string::npos) << from;
  return replace_all(tmpl, from, to);
}

Json& outbound_tagged(Json& config, const std::string& tag) {
  for (Json& o : config["outbounds"]) {
    if (o.value("tag", "") == tag) return o;
  }
  throw std::runtime_error("no outbound " + tag);
}

std::vector<Row> rows() {
  const std::string no_groups = edited(kTemplate, R"({"type":"urltest","tag":"auto","outbounds":[]},)", "");
  const std::string node_select_only =
      R"({"outbounds":[{"type":"direct","tag":"direct"},{"type":"selector","tag":"node-select","outbounds":[]}]})";
  return {
      {"REALITY public key or short id of the wrong form",
       R"([{"id":"reality-short-key","encryption":"ttKQ7n1BNeEp3XxIqRwJIb4yTr_Q9nbQCeHKXrK2gG","uuid":"cred-1"},
           {"id":"reality-long-key","encryption":"ttKQ7n1BNeEp3XxIqRwJIb4yTr_Q9nbQCeHKXrK2gGIA","uuid":"cred-2"},
           {"id":"reality-padded-key","encryption":"ttKQ7n1BNeEp3XxIqRwJIb4yTr_Q9nbQCeHKXrK2gGI=","uuid":"cred-3"},
           {"id":"reality-std-alphabet","encryption":"ttKQ7n1BNeEp3XxIqRwJIb4yTr/Q9nbQCeHKXrK2gGI","uuid":"cred-4"},
           {"id":"reality-odd-short-id","short":"abc","uuid":"cred-5"},
           {"id":"reality-non-hex-short-id","short":"zz","uuid":"cred-6"},
           {"id":"reality-long-short-id","short":"0123456789abcdef01","uuid":"cred-7"}])",
       true, kTemplate, "", nullptr, "REALITY"},
      {"Shadowsocks-2022 key not of the method's length",
       R"([{"id":"ss-chacha-not-base64","method":"2022-blake3-chacha20-poly1305","uuid":"chacha-secret-1"},
           {"id":"ss-chacha-16-bytes","method":"2022-blake3-chacha20-poly1305","uuid":"X6XTlYf22TOdCFLBErL6Zg=="},
           {"id":"ss-chacha-two-keys","method":"2022-blake3-chacha20-poly1305",
            "uuid":"91x1JlhkWtQrxD+rU4WtlNaPP6nOp3Vz4ojVSu5N3S0=:91x1JlhkWtQrxD+rU4WtlNaPP6nOp3Vz4ojVSu5N3S0="},
           {"id":"ss-aes-256-short","method":"2022-blake3-aes-256-gcm","uuid":"sixteen-chars-16"},
           {"id":"ss-aes-128-multibyte","method":"2022-blake3-aes-128-gcm",
            "uuid":"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"}])",
       true, kTemplate, "", nullptr, "Shadowsocks-2022 keys are not"},
      {"node id equal to a group tag of the template",
       R"([{"id":"auto","uuid":"cred-8"},{"id":"proxy-pick","uuid":"cred-9"},{"id":"fastest","uuid":"cred-10"}])", true,
       kTemplate, "", nullptr, "duplicate outbound tag"},
      {"node id equal to a group tag of the renderer the template lacks",
       R"([{"id":"auto","uuid":"cred-11"},{"id":"node-select","uuid":"cred-12"}])", true, no_groups, "", nullptr, nullptr},
      {"auto group emptied because every node was skipped",
       R"([{"id":"reality-short-key","encryption":"ttKQ7n1BNeEp3XxIqRwJIb4yTr_Q9nbQCeHKXrK2gG","uuid":"cred-13"},
           {"id":"ss-chacha-not-base64","method":"2022-blake3-chacha20-poly1305","uuid":"chacha-secret-2"}])",
       false, kTemplate, edited(kTemplate, R"("tag":"auto","outbounds":[])", R"("tag":"auto","outbounds":["direct"])"),
       [](Json& config) { outbound_tagged(config, "auto")["outbounds"] = Json::array(); }, "urltest auto has no members"},
      {"node-select group emptied because every node was skipped", R"([{"id":"port-zero","port":0,"uuid":"cred-14"}])",
       false, node_select_only,
       edited(node_select_only, R"("tag":"node-select","outbounds":[])", R"("tag":"node-select","outbounds":["direct"])"),
       [](Json& config) { outbound_tagged(config, "node-select")["outbounds"] = Json::array(); },
       "selector node-select has no members"},
      {"rule-set type in other letter case", "[]", true,
       edited(edited(kTemplate, R"("type":"remote","tag":"ads")", R"("type":"REMOTE","tag":"ads")"),
              R"("type":"local","tag":"own")", R"("type":"Local","tag":"own")"),
       kTemplate,
       [](Json& config) {
         config["route"]["rule_set"][0]["type"] = "REMOTE";
         config["route"]["rule_set"][1]["type"] = "Local";
       },
       "unknown rule-set type"},
  };
}

// A bad node of a row in full: the keys it names, over a node of its kind.
Json bad_node(const Json& spec) {
  Json node;
  if (spec.contains("method")) {
    node = {{"type", "shadowsocks"}, {"address", "bad.example.net"}, {"client_port", 8388}, {"encryption", spec["method"]}};
  } else if (spec.contains("encryption") || spec.contains("short")) {
    node = Json::parse(R"({"type":"vless","address":"bad.example.net","client_port":443,"tls":"reality","network":"tcp",
        "encryption":"ttKQ7n1BNeEp3XxIqRwJIb4yTr_Q9nbQCeHKXrK2gGI"})");
    if (spec.contains("encryption")) node["encryption"] = spec["encryption"];
    if (spec.contains("short")) {
      node["network_settings_json"] = {{"realitySettings", {{"shortIds", Json::array({spec["short"]})}}}};
    }
  } else {
    node = {{"type", "trojan"}, {"address", "bad.example.net"}, {"client_port", spec.value("port", 443)}};
  }
  node["id"] = spec["id"];
  node["uuid"] = spec["uuid"];
  return node;
}

// The outbound the node's builder gives, as it would stand without the checks.
Json unchecked_outbound(const Json& node) {
  const std::string type = node["type"];
  const std::string tag = node["id"], server = node["address"], uuid = node["uuid"];
  const std::int64_t port = node["client_port"];
  std::optional<Json> out;
  if (type == "vless") out = singbox::build_vless(uuid, tag, server, port, node);
  if (type == "trojan") out = singbox::build_trojan(uuid, tag, server, port, node);
  if (type == "shadowsocks") out = singbox::build_shadowsocks(uuid, tag, server, port, node, 2026, kTestKeyMaterial);
  if (!out) throw std::runtime_error("no outbound for " + node.dump());
  return *out;
}

struct Rendered {
  std::string text;
  std::vector<std::string> warnings;
};

Rendered render(const Json& nodes, const std::string& tmpl, const fs::path& dir) {
  std::mutex lock;
  Rendered out;
  log::set_capture([&](log::Level level, std::string_view, std::string_view message) {
    std::lock_guard guard(lock);
    if (level == log::Level::Warn) out.warnings.emplace_back(message);
  });
  const Json login = {{"packages", Json::array({{{"sid", 1}, {"uuid", kPackageUuid}, {"node", nodes}}})}};
  auto rendered = singbox::render_runtime_config_from_template(
      login, store::Settings{}, store::UserSelection{}, Json::parse(replace_all(tmpl, "@RULES@", path_to_string(dir))),
      test_options(dir / "data"));
  log::set_capture(nullptr);
  if (!rendered || !*rendered) throw std::runtime_error("no render");
  out.text = (*rendered)->config_text;
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& line : lines) all += line + "\n";
  return all;
}

TEST(Refusals, NoNodeMakesSingBoxRefuseTheConfiguration) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.item);
    fakes::TempDir dir;
    write_file(dir.path() / "own.srs", "own\n");
    const Json good = row.with_good_nodes ? Json::parse(kGoodNodes) : Json::array();
    Json bad = Json::array();
    for (const auto& spec : Json::parse(row.bad_nodes)) bad.push_back(bad_node(spec));
    Json all = good;
    for (const auto& node : bad) all.push_back(node);

    const Rendered faulty = render(all, row.tmpl, dir.path());
    const Rendered mended = render(good, row.mended_tmpl.empty() ? row.tmpl : row.mended_tmpl, dir.path());
    EXPECT_TRUE(mended.warnings.empty()) << joined(mended.warnings);
    // The bad nodes left out, or the value mended, and nothing else changed.
    EXPECT_EQ(faulty.text, mended.text);
    const Json config = Json::parse(faulty.text);
    EXPECT_EQ(joined(structural_problems(config)), "");

    // One line per skipped node, naming it, without its credential.
    EXPECT_EQ(faulty.warnings.size(), bad.size()) << joined(faulty.warnings);
    for (const auto& node : bad) {
      const std::string prefix = "[sing-box] Skipped node " + node["id"].dump() + ": ";
      EXPECT_EQ(std::count_if(faulty.warnings.begin(), faulty.warnings.end(),
                              [&](const std::string& w) { return w.starts_with(prefix); }),
                1)
          << prefix;
      EXPECT_EQ(joined(faulty.warnings).find(node["uuid"].get<std::string>()), std::string::npos) << node["id"];
    }

    // Without the mend the structural check finds what sing-box refuses.
    if (row.problem == nullptr) continue;
    std::vector<Json> unmended;
    if (row.unmend) {
      unmended.push_back(config);
      row.unmend(unmended.back());
    } else {
      for (const auto& node : bad) {
        unmended.push_back(config);
        unmended.back()["outbounds"].push_back(unchecked_outbound(node));
      }
    }
    ASSERT_FALSE(unmended.empty());
    for (const auto& c : unmended) {
      EXPECT_NE(joined(structural_problems(c)).find(row.problem), std::string::npos) << c.dump();
    }
  }
}

TEST(Refusals, Base64AsSingBoxDecodesIt) {
  struct Case {
    const char* text;
    std::optional<std::size_t> std_size, raw_url_size;
  };
  const Case cases[] = {
      {"", 0, 0},
      {"YWJj", 3, 3},
      {"YWI=", 2, std::nullopt},
      {"YQ==", 1, std::nullopt},
      {"YWI", std::nullopt, 2},            // unpadded
      {"Y", std::nullopt, std::nullopt},   // one symbol cannot end a quantum
      {"Y===", std::nullopt, std::nullopt},
      {"YQ==YQ==", std::nullopt, std::nullopt},  // data after padding
      {"YW\r\nJj", 3, 3},                     // line breaks are skipped
      {"+/+/", 3, std::nullopt},
      {"-_-_", std::nullopt, 3},
      {"YW Jj", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(singbox::std_base64_decoded_size(c.text), c.std_size) << c.text;
    EXPECT_EQ(singbox::raw_url_base64_decoded_size(c.text), c.raw_url_size) << c.text;
  }
}

}  // namespace
}  // namespace tarv::render_test
