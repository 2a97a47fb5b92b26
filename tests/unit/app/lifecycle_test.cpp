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
#include "window/main_window.h"

#include <gtest/gtest.h>

#include <algorithm>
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
  struct Line {
    std::string message;
    std::thread::id thread;
  };
  std::mutex mutex;
  std::vector<Line> lines;
  LogLines() {
    log::set_capture([this](log::Level, std::string_view, std::string_view message) {
      std::lock_guard lock(mutex);
      lines.push_back({std::string(message), std::this_thread::get_id()});
    });
  }
  ~LogLines() { log::set_capture(nullptr); }
  std::vector<Line> starting(std::string_view prefix) {
    std::lock_guard lock(mutex);
    std::vector<Line> out;
    for (const auto& l : lines)
      if (l.message.starts_with(prefix)) out.push_back(l);
    return out;
  }
};

constexpr std::string_view kStopLine = "[app] Failed to stop VPN runtime before exit: ";

struct Lifecycle : ::testing::Test {
  fakes::TestApp t;
  ApplicationConfig config = application_config();
  AppHandle app;
  void SetUp() override {
    app = t.handle();
    app.config = &config;
    t.shell.set_main_thread(true);
  }
  std::size_t count_ops(std::string_view op) {
    const auto ops = t.shell.operations();
    return static_cast<std::size_t>(std::count(ops.begin(), ops.end(), std::string(op)));
  }
};

