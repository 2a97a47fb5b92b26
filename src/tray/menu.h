#pragma once
// The status-bar menu as plain data, built whole from one snapshot; the
// platform layer draws it. Top-level positions are fixed (the symbol plan
// addresses items by position): 0 toggle, 1 separator, 2 modes, 3 nodes,
// 4 separator, 5 window, 6 quit.
#include "core/app_error.h"
#include "core/app_handle.h"
#include "core/menu.h"
#include "tray/snapshot.h"

#include <array>
#include <string>
#include <string_view>

namespace tarv::tray {

inline constexpr std::string_view kToggleItemId = "tray:toggle-vpn";
inline constexpr std::string_view kOpenWindowItemId = "tray:open-window";
inline constexpr std::string_view kQuitItemId = "tray:quit";
inline constexpr std::string_view kModeItemPrefix = "tray:mode:";
inline constexpr std::string_view kNodeItemPrefix = "tray:node:";

// The order of the mode submenu.
inline constexpr std::array<std::string_view, 4> kMenuModeOrder{"mode.direct", "mode.split", "mode.smart",
                                                                "mode.global"};

// "home.mode.split", "home.mode.direct", "home.mode.global"; "home.mode.smart"
// for every other key.
std::string_view mode_label_key(std::string_view mode_key);

// The node's trimmed name (or the unnamed text), behind its flag when the
// country is two ASCII capitals.
std::string node_menu_label(const TrayNodeOption& node, std::string_view language);
std::string selected_node_menu_label(const TraySnapshot& snapshot);

// "TRAY_MENU_BUILD_FAILED" "Failed to build tray menu" {"reason"}.
AppError menu_build_error(std::string_view reason);

Result<MenuSpec> build_tray_menu(const AppHandle& app, const TraySnapshot& snapshot);

}  // namespace tarv::tray
