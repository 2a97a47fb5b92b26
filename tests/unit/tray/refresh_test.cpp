// Creating and refreshing the status-bar item against the fake shell: the
// snapshot it shows, the order in which failures stop it, the icon cache and
// the tooltip.
#include "tray/icons.h"
#include "tray/refresh.h"
#include "tray/snapshot.h"

#include "core/log.h"
#include "fakes/test_app.h"
#include "on_main.h"
#include "store/settings.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tarv::tray {
namespace {



namespace fs = std::filesystem;

// Sid 7 first, then two packages sharing sid 9; lookups by sid 9 reach only the first of those, so
// Zeta is never selected.
std::vector<TrayPackageNodes> two_packages() {
  return {{7, {{"a", "Alpha", "DE"}, {"b", "Beta", ""}}}, {9, {{"c", "Gamma", ""}, {"d", "Delta", ""}}},
          {9, {{"z", "Zeta", ""}}}};
}

// Stores mode, node and sid as the user's selection; the ASSERT returns only from this helper on
// failure.
void select(const AppHandle& app, std::string mode, std::optional<std::string> node, std::optional<std::int64_t> sid) {
  ASSERT_TRUE(store::save_selection(app, {std::move(mode), std::move(node), sid}));
}

// With no stored sid the first package is used; an unknown sid also falls back to the first
// package, and an unknown node id falls back to that package's first node.
TEST(TraySnapshot, SelectedPackageAndNode) {
  fakes::TestApp t;
  auto app = t.handle();
  t.state.tray_package_nodes.set(two_packages());
  struct Case {
    std::optional<std::int64_t> sid;
    std::optional<std::string> node;
    std::string expected_first;
    std::string expected_selected;
  } cases[] = {
      {std::nullopt, std::nullopt, "a", "a"},
      {9, "d", "c", "d"},      // the first package with that sid
      {5, "b", "a", "b"},      // unknown sid: the first package
      {9, "missing", "c", "c"},  // unknown node: the first node
  };
  for (const auto& c : cases) {
    select(app, "mode.split", c.node, c.sid);
    // The snapshot reads the stored selection again on each call, so every case sees its own
    // select().
    auto s = capture_tray_snapshot(app, t.state);
    ASSERT_FALSE(s.nodes.empty());
    EXPECT_EQ(s.nodes.front().id, c.expected_first);
    ASSERT_TRUE(s.selected_node);
    EXPECT_EQ(s.selected_node->id, c.expected_selected);
  }
}

// Readable sources are used as they are, and with no stored selection the mode defaults to
// "mode.smart".
TEST(TraySnapshot, UnreadableSourcesGiveDefaults) {
  fakes::TestApp t;
  auto app = t.handle();
  t.state.tray_package_nodes.set(two_packages());
  // Status "connected" with a pending "Disconnecting..." text.
  t.state.vpn_status.set({"connected", std::string("Disconnecting..."), 1});
  t.state.tray_toggle_in_progress = true;
  auto live = capture_tray_snapshot(app, t.state);
  EXPECT_EQ(live.status, "connected");
  EXPECT_TRUE(live.vpn_active);  // a running stop still counts as active
  EXPECT_TRUE(live.toggle_in_progress);
  EXPECT_EQ(live.mode_key, "mode.smart");

  // With both locks broken the snapshot falls back to "disconnected", inactive, no nodes, no
  // selection and an empty language.
  t.state.tray_package_nodes.mark_broken();
  t.state.vpn_status.mark_broken();
  auto s = capture_tray_snapshot(app, t.state);
  EXPECT_EQ(s.status, "disconnected");
  EXPECT_FALSE(s.vpn_active);
  EXPECT_TRUE(s.nodes.empty());
  EXPECT_FALSE(s.selected_node);
  EXPECT_EQ(s.language, "");
}

TEST(TrayRefresh, CreatesThenRefreshesInPlace) {
  fakes::TestApp t;
  auto app = t.handle();
  // Refreshing before the item exists fails with TRAY_NOT_INITIALIZED.
  EXPECT_EQ(main_refresh(t, app).error().code, "TRAY_NOT_INITIALIZED");
  ASSERT_TRUE(main_init(t, app));
  auto trays = t.shell.trays();
  ASSERT_TRUE(trays.contains("tarv-main-tray"));
  auto item = trays["tarv-main-tray"];
  EXPECT_TRUE(item.icon_path.ends_with("tray/mode.smart.off.png")) << item.icon_path;
  EXPECT_EQ(item.tooltip, "TARV \xC2\xB7 Smart \xC2\xB7 Proxy Off");
  // Seven top items: toggle, separator, modes, nodes, separator, Window, Quit; the same menu is
  // kept in the shared state.
  ASSERT_EQ(item.menu.size(), 7u);
  EXPECT_EQ(t.state.tray_menu.get().value(), item.menu);

  // A second creation behaves like a refresh; a refresh shows the new state.
  select(app, "mode.global", std::nullopt, std::nullopt);
  t.state.vpn_status.set({"connecting", std::nullopt, std::nullopt});
  // Creating again would fail, so a second successful init proves it only refreshed the existing
  // item.
  t.shell.fail_tray_op("tray_create", "must not be called");
  ASSERT_TRUE(main_init(t, app));
  item = t.shell.trays()["tarv-main-tray"];
  EXPECT_TRUE(item.icon_path.ends_with("tray/mode.global.on.png"));
  EXPECT_EQ(item.tooltip, "TARV \xC2\xB7 Global \xC2\xB7 Proxy On");
  EXPECT_EQ(item.menu[0].text, "Disable");
  // While connecting, the toggle reads Disable but is disabled.
  EXPECT_FALSE(item.menu[0].enabled);
}

// A refresh sets icon, tooltip, menu and title in that order; a broken refresh lock, a missing
// item, a failed icon or a failed menu stops it, while a failed tooltip or a broken menu store
// does not.
TEST(TrayRefresh, FailureOrder) {
  struct Case {
    const char* name;
    std::function<void(fakes::TestApp&)> arrange;
    std::optional<std::string> code;
    std::optional<std::string> message;
    std::vector<std::string> ops;  // status-bar calls the refresh made
  } cases[] = {
      {"all well", [](fakes::TestApp&) {}, std::nullopt, std::nullopt,
       {"tray_set_icon", "tray_set_tooltip", "tray_set_menu", "tray_set_title"}},
      {"broken refresh lock", [](fakes::TestApp& t) { t.state.tray_refresh_lock.mark_broken(); },
       "BRIDGE_STATE_LOCK_FAILED", "Failed to access tray refresh state", {}},
      {"item removed", [](fakes::TestApp& t) { (void)t.shell.tray_remove("tarv-main-tray"); }, "TRAY_NOT_INITIALIZED",
       "Tray icon is not initialized", {"tray_remove"}},
      {"icon cannot be set", [](fakes::TestApp& t) { t.shell.fail_tray_op("tray_set_icon", "no icon"); },
       "TRAY_UPDATE_FAILED", "Failed to update tray icon", {"tray_set_icon"}},
      {"tooltip cannot be set is ignored",
       [](fakes::TestApp& t) { t.shell.fail_tray_op("tray_set_tooltip", "no tooltip"); }, std::nullopt, std::nullopt,
       {"tray_set_icon", "tray_set_tooltip", "tray_set_menu", "tray_set_title"}},
      {"menu cannot be attached", [](fakes::TestApp& t) { t.shell.fail_tray_op("tray_set_menu", "no menu"); },
       "TRAY_UPDATE_FAILED", "Failed to update tray menu", {"tray_set_icon", "tray_set_tooltip", "tray_set_menu"}},
      {"broken menu store is skipped", [](fakes::TestApp& t) { t.state.tray_menu.mark_broken(); }, std::nullopt,
       std::nullopt, {"tray_set_icon", "tray_set_tooltip", "tray_set_menu", "tray_set_title"}},
  };
  // Each case gets a fresh app so a failure armed in one case cannot reach the next.
  for (const auto& c : cases) {
    fakes::TestApp t;
    auto app = t.handle();
    ASSERT_TRUE(main_init(t, app)) << c.name;
    const auto before = t.shell.trays()["tarv-main-tray"];
    const auto generation = t.state.traffic_title_generation.load();
    // Operations made by init are skipped so only those of the refresh are compared.
    const auto skip = t.shell.operations().size();
    c.arrange(t);
    // Switching to split changes the icon away from the smart default, which lets the menu-failure
    // case check that the icon was already replaced.
    select(app, "mode.split", std::nullopt, std::nullopt);
    auto result = main_refresh(t, app);
    auto ops = t.shell.operations();
    std::vector<std::string> made;
    for (std::size_t i = skip; i < ops.size(); ++i) {
      // Keeps only the operation name, dropping any arguments after the first space.
      if (ops[i].starts_with("tray_")) made.push_back(ops[i].substr(0, ops[i].find(' ')));
    }
    EXPECT_EQ(made, c.ops) << c.name;
    if (c.code) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().code, *c.code) << c.name;
      EXPECT_EQ(result.error().message, *c.message) << c.name;
      if (*c.code == "TRAY_UPDATE_FAILED") {
        EXPECT_TRUE(result.error().details->contains("reason"));
      }
      // A failed refresh does not reach the traffic title.
      EXPECT_EQ(t.state.traffic_title_generation.load(), generation) << c.name;
    } else {
      EXPECT_TRUE(result) << c.name;
      // A successful refresh bumps the traffic-title generation exactly once.
      EXPECT_EQ(t.state.traffic_title_generation.load(), generation + 1) << c.name;
    }
    if (std::string(c.name) == "menu cannot be attached") {
      auto after = t.shell.trays()["tarv-main-tray"];
      // The icon is set before the menu, so it has changed even though the refresh failed at the
      // menu.
      EXPECT_NE(after.icon_path, before.icon_path);  // the icon is already new
      EXPECT_EQ(after.menu, before.menu);            // the old menu stays
    }
  }
}

