#pragma once
// What one status-bar refresh shows, captured afresh each time from the
// settings, the selection, the node lists and the VPN status.
#include "core/app_handle.h"
#include "core/bridge_state.h"

#include <optional>
#include <string>
#include <vector>

namespace tarv::tray {

inline constexpr std::string_view kMainTrayId = "tarv-main-tray";

struct TraySnapshot {
  std::string status = "disconnected";
  std::vector<TrayNodeOption> nodes;
  std::optional<TrayNodeOption> selected_node;
  std::string language;
  std::string mode_key = "mode.smart";
  bool vpn_active = false;
  bool toggle_in_progress = false;
};

// Never fails: a source that cannot be read gives its default.
TraySnapshot capture_tray_snapshot(const AppHandle& app, BridgeState& state);

}  // namespace tarv::tray
