// The lifetime rules against the fake shell: run events, window events, the
// start-up steps, the main window's lifecycle and its channels.
#include "core/app_config.h"
#include "app/bridge/lifetime_window.h"
#include "core/log.h"
#include "app/hooks.h"
#include "core/build_settings.h"
#include "fakes/fake_backend.h"
#include "fakes/resource_server.h"
#include "fakes/test_app.h"
#include "tray/traffic_title.h"
#include "window/main_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

namespace tarv {
namespace {

using platform::RunEvent;
using platform::WindowEvent;
using platform::WindowRef;

// Every log line, with the thread that wrote it.
struct LogLines {
  // One captured message and the thread that logged it, so tests can tell main-loop work from
  // background work.
  struct Line {
    std::string message;
    std::thread::id thread;
  };
  std::mutex mutex;
  std::vector<Line> lines;
  // Installing the capture replaces whatever capture was set before, and the destructor clears it.
  LogLines() {
    log::set_capture([this](log::Level, std::string_view, std::string_view message) {
      std::lock_guard lock(mutex);
      lines.push_back({std::string(message), std::this_thread::get_id()});
    });
  }
  ~LogLines() { log::set_capture(nullptr); }
  // Copies out the lines with the given prefix, under the same mutex the capture uses.
  std::vector<Line> starting(std::string_view prefix) {
    std::lock_guard lock(mutex);
    std::vector<Line> out;
    for (const auto& l : lines)
      if (l.message.starts_with(prefix)) out.push_back(l);
    return out;
  }
};

// Tests count stops by this prefix, since each stop of an active runtime leaves this line in the
// log.
constexpr std::string_view kStopLine = "[app] Failed to stop VPN runtime before exit: ";

// Each test gets its own app. The handle is taken in SetUp and pointed at the fixture's own copy
// of the configuration, which outlives it.
struct Lifecycle : ::testing::Test {
  fakes::TestApp t;
  ApplicationConfig config = application_config();
  AppHandle app;
  void SetUp() override {
    app = t.handle();
    app.config = &config;
  }
  // What the desktop does: the hook runs on the main loop.
  void on_main(const std::function<void()>& work) { t.shell.run_as_main(work); }
  // Counts exact matches among the shell's recorded operations.
  std::size_t count_ops(std::string_view op) {
    const auto ops = t.shell.operations();
    return static_cast<std::size_t>(std::count(ops.begin(), ops.end(), std::string(op)));
  }
};

TEST_F(Lifecycle, RunEventsVetoOneExitPerCloseToTrayAndStopOnceAtTheFirstRealExit) {
  // One scripted action; vetoed is the return expected from run_event_hook for Exit steps.
  struct Step {
    enum Kind { CloseMain, CloseOther, Exit, Reopen, FinalExit } kind;
    bool vetoed;  // for Exit
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    // How many stops the case should cause, zero or one.
    int stops;
    bool tray_shown = true;  // a status-bar host took the item
  };
  // Traced: closing the main window while the item is shown arms one veto. The next ExitRequested
  // is vetoed and spends it, so "close then exit" stops nothing, while a further exit stops once.
  // Without a shown item the close arms nothing, and the exit stops.
  const std::vector<Case> cases = {
      // The first real exit request is held while its stop runs; the stop
      // ends the loop itself, and requests meanwhile are held too.
      {"plain exit", {{Step::Exit, true}}, 1},
      {"close then exit is vetoed", {{Step::CloseMain, false}, {Step::Exit, true}}, 0},
      {"a close vetoes exactly one exit", {{Step::CloseMain, false}, {Step::Exit, true}, {Step::Exit, true}}, 1},
      {"each close vetoes one",
       {{Step::CloseMain, false}, {Step::Exit, true}, {Step::Reopen, false}, {Step::CloseMain, false}, {Step::Exit, true}},
       0},
      {"closing another window vetoes nothing", {{Step::CloseOther, false}, {Step::Exit, true}}, 1},
      {"second exit does nothing more", {{Step::Exit, true}, {Step::Exit, true}, {Step::Exit, true}}, 1},
      {"close while exiting is not to tray", {{Step::Exit, true}, {Step::CloseMain, false}, {Step::Exit, true}}, 1},
      {"final exit event does nothing", {{Step::FinalExit, false}}, 0},
      {"with no item on screen a close quits", {{Step::CloseMain, false}, {Step::Exit, true}}, 1, false},
  };
  for (const auto& c : cases) {
    // A fresh app per case keeps flags, trays and the runtime from leaking between cases.
    fakes::TestApp fresh;
    AppHandle h = fresh.handle();
    h.config = &config;
    fresh.shell.set_window("main", true);
    ASSERT_TRUE(fresh.shell.tray_create(platform::TraySpec{std::string(hooks::kMainTrayId), "", "", {}}));
    fresh.shell.set_tray_shown(c.tray_shown);
    // Polling is marked active so that a real exit can be seen turning it off.
    fresh.state.traffic_title_polling_active = true;
    fresh.state.runtime_active = true;  // something to stop
    LogLines logs;
    // Each step runs on the main loop, as the desktop delivers these hooks.
    for (const auto& step : c.steps) fresh.shell.run_as_main([&] {
      switch (step.kind) {
        case Step::CloseMain:
          hooks::window_event_hook(h, WindowRef{"main"}, WindowEvent::CloseRequested);
          hooks::window_event_hook(h, WindowRef{"main"}, WindowEvent::Destroyed);
          break;
        case Step::CloseOther:
          hooks::window_event_hook(h, WindowRef{"about"}, WindowEvent::CloseRequested);
          break;
        case Step::Exit:
          EXPECT_EQ(hooks::run_event_hook(h, RunEvent::ExitRequested), step.vetoed) << c.name;
          break;
        case Step::Reopen:
          EXPECT_FALSE(hooks::run_event_hook(h, RunEvent::Reopen)) << c.name;
          break;
        case Step::FinalExit:
          EXPECT_FALSE(hooks::run_event_hook(h, RunEvent::Exit)) << c.name;
          break;
      }
    });
    // An exit under way ends the loop with status 0 once its stop is done.
    if (c.stops == 1) {
      EXPECT_EQ(fresh.shell.wait_exit(), std::optional<int>(0)) << c.name;
    }
    // Joining the runtime lets a stop finish before its log line and the state are checked.
    fresh.runtime.join();
    EXPECT_EQ(fresh.shell.exit_status().has_value(), c.stops == 1) << c.name;
    const auto stops = logs.starting(kStopLine);
    EXPECT_EQ(static_cast<int>(stops.size()), c.stops) << c.name;
    for (const auto& s : stops) EXPECT_NE(s.thread, fresh.shell.loop_thread()) << c.name << ": the stop ran on the main thread";
    // The item is removed only when a stop happened; vetoed or idle runs keep it.
    EXPECT_EQ(fresh.shell.tray_exists(hooks::kMainTrayId), c.stops == 0) << c.name;
    EXPECT_EQ(fresh.state.exit_requested.load(), c.stops == 1) << c.name;
    if (c.stops == 1) {
      // A real exit bumps the title generation once and turns polling off.
      EXPECT_EQ(fresh.state.traffic_title_generation.load(), 1u) << c.name;
      EXPECT_FALSE(fresh.state.traffic_title_polling_active.load()) << c.name;
    }
  }
}

TEST_F(Lifecycle, TheStatusBarItemGoesBeforeTheStopBegins) {
  t.shell.set_window("main", true);
  ASSERT_TRUE(t.shell.tray_create(platform::TraySpec{std::string(hooks::kMainTrayId), "", "", {}}));
  t.state.runtime_active = true;  // something to stop
  bool tray_present_at_stop = true;
  LogLines logs;
  std::atomic<bool> stopped{false};
  // Replaces the capture with one that records, at the stop line, whether the item still exists.
  // stopped is atomic because the stop runs off the main thread.
  log::set_capture([&](log::Level, std::string_view, std::string_view message) {
    if (message.starts_with(kStopLine)) {
      // The record, not a shell call: the capture runs under the logger's lock.
      tray_present_at_stop = t.shell.trays().contains(std::string(hooks::kMainTrayId));
      stopped = true;
    }
  });
  on_main([&] { EXPECT_TRUE(hooks::run_event_hook(app, RunEvent::ExitRequested)); });
  EXPECT_EQ(t.shell.wait_exit(), std::optional<int>(0));
  EXPECT_TRUE(stopped.load());
  // The item must be gone before the stop starts.
  EXPECT_FALSE(tray_present_at_stop);
}

TEST_F(Lifecycle, WindowEventsFollowTheMainWindow) {
  t.shell.set_window("main", true);
  t.shell.set_maximized("main", true);
  // A resize of the main window reports its maximised state to the page.
  hooks::window_event_hook(app, WindowRef{"main"}, WindowEvent::Resized);
  auto events = t.shell.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "window:onMaximizeChange");
  EXPECT_EQ(events[0].payload, (Json{{"isMaximized", true}}));

