#include "platform/linux/gtk/gtk_shell.h"

#include "platform/linux/opener.h"

#include "core/log.h"
#include "core/values.h"
#include "platform/webview/assets.h"
#include "platform/webview/page_policy.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <glib-unix.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

namespace tarv::platform::gtk {

namespace {

constexpr std::string_view kTarget = "tarv::platform::gtk";
constexpr const char* kHandlerName = "tarvShell";
constexpr const char* kGoneError = "the event loop is gone";

std::filesystem::path xdg_dir(const char* variable, const char* home_suffix) {
  if (auto value = env_non_empty(variable); value && value->front() == '/') return *value;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : "/") / home_suffix;
}

}  // namespace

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
  ShellStatus build_window(const WindowSettings& settings);
  void on_window_destroyed(WindowEntry* entry);
  void deliver_event(const std::string& script);
  void handle_page_message(WindowEntry* entry, JSCValue* value, WebKitScriptMessageReply* reply);
  void answer_asset_request(WebKitURISchemeRequest* request);

  GtkWidget* build_menu(const MenuSpec& spec);
};

// --- asset scheme ------------------------------------------------------

void GtkShell::Impl::answer_asset_request(WebKitURISchemeRequest* request) {
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const std::string prefix = std::string(webview::kEmbeddedOrigin);
  GError* error = nullptr;
  std::optional<webview::AssetResponse> response;
  if (uri.starts_with(prefix) && (uri.size() == prefix.size() || uri[prefix.size()] == '/' ||
                                  uri[prefix.size()] == '?' || uri[prefix.size()] == '#')) {
    std::string path = uri.substr(prefix.size());
    path = path.substr(0, path.find_first_of("?#"));
    response = webview::resolve_asset_request(*assets, path);
    if (!response) log::error(kTarget, "[app] Failed to load the embedded entry page for " + path);
  }
  if (!response) {
    error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such embedded asset");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const gsize size = response->bytes.size();
  auto* owned = new std::string(std::move(response->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(answer, response->mime_type.c_str());
  webkit_uri_scheme_response_set_status(answer, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void GtkShell::Impl::ensure_web_context() {
  if (web_context != nullptr) return;
  const auto data = self->app_data_dir();
  const auto cache = self->app_cache_dir();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data ? (data->string() + "/webkit").c_str() : nullptr,
      "base-cache-directory", cache ? (cache->string() + "/webkit").c_str() : nullptr, nullptr);
  web_context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_register_uri_scheme(
      web_context, std::string(webview::kAssetScheme).c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) { static_cast<Impl*>(data)->answer_asset_request(request); },
      this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(webview::kAssetScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(webview::kAssetScheme).c_str());

  if (options.automation) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                       auto* impl = static_cast<Impl*>(data);
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, impl->config.product_name.c_str());
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                                          auto* im = static_cast<Impl*>(d);
                                          if (im->find("main") == nullptr) {
                                            if (const auto* cfg = find_window_config(im->config, "main"))
                                              (void)im->build_window(*cfg);
                                          }
                                          WindowEntry* entry = im->find("main");
                                          return entry != nullptr ? entry->view : nullptr;
                                        }),
                                        impl);
                     }),
                     this);
  }
}

