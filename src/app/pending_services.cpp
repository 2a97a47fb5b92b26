#include "app/pending_services.h"

#include "core/log.h"

#include <string>

namespace tarv::pending {

namespace {

AppError unavailable(std::string_view what) {
  return app_error("INTERNAL_ERROR", std::string(what) + " is not available in this build");
}

}  // namespace

Status cleanup_stale_resource_versions(const AppHandle&) {
  return fail(unavailable("sing-box resource cleanup"));
}

void startup_template_refresh(const AppHandle&, HttpClient*) {
  log::warn("tarv::singbox::resources", "[app] Failed to refresh sing-box templates on startup: " +
                                            debug_form(unavailable("sing-box template refresh")));
}

Status initialize_tray(const AppHandle&) { return fail(unavailable("The status-bar item")); }

void stop_runtime_before_exit(const AppHandle&) {
  log::warn("tarv::runtime", "[app] Failed to stop VPN runtime before exit: " +
                                 debug_form(unavailable("VPN runtime control")));
}

void handle_tray_menu_event(const AppHandle&, std::string_view) {}

}  // namespace tarv::pending
