#pragma once
// The window shell on GTK 3 and WebKitGTK: the configured windows with their
// web views, the embedded origin served from the asset table, the page
// interface, events, the status-bar item (AppIndicator), the Dock stand-in
// (task-bar hint) and the event loop with its exit requests.
#include "core/app_config.h"
#include "platform/shell.h"
#include "platform/webview/assets.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace tarv::platform::gtk {

struct ShellOptions {
  // Web views are built controlled by automation (WebKitWebDriver), and a
  // view's close request ends the window.
  bool automation = false;
};

class GtkShell final : public Shell {
 public:
  // Call on the thread that will run the event loop, after gtk_init.
  GtkShell(const ApplicationConfig& config, const webview::EmbeddedAssetTable& assets, ShellOptions options);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Creates the configured start-up windows, runs the setup hook and the
  // event loop; answers the exit status when the loop ends.
  int run(Hooks hooks);

  ShellResult<std::filesystem::path> app_data_dir() override;
  ShellResult<std::filesystem::path> app_cache_dir() override;
  ShellResult<std::filesystem::path> resource_dir() override;
  void emit(std::string_view event, const Json& payload) override;
  void run_on_main_thread(std::function<void()> task) override;
  void post_to_main_thread(std::function<void()> task) override;
  bool on_main_thread() const override;
  bool window_exists(std::string_view label) override;
  ShellStatus create_window(std::string_view label) override;
  ShellStatus window_show(std::string_view label) override;
  ShellStatus window_hide(std::string_view label) override;
  ShellStatus window_focus(std::string_view label) override;
  ShellStatus window_minimize(std::string_view label) override;
  ShellStatus window_unminimize(std::string_view label) override;
  ShellResult<bool> window_is_minimized(std::string_view label) override;
  ShellStatus window_maximize(std::string_view label) override;
  ShellStatus window_unmaximize(std::string_view label) override;
  ShellResult<bool> window_is_maximized(std::string_view label) override;
  ShellStatus window_destroy(std::string_view label) override;
  ShellStatus set_dock_visible(bool visible) override;
  ShellStatus tray_create(const TraySpec& spec) override;
  bool tray_exists(std::string_view id) override;
  ShellStatus tray_set_menu(std::string_view id, const MenuSpec& menu) override;
  ShellStatus tray_set_icon(std::string_view id, const std::string& icon_path) override;
  ShellStatus tray_set_tooltip(std::string_view id, const std::string& tooltip) override;
  ShellStatus tray_set_title(std::string_view id, const std::optional<std::string>& title) override;
  bool tray_remove(std::string_view id) override;
  bool tray_is_shown(std::string_view id) override;
  void request_exit(int status) override;
  void end_loop(int status) override;
  ShellStatus open_external(std::string_view url) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarv::platform::gtk
