// Windows and their web views: the embedded origin's scheme, the web
// context, building a window and the window operations.
#include "platform/linux/gtk/gtk_shell_private.h"
#include "platform/webview/crash_limit.h"

namespace tarv::platform::gtk {

// --- asset scheme ------------------------------------------------------

void GtkShell::Impl::answer_asset_request(WebKitURISchemeRequest* request) {
  // Only URIs on the embedded origin are served: the character after the origin must be the end,
  // '/', '?' or '#', so an origin followed by more host text does not match.
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const std::string prefix = std::string(webview::kEmbeddedOrigin);
  GError* error = nullptr;
  std::optional<webview::AssetResponse> response;
  if (uri.starts_with(prefix) && (uri.size() == prefix.size() || uri[prefix.size()] == '/' ||
                                  uri[prefix.size()] == '?' || uri[prefix.size()] == '#')) {
    std::string path = uri.substr(prefix.size());
    // Query and fragment are cut off: origin + "/app/main.js?v=2#top" resolves the path
    // "/app/main.js", and the bare origin resolves "".
    path = path.substr(0, path.find_first_of("?#"));
    response = webview::resolve_asset_request(*assets, path);
    if (!response) log::error(kTarget, "[app] Failed to load the embedded entry page for " + path);
  }
  if (!response) {
    // A foreign URI and an unresolved path both end as a not-found error for the request.
    error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such embedded asset");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The size is read before the bytes are moved out of the response.
  const gsize size = response->bytes.size();
  // The string moves to the heap and the GBytes frees it, so the data outlives this function for
  // as long as WebKit reads the stream.
  auto* owned = new std::string(std::move(response->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(answer, response->mime_type.c_str());
  webkit_uri_scheme_response_set_status(answer, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, answer);
  // The response and stream keep what they need, so the local references are released once the
  // request is finished.
  g_object_unref(answer);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void GtkShell::Impl::ensure_web_context() {
  // Built when the first window is built, then shared by every later window of this shell.
  if (web_context != nullptr) return;
  const auto data = self->app_data_dir();
  const auto cache = self->app_cache_dir();
  // Website data and cache go into a "webkit" folder inside the app data and cache folders; when a
  // folder cannot be found, the property is null and WebKit picks its own place.
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data ? (data->string() + "/webkit").c_str() : nullptr,
      "base-cache-directory", cache ? (cache->string() + "/webkit").c_str() : nullptr, nullptr);
  web_context = webkit_web_context_new_with_website_data_manager(manager);
  // The context keeps the manager, so the local reference is dropped.
  g_object_unref(manager);
  // Every request for the asset scheme is answered by answer_asset_request on this Impl.
  webkit_web_context_register_uri_scheme(
      web_context, std::string(webview::kAssetScheme).c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) { static_cast<Impl*>(data)->answer_asset_request(request); },
      this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  // Marked secure so pages on the scheme count as secure contexts, and CORS-enabled so requests to
  // it are not refused as cross-origin.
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

void GtkShell::Impl::set_window_icons() {
  const auto resources = self->resource_dir();
  if (!resources) return;
  // The window manager picks the size it shows; the largest sizes only
  // weigh down the window property.
  GList* icons = nullptr;
  // Each size is read from <resources>/app-icon/hicolor/NxN/apps/tarv.png, for example 48 gives
  // .../48x48/apps/tarv.png; a missing or unreadable size is skipped.
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    const auto path = *resources / "app-icon/hicolor" / (std::to_string(size) + "x" + std::to_string(size)) / "apps/tarv.png";
    GError* error = nullptr;
    if (GdkPixbuf* icon = gdk_pixbuf_new_from_file(path.c_str(), &error)) {
      icons = g_list_append(icons, icon);
    } else {
      g_error_free(error);
    }
  }
  if (icons == nullptr) {
    log::warn(kTarget, "[window] No application icon in " + resources->string());
    return;
  }
  // Windows with no icon of their own use this list.
  gtk_window_set_default_icon_list(icons);
  // Once the list is handed to GTK, the list and this code's references to the pixbufs are
  // released.
  g_list_free_full(icons, g_object_unref);
}

ShellStatus GtkShell::Impl::build_window(const WindowSettings& settings) {
  // A label that already has a window answers success and changes nothing, so start-up, automation
  // and create_window may all ask for the same window.
  if (find(settings.label) != nullptr) return {};
  ensure_web_context();
  auto entry = std::make_unique<WindowEntry>();
  entry->label = settings.label;
  // Each window gets its own token; it is built into the injected script and later compared by
  // accept_page_message.
  entry->token = webview::new_page_token();

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string script = webview::page_interface_script(kHandlerName, entry->token);
  // Top frame only and before page scripts run, so the interface exists when the page's own code
  // starts and subframes do not get it.
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  // The injected script posts to this reply-capable handler; if it cannot be registered, no window
  // is built.
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr)) {
    g_object_unref(content);
    return std::unexpected(std::string("cannot register the page message handler"));
  }
  WindowEntry* raw = entry.get();
  struct Link {
    Impl* impl;
    WindowEntry* entry;
  };
  // Three Link copies are made per window, each freed by its own owner: this one with the message
  // closure, the others with the delete-event closure and with the window's object data.
  auto* link = new Link{this, raw};
  g_signal_connect_data(
      content, (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
      G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) -> gboolean {
        auto* l = static_cast<Link*>(data);
        // A message can trail its window's destruction; its entry is gone then.
        bool live = false;
        // The entry pointer is used only after it is found by address among the live windows,
        // because it may no longer exist after its window's destruction.
        for (const auto& [label, entry] : l->impl->windows) live = live || entry.get() == l->entry;
        if (live) l->impl->handle_page_message(l->entry, value, reply);
        else webkit_script_message_reply_return_error_message(reply, "the window is gone");
        // TRUE tells WebKit the reply was taken over, either answered here or held by
        // handle_page_message.
        return TRUE;
      }),
      link, [](gpointer data, GClosure*) { delete static_cast<Link*>(data); }, GConnectFlags(0));

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                            content, "is-controlled-by-automation",
                                            options.automation ? TRUE : FALSE, nullptr));
  // The view now holds the content manager, so the local reference is dropped.
  g_object_unref(content);
  entry->view = view;
  WebKitSettings* web_settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_javascript(web_settings, settings.javascript_enabled);
  // Off: it would also let any script read the clipboard (DOM paste). Copy
  // actions still work from a click, through the asynchronous clipboard or
  // the copy command inside the user's gesture.
  webkit_settings_set_javascript_can_access_clipboard(web_settings, FALSE);
  // Pages loaded from file URLs may not read other files or other origins.
  webkit_settings_set_allow_file_access_from_file_urls(web_settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(web_settings, FALSE);
  // WebRTC is turned on only where this WebKitGTK has the property.
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(web_settings), "enable-webrtc") != nullptr)
    g_object_set(web_settings, "enable-webrtc", TRUE, nullptr);

  // Navigations away from the embedded page and new windows are refused.
  g_signal_connect(view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer) -> gboolean {
                     // Requests for new windows are dropped; the create handler below also answers
                     // null for any that still reach it.
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                       webkit_policy_decision_ignore(decision);
                       return TRUE;
                     }
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
                       WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
                           WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                       const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                       // A navigation with no URI, or one that navigation_allowed rejects, is
                       // ignored; other decision types, such as responses, keep WebKit's default
                       // because the handler returns FALSE.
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
                     // Every permission request is denied without asking the user.
                     webkit_permission_request_deny(request);
                     return TRUE;
                   }),
                   nullptr);
  // A crashed page would leave a dead view behind, so it is loaded again;
  // one that keeps crashing gets the static error page instead of a loop.
  auto* crash_limit = new webview::CrashLimit();
  // The limit is owned by the view and deleted with it; the same pointer is the crash handler's
  // user data.
  g_object_set_data_full(G_OBJECT(view), "tarv-crash-limit", crash_limit,
                         [](gpointer data) { delete static_cast<webview::CrashLimit*>(data); });
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason reason, gpointer data) {
                     log::error(kTarget, "[window] The web process of the page ended");
                     // An ending requested through the API is deliberate, so nothing is reloaded.
                     if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
                     // The page is reloaded while the limit allows it; after that, the static
                     // error page replaces it, loaded with about:blank as base URI.
                     if (static_cast<webview::CrashLimit*>(data)->reload_after_crash()) {
                       webkit_web_view_reload(v);
                     } else {
                       log::error(kTarget, "[window] The page keeps crashing; showing the error page");
                       webkit_web_view_load_html(v, webview::crashed_page_html().c_str(), "about:blank");
                     }
                   }),
                   crash_limit);
  if (options.automation) {
    // The driver closes its browsing context this way at the end of a session.
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView* v, gpointer) {
                       // Destroying the toplevel goes through the same destroy handler as a user
                       // close, so the entry is removed and the last window can end the loop.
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
  // The minimum size is always applied; a maximum applies only when both max_width and max_height
  // are set.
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
  // A dock hidden through set_dock_visible also keeps new windows off the task bar.
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), settings.skip_taskbar || !dock_visible);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));

  auto* wlink = new Link{this, raw};
  g_signal_connect_data(
      window, "delete-event",
      G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
        auto* l = static_cast<Link*>(data);
        if (l->impl->hooks.window_event) l->impl->hooks.window_event(WindowRef{l->entry->label}, WindowEvent::CloseRequested);
        // The hook is only told; whatever it does, GTK goes on to destroy the window.
        return FALSE;  // the close goes ahead
      }),
      wlink, [](gpointer data, GClosure*) { delete static_cast<Link*>(data); }, GConnectFlags(0));
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     // The Link comes from the window's object data, not from closure data; the
                     // user data here is the window itself.
                     auto* l = static_cast<Link*>(g_object_get_data(G_OBJECT(data), "tarv-link"));
                     if (l != nullptr) l->impl->on_window_destroyed(l->entry);
                   }),
                   window);
  // This Link serves the destroy, configure and state handlers, which all find it through
  // "tarv-link".
  g_object_set_data_full(G_OBJECT(window), "tarv-link", new Link{this, raw},
                         [](gpointer data) { delete static_cast<Link*>(data); });
  g_signal_connect(window, "configure-event", G_CALLBACK(+[](GtkWidget* w, GdkEventConfigure* event, gpointer) -> gboolean {
                     auto* l = static_cast<Link*>(g_object_get_data(G_OBJECT(w), "tarv-link"));
                     // Only size changes count, so a move at the same size fires nothing; the
                     // first configure after building differs from the initial 0x0 and reports
                     // Resized.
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
                     // The minimized flag is tracked without firing any event.
                     l->entry->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
                     const bool maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
                     // Only a change fires Resized; because window_maximize sets the flag ahead,
                     // the window manager's confirming event finds no change and fires nothing.
                     if (maximized != l->entry->maximized) {
                       l->entry->maximized = maximized;
                       if (l->impl->hooks.window_event) l->impl->hooks.window_event(WindowRef{l->entry->label}, WindowEvent::Resized);
                     }
                     return FALSE;
                   }),
                   nullptr);

  // The entry enters the map before the page starts loading, so the page's messages and signals
  // find it live.
  windows[settings.label] = std::move(entry);
  // A configured url "index.html" loads origin + "/index.html".
  std::string url = std::string(webview::kEmbeddedOrigin) + "/" + settings.url;
  webkit_web_view_load_uri(view, url.c_str());
  // A window configured as invisible still loads its page and can be shown later with window_show.
  if (settings.visible) gtk_widget_show(window);
  return {};
}

