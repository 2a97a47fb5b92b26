#pragma once
// What a click on a status-bar menu item does. Nothing fails towards the
// caller: failures end in warning lines and the item shows the state as it is.
#include "core/app_handle.h"

#include <string>
#include <string_view>

namespace tarv::tray {

// On the main thread, for every menu event: ids other than the status bar's
// own are ignored.
void handle_tray_menu_event(const AppHandle& app, std::string_view item_id);

// The toggle started by the toggle item, handed to the VPN owner; its end
// clears the busy flag and refreshes the item.
void toggle_vpn_from_tray(const AppHandle& app);

// The first steps of an exit, on the main thread: the item goes, the title
// stops, and the VPN stop is handed to its owner, which ends the event loop
// when it is done or its deadline passed. False (and nothing done) when an
// exit is already under way.
bool begin_client_exit(const AppHandle& app);
// Pushes the stored selection to a running sing-box in the background.
void spawn_apply_selectors_after_tray_selection(const AppHandle& app, std::string reason);
// The stored node id, trimmed; "default" without one.
std::string resolve_profile_id_for_tray(const AppHandle& app);

}  // namespace tarv::tray
