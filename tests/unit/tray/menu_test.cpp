// The status-bar menu as data: labels, flags, checks and enablement over
// status, mode and node lists; and the symbol plan that goes with it.
#include "tray/menu.h"
#include "tray/symbols.h"

#include "fakes/test_app.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarv::tray {
namespace {

// One line per item: "-" separator; "> " submenu; "[x]"/"[ ]" check items;
// "(off)" when disabled; the id in braces when it has one.
void describe(const MenuSpec& menu, const std::string& indent, std::vector<std::string>& out) {
  // Writes one line per item in depth-first order, so a submenu's children follow their parent
  // line directly.
  for (const auto& item : menu) {
    std::string line = indent;
    switch (item.kind) {
      // A separator carries no text, id or flags; continue also skips the recursion below.
      case MenuItemSpec::Kind::Separator: out.push_back(indent + "-"); continue;
      case MenuItemSpec::Kind::Submenu: line += "> "; break;
      case MenuItemSpec::Kind::Check: line += item.checked ? "[x] " : "[ ] "; break;
      case MenuItemSpec::Kind::Normal: break;
    }
    line += item.text;
    if (!item.id.empty()) line += " {" + item.id + "}";
    if (!item.enabled) line += " (off)";
    out.push_back(line);
    // Children are written two spaces deeper; items without children add nothing here.
    describe(item.children, indent + "  ", out);
  }
}

// Entry point: starts at the top level with no indent.
std::vector<std::string> describe(const MenuSpec& menu) {
  std::vector<std::string> out;
  describe(menu, "", out);
  return out;
}

// Two-letter country: its label gets a flag prefix.
const TrayNodeOption kTokyo{"jp-1", "Tokyo", "JP"};
// Id with colons, padded name and no country, so its label is the trimmed name alone.
const TrayNodeOption kPlain{"n:2:b", "  Plain  ", ""};
// Three-letter country: no flag prefix in its label.
const TrayNodeOption kUsa{"us", "Dallas", "USA"};

TraySnapshot snapshot_of(std::string status, std::string mode, std::vector<TrayNodeOption> nodes,
                         std::optional<std::size_t> selected, bool toggle = false) {
  TraySnapshot s;
  s.status = std::move(status);
  s.mode_key = std::move(mode);
  s.nodes = std::move(nodes);
  // selected indexes into the given nodes; at() throws when it is out of range.
  if (selected) s.selected_node = s.nodes.at(*selected);
  s.language = "en-US";
  // Only "connecting" and "connected" count as active; every snapshot here uses English.
  s.vpn_active = s.status == "connecting" || s.status == "connected";
  s.toggle_in_progress = toggle;
  return s;
}

// Header line for the modes submenu, then its four check items in the fixed order direct, split,
// smart, global, with only the matching key checked.
std::vector<std::string> modes_block(const std::string& title, const std::string& checked) {
  std::vector<std::string> out{"> " + title};
  for (auto [key, label] : {std::pair{"mode.direct", "Direct"}, {"mode.split", "Split"}, {"mode.smart", "Smart"},
                            {"mode.global", "Global"}}) {
    out.push_back(std::string("  ") + (checked == key ? "[x] " : "[ ] ") + label + " {tray:mode:" + key + "}");
  }
  return out;
}

// Full expected menu: toggle, separator, modes submenu, the given nodes block, separator, Window,
// Quit; with a two-line nodes block that makes 12 lines.
std::vector<std::string> whole(const std::string& toggle, const std::string& mode_title, const std::string& mode_key,
                               std::vector<std::string> nodes_block) {
  std::vector<std::string> out{toggle, "-"};
  for (auto& l : modes_block(mode_title, mode_key)) out.push_back(l);
  for (auto& l : nodes_block) out.push_back(l);
  out.insert(out.end(), {"-", "Window {tray:open-window}", "Quit {tray:quit}"});
  return out;
}

// The nodes submenu title shows the selected node's label in split and global, a disabled
// placeholder in smart and direct, and "No selected node" when global has no nodes. The toggle
// reads Disable only while active and is disabled while connecting or while a tray toggle runs.
TEST(TrayMenu, ModelOverStatusModeAndNodes) {
  fakes::TestApp t;
  const std::string tokyo = "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5 Tokyo";  // JP flag
  struct Case {
    const char* name;
    TraySnapshot snapshot;
    std::vector<std::string> expected;
  } cases[] = {
      {"disconnected, smart, no nodes: the nodes submenu only says so",
       snapshot_of("disconnected", "mode.smart", {}, std::nullopt),
       whole("Enable {tray:toggle-vpn}", "Smart", "mode.smart",
             {"> Auto select (off)", "  No available nodes (off)"})},
      {"connecting: disable text, toggle disabled",
       snapshot_of("connecting", "mode.global", {kTokyo}, 0),
       whole("Disable {tray:toggle-vpn} (off)", "Global", "mode.global",
             {"> " + tokyo, "  [x] " + tokyo + " {tray:node:jp-1}"})},
      {"connected, split, several nodes, the one with colons selected",
       snapshot_of("connected", "mode.split", {kTokyo, kPlain, kUsa}, 1),
       whole("Disable {tray:toggle-vpn}", "Split", "mode.split",
             {"> Plain", "  [ ] " + tokyo + " {tray:node:jp-1}", "  [x] Plain {tray:node:n:2:b}",
              "  [ ] Dallas {tray:node:us}"})},
      {"error with a tray toggle running: enable text, disabled",
       snapshot_of("error", "mode.split", {kTokyo}, 0, true),
       whole("Enable {tray:toggle-vpn} (off)", "Split", "mode.split",
             {"> " + tokyo, "  [x] " + tokyo + " {tray:node:jp-1}"})},
      {"connected with a toggle running is disabled too",
       snapshot_of("connected", "mode.smart", {kTokyo}, 0, true),
       whole("Disable {tray:toggle-vpn} (off)", "Smart", "mode.smart",
             {"> Auto select (off)", "  [x] " + tokyo + " {tray:node:jp-1}"})},
      {"direct still lists the nodes, submenu disabled",
       snapshot_of("disconnected", "mode.direct", {kTokyo, kUsa}, 1),
       whole("Enable {tray:toggle-vpn}", "Direct", "mode.direct",
             {"> No node needed (off)", "  [ ] " + tokyo + " {tray:node:jp-1}", "  [x] Dallas {tray:node:us}"})},
      {"global without nodes: no selected node, disabled",
       snapshot_of("connected", "mode.global", {}, std::nullopt),
       whole("Disable {tray:toggle-vpn}", "Global", "mode.global",
             {"> No selected node (off)", "  No available nodes (off)"})},
  };
  for (const auto& c : cases) {
    // build_tray_menu returns an expected-like result; each case must succeed before its lines are
    // compared.
    auto menu = build_tray_menu(t.handle(), c.snapshot);
    ASSERT_TRUE(menu) << c.name;
    EXPECT_EQ(describe(*menu), c.expected) << c.name;
  }
}

// A flag prefix is added only for exactly two ASCII letters ("USA", "U1", "U" and a non-ASCII
// letter give none); names are trimmed and a blank name becomes the localized "Unnamed node".
TEST(TrayMenu, NodeLabels) {
  struct Case {
    TrayNodeOption node;
    const char* expected;
  } cases[] = {
      {{"1", "New York", "US"}, "\xF0\x9F\x87\xBA\xF0\x9F\x87\xB8 New York"},
      {{"1", "A", "AZ"}, "\xF0\x9F\x87\xA6\xF0\x9F\x87\xBF A"},
      {{"1", "Dallas", "USA"}, "Dallas"},
      {{"1", "Dallas", "U1"}, "Dallas"},
      {{"1", "Dallas", "U"}, "Dallas"},
      {{"1", "Dallas", "\xC3\x9C" "S"}, "Dallas"},
      {{"1", "  Paris \t", ""}, "Paris"},
      {{"1", "   ", "FR"}, "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7 Unnamed node"},
  };
  for (const auto& c : cases) EXPECT_EQ(node_menu_label(c.node, "en-US"), c.expected) << c.node.country;
  // With no country the placeholder stands alone, here in Russian.
  EXPECT_EQ(node_menu_label({"1", "", ""}, "ru-RU"), "Узел без имени");
}

// With no nodes the lines are toggle, separator, modes header, four modes, nodes header,
// empty-list line, separator, Window, Quit, so 2 is the modes header, 7 the nodes header and 10
// the Window item.
TEST(TrayMenu, LanguageOfTheSnapshotThroughout) {
  fakes::TestApp t;
  auto s = snapshot_of("connected", "mode.smart", {}, std::nullopt);
  s.language = "zh-CN";
  auto zh = describe(*build_tray_menu(t.handle(), s));
  EXPECT_EQ(zh.front(), "关闭 {tray:toggle-vpn}");
  EXPECT_EQ(zh[2], "> 智能");
  EXPECT_EQ(zh[7], "> 自动选择 (off)");
  EXPECT_EQ(zh[8], "  暂无可用节点 (off)");
  EXPECT_EQ(zh.back(), "退出 {tray:quit}");
  s.language = "ru-RU";
  s.mode_key = "mode.split";
  auto ru = describe(*build_tray_menu(t.handle(), s));
  // In split mode with no nodes the nodes header falls back to the "no selected node" text.
  EXPECT_EQ(ru[7], "> Нет узлов (off)");
  EXPECT_EQ(ru[10], "Окно {tray:open-window}");
}

TEST(TraySymbols, PlanByPositionModeAndState) {
  // Formats an entry as its candidate symbols, then "|" and the fallback symbols when there are
  // any, then the description key.
  auto names = [](const MenuSymbolPlanEntry& e) {
    std::string out;
    for (auto n : e.candidates) out += std::string(n) + ",";
    if (!e.fallback.empty()) out += "|";
    for (auto n : e.fallback) out += std::string(n) + ",";
    return out + " " + std::string(e.description_key);
  };
  // With 7 top items and 4 mode children the plan covers positions 0, 2, 3, 5 and 6, skipping
  // separators 1 and 4, then lists the submenu entries 2.0 to 2.3 after all top-level ones.
  const auto full = tray_menu_symbol_plan({"en-US", "mode.split", true}, 7, 4);
  std::vector<std::string> got;
  for (const auto& e : full) got.push_back(std::to_string(e.position) + (e.sub_position ? "." + std::to_string(*e.sub_position) : "") + " " + names(e));
  EXPECT_EQ(got, (std::vector<std::string>{
                     "0 bolt.slash.fill, tray.vpn.action.disable",
                     "2 flame.fill,square.split.2x1,line.3.horizontal.decrease.circle,|arcade.stick,list.bullet, home.mode.split",
                     "3 airplane,location, tray.node.none",
                     "5 macwindow.and.cursorarrow,rectangle, tray.window.open",
                     "6 xmark.circle,xmark, tray.app.quit",
                     "2.0 warninglight,arrow.right,line.diagonal, home.mode.direct",
                     "2.1 flame.fill,square.split.2x1,line.3.horizontal.decrease.circle, home.mode.split",
                     "2.2 brain.head.profile,brain,sparkles,wand.and.stars, home.mode.smart",
                     "2.3 globe,network, home.mode.global",
                 }));
  // With 3 top items and no children only 0 and 2 get entries; an unknown inactive mode takes the
  // smart description with only fallback symbols, and the toggle shows the enable symbol.
  const auto idle = tray_menu_symbol_plan({"", "mode.other", false}, 3, 0);
  ASSERT_EQ(idle.size(), 2u);  // positions 0 and 2 only
  EXPECT_EQ(names(idle[0]), "bolt.fill, tray.vpn.action.enable");
  EXPECT_EQ(names(idle[1]), "|arcade.stick,list.bullet, home.mode.smart");
  // Index 2 is position 3, the nodes submenu, whose description follows the mode: smart and direct
  // get their own keys.
  EXPECT_EQ(tray_menu_symbol_plan({"", "mode.smart", false}, 7, 4)[2].description_key, "tray.node.smartMode");
  EXPECT_EQ(tray_menu_symbol_plan({"", "mode.direct", false}, 7, 4)[2].description_key, "tray.node.directMode");
}

}  // namespace
}  // namespace tarv::tray