void GtkShell::Impl::on_window_destroyed(WindowEntry* entry) {
  const std::string label = entry->label;
  auto it = windows.find(label);
  // The pointer check keeps an old window's destroy from removing a newer window that reused its
  // label.
  if (it == windows.end() || it->second.get() != entry) return;
  // The entry stays alive until this function returns, although it has already left the map.
  auto owned = std::move(it->second);
  windows.erase(it);
  if (hooks.window_event) hooks.window_event(WindowRef{label}, WindowEvent::Destroyed);
  // The shell asks to end when its last window is gone; the hook may veto.
  if (windows.empty() && loop_running) handle_exit_request(0);
}

bool GtkShell::window_exists(std::string_view label) {
  std::string name(label);
  return impl_->on_main<bool>([impl = impl_.get(), name] { return impl->find(name) != nullptr; }, false);
}

ShellStatus GtkShell::create_window(std::string_view label) {
  std::string name(label);
  return impl_->on_main<ShellStatus>(
      [impl = impl_.get(), name]() -> ShellStatus {
        // Only windows named in the configuration can be created, and they are built on the main
        // thread.
        const auto* settings = find_window_config(impl->config, name);
        if (settings == nullptr) return std::unexpected("no configured window " + name);
        return impl->build_window(*settings);
      },
      std::unexpected(std::string(kGoneError)));
}

