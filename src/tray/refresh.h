#pragma once
// The status-bar item's life: creation at start-up and the refresh that
// rebuilds its menu, tooltip and icon from a fresh snapshot after every change.
#include "core/app_error.h"
#include "core/app_handle.h"


#include <string_view>

namespace tarv::tray {

// Runs as one unit on the main thread. Fails with "TRAY_NOT_INITIALIZED"
// while the status-bar item does not exist, and at once once an exit has
// begun. Called elsewhere it is handed over and the caller waits for its
// answer, holding no lock: never from the VPN owner, whose reports post
// (post_tray_refresh) since they need no answer.
Status refresh_tray(const AppHandle& app);

// Queues a refresh behind the main thread's current work, also when called
// there (a change reported during the item's creation reaches the item); a
// failure is logged as `warning` + error.
void post_tray_refresh(const AppHandle& app, std::string_view warning);

// Creates the item "tarv-main-tray" (or refreshes it when it exists) on the
// main thread, from the state current there; called elsewhere it is posted
// there and answers success at once, its failure logged as
// "[tray] Failed to initialize tray: " + error.
Status initialize_tray(const AppHandle& app);

}  // namespace tarv::tray
