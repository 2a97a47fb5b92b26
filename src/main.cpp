// Process entry: assembles the window shell and hands the main thread to its
// event loop for the rest of the process's life.
#include "app/hooks.h"
#include "core/app_config.h"
#include "core/app_handle.h"
#include "core/bridge_state.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/serial_executor.h"
#include "core/values.h"
#include "net/http_client.h"
#include "platform/linux/autostart_xdg.h"
#include "platform/linux/gtk/gtk_shell.h"
#include "platform/linux/single_instance.h"
#include "platform/linux/vault_secret.h"
#include "platform/webview/assets.h"

#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarv {

namespace {

[[noreturn]] void panic(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(101);
}

// What the shell is built from: the configuration and the embedded assets.
struct AppContext {
  ApplicationConfig config;
  const platform::webview::EmbeddedAssetTable* assets = nullptr;
};

// Builds the application context on a thread of its own with an 8 MiB stack.
AppContext build_context() {
  struct Job {
    std::optional<AppContext> context;
    std::string failure;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        auto* j = static_cast<Job*>(data);
        pthread_setname_np(pthread_self(), "generate-context");
        try {
          j->context = AppContext{application_config(), &platform::webview::embedded_assets()};
        } catch (const std::exception& e) {
          j->failure = e.what();
        } catch (...) {
          j->failure = "unknown failure";
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (started != 0) panic("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (!job.context) panic("the generated context panicked during creation: " + job.failure);
  return std::move(*job.context);
}

}  // namespace

int run(int argc, char** argv) {
  log::init();
  bool automation = false;
#ifdef TARV_AUTOMATION
  // Test and benchmark builds only: WebKitWebDriver starts the client with it.
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) automation = true;
#endif

  // A second launch hands over to the running client and ends.
  std::optional<std::filesystem::path> socket_path;
  platform::InstanceLock instance_lock;
  if (auto dir = platform::private_runtime_dir()) {
    socket_path = *dir / single_instance_socket_name(kAppIdentifier);
    platform::SecondLaunch launch;
    launch.args.assign(argv + 1, argv + argc);
    std::error_code ec;
    launch.cwd = std::filesystem::current_path(ec).string();
    std::filesystem::path lock_path = *socket_path;
    lock_path += ".lock";
    // An instance that holds the lock but does not answer yet is still
    // starting: keep asking for a while; if it never answers, start anyway
    // without taking its socket.
    for (int attempt = 0; attempt < 50; ++attempt) {
      if (platform::hand_to_running_instance(*socket_path, launch)) return 0;
      if (instance_lock.try_acquire(lock_path)) break;
      sleep_ms(200);
    }
  } else {
    log::warn("tarv", "[app] Single-instance check unavailable: " + dir.error());
  }

  BridgeState state;
  AsyncRuntime runtime;
  HttpClient http;
  platform::SecretServiceVault vault;
  std::optional<platform::XdgAutostart> autostart;
  if (auto exe = platform::current_executable()) autostart.emplace(*exe);

  const AppContext context = build_context();

  // The client reads no options, GTK's own included.
  if (!gtk_init_check(nullptr, nullptr)) panic("building the application failed: cannot open the display");
  platform::gtk::GtkShell shell(context.config, *context.assets, platform::gtk::ShellOptions{automation});

  AppHandle app;
  app.shell = &shell;
  app.state = &state;
  app.runtime = &runtime;
  SerialExecutor vpn_operations(runtime);
  app.vpn_operations = &vpn_operations;
  app.http = &http;
  app.vault = &vault;
  app.autostart = autostart ? &*autostart : nullptr;
  app.config = &context.config;
  // Reports from the runtime and the resources reach the page and the status bar.
  app.observers = hooks::make_observers();

  platform::InstanceListener listener;
  if (socket_path && instance_lock.held()) {
    auto started = listener.start(*socket_path, [app](platform::SecondLaunch) {
      app.runtime->spawn([app] { hooks::second_instance_hook(app); });
    });
    if (!started) log::warn("tarv", "[app] Single-instance listener unavailable: " + started.error());
  }

  const int status = shell.run(hooks::make_hooks(app));
  listener.stop();
  // Tasks may still be blocked on the network; the process ends here.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}

}  // namespace tarv

int main(int argc, char** argv) { return tarv::run(argc, argv); }
