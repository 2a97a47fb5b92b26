/*
 * Forwards reports from lower layers to the observers wired on an AppHandle, and supplies the
 * handle's pauses. Each notifier checks its std::function first, so an unwired observer is a
 * silent no-op instead of std::bad_function_call. The message lookup falls back to the key itself,
 * and both pause getters fall back to real_sleeper() when nothing is set.
 */
#include "core/app_handle.h"

namespace tarv {

void notify_vpn_status_changed(const AppHandle& app, const VpnStatusSnapshot& snapshot) {
  if (app.observers.vpn_status_changed) app.observers.vpn_status_changed(app, snapshot);
}

void notify_download_status_changed(const AppHandle& app, const SingboxDownloadStatus& status) {
  if (app.observers.download_status_changed) app.observers.download_status_changed(app, status);
}

void notify_selection_changed(const AppHandle& app, const Json& selection) {
  if (app.observers.selection_changed) app.observers.selection_changed(app, selection);
}

void notify_clear_traffic_title(const AppHandle& app) {
  if (app.observers.clear_traffic_title) app.observers.clear_traffic_title(app);
}

std::string native_message(const AppHandle& app, std::string_view language, std::string_view key) {
  if (app.observers.native_message) return app.observers.native_message(language, key);
  return std::string(key);
}

Sleeper pause_of(const AppHandle& app) { return app.pause ? app.pause : real_sleeper(); }

Sleeper exit_deadline_pause_of(const AppHandle& app) {
  return app.exit_deadline_pause ? app.exit_deadline_pause : real_sleeper();
}

}  // namespace tarv
