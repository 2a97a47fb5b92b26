// Byte-exact renders of whole configurations, each held to the structural
// rules sing-box applies when it loads a configuration.
#include "core/log.h"
#include "fakes/test_app.h"
#include "render_support.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <sstream>

namespace tarv::render_test {
namespace {

// name is a fixture directory, golden a file inside it, and year, when set, is passed on to the
// render.
struct GoldenCase {
  const char* name;
  const char* golden;
  std::optional<std::int32_t> year;
};

class GoldenTest : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenTest, RendersExactlyAndSoundly) {
  const GoldenCase& c = GetParam();
  fakes::TempDir dir;
  const FixtureRender out = render_fixture(c.name, dir.path(), c.year);
  ASSERT_TRUE(out.rendered.has_value());
  // compare_golden returns an empty string when the render matches the golden file byte for byte.
  EXPECT_EQ(compare_golden(fixture_dir() / c.name / c.golden, out.text), "");
  EXPECT_TRUE(out.text.ends_with("}\n"));

  Json config;
  // The rendered config_text must parse, and then it must pass the same structural rules that
  // sing-box applies.
  ASSERT_TRUE(parse_json(out.rendered->config_text, config));
  const auto problems = structural_problems(config);
  std::ostringstream all;
  for (const auto& p : problems) all << p << "\n";
  EXPECT_TRUE(problems.empty()) << all.str();

  // Same inputs, same bytes.
  fakes::TempDir again;
  // The second render goes to a different temporary directory, so identical bytes mean the output
  // does not depend on where it was rendered.
  EXPECT_EQ(render_fixture(c.name, again.path(), c.year).text, out.text);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, GoldenTest,
                         ::testing::Values(GoldenCase{"smart_every_protocol", "expected.json", {}},
                                           GoldenCase{"global_secure_dns_env_controller", "expected.json", {}},
                                           GoldenCase{"direct_empty_template", "expected.json", {}},
                                           GoldenCase{"year_change", "expected-2026.json", 2026},
                                           GoldenCase{"year_change", "expected-2027.json", 2027},
                                           GoldenCase{"bad_nodes", "expected.json", {}}),
                         [](const auto& info) {
                           // Test names must be unique, and year_change appears twice, so the year
                           // is appended: year_change2026 and year_change2027. Cases without a
                           // year keep the bare fixture name.
                           return std::string(info.param.name) + (info.param.year ? std::to_string(*info.param.year) : "");
                         });

// getline drops each '\n', and a final newline does not produce an empty last line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Both goldens must have the same number of lines. Every line that differs must be a password
// line, and only its server key may change.
TEST(GoldenYearChange, OnlyTheShadowsocks2022PasswordsDiffer) {
  const auto a = lines_of(read_file(fixture_dir() / "year_change" / "expected-2026.json"));
  const auto b = lines_of(read_file(fixture_dir() / "year_change" / "expected-2027.json"));
  ASSERT_EQ(a.size(), b.size());
  int differing = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    ++differing;
    EXPECT_NE(a[i].find("\"password\": \""), std::string::npos) << a[i];
    // The server key changes, the user key after ":" stays.
    EXPECT_EQ(a[i].substr(a[i].find(':', a[i].find("\": \"") + 4)), b[i].substr(b[i].find(':', b[i].find("\": \"") + 4)));
  }
  EXPECT_EQ(differing, 2);  // the two 2022 nodes of the fixture
}