TEST_F(Lifecycle, RunEventsVetoOneExitPerCloseToTrayAndStopOnceAtTheFirstRealExit) {
  struct Step {
    enum Kind { CloseMain, CloseOther, Exit, Reopen, FinalExit } kind;
    bool vetoed;  // for Exit
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    int stops;
    bool tray_shown = true;  // a status-bar host took the item
  };
  const std::vector<Case> cases = {
      {"plain exit", {{Step::Exit, false}}, 1},
      {"close then exit is vetoed", {{Step::CloseMain, false}, {Step::Exit, true}}, 0},
      {"a close vetoes exactly one exit", {{Step::CloseMain, false}, {Step::Exit, true}, {Step::Exit, false}}, 1},
      {"each close vetoes one",
       {{Step::CloseMain, false}, {Step::Exit, true}, {Step::Reopen, false}, {Step::CloseMain, false}, {Step::Exit, true}},
       0},
      {"closing another window vetoes nothing", {{Step::CloseOther, false}, {Step::Exit, false}}, 1},
      {"second exit does nothing more", {{Step::Exit, false}, {Step::Exit, false}, {Step::Exit, false}}, 1},
      {"close while exiting is not to tray", {{Step::Exit, false}, {Step::CloseMain, false}, {Step::Exit, false}}, 1},
      {"final exit event does nothing", {{Step::FinalExit, false}}, 0},
      {"with no item on screen a close quits", {{Step::CloseMain, false}, {Step::Exit, false}}, 1, false},
  };
  for (const auto& c : cases) {
    fakes::TestApp fresh;
    AppHandle h = fresh.handle();
    h.config = &config;
    fresh.shell.set_main_thread(true);
    fresh.shell.set_window("main", true);
    ASSERT_TRUE(fresh.shell.tray_create(platform::TraySpec{std::string(hooks::kMainTrayId), "", "", {}}));
    fresh.shell.set_tray_shown(c.tray_shown);
    fresh.state.traffic_title_polling_active = true;
    fresh.state.runtime_active = true;  // something to stop
    LogLines logs;
    for (const auto& step : c.steps) {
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
    }
    fresh.runtime.join();
    const auto stops = logs.starting(kStopLine);
    EXPECT_EQ(static_cast<int>(stops.size()), c.stops) << c.name;
    for (const auto& s : stops) EXPECT_EQ(s.thread, std::this_thread::get_id()) << c.name << ": stop left the main thread";
    EXPECT_EQ(fresh.shell.tray_exists(hooks::kMainTrayId), c.stops == 0) << c.name;
    EXPECT_EQ(fresh.state.exit_requested.load(), c.stops == 1) << c.name;
    if (c.stops == 1) {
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
  log::set_capture([&](log::Level, std::string_view, std::string_view message) {
    if (message.starts_with(kStopLine)) tray_present_at_stop = t.shell.tray_exists(hooks::kMainTrayId);
  });
  EXPECT_FALSE(hooks::run_event_hook(app, RunEvent::ExitRequested));
  EXPECT_FALSE(tray_present_at_stop);
}

TEST_F(Lifecycle, WindowEventsFollowTheMainWindow) {
  t.shell.set_window("main", true);
  t.shell.set_maximized("main", true);
  hooks::window_event_hook(app, WindowRef{"main"}, WindowEvent::Resized);
  auto events = t.shell.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "window:onMaximizeChange");
  EXPECT_EQ(events[0].payload, (Json{{"isMaximized", true}}));

  hooks::window_event_hook(app, WindowRef{"main"}, WindowEvent::CloseRequested);
  EXPECT_TRUE(t.state.main_window_closed_to_tray.load());
  EXPECT_EQ(t.shell.dock_visible(), false);

  t.state.main_window_closed_to_tray = false;
  t.state.exit_requested = true;
  hooks::window_event_hook(app, WindowRef{"main"}, WindowEvent::CloseRequested);
  EXPECT_FALSE(t.state.main_window_closed_to_tray.load());

  ASSERT_TRUE(t.shell.set_dock_visible(true));
  hooks::window_event_hook(app, WindowRef{"other"}, WindowEvent::Destroyed);
  EXPECT_EQ(t.shell.dock_visible(), false);
  hooks::window_event_hook(app, WindowRef{"main"}, WindowEvent::Other);
  EXPECT_EQ(t.shell.events().size(), 1u);
}

TEST_F(Lifecycle, SetupRunsEveryStepAndShowsTheDockLast) {
  // An empty application-data directory apart from an earlier resource
  // version, and a resource server holding the four templates.
  fakes::ResourceServer server;
  fakes::BuildSettingsScope scope([&] {
    auto values = build_settings::compiled();
    values.download_prefix = server.prefix();
    return values;
  }());
  const std::string version = build_settings::resource_version();
  const char* names[] = {"mainland-china.json", "russia.json", "iran.json", "other.json"};
  for (const char* name : names) {
    server.set("/DeskTop-SingBox/" + version + "/templatejsons/" + name, fakes::ResourceReply::file("{}"));
  }
  const auto runtime_root = t.dir.path() / "data" / "sing-box";
  std::filesystem::create_directories(runtime_root / "2025-01-01" / "templatejsons");

  LogLines logs;
  hooks::setup_hook(app);
  t.runtime.join();
  const auto ops = t.shell.operations();
  ASSERT_FALSE(ops.empty());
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
  EXPECT_EQ(server.requests().size(), 4u);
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
  hooks::setup_hook(app);
  t.runtime.join();
  const auto refresh = logs.starting("[app] Failed to refresh sing-box templates on startup: ");
  ASSERT_EQ(refresh.size(), 1u);
  EXPECT_NE(refresh[0].message.find("SINGBOX_TEMPLATE_DOWNLOAD_HTTP_ERROR"), std::string::npos);
  EXPECT_NE(refresh[0].thread, std::this_thread::get_id()) << "the template refresh ran inside the hook";
}

TEST_F(Lifecycle, TheVaultAndTheStatusBarItemWaitOutsideTheHook) {
  fakes::ResourceServer server;  // the template refresh stays on loopback
  fakes::BuildSettingsScope scope([&] {
    auto values = build_settings::compiled();
    values.download_prefix = server.prefix();
    return values;
  }());
  LogLines logs;
  hooks::setup_hook(app);
  t.runtime.join();
  // This fixture has no credential vault, so its first read is logged from
  // wherever it ran; the status-bar item follows it there.
  const auto vault = logs.starting("[tray] Failed to prepare cached tray nodes: ");
  ASSERT_EQ(vault.size(), 1u);
  EXPECT_NE(vault[0].thread, std::this_thread::get_id()) << "the credential vault was read inside the hook";
  EXPECT_TRUE(logs.starting("[tray] Failed to initialize tray: ").empty());
  EXPECT_EQ(t.shell.operations().back(), "dock true");
}

TEST_F(Lifecycle, SetupGoesOnWhenTheStoreCannotBeResolved) {
  fakes::FakeShell rootless;  // no application-data directory
  rootless.set_main_thread(true);
  AppHandle h = app;
  h.shell = &rootless;
  LogLines logs;
  hooks::setup_hook(h);
  t.runtime.join();
  EXPECT_EQ(logs.starting("[app] Failed to discard legacy login cache: ").size(), 1u);
  // The status-bar item still comes up, showing the defaults.
  EXPECT_TRUE(logs.starting("[tray] Failed to initialize tray: ").empty());
  EXPECT_TRUE(rootless.tray_exists("tarv-main-tray"));
  EXPECT_EQ(rootless.dock_visible(), true);
}

TEST_F(Lifecycle, RevealShowsAnExistingWindowAndUnminimisesOnlyWhenMinimised) {
  t.shell.set_window("main", true);
  window::reveal_main_window(app);
  auto ops = t.shell.operations();
  EXPECT_EQ(ops, (std::vector<std::string>{"window_is_minimized main", "window_show main", "window_focus main", "dock true"}));
  ASSERT_TRUE(t.shell.window_minimize("main"));
  window::reveal_main_window(app);
  EXPECT_EQ(count_ops("window_unminimize main"), 1u);
  EXPECT_FALSE(t.shell.window("main")->minimized);
  EXPECT_TRUE(t.shell.window("main")->visible);
}

TEST_F(Lifecycle, RevealOfAMissingWindowStartsOneCreationThatLeavesItHidden) {
  t.state.main_window_creating = true;
  window::reveal_main_window(app);
  t.runtime.join();
  EXPECT_EQ(count_ops("create_window main"), 0u);

  fakes::TestApp once;  // a joined runtime takes no more tasks
  AppHandle one = once.handle();
  one.config = &config;
  window::reveal_main_window(one);
  once.runtime.join();
  ASSERT_TRUE(once.shell.window("main").has_value());
  EXPECT_FALSE(once.shell.window("main")->visible);  // shown when its page reports start-up
  EXPECT_FALSE(once.state.main_window_creating.load());

  // Back-to-back reveals: the second finds the creation under way or the
  // window already made (and shows it); never a second window.
  fakes::TestApp fresh;
  AppHandle h = fresh.handle();
  h.config = &config;
  window::reveal_main_window(h);
  window::reveal_main_window(h);
  fresh.runtime.join();
  const auto ops = fresh.shell.operations();
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "create_window main"), 1);
}

