/*
 * Reads and writes the sing-box download flag held in the bridge state; a lock failure on either
 * side becomes BRIDGE_STATE_LOCK_FAILED.
 */
#include "singbox/resources/download_status.h"

namespace tarv::singbox {

Result<SingboxDownloadStatus> status_snapshot(BridgeState& state) {
  auto status = state.singbox_download.get();
  if (!status) {
    return fail("BRIDGE_STATE_LOCK_FAILED", "Failed to access sing-box download state",
                Json{{"state", "singboxDownload"}});
  }
  // The caller gets a copy of the guarded value.
  return *status;
}

Status set_download_status(const AppHandle& app, bool downloading) {
  // Compare and store under the lock; tell the page only after releasing it.
  auto changed = app.state->singbox_download.with([&](SingboxDownloadStatus& current) {
    // Setting the same value twice changes nothing, so setting true and then true again notifies
    // only once.
    if (current.is_downloading == downloading) return false;
    current.is_downloading = downloading;
    return true;
  });
  if (!changed) {
    return fail("BRIDGE_STATE_LOCK_FAILED", "Failed to access sing-box download state",
                Json{{"state", "singboxDownload"}});
  }
  if (*changed) notify_download_status_changed(app, SingboxDownloadStatus{downloading});
  return {};
}

}  // namespace tarv::singbox
