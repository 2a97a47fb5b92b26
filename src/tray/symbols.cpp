/*
 * Plans which named symbols go with which menu items, by top-level position and, for the mode
 * submenu, by child index. Each entry gives candidate names in order, a second list of names, and
 * the text key that matches the item's label. apply_macos_tray_menu_symbols does nothing here and
 * always succeeds.
 */
#include "tray/symbols.h"

#include "tray/menu.h"

#include <array>

namespace tarv::tray {
namespace {

std::vector<std::string_view> mode_candidates(std::string_view mode_key) {
  if (mode_key == "mode.smart") return {"brain.head.profile", "brain", "sparkles", "wand.and.stars"};
  if (mode_key == "mode.split") return {"flame.fill", "square.split.2x1", "line.3.horizontal.decrease.circle"};
  if (mode_key == "mode.direct") return {"warninglight", "arrow.right", "line.diagonal"};
  if (mode_key == "mode.global") return {"globe", "network"};
  // An unknown mode key gets an empty candidate list.
  return {};
}

std::string_view node_description_key(std::string_view mode_key) {
  if (mode_key == "mode.smart") return "tray.node.smartMode";
  if (mode_key == "mode.direct") return "tray.node.directMode";
  // These are the keys selected_node_menu_label uses for smart and direct; split and global get
  // the none text here, not the node's name.
  return "tray.node.none";
}

}  // namespace

std::vector<MenuSymbolPlanEntry> tray_menu_symbol_plan(const MenuSymbolInput& input, std::size_t top_level_count,
                                                       std::size_t mode_entry_count) {
  std::vector<MenuSymbolPlanEntry> plan;
  // Each entry is added only when its position exists, so a shorter menu gets a shorter plan.
  if (top_level_count > 0) {
    plan.push_back({0, std::nullopt,
                    {input.vpn_active ? std::string_view("bolt.slash.fill") : std::string_view("bolt.fill")},
                    {},
                    input.vpn_active ? "tray.vpn.action.disable" : "tray.vpn.action.enable"});
  }
  if (top_level_count > 2) {
    plan.push_back({2, std::nullopt, mode_candidates(input.mode_key), {"arcade.stick", "list.bullet"},
                    mode_label_key(input.mode_key)});
  }
  if (top_level_count > 3) {
    plan.push_back({3, std::nullopt, {"airplane", "location"}, {}, node_description_key(input.mode_key)});
  }
  if (top_level_count > 5) {
    plan.push_back({5, std::nullopt, {"macwindow.and.cursorarrow", "rectangle"}, {}, "tray.window.open"});
  }
  if (top_level_count > 6) plan.push_back({6, std::nullopt, {"xmark.circle", "xmark"}, {}, "tray.app.quit"});
  if (top_level_count > 2) {
    // Child entries follow kMenuModeOrder and stop at the smaller of the four modes and
    // mode_entry_count.
    for (std::size_t i = 0; i < kMenuModeOrder.size() && i < mode_entry_count; ++i) {
      plan.push_back({2, i, mode_candidates(kMenuModeOrder[i]), {}, mode_label_key(kMenuModeOrder[i])});
    }
  }
  return plan;
}

Status apply_macos_tray_menu_symbols(const AppHandle&, const TraySnapshot&) {
  // Nothing to hand to the main thread here, so the pass cannot fail; its
  // "nothing applied" line is below the log's minimum level.
  return {};
}

}  // namespace tarv::tray
