#pragma once
// The main window's lifecycle after start-up: reveal, re-creation after a
// close to the status bar, the close itself, the Dock icon and the events
// that bring a freshly started page up to date.
#include "core/app_error.h"
#include "core/app_handle.h"
#include "platform/shell.h"

#include <string_view>

namespace tarv::window {

inline constexpr std::string_view kMainWindowLabel = "main";

// The existing window "main", or a new one built hidden from its configured
// entry. Never shows it.
Result<platform::WindowRef> create_main_window(const AppHandle& app);

// Brings the window to the front, or starts its re-creation (at most one at a
// time, none once the client exits) when it does not exist. Runs on the main
// thread (posted there from elsewhere). Never fails, never waits.
void reveal_main_window(const AppHandle& app);

// The creation task: create, log a failure, clear main_window_creating.
void spawn_create_main_window(const AppHandle& app);

void set_mac_dock_visibility(const AppHandle& app, bool visible);

// Marks the close as one into the status bar, hides the Dock icon and asks
// the shell to destroy the window.
Status close_main_window_to_tray(const AppHandle& app, const platform::WindowRef& window);

// "singboxDownload:onStatus", "vpn:onStatus", then the maximize state.
void emit_bootstrap_stub_events(const AppHandle& app, const platform::WindowRef& window);

// "window:onMaximizeChange" with the window's state; nothing when the query fails.
void emit_window_maximize_change(const AppHandle& app, const platform::WindowRef& window);

}  // namespace tarv::window
