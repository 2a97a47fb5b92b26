#pragma once
// Private to the GTK shell's sources: the state one shell keeps (windows, web
// views, status-bar items, the loop) and the main-thread helpers they share.
#include "platform/linux/gtk/gtk_shell.h"

#include "core/log.h"
#include "core/values.h"
#include "platform/webview/assets.h"
#include "platform/webview/page_policy.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <optional>

namespace tarv::platform::gtk {

inline constexpr std::string_view kTarget = "tarv::platform::gtk";
inline constexpr const char* kHandlerName = "tarvShell";
inline constexpr const char* kGoneError = "the event loop is gone";

struct WindowEntry {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::string token;
  int width = 0;
  int height = 0;
  bool maximized = false;
  bool minimized = false;
};

struct TrayEntry {
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  // A status-bar host registered the item (the watcher answered).
  bool connected = false;
};

struct GtkShell::Impl {
  GtkShell* self = nullptr;
  ApplicationConfig config;
  const webview::EmbeddedAssetTable* assets = nullptr;
  ShellOptions options;
  Hooks hooks;
  std::thread::id main_thread;
  WebKitWebContext* web_context = nullptr;
  std::map<std::string, std::unique_ptr<WindowEntry>, std::less<>> windows;
  std::map<std::string, TrayEntry, std::less<>> trays;
  bool dock_visible = true;
  int exit_status = 0;
  bool loop_running = false;

  // Waiting callers block here; the end of the loop releases them all.
  std::mutex wait_mutex;
  std::condition_variable wait_cv;
  std::atomic<bool> closed{false};

  // Runs f on the main thread and answers its result; `gone` once the loop ended.
  template <class R>
  R on_main(std::function<R()> f, R gone) {
    if (std::this_thread::get_id() == main_thread) return f();
    if (closed.load()) return gone;
    struct Slot {
      std::optional<R> value;
    };
    auto slot = std::make_shared<Slot>();
    post([this, slot, f = std::move(f)] {
      R value = f();
      std::lock_guard lock(wait_mutex);
      slot->value = std::move(value);
      wait_cv.notify_all();
    });
    std::unique_lock lock(wait_mutex);
    wait_cv.wait(lock, [&] { return slot->value.has_value() || closed.load(); });
    return slot->value ? std::move(*slot->value) : gone;
  }

  void post(std::function<void()> task) {
    auto* boxed = new std::function<void()>(std::move(task));
    // Always queued: g_main_context_invoke would run the task at once on a
    // worker thread that happens to acquire the idle context (before the loop
    // starts or after it ends).
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* fn = static_cast<std::function<void()>*>(data);
          (*fn)();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  WindowEntry* find(std::string_view label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }

  ShellStatus window_op(std::string_view label, std::function<void(WindowEntry&)> op) {
    std::string name(label);
    return on_main<ShellStatus>(
        [this, name, op = std::move(op)]() -> ShellStatus {
          WindowEntry* entry = find(name);
          if (entry == nullptr) return std::unexpected("window not found: " + name);
          op(*entry);
          return {};
        },
        std::unexpected(std::string(kGoneError)));
  }

  void quit(int status) {
    exit_status = status;
    if (loop_running) {
      loop_running = false;
      gtk_main_quit();
    }
  }

  void handle_exit_request(int status) {
    const bool veto = hooks.run_event && hooks.run_event(RunEvent::ExitRequested);
    if (!veto) quit(status);
  }

  // --- web views --------------------------------------------------------

  void ensure_web_context();
  void set_window_icons();
  ShellStatus build_window(const WindowSettings& settings);
  void on_window_destroyed(WindowEntry* entry);
  void deliver_event(const std::string& script);
  void handle_page_message(WindowEntry* entry, JSCValue* value, WebKitScriptMessageReply* reply);
  void answer_asset_request(WebKitURISchemeRequest* request);

  GtkWidget* build_menu(const MenuSpec& spec);
};
}  // namespace tarv::platform::gtk