TEST(GoldenBadNodes, BadNodesAreLeftOutWithAWarning) {
  std::mutex lock;
  std::vector<std::string> warnings;
  // The callback holds the mutex while it appends, so warnings are added one at a time even if the
  // logger calls it from several threads.
  log::set_capture([&](log::Level level, std::string_view, std::string_view message) {
    std::lock_guard guard(lock);
    if (level == log::Level::Warn) warnings.emplace_back(message);
  });
  fakes::TempDir dir;
  const FixtureRender out = render_fixture("bad_nodes", dir.path());
  // Capture is removed before the first ASSERT, so an early return cannot leave the logger calling
  // a lambda that refers to destroyed locals.
  log::set_capture(nullptr);
  ASSERT_TRUE(out.rendered.has_value());
  Json config;
  ASSERT_TRUE(parse_json(out.rendered->config_text, config));

  std::map<std::string, Json> by_tag;
  // A later outbound with the same tag would overwrite an earlier one here, so the check on good-a
  // also shows that only one good-a outbound was emitted.
  for (const auto& o : config["outbounds"]) by_tag[o["tag"]] = o;
  EXPECT_EQ(by_tag["good-a"]["type"], "vless");  // the first of the two "good-a" wins
  EXPECT_EQ(by_tag["auto"]["type"], "urltest");
  EXPECT_EQ(by_tag["selectorAD"]["type"], "selector");
  for (const char* gone : {"port-zero", "port-high", "ss-short", "ss-unknown-method", "reality-no-key", "reality-bad-key",
                           "reality-bad-short-id", "ss-chacha-not-a-key"}) {
    EXPECT_FALSE(by_tag.contains(gone)) << gone;
  }
  EXPECT_TRUE(by_tag.contains("ss-exact"));
  // A TCP header that is not HTTP gives no transport, so the node stays.
  ASSERT_TRUE(by_tag.contains("tcp-header-none"));
  EXPECT_FALSE(by_tag["tcp-header-none"].contains("transport"));
  // Members are listed in this order, and none of the dropped nodes appears among them.
  EXPECT_EQ(by_tag["selectorMain"]["outbounds"], Json::array({"auto", "direct", "good-a", "ss-exact", "tcp-header-none"}));
  EXPECT_EQ(out.rendered->node_count, 14u);

  std::ostringstream all;
  for (const auto& w : warnings) all << w << "\n";
  const std::string text = all.str();
  // Eleven warnings, one for each skipped tag, each in the form "[sing-box] Skipped node "
  // followed by the quoted tag. That includes nodes whose tags collide with good-a, auto and
  // selectorAD.
  EXPECT_EQ(warnings.size(), 11u) << text;
  for (const char* tag : {"\"good-a\"", "\"auto\"", "\"selectorAD\"", "\"port-zero\"", "\"port-high\"", "\"ss-short\"",
                          "\"ss-unknown-method\"", "\"reality-no-key\"", "\"reality-bad-key\"",
                          "\"reality-bad-short-id\"", "\"ss-chacha-not-a-key\""}) {
    EXPECT_NE(text.find(std::string("[sing-box] Skipped node ") + tag), std::string::npos) << tag;
  }
  // No credential in the log.
  for (const char* secret : {"short-credential", "unknown-method-credential", "reality-credential",
                             "reality-bad-key-credential", "reality-short-id-credential", "chacha-credential"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

// Each row wraps one outbound in a configuration of its own. An empty problem means no problems at
// all; otherwise there must be exactly one problem containing the given text.
TEST(GoldenStructuralCheck, CatchesOutboundsSingBoxRefuses) {
  struct Case {
    const char* outbound;
    const char* problem;  // empty: sound
  };
  // The rows show these rules: a transport needs a type, and a REALITY key in padded or
  // standard-alphabet base64 is rejected. A short_id of "abc" or of 18 hex digits is rejected,
  // while 16 upper-case hex digits pass. Every ':'-separated 2022 key must match the method's
  // length, and a urltest group needs members. Method names are case-sensitive, and a non-2022
  // method with any password passes.
  const Case cases[] = {
      {R"({"tag":"t","type":"vmess","transport":{"host":["h"],"path":"/p"}})", "unknown transport type"},
      {R"({"tag":"t","type":"vmess","transport":{"type":"http","host":["h"]}})", ""},
      {R"({"tag":"t","type":"vless","tls":{"enabled":true,"reality":{"enabled":true,"public_key":""}}})",
       "REALITY without public_key"},
      {R"({"tag":"t","type":"vless","tls":{"enabled":true,"reality":{"enabled":true,"public_key":"pk"}}})",
       "public_key is not 32 bytes"},
      {R"({"tag":"t","type":"vless","tls":{"enabled":true,"reality":{"enabled":true,
           "public_key":"AGRRlbkycidbUKbJNaI_ti4-eT6Edug0FP7Q_N_ui0E","short_id":"0123456789ABCDEF"}}})", ""},
      {R"({"tag":"t","type":"vless","tls":{"enabled":true,"reality":{"enabled":true,
           "public_key":"AGRRlbkycidbUKbJNaI_ti4-eT6Edug0FP7Q_N_ui0E="}}})", "public_key is not 32 bytes"},
      {R"({"tag":"t","type":"vless","tls":{"enabled":true,"reality":{"enabled":true,
           "public_key":"AGRRlbkycidbUKbJNaI/ti4+eT6Edug0FP7Q/N/ui0E"}}})", "public_key is not 32 bytes"},
      {R"({"tag":"t","type":"vless","tls":{"enabled":true,"reality":{"enabled":true,
           "public_key":"AGRRlbkycidbUKbJNaI_ti4-eT6Edug0FP7Q_N_ui0E","short_id":"abc"}}})", "short_id"},
      {R"({"tag":"t","type":"vless","tls":{"enabled":true,"reality":{"enabled":true,
           "public_key":"AGRRlbkycidbUKbJNaI_ti4-eT6Edug0FP7Q_N_ui0E","short_id":"0123456789abcdef01"}}})", "short_id"},
      {R"({"tag":"t","type":"shadowsocks","method":"2022-blake3-chacha20-poly1305",
           "password":"91u7LiiqSrNslP+aE7QbwTlOC6tGl1Pe0pxKYg6T8Z9="})", ""},
      {R"({"tag":"t","type":"shadowsocks","method":"2022-blake3-chacha20-poly1305","password":"X6XTlYf22TOdCFLBErL6Zg=="})",
       "keys are not 32 bytes"},
      {R"({"tag":"t","type":"shadowsocks","method":"2022-blake3-chacha20-poly1305",
           "password":"91u7LiiqSrNslP+aE7QbwTlOC6tGl1Pe0pxKYg6T8Z9=:91u7LiiqSrNslP+aE7QbwTlOC6tGl1Pe0pxKYg6T8Z9="})",
       "keys are not 32 bytes"},
      {R"({"tag":"t","type":"shadowsocks","method":"2022-blake3-aes-128-gcm","password":"X6XTlYf22TOdCFLBErL6Zg=="})", ""},
      {R"({"tag":"t","type":"shadowsocks","method":"2022-blake3-aes-128-gcm","password":"X6XTlYf22TOdCFLBErL6Zg==:c2hvcnQ="})",
       "keys are not 16 bytes"},
      {R"({"tag":"t","type":"urltest","outbounds":[]})", "has no members"},
      {R"({"tag":"t","type":"shadowsocks","method":"2022-BLAKE3-AES-128-GCM","password":"p"})",
       "unknown Shadowsocks method"},
      {R"({"tag":"t","type":"shadowsocks","method":"chacha20-ietf-poly1305","password":"p"})", ""},
  };
  for (const auto& c : cases) {
    Json outbound;
    ASSERT_TRUE(parse_json(c.outbound, outbound)) << c.outbound;
    const auto problems = structural_problems(Json{{"outbounds", Json::array({outbound})}});
    if (std::string(c.problem).empty()) {
      EXPECT_TRUE(problems.empty()) << c.outbound << ": " << (problems.empty() ? "" : problems.front());
    } else {
      ASSERT_EQ(problems.size(), 1u) << c.outbound;
      EXPECT_NE(problems.front().find(c.problem), std::string::npos) << problems.front();
    }
  }

  // Rule-set types are spelt in lower case; no type means inline.
  const Json sets = Json::parse(R"({"route":{"rule_set":[{"type":"REMOTE","tag":"a","url":"https://r/a.srs"},
      {"type":"remote","tag":"b","url":"https://r/b.srs"},{"type":"inline","tag":"c"},{"tag":"d"}]}})");
  // Only "REMOTE" is reported: lower-case "remote", "inline" and a set with no type all pass, and
  // the message names the set's tag.
  const auto problems = structural_problems(sets);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems.front().find("rule set a: unknown rule-set type REMOTE"), std::string::npos) << problems.front();
}

}  // namespace
}  // namespace tarv::render_test
