/*
 * Gets everything a sing-box start needs: the region templates, a sing-box executable that matches
 * the pinned SHA-256 digest, and a config regenerated from the login data and settings. The
 * executable comes from an existing usable file, else the bundled resource copy, else a download.
 * The last two are written to a staged file beside the executable and checked, and only then
 * renamed into place, so a file that fails the digest never reaches the executable path. The
 * shared download flag is raised only around the download.
 */
#include "singbox/resources/start_files.h"

#include "core/build_settings.h"
#include "core/values.h"
#include "platform/shell.h"
#include "singbox/render/paths.h"
#include "singbox/resources/download.h"
#include "singbox/resources/download_status.h"
#include "singbox/resources/templates.h"
#include "singbox/resources/tree.h"

#include <system_error>

namespace tarv::singbox {

namespace fs = std::filesystem;

namespace {

constexpr DownloadErrors kBinaryErrors{"SINGBOX_BINARY_DOWNLOAD_URL_INVALID", "Invalid sing-box download URL",
                                       "SINGBOX_BINARY_DOWNLOAD_HTTP_ERROR", "Failed to download sing-box binary"};

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

AppError binary_error(std::string_view message, const fs::path& path, const std::error_code& ec) {
  return app_error("SINGBOX_BINARY_DOWNLOAD_FAILED", message,
                   Json{{"path", path_to_string(path)}, {"reason", ec.message()}});
}

// Only an executable with the pinned digest may be installed or used.
Status check_digest(const fs::path& path) {
  const std::string expected = build_settings::singbox_sha256();
  const std::string actual = file_sha256(path).value_or("");
  // An empty pinned digest accepts no file, and a file that cannot be hashed compares as "" and is
  // rejected too.
  if (!expected.empty() && actual == expected) return {};
  // "reason" is the line the page shows under the error's heading; without it
  // a mismatch would read like any failed download.
  return fail("SINGBOX_BINARY_DOWNLOAD_FAILED", "sing-box binary does not match its pinned SHA-256 digest",
              Json{{"actual", actual},
                   {"expected", expected},
                   {"path", path_to_string(path)},
                   {"reason", "sing-box binary does not match its pinned SHA-256 digest"}});
}

// An existing executable is reused only when it is accessible and still matches the digest;
// otherwise a new copy is installed.
bool usable_binary(const fs::path& path) { return binary_accessible(path) && check_digest(path).has_value(); }

// The checked file at `staged` is moved onto the executable path, mode 755.
Status install_staged(const fs::path& staged, const fs::path& binary_path) {
  std::error_code ec;
  // The mode is set on the staged file before the move, so the file arrives at the executable path
  // already marked executable.
  fs::permissions(staged, fs::perms(0755), ec);
  if (ec) return fail(binary_error("Failed to make sing-box binary executable", binary_path, ec));
  // The old file is removed first, with its errors ignored, and the rename reports any real
  // obstacle.
  remove_quietly(binary_path);
  fs::rename(staged, binary_path, ec);
  if (ec) return fail(binary_error("Failed to install downloaded sing-box binary", binary_path, ec));
  (void)fs::status(binary_path, ec);
  if (ec) return fail(binary_error("Failed to inspect downloaded sing-box binary", binary_path, ec));
  return {};
}

// The resource copy, checked before it takes the executable's place. None:
// there is no usable resource copy and the download takes over.
std::optional<Status> install_resource_copy(const AppHandle& app, const fs::path& binary_path) {
  auto resources = app.shell->resource_dir();
  if (!resources) return std::nullopt;
  const fs::path source = *resources / "sing-box" / "bin" / platform_dir() / kBinaryFileName;
  if (!path_exists(source)) return std::nullopt;
  std::error_code ec;
  fs::create_directories(binary_path.parent_path(), ec);
  // This is the same staged name the download uses, so a leftover from either path is cleared
  // here.
  const fs::path staged = with_extension(binary_path, "download");
  remove_quietly(staged);
  // Any copy failure falls back to the download instead of failing the start.
  if (!fs::copy_file(source, staged, fs::copy_options::overwrite_existing, ec) || ec) {
    remove_quietly(staged);
    return std::nullopt;
  }
  if (auto checked = check_digest(staged); !checked) {
    remove_quietly(staged);
    // A bundled copy with the wrong digest is returned as an error instead of falling back, so the
    // start fails without a download.
    return checked;
  }
  auto installed = install_staged(staged, binary_path);
  // An install failure falls back to the download.
  if (!installed) {
    remove_quietly(staged);
    return std::nullopt;
  }
  if (!binary_accessible(binary_path)) return std::nullopt;
  return Status{};
}

}  // namespace

Result<fs::path> download_runtime_binary(HttpClient& client, std::string_view prefix, std::string_view platform,
                                         const fs::path& binary_path, std::stop_token stop) {
  auto url = build_binary_download_url(prefix, platform, kBinaryFileName);
  if (!url) return fail(url.error());
  const fs::path staged = with_extension(binary_path, "download");
  std::error_code ec;
  fs::create_directories(binary_path.parent_path(), ec);
  if (ec) return fail(binary_error("Failed to prepare sing-box binary directory", binary_path.parent_path(), ec));
  remove_quietly(staged);
  // The three steps run in order and the first failure is returned; any failure removes the staged
  // file, so no partial or unchecked copy stays behind.
  auto outcome = [&]() -> Status {
    if (auto fetched = download_to_file(client, *url, staged, kBinaryErrors,
                                        DownloadLimits{kBinaryBodyCap, kDownloadTimeoutMs, stop});
        !fetched) {
      return fetched;
    }
    if (auto checked = check_digest(staged); !checked) return checked;
    return install_staged(staged, binary_path);
  }();
  if (!outcome) {
    remove_quietly(staged);
    return fail(outcome.error());
  }
  return binary_path;
}

Result<fs::path> ensure_runtime_binary_ready(const AppHandle& app, std::stop_token stop) {
  auto binary_path = runtime_binary_path(app, platform_dir());
  if (!binary_path) return fail(binary_path.error());
  if (usable_binary(*binary_path)) return *binary_path;
  if (auto copied = install_resource_copy(app, *binary_path)) {
    if (!*copied) return fail(copied->error());
    return *binary_path;
  }
  const std::string prefix = trimmed_download_prefix();
  // The flag is raised only for the download and cleared even when the download failed; a failure
  // to clear it is returned in place of the download's own result.
  if (auto started = set_download_status(app, true); !started) return fail(started.error());
  auto downloaded = download_runtime_binary(*app.http, prefix, platform_dir(), *binary_path, stop);
  if (auto cleared = set_download_status(app, false); !cleared) return fail(cleared.error());
  return downloaded;
}

Result<RuntimeStartFiles> prepare_runtime_start_files(const AppHandle& app, const Json& login_data,
                                                      const store::Settings& settings,
                                                      const store::UserSelection& selection,
                                                      [[maybe_unused]] std::stop_token stop) {
  {
    // Checking and fetching the templates under one lock makes a concurrent caller wait and then
    // find them present, not download them again. The lock is released before the binary step.
    std::lock_guard lock(template_work_lock());
    auto present = has_all_templates(app);
    if (!present) return fail(present.error());
    // The local copy is tried first, and all templates are downloaded only when it is not
    // available.
    if (!*present && !copy_local_templates_if_available(app)) {
      if (auto fetched = download_all_templates(app, *app.http, trimmed_download_prefix()); !fetched) {
        return fail(fetched.error());
      }
    }
  }
  auto binary = ensure_runtime_binary_ready(app);
  if (!binary) return fail(binary.error());
  auto built = regenerate_config_from_state(app, login_data, settings, selection);
  if (!built) return fail(built.error());
  // An empty result means no config could be built, which stops the start with
  // SINGBOX_CONFIG_NOT_FOUND.
  if (!*built) {
    return fail("SINGBOX_CONFIG_NOT_FOUND", "Missing sing-box runtime config and no login cache available");
  }
  return RuntimeStartFiles{std::move(*binary), std::move(**built)};
}

}  // namespace tarv::singbox
