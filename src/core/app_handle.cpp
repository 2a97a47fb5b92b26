#include "core/app_handle.h"

namespace tarv {

void notify_vpn_status_changed(const AppHandle& app, const VpnStatusSnapshot& snapshot) {
  if (app.observers.vpn_status_changed) app.observers.vpn_status_changed(app, snapshot);
}

void notify_download_status_changed(const AppHandle& app, const SingboxDownloadStatus& status) {
  if (app.observers.download_status_changed) app.observers.download_status_changed(app, status);
}

void notify_selection_changed(const AppHandle& app, const Json& selection) {
  if (app.observers.selection_changed) app.observers.selection_changed(app, selection);
}

}  // namespace tarv
