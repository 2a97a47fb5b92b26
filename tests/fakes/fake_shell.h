#pragma once
// A shell with a main loop of its own, recording what the product asked of
// it: invocations and their answers, events, window, tray and Dock calls.
// Work posted to the main thread runs in order on the loop's thread, never
// inline on the caller's; window, tray and Dock calls from other threads are
// carried out there while the caller waits, as the desktop shell does.
#include "platform/shell.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tarv::fakes {

struct EmittedEvent {
  std::string event;
  Json payload;
};

// One page call and how it ended.
struct CallRecord {
  std::string args_json;
  int resolutions = 0;
  int rejections = 0;
  std::string answer;  // the envelope or the rejection text
};

class FakeShell : public platform::Shell {
 public:
  explicit FakeShell(std::filesystem::path root = {});
  ~FakeShell() override;
  FakeShell(const FakeShell&) = delete;
  FakeShell& operator=(const FakeShell&) = delete;

  // Runs once, on the calling thread, the next time a thread other than the
  // loop's hands work to the loop (posted or awaited).
  void set_before_handoff(std::function<void()> hook);
  // Runs before the status-bar item is made, on the thread that makes it.
  void set_before_tray_create(std::function<void()> hook);
  // Test driver: runs `work` on the main loop and waits until it has run
  // (what the desktop does when it calls a hook).
  void run_as_main(const std::function<void()>& work);
  // Waits until everything posted to the main loop so far has run.
  bool drain(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  std::thread::id loop_thread() const { return loop_id_; }
  // Ends the loop; later posts are dropped, later calls run on the caller.
  void stop_loop();
  // With hooks, an exit request goes through the run-event hook as the
  // desktop's does: a veto keeps the loop running.
  void set_hooks(platform::Hooks hooks);
  // Waits until an exit request ended the loop's run; its status.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // Page side: sends one invocation through the given hook; returns its id.
  std::size_t invoke(const std::function<bool(platform::Invocation)>& hook, std::string command,
                     std::string args_json, std::string window_label = "main");
  // Waits until `count` calls have been answered (resolved or rejected). The
  // time-out only ends a broken test: a loaded machine may take long.
  bool wait_answered(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(120));
  CallRecord call(std::size_t id);
  std::vector<CallRecord> calls();
  std::size_t unhandled_calls();

  std::vector<EmittedEvent> events();
  void clear_events();
  std::vector<std::string> operations();  // "window_show main", "dock false", ...

  // Knobs.
  void set_window(std::string label, bool exists);
  void set_maximized(std::string label, bool maximized);
  void fail_window_ops(std::string error_text);  // every window op fails with it
  // The named status-bar call ("tray_create", "tray_set_icon", "tray_set_menu",
  // "tray_set_tooltip", "tray_set_title") fails with the text; empty: works again.
  void fail_tray_op(const std::string& op, std::string error_text);
  std::optional<int> exit_status();
  std::map<std::string, platform::TraySpec> trays();
  std::optional<std::string> tray_title(const std::string& id);
  // Whether an existing status-bar item counts as on screen (a host took it).
  void set_tray_shown(bool shown);

  // platform::Shell
  platform::ShellResult<std::filesystem::path> app_data_dir() override;
  platform::ShellResult<std::filesystem::path> app_cache_dir() override;
  platform::ShellResult<std::filesystem::path> resource_dir() override;
  void emit(std::string_view event, const Json& payload) override;
  void run_on_main_thread(std::function<void()> task) override;
  void post_to_main_thread(std::function<void()> task) override;
  bool on_main_thread() const override { return std::this_thread::get_id() == loop_id_; }
  bool window_exists(std::string_view label) override;
  platform::ShellStatus create_window(std::string_view label) override;
  platform::ShellStatus window_show(std::string_view label) override;
  platform::ShellStatus window_hide(std::string_view label) override;
  platform::ShellStatus window_focus(std::string_view label) override;
  platform::ShellStatus window_minimize(std::string_view label) override;
  platform::ShellStatus window_unminimize(std::string_view label) override;
  platform::ShellResult<bool> window_is_minimized(std::string_view label) override;
  platform::ShellStatus window_maximize(std::string_view label) override;
  platform::ShellStatus window_unmaximize(std::string_view label) override;
  platform::ShellResult<bool> window_is_maximized(std::string_view label) override;
  platform::ShellStatus window_destroy(std::string_view label) override;
  platform::ShellStatus set_dock_visible(bool visible) override;
  platform::ShellStatus tray_create(const platform::TraySpec& spec) override;
  bool tray_exists(std::string_view id) override;
  platform::ShellStatus tray_set_menu(std::string_view id, const MenuSpec& menu) override;
  platform::ShellStatus tray_set_icon(std::string_view id, const std::string& icon_path) override;
  platform::ShellStatus tray_set_tooltip(std::string_view id, const std::string& tooltip) override;
  platform::ShellStatus tray_set_title(std::string_view id, const std::optional<std::string>& title) override;
  bool tray_remove(std::string_view id) override;
  bool tray_is_shown(std::string_view id) override;
  void request_exit(int status) override;
  void end_loop(int status) override;
  platform::ShellStatus open_external(std::string_view url) override;

  struct WindowState {
    bool visible = false;
    bool minimized = false;
    bool maximized = false;
    bool focused = false;
  };
  std::optional<WindowState> window(const std::string& label);
  std::optional<bool> dock_visible();

 private:
  platform::ShellStatus window_op(std::string_view op, std::string_view label,
                                  const std::function<void(WindowState&)>& change);
  void record(std::string op);
  void loop();
  void enqueue(std::function<void()> task);
  // Runs f on the loop and waits for it; inline on the loop or once it ended.
  template <class R>
  R on_loop(const std::function<R()>& f);

  std::filesystem::path root_;
  std::mutex loop_mutex_;
  std::condition_variable loop_cv_;
  std::deque<std::function<void()>> queue_;
  std::uint64_t posted_ = 0;
  std::uint64_t ran_ = 0;
  bool loop_stopping_ = false;
  bool loop_ended_ = false;
  platform::Hooks hooks_;
  std::thread loop_;
  std::thread::id loop_id_;
  std::mutex mutex_;
  std::condition_variable answered_cv_;
  std::vector<CallRecord> calls_;
  std::size_t answered_ = 0;
  std::size_t unhandled_ = 0;
  std::vector<EmittedEvent> events_;
  std::vector<std::string> operations_;
  std::map<std::string, WindowState, std::less<>> windows_;
  std::optional<std::string> window_error_;
  std::optional<bool> dock_visible_;
  std::optional<int> exit_status_;
  std::map<std::string, platform::TraySpec, std::less<>> trays_;
  std::map<std::string, std::optional<std::string>, std::less<>> tray_titles_;
  bool tray_shown_ = true;
  std::map<std::string, std::string, std::less<>> tray_failures_;
  std::function<void()> before_tray_create_;
  std::function<void()> before_handoff_;
  void run_before_handoff();
};

}  // namespace tarv::fakes