TEST_F(Lifecycle, FailedCreationIsLoggedAndTheNextRevealTriesAgain) {
  ApplicationConfig windowless = config;
  windowless.windows.clear();
  AppHandle h = app;
  h.config = &windowless;
  LogLines logs;
  window::reveal_main_window(h);
  t.runtime.join();
  const auto lines = logs.starting("[window] Failed to recreate main window: ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].message.find("MAIN_WINDOW_CONFIG_NOT_FOUND"), std::string::npos);
  EXPECT_FALSE(t.state.main_window_creating.load());
  auto created = window::create_main_window(h);
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error(), app_error("MAIN_WINDOW_CONFIG_NOT_FOUND", "Failed to find main window configuration",
                                       Json{{"label", "main"}}));

  t.shell.fail_window_ops("display gone");
  auto failed = window::create_main_window(app);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), app_error("MAIN_WINDOW_CREATE_FAILED", "Failed to create main window",
                                      Json{{"reason", "display gone"}}));
}

TEST_F(Lifecycle, CloseToTrayMarksHidesAndDestroysOrUndoesTheMark) {
  t.shell.set_window("main", true);
  ASSERT_TRUE(window::close_main_window_to_tray(app, WindowRef{"main"}));
  EXPECT_TRUE(t.state.main_window_closed_to_tray.load());
  EXPECT_EQ(t.shell.dock_visible(), false);
  EXPECT_FALSE(t.shell.window_exists("main"));

  t.state.main_window_closed_to_tray = false;
  auto gone = window::close_main_window_to_tray(app, WindowRef{"main"});
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error(), app_error("WINDOW_CONTROL_FAILED", "Failed to close main window",
                                    Json{{"reason", "window not found"}}));
  EXPECT_FALSE(t.state.main_window_closed_to_tray.load());
}

TEST_F(Lifecycle, BootstrapEventsComeInOrderAndSurviveBrokenParts) {
  t.shell.set_window("main", true);
  t.state.vpn_status.set(VpnStatusSnapshot{"connected", std::nullopt, 1234});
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
  EXPECT_EQ(channels::app_consume_startup_auto_refresh(app, main, nullptr), Json({{"shouldRefresh", true}}));
  EXPECT_EQ(channels::app_consume_startup_auto_refresh(app, main, nullptr), Json({{"shouldRefresh", false}}));
  EXPECT_EQ(channels::app_consume_startup_auto_refresh(app, main, nullptr), Json({{"shouldRefresh", false}}));

  EXPECT_EQ(channels::app_notify_bootstrap_complete(app, main, nullptr), Json({{"ok", true}}));
  EXPECT_TRUE(t.shell.window("main")->visible);
  EXPECT_EQ(t.shell.dock_visible(), true);

  t.shell.clear_events();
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
  EXPECT_EQ(channels::window_close(app, main, nullptr), Json({{"ok", true}}));
  EXPECT_TRUE(t.state.main_window_closed_to_tray.load());
  // The exit request that follows the close is vetoed once.
  EXPECT_TRUE(hooks::run_event_hook(app, RunEvent::ExitRequested));

  t.shell.fail_window_ops("window not found");
  for (auto handler : {channels::window_minimize, channels::window_toggle_maximize, channels::window_is_maximized}) {
    auto r = handler(app, main, nullptr);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), app_error("WINDOW_CONTROL_FAILED", "window not found"));
  }
  t.state.startup_auto_refresh_consumed.mark_broken();
  auto broken = channels::app_consume_startup_auto_refresh(app, main, nullptr);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error(), app_error("BRIDGE_STATE_LOCK_FAILED", "Failed to access bridge state",
                                      Json{{"state", "startupAutoRefreshConsumed"}}));
}

TEST_F(Lifecycle, ReportsFromBelowReachThePageAndTheStatusBar) {
  LogLines logs;
  notify_vpn_status_changed(app, VpnStatusSnapshot{"connected", std::nullopt, 42});
  notify_download_status_changed(app, SingboxDownloadStatus{true});
  notify_selection_changed(app, Json{{"mode", "smart"}});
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
  unwired.observers = {};
  t.shell.clear_events();
  notify_vpn_status_changed(unwired, VpnStatusSnapshot{});
  notify_selection_changed(unwired, Json::object());
  EXPECT_TRUE(t.shell.events().empty());
}

}  // namespace
}  // namespace tarv
