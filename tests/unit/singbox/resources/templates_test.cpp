// Region templates: presence, age, the bundle copy, the rollback-safe
// download of the set and the start-up refresh.
#include "resource_support.h"
#include "singbox/resources/templates.h"
#include "singbox/resources/tree.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tarv::singbox {
namespace {
using namespace resources_test;
using fakes::ResourceReply;
using std::chrono::seconds;

// The name and tag fields let each assertion tell which template it reads and where it came from.
// For example, body_for("iran.json", "old") gives {"name":"iran.json","tag":"old"}.
std::string body_for(std::string_view name, std::string_view tag) {
  return "{\"name\":\"" + std::string(name) + "\",\"tag\":\"" + std::string(tag) + "\"}";
}

// Through the scope member, build settings point at the fake server's prefix for the whole test,
// so every download under test is answered by that server.
struct Templates : ::testing::Test, ResourceFixture {
  fakes::BuildSettingsScope scope{settings_for(server.prefix())};

  // The same tagged body for each of kTemplateFiles goes to one of three places: served by the
  // fake server, installed in template_dir, or placed in the bundle's templates folder.
  void serve_all(std::string_view tag) {
    for (auto name : kTemplateFiles) server.set(template_url_path(name), ResourceReply::file(body_for(name, tag)));
  }
  void install_all(std::string_view tag) {
    for (auto name : kTemplateFiles) write_file(template_dir / name, body_for(name, tag));
  }
  void bundle_all(std::string_view tag) {
    for (auto name : kTemplateFiles) write_file(bundle / "templates" / name, body_for(name, tag));
  }
  // Collects any .download or .backup files left in template_dir; after a download, an empty list
  // shows that the staging and rollback copies were removed. A missing directory counts as no
  // leftovers, since directory_iterator throws on a path that does not exist.
  std::vector<std::string> transient_files() {
    std::vector<std::string> out;
    if (!fs::exists(template_dir)) return out;
    for (const auto& e : fs::directory_iterator(template_dir)) {
      const auto ext = e.path().extension();
      if (ext == ".download" || ext == ".backup") out.push_back(e.path().filename().string());
    }
    return out;
  }
};

TEST_F(Templates, PresenceAndAgeDecisions) {
  EXPECT_FALSE(*has_all_templates(app));
  install_all("old");
  EXPECT_TRUE(*has_all_templates(app));

  // Flooring to whole seconds keeps the boundary rows exact when compared against whole-second
  // ages.
  const auto now = std::chrono::floor<seconds>(std::chrono::system_clock::now());
  auto age_all = [&](std::chrono::system_clock::time_point when) {
    for (auto name : kTemplateFiles) fs::last_write_time(template_dir / name, std::chrono::file_clock::from_sys(when));
  };
  struct Row {
    const char* name;
    std::chrono::system_clock::time_point iran_time;
    bool stale;
  };
  // Only iran.json's time changes between rows. At 86,399 s the set is fresh and at exactly 86,400
  // s it is stale, so the limit is inclusive. A time in the future also counts as stale.
  const Row rows[] = {
      {"86,399 s old", now - seconds(86'399), false},
      {"86,400 s old", now - seconds(86'400), true},
      {"dated in the future", now + seconds(5), true},
  };
  for (const auto& r : rows) {
    // Resetting every file first stops one row's timestamp from carrying into the next row.
    age_all(now - seconds(10));
    fs::last_write_time(template_dir / "iran.json", std::chrono::file_clock::from_sys(r.iran_time));
    EXPECT_EQ(*should_refresh_templates(app, now), r.stale) << r.name;
  }
  // One missing file alone makes the set incomplete and forces a refresh, even though the
  // remaining files are fresh.
  fs::remove(template_dir / "other.json");
  EXPECT_FALSE(*has_all_templates(app));
  EXPECT_TRUE(*should_refresh_templates(app, now));

  // With a bare FakeShell in place of the fixture's shell, both checks return
  // APP_STORE_READ_FAILED instead of a yes or no.
  fakes::FakeShell rootless;
  AppHandle h = app;
  h.shell = &rootless;
  EXPECT_EQ(has_all_templates(h).error().code, "APP_STORE_READ_FAILED");
  EXPECT_EQ(should_refresh_templates(h, now).error().code, "APP_STORE_READ_FAILED");
}

// A bundle missing one file is not copied at all, and template_dir is not even created.
TEST_F(Templates, BundleCopyCountsOnlyAsACompleteSet) {
  bundle_all("bundle");
  fs::remove(bundle / "templates" / "iran.json");
  EXPECT_FALSE(copy_local_templates_if_available(app));
  EXPECT_FALSE(fs::exists(template_dir));

  // A complete bundle replaces an installed set whole.
  bundle_all("bundle");
  install_all("old");
  EXPECT_TRUE(copy_local_templates_if_available(app));
  for (auto name : kTemplateFiles) EXPECT_EQ(read_file(template_dir / name), body_for(name, "bundle"));
}

// Mainland-china and russia already hold the new body, iran.json is restored to its old body, and
// other.json is never requested. So the set is handled one file at a time, and the work stops at
// the first failure.
TEST_F(Templates, DownloadOfTheSetRollsBackTheFailingTemplateOnly) {
  install_all("old");
  serve_all("new");
  server.set(template_url_path("iran.json"), ResourceReply::status_only(404));
  // Leftovers of an interrupted run go before the next download.
  write_file(template_dir / "mainland-china.download", "stale");
  write_file(template_dir / "mainland-china.backup", "stale");

  // A 404 gives the HTTP error code, unlike malformed bodies, which give
  // SINGBOX_TEMPLATE_DOWNLOAD_FAILED.
  auto result = download_all_templates(app, *app.http, server.prefix());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "SINGBOX_TEMPLATE_DOWNLOAD_HTTP_ERROR");
  EXPECT_EQ(read_file(template_dir / "mainland-china.json"), body_for("mainland-china.json", "new"));
  EXPECT_EQ(read_file(template_dir / "russia.json"), body_for("russia.json", "new"));
  EXPECT_EQ(read_file(template_dir / "iran.json"), body_for("iran.json", "old"));
  EXPECT_EQ(read_file(template_dir / "other.json"), body_for("other.json", "old"));
  EXPECT_EQ(server.count(template_url_path("other.json")), 0u);
  EXPECT_TRUE(transient_files().empty());
}

// Each reply is either not a JSON object, empty, larger than kTemplateBodyCap, too deeply nested
// or 3 MiB of '['. Every one must fail with the same code and message and leave the old file and
// no leftovers.
TEST_F(Templates, ABodyThatIsNotATemplateNeverReplacesOne) {
  install_all("old");
  serve_all("new");
  struct Row {
    const char* name;
    ResourceReply reply;
  };
  const Row rows[] = {
      {"not JSON", ResourceReply::file("<html>maintenance</html>")},
      {"a JSON array", ResourceReply::file("[1,2]")},
      {"empty 204", ResourceReply::empty_204()},
      {"over the cap", ResourceReply::over_cap(kTemplateBodyCap + 1)},
      {"objects nested past the limit", ResourceReply::file(nested_objects(200))},
      {"megabytes of brackets", ResourceReply::file(std::string(3u << 20, '['))},
  };
  for (const auto& r : rows) {
    server.set(template_url_path("mainland-china.json"), r.reply);
    auto result = download_all_templates(app, *app.http, server.prefix());
    ASSERT_FALSE(result) << r.name;
    EXPECT_EQ(result.error().code, "SINGBOX_TEMPLATE_DOWNLOAD_FAILED") << r.name;
    EXPECT_EQ(result.error().message, "Failed to download sing-box template file") << r.name;
    EXPECT_EQ(read_file(template_dir / "mainland-china.json"), body_for("mainland-china.json", "old")) << r.name;
    EXPECT_TRUE(transient_files().empty()) << r.name;
  }
}

TEST_F(Templates, FirstDownloadInstallsAllFour) {
  serve_all("new");
  // Leading spaces and trailing slashes on the prefix are tolerated, so the URL is built from a
  // trimmed prefix.
  ASSERT_TRUE(download_all_templates(app, *app.http, "  " + server.prefix() + "// "));
  for (auto name : kTemplateFiles) EXPECT_EQ(read_file(template_dir / name), body_for(name, "new"));
  EXPECT_TRUE(transient_files().empty());

  // A plain file where the resource root should be makes creating the template directory fail
  // before any download, with its own message.
  fs::remove_all(resource_root);
  write_file(resource_root, "a file where the resource directory should be");
  auto blocked = download_all_templates(app, *app.http, server.prefix());
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message, "Failed to prepare sing-box template directory");
}

TEST_F(Templates, StartupRefreshDecisions) {
  LogCapture logs;
  // Fresh set: nothing happens.
  install_all("old");
  run_startup_template_refresh(app);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(read_file(template_dir / "iran.json"), body_for("iran.json", "old"));

  // Stale set with a complete bundle: the bundle wins, no request.
  fs::last_write_time(template_dir / "iran.json", fs::file_time_type::clock::now() - std::chrono::hours(25));
  bundle_all("bundle");
  run_startup_template_refresh(app);
  EXPECT_TRUE(server.requests().empty());
  for (auto name : kTemplateFiles) EXPECT_EQ(read_file(template_dir / name), body_for(name, "bundle"));

  // Missing template, incomplete bundle: all four downloaded.
  fs::remove(bundle / "templates" / "iran.json");
  fs::remove(template_dir / "russia.json");
  serve_all("new");
  run_startup_template_refresh(app);
  for (auto name : kTemplateFiles) EXPECT_EQ(read_file(template_dir / name), body_for(name, "new"));
  EXPECT_TRUE(logs.messages_with("[app] Failed to refresh sing-box templates on startup").empty());

  // A failed download: one warning with the error.
  fs::remove(template_dir / "russia.json");
  server.set(template_url_path("russia.json"), ResourceReply::status_only(404));
  run_startup_template_refresh(app);
  const auto warned = logs.messages_with("[app] Failed to refresh sing-box templates on startup: ");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].find("SINGBOX_TEMPLATE_DOWNLOAD_HTTP_ERROR"), std::string::npos);
}

// startup_template_refresh only starts the work, so the files are checked after t.runtime.join()
// returns.
TEST_F(Templates, StartupRefreshRunsInTheBackground) {
  serve_all("new");
  startup_template_refresh(app);
  t.runtime.join();
  EXPECT_TRUE(*has_all_templates(app));
}

}  // namespace
}  // namespace tarv::singbox
