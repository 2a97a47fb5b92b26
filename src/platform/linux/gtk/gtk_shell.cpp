/*
 * Drives the GTK event loop and the shell's hand-off between threads. The constructor records the
 * calling thread as the main thread. run installs quit handlers for termination signals and builds
 * the start-up windows, then calls setup from the first high-priority idle callback and runs
 * gtk_main. When the loop ends, it marks the shell closed, wakes callers blocked in on_main and
 * reports RunEvent::Exit. Work from other threads reaches the loop through Impl::post, and once
 * closed is set, new tasks from other threads are dropped. Data and cache folders follow the XDG
 * variables, with the config identifier appended.
 */
#include "platform/linux/gtk/gtk_shell_private.h"

#include "core/loop_thread.h"
#include "platform/linux/opener.h"

#include <glib-unix.h>
#include <unistd.h>

#include <cstdlib>

namespace tarv::platform::gtk {

namespace {

std::filesystem::path xdg_dir(const char* variable, const char* home_suffix) {
  // A variable counts only when its value starts with '/'; otherwise HOME plus the suffix is used,
  // with "/" standing in for an unset HOME.
  if (auto value = env_non_empty(variable); value && value->front() == '/') return *value;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : "/") / home_suffix;
}

}  // namespace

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
      // Returning CONTINUE keeps the handler, so a second signal calls quit again; once the loop
      // has stopped, that only updates the status.
      return G_SOURCE_CONTINUE;
    }, impl_.get());
  }
  impl_->set_window_icons();
  // High priority runs this as soon as gtk_main starts, ahead of default-priority tasks already
  // posted; a window that fails to build is logged and skipped before setup runs.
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
  // Debug builds end loudly when this thread is about to wait for other work.
  mark_event_loop_thread();
  gtk_main();
  mark_event_loop_thread(false);
  impl_->loop_running = false;
  {
    // Setting closed under the mutex that on_main waits with means no waiter can check its
    // condition between the flag change and the notify and then sleep forever.
    std::lock_guard lock(impl_->wait_mutex);
    impl_->closed = true;
  }
  impl_->wait_cv.notify_all();
  if (impl_->hooks.run_event) impl_->hooks.run_event(RunEvent::Exit);
  return impl_->exit_status;
}

ShellResult<std::filesystem::path> GtkShell::app_data_dir() {
  // With XDG_DATA_HOME unset, HOME=/home/u and identifier "app", this gives
  // /home/u/.local/share/app.
  return xdg_dir("XDG_DATA_HOME", ".local/share") / impl_->config.identifier;
}

ShellResult<std::filesystem::path> GtkShell::app_cache_dir() {
  return xdg_dir("XDG_CACHE_HOME", ".cache") / impl_->config.identifier;
}

ShellResult<std::filesystem::path> GtkShell::resource_dir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    // For /usr/bin/tarv the candidates are /usr/bin/resources and then /usr/share/tarv/resources;
    // a failed /proc lookup skips straight to the build-time folder.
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
  // On the main thread the task runs at once, inside the caller.
  if (on_main_thread()) {
    task();
    return;
  }
  if (impl_->closed.load()) return;
  impl_->post(std::move(task));
}

void GtkShell::post_to_main_thread(std::function<void()> task) {
  if (impl_->closed.load()) return;
  // Unlike run_on_main_thread, this always queues, even on the main thread, so the task runs after
  // the current callback returns.
  impl_->post(std::move(task));
}

bool GtkShell::on_main_thread() const { return std::this_thread::get_id() == impl_->main_thread; }

void GtkShell::request_exit(int status) {
  // Goes through the ExitRequested hook, which may veto; end_loop below quits without asking.
  run_on_main_thread([impl = impl_.get(), status] { impl->handle_exit_request(status); });
}

void GtkShell::end_loop(int status) {
  post_to_main_thread([impl = impl_.get(), status] { impl->quit(status); });
}

ShellStatus GtkShell::open_external(std::string_view url) { return open_external_url_linux(url); }

}  // namespace tarv::platform::gtk