void GtkShell::Impl::deliver_event(const std::string& script) {
  for (auto& [label, entry] : windows) {
    const char* uri = webkit_web_view_get_uri(entry->view);
    // Events are for our own page only.
    if (uri == nullptr || !webview::is_embedded_url(uri)) continue;
    webkit_web_view_evaluate_javascript(entry->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
}

namespace {

// Holds one page reply until it is answered, releasing it on the main thread.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  std::atomic<bool> answered{false};
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), js(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    struct Refs {
      WebKitScriptMessageReply* reply;
      JSCContext* js;
    };
    auto* refs = new Refs{reply, js};
    g_idle_add(
        [](gpointer data) -> gboolean {
          auto* r = static_cast<Refs*>(data);
          webkit_script_message_reply_unref(r->reply);
          g_object_unref(r->js);
          delete r;
          return G_SOURCE_REMOVE;
        },
        refs);
  }
  void answer(const std::string& text) {
    JSCValue* value = jsc_value_new_string(js, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};

}  // namespace

void GtkShell::Impl::handle_page_message(WindowEntry* entry, JSCValue* value, WebKitScriptMessageReply* reply) {
  const char* uri = webkit_web_view_get_uri(entry->view);
  std::string text;
  if (jsc_value_is_string(value)) {
    char* raw = jsc_value_to_string(value);
    text = raw;
    g_free(raw);
  }
  auto accepted = webview::accept_page_message(text, entry->token, uri != nullptr ? uri : "", entry->label == "main");
  if (!accepted) {
    log::warn(kTarget, "[window] Refused a page message: " + accepted.error());
    webkit_script_message_reply_return_error_message(reply, accepted.error().c_str());
    return;
  }
  JSCContext* js = jsc_value_get_context(value);
  auto pending = std::make_shared<PendingReply>(reply, js);
  if (accepted->kind == "drag") {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(entry->window));
    gint x = 0, y = 0;
    gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(entry->window), 1, x, y, GDK_CURRENT_TIME);
    pending->answer("1null");
    return;
  }
  if (accepted->kind == "toggle-maximize") {
    if (gtk_window_is_maximized(GTK_WINDOW(entry->window))) gtk_window_unmaximize(GTK_WINDOW(entry->window));
    else gtk_window_maximize(GTK_WINDOW(entry->window));
    pending->answer("1null");
    return;
  }
  Invocation invocation;
  invocation.command = accepted->command;
  invocation.args_json = accepted->args_json;
  invocation.window = WindowRef{entry->label};
  invocation.resolve = [this, pending](std::string json) {
    if (pending->answered.exchange(true)) return;
    self->run_on_main_thread([pending, json = std::move(json)] { pending->answer("1" + json); });
  };
  invocation.reject = [this, pending](std::string reason) {
    if (pending->answered.exchange(true)) return;
    self->run_on_main_thread([pending, reason = std::move(reason)] { pending->answer("0" + reason); });
  };
  const std::string command = invocation.command;
  const bool handled = hooks.invoke && hooks.invoke(invocation);
  if (!handled && !pending->answered.exchange(true)) pending->answer("0command " + command + " not found");
}

