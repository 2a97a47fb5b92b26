#pragma once
// The status-bar icon by mode and on/off state, loaded once per file, and the
// tooltip saying the same in words.
#include "core/app_error.h"
#include "core/app_handle.h"
#include "core/bridge_state.h"

#include <string>
#include <string_view>

namespace tarv::tray {

// "mode.<smart|split|direct|global>.<on|off>.png"; every unknown key is smart.
std::string tray_icon_file_name(std::string_view mode_key, bool vpn_active);

// The image from the resource folder's "tray" directory, the source tree's
// copy, or "resources/tray" below the working directory, in that order.
// Fails with "TRAY_ICON_NOT_FOUND" or "TRAY_ICON_LOAD_FAILED"; only a good
// image is cached.
Result<TrayIconImage> tray_icon_image(const AppHandle& app, BridgeState& state, std::string_view mode_key,
                                      bool vpn_active);

std::string tray_tooltip(std::string_view mode_key, bool vpn_active, std::string_view language);

}  // namespace tarv::tray
