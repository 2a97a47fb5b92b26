#include "fakes/fake_shell.h"

namespace tarv::fakes {

FakeShell::FakeShell(std::filesystem::path root) : root_(std::move(root)) {}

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

bool FakeShell::wait_answered(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return answered_cv_.wait_for(lock, timeout, [&] { return answered_ >= count; });
}

CallRecord FakeShell::call(std::size_t id) {
  std::lock_guard lock(mutex_);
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
  if (exists) windows_[label];
  else windows_.erase(label);
}

void FakeShell::set_maximized(std::string label, bool maximized) {
  std::lock_guard lock(mutex_);
  windows_[label].maximized = maximized;
}

void FakeShell::fail_window_ops(std::string error_text) {
  std::lock_guard lock(mutex_);
  window_error_ = std::move(error_text);
}

std::optional<int> FakeShell::exit_status() {
  std::lock_guard lock(mutex_);
  return exit_status_;
}

std::map<std::string, platform::TraySpec> FakeShell::trays() {
  std::lock_guard lock(mutex_);
  return {trays_.begin(), trays_.end()};
}

std::optional<std::string> FakeShell::tray_title(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = tray_titles_.find(id);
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

void FakeShell::emit(std::string_view event, const Json& payload) {
  std::lock_guard lock(mutex_);
  events_.push_back(EmittedEvent{std::string(event), payload});
}

void FakeShell::run_on_main_thread(std::function<void()> task) {
  record("main_thread");
  task();
}

bool FakeShell::window_exists(std::string_view label) {
  std::lock_guard lock(mutex_);
  return windows_.contains(label);
}

platform::ShellStatus FakeShell::window_op(std::string_view op, std::string_view label,
                                           const std::function<void(WindowState&)>& change) {
  std::lock_guard lock(mutex_);
  operations_.push_back(std::string(op) + " " + std::string(label));
  if (window_error_) return std::unexpected(*window_error_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected(std::string("window not found"));
  if (change) change(it->second);
  return {};
}

platform::ShellStatus FakeShell::create_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  operations_.push_back("create_window " + std::string(label));
  if (window_error_) return std::unexpected(*window_error_);
  windows_[std::string(label)] = WindowState{};
  return {};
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
platform::ShellStatus FakeShell::window_destroy(std::string_view label) {
  std::lock_guard lock(mutex_);
  operations_.push_back("window_destroy " + std::string(label));
  if (window_error_) return std::unexpected(*window_error_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected(std::string("window not found"));
  windows_.erase(it);
  return {};
}

platform::ShellStatus FakeShell::set_dock_visible(bool visible) {
  std::lock_guard lock(mutex_);
  operations_.push_back(std::string("dock ") + (visible ? "true" : "false"));
  dock_visible_ = visible;
  return {};
}

void FakeShell::fail_tray_op(const std::string& op, std::string error_text) {
  std::lock_guard lock(mutex_);
  if (error_text.empty()) tray_failures_.erase(op);
  else tray_failures_[op] = std::move(error_text);
}

platform::ShellStatus FakeShell::tray_create(const platform::TraySpec& spec) {
  std::lock_guard lock(mutex_);
  operations_.push_back("tray_create " + spec.id);
  if (auto f = tray_failures_.find("tray_create"); f != tray_failures_.end()) return std::unexpected(f->second);
  trays_[spec.id] = spec;
  return {};
}

bool FakeShell::tray_exists(std::string_view id) {
  std::lock_guard lock(mutex_);
  return trays_.contains(id);
}

platform::ShellStatus FakeShell::tray_set_menu(std::string_view id, const MenuSpec& menu) {
  std::lock_guard lock(mutex_);
  operations_.push_back("tray_set_menu " + std::string(id));
  if (auto f = tray_failures_.find("tray_set_menu"); f != tray_failures_.end()) return std::unexpected(f->second);
  auto it = trays_.find(id);
  if (it == trays_.end()) return std::unexpected(std::string("tray not found"));
  it->second.menu = menu;
  return {};
}

platform::ShellStatus FakeShell::tray_set_icon(std::string_view id, const std::string& icon_path) {
  std::lock_guard lock(mutex_);
  operations_.push_back("tray_set_icon " + std::string(id) + " " + icon_path);
  if (auto f = tray_failures_.find("tray_set_icon"); f != tray_failures_.end()) return std::unexpected(f->second);
  auto it = trays_.find(id);
  if (it == trays_.end()) return std::unexpected(std::string("tray not found"));
  it->second.icon_path = icon_path;
  return {};
}

platform::ShellStatus FakeShell::tray_set_tooltip(std::string_view id, const std::string& tooltip) {
  std::lock_guard lock(mutex_);
  operations_.push_back("tray_set_tooltip " + std::string(id));
  if (auto f = tray_failures_.find("tray_set_tooltip"); f != tray_failures_.end()) return std::unexpected(f->second);
  auto it = trays_.find(id);
  if (it == trays_.end()) return std::unexpected(std::string("tray not found"));
  it->second.tooltip = tooltip;
  return {};
}

platform::ShellStatus FakeShell::tray_set_title(std::string_view id, const std::optional<std::string>& title) {
  std::lock_guard lock(mutex_);
  operations_.push_back("tray_set_title " + std::string(id));
  if (auto f = tray_failures_.find("tray_set_title"); f != tray_failures_.end()) return std::unexpected(f->second);
  if (!trays_.contains(id)) return std::unexpected(std::string("tray not found"));
  tray_titles_[std::string(id)] = title;
  return {};
}

bool FakeShell::tray_remove(std::string_view id) {
  std::lock_guard lock(mutex_);
  operations_.push_back("tray_remove " + std::string(id));
  auto it = trays_.find(id);
  if (it == trays_.end()) return false;
  trays_.erase(it);
  return true;
}

bool FakeShell::tray_is_shown(std::string_view id) {
  std::lock_guard lock(mutex_);
  return tray_shown_ && trays_.contains(id);
}

void FakeShell::set_tray_shown(bool shown) {
  std::lock_guard lock(mutex_);
  tray_shown_ = shown;
}

void FakeShell::request_exit(int status) {
  std::lock_guard lock(mutex_);
  operations_.push_back("request_exit " + std::to_string(status));
  exit_status_ = status;
}

platform::ShellStatus FakeShell::open_external(std::string_view url) {
  record("open_external " + std::string(url));
  return {};
}

}  // namespace tarv::fakes
