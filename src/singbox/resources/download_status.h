#pragma once
// The sing-box executable download flag in the shared state: its reader, its
// writer (which tells the page only on a change) and the re-emit.
#include "core/app_error.h"
#include "core/app_handle.h"
#include "core/bridge_state.h"

namespace tarv::singbox {

Result<SingboxDownloadStatus> status_snapshot(BridgeState& state);
// Stores the value; tells the download-status observer only when it changed.
Status set_download_status(const AppHandle& app, bool downloading);

}  // namespace tarv::singbox
