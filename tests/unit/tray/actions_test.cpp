// Clicks on the status-bar menu: which ids act, what a mode or node click
// stores and announces, the toggle's busy flag, the window item and quit.
#include "tray/actions.h"

#include "core/log.h"
#include "fakes/loopback.h"
#include "fakes/test_app.h"
#include "store/settings.h"
#include "tray/refresh.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <thread>

namespace tarv::tray {
namespace {

// Fixture with one package (sid 1, nodes n1 and n2) and an initialized status-bar item; log
// messages are collected under a mutex because the toggle reports from another thread.
struct Clicks : ::testing::Test {
  fakes::TestApp t;
  AppHandle app;
  std::mutex mutex;
  std::vector<std::string> lines;

  void SetUp() override {
    // Nothing answers as sing-box's control API.
    const std::string url = "http://127.0.0.1:" + std::to_string(fakes::unused_loopback_port());
    ::setenv("SINGBOX_CLASH_API_URL", url.c_str(), 1);
    app = t.handle();
    t.state.tray_package_nodes.set({{1, {{"n1", "One", ""}, {"n2", "Two", ""}}}});
    // Initialization must run on the main loop; the events it raises are cleared next so each test
    // sees only what its own clicks announce.
    t.shell.run_as_main([&] { ASSERT_TRUE(initialize_tray(app)); });
    t.shell.clear_events();
    // Captures every log message whatever its level; TearDown removes the capture so no later
    // message reaches this fixture after it is gone.
    log::set_capture([this](log::Level, std::string_view, std::string_view message) {
      std::lock_guard lock(mutex);
      lines.emplace_back(message);
    });
  }
  void TearDown() override {
    log::set_capture(nullptr);
    ::unsetenv("SINGBOX_CLASH_API_URL");
  }

  // Menu events come on the main loop.
  void click(std::string_view id) {
    t.shell.run_as_main([&] { handle_tray_menu_event(app, id); });
  }
  // Returns a copy taken under the lock, safe to read while a background toggle may still be
  // logging.
  std::vector<std::string> warnings() {
    std::lock_guard lock(mutex);
    return lines;
  }
  store::UserSelection stored() { return store::load_selection(app).value(); }
  // Counts operations whose text starts with "tray_set_menu", one per menu rebuild.
  std::size_t menu_sets() {
    std::size_t n = 0;
    for (const auto& op : t.shell.operations()) n += op.starts_with("tray_set_menu");
    return n;
  }
  // Keeps only the payloads of "selection:onChange" events, in the order they were raised.
  std::vector<Json> selection_events() {
    std::vector<Json> out;
    for (const auto& e : t.shell.events()) {
      if (e.event == "selection:onChange") out.push_back(e.payload);
    }
    return out;
  }
};

// Ids must match exactly: prefixes alone, case changes, trailing spaces and near misses cause no
// shell operation, event, exit or warning.
TEST_F(Clicks, OtherIdsAreIgnored) {
  const auto ops = t.shell.operations().size();
  for (const char* id : {"", "tray:", "tray:Quit", "tray:quit ", "tray:qui", "tray:toggle-vpn ", "TRAY:TOGGLE-VPN",
                         "tray:open-window2", "tray:mode", "tray:nodes:x", "other:menu:item", "tray:toggle"}) {
    click(id);
  }
  EXPECT_EQ(t.shell.operations().size(), ops);
  EXPECT_TRUE(t.shell.events().empty());
  EXPECT_FALSE(t.shell.exit_status());
  EXPECT_TRUE(warnings().empty());
}

// The first mode change is stored, announced once with a numeric timestamp and followed by one
// menu rebuild.
TEST_F(Clicks, ModeClickStoresAnnouncesAndRefreshes) {
  const auto before = menu_sets();
  click("tray:mode:mode.global");
  EXPECT_EQ(stored().mode_key, "mode.global");
  auto events = selection_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["selection"]["modeKey"], "mode.global");
  EXPECT_TRUE(events[0]["ts"].is_number_unsigned());
  EXPECT_EQ(menu_sets(), before + 1);
  // Item 2 is the modes submenu, whose children run direct, split, smart, global, so child 3 is
  // the Global entry.
  EXPECT_TRUE(t.shell.trays()["tarv-main-tray"].menu[2].children[3].checked);

