// Quits through the status bar of the real GTK shell while a VPN status
// report from the VPN owner is on its way to the main thread. Prints "exited"
// once the loop has ended; a quit that hangs prints nothing (the caller's
// time limit ends it). Every helper tool of the layout is missing, so the
// exit's stop fails at once, without any prompt.
//
//   tarv_quit_probe SCRATCH_DIR
#include "app/hooks.h"
#include "core/app_config.h"
#include "core/app_handle.h"
#include "core/bridge_state.h"
#include "core/ipc.h"
#include "core/runtime.h"
#include "core/serial_executor.h"
#include "core/values.h"
#include "platform/linux/gtk/gtk_shell.h"
#include "platform/privileged_layout.h"
#include "platform/webview/assets.h"
#include "runtime/status.h"
#include "tray/refresh.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2 || !gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "usage: tarv_quit_probe SCRATCH_DIR (with a display)\n");
    return 2;
  }
  using namespace tarv;
  const std::string scratch = argv[1];
  ApplicationConfig config = application_config();
  config.windows.clear();
  platform::gtk::GtkShell shell(config, platform::webview::embedded_assets(), {});
  BridgeState state;
  AsyncRuntime runtime(8, 4);
  SerialExecutor owner(runtime);
  platform::PrivilegedLayout layout;
  for (std::string* tool : {&layout.bash, &layout.sudo, &layout.admin_prompt, &layout.install})
    *tool = scratch + "/missing";
  layout.script_dir = scratch + "/libexec";
  layout.script_path = layout.script_dir + "/mac_service.sh";
  layout.run_dir = scratch + "/run";
  layout.log_file = scratch + "/log";
  layout.temp_dir = scratch + "/tmp";

  AppHandle app;
  app.shell = &shell;
  app.state = &state;
  app.runtime = &runtime;
  app.vpn_operations = &owner;
  app.config = &config;
  app.privileged = &layout;
  app.observers = hooks::make_observers();
  // Nothing answers as the control API.
  app.traffic_title_period = std::chrono::hours(1);

  platform::Hooks hooks = hooks::make_hooks(app);
  hooks.setup = [&] {
    if (auto made = tray::initialize_tray(app); !made) std::fprintf(stderr, "no item: %s\n", made.error().message.c_str());
    // The owner reports "connecting"; while its report heads for the main
    // thread, Quit is clicked there.
    owner.post([&] { runtime::set_vpn_status_with_connected_at_ms(app, "connecting", std::nullopt, std::nullopt); });
    for (int i = 0; i < 2000 && vpn_status_snapshot(state).status != "connecting"; ++i) sleep_ms(1);
    sleep_ms(50);
    hooks::menu_event_hook(app, "tray:quit");
  };
  const int status = shell.run(std::move(hooks));
  std::printf("exited %d\n", status);
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}