ShellStatus GtkShell::Impl::build_window(const WindowSettings& settings) {
  if (find(settings.label) != nullptr) return {};
  ensure_web_context();
  auto entry = std::make_unique<WindowEntry>();
  entry->label = settings.label;
  entry->token = webview::new_page_token();

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string script = webview::page_interface_script(kHandlerName, entry->token);
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr)) {
    g_object_unref(content);
    return std::unexpected(std::string("cannot register the page message handler"));
  }
  WindowEntry* raw = entry.get();
  struct Link {
    Impl* impl;
    WindowEntry* entry;
  };
  auto* link = new Link{this, raw};
  g_signal_connect_data(
      content, (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
      G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) -> gboolean {
        auto* l = static_cast<Link*>(data);
        // A message can trail its window's destruction; its entry is gone then.
        bool live = false;
        for (const auto& [label, entry] : l->impl->windows) live = live || entry.get() == l->entry;
        if (live) l->impl->handle_page_message(l->entry, value, reply);
        else webkit_script_message_reply_return_error_message(reply, "the window is gone");
        return TRUE;
      }),
      link, [](gpointer data, GClosure*) { delete static_cast<Link*>(data); }, GConnectFlags(0));

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                            content, "is-controlled-by-automation",
                                            options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  entry->view = view;
  WebKitSettings* web_settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_javascript(web_settings, settings.javascript_enabled);
  webkit_settings_set_javascript_can_access_clipboard(web_settings, TRUE);
  webkit_settings_set_allow_file_access_from_file_urls(web_settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(web_settings, FALSE);
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(web_settings), "enable-webrtc") != nullptr)
    g_object_set(web_settings, "enable-webrtc", TRUE, nullptr);

  // Navigations away from the embedded page and new windows are refused.
  g_signal_connect(view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer) -> gboolean {
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                       webkit_policy_decision_ignore(decision);
                       return TRUE;
                     }
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
                       WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
                           WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                       const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                       if (uri == nullptr || !webview::navigation_allowed(uri)) {
                         log::warn(kTarget, "[window] Refused a navigation away from the embedded page");
                         webkit_policy_decision_ignore(decision);
                         return TRUE;
                       }
                     }
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  g_signal_connect(view, "permission-request",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer) -> gboolean {
                     webkit_permission_request_deny(request);
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason reason, gpointer) {
                     log::error(kTarget, "[window] The web process of the page ended");
                     // A crashed page would leave a dead view behind; load it again.
                     if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) webkit_web_view_reload(v);
                   }),
                   nullptr);
  if (options.automation) {
    // The driver closes its browsing context this way at the end of a session.
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView* v, gpointer) {
                       if (GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(v)); GTK_IS_WINDOW(top))
                         gtk_widget_destroy(top);
                     }),
                     nullptr);
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  entry->window = window;
  gtk_window_set_title(GTK_WINDOW(window), settings.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), settings.width, settings.height);
  GdkGeometry geometry{};
  geometry.min_width = settings.min_width;
  geometry.min_height = settings.min_height;
  int hints = GDK_HINT_MIN_SIZE;
  if (settings.max_width && settings.max_height) {
    geometry.max_width = *settings.max_width;
    geometry.max_height = *settings.max_height;
    hints |= GDK_HINT_MAX_SIZE;
  }
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GdkWindowHints(hints));
  gtk_window_set_resizable(GTK_WINDOW(window), settings.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), settings.decorations);
  gtk_window_set_deletable(GTK_WINDOW(window), settings.closable);
  gtk_window_set_accept_focus(GTK_WINDOW(window), settings.focus);
  gtk_window_set_keep_above(GTK_WINDOW(window), settings.always_on_top);
  gtk_window_set_keep_below(GTK_WINDOW(window), settings.always_on_bottom);
  if (settings.centered) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), settings.skip_taskbar || !dock_visible);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));

  auto* wlink = new Link{this, raw};
  g_signal_connect_data(
      window, "delete-event",
      G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
        auto* l = static_cast<Link*>(data);
        if (l->impl->hooks.window_event) l->impl->hooks.window_event(WindowRef{l->entry->label}, WindowEvent::CloseRequested);
        return FALSE;  // the close goes ahead
      }),
      wlink, [](gpointer data, GClosure*) { delete static_cast<Link*>(data); }, GConnectFlags(0));
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* l = static_cast<Link*>(g_object_get_data(G_OBJECT(data), "tarv-link"));
                     if (l != nullptr) l->impl->on_window_destroyed(l->entry);
                   }),
                   window);
  g_object_set_data_full(G_OBJECT(window), "tarv-link", new Link{this, raw},
                         [](gpointer data) { delete static_cast<Link*>(data); });
  g_signal_connect(window, "configure-event", G_CALLBACK(+[](GtkWidget* w, GdkEventConfigure* event, gpointer) -> gboolean {
                     auto* l = static_cast<Link*>(g_object_get_data(G_OBJECT(w), "tarv-link"));
                     if (l != nullptr && (event->width != l->entry->width || event->height != l->entry->height)) {
                       l->entry->width = event->width;
                       l->entry->height = event->height;
                       if (l->impl->hooks.window_event) l->impl->hooks.window_event(WindowRef{l->entry->label}, WindowEvent::Resized);
                     }
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(window, "window-state-event",
                   G_CALLBACK(+[](GtkWidget* w, GdkEventWindowState* event, gpointer) -> gboolean {
                     auto* l = static_cast<Link*>(g_object_get_data(G_OBJECT(w), "tarv-link"));
                     if (l == nullptr) return FALSE;
                     l->entry->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
                     const bool maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
                     if (maximized != l->entry->maximized) {
                       l->entry->maximized = maximized;
                       if (l->impl->hooks.window_event) l->impl->hooks.window_event(WindowRef{l->entry->label}, WindowEvent::Resized);
                     }
                     return FALSE;
                   }),
                   nullptr);

  windows[settings.label] = std::move(entry);
  std::string url = std::string(webview::kEmbeddedOrigin) + "/" + settings.url;
  webkit_web_view_load_uri(view, url.c_str());
  if (settings.visible) gtk_widget_show(window);
  return {};
}

void GtkShell::Impl::on_window_destroyed(WindowEntry* entry) {
  const std::string label = entry->label;
  auto it = windows.find(label);
  if (it == windows.end() || it->second.get() != entry) return;
  auto owned = std::move(it->second);
  windows.erase(it);
  if (hooks.window_event) hooks.window_event(WindowRef{label}, WindowEvent::Destroyed);
  // The shell asks to end when its last window is gone; the hook may veto.
  if (windows.empty() && loop_running) handle_exit_request(0);
}

// --- status-bar item --------------------------------------------------

GtkWidget* GtkShell::Impl::build_menu(const MenuSpec& spec) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& item : spec) {
    GtkWidget* widget = nullptr;
    switch (item.kind) {
      case MenuItemSpec::Kind::Separator:
        widget = gtk_separator_menu_item_new();
        break;
      case MenuItemSpec::Kind::Check:
        widget = gtk_check_menu_item_new_with_label(item.text.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
        break;
      case MenuItemSpec::Kind::Submenu:
        widget = gtk_menu_item_new_with_label(item.text.c_str());
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), build_menu(item.children));
        break;
      case MenuItemSpec::Kind::Normal:
        widget = gtk_menu_item_new_with_label(item.text.c_str());
        break;
    }
    gtk_widget_set_sensitive(widget, item.enabled);
    if (item.kind == MenuItemSpec::Kind::Normal || item.kind == MenuItemSpec::Kind::Check) {
      g_object_set_data_full(G_OBJECT(widget), "tarv-id", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer data) {
                         auto* impl = static_cast<Impl*>(data);
                         const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "tarv-id"));
                         if (id != nullptr && impl->hooks.menu_event) impl->hooks.menu_event(id);
                       }),
                       this);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  gtk_widget_show_all(menu);
  return menu;
}