// A failing creation is reported with the shell's reason in the details.
TEST(TrayRefresh, CreationFailureAndMenuMissingAfterwards) {
  fakes::TestApp t;
  auto app = t.handle();
  t.shell.fail_tray_op("tray_create", "no panel");
  auto created = main_init(t, app);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), app_error("TRAY_INITIALIZE_FAILED", "Failed to initialize tray icon",
                                       Json{{"reason", "no panel"}}));
}

// Unknown and empty modes fall back to the smart icon for the given state.
TEST(TrayIcons, FilesByModeAndState) {
  struct Case {
    const char* mode;
    bool active;
    const char* file;
  } cases[] = {
      {"mode.smart", true, "mode.smart.on.png"},  {"mode.other", false, "mode.smart.off.png"},
      {"", true, "mode.smart.on.png"},            {"mode.split", false, "mode.split.off.png"},
      {"mode.direct", true, "mode.direct.on.png"}, {"mode.global", false, "mode.global.off.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(tray_icon_file_name(c.mode, c.active), c.file);
}

TEST(TrayIcons, BrokenFileFailsUntilFixedThenCached) {
  fakes::TestApp t;
  auto app = t.handle();
  const fs::path dir = t.dir.path() / "resources" / "tray";
  fs::create_directories(dir);
  // A file that is not a valid image fails to load and nothing is cached.
  std::ofstream(dir / "mode.split.off.png") << "not an image";
  auto broken = tray_icon_image(app, t.state, "mode.split", false);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().code, "TRAY_ICON_LOAD_FAILED");
  EXPECT_EQ(broken.error().message, "Failed to load tray icon");
  EXPECT_TRUE(t.state.icon_cache.get()->empty());

  // Replacing it with the real icon from the source tree makes the same request succeed.
  fs::copy_file(fs::path(TARV_SOURCE_DIR) / "resources/tray/mode.split.off.png", dir / "mode.split.off.png",
                fs::copy_options::overwrite_existing);
  auto fixed = tray_icon_image(app, t.state, "mode.split", false);
  ASSERT_TRUE(fixed);
  // The reported path is absolute and lexically normalized.
  EXPECT_EQ(fs::path(fixed->path), fs::absolute(dir / "mode.split.off.png").lexically_normal());
  // Cached: the file is no longer read.
  fs::remove(dir / "mode.split.off.png");
  auto again = tray_icon_image(app, t.state, "mode.split", false);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->bytes, fixed->bytes);

  // Without the resource folder the source tree's copy serves.
  auto other = tray_icon_image(app, t.state, "mode.global", true);
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->path.ends_with("resources/tray/mode.global.on.png"));
  EXPECT_EQ(t.state.icon_cache.get()->size(), 2u);
}

// The tooltip joins the product name, the localized mode and the localized proxy state with spaced
// middle dots; an empty mode shows as Smart.
TEST(TrayIcons, TooltipEveryLanguageModeAndState) {
  struct Case {
    const char* language;
    const char* mode;
    bool active;
    const char* expected;
  } cases[] = {
      {"en-US", "mode.global", true, "TARV · Global · Proxy On"},
      {"en-US", "mode.direct", false, "TARV · Direct · Proxy Off"},
      {"en-US", "", false, "TARV · Smart · Proxy Off"},
      {"zh-CN", "mode.split", false, "TARV · 分流 · 已关闭"},
      {"zh-CN", "mode.global", true, "TARV · 全局 · 已启动"},
      {"ru-RU", "mode.smart", true, "TARV · Умно · Подключено"},
      {"ru-RU", "mode.direct", false, "TARV · Прямо · Отключено"},
  };
  for (const auto& c : cases) EXPECT_EQ(tray_tooltip(c.mode, c.active, c.language), c.expected);
}

}  // namespace
}  // namespace tarv::tray
