/* The baseline: a bare WebKitGTK window of the client's size showing the same
 * front-end files (served from a directory through a custom scheme), made
 * visible as soon as the page has loaded.
 *
 *   bare_webview DIR [--echo-calls N]
 *
 * With --echo-calls the page, once loaded, makes N calls of the client's
 * message shape to a bare echo handler (after a warm-up of 20), prints the
 * mean round trip and ends. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

/* Set once in main from argv[1] (default "."), then read by serve for every request; serve joins
   each request path onto it, so it must be set before the view loads. */
static const char* root_dir;

/* Picks a MIME type from the text after the last dot, matching exactly and case-sensitively; a
   path with no dot or an unlisted suffix gets application/octet-stream. */
static const char* mime_for(const char* path) {
  const char* dot = strrchr(path, '.');
  if (!dot) return "application/octet-stream";
  if (!strcmp(dot, ".html")) return "text/html";
  if (!strcmp(dot, ".js")) return "text/javascript";
  if (!strcmp(dot, ".css")) return "text/css";
  if (!strcmp(dot, ".svg")) return "image/svg+xml";
  if (!strcmp(dot, ".woff2")) return "font/woff2";
  if (!strcmp(dot, ".json")) return "application/json";
  return "application/octet-stream";
}

/* Scheme handler: reads the requested file whole into memory and hands it to WebKit as a memory
   stream. */
static void serve(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  const char* path = webkit_uri_scheme_request_get_path(request);
  /* An empty or root path is served as index.html. */
  if (!path || !strcmp(path, "/") || !*path) path = "/index.html";
  gchar* file = g_build_filename(root_dir, path, NULL);
  gchar* contents = NULL;
  gsize size = 0;
  /* A file that cannot be read falls back to index.html, and path is reset so the MIME type
     becomes text/html rather than that of the requested name. */
  if (!g_file_get_contents(file, &contents, &size, NULL)) {
    g_free(file);
    file = g_build_filename(root_dir, "index.html", NULL);
    path = "/index.html";
    g_file_get_contents(file, &contents, &size, NULL);
  }
  /* The stream takes ownership of contents and releases it with g_free, so contents is not freed
     here. */
  GInputStream* stream = g_memory_input_stream_new_from_data(contents, size, g_free);
  webkit_uri_scheme_request_finish(request, stream, size, mime_for(path));
  /* Drops this function's reference once the stream has been handed to finish. */
  g_object_unref(stream);
  g_free(file);
}

/* Number of timed calls from --echo-calls; zero or less means no echo handler is registered and
   the page is only shown. */
static int echo_calls = 0;

/* Answers every message with its own text, at once, on the main thread. */
static gboolean on_echo(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                        gpointer data) {
  (void)manager;
  (void)data;
  /* The answer is a new JS string in the message's own context, carrying the message text back
     unchanged. */
  char* text = jsc_value_to_string(value);
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), text);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  g_free(text);
  return TRUE;
}

/* Body of an async JS function run in the page, where n comes from the argument dictionary built
   in on_load. Each call posts a JSON string and parses the echoed string, so a round trip includes
   encoding and decoding. Twenty untimed calls come first; the result is the mean of n awaited,
   sequential calls in milliseconds, e.g. 500 calls taking 250 ms return 0.5. */
static const char kCallLoop[] =
    "const handler = window.webkit.messageHandlers.echo;\n"
    "const call = () => handler.postMessage(JSON.stringify({t: 'token', k: 'invoke', c: 'ipc_invoke',\n"
    "  a: JSON.stringify({request: {channel: 'app:consumeStartupAutoRefresh'}})})).then((r) => JSON.parse(String(r)));\n"
    "for (let i = 0; i < 20; i++) await call();\n"
    "const start = performance.now();\n"
    "for (let i = 0; i < n; i++) await call();\n"
    "return (performance.now() - start) / n;\n";

/* Completion of the call loop: prints the mean or the error, then quits the main loop, so the
   program ends either way. */
static void on_calls_done(GObject* view, GAsyncResult* result, gpointer data) {
  (void)data;
  GError* error = NULL;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) {
    printf("round trip ms over %d calls: mean %.3f\n", echo_calls, jsc_value_to_double(value));
    g_object_unref(value);
  } else {
    printf("round trip failed: %s\n", error ? error->message : "unknown");
    g_clear_error(&error);
  }
  fflush(stdout);
  gtk_main_quit();
}

/* Runs on every load change; only the finished event counts, so the window is shown only once the
   page has loaded. */
static void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer window) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  gtk_widget_show(GTK_WIDGET(window));
  /* Without --echo-calls the window simply stays open until it is closed. */
  if (echo_calls <= 0) return;
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  /* Exposes echo_calls to the JS function as the variable n. */
  g_variant_builder_add(&args, "{sv}", "n", g_variant_new_int32(echo_calls));
  webkit_web_view_call_async_javascript_function(view, kCallLoop, -1, g_variant_builder_end(&args), NULL, NULL,
                                                 NULL, on_calls_done, NULL);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  root_dir = argc > 1 ? argv[1] : ".";
  /* The flag is recognised only as the second argument with its count third; atoi gives 0 for a
     non-number, which leaves echo mode off. */
  if (argc > 3 && !strcmp(argv[2], "--echo-calls")) echo_calls = atoi(argv[3]);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "bare", serve, NULL, NULL);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  /* 400 x 720 is wide and tall enough for map_timer's threshold of 400 x 700. */
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 720);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (echo_calls > 0) {
    /* Registered before the view is created so the page has window.webkit.messageHandlers.echo;
       the "::echo" signal detail must match this name. */
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "echo", NULL);
    g_signal_connect(content, "script-message-with-reply-received::echo", G_CALLBACK(on_echo), NULL);
  }
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, NULL));
  /* The view keeps its own reference to the content manager, so this one is dropped. */
  g_object_unref(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);
  /* The window goes to on_load so it can be shown there; until then it stays hidden. */
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), window);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  /* serve reads only the path, so the localhost host part has no effect. */
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/index.html");
  gtk_main();
  return 0;
}