  // Closing the main window while no exit is under way marks it closed to the tray and hides the
  // Dock icon.
  hooks::window_event_hook(app, WindowRef{"main"}, WindowEvent::CloseRequested);
  EXPECT_TRUE(t.state.main_window_closed_to_tray.load());
  EXPECT_EQ(t.shell.dock_visible(), false);

  t.state.main_window_closed_to_tray = false;
  // During an exit a close is not to the tray, so the mark stays clear.
  t.state.exit_requested = true;
  hooks::window_event_hook(app, WindowRef{"main"}, WindowEvent::CloseRequested);
  EXPECT_FALSE(t.state.main_window_closed_to_tray.load());

  ASSERT_TRUE(t.shell.set_dock_visible(true));
  // The Destroyed event of another window also leaves the Dock icon hidden.
  hooks::window_event_hook(app, WindowRef{"other"}, WindowEvent::Destroyed);
  EXPECT_EQ(t.shell.dock_visible(), false);
  // Other events emit nothing, so the count stays at the one event from the resize.
  hooks::window_event_hook(app, WindowRef{"main"}, WindowEvent::Other);
  EXPECT_EQ(t.shell.events().size(), 1u);
}

TEST_F(Lifecycle, SetupRunsEveryStepAndShowsTheDockLast) {
  // An empty application-data directory apart from an earlier resource
  // version, and a resource server holding the four templates.
  fakes::ResourceServer server;
  // The scope swaps the build settings for this test so that downloads go to the local server.
  fakes::BuildSettingsScope scope([&] {
    auto values = build_settings::compiled();
    values.download_prefix = server.prefix();
    return values;
  }());
  const std::string version = build_settings::resource_version();
  const char* names[] = {"mainland-china.json", "russia.json", "iran.json", "other.json"};
  for (const char* name : names) {
    // Templates are served under the current resource version's path.
    server.set("/DeskTop-SingBox/" + version + "/templatejsons/" + name, fakes::ResourceReply::file("{}"));
  }
  const auto runtime_root = t.dir.path() / "data" / "sing-box";
  // An older version directory that setup is expected to remove.
  std::filesystem::create_directories(runtime_root / "2025-01-01" / "templatejsons");

  LogLines logs;
  on_main([&] { hooks::setup_hook(app); });
  // Background steps started by setup finish before the checks.
  t.runtime.join();
  const auto ops = t.shell.operations();
  ASSERT_FALSE(ops.empty());
  // Showing the Dock icon is the very last operation.
  EXPECT_EQ(ops.back(), "dock true");
  EXPECT_TRUE(logs.starting("[app] Failed to cleanup stale sing-box resources on startup: ").empty());
  EXPECT_TRUE(logs.starting("[tray] Failed to initialize tray: ").empty());
  EXPECT_TRUE(t.shell.tray_exists("tarv-main-tray"));
  EXPECT_TRUE(logs.starting("[app] Failed to discard legacy login cache: ").empty());
  EXPECT_TRUE(logs.starting("[app] Failed to refresh sing-box templates on startup: ").empty());
  EXPECT_FALSE(std::filesystem::exists(runtime_root / "2025-01-01"));
  for (const char* name : names) {
    EXPECT_TRUE(std::filesystem::exists(runtime_root / version / "templatejsons" / name)) << name;
  }
  // One request per template, four in all.
  EXPECT_EQ(server.requests().size(), 4u);
  // No step may report itself as unavailable in this build.
  for (const auto& line : logs.starting("[app] ")) {
    EXPECT_EQ(line.message.find("not available in this build"), std::string::npos) << line.message;
  }
}

TEST_F(Lifecycle, TheTemplateRefreshRunsOutsideTheHook) {
  fakes::ResourceServer server;
  fakes::BuildSettingsScope scope([&] {
    auto values = build_settings::compiled();
    values.download_prefix = server.prefix();  // every template answers 404
    return values;
  }());
  LogLines logs;
  on_main([&] { hooks::setup_hook(app); });
  t.runtime.join();
  const auto refresh = logs.starting("[app] Failed to refresh sing-box templates on startup: ");
  // Every template answers 404, so the refresh fails once with the HTTP error, logged from a
  // thread other than the main loop.
  ASSERT_EQ(refresh.size(), 1u);
  EXPECT_NE(refresh[0].message.find("SINGBOX_TEMPLATE_DOWNLOAD_HTTP_ERROR"), std::string::npos);
  EXPECT_NE(refresh[0].thread, t.shell.loop_thread()) << "the template refresh ran inside the hook";
}

// Steps 3, 5 and 6 run in order inside the hook on the main thread: the node
// list is read before any page call can sign in, the item is made from the
// state current there, and the Dock icon comes last, before any close.
TEST_F(Lifecycle, TheNodeListTheItemAndTheDockComeInOrderInsideTheHook) {
  fakes::ResourceServer server;  // the template refresh stays on loopback
  fakes::BuildSettingsScope scope([&] {
    auto values = build_settings::compiled();
    values.download_prefix = server.prefix();
    return values;
  }());
  LogLines logs;
  std::vector<std::string> ops_when_hook_returned;
  on_main([&] {
    hooks::setup_hook(app);
    // The operations are captured as the hook returns, so anything done later in the background is
    // excluded.
    ops_when_hook_returned = t.shell.operations();
  });
  // This fixture has no credential vault, so its read is logged, from the hook.
  const auto vault = logs.starting("[tray] Failed to prepare cached tray nodes: ");
  ASSERT_EQ(vault.size(), 1u);
  // The node list is read on the loop thread, inside the hook.
  EXPECT_EQ(vault[0].thread, t.shell.loop_thread());
  EXPECT_TRUE(logs.starting("[tray] Failed to initialize tray: ").empty());
  ASSERT_FALSE(ops_when_hook_returned.empty());
  EXPECT_EQ(ops_when_hook_returned.back(), "dock true");
  // The item's creation is among the operations recorded before the hook returned.
  const auto created = std::find(ops_when_hook_returned.begin(), ops_when_hook_returned.end(), "tray_create tarv-main-tray");
  EXPECT_NE(created, ops_when_hook_returned.end()) << "the item was not made inside the hook";
  t.runtime.join();
}

// A status change that lands while the item is being made reaches it: the
// item then says what the state is, and the title poller runs.
TEST_F(Lifecycle, AStatusChangeDuringTheItemsCreationIsNotLost) {
  fakes::ResourceServer server;
  fakes::BuildSettingsScope scope([&] {
    auto values = build_settings::compiled();
    values.download_prefix = server.prefix();
    return values;
  }());
  // A one-hour period keeps the title poller from ticking on its own during the test.
  app.traffic_title_period = std::chrono::hours(1);
  // Runs just before the item is created, so the status change lands in the middle of setup.
  t.shell.set_before_tray_create([&] {
    t.state.runtime_active = true;
    t.state.vpn_status.set(VpnStatusSnapshot{"connected", std::nullopt, 7});
    notify_vpn_status_changed(app, VpnStatusSnapshot{"connected", std::nullopt, 7});
  });
  on_main([&] { hooks::setup_hook(app); });
  // Polls for up to about five seconds for the item to appear.
  for (int i = 0; i < 5000 && !t.shell.tray_exists("tarv-main-tray"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(t.shell.drain());
  ASSERT_TRUE(t.shell.drain());  // the refresh the report queued, and its title
  const auto trays = t.shell.trays();
  ASSERT_TRUE(trays.contains("tarv-main-tray"));
  // The first menu entry reads "Disable" because the item reflects the connected state.
  EXPECT_EQ(trays.at("tarv-main-tray").menu[0].text, "Disable");
  EXPECT_TRUE(t.state.traffic_title_polling_active.load());
  EXPECT_TRUE(t.shell.tray_title("tarv-main-tray").has_value());
  // Pollers are stopped so the runtime can be joined.
  tray::stop_traffic_title_pollers(t.state);
  t.runtime.join();
}

TEST_F(Lifecycle, SetupGoesOnWhenTheStoreCannotBeResolved) {
  fakes::FakeShell rootless;  // no application-data directory
  AppHandle h = app;
  h.shell = &rootless;
  LogLines logs;
  // Setup runs to the end without an application-data directory.
  rootless.run_as_main([&] { hooks::setup_hook(h); });
  t.runtime.join();
  // Only the legacy cache discard fails, and only once.
  EXPECT_EQ(logs.starting("[app] Failed to discard legacy login cache: ").size(), 1u);
  // The status-bar item still comes up, showing the defaults.
  EXPECT_TRUE(logs.starting("[tray] Failed to initialize tray: ").empty());
  EXPECT_TRUE(rootless.tray_exists("tarv-main-tray"));
  EXPECT_EQ(rootless.dock_visible(), true);
}

TEST_F(Lifecycle, RevealShowsAnExistingWindowAndUnminimisesOnlyWhenMinimised) {
  t.shell.set_window("main", true);
  on_main([&] { window::reveal_main_window(app); });
  auto ops = t.shell.operations();
  // For an existing, unminimised window the reveal checks it, shows it, focuses it and shows the
  // Dock icon, in that order.
  EXPECT_EQ(ops, (std::vector<std::string>{"window_is_minimized main", "window_show main", "window_focus main", "dock true"}));
  ASSERT_TRUE(t.shell.window_minimize("main"));
  on_main([&] { window::reveal_main_window(app); });
  // Once the window is minimised, a reveal unminimises it exactly once and leaves it visible.
  EXPECT_EQ(count_ops("window_unminimize main"), 1u);
  EXPECT_FALSE(t.shell.window("main")->minimized);
  EXPECT_TRUE(t.shell.window("main")->visible);
}

// A second launch reveals the window from a worker: the reveal is handed to
// the main thread, not awaited, so a busy main thread holds nobody up.
TEST_F(Lifecycle, ARevealFromAnotherThreadDoesNotWaitForTheMainThread) {
  t.shell.set_window("main", true);
  std::atomic<bool> release{false};
  // Blocks the main loop for up to thirty seconds, until released.
  t.shell.post_to_main_thread([&] {
    for (int i = 0; i < 30000 && !release.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  std::atomic<bool> returned{false};
  std::thread second_launch([&] {
    window::reveal_main_window(app);
    returned = true;
  });
  bool returned_while_busy = false;
  // Polls for up to ten seconds while the main loop is still blocked.
  for (int i = 0; i < 10000 && !returned_while_busy; ++i) {
    returned_while_busy = returned.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  release = true;
  second_launch.join();
  EXPECT_TRUE(returned_while_busy) << "the reveal waited for the main thread";
  // The posted reveal runs when the loop drains, showing the window and the Dock icon.
  ASSERT_TRUE(t.shell.drain());
  EXPECT_TRUE(t.shell.window("main")->visible);
  EXPECT_EQ(t.shell.dock_visible(), true);
}

TEST_F(Lifecycle, RevealOfAMissingWindowStartsOneCreationThatLeavesItHidden) {
  // A creation already flagged as running makes a reveal start none.
  t.state.main_window_creating = true;
  on_main([&] { window::reveal_main_window(app); });
  t.runtime.join();
  EXPECT_EQ(count_ops("create_window main"), 0u);

  fakes::TestApp once;  // a joined runtime takes no more tasks
  AppHandle one = once.handle();
  one.config = &config;
  once.shell.run_as_main([&] { window::reveal_main_window(one); });
  once.runtime.join();
  ASSERT_TRUE(once.shell.window("main").has_value());
  EXPECT_FALSE(once.shell.window("main")->visible);  // shown when its page reports start-up
  // The creating flag is cleared once the creation completes.
  EXPECT_FALSE(once.state.main_window_creating.load());

  // Back-to-back reveals: the second finds the creation under way or the
  // window already made (and shows it); never a second window.
  fakes::TestApp fresh;
  AppHandle h = fresh.handle();
  h.config = &config;
  fresh.shell.run_as_main([&] {
    window::reveal_main_window(h);
    window::reveal_main_window(h);
  });
  fresh.runtime.join();
  const auto ops = fresh.shell.operations();
  // Exactly one window is created across both reveals.
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "create_window main"), 1);
}

TEST_F(Lifecycle, FailedCreationIsLoggedAndTheNextRevealTriesAgain) {
  ApplicationConfig windowless = config;
  // With no window definitions, creation cannot find the main window's configuration.
  windowless.windows.clear();
  AppHandle h = app;
  h.config = &windowless;
  LogLines logs;
  on_main([&] { window::reveal_main_window(h); });
  t.runtime.join();
  // The failure is logged under the recreate prefix, and the creating flag is cleared so that a
  // later reveal can try again.
  const auto lines = logs.starting("[window] Failed to recreate main window: ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].message.find("MAIN_WINDOW_CONFIG_NOT_FOUND"), std::string::npos);
  EXPECT_FALSE(t.state.main_window_creating.load());
  auto created = window::create_main_window(h);
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error(), app_error("MAIN_WINDOW_CONFIG_NOT_FOUND", "Failed to find main window configuration",
                                       Json{{"label", "main"}}));

  // When window operations fail, creation returns an error carrying the shell's reason.
  t.shell.fail_window_ops("display gone");
  auto failed = window::create_main_window(app);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), app_error("MAIN_WINDOW_CREATE_FAILED", "Failed to create main window",
                                      Json{{"reason", "display gone"}}));
}

TEST_F(Lifecycle, CloseToTrayMarksHidesAndDestroysOrUndoesTheMark) {
  t.shell.set_window("main", true);
  // A successful close to the tray sets the mark, hides the Dock icon and destroys the window.
  ASSERT_TRUE(window::close_main_window_to_tray(app, WindowRef{"main"}));
  EXPECT_TRUE(t.state.main_window_closed_to_tray.load());
  EXPECT_EQ(t.shell.dock_visible(), false);
  EXPECT_FALSE(t.shell.window_exists("main"));

  t.state.main_window_closed_to_tray = false;
  // With the window already gone the close fails, and the mark it set is not left behind.
  auto gone = window::close_main_window_to_tray(app, WindowRef{"main"});
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error(), app_error("WINDOW_CONTROL_FAILED", "Failed to close main window",
                                    Json{{"reason", "window not found"}}));
  EXPECT_FALSE(t.state.main_window_closed_to_tray.load());
}

TEST_F(Lifecycle, BootstrapEventsComeInOrderAndSurviveBrokenParts) {
  t.shell.set_window("main", true);
  t.state.vpn_status.set(VpnStatusSnapshot{"connected", std::nullopt, 1234});
  // The three bootstrap events arrive in this order: download status, VPN status, then maximised
  // state.
  window::emit_bootstrap_stub_events(app, WindowRef{"main"});
  auto events = t.shell.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].event, "singboxDownload:onStatus");
  EXPECT_EQ(events[0].payload["isDownloading"], false);
  EXPECT_TRUE(events[0].payload["ts"].is_number_unsigned());
  EXPECT_EQ(events[1].event, "vpn:onStatus");
  EXPECT_EQ(events[1].payload["state"], "connected");
  EXPECT_EQ(events[1].payload["connectedAtMs"], 1234);
  EXPECT_TRUE(events[1].payload["detail"].is_null());
  EXPECT_EQ(events[2].event, "window:onMaximizeChange");

