/*
 * Settings and selection channels read from or write to the store. After a write that changed
 * something, they reapply the runtime selectors, and settings writes also refresh the tray.
 * Failures in these follow-ups are only logged, so the page's call still succeeds once the store
 * write has.
 */
#include "app/bridge/settings_selection.h"

#include "core/log.h"
#include "core/values.h"
#include "runtime/selectors.h"
#include "store/settings.h"
#include "tray/refresh.h"

namespace tarv::channels {
namespace {

constexpr std::string_view kLogTarget = "tarv::app::bridge::settings_selection";

// Logs the prefix followed by the error's debug form; a success logs nothing.
void warn_on_failure(const Status& status, std::string_view prefix) {
  if (!status) log::warn(kLogTarget, std::string(prefix) + debug_form(status.error()));
}

}  // namespace

Result<Json> settings_get(const AppHandle& app, const WindowRef&, const Json&) {
  auto settings = store::load_effective_settings(app);
  if (!settings) return std::unexpected(settings.error());
  return store::settings_to_json(*settings);
}

Result<Json> settings_set(const AppHandle& app, const WindowRef&, const Json& payload) {
  auto update = store::update_settings(app, payload);
  if (!update) return std::unexpected(update.error());
  if (update->changed()) {
    warn_on_failure(runtime::apply_selectors_from_state(app, "settings:set"),
                    "[sing-box] Failed to apply runtime selector switch after settings:set: ");
  }
  // Runs even when the update changed nothing.
  warn_on_failure(tray::refresh_tray(app), "[tray] Failed to refresh after settings change: ");

  // Reloaded rather than taken from the update, so the answer is the effective settings as they
  // are now stored.
  auto fresh = store::load_effective_settings(app);
  if (!fresh) return std::unexpected(fresh.error());
  return store::settings_to_json(*fresh);
}

Result<Json> selection_get(const AppHandle& app, const WindowRef&, const Json&) {
  auto selection = store::load_selection(app);
  if (!selection) return std::unexpected(selection.error());
  return store::selection_to_json(*selection);
}

Result<Json> selection_set(const AppHandle& app, const WindowRef&, const Json& payload) {
  auto update = store::update_selection(app, payload);
  if (!update) return std::unexpected(update.error());
  // Serialised once and used both for the change notice and for the reply.
  const Json serialised = store::selection_to_json(update->after);
  if (update->changed()) {
    // The change notice goes out before the selectors are reapplied.
    notify_selection_changed(app, serialised);
    warn_on_failure(runtime::apply_selectors_from_state(app, "selection:set"),
                    "[sing-box] Failed to apply runtime selector switch after selection:set: ");
  }
  return serialised;
}

}  // namespace tarv::channels
