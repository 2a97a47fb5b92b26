#pragma once
// Rebuilds the status-bar item from the current settings, selection, VPN
// status and node lists.
#include "core/app_error.h"
#include "core/app_handle.h"

namespace tarv::tray {

// Fails with "TRAY_NOT_INITIALIZED" while the status-bar item does not exist.
Status refresh_tray(const AppHandle& app);

}  // namespace tarv::tray
