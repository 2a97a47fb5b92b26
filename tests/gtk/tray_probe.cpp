// Creates one status-bar item through the real GTK shell, then asks every
// PAUSE_MS, at most COUNT times, whether it is on screen. Prints "shown" or
// "not shown" and ends.
//
//   tarv_tray_probe COUNT PAUSE_MS
#include "core/app_config.h"
#include "platform/linux/gtk/gtk_shell.h"
#include "platform/webview/assets.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

namespace {

struct Probe {
  tarv::platform::gtk::GtkShell* shell;
  int left;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || !gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "usage: tarv_tray_probe COUNT PAUSE_MS (with a display)\n");
    return 2;
  }
  tarv::ApplicationConfig config = tarv::application_config();
  config.windows.clear();
  tarv::platform::gtk::GtkShell shell(config, tarv::platform::webview::embedded_assets(), {});
  Probe probe{&shell, std::atoi(argv[1])};
  const auto pause = static_cast<guint>(std::atoi(argv[2]));
  tarv::platform::Hooks hooks;
  hooks.setup = [&] {
    if (auto made = shell.tray_create(tarv::platform::TraySpec{"tarv-probe", "", "probe", {}}); !made) {
      std::printf("failed: %s\n", made.error().c_str());
      shell.request_exit(1);
      return;
    }
    g_timeout_add(pause, [](gpointer data) -> gboolean {
      auto* p = static_cast<Probe*>(data);
      const bool shown = p->shell->tray_is_shown("tarv-probe");
      if (!shown && --p->left > 0) return G_SOURCE_CONTINUE;
      std::printf("%s\n", shown ? "shown" : "not shown");
      std::fflush(stdout);
      p->shell->request_exit(0);
      return G_SOURCE_REMOVE;
    }, &probe);
  };
  return shell.run(std::move(hooks));
}