// --- GtkShell ------------------------------------------------------------

GtkShell::GtkShell(const ApplicationConfig& config, const webview::EmbeddedAssetTable& assets, ShellOptions options)
    : impl_(std::make_unique<Impl>()) {
  impl_->self = this;
  impl_->config = config;
  impl_->assets = &assets;
  impl_->options = options;
  impl_->main_thread = std::this_thread::get_id();
}

GtkShell::~GtkShell() = default;

int GtkShell::run(Hooks hooks) {
  impl_->hooks = std::move(hooks);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    // The system's quit: the loop ends without an exit request.
    g_unix_signal_add(sig, [](gpointer data) -> gboolean {
      static_cast<Impl*>(data)->quit(0);
      return G_SOURCE_CONTINUE;
    }, impl_.get());
  }
  g_idle_add_full(G_PRIORITY_HIGH, [](gpointer data) -> gboolean {
    auto* impl = static_cast<Impl*>(data);
    for (const auto& w : impl->config.windows) {
      if (!w.create_at_start) continue;
      if (auto built = impl->build_window(w); !built)
        log::error(kTarget, "[window] Failed to create window " + w.label + ": " + built.error());
    }
    if (impl->hooks.setup) impl->hooks.setup();
    return G_SOURCE_REMOVE;
  }, impl_.get(), nullptr);
  impl_->loop_running = true;
  gtk_main();
  impl_->loop_running = false;
  {
    std::lock_guard lock(impl_->wait_mutex);
    impl_->closed = true;
  }
  impl_->wait_cv.notify_all();
  if (impl_->hooks.run_event) impl_->hooks.run_event(RunEvent::Exit);
  return impl_->exit_status;
}

ShellResult<std::filesystem::path> GtkShell::app_data_dir() {
  return xdg_dir("XDG_DATA_HOME", ".local/share") / impl_->config.identifier;
}

ShellResult<std::filesystem::path> GtkShell::app_cache_dir() {
  return xdg_dir("XDG_CACHE_HOME", ".cache") / impl_->config.identifier;
}

ShellResult<std::filesystem::path> GtkShell::resource_dir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    for (const auto& candidate : {exe.parent_path() / "resources", exe.parent_path().parent_path() / "share/tarv/resources"}) {
      if (std::filesystem::is_directory(candidate, ec)) return candidate;
    }
  }
