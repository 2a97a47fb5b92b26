// Background rule-set refresh: strictly in order, going on after failures,
// with its log lines; only loadable bodies with safe names reach rules/.
#include "resource_support.h"
#include "singbox/resources/rule_sets.h"
#include "singbox/resources/tree.h"
#include "store/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace tarv::singbox {
namespace {
using namespace resources_test;
using fakes::ResourceReply;
using std::chrono::seconds;

struct RuleSets : ::testing::Test, ResourceFixture {
  fs::path rules = runtime_root / "rules";
  // Floored to whole seconds, so file ages set through last_write_time land exactly on the one-day
  // boundary tested below.
  std::chrono::system_clock::time_point now = std::chrono::floor<seconds>(std::chrono::system_clock::now());

  // The region "russia" makes the refresh read template_dir/russia.json, which use_rule_sets
  // writes.
  void SetUp() override {
    store::Settings settings;
    settings.usage_region = "russia";
    ASSERT_TRUE(store::save_settings(app, settings));
    fs::create_directories(rules);
  }
  void use_rule_sets(const Json& rule_set) {
    write_file(template_dir / "russia.json", Json{{"route", {{"rule_set", rule_set}}}}.dump());
  }
  // The tag and the url are both the address.
  Json remote(const std::string& url) { return Json{{"tag", url}, {"type", "remote"}, {"url", url}}; }
  void age(const fs::path& path, std::chrono::system_clock::time_point when) {
    fs::last_write_time(path, std::chrono::file_clock::from_sys(when));
  }
};

TEST_F(RuleSets, GoesOnAfterFailuresAndLogsEachOutcome) {
  server.set("/a.srs", ResourceReply::status_only(404));
  server.set("/b.srs", ResourceReply::file("SRS\x01rules"));
  server.set("/fresh.srs", ResourceReply::file("SRS-new"));
  server.set("/old.json", ResourceReply::file(R"({"version":2,"rules":[]})"));
  write_file(rules / "fresh.srs", "SRS-kept");
  // 86,399 s is one second short of a day and counts as fresh; old.json at exactly 86,400 s is
  // fetched again.
  age(rules / "fresh.srs", now - seconds(86'399));
  write_file(rules / "old.json", "{}");
  age(rules / "old.json", now - seconds(86'400));
  write_file(rules / "future.srs", "SRS-future");
  // A modification time 60 s in the future does not count as fresh; that file is fetched again.
  age(rules / "future.srs", now + seconds(60));
  server.set("/future.srs", ResourceReply::file("SRS-refetched"));
  use_rule_sets(Json::array({remote(server.url("/a.srs")), remote(server.url("/b.srs")),
                             remote(server.url("/fresh.srs")), remote(server.url("/old.json")),
                             remote("not a url/x.srs"), remote(server.url("/future.srs"))}));
  LogCapture logs;
  refresh_rule_sets(app, now, 5'000);

  EXPECT_EQ(read_file(rules / "b.srs"), "SRS\x01rules");
  EXPECT_EQ(read_file(rules / "fresh.srs"), "SRS-kept");
  EXPECT_EQ(read_file(rules / "old.json"), R"({"version":2,"rules":[]})");
  EXPECT_EQ(read_file(rules / "future.srs"), "SRS-refetched");
  // The 404 leaves no file behind, and the refresh still goes on to the later elements.
  EXPECT_FALSE(fs::exists(rules / "a.srs"));
  std::vector<std::string> paths;
  for (const auto& r : server.requests()) paths.push_back(r.path);
  // fresh.srs is never requested, and "not a url/x.srs" never reaches the server.
  EXPECT_EQ(paths, (std::vector<std::string>{"/a.srs", "/b.srs", "/old.json", "/future.srs"}));

  std::vector<std::string> messages;
  for (const auto& l : logs.lines()) {
    if (l.message.starts_with("[ruleset]")) messages.push_back(l.message);
  }
  // Eleven lines: start and failure for a.srs (0, 1), start and success for b.srs (2, 3), one
  // up-to-date line for fresh.srs (4), start and success for old.json (5, 6), start and failure
  // for x.srs (7, 8), start and success for future.srs (9, 10).
  ASSERT_EQ(messages.size(), 11u);
  EXPECT_EQ(messages[0], "[ruleset] Starting background ruleset download: " + server.url("/a.srs"));
  EXPECT_EQ(messages[1], "[ruleset] Failed to download ruleset a.srs: HTTP 404 Not Found");
  EXPECT_EQ(messages[3], "[ruleset] Rule set b.srs successfully updated");
  EXPECT_EQ(messages[4], "[ruleset] Rule set fresh.srs is up-to-date, skipping background download");
  EXPECT_EQ(messages[7], "[ruleset] Starting background ruleset download: not a url/x.srs");
  // Only the prefix is pinned; the reason text for an unparsable address is left open.
  EXPECT_TRUE(messages[8].starts_with("[ruleset] Failed to download ruleset x.srs: ")) << messages[8];
  EXPECT_EQ(messages[10], "[ruleset] Rule set future.srs successfully updated");
}

TEST_F(RuleSets, UnusableElementsNamesAndBodiesAreSkipped) {
  write_file(rules / "bad.srs", "SRS-old");
  write_file(rules / "bad.json", "{\"old\":true}");
  age(rules / "bad.srs", now - seconds(100'000));
  age(rules / "bad.json", now - seconds(100'000));
  // Stale old copies sit behind bodies that are expected to be rejected: HTML for .srs and a JSON
  // array for .json.
  server.set("/bad.srs", ResourceReply::file("<html>"));
  server.set("/bad.json", ResourceReply::file("[]"));
  write_file(rules / "deep.json", "{\"old\":true}");
  age(rules / "deep.json", now - seconds(100'000));
  // 200 nested arrays, then 200 nested objects below, each expected to be refused for depth.
  server.set("/deep.json", ResourceReply::file(std::string(200, '[') + std::string(200, ']')));
  server.set("/deep-object.json", ResourceReply::file(nested_objects(200)));
  // 3u << 20 is 3,145,728 opening brackets, which must be refused without leaving a file.
  server.set("/brackets.json", ResourceReply::file(std::string(3u << 20, '[')));
  server.set("/empty.srs", ResourceReply::empty_204());
  server.set("/big.srs", ResourceReply::over_cap(kRuleSetBodyCap + 1));
  server.set("/q.srs?x=1", ResourceReply::file("SRS"));
  // Skipped without a request: type "local", type "Remote" (the match is case-sensitive), an
  // element with no url, a url ending in "/", and the query and ".." names.
  use_rule_sets(Json::array({
      Json{{"type", "local"}, {"url", server.url("/l.srs")}},
      Json{{"type", "Remote"}, {"url", server.url("/l.srs")}},
      Json{{"type", "remote"}},
      remote(server.url("/dir/")),
      remote(server.url("/q.srs?x=1")),
      remote(server.url("/..")),
      remote(server.url("/bad.srs")),
      remote(server.url("/bad.json")),
      remote(server.url("/deep.json")),
      remote(server.url("/deep-object.json")),
      remote(server.url("/brackets.json")),
      remote(server.url("/empty.srs")),
      remote(server.url("/big.srs")),
  }));
  LogCapture logs;
  refresh_rule_sets(app, now, 5'000);

  std::vector<std::string> paths;
  for (const auto& r : server.requests()) paths.push_back(r.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/bad.srs", "/bad.json", "/deep.json", "/deep-object.json",
                                             "/brackets.json", "/empty.srs", "/big.srs"}));
  EXPECT_EQ(logs.messages_with("unusable file name").size(), 2u);  // the query and ".."
  // Rejected bodies leave the old files in place even though those files are stale.
  EXPECT_EQ(read_file(rules / "bad.srs"), "SRS-old");
  EXPECT_EQ(read_file(rules / "bad.json"), "{\"old\":true}");
  EXPECT_EQ(read_file(rules / "deep.json"), "{\"old\":true}");
  EXPECT_FALSE(fs::exists(rules / "deep-object.json"));
  EXPECT_FALSE(fs::exists(rules / "brackets.json"));
  for (const char* name : {"deep.json", "deep-object.json", "brackets.json"}) {
    EXPECT_EQ(logs.messages_with("Failed to download ruleset " + std::string(name) + ": ").size(), 1u) << name;
  }
  EXPECT_FALSE(fs::exists(rules / "empty.srs"));
  EXPECT_FALSE(fs::exists(rules / "big.srs"));
  EXPECT_EQ(logs.messages_with("Failed to download ruleset bad.srs: ").size(), 1u);
  EXPECT_EQ(logs.messages_with("Failed to download ruleset bad.json: ").size(), 1u);
  EXPECT_EQ(logs.messages_with("Failed to download ruleset empty.srs: ").size(), 1u);
  // No ".tmp" leftover may remain from any rejected body.
  for (const auto& e : fs::directory_iterator(rules)) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
}

TEST_F(RuleSets, WithoutTemplateNothingWithoutRulesDirectoryOnlyTheWriteIsQuiet) {
  LogCapture logs;
  // With no template file, the refresh logs nothing.
  refresh_rule_sets(app, now, 5'000);  // no template
  EXPECT_TRUE(logs.lines().empty());

  // Failures before the body are still told; only the write fails quietly.
  fs::remove_all(rules);
  server.set("/a.srs", ResourceReply::status_only(406));
  server.set("/b.srs", ResourceReply::file("SRS"));
  server.set("/c.srs", ResourceReply::status_only(599));
  use_rule_sets(Json::array({remote(server.url("/a.srs")), remote(server.url("/b.srs")),
                             remote(server.url("/c.srs"))}));
  refresh_rule_sets(app, now, 5'000);
  std::vector<std::string> messages;
  for (const auto& l : logs.lines()) messages.push_back(l.message);
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "[ruleset] Starting background ruleset download: " + server.url("/a.srs"),
                          "[ruleset] Failed to download ruleset a.srs: HTTP 406 Not Acceptable",
                          "[ruleset] Starting background ruleset download: " + server.url("/b.srs"),
                          "[ruleset] Starting background ruleset download: " + server.url("/c.srs"),
                          "[ruleset] Failed to download ruleset c.srs: HTTP 599 <unknown status code>",
                      }));
  EXPECT_EQ(server.count("/b.srs"), 1u);
  EXPECT_FALSE(fs::exists(rules));
}

TEST_F(RuleSets, OverlappingRefreshesNeverTearTheFile) {
  // Two refreshes of one file name from two addresses: the first holds its
  // body half sent while the second starts and then fails mid-body.
  std::string body = "SRS";
  // Grows the body past 65,536 bytes so the two halves are sent as separate parts.
  for (int i = 0; body.size() < 65'536; ++i) body += std::to_string(i) + ",";
  server.set("/one/x.srs", ResourceReply::split_body(body, body.size() / 2));
  // Declares the full length and then stalls, so this transfer fails partway once the stalls end.
  server.set("/two/x.srs", ResourceReply::head_then_stall(body.size()));
  use_rule_sets(Json::array({remote(server.url("/one/x.srs"))}));
  // The 30,000 ms limit leaves the stalls to end_stalls rather than to the timeout.
  std::thread first([&] { refresh_rule_sets(app, now, 30'000); });
  // The template is swapped only after the first refresh has requested its address, so the two
  // refreshes read different URLs for the same file name.
  server.wait_for_requests("/one/x.srs");
  use_rule_sets(Json::array({remote(server.url("/two/x.srs"))}));
  std::thread second([&] { refresh_rule_sets(app, now, 30'000); });
  server.wait_for_requests("/two/x.srs");
  server.end_stalls();
  first.join();
  second.join();

  const std::string installed = read_file(rules / "x.srs");
  // On failure, the size and the count of zero bytes are printed to show how the file was damaged.
  EXPECT_TRUE(installed == body) << installed.size() << " bytes, "
                                 << std::count(installed.begin(), installed.end(), '\0') << " of them zero";
  // Only x.srs may remain; any temporary file from either refresh would be listed here.
  for (const auto& e : fs::directory_iterator(rules)) {
    EXPECT_EQ(e.path().filename(), "x.srs") << "left behind: " << e.path();
  }
}

TEST(RuleSetNames, RendererRule) {
  // "x" has no extension and is still accepted.
  for (const char* ok : {"geosite-cn.srs", "a_b.json", "x"}) EXPECT_TRUE(is_safe_rule_set_name(ok)) << ok;
  // Rejected: empty, "." and "..", query characters, a space, a percent sign and non-ASCII bytes.
  for (const char* bad : {"", ".", "..", "a?b=1", "a b", "a%2F", "\xc3\xa9.srs"}) {
    EXPECT_FALSE(is_safe_rule_set_name(bad)) << bad;
  }
}

}  // namespace
}  // namespace tarv::singbox
