/*
 * Page-bridge handlers for reading and writing settings and the node selection. All four fail with
 * bridge_command_stub under their channel names, so no setting or selection is read or stored
 * through them.
 */
#include "core/channels/settings_selection.h"

namespace tarv::channels {

Result<Json> settings_get(const AppHandle&, const WindowRef&, const Json& payload) {
  return std::unexpected(bridge_command_stub("settings:get", payload));
}

Result<Json> settings_set(const AppHandle&, const WindowRef&, const Json& payload) {
  return std::unexpected(bridge_command_stub("settings:set", payload));
}

Result<Json> selection_get(const AppHandle&, const WindowRef&, const Json& payload) {
  return std::unexpected(bridge_command_stub("selection:get", payload));
}

Result<Json> selection_set(const AppHandle&, const WindowRef&, const Json& payload) {
  return std::unexpected(bridge_command_stub("selection:set", payload));
}

}  // namespace tarv::channels
