// Start files: templates, the digest-checked executable with its download
// status events, then the configuration.
#include "resource_support.h"
#include "singbox/resources/download_status.h"
#include "singbox/resources/start_files.h"
#include "singbox/resources/templates.h"
#include "singbox/resources/tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <future>
#include <optional>
#include <stop_token>
#include <thread>

namespace tarv::singbox {
namespace {
using namespace resources_test;
using fakes::ResourceReply;

// Two scripts with different digests; only kBinary's digest is pinned through the fixture's build
// settings.
const std::string kBinary = "#!/bin/sh\necho fake sing-box\n";
const std::string kOtherBinary = "#!/bin/sh\necho tampered\n";
// One minimal template, served under every template name.
constexpr const char* kTemplate = R"({"outbounds":[{"tag":"direct","type":"direct"},{"tag":"block","type":"block"}]})";

// Uses the code's own file_sha256 on a scratch file, then removes that file so it never shows up
// in directory checks.
std::string sha256_of(const std::string& bytes, const fs::path& scratch) {
  write_file(scratch, bytes);
  auto digest = *file_sha256(scratch);
  fs::remove(scratch);
  return digest;
}

unsigned mode_of(const fs::path& path) {
  // Zero-initialised, so a failed stat reports mode 0.
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

struct StartFiles : ::testing::Test, ResourceFixture {
  // For the fixture's lifetime, downloads point at the fake server and the pinned digest is that
  // of kBinary. Base classes are built first, so `server` and `t` already exist here.
  fakes::BuildSettingsScope scope{settings_for(server.prefix(), sha256_of(kBinary, t.dir.path() / "digest"))};
  fs::path binary = resource_root / "binaries" / "linux-x64" / "sing-box";
  Json login = Json::parse(
      R"({"packages":[{"sid":1234,"uuid":"u","node":[{"id":"n","type":"trojan","address":"n","client_port":443}]}]})");
  store::Settings settings;
  store::UserSelection selection;

  void SetUp() override {
    // Every template name gets a reply, so tests need only arrange the executable.
    for (auto name : kTemplateFiles) server.set(template_url_path(name), ResourceReply::file(kTemplate));
  }
  void install_templates() {
    for (auto name : kTemplateFiles) write_file(template_dir / name, kTemplate);
  }
  void install_binary() {
    write_file(binary, kBinary);
    fs::permissions(binary, fs::perms(0755));
  }
  // A default stop token never requests a stop.
  Result<RuntimeStartFiles> start(std::stop_token stop = {}) {
    return prepare_runtime_start_files(app, login, settings, selection, std::move(stop));
  }
  // A start on its own thread, stopped once it has asked for `path` (or at
  // once when it asks for nothing).
  Result<RuntimeStartFiles> start_stopped(const std::optional<std::string>& path) {
    std::stop_source stop;
    // Earlier requests are counted so the wait below is for a new one.
    const std::size_t asked = path ? server.count(*path) : 0;
    // `stop` is captured by reference; get() below waits for the task, so it cannot outlive
    // `stop`.
    auto started = std::async(std::launch::async, [&] { return start(stop.get_token()); });
    if (path) server.wait_for_requests(*path, asked + 1);
    // With no path given, the stop is requested at once, so the start meets it at whichever wait
    // it reaches first.
    stop.request_stop();
    return started.get();
  }
  // The start-up refresh on its own thread, held inside its first download.
  std::thread stalled_startup_refresh() {
    const std::string first = template_url_path(kTemplateFiles[0]);
    // The first template never answers, so the refresh stays inside its first download until
    // end_stalls.
    server.set(first, ResourceReply::never_answer());
    const std::size_t asked = server.count(first);
    std::thread refresh([this] {
      run_startup_template_refresh(app);
      // Set only after the refresh returns, so a false value proves it was still held.
      refresh_done = true;
    });
    server.wait_for_requests(first, asked + 1);
    return refresh;
  }
  // Atomic because the refresh thread writes it while the test thread reads it.
  std::atomic<bool> refresh_done{false};
  // Only the isDownloading values of singboxDownload:onStatus events, in order.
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
  // One true/false pair: the executable was downloaded once, and the flag was cleared afterwards.
  EXPECT_EQ(download_events(), (std::vector<Json>{true, false}));

  // A second start finds everything and asks for nothing.
  const auto requests = server.requests().size();
  t.shell.clear_events();
  ASSERT_TRUE(prepare_runtime_start_files(app, login, settings, selection));
  // The request count is unchanged, and no status events appear.
  EXPECT_EQ(server.requests().size(), requests);
  EXPECT_TRUE(download_events().empty());
}

TEST_F(StartFiles, AStopEndsEveryWaitOfTheStart) {
  const std::string first_template = template_url_path(kTemplateFiles[0]);
  struct Row {
    const char* name;
    std::function<void()> arrange;
    std::optional<std::string> asked_by_the_start;
    std::string code;
    std::vector<Json> download_events;
  };
  std::thread refresh;
  const Row rows[] = {
      {"a stalled template download",
       [&] { server.set(first_template, ResourceReply::never_answer()); },
       first_template, "SINGBOX_TEMPLATE_DOWNLOAD_FAILED", {}},
      {"a stalled executable download",
       [&] {
         install_templates();
         server.set(binary_url_path(), ResourceReply::head_then_stall());
       },
       binary_url_path(), "SINGBOX_BINARY_DOWNLOAD_FAILED", {true, false}},
      {"the template set held by the start-up refresh",
       [&] { refresh = stalled_startup_refresh(); },
       std::nullopt, "SINGBOX_TEMPLATE_DOWNLOAD_FAILED", {}},
  };
  for (const auto& r : rows) {
    // Each row starts without templates or executable.
    fs::remove_all(runtime_root);
    t.shell.clear_events();
    r.arrange();
    auto files = start_stopped(r.asked_by_the_start);
    ASSERT_FALSE(files) << r.name;
    EXPECT_EQ(files.error().code, r.code) << r.name;
    EXPECT_EQ((*files.error().details)["reason"], "stopped") << r.name;
    EXPECT_EQ(download_events(), r.download_events) << r.name;
    // The refresh started in the last row is still stuck, so the start did not wait for it to
    // finish.
    EXPECT_FALSE(refresh_done) << r.name;
  }
  server.end_stalls();
  refresh.join();
  // The first row's start and the refresh; the start stopped behind the
  // refresh asked for nothing.
  EXPECT_EQ(server.count(first_template), 2u);
}

TEST_F(StartFiles, AStartWithAllTemplatesWaitsForNoRefresh) {
  install_templates();
  // The installed executable matches kBinary, so only the templates could lead the start to the
  // network.
  install_binary();
  // Stale, so the start-up refresh downloads and holds the set meanwhile.
  for (auto name : kTemplateFiles) {
    fs::last_write_time(template_dir / name, fs::file_time_type::clock::now() - std::chrono::hours(25));
  }
  std::thread refresh = stalled_startup_refresh();
  // The start must finish while the refresh is still held.
  auto files = start();
  const bool refresh_ended_first = refresh_done;
  server.end_stalls();
  refresh.join();
  ASSERT_TRUE(files) << debug_form(files.error());
  EXPECT_FALSE(refresh_ended_first);
  // The start itself made no request.
  EXPECT_EQ(server.requests().size(), 1u);  // the refresh's own
}

TEST_F(StartFiles, AFailedDownloadStillClearsTheFlagAndKeepsTheOldFile) {
  install_templates();
  // A file without the execute bit is not usable, so a download is attempted.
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
    // The status flag is set and then cleared even though the download failed.
    EXPECT_EQ(download_events(), (std::vector<Json>{true, false})) << r.name;
    EXPECT_EQ(read_file(binary), "old, not executable") << r.name;
    EXPECT_FALSE(fs::exists(with_extension(binary, "download"))) << r.name;
    // With no executable ready, no configuration is rendered.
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
  // The details carry both digests and the path of the .download file that was checked.
  EXPECT_EQ(downloaded.error(),
            app_error("SINGBOX_BINARY_DOWNLOAD_FAILED", "sing-box binary does not match its pinned SHA-256 digest",
                      Json{{"actual", actual},
                           {"expected", expected},
                           {"path", with_extension(binary, "download").string()},
                           {"reason", "sing-box binary does not match its pinned SHA-256 digest"}}));
  // Neither the executable nor the rejected .download file remains.
  EXPECT_FALSE(fs::exists(binary));
  EXPECT_FALSE(fs::exists(with_extension(binary, "download")));
  EXPECT_EQ(download_events(), (std::vector<Json>{true, false}));

  // A bundled copy with another digest is passed over for the download.
  t.shell.clear_events();
  write_file(bundle / "bin" / "linux-x64" / "sing-box", kOtherBinary);
  server.set(binary_url_path(), ResourceReply::file(kBinary));
  auto bundled = ensure_runtime_binary_ready(app);
  ASSERT_TRUE(bundled) << debug_form(bundled.error());
  EXPECT_EQ(read_file(binary), kBinary);
  EXPECT_EQ(mode_of(binary), 0755u);
  EXPECT_FALSE(fs::exists(with_extension(binary, "download")));
  EXPECT_EQ(download_events(), (std::vector<Json>{true, false}));

  // An executable file with another digest is not usable as it stands.
  write_file(binary, kOtherBinary);
  fs::permissions(binary, fs::perms(0755));
  write_file(bundle / "bin" / "linux-x64" / "sing-box", kBinary);
  // The replacement must again have kBinary's content.
  ASSERT_TRUE(ensure_runtime_binary_ready(app));
  EXPECT_EQ(read_file(binary), kBinary);
}

TEST_F(StartFiles, BundleCopyAndUsableExecutableEmitNothing) {
  install_templates();
  write_file(bundle / "bin" / "linux-x64" / "sing-box", kBinary);
  // The bundled copy is 0644, yet the installed file must end up 0755.
  fs::permissions(bundle / "bin" / "linux-x64" / "sing-box", fs::perms(0644));
  write_file(binary, "old");
  ASSERT_TRUE(ensure_runtime_binary_ready(app));
  EXPECT_EQ(read_file(binary), kBinary);
  EXPECT_EQ(mode_of(binary), 0755u);
  ASSERT_TRUE(ensure_runtime_binary_ready(app));
  // Copying from the bundle and finding a usable executable emit no status events and make no
  // requests.
  EXPECT_TRUE(download_events().empty());
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(StartFiles, TemplatesComeFirstAndAPackageIsNeeded) {
  // A template failure leaves the executable untouched and renders nothing.
  server.set(template_url_path("russia.json"), ResourceReply::status_only(404));
  auto failed = prepare_runtime_start_files(app, login, settings, selection);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "SINGBOX_TEMPLATE_DOWNLOAD_HTTP_ERROR");
  // The executable is never requested when a template fails.
  EXPECT_EQ(server.count(binary_url_path()), 0u);

  // Templates and executable are made ready before the missing package shows.
  server.set(template_url_path("russia.json"), ResourceReply::file(kTemplate));
  server.set(binary_url_path(), ResourceReply::file(kBinary));
  // An empty login object has no package, which is reported only after templates and executable
  // are ready.
  auto none = prepare_runtime_start_files(app, Json::object(), settings, selection);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), app_error("SINGBOX_CONFIG_NOT_FOUND",
                                    "Missing sing-box runtime config and no login cache available"));
  EXPECT_TRUE(binary_accessible(binary));
}

TEST_F(StartFiles, ABrokenDownloadFlagRefusesTheDownload) {
  install_templates();
  server.set(binary_url_path(), ResourceReply::file(kBinary));
  // With the download state marked broken, the status flag cannot be set, so the download is
  // refused before any request.
  t.state.singbox_download.mark_broken();
  auto files = ensure_runtime_binary_ready(app);
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error(), app_error("BRIDGE_STATE_LOCK_FAILED", "Failed to access sing-box download state",
                                     Json{{"state", "singboxDownload"}}));
  EXPECT_TRUE(server.requests().empty());
  // The snapshot reads as empty while the state is broken.
  EXPECT_FALSE(status_snapshot(t.state));
}

TEST(DownloadStatus, EmitsOnlyOnChange) {
  fakes::TestApp t;
  AppHandle app = t.handle();
  // Already false, so no event is sent; of the four calls, only the two changes emit.
  ASSERT_TRUE(set_download_status(app, false));
  ASSERT_TRUE(set_download_status(app, true));
  ASSERT_TRUE(set_download_status(app, true));
  ASSERT_TRUE(set_download_status(app, false));
  const auto events = t.shell.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload["isDownloading"], true);
  EXPECT_EQ(events[1].payload["isDownloading"], false);
  // A status event carries a "ts" field alongside isDownloading.
  EXPECT_TRUE(events[1].payload.contains("ts"));
  EXPECT_FALSE(status_snapshot(t.state)->is_downloading);
}

}  // namespace
}  // namespace tarv::singbox
