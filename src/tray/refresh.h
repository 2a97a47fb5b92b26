#pragma once
// The status-bar item's life: creation at start-up and the refresh that
// rebuilds its menu, tooltip and icon from a fresh snapshot after every change.
#include "core/app_error.h"
#include "core/app_handle.h"

namespace tarv::tray {

// Runs as one unit on the main thread: called elsewhere it is handed over
// and the caller waits, holding no lock. Fails with "TRAY_NOT_INITIALIZED"
// while the status-bar item does not exist.
Status refresh_tray(const AppHandle& app);

// Creates the item "tarv-main-tray" (or refreshes it when it exists).
Status initialize_tray(const AppHandle& app);

}  // namespace tarv::tray
