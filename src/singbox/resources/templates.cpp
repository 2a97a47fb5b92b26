/*
 * Keeps the four region templates under the resource root current. The start-up refresh first
 * checks that every template exists and is younger than a day. If not, it prefers copying the set
 * bundled with the application's resources and falls back to downloading each file. Each download
 * lands in a ".download" sibling, must parse as a JSON object, and replaces the target through a
 * ".backup" rename, so a failure puts back what was there. The start-up refresh holds the
 * process-wide TemplateWorkLock for its whole run; a wait on that lock can be cut short by a stop
 * token.
 */
#include "singbox/resources/templates.h"

#include "core/files.h"
#include "core/json.h"
#include "core/log.h"
#include "core/values.h"
#include "platform/shell.h"
#include "singbox/render/paths.h"
#include "singbox/resources/download.h"
#include "singbox/resources/tree.h"

#include <sys/stat.h>
#include <system_error>

namespace tarv::singbox {

namespace fs = std::filesystem;

namespace {

// Codes and messages handed to download_to_file for template fetches; the HTTP message is also
// reused when a fetched body is rejected for not being a JSON object.
constexpr DownloadErrors kTemplateErrors{
    "SINGBOX_TEMPLATE_DOWNLOAD_URL_INVALID", "Invalid sing-box template download URL",
    "SINGBOX_TEMPLATE_DOWNLOAD_HTTP_ERROR", "Failed to download sing-box template file"};

// The error code is dropped: a missing file and a failed removal both return silently, because
// callers only want the path gone where possible.
void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// Through the nesting-limited parser: the body is outside text.
bool holds_json_object(const fs::path& path) {
  // A read error, or a read that yields no text, counts as not holding an object, so such a body
  // is never installed.
  auto text = read_file(path);
  if (!text || !*text) return false;
  Json parsed;
  return parse_json(**text, parsed) && parsed.is_object();
}

// Leaves the target as it was before a failed install and no transient file.
void restore_after_failure(const fs::path& target, const fs::path& download, const fs::path& backup) {
  remove_quietly(download);
  std::error_code ec;
  // The backup is renamed back only when the target is missing, so a target that the final rename
  // already put in place is kept; the backup is then removed either way.
  if (!path_exists(target) && path_exists(backup)) fs::rename(backup, target, ec);
  remove_quietly(backup);
}

// Fetches into the ".download" sibling, validates it, moves any existing file to ".backup",
// renames the download into place and drops the backup. Leftovers from an earlier run are removed
// first so they never mix in. Example: for "iran.json" the transients are "iran.download" and
// "iran.backup", since with_extension replaces ".json".
Status install_one(const AppHandle& app, HttpClient& client, std::string_view prefix, std::string_view name,
                   std::stop_token stop) {
  auto url = build_template_download_url(prefix, name);
  if (!url) return fail(url.error());
  auto target = template_path(app, name);
  if (!target) return fail(target.error());
  const fs::path download = with_extension(*target, "download");
  const fs::path backup = with_extension(*target, "backup");
  remove_quietly(download);
  remove_quietly(backup);

  // The immediately invoked lambda lets every early return pass through the single clean-up step
  // below.
  auto installed = [&]() -> Status {
    if (auto fetched = download_to_file(client, *url, download, kTemplateErrors,
                                        DownloadLimits{kTemplateBodyCap, kDownloadTimeoutMs, stop});
        !fetched) {
      return fetched;
    }
    // A body that is not a template never replaces a good one.
    if (!holds_json_object(download)) {
      return fail("SINGBOX_TEMPLATE_DOWNLOAD_FAILED", kTemplateErrors.http_message,
                  Json{{"reason", "the downloaded template is not a JSON object"}, {"url", *url}});
    }
    // Recorded before the rename so the failure path below knows whether there is a backup to put
    // back.
    const bool had_target = path_exists(*target);
    std::error_code ec;
    if (had_target) {
      fs::rename(*target, backup, ec);
      if (ec) {
        return fail("SINGBOX_TEMPLATE_DOWNLOAD_FAILED", "Failed to backup existing sing-box template file",
                    Json{{"path", path_to_string(*target)}, {"reason", ec.message()}});
      }
    }
    fs::rename(download, *target, ec);
    if (ec) {
      std::error_code ignored;
      // If the new file cannot be moved in, the old one is put back at once; should this rename
      // also fail, restore_after_failure tries again.
      if (had_target) fs::rename(backup, *target, ignored);
      return fail("SINGBOX_TEMPLATE_DOWNLOAD_FAILED", "Failed to install sing-box template file",
                  Json{{"path", path_to_string(*target)}, {"reason", ec.message()}});
    }
    remove_quietly(backup);
    return {};
  }();
  // On any failure the transient download is removed and, when the target is missing, the backup
  // is renamed back before it is deleted.
  if (!installed) restore_after_failure(*target, download, backup);
  return installed;
}

}  // namespace

// Waits with an empty stop token, which can never be requested, so it blocks until the set is
// free; this is what lets std::lock_guard take the lock.
void TemplateWorkLock::lock() { (void)lock_unless_stopped({}); }

void TemplateWorkLock::unlock() {
  {
    std::lock_guard guard(mutex_);
    held_ = false;
  }
  // Notifying after the mutex is released wakes every waiter; each one re-checks held_ under the
  // mutex, so only one of them takes the set.
  freed_.notify_all();
}

bool TemplateWorkLock::lock_unless_stopped(std::stop_token stop) {
  std::unique_lock guard(mutex_);
  // The stop-aware wait returns the predicate's value, so it is false only when stop was requested
  // while held_ was still true; the caller then does not own the set.
  if (!freed_.wait(guard, stop, [this] { return !held_; })) return false;
  held_ = true;
  return true;
}

TemplateWorkLock& template_work_lock() {
  // A function-local static is built once, on first use and in a thread-safe way, so every caller
  // shares the same lock.
  static TemplateWorkLock lock;
  return lock;
}

// Returns false at the first missing file; it returns an error only when a template path cannot be
// built.
Result<bool> has_all_templates(const AppHandle& app) {
  for (auto name : kTemplateFiles) {
    auto path = template_path(app, name);
    if (!path) return fail(path.error());
    if (!path_exists(*path)) return false;
  }
  return true;
}

Result<bool> should_refresh_templates(const AppHandle& app, std::chrono::system_clock::time_point now) {
  for (auto name : kTemplateFiles) {
    auto path = template_path(app, name);
    if (!path) return fail(path.error());
    struct stat st{};
    // A file whose metadata cannot be read counts as stale, so a refresh follows.
    if (::stat(path->c_str(), &st) != 0) return true;
    const auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                        std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    // A modification time later than now, as after the clock moves back, counts as stale.
    if (modified > now) return true;
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - modified).count();
    // The age is truncated to whole seconds: a file modified 86,399.9 seconds ago is 86,399 and
    // fresh, while one at 86,400 is stale.
    if (age >= kTemplateMaxAgeSeconds) return true;
  }
  return false;
}

