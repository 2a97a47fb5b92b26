/*
 * Drives the main window after start-up through the shell. Reveal brings an existing window
 * forward on the main thread, or hands its re-creation to a runtime task guarded by
 * main_window_creating, which that task clears when it ends. Closing to the status bar sets
 * main_window_closed_to_tray and hides the Dock icon before destroying the window. The bootstrap
 * events push the download, VPN and maximize state to a freshly loaded page.
 */
#include "window/main_window.h"

#include "core/app_config.h"
#include "core/ipc.h"
#include "core/log.h"
#include "core/values.h"

namespace tarv::window {

namespace {
constexpr std::string_view kTarget = "tarv::window";
}

Result<platform::WindowRef> create_main_window(const AppHandle& app) {
  const std::string label(kMainWindowLabel);
  // An existing window is returned as it is, without consulting the configuration.
  if (app.shell->window_exists(label)) return platform::WindowRef{label};
  if (app.config == nullptr || find_window_config(*app.config, label) == nullptr) {
    return fail("MAIN_WINDOW_CONFIG_NOT_FOUND", "Failed to find main window configuration",
                Json{{"label", label}});
  }
  // A shell failure is wrapped with the shell's own error as "reason".
  if (auto created = app.shell->create_window(label); !created) {
    return fail("MAIN_WINDOW_CREATE_FAILED", "Failed to create main window", Json{{"reason", created.error()}});
  }
  return platform::WindowRef{label};
}

void spawn_create_main_window(const AppHandle& app) {
  app.runtime->spawn([app] {
    if (auto created = create_main_window(app); !created) {
      log::warn(kTarget, "[window] Failed to recreate main window: " + debug_form(created.error()));
    }
    // Cleared after success and failure alike, so a later reveal of a still-missing window can
    // start another attempt.
    app.state->main_window_creating.store(false);
  });
}

void reveal_main_window(const AppHandle& app) {
  // Called elsewhere (a second launch), the reveal is posted: its window
  // calls would otherwise wait for the main thread one by one.
  if (!app.shell->on_main_thread()) {
    app.shell->post_to_main_thread([app] { reveal_main_window(app); });
    return;
  }
  const std::string label(kMainWindowLabel);
  if (app.shell->window_exists(label)) {
    auto minimized = app.shell->window_is_minimized(label);
    if (minimized && *minimized) (void)app.shell->window_unminimize(label);
    (void)app.shell->window_show(label);
    (void)app.shell->window_focus(label);
    set_mac_dock_visibility(app, true);
    return;
  }
  // The exchange tests and claims the flag in one step: of two reveals racing here, only the first
  // sees false and spawns. The exit check comes first, so an exiting client never claims it.
  if (app.state->exit_requested.load() || app.state->main_window_creating.exchange(true)) return;
  spawn_create_main_window(app);
}

void set_mac_dock_visibility(const AppHandle& app, bool visible) {
  (void)app.shell->set_dock_visible(visible);
}

Status close_main_window_to_tray(const AppHandle& app, const platform::WindowRef& window) {
  // Set before the destroy and put back if the destroy fails, so a failed close is not recorded as
  // a close into the status bar.
  app.state->main_window_closed_to_tray.store(true);
  set_mac_dock_visibility(app, false);
  if (auto destroyed = app.shell->window_destroy(window.label); !destroyed) {
    app.state->main_window_closed_to_tray.store(false);
    return fail("WINDOW_CONTROL_FAILED", "Failed to close main window", Json{{"reason", destroyed.error()}});
  }
  return {};
}

void emit_bootstrap_stub_events(const AppHandle& app, const platform::WindowRef& window) {
  // The download event is sent only when a download status exists; a missing isDownloading reads
  // as false.
  if (auto download = download_status_value(*app.state)) {
    app.shell->emit(kEventDownloadStatus,
                    download_status_event(download->value("isDownloading", false), now_ms()));
  }
  const VpnStatusSnapshot snapshot = vpn_status_snapshot(*app.state);
  app.shell->emit(kEventVpnStatus, vpn_status_event(snapshot, now_ms()));
  emit_window_maximize_change(app, window);
}

void emit_window_maximize_change(const AppHandle& app, const platform::WindowRef& window) {
  if (auto maximized = app.shell->window_is_maximized(window.label)) {
    app.shell->emit(kEventMaximizeChange, maximize_change_event(*maximized));
  }
}

}  // namespace tarv::window
