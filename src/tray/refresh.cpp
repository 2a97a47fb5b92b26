/*
 * Creates and refreshes the status-bar item. Both paths capture a snapshot and build the menu,
 * tooltip and icon before touching the platform, so a build failure leaves the item as it was. The
 * work always runs on the main thread. refresh_tray hands it over and blocks for the result,
 * post_tray_refresh queues it without waiting, and initialize_tray posts itself. After a
 * successful update, the built menu is kept in shared state and the traffic title polling is
 * synced with the status.
 */
#include "tray/refresh.h"

#include "core/log.h"
#include "platform/shell.h"
#include "tray/icons.h"
#include "tray/menu.h"
#include "tray/snapshot.h"
#include "tray/symbols.h"
#include "tray/traffic_title.h"

#include <future>
#include <memory>
#include <string>

namespace tarv::tray {
namespace {

constexpr std::string_view kLog = "tarv::tray";

AppError not_initialized() { return app_error("TRAY_NOT_INITIALIZED", "Tray icon is not initialized"); }

AppError update_failed(std::string_view message, const std::string& reason) {
  return app_error("TRAY_UPDATE_FAILED", message, Json{{"reason", reason}});
}

Status refresh_on_main(const AppHandle& app) {
  auto& state = *app.state;
  // Held for the whole refresh, so two refreshes never interleave their platform calls.
  auto guard = state.tray_refresh_lock.lock();
  if (!guard) {
    return fail("BRIDGE_STATE_LOCK_FAILED", "Failed to access tray refresh state", Json{{"state", "trayRefresh"}});
  }
  const TraySnapshot snapshot = capture_tray_snapshot(app, state);
  auto menu = build_tray_menu(app, snapshot);
  if (!menu) return fail(menu.error());
  const std::string tooltip = tray_tooltip(snapshot.mode_key, snapshot.vpn_active, snapshot.language);
  auto icon = tray_icon_image(app, state, snapshot.mode_key, snapshot.vpn_active);
  if (!icon) return fail(icon.error());

  // The item can be gone, for example after begin_client_exit has removed it.
  if (!app.shell->tray_exists(kMainTrayId)) return fail(not_initialized());
  if (auto set = app.shell->tray_set_icon(kMainTrayId, icon->path); !set) {
    return fail(update_failed("Failed to update tray icon", set.error()));
  }
  (void)app.shell->tray_set_tooltip(kMainTrayId, tooltip);
  if (auto set = app.shell->tray_set_menu(kMainTrayId, *menu); !set) {
    return fail(update_failed("Failed to update tray menu", set.error()));
  }
  if (auto symbols = apply_macos_tray_menu_symbols(app, snapshot); !symbols) {
    log::warn(kLog, "[tray] Failed to apply macOS tray menu symbols: " + debug_form(symbols.error()));
  }
  (void)state.tray_menu.set(std::move(*menu));
  sync_mac_traffic_title_polling(app, state, snapshot.status);
  return {};
}

}  // namespace

Status refresh_tray(const AppHandle& app) {
  if (app.shell == nullptr || app.state == nullptr) return fail(not_initialized());
  if (app.shell->on_main_thread()) return refresh_on_main(app);
  // The item is gone once an exit has begun; nothing waits for the main
  // thread then.
  if (app.state->exit_requested.load()) return fail(not_initialized());
  // Shared so the task keeps the promise alive after this call returns; if the task is dropped
  // without running, destroying the promise makes get throw future_error.
  auto promise = std::make_shared<std::promise<Status>>();
  auto answer = promise->get_future();
  app.shell->run_on_main_thread([app, promise] { promise->set_value(refresh_on_main(app)); });
  try {
    return answer.get();
  } catch (const std::future_error&) {
    // The event loop dropped the task without running it.
    return fail(not_initialized());
  }
}

void post_tray_refresh(const AppHandle& app, std::string_view warning) {
  if (app.shell == nullptr || app.state == nullptr) return;
  // The warning is copied because the caller's view need not outlive the queued task.
  app.shell->post_to_main_thread([app, warning = std::string(warning)] {
    if (auto refreshed = refresh_on_main(app); !refreshed) log::warn(kLog, warning + debug_form(refreshed.error()));
  });
}

Status initialize_tray(const AppHandle& app) {
  if (app.shell == nullptr || app.state == nullptr) return fail(not_initialized());
  if (!app.shell->on_main_thread()) {
    app.shell->run_on_main_thread([app] {
      // Re-enters on the main thread, where the branch below runs.
      if (auto made = initialize_tray(app); !made) {
        log::warn(kLog, "[tray] Failed to initialize tray: " + debug_form(made.error()));
      }
    });
    return {};
  }
  // An existing item is refreshed rather than created a second time.
  if (app.shell->tray_exists(kMainTrayId)) return refresh_on_main(app);
  auto& state = *app.state;
  const TraySnapshot snapshot = capture_tray_snapshot(app, state);
  auto menu = build_tray_menu(app, snapshot);
  if (!menu) return fail(menu.error());
  const std::string tooltip = tray_tooltip(snapshot.mode_key, snapshot.vpn_active, snapshot.language);
  auto icon = tray_icon_image(app, state, snapshot.mode_key, snapshot.vpn_active);
  if (!icon) return fail(icon.error());

  platform::TraySpec spec{std::string(kMainTrayId), icon->path, tooltip, *menu};
  if (auto created = app.shell->tray_create(spec); !created) {
    return fail("TRAY_INITIALIZE_FAILED", "Failed to initialize tray icon", Json{{"reason", created.error()}});
  }
  // Checked again, so a create that reported success but left no item still counts as a failure.
  if (!app.shell->tray_exists(kMainTrayId)) return fail(not_initialized());
  if (auto symbols = apply_macos_tray_menu_symbols(app, snapshot); !symbols) {
    log::warn(kLog,
              "[tray] Failed to apply macOS tray menu symbols during initialization: " + debug_form(symbols.error()));
  }
  (void)state.tray_menu.set(std::move(*menu));
  sync_mac_traffic_title_polling(app, state, snapshot.status);
  return {};
}

}  // namespace tarv::tray
