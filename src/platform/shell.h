#pragma once
// The window shell seam: everything the product code needs from the desktop
// (windows with a webview, page events, the status-bar item, the Dock, the
// main-thread hand-off, directories, exit, external links). One Linux
// implementation lives in platform/linux/gtk; tests use tests/fakes/fake_shell.
//
// Page interface contract (what the shell injects into the main window's page
// at document start, top frame only):
//   window.__TARV_SHELL__.invoke(command, args) -> Promise<any>
//     resolves with the parsed JSON the native side answered, rejects with a
//     text when the call was rejected;
//   window.__TARV_SHELL__.listen(event, callback) -> Promise<() => void>
//     callback receives {event, payload}; the promise yields the unlisten function.
#include "core/app_error.h"
#include "core/menu.h"
#include "core/json.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarv::platform {

// The window of the webview that sent a request, or a window named by label.
struct WindowRef {
  std::string label;
};

// Shell operations fail with the shell's own error text.
using ShellStatus = std::expected<void, std::string>;
template <class T>
using ShellResult = std::expected<T, std::string>;

// One page call of a native command. resolve/reject may be called from any
// thread; the shell guarantees at most one of them takes effect.
struct Invocation {
  std::string command;
  std::string args_json;  // the arguments object exactly as the page sent it
  WindowRef window;
  std::function<void(std::string json)> resolve;
  std::function<void(std::string reason)> reject;
};

enum class WindowEvent { Resized, CloseRequested, Destroyed, Other };
enum class RunEvent { ExitRequested, Reopen, Exit, Other };

struct TraySpec {
  std::string id;
  std::string icon_path;
  std::string tooltip;
  MenuSpec menu;
};

// Callbacks the shell calls; all on the main thread except second_instance.
struct Hooks {
  std::function<void()> setup;
  std::function<void(std::string_view item_id)> menu_event;
  std::function<void(const WindowRef&, WindowEvent)> window_event;
  // Answers whether the invocation was handled; unhandled ones are rejected
  // by the shell as a command not found.
  std::function<bool(Invocation)> invoke;
  // Answers true to veto an exit request.
  std::function<bool(RunEvent)> run_event;
  std::function<void()> second_instance;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Directories (created on demand by their users, not here).
  virtual ShellResult<std::filesystem::path> app_data_dir() = 0;
  virtual ShellResult<std::filesystem::path> app_cache_dir() = 0;
  virtual ShellResult<std::filesystem::path> resource_dir() = 0;

  // Sends an event to every page listener. Failures are ignored.
  virtual void emit(std::string_view event, const Json& payload) = 0;

  // Runs the task on the main thread; inline when already there. Dropped
  // once the event loop has ended.
  virtual void run_on_main_thread(std::function<void()> task) = 0;
  // Queues the task behind what the main thread has to do, also when called
  // there; never waits for it.
  virtual void post_to_main_thread(std::function<void()> task) = 0;
  virtual bool on_main_thread() const = 0;

  // Windows, by label. Called from any thread; the shell carries them out on
  // the main thread, and callers elsewhere wait for its answer (so the main
  // thread itself must never wait for them).
  virtual bool window_exists(std::string_view label) = 0;
  // Creates the configured window `label` hidden.
  virtual ShellStatus create_window(std::string_view label) = 0;
  virtual ShellStatus window_show(std::string_view label) = 0;
  virtual ShellStatus window_hide(std::string_view label) = 0;
  virtual ShellStatus window_focus(std::string_view label) = 0;
  virtual ShellStatus window_minimize(std::string_view label) = 0;
  virtual ShellStatus window_unminimize(std::string_view label) = 0;
  virtual ShellResult<bool> window_is_minimized(std::string_view label) = 0;
  virtual ShellStatus window_maximize(std::string_view label) = 0;
  virtual ShellStatus window_unmaximize(std::string_view label) = 0;
  virtual ShellResult<bool> window_is_maximized(std::string_view label) = 0;
  // Asks for the window to be destroyed (no close-request event follows).
  virtual ShellStatus window_destroy(std::string_view label) = 0;

  // Dock icon (on Linux: recorded state and the task-bar hint).
  virtual ShellStatus set_dock_visible(bool visible) = 0;

  // Status-bar item.
  virtual ShellStatus tray_create(const TraySpec& spec) = 0;
  virtual bool tray_exists(std::string_view id) = 0;
  virtual ShellStatus tray_set_menu(std::string_view id, const MenuSpec& menu) = 0;
  virtual ShellStatus tray_set_icon(std::string_view id, const std::string& icon_path) = 0;
  virtual ShellStatus tray_set_tooltip(std::string_view id, const std::string& tooltip) = 0;
  virtual ShellStatus tray_set_title(std::string_view id, const std::optional<std::string>& title) = 0;
  // Removes the item (setting it invisible first); answers whether it existed.
  virtual bool tray_remove(std::string_view id) = 0;
  // Whether the item is on screen now: a status-bar host took it, or a legacy
  // tray shows its fallback icon. An item nobody shows cannot bring a closed
  // window back.
  virtual bool tray_is_shown(std::string_view id) = 0;

  // Asks the event loop to end with the status; the run-event hook sees it.
  virtual void request_exit(int status) = 0;
  // Ends the event loop with the status, the last step of an exit the
  // run-event hook has already let begin; callable from any thread.
  virtual void end_loop(int status) = 0;

  // Opens an already validated http(s) URL in the system browser.
  virtual ShellStatus open_external(std::string_view url) = 0;
};

}  // namespace tarv::platform