#ifdef TARV_SOURCE_RESOURCE_DIR
  if (std::filesystem::is_directory(TARV_SOURCE_RESOURCE_DIR, ec)) return std::filesystem::path(TARV_SOURCE_RESOURCE_DIR);
#endif
  return std::unexpected(std::string("no resource directory"));
}

void GtkShell::emit(std::string_view event, const Json& payload) {
  std::string script = webview::event_dispatch_script(event, payload);
  run_on_main_thread([impl = impl_.get(), script = std::move(script)] { impl->deliver_event(script); });
}

void GtkShell::run_on_main_thread(std::function<void()> task) {
  if (on_main_thread()) {
    task();
    return;
  }
  if (impl_->closed.load()) return;
  impl_->post(std::move(task));
}

bool GtkShell::on_main_thread() const { return std::this_thread::get_id() == impl_->main_thread; }

bool GtkShell::window_exists(std::string_view label) {
  std::string name(label);
  return impl_->on_main<bool>([impl = impl_.get(), name] { return impl->find(name) != nullptr; }, false);
}

ShellStatus GtkShell::create_window(std::string_view label) {
  std::string name(label);
  return impl_->on_main<ShellStatus>(
      [impl = impl_.get(), name]() -> ShellStatus {
        const auto* settings = find_window_config(impl->config, name);
        if (settings == nullptr) return std::unexpected("no configured window " + name);
        return impl->build_window(*settings);
      },
      std::unexpected(std::string(kGoneError)));
}

ShellStatus GtkShell::window_show(std::string_view label) {
  return impl_->window_op(label, [](WindowEntry& e) { gtk_widget_show(e.window); });
}

ShellStatus GtkShell::window_hide(std::string_view label) {
  return impl_->window_op(label, [](WindowEntry& e) { gtk_widget_hide(e.window); });
}

ShellStatus GtkShell::window_focus(std::string_view label) {
  return impl_->window_op(label, [](WindowEntry& e) { gtk_window_present(GTK_WINDOW(e.window)); });
}

ShellStatus GtkShell::window_minimize(std::string_view label) {
  return impl_->window_op(label, [](WindowEntry& e) { gtk_window_iconify(GTK_WINDOW(e.window)); });
}

ShellStatus GtkShell::window_unminimize(std::string_view label) {
  return impl_->window_op(label, [](WindowEntry& e) { gtk_window_deiconify(GTK_WINDOW(e.window)); });
}

ShellResult<bool> GtkShell::window_is_minimized(std::string_view label) {
  bool value = false;
  auto st = impl_->window_op(label, [&value](WindowEntry& e) { value = e.minimized; });
  if (!st) return std::unexpected(st.error());
  return value;
}

ShellStatus GtkShell::window_maximize(std::string_view label) {
  // The window manager confirms later; answer queries with the requested state meanwhile.
  return impl_->window_op(label, [](WindowEntry& e) {
    e.maximized = true;
    gtk_window_maximize(GTK_WINDOW(e.window));
  });
}

ShellStatus GtkShell::window_unmaximize(std::string_view label) {
  return impl_->window_op(label, [](WindowEntry& e) {
    e.maximized = false;
    gtk_window_unmaximize(GTK_WINDOW(e.window));
  });
}

ShellResult<bool> GtkShell::window_is_maximized(std::string_view label) {
  bool value = false;
  auto st = impl_->window_op(label, [&value](WindowEntry& e) { value = e.maximized; });
  if (!st) return std::unexpected(st.error());
  return value;
}

ShellStatus GtkShell::window_destroy(std::string_view label) {
  return impl_->window_op(label, [](WindowEntry& e) { gtk_widget_destroy(e.window); });
}

ShellStatus GtkShell::set_dock_visible(bool visible) {
  if (impl_->closed.load()) return std::unexpected(std::string(kGoneError));
  run_on_main_thread([impl = impl_.get(), visible] {
    impl->dock_visible = visible;
    for (auto& [label, entry] : impl->windows) gtk_window_set_skip_taskbar_hint(GTK_WINDOW(entry->window), !visible);
  });
  return {};
}

