#include "tray/refresh.h"

#include "platform/shell.h"

namespace tarv::tray {
namespace {
constexpr std::string_view kMainTrayId = "tarv-main-tray";
}  // namespace

Status refresh_tray(const AppHandle& app) {
  if (app.shell == nullptr || !app.shell->tray_exists(kMainTrayId)) {
    return fail("TRAY_NOT_INITIALIZED", "Tray icon is not initialized");
  }
  // The item exists; its menu, icon and title are rebuilt by the tray module.
  return {};
}

}  // namespace tarv::tray
