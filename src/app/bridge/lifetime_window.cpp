/*
 * Page- and window-lifetime channels: a one-shot startup refresh flag, the bootstrap signal, and
 * minimize, maximize, close and query calls on the calling window. Each failure from a shell
 * window call is reported as WINDOW_CONTROL_FAILED with the shell's text.
 */
#include "app/bridge/lifetime_window.h"

#include "window/main_window.h"

namespace tarv::channels {

namespace {

AppError window_control_error(const std::string& shell_error) {
  return app_error("WINDOW_CONTROL_FAILED", shell_error);
}

}  // namespace

Result<Json> app_consume_startup_auto_refresh(const AppHandle& app, const WindowRef&, const Json&) {
  // Sets the flag under the state's guard and returns its old value, so the first call yields
  // shouldRefresh true and every later call yields false.
  const auto was_consumed = app.state->startup_auto_refresh_consumed.with([](bool& consumed) {
    const bool before = consumed;
    consumed = true;
    return before;
  });
  // An empty result means the guarded state could not be entered.
  if (!was_consumed) {
    return fail("BRIDGE_STATE_LOCK_FAILED", "Failed to access bridge state",
                Json{{"state", "startupAutoRefreshConsumed"}});
  }
  return Json{{"shouldRefresh", !*was_consumed}};
}

Result<Json> app_notify_bootstrap_complete(const AppHandle& app, const WindowRef& window, const Json&) {
  // The bootstrap events are emitted before the window is revealed.
  window::emit_bootstrap_stub_events(app, window);
  window::reveal_main_window(app);
  return ack();
}

Result<Json> window_minimize(const AppHandle& app, const WindowRef& window, const Json&) {
  if (auto done = app.shell->window_minimize(window.label); !done) return fail(window_control_error(done.error()));
  return ack();
}

Result<Json> window_toggle_maximize(const AppHandle& app, const WindowRef& window, const Json&) {
  const auto maximized = app.shell->window_is_maximized(window.label);
  if (!maximized) return fail(window_control_error(maximized.error()));
  // Picks the opposite of the current state: a maximized window is unmaximized, any other is
  // maximized. The change event is sent only after that call succeeds.
  const auto done = *maximized ? app.shell->window_unmaximize(window.label) : app.shell->window_maximize(window.label);
  if (!done) return fail(window_control_error(done.error()));
  window::emit_window_maximize_change(app, window);
  return ack();
}

Result<Json> window_close(const AppHandle& app, const WindowRef& window, const Json&) {
  // The close error is passed through as it comes, not wrapped as WINDOW_CONTROL_FAILED.
  if (auto closed = window::close_main_window_to_tray(app, window); !closed) return fail(closed.error());
  return ack();
}

Result<Json> window_is_maximized(const AppHandle& app, const WindowRef& window, const Json&) {
  const auto maximized = app.shell->window_is_maximized(window.label);
  if (!maximized) return fail(window_control_error(maximized.error()));
  return Json{{"isMaximized", *maximized}};
}

}  // namespace tarv::channels