Result<bool> should_refresh_templates(const AppHandle& app) {
  return should_refresh_templates(app, std::chrono::system_clock::now());
}

// Nothing is copied unless all four files exist in "<resources>/sing-box/templates". Any later
// failure returns false, and files copied before it stay in place.
bool copy_local_templates_if_available(const AppHandle& app) {
  auto resources = app.shell->resource_dir();
  if (!resources) return false;
  const fs::path source_dir = *resources / "sing-box" / "templates";
  for (auto name : kTemplateFiles) {
    if (!path_exists(source_dir / name)) return false;
  }
  auto root = template_root_path(app);
  if (!root) return false;
  std::error_code ec;
  fs::create_directories(*root, ec);
  if (ec) return false;
  for (auto name : kTemplateFiles) {
    const fs::path target = *root / name;
    remove_quietly(target);
    if (!fs::copy_file(source_dir / name, target, fs::copy_options::overwrite_existing, ec) || ec) return false;
  }
  return true;
}

Status download_all_templates(const AppHandle& app, HttpClient& client, std::string_view prefix,
                              std::stop_token stop) {
  auto resource_root = resource_root_path(app);
  if (!resource_root) return fail(resource_root.error());
  // The directory is created before any fetch, so a failure here stops the whole set before any
  // download.
  const fs::path dir = *resource_root / "templatejsons";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    return fail("SINGBOX_TEMPLATE_DOWNLOAD_FAILED", "Failed to prepare sing-box template directory",
                Json{{"path", path_to_string(dir)}, {"reason", ec.message()}});
  }
  // Files go in kTemplateFiles order and the first failure ends the loop, so earlier files stay
  // replaced and later ones are untouched.
  for (auto name : kTemplateFiles) {
    if (auto installed = install_one(app, client, prefix, name, stop); !installed) return installed;
  }
  return {};
}

void run_startup_template_refresh(const AppHandle& app) {
  std::lock_guard lock(template_work_lock());
  auto outcome = [&]() -> Status {
    auto present = has_all_templates(app);
    if (!present) return fail(present.error());
    // When all files are present, a fresh set ends the refresh. When any file is missing, the age
    // test is skipped and the set is rebuilt.
    if (*present) {
      auto stale = should_refresh_templates(app);
      if (!stale) return fail(stale.error());
      if (!*stale) return {};
    }
    // The bundled copy is tried before the network; the download uses the application's HTTP
    // client, the trimmed build prefix and a stop token that is never requested.
    if (copy_local_templates_if_available(app)) return {};
    return download_all_templates(app, *app.http, trimmed_download_prefix());
  }();
  if (!outcome) {
    // The set-up step's line, in the core's target.
    log::warn("tarv", "[app] Failed to refresh sing-box templates on startup: " + debug_form(outcome.error()));
  }
}

void startup_template_refresh(const AppHandle& app) {
  // The handle is captured by value, so the task keeps its own copy after this function returns.
  app.runtime->spawn([app] { run_startup_template_refresh(app); });
}

}  // namespace tarv::singbox