ShellStatus GtkShell::tray_create(const TraySpec& spec) {
  return impl_->on_main<ShellStatus>(
      [impl = impl_.get(), spec]() -> ShellStatus {
        if (impl->trays.contains(spec.id)) return std::unexpected("status-bar item exists: " + spec.id);
        TrayEntry entry;
        entry.indicator = app_indicator_new(spec.id.c_str(), spec.icon_path.empty() ? "network-vpn" : spec.icon_path.c_str(),
                                            APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        entry.menu = impl->build_menu(spec.menu);
        g_object_ref_sink(entry.menu);
        app_indicator_set_menu(entry.indicator, GTK_MENU(entry.menu));
        app_indicator_set_title(entry.indicator, spec.tooltip.c_str());
        app_indicator_set_status(entry.indicator, APP_INDICATOR_STATUS_ACTIVE);
        impl->trays[spec.id] = entry;
        return {};
      },
      std::unexpected(std::string(kGoneError)));
}

bool GtkShell::tray_exists(std::string_view id) {
  std::string name(id);
  return impl_->on_main<bool>([impl = impl_.get(), name] { return impl->trays.contains(name); }, false);
}

ShellStatus GtkShell::tray_set_menu(std::string_view id, const MenuSpec& menu) {
  std::string name(id);
  return impl_->on_main<ShellStatus>(
      [impl = impl_.get(), name, menu]() -> ShellStatus {
        auto it = impl->trays.find(name);
        if (it == impl->trays.end()) return std::unexpected("no status-bar item " + name);
        GtkWidget* fresh = impl->build_menu(menu);
        g_object_ref_sink(fresh);
        app_indicator_set_menu(it->second.indicator, GTK_MENU(fresh));
        g_object_unref(it->second.menu);
        it->second.menu = fresh;
        return {};
      },
      std::unexpected(std::string(kGoneError)));
}

ShellStatus GtkShell::tray_set_icon(std::string_view id, const std::string& icon_path) {
  std::string name(id);
  return impl_->on_main<ShellStatus>(
      [impl = impl_.get(), name, icon_path]() -> ShellStatus {
        auto it = impl->trays.find(name);
        if (it == impl->trays.end()) return std::unexpected("no status-bar item " + name);
        app_indicator_set_icon_full(it->second.indicator, icon_path.c_str(), "TARV");
        return {};
      },
      std::unexpected(std::string(kGoneError)));
}

ShellStatus GtkShell::tray_set_tooltip(std::string_view id, const std::string& tooltip) {
  std::string name(id);
  return impl_->on_main<ShellStatus>(
      [impl = impl_.get(), name, tooltip]() -> ShellStatus {
        auto it = impl->trays.find(name);
        if (it == impl->trays.end()) return std::unexpected("no status-bar item " + name);
        app_indicator_set_title(it->second.indicator, tooltip.c_str());
        return {};
      },
      std::unexpected(std::string(kGoneError)));
}

ShellStatus GtkShell::tray_set_title(std::string_view id, const std::optional<std::string>& title) {
  std::string name(id);
  return impl_->on_main<ShellStatus>(
      [impl = impl_.get(), name, title]() -> ShellStatus {
        auto it = impl->trays.find(name);
        if (it == impl->trays.end()) return std::unexpected("no status-bar item " + name);
        app_indicator_set_label(it->second.indicator, title ? title->c_str() : "", "");
        return {};
      },
      std::unexpected(std::string(kGoneError)));
}

bool GtkShell::tray_remove(std::string_view id) {
  std::string name(id);
  return impl_->on_main<bool>(
      [impl = impl_.get(), name] {
        auto it = impl->trays.find(name);
        if (it == impl->trays.end()) return false;
        app_indicator_set_status(it->second.indicator, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(it->second.indicator);
        g_object_unref(it->second.menu);
        impl->trays.erase(it);
        return true;
      },
      false);
}

void GtkShell::request_exit(int status) {
  run_on_main_thread([impl = impl_.get(), status] { impl->handle_exit_request(status); });
}

ShellStatus GtkShell::open_external(std::string_view url) { return open_external_url_linux(url); }

}  // namespace tarv::platform::gtk
