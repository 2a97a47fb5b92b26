#include "app/bridge/settings_selection.h"

#include "core/log.h"
#include "core/values.h"
#include "runtime/selectors.h"
#include "store/settings.h"
#include "tray/refresh.h"

namespace tarv::channels {
namespace {

constexpr std::string_view kLogTarget = "tarv::app::bridge::settings_selection";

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
  auto current = store::load_effective_settings(app);
  if (!current) return std::unexpected(current.error());
  const store::Settings next = store::merge_settings(*current, payload);

  const bool launch_changed = next.launch_on_startup != current->launch_on_startup;
  if (launch_changed) {
    if (auto synced = store::sync_launch_on_startup(app, next.launch_on_startup); !synced) {
      return std::unexpected(synced.error());
    }
  }
  if (auto saved = store::save_settings(app, next); !saved) {
    if (launch_changed) {
      warn_on_failure(store::sync_launch_on_startup(app, current->launch_on_startup),
                      "[autostart] Failed to rollback launch on startup after settings write failure: ");
    }
    return std::unexpected(saved.error());
  }

  if (next != *current) {
    warn_on_failure(runtime::apply_selectors_from_state(app, "settings:set"),
                    "[sing-box] Failed to apply runtime selector switch after settings:set: ");
  }
  warn_on_failure(tray::refresh_tray(app), "[tray] Failed to refresh after settings change: ");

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
  auto current = store::load_selection(app);
  if (!current) return std::unexpected(current.error());
  const store::UserSelection next = store::merge_selection(*current, payload);
  const bool changed = next != *current;

  if (auto saved = store::save_selection(app, next); !saved) return std::unexpected(saved.error());

  const Json serialised = store::selection_to_json(next);
  if (changed) {
    notify_selection_changed(app, serialised);
    warn_on_failure(runtime::apply_selectors_from_state(app, "selection:set"),
                    "[sing-box] Failed to apply runtime selector switch after selection:set: ");
  }
  return serialised;
}

}  // namespace tarv::channels