  // The current mode again, or in other letter case: stored, not announced, refreshed.
  for (const char* id : {"tray:mode:mode.global", "tray:mode:MODE.SMART", "tray:mode:"}) {
    click(id);
    EXPECT_EQ(stored().mode_key, "mode.global") << id;
  }
  EXPECT_EQ(selection_events().size(), 1u);
  // One rebuild from the first click plus one for each of the three later clicks gives before + 4.
  EXPECT_EQ(menu_sets(), before + 4);
  EXPECT_TRUE(warnings().empty());
}

// Node ids are trimmed, everything after "tray:node:" is the id even with colons, and an all-blank
// id clears the selection, after which the profile id resolves to "default".
TEST_F(Clicks, NodeClicksTrimAndClear) {
  click("tray:node: n2 ");
  EXPECT_EQ(stored().node_id, std::optional<std::string>("n2"));
  EXPECT_EQ(resolve_profile_id_for_tray(app), "n2");
  click("tray:node:a:b:c");
  EXPECT_EQ(stored().node_id, std::optional<std::string>("a:b:c"));
  click("tray:node:   ");
  EXPECT_EQ(stored().node_id, std::nullopt);
  EXPECT_EQ(resolve_profile_id_for_tray(app), "default");
  auto events = selection_events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]["selection"]["nodeId"], "n2");
  EXPECT_EQ(events[1]["selection"]["nodeId"], "a:b:c");
  // Clearing the node is still announced, with a null nodeId.
  EXPECT_TRUE(events[2]["selection"]["nodeId"].is_null());
}

TEST_F(Clicks, StoreFailureWarnsOnceAndAnnouncesNothing) {
  auto dir = t.shell.app_data_dir().value();
  // The store file becomes a directory: it can be neither read nor replaced.
  std::filesystem::remove(dir / "secure-store.json");
  std::filesystem::create_directories(dir / "secure-store.json");
  const auto before = menu_sets();
  click("tray:node:n2");
  EXPECT_TRUE(selection_events().empty());
  EXPECT_EQ(menu_sets(), before);
  auto lines = warnings();
  ASSERT_EQ(lines.size(), 1u);
  // The failed save produces exactly one warning and neither an event nor a menu rebuild.
  EXPECT_TRUE(lines[0].starts_with("[tray] Failed to switch node: AppError {")) << lines[0];
}

// A toggle click while the busy flag is set is dropped with no shell operation at all.
TEST_F(Clicks, ToggleWhileBusyIsDroppedAndRunnerRefusalClearsTheFlag) {
  t.state.tray_toggle_in_progress = true;
  const auto ops = t.shell.operations().size();
  click("tray:toggle-vpn");
  EXPECT_EQ(t.shell.operations().size(), ops);
  t.state.tray_toggle_in_progress = false;

  // A page operation holds the runner.
  t.state.vpn_operation_in_progress = true;
  const auto before = menu_sets();
  click("tray:toggle-vpn");
  // The toggle runs off the main loop, so both waits poll every 5 ms for up to 500 rounds (about
  // 2.5 s) until the flag clears and the second rebuild lands.
  for (int i = 0; i < 500 && t.state.tray_toggle_in_progress.load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (int i = 0; i < 500 && menu_sets() < before + 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(t.state.tray_toggle_in_progress.load());
  EXPECT_EQ(menu_sets(), before + 2);  // disabled, then enabled again
  // Item 0 is the toggle, enabled again once the refused attempt has cleared the busy flag.
  EXPECT_TRUE(t.shell.trays()["tarv-main-tray"].menu[0].enabled);
  auto lines = warnings();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[tray] Failed to toggle VPN from tray: "), std::string::npos);
  EXPECT_NE(lines[0].find("VPN_OPERATION_IN_PROGRESS"), std::string::npos);
  t.state.vpn_operation_in_progress = false;
}

// The window starts hidden; the window item must both show and focus it.
TEST_F(Clicks, WindowItemRevealsTheWindow) {
  t.shell.set_window("main", true);
  click("tray:open-window");
  auto window = t.shell.window("main");
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->visible);
  EXPECT_TRUE(window->focused);
}

// Quit sets the exit flag, stops traffic-title polling and bumps its generation by one so running
// pollers see they are stale, then removes the item.
TEST_F(Clicks, QuitHidesTheItemOnceAndExits) {
  t.state.traffic_title_polling_active = true;
  const auto generation = t.state.traffic_title_generation.load();
  click("tray:quit");
  EXPECT_TRUE(t.state.exit_requested.load());
  EXPECT_FALSE(t.state.traffic_title_polling_active.load());
  EXPECT_EQ(t.state.traffic_title_generation.load(), generation + 1);
  EXPECT_FALSE(t.shell.tray_exists("tarv-main-tray"));
  // The stop ends the loop itself, with status 0.
  EXPECT_EQ(t.shell.wait_exit(), std::optional<int>(0));
  // A refresh after the item is gone changes nothing.
  t.shell.run_as_main([&] { EXPECT_EQ(refresh_tray(app).error().code, "TRAY_NOT_INITIALIZED"); });

  // A second quit while exiting changes nothing: the exit ends itself.
  const auto ops = t.shell.operations().size();
  // A second quit during exit makes no shell call and leaves the generation where the first quit
  // put it.
  click("tray:quit");
  EXPECT_EQ(t.shell.operations().size(), ops);
  EXPECT_EQ(t.state.traffic_title_generation.load(), generation + 1);
}

}  // namespace
}  // namespace tarv::tray