  t.shell.clear_events();
  // With both states broken and window operations failing, only the VPN event is sent. It falls
  // back to disconnected with no connection time.
  t.state.singbox_download.mark_broken();
  t.state.vpn_status.mark_broken();
  t.shell.fail_window_ops("no window");
  window::emit_bootstrap_stub_events(app, WindowRef{"main"});
  events = t.shell.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "vpn:onStatus");
  EXPECT_EQ(events[0].payload["state"], "disconnected");
  EXPECT_TRUE(events[0].payload["connectedAtMs"].is_null());
}

TEST_F(Lifecycle, ChannelsAnswerAsThePageExpects) {
  t.shell.set_window("main", true);
  const WindowRef main{"main"};
  // The startup auto-refresh is handed out once; every later call gets false.
  EXPECT_EQ(channels::app_consume_startup_auto_refresh(app, main, nullptr), Json({{"shouldRefresh", true}}));
  EXPECT_EQ(channels::app_consume_startup_auto_refresh(app, main, nullptr), Json({{"shouldRefresh", false}}));
  EXPECT_EQ(channels::app_consume_startup_auto_refresh(app, main, nullptr), Json({{"shouldRefresh", false}}));

  EXPECT_EQ(channels::app_notify_bootstrap_complete(app, main, nullptr), Json({{"ok", true}}));
  ASSERT_TRUE(t.shell.drain());  // the reveal is posted to the main loop
  EXPECT_TRUE(t.shell.window("main")->visible);
  EXPECT_EQ(t.shell.dock_visible(), true);

  t.shell.clear_events();
  // Each toggle flips the maximised state and emits it, so two toggles give true, then false.
  EXPECT_EQ(channels::window_toggle_maximize(app, main, nullptr), Json({{"ok", true}}));
  EXPECT_EQ(channels::window_is_maximized(app, main, nullptr), Json({{"isMaximized", true}}));
  EXPECT_EQ(channels::window_toggle_maximize(app, main, nullptr), Json({{"ok", true}}));
  const auto events = t.shell.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload, Json({{"isMaximized", true}}));
  EXPECT_EQ(events[1].payload, Json({{"isMaximized", false}}));

  EXPECT_EQ(channels::window_minimize(app, main, nullptr), Json({{"ok", true}}));
  EXPECT_TRUE(t.shell.window("main")->minimized);
  ASSERT_TRUE(t.shell.tray_create(platform::TraySpec{std::string(hooks::kMainTrayId), "", "", {}}));
  // With the item present, closing the main window through the channel counts as a close to the
  // tray.
  EXPECT_EQ(channels::window_close(app, main, nullptr), Json({{"ok", true}}));
  EXPECT_TRUE(t.state.main_window_closed_to_tray.load());
  // The exit request that follows the close is vetoed once.
  EXPECT_TRUE(hooks::run_event_hook(app, RunEvent::ExitRequested));

  // Window failures come back as WINDOW_CONTROL_FAILED, with the shell's reason as the message and
  // no details.
  t.shell.fail_window_ops("window not found");
  for (auto handler : {channels::window_minimize, channels::window_toggle_maximize, channels::window_is_maximized}) {
    auto r = handler(app, main, nullptr);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), app_error("WINDOW_CONTROL_FAILED", "window not found"));
  }
  // A broken consumed flag answers with a lock error naming the state.
  t.state.startup_auto_refresh_consumed.mark_broken();
  auto broken = channels::app_consume_startup_auto_refresh(app, main, nullptr);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error(), app_error("BRIDGE_STATE_LOCK_FAILED", "Failed to access bridge state",
                                      Json{{"state", "startupAutoRefreshConsumed"}}));
}

