#pragma once
// Channels: Lifetime of the page and its window.
#include "app/bridge/channel.h"

namespace tarv::channels {

// "app:consumeStartupAutoRefresh"
Result<Json> app_consume_startup_auto_refresh(const AppHandle& app, const WindowRef& window, const Json& payload);
// "app:notifyBootstrapComplete"
Result<Json> app_notify_bootstrap_complete(const AppHandle& app, const WindowRef& window, const Json& payload);
// "window:minimize"
Result<Json> window_minimize(const AppHandle& app, const WindowRef& window, const Json& payload);
// "window:toggleMaximize"
Result<Json> window_toggle_maximize(const AppHandle& app, const WindowRef& window, const Json& payload);
// "window:close"
Result<Json> window_close(const AppHandle& app, const WindowRef& window, const Json& payload);
// "window:isMaximized"
Result<Json> window_is_maximized(const AppHandle& app, const WindowRef& window, const Json& payload);

}  // namespace tarv::channels
