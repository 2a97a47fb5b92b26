/*
 * Gives the status-bar, title, message and menu entry points fixed answers: setup fails with
 * INTERNAL_ERROR naming the missing part, messages map one key to English text and echo any other
 * key, and menu events are ignored.
 */
#include "app/pending_services.h"

#include "core/log.h"
#include "platform/shell.h"

#include <string>

namespace tarv::pending {

namespace {

AppError unavailable(std::string_view what) {
  return app_error("INTERNAL_ERROR", std::string(what) + " is not available in this build");
}

}  // namespace

Status initialize_tray(const AppHandle&) { return fail(unavailable("The status-bar item")); }

void clear_traffic_title(const AppHandle& app) {
  // The shell and the item are checked first, so with no shell or no item nothing is called; the
  // result of removing the title is discarded.
  if (app.shell != nullptr && app.shell->tray_exists("tarv-main-tray"))
    (void)app.shell->tray_set_title("tarv-main-tray", std::nullopt);
}

std::string native_message(std::string_view, std::string_view key) {
  if (key == "vpn.status.disconnecting") return "Disconnecting...";
  return std::string(key);
}

void handle_tray_menu_event(const AppHandle&, std::string_view) {}

}  // namespace tarv::pending
