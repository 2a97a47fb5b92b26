// Start files: templates, the digest-checked executable with its download
// status events, then the configuration.
#include "resource_support.h"
#include "singbox/resources/download_status.h"
#include "singbox/resources/start_files.h"
#include "singbox/resources/templates.h"
#include "singbox/resources/tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tarv::singbox {
namespace {
using namespace resources_test;
using fakes::ResourceReply;

const std::string kBinary = "#!/bin/sh\necho fake sing-box\n";
const std::string kOtherBinary = "#!/bin/sh\necho tampered\n";
constexpr const char* kTemplate = R"({"outbounds":[{"tag":"direct","type":"direct"},{"tag":"block","type":"block"}]})";

std::string sha256_of(const std::string& bytes, const fs::path& scratch) {
  write_file(scratch, bytes);
  auto digest = *file_sha256(scratch);
  fs::remove(scratch);
  return digest;
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

struct StartFiles : ::testing::Test, ResourceFixture {
  fakes::BuildSettingsScope scope{settings_for(server.prefix(), sha256_of(kBinary, t.dir.path() / "digest"))};
  fs::path binary = resource_root / "binaries" / "linux-x64" / "sing-box";
  Json login = Json::parse(
      R"({"packages":[{"sid":1234,"uuid":"u","node":[{"id":"n","type":"trojan","address":"n","client_port":443}]}]})");
  store::Settings settings;
  store::UserSelection selection;

  void SetUp() override {
    for (auto name : kTemplateFiles) server.set(template_url_path(name), ResourceReply::file(kTemplate));
  }
  void install_templates() {
    for (auto name : kTemplateFiles) write_file(template_dir / name, kTemplate);
  }
  std::vector<Json> download_events() {
    std::vector<Json> out;
    for (const auto& e : t.shell.events()) {
      if (e.event == "singboxDownload:onStatus") out.push_back(e.payload["isDownloading"]);
    }
    return out;
  }
};

TEST_F(StartFiles, DownloadsWhatIsMissingThenRenders) {
  server.set(binary_url_path(), ResourceReply::file(kBinary));
  auto files = prepare_runtime_start_files(app, login, settings, selection);
  ASSERT_TRUE(files) << debug_form(files.error());
  EXPECT_EQ(files->binary_path, binary);
  EXPECT_EQ(files->build.config_path, runtime_root / "config.json");
  EXPECT_TRUE(fs::exists(files->build.config_path));
  EXPECT_EQ(read_file(binary), kBinary);
  EXPECT_EQ(mode_of(binary), 0755u);
  EXPECT_FALSE(fs::exists(with_extension(binary, "download")));
  EXPECT_TRUE(*has_all_templates(app));
  EXPECT_EQ(download_events(), (std::vector<Json>{true, false}));

  // A second start finds everything and asks for nothing.
  const auto requests = server.requests().size();
  t.shell.clear_events();
  ASSERT_TRUE(prepare_runtime_start_files(app, login, settings, selection));
  EXPECT_EQ(server.requests().size(), requests);
  EXPECT_TRUE(download_events().empty());
}

TEST_F(StartFiles, AFailedDownloadStillClearsTheFlagAndKeepsTheOldFile) {
  install_templates();
  write_file(binary, "old, not executable");
  fs::permissions(binary, fs::perms(0644));
  struct Row {
    const char* name;
    ResourceReply reply;
    std::string code;
  };
  const Row rows[] = {
      {"HTTP error", ResourceReply::status_only(500), "SINGBOX_BINARY_DOWNLOAD_HTTP_ERROR"},
      {"over the cap", ResourceReply::over_cap(kBinaryBodyCap + 1), "SINGBOX_BINARY_DOWNLOAD_FAILED"},
  };
  for (const auto& r : rows) {
    t.shell.clear_events();
    server.set(binary_url_path(), r.reply);
    auto files = prepare_runtime_start_files(app, login, settings, selection);
    ASSERT_FALSE(files) << r.name;
    EXPECT_EQ(files.error().code, r.code) << r.name;
    EXPECT_EQ(download_events(), (std::vector<Json>{true, false})) << r.name;
    EXPECT_EQ(read_file(binary), "old, not executable") << r.name;
    EXPECT_FALSE(fs::exists(with_extension(binary, "download"))) << r.name;
    EXPECT_FALSE(fs::exists(runtime_root / "config.json")) << r.name;
  }
}

TEST_F(StartFiles, DigestMismatchFromDownloadAndFromBundle) {
  install_templates();
  server.set(binary_url_path(), ResourceReply::file(kOtherBinary));
  const std::string expected = build_settings::singbox_sha256();
  const std::string actual = sha256_of(kOtherBinary, t.dir.path() / "digest");

  auto downloaded = ensure_runtime_binary_ready(app);
  ASSERT_FALSE(downloaded);
  EXPECT_EQ(downloaded.error(),
            app_error("SINGBOX_BINARY_DOWNLOAD_FAILED", "sing-box binary does not match its pinned SHA-256 digest",
                      Json{{"actual", actual},
                           {"expected", expected},
                           {"path", with_extension(binary, "download").string()},
                           {"reason", "sing-box binary does not match its pinned SHA-256 digest"}}));
  EXPECT_FALSE(fs::exists(binary));
  EXPECT_FALSE(fs::exists(with_extension(binary, "download")));
  EXPECT_EQ(download_events(), (std::vector<Json>{true, false}));

  t.shell.clear_events();
  write_file(bundle / "bin" / "linux-x64" / "sing-box", kOtherBinary);
  auto bundled = ensure_runtime_binary_ready(app);
  ASSERT_FALSE(bundled);
  EXPECT_EQ(bundled.error().message, "sing-box binary does not match its pinned SHA-256 digest");
  EXPECT_EQ((*bundled.error().details)["actual"], actual);
  EXPECT_FALSE(fs::exists(binary));
  EXPECT_FALSE(fs::exists(with_extension(binary, "download")));
  EXPECT_TRUE(download_events().empty());

  // An executable file with another digest is not usable as it stands.
  write_file(binary, kOtherBinary);
  fs::permissions(binary, fs::perms(0755));
  write_file(bundle / "bin" / "linux-x64" / "sing-box", kBinary);
  ASSERT_TRUE(ensure_runtime_binary_ready(app));
  EXPECT_EQ(read_file(binary), kBinary);
}

TEST_F(StartFiles, BundleCopyAndUsableExecutableEmitNothing) {
  install_templates();
  write_file(bundle / "bin" / "linux-x64" / "sing-box", kBinary);
  fs::permissions(bundle / "bin" / "linux-x64" / "sing-box", fs::perms(0644));
  write_file(binary, "old");
  ASSERT_TRUE(ensure_runtime_binary_ready(app));
  EXPECT_EQ(read_file(binary), kBinary);
  EXPECT_EQ(mode_of(binary), 0755u);
  ASSERT_TRUE(ensure_runtime_binary_ready(app));
  EXPECT_TRUE(download_events().empty());
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(StartFiles, TemplatesComeFirstAndAPackageIsNeeded) {
  // A template failure leaves the executable untouched and renders nothing.
  server.set(template_url_path("russia.json"), ResourceReply::status_only(404));
  auto failed = prepare_runtime_start_files(app, login, settings, selection);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "SINGBOX_TEMPLATE_DOWNLOAD_HTTP_ERROR");
  EXPECT_EQ(server.count(binary_url_path()), 0u);

  // Templates and executable are made ready before the missing package shows.
  server.set(template_url_path("russia.json"), ResourceReply::file(kTemplate));
  server.set(binary_url_path(), ResourceReply::file(kBinary));
  auto none = prepare_runtime_start_files(app, Json::object(), settings, selection);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), app_error("SINGBOX_CONFIG_NOT_FOUND",
                                    "Missing sing-box runtime config and no login cache available"));
  EXPECT_TRUE(binary_accessible(binary));
}

TEST_F(StartFiles, ABrokenDownloadFlagRefusesTheDownload) {
  install_templates();
  server.set(binary_url_path(), ResourceReply::file(kBinary));
  t.state.singbox_download.mark_broken();
  auto files = ensure_runtime_binary_ready(app);
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error(), app_error("BRIDGE_STATE_LOCK_FAILED", "Failed to access sing-box download state",
                                     Json{{"state", "singboxDownload"}}));
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(status_snapshot(t.state));
}

TEST(DownloadStatus, EmitsOnlyOnChange) {
  fakes::TestApp t;
  AppHandle app = t.handle();
  ASSERT_TRUE(set_download_status(app, false));
  ASSERT_TRUE(set_download_status(app, true));
  ASSERT_TRUE(set_download_status(app, true));
  ASSERT_TRUE(set_download_status(app, false));
  const auto events = t.shell.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload["isDownloading"], true);
  EXPECT_EQ(events[1].payload["isDownloading"], false);
  EXPECT_TRUE(events[1].payload.contains("ts"));
  EXPECT_FALSE(status_snapshot(t.state)->is_downloading);
}

}  // namespace
}  // namespace tarv::singbox
