#pragma once
// A status-bar menu as plain data: what the tray builds and the shell shows.
#include <string>
#include <vector>

namespace tarv {

// One entry of a status-bar menu, as attached to the item.
struct MenuItemSpec {
  enum class Kind { Normal, Check, Separator, Submenu };
  Kind kind = Kind::Normal;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::string symbol;  // system symbol name, if any
  std::vector<MenuItemSpec> children;
  bool operator==(const MenuItemSpec&) const = default;
};
using MenuSpec = std::vector<MenuItemSpec>;

}  // namespace tarv