TEST_F(Lifecycle, ReportsFromBelowReachThePageAndTheStatusBar) {
  LogLines logs;
  // Each report emits its page event, and the events keep the order of the calls.
  notify_vpn_status_changed(app, VpnStatusSnapshot{"connected", std::nullopt, 42});
  notify_download_status_changed(app, SingboxDownloadStatus{true});
  notify_selection_changed(app, Json{{"mode", "smart"}});
  ASSERT_TRUE(t.shell.drain());  // the rebuilds are posted to the main loop
  const auto events = t.shell.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].event, "vpn:onStatus");
  EXPECT_EQ(events[0].payload.value("state", ""), "connected");
  EXPECT_EQ(events[0].payload.value("connectedAtMs", 0), 42);
  EXPECT_EQ(events[1].event, "singboxDownload:onStatus");
  EXPECT_EQ(events[1].payload.value("isDownloading", false), true);
  EXPECT_EQ(events[2].event, "selection:onChange");
  EXPECT_EQ(events[2].payload["selection"], Json({{"mode", "smart"}}));
  // Without a status-bar item the rebuilds fail and are only logged; the
  // download status does not touch the item.
  EXPECT_EQ(logs.starting("[tray] Failed to refresh after VPN status change: AppError { code: \"TRAY_NOT_INITIALIZED\"").size(), 1u);
  EXPECT_EQ(logs.starting("[tray] Failed to refresh after selection change: AppError { code: \"TRAY_NOT_INITIALIZED\"").size(), 1u);
  EXPECT_EQ(logs.starting("[tray]").size(), 2u);

  // A handle nobody wired reports into the void.
  AppHandle unwired = app;
  // With the observers cleared, reports emit nothing.
  unwired.observers = {};
  t.shell.clear_events();
  notify_vpn_status_changed(unwired, VpnStatusSnapshot{});
  notify_selection_changed(unwired, Json::object());
  EXPECT_TRUE(t.shell.events().empty());
}

}  // namespace
}  // namespace tarv
