/*
 * Page-bridge handlers for the startup auto-refresh and bootstrap notices and for the window
 * buttons: minimize, toggle maximize, close and the maximized query. Each fails with
 * bridge_command_stub under its own channel name, echoing the payload, and touches neither the
 * handle's state nor the window.
 */
#include "core/channels/lifetime_window.h"

namespace tarv::channels {

Result<Json> app_consume_startup_auto_refresh(const AppHandle&, const WindowRef&, const Json& payload) {
  return std::unexpected(bridge_command_stub("app:consumeStartupAutoRefresh", payload));
}

Result<Json> app_notify_bootstrap_complete(const AppHandle&, const WindowRef&, const Json& payload) {
  return std::unexpected(bridge_command_stub("app:notifyBootstrapComplete", payload));
}

// Because the WindowRef is unused, the window is left as it is.
Result<Json> window_minimize(const AppHandle&, const WindowRef&, const Json& payload) {
  return std::unexpected(bridge_command_stub("window:minimize", payload));
}

Result<Json> window_toggle_maximize(const AppHandle&, const WindowRef&, const Json& payload) {
  return std::unexpected(bridge_command_stub("window:toggleMaximize", payload));
}

Result<Json> window_close(const AppHandle&, const WindowRef&, const Json& payload) {
  return std::unexpected(bridge_command_stub("window:close", payload));
}

Result<Json> window_is_maximized(const AppHandle&, const WindowRef&, const Json& payload) {
  return std::unexpected(bridge_command_stub("window:isMaximized", payload));
}

}  // namespace tarv::channels
