/*
 * Stands in for the desktop shell in tests: one loop thread runs queued tasks in order, and
 * window, tray and Dock calls from other threads go through on_loop, so they run on that thread
 * while the caller waits. Loop state (queue, post and run counters, stop flags, hooks) is guarded
 * by loop_mutex_, and everything tests inspect is guarded by mutex_. Page invocations are stored
 * in calls_ and answered through resolve and reject callbacks that wake answered_cv_. The
 * constructor starts the loop and stop_loop or the destructor ends it. After that, posted tasks
 * are dropped and awaited calls run on the caller.
 */
#include "fakes/fake_shell.h"

#include "core/loop_thread.h"

#include <utility>

namespace tarv::fakes {

FakeShell::FakeShell(std::filesystem::path root) : root_(std::move(root)) {
  // The loop takes the lock first thing, so it sees its own id set.
  std::lock_guard lock(loop_mutex_);
  loop_ = std::thread([this] { loop(); });
  // loop_id_ is what on_main_thread compares against. It is written while the lock is held, so the
  // loop cannot take a task before its id is known.
  loop_id_ = loop_.get_id();
}

// Stops and joins the loop thread. Tasks still queued are discarded, not run.
FakeShell::~FakeShell() { stop_loop(); }

// Each task runs with loop_mutex_ released, so it can post more work or call on_loop; on_loop runs
// inline here because on_main_thread is true. Because the stop flag is checked before the queue,
// pending tasks are abandoned once stopping is set.
void FakeShell::loop() {
  mark_event_loop_thread();
  std::unique_lock lock(loop_mutex_);
  for (;;) {
    loop_cv_.wait(lock, [&] { return loop_stopping_ || !queue_.empty(); });
    if (loop_stopping_) break;
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // what it holds goes on this thread, before the count moves
    lock.lock();
    // ran_ only moves after a task has finished, so drain never counts one that is still running.
    ++ran_;
    loop_cv_.notify_all();
  }
  // What is still queued never runs, as with a desktop loop that has ended.
  queue_.clear();
  // Wakes on_loop callers whose task was just cleared, so they fall back to running f themselves.
  loop_ended_ = true;
  loop_cv_.notify_all();
}

void FakeShell::stop_loop() {
  {
    std::lock_guard lock(loop_mutex_);
    // Returns early only once the thread has been joined. If the first call came from the loop
    // thread, the thread is still joinable, and a later call from another thread joins it.
    if (loop_stopping_ && !loop_.joinable()) return;
    loop_stopping_ = true;
  }
  loop_cv_.notify_all();
  // A thread joining itself throws std::system_error. So a call from inside a task only sets the
  // flag, and the loop exits after that task returns.
  if (loop_.joinable() && std::this_thread::get_id() != loop_id_) loop_.join();
}

// Wrapped into an int-returning lambda because on_loop keeps its answer in std::optional<R> and
// needs a value type.
void FakeShell::run_as_main(const std::function<void()>& work) {
  on_loop<int>([&] {
    work();
    return 0;
  });
}

// Waits only for tasks posted before this call. With posted_ 5 and ran_ 3, it returns once ran_
// reaches 5. It also returns true if the loop ended (dropped tasks count as settled), and false on
// timeout.
bool FakeShell::drain(std::chrono::milliseconds timeout) {
  std::unique_lock lock(loop_mutex_);
  const auto target = posted_;
  return loop_cv_.wait_for(lock, timeout, [&] { return ran_ >= target || loop_ended_; });
}

template <class R>
R FakeShell::on_loop(const std::function<R()>& f) {
  if (on_main_thread()) return f();
  // The handoff hook runs before any lock is taken and before the stop check, on the calling
  // thread.
  run_before_handoff();
  std::optional<R> answer;
  bool done = false;
  {
    std::unique_lock lock(loop_mutex_);
    if (loop_stopping_) {
      lock.unlock();
      return f();
    }
    // The closure captures the caller's locals by reference. This relies on the wait below, which
    // keeps this frame alive until the task has run or the queue was cleared.
    queue_.push_back([&] {
      R value = f();
      // answer and done are written under loop_mutex_ because the caller's wait predicate reads
      // them under that same lock.
      std::lock_guard inner(loop_mutex_);
      answer = std::move(value);
      done = true;
    });
    ++posted_;
    loop_cv_.notify_all();
    loop_cv_.wait(lock, [&] { return done || loop_ended_; });
  }
  if (answer) return std::move(*answer);
  // Reached when the loop ended before running the task. For example, stop_loop is called while
  // the task is queued behind another one, and f then runs here on the caller.
  return f();
}

// Stored under loop_mutex_ because request_exit's handler copies hooks_ under that lock.
void FakeShell::set_hooks(platform::Hooks hooks) {
  std::lock_guard lock(loop_mutex_);
  hooks_ = std::move(hooks);
}

// Returns nullopt on timeout. exit_status_ is set by a non-vetoed request_exit or by end_loop.
std::optional<int> FakeShell::wait_exit(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  answered_cv_.wait_for(lock, timeout, [&] { return exit_status_.has_value(); });
  return exit_status_;
}

// The record is added before the hook is called, so resolve or reject can find it even if the hook
// answers synchronously. The callbacks hold the index rather than a reference because later
// push_backs may reallocate calls_.
std::size_t FakeShell::invoke(const std::function<bool(platform::Invocation)>& hook,
                              std::string command, std::string args_json, std::string window_label) {
  std::size_t id;
  {
    std::lock_guard lock(mutex_);
    id = calls_.size();
    calls_.push_back(CallRecord{args_json, 0, 0, {}});
  }
  platform::Invocation inv;
  inv.command = std::move(command);
  inv.args_json = std::move(args_json);
  inv.window = platform::WindowRef{std::move(window_label)};
  inv.resolve = [this, id](std::string json) {
    std::lock_guard lock(mutex_);
    auto& c = calls_[id];
    // answered_ counts calls, not answers. A resolve followed by a reject bumps answered_ once,
    // leaves resolutions 1 and rejections 1, and keeps the rejection text.
    if (c.resolutions + c.rejections == 0) ++answered_;
    ++c.resolutions;
    c.answer = std::move(json);
    answered_cv_.notify_all();
  };
  inv.reject = [this, id](std::string text) {
    std::lock_guard lock(mutex_);
    auto& c = calls_[id];
    if (c.resolutions + c.rejections == 0) ++answered_;
    ++c.rejections;
    c.answer = std::move(text);
    answered_cv_.notify_all();
  };
  // A hook returning false counts as unhandled and as answered, recorded as one rejection with
  // "command not found".
  if (!hook(std::move(inv))) {
    std::lock_guard lock(mutex_);
    ++unhandled_;
    ++answered_;
    calls_[id].rejections = 1;
    calls_[id].answer = "command not found";
    answered_cv_.notify_all();
  }
  return id;
}

// Counts distinct answered calls, unhandled ones included.
bool FakeShell::wait_answered(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return answered_cv_.wait_for(lock, timeout, [&] { return answered_ >= count; });
}

CallRecord FakeShell::call(std::size_t id) {
  std::lock_guard lock(mutex_);
  // at throws std::out_of_range for an id that invoke never returned.
  return calls_.at(id);
}

std::vector<CallRecord> FakeShell::calls() {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::size_t FakeShell::unhandled_calls() {
  std::lock_guard lock(mutex_);
  return unhandled_;
}

std::vector<EmittedEvent> FakeShell::events() {
  std::lock_guard lock(mutex_);
  return events_;
}

void FakeShell::clear_events() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

std::vector<std::string> FakeShell::operations() {
  std::lock_guard lock(mutex_);
  return operations_;
}

void FakeShell::record(std::string op) {
  std::lock_guard lock(mutex_);
  operations_.push_back(std::move(op));
}

void FakeShell::set_window(std::string label, bool exists) {
  std::lock_guard lock(mutex_);
  // operator[] adds a default state for a new label and leaves an existing window's state
  // untouched.
  if (exists) windows_[label];
  else windows_.erase(label);
}

void FakeShell::set_maximized(std::string label, bool maximized) {
  std::lock_guard lock(mutex_);
  // Creates the window with default state if it does not exist yet.
  windows_[label].maximized = maximized;
}

void FakeShell::fail_window_ops(std::string error_text) {
  std::lock_guard lock(mutex_);
  // Any text, empty included, makes every window op fail with it.
  window_error_ = std::move(error_text);
}

std::optional<int> FakeShell::exit_status() {
  std::lock_guard lock(mutex_);
  return exit_status_;
}

std::map<std::string, platform::TraySpec> FakeShell::trays() {
  std::lock_guard lock(mutex_);
  // Copies into the return type's map, which uses the default comparator instead of std::less<>.
  return {trays_.begin(), trays_.end()};
}

std::optional<std::string> FakeShell::tray_title(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = tray_titles_.find(id);
  // A title that was never set and one set to nullopt both come back as nullopt.
  return it == tray_titles_.end() ? std::nullopt : it->second;
}

std::optional<FakeShell::WindowState> FakeShell::window(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::optional<bool> FakeShell::dock_visible() {
  std::lock_guard lock(mutex_);
  return dock_visible_;
}

// The directories are subfolders of root_. A default-constructed shell has an empty root and fails
// all three.
platform::ShellResult<std::filesystem::path> FakeShell::app_data_dir() {
  if (root_.empty()) return std::unexpected(std::string("no application data directory"));
  return root_ / "data";
}

platform::ShellResult<std::filesystem::path> FakeShell::app_cache_dir() {
  if (root_.empty()) return std::unexpected(std::string("no application cache directory"));
  return root_ / "cache";
}

platform::ShellResult<std::filesystem::path> FakeShell::resource_dir() {
  if (root_.empty()) return std::unexpected(std::string("no resource directory"));
  return root_ / "resources";
}

// Not routed through the loop: the event is recorded at once, on the caller's thread.
void FakeShell::emit(std::string_view event, const Json& payload) {
  std::lock_guard lock(mutex_);
  events_.push_back(EmittedEvent{std::string(event), payload});
}

// Inline only on the loop thread; elsewhere it queues the task and returns without waiting. Both
// this and post_to_main_thread log the same "main_thread" entry.
void FakeShell::run_on_main_thread(std::function<void()> task) {
  record("main_thread");
  if (on_main_thread()) {
    task();
    return;
  }
  enqueue(std::move(task));
}

// Queues even from the loop thread, so the task runs after the current one.
void FakeShell::post_to_main_thread(std::function<void()> task) {
  record("main_thread");
  enqueue(std::move(task));
}

void FakeShell::enqueue(std::function<void()> task) {
  run_before_handoff();
  std::lock_guard lock(loop_mutex_);
  // After stopping, the task is dropped without touching posted_, so drain does not wait for it.
  if (loop_stopping_) return;
  queue_.push_back(std::move(task));
  ++posted_;
  loop_cv_.notify_all();
}

void FakeShell::set_before_handoff(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  before_handoff_ = std::move(hook);
}

// std::exchange clears the hook so it runs at most once. It is called outside mutex_, so the hook
// may call shell methods that lock it.
void FakeShell::run_before_handoff() {
  if (on_main_thread()) return;
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    hook = std::exchange(before_handoff_, nullptr);
  }
  if (hook) hook();
}

void FakeShell::set_before_tray_create(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  before_tray_create_ = std::move(hook);
}

// The std::less<> comparator lets string_view labels be looked up without building a std::string.
bool FakeShell::window_exists(std::string_view label) {
  return on_loop<bool>([&] {
    std::lock_guard lock(mutex_);
    return windows_.contains(label);
  });
}

// The op is logged even when it fails. The window_error_ knob takes precedence over the not-found
// check. change runs under mutex_, so it must not call locking members.
platform::ShellStatus FakeShell::window_op(std::string_view op, std::string_view label,
                                           const std::function<void(WindowState&)>& change) {
  return on_loop<platform::ShellStatus>([&]() -> platform::ShellStatus {
    std::lock_guard lock(mutex_);
    operations_.push_back(std::string(op) + " " + std::string(label));
    if (window_error_) return std::unexpected(*window_error_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::unexpected(std::string("window not found"));
    if (change) change(it->second);
    return {};
  });
}

// Overwrites any existing window with default state, clearing visibility and the other flags.
platform::ShellStatus FakeShell::create_window(std::string_view label) {
  return on_loop<platform::ShellStatus>([&]() -> platform::ShellStatus {
    std::lock_guard lock(mutex_);
    operations_.push_back("create_window " + std::string(label));
    if (window_error_) return std::unexpected(*window_error_);
    windows_[std::string(label)] = WindowState{};
    return {};
  });
}

platform::ShellStatus FakeShell::window_show(std::string_view label) {
  return window_op("window_show", label, [](WindowState& w) { w.visible = true; });
}
platform::ShellStatus FakeShell::window_hide(std::string_view label) {
  return window_op("window_hide", label, [](WindowState& w) { w.visible = false; });
}
platform::ShellStatus FakeShell::window_focus(std::string_view label) {
  return window_op("window_focus", label, [](WindowState& w) { w.focused = true; });
}
platform::ShellStatus FakeShell::window_minimize(std::string_view label) {
  return window_op("window_minimize", label, [](WindowState& w) { w.minimized = true; });
}
platform::ShellStatus FakeShell::window_unminimize(std::string_view label) {
  return window_op("window_unminimize", label, [](WindowState& w) { w.minimized = false; });
}
// On failure, value is left unused and the error is passed through.
platform::ShellResult<bool> FakeShell::window_is_minimized(std::string_view label) {
  bool value = false;
  auto st = window_op("window_is_minimized", label, [&](WindowState& w) { value = w.minimized; });
  if (!st) return std::unexpected(st.error());
  return value;
}
platform::ShellStatus FakeShell::window_maximize(std::string_view label) {
  return window_op("window_maximize", label, [](WindowState& w) { w.maximized = true; });
}
platform::ShellStatus FakeShell::window_unmaximize(std::string_view label) {
  return window_op("window_unmaximize", label, [](WindowState& w) { w.maximized = false; });
}
platform::ShellResult<bool> FakeShell::window_is_maximized(std::string_view label) {
  bool value = false;
  auto st = window_op("window_is_maximized", label, [&](WindowState& w) { value = w.maximized; });
  if (!st) return std::unexpected(st.error());
  return value;
}
// Same failure order as window_op, but the entry is erased instead of changed.
platform::ShellStatus FakeShell::window_destroy(std::string_view label) {
  return on_loop<platform::ShellStatus>([&]() -> platform::ShellStatus {
    std::lock_guard lock(mutex_);
    operations_.push_back("window_destroy " + std::string(label));
    if (window_error_) return std::unexpected(*window_error_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::unexpected(std::string("window not found"));
    windows_.erase(it);
    return {};
  });
}

// Never fails; the window error knob does not apply to the Dock.
platform::ShellStatus FakeShell::set_dock_visible(bool visible) {
  return on_loop<platform::ShellStatus>([&]() -> platform::ShellStatus {
    std::lock_guard lock(mutex_);
    operations_.push_back(std::string("dock ") + (visible ? "true" : "false"));
    dock_visible_ = visible;
    return {};
  });
}

void FakeShell::fail_tray_op(const std::string& op, std::string error_text) {
  std::lock_guard lock(mutex_);
  // Keys must match the op names the tray methods look up, such as "tray_create".
  if (error_text.empty()) tray_failures_.erase(op);
  else tray_failures_[op] = std::move(error_text);
}

// The before hook is taken and run without mutex_ held, on the loop thread, so it may call other
// shell methods (they run inline there). A failure is still logged, and creating an existing id
// replaces its spec.
platform::ShellStatus FakeShell::tray_create(const platform::TraySpec& spec) {
  return on_loop<platform::ShellStatus>([&]() -> platform::ShellStatus {
    std::function<void()> before;
    {
      std::lock_guard lock(mutex_);
      before = std::exchange(before_tray_create_, nullptr);
    }
    if (before) before();
    std::lock_guard lock(mutex_);
    operations_.push_back("tray_create " + spec.id);
    if (auto f = tray_failures_.find("tray_create"); f != tray_failures_.end()) return std::unexpected(f->second);
    trays_[spec.id] = spec;
    return {};
  });
}

bool FakeShell::tray_exists(std::string_view id) {
  return on_loop<bool>([&]() -> bool {
    std::lock_guard lock(mutex_);
    return trays_.contains(id);
  });
}

platform::ShellStatus FakeShell::tray_set_menu(std::string_view id, const MenuSpec& menu) {
  return on_loop<platform::ShellStatus>([&]() -> platform::ShellStatus {
    std::lock_guard lock(mutex_);
    operations_.push_back("tray_set_menu " + std::string(id));
    if (auto f = tray_failures_.find("tray_set_menu"); f != tray_failures_.end()) return std::unexpected(f->second);
    auto it = trays_.find(id);
    if (it == trays_.end()) return std::unexpected(std::string("tray not found"));
    it->second.menu = menu;
    return {};
  });
}

platform::ShellStatus FakeShell::tray_set_icon(std::string_view id, const std::string& icon_path) {
  return on_loop<platform::ShellStatus>([&]() -> platform::ShellStatus {
    std::lock_guard lock(mutex_);
    operations_.push_back("tray_set_icon " + std::string(id) + " " + icon_path);
    if (auto f = tray_failures_.find("tray_set_icon"); f != tray_failures_.end()) return std::unexpected(f->second);
    auto it = trays_.find(id);
    if (it == trays_.end()) return std::unexpected(std::string("tray not found"));
    it->second.icon_path = icon_path;
    return {};
  });
}

platform::ShellStatus FakeShell::tray_set_tooltip(std::string_view id, const std::string& tooltip) {
  return on_loop<platform::ShellStatus>([&]() -> platform::ShellStatus {
    std::lock_guard lock(mutex_);
    operations_.push_back("tray_set_tooltip " + std::string(id));
    if (auto f = tray_failures_.find("tray_set_tooltip"); f != tray_failures_.end()) return std::unexpected(f->second);
    auto it = trays_.find(id);
    if (it == trays_.end()) return std::unexpected(std::string("tray not found"));
    it->second.tooltip = tooltip;
    return {};
  });
}

// Titles live apart from trays_, so removing a tray leaves its title readable through tray_title.
platform::ShellStatus FakeShell::tray_set_title(std::string_view id, const std::optional<std::string>& title) {
  return on_loop<platform::ShellStatus>([&]() -> platform::ShellStatus {
    std::lock_guard lock(mutex_);
    operations_.push_back("tray_set_title " + std::string(id));
    if (auto f = tray_failures_.find("tray_set_title"); f != tray_failures_.end()) return std::unexpected(f->second);
    if (!trays_.contains(id)) return std::unexpected(std::string("tray not found"));
    tray_titles_[std::string(id)] = title;
    return {};
  });
}

// Logged even when the id is absent; absence gives false, not an error.
bool FakeShell::tray_remove(std::string_view id) {
  return on_loop<bool>([&]() -> bool {
    std::lock_guard lock(mutex_);
    operations_.push_back("tray_remove " + std::string(id));
    auto it = trays_.find(id);
    if (it == trays_.end()) return false;
    trays_.erase(it);
    return true;
  });
}

// Requires both the global shown knob and an existing tray.
bool FakeShell::tray_is_shown(std::string_view id) {
  return on_loop<bool>([&]() -> bool {
    std::lock_guard lock(mutex_);
    return tray_shown_ && trays_.contains(id);
  });
}

void FakeShell::set_tray_shown(bool shown) {
  std::lock_guard lock(mutex_);
  tray_shown_ = shown;
}

// The first status recorded wins. A vetoed request leaves exit_status_ empty. Neither outcome
// stops the loop thread.
void FakeShell::request_exit(int status) {
  record("request_exit " + std::to_string(status));
  // Handled on the loop, as the desktop's request is: the run-event hook
  // may veto it there.
  auto handle = [this, status] {
    std::function<bool(platform::RunEvent)> run_event;
    {
      std::lock_guard lock(loop_mutex_);
      run_event = hooks_.run_event;
    }
    // The hook is called after loop_mutex_ is released, so it may use the shell. A true return is
    // a veto.
    if (run_event && run_event(platform::RunEvent::ExitRequested)) return;
    std::lock_guard lock(mutex_);
    if (!exit_status_) exit_status_ = status;
    answered_cv_.notify_all();
  };
  if (on_main_thread()) {
    handle();
    return;
  }
  enqueue(std::move(handle));
}

// Bypasses the run-event hook. Because it is queued, it runs after earlier posts, and it is
// dropped entirely if the loop is already stopping.
void FakeShell::end_loop(int status) {
  record("end_loop " + std::to_string(status));
  enqueue([this, status] {
    std::lock_guard lock(mutex_);
    if (!exit_status_) exit_status_ = status;
    answered_cv_.notify_all();
  });
}

// Only recorded; always reports success.
platform::ShellStatus FakeShell::open_external(std::string_view url) {
  record("open_external " + std::string(url));
  return {};
}

}  // namespace tarv::fakes
