/*
 * Removes, at start-up, every subdirectory of the sing-box runtime root except the one named after
 * the current resource version and "cache". Plain files and links are left alone, and a missing
 * root means there is nothing to do. The first error stops the sweep, and removals already made
 * stay done.
 */
#include "singbox/resources/cleanup.h"

#include "core/build_settings.h"
#include "core/values.h"
#include "singbox/render/paths.h"

#include <filesystem>
#include <system_error>

namespace tarv::singbox {

namespace fs = std::filesystem;

namespace {

AppError cleanup_error(std::string_view message, Json details) {
  return app_error("SINGBOX_RESOURCE_CLEANUP_FAILED", message, std::move(details));
}

}  // namespace

Status cleanup_stale_resource_versions(const AppHandle& app) {
  auto root = runtime_root_path(app);
  if (!root) return fail(root.error());
  std::error_code ec;
  fs::directory_iterator it(*root, ec);
  if (ec) {
    // A root that was never created has nothing stale in it.
    if (ec == std::errc::no_such_file_or_directory) return {};
    return fail(cleanup_error("Failed to read sing-box runtime root",
                              Json{{"path", path_to_string(*root)}, {"reason", ec.message()}}));
  }
  const std::string current = build_settings::resource_version();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(cleanup_error("Failed to inspect sing-box runtime directory", Json{{"reason", ec.message()}}));
    const fs::path entry = it->path();
    // The entry's own type: a link to a directory is kept and never followed.
    const auto status = it->symlink_status(ec);
    if (ec) {
      return fail(cleanup_error("Failed to inspect sing-box runtime entry type",
                                Json{{"path", path_to_string(entry)}, {"reason", ec.message()}}));
    }
    if (!fs::is_directory(status)) continue;
    const std::string name = path_to_string(entry.filename());
    // E.g. a root holding the current version's directory, "cache", one other directory and a file
    // loses only the other directory.
    if (name == current || name == "cache") continue;
    fs::remove_all(entry, ec);
    if (ec) {
      return fail(cleanup_error("Failed to remove stale sing-box resource directory",
                                Json{{"path", path_to_string(entry)}, {"reason", ec.message()}}));
    }
  }
  // An error in the last increment can end the loop without passing the check at its top, so it is
  // tested once more here.
  if (ec) return fail(cleanup_error("Failed to inspect sing-box runtime directory", Json{{"reason", ec.message()}}));
  return {};
}

}  // namespace tarv::singbox
