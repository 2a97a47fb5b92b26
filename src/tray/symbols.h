#pragma once
// Which system symbol each status-bar menu item would carry: ordered
// candidate names and the message key describing the image. A pure plan; the
// platform layer decides what to do with it.
#include "core/app_error.h"
#include "core/app_handle.h"
#include "tray/snapshot.h"

#include <string>
#include <string_view>
#include <vector>

namespace tarv::tray {

struct MenuSymbolInput {
  std::string language;
  std::string mode_key;
  bool vpn_active = false;
};

struct MenuSymbolPlanEntry {
  // Top-level position, and for a mode submenu entry its position inside.
  std::size_t position = 0;
  std::optional<std::size_t> sub_position;
  std::vector<std::string_view> candidates;
  // Tried only when `candidates` gave nothing (the top-level mode item).
  std::vector<std::string_view> fallback;
  std::string_view description_key;
};

// Entries for the positions a menu of `top_level_count` items (and a mode
// submenu of `mode_entry_count` entries) has, in the order they are treated.
std::vector<MenuSymbolPlanEntry> tray_menu_symbol_plan(const MenuSymbolInput& input, std::size_t top_level_count,
                                                       std::size_t mode_entry_count);

// Applies the plan to the attached menu through the window shell. This
// platform's indicator menu (dbusmenu through AppIndicator) carries no system
// symbol images, so the Linux layer ignores symbols: nothing is applied, the
// count is 0 and the pass succeeds.
Status apply_macos_tray_menu_symbols(const AppHandle& app, const TraySnapshot& snapshot);

}  // namespace tarv::tray
