#pragma once
// Channels: Settings and the node/mode selection.
#include "app/bridge/channel.h"

namespace tarv::channels {

// "settings:get"
Result<Json> settings_get(const AppHandle& app, const WindowRef& window, const Json& payload);
// "settings:set"
Result<Json> settings_set(const AppHandle& app, const WindowRef& window, const Json& payload);
// "selection:get"
Result<Json> selection_get(const AppHandle& app, const WindowRef& window, const Json& payload);
// "selection:set"
Result<Json> selection_set(const AppHandle& app, const WindowRef& window, const Json& payload);

}  // namespace tarv::channels
