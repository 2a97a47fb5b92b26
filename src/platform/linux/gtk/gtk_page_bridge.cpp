// The page bridge: events to the page and the page's messages to the core.
#include "platform/linux/gtk/gtk_shell_private.h"

namespace tarv::platform::gtk {

// Runs the event script in every window whose page is currently on the embedded origin; windows
// navigated elsewhere or with no page yet are skipped. No result callback is given, so script
// errors are not reported back.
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
  // Set by whichever of resolve, reject or the not-found fallback answers first; later attempts
  // see true and do nothing.
  std::atomic<bool> answered{false};
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), js(JSC_CONTEXT(g_object_ref(c))) {}
  // The last shared owner can be dropped on any thread, so the references are released from an
  // idle callback on the main context instead of here.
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
  // Must run on the main thread; callers reach it either directly in the message handler or
  // through run_on_main_thread.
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
  // A non-string message becomes empty text, which accept_page_message then judges like any other
  // text.
  if (jsc_value_is_string(value)) {
    char* raw = jsc_value_to_string(value);
    text = raw;
    g_free(raw);
  }
  // The check gets the window's own token, the page's current URI (empty when there is none) and
  // whether this is the window labelled "main".
  auto accepted = webview::accept_page_message(text, entry->token, uri != nullptr ? uri : "", entry->label == "main");
  if (!accepted) {
    log::warn(kTarget, "[window] Refused a page message: " + accepted.error());
    webkit_script_message_reply_return_error_message(reply, accepted.error().c_str());
    return;
  }
  JSCContext* js = jsc_value_get_context(value);
  // Shared by both callbacks, so the reply stays held until the last of them is gone, whichever
  // thread drops it.
  auto pending = std::make_shared<PendingReply>(reply, js);
  if (accepted->kind == "drag") {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(entry->window));
    gint x = 0, y = 0;
    gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
    // Starts a window-manager move from the pointer's current position with button 1, as a
    // title-bar drag would.
    gtk_window_begin_move_drag(GTK_WINDOW(entry->window), 1, x, y, GDK_CURRENT_TIME);
    // Replies start with "1" for success or "0" for failure; "1null" is a success carrying JSON
    // null.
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
    // The exchange lets only the first of resolve and reject reply; a reject after a resolve
    // returns here. The reply is posted to the main thread and dropped if the loop has ended.
    if (pending->answered.exchange(true)) return;
    self->run_on_main_thread([pending, json = std::move(json)] { pending->answer("1" + json); });
  };
  invocation.reject = [this, pending](std::string reason) {
    if (pending->answered.exchange(true)) return;
    self->run_on_main_thread([pending, reason = std::move(reason)] { pending->answer("0" + reason); });
  };
  const std::string command = invocation.command;
  // A missing invoke hook counts as unhandled.
  const bool handled = hooks.invoke && hooks.invoke(invocation);
  // An unhandled command gets a failure reply unless a callback already answered during the hook;
  // an unknown command "x" gives "0command x not found".
  if (!handled && !pending->answered.exchange(true)) pending->answer("0command " + command + " not found");
}

}  // namespace tarv::platform::gtk
