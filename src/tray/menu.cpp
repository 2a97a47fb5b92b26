/*
 * Builds the status-bar menu as data from one snapshot. Small helpers make plain, check, separator
 * and submenu items. build_tray_menu puts them in the seven fixed top-level positions that the
 * symbol plan addresses by index. Item ids are built from the constant ids and prefixes that
 * handle_tray_menu_event parses back. Every label comes from the shared texts in the snapshot's
 * language.
 */
#include "tray/menu.h"

#include "core/values.h"
#include "texts/messages.h"

namespace tarv::tray {
namespace {

MenuItemSpec plain(std::string id, std::string text, bool enabled) {
  MenuItemSpec item;
  item.id = std::move(id);
  item.text = std::move(text);
  item.enabled = enabled;
  return item;
}

// Check items are always enabled; only their checked state varies.
MenuItemSpec check(std::string id, std::string text, bool checked) {
  MenuItemSpec item = plain(std::move(id), std::move(text), true);
  item.kind = MenuItemSpec::Kind::Check;
  item.checked = checked;
  return item;
}

MenuItemSpec separator() {
  MenuItemSpec item;
  item.kind = MenuItemSpec::Kind::Separator;
  return item;
}

// Submenus carry no id, so a click on a submenu title matches nothing in handle_tray_menu_event.
MenuItemSpec submenu(std::string text, bool enabled) {
  MenuItemSpec item = plain({}, std::move(text), enabled);
  item.kind = MenuItemSpec::Kind::Submenu;
  return item;
}

// Two regional indicator symbols: each capital's code point plus 0x1F1A5.
std::string flag_of(std::string_view country) {
  std::string out;
  for (char c : country) {
    const char32_t cp = static_cast<char32_t>(c) + 0x1F1A5;
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// Lower-case codes fail this test, but the node lists upper-case the country before it gets here.
bool is_flag_code(std::string_view country) {
  return country.size() == 2 && country[0] >= 'A' && country[0] <= 'Z' && country[1] >= 'A' && country[1] <= 'Z';
}

}  // namespace

std::string_view mode_label_key(std::string_view mode_key) {
  if (mode_key == "mode.split") return "home.mode.split";
  if (mode_key == "mode.direct") return "home.mode.direct";
  if (mode_key == "mode.global") return "home.mode.global";
  return "home.mode.smart";
}

std::string node_menu_label(const TrayNodeOption& node, std::string_view language) {
  std::string base(trim_white_space(node.name));
  if (base.empty()) base = texts::shared_message(language, "node.unnamed");
  // A node without a flag code shows just its name.
  if (!is_flag_code(node.country)) return base;
  return flag_of(node.country) + " " + base;
}

std::string selected_node_menu_label(const TraySnapshot& snapshot) {
  // Smart and direct show the mode's own text even when nodes exist, in line with the node submenu
  // being disabled in those modes.
  if (snapshot.mode_key == "mode.smart") return texts::shared_message(snapshot.language, "tray.node.smartMode");
  if (snapshot.mode_key == "mode.direct") return texts::shared_message(snapshot.language, "tray.node.directMode");
  if (snapshot.selected_node) return node_menu_label(*snapshot.selected_node, snapshot.language);
  return texts::shared_message(snapshot.language, "tray.node.none");
}

AppError menu_build_error(std::string_view reason) {
  return app_error("TRAY_MENU_BUILD_FAILED", "Failed to build tray menu", Json{{"reason", std::string(reason)}});
}

Result<MenuSpec> build_tray_menu(const AppHandle&, const TraySnapshot& snapshot) {
  const std::string& lang = snapshot.language;
  auto text = [&](std::string_view key) { return texts::shared_message(lang, key); };

  MenuItemSpec toggle = plain(std::string(kToggleItemId),
                              text(snapshot.vpn_active ? "tray.vpn.action.disable" : "tray.vpn.action.enable"),
                              snapshot.status != "connecting" && !snapshot.toggle_in_progress);

  MenuItemSpec modes = submenu(text(mode_label_key(snapshot.mode_key)), true);
  for (std::string_view mode : kMenuModeOrder) {
    // Ids look like "tray:mode:mode.split", and only the current mode is checked.
    modes.children.push_back(
        check(std::string(kModeItemPrefix) + std::string(mode), text(mode_label_key(mode)), mode == snapshot.mode_key));
  }

  // Only split and global pick a node; the snapshot has already mapped every other key to smart.
  const bool node_mode = snapshot.mode_key != "mode.smart" && snapshot.mode_key != "mode.direct";
  MenuItemSpec nodes = submenu(selected_node_menu_label(snapshot), node_mode && !snapshot.nodes.empty());
  if (snapshot.nodes.empty()) {
    // No fixed id: it can never be chosen.
    nodes.children.push_back(plain({}, text("tray.node.emptyOption"), false));
  } else {
    for (const auto& node : snapshot.nodes) {
      // At most one node is checked, since ids are unique within a package's list.
      const bool selected = snapshot.selected_node && snapshot.selected_node->id == node.id;
      nodes.children.push_back(check(std::string(kNodeItemPrefix) + node.id, node_menu_label(node, lang), selected));
    }
  }

  MenuSpec menu;
  // Keep this order: tray_menu_symbol_plan refers to these items by their positions.
  menu.reserve(7);
  menu.push_back(std::move(toggle));
  menu.push_back(separator());
  menu.push_back(std::move(modes));
  menu.push_back(std::move(nodes));
  menu.push_back(separator());
  menu.push_back(plain(std::string(kOpenWindowItemId), text("tray.window.open"), true));
  menu.push_back(plain(std::string(kQuitItemId), text("tray.app.quit"), true));
  return menu;
}

}  // namespace tarv::tray