ShellStatus GtkShell::window_show(std::string_view label) {
  // Every window operation looks up the label on the main thread; it fails with "window not found"
  // for an unknown label, or with the gone error after the loop has ended.
  return impl_->window_op(label, [](WindowEntry& e) { gtk_widget_show(e.window); });
}

ShellStatus GtkShell::window_hide(std::string_view label) {
  return impl_->window_op(label, [](WindowEntry& e) { gtk_widget_hide(e.window); });
}

ShellStatus GtkShell::window_focus(std::string_view label) {
  // Presenting may raise the window, unminimize it and give it focus, as far as the window manager
  // allows.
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
  // The answer is the flag last set by a window-state event; the lambda fills value before
  // window_op returns on success, and on failure the error is passed on instead.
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
    // Cleared ahead of the window manager's confirmation, in the same way window_maximize sets it.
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
  // Destroying runs the window's destroy handler, which removes the entry and may request the
  // exit.
  return impl_->window_op(label, [](WindowEntry& e) { gtk_widget_destroy(e.window); });
}

ShellStatus GtkShell::set_dock_visible(bool visible) {
  // After the loop has ended this fails; otherwise it answers success at once, and when called
  // from another thread the change applies later on the main thread.
  if (impl_->closed.load()) return std::unexpected(std::string(kGoneError));
  run_on_main_thread([impl = impl_.get(), visible] {
    impl->dock_visible = visible;
    // Existing windows get the hint !visible here; windows built later read dock_visible in
    // build_window.
    for (auto& [label, entry] : impl->windows) gtk_window_set_skip_taskbar_hint(GTK_WINDOW(entry->window), !visible);
  });
  return {};
}

}  // namespace tarv::platform::gtk
