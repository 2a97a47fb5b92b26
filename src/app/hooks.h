#pragma once
// The client's lifetime rules as hooks of the window shell: the start-up
// steps, the window events (the main window closes into the status bar) and
// the run events (one vetoed exit per close to the status bar; the first real
// exit removes the status-bar item and hands the VPN stop to its owner, which
// ends the event loop when done; exit requests meanwhile are held).
#include "core/app_handle.h"
#include "platform/shell.h"

#include <string_view>

namespace tarv::hooks {

inline constexpr std::string_view kMainTrayId = "tarv-main-tray";

// The six start-up steps, in order on the main thread (the template refresh
// as a background task); each failure is only logged.
void setup_hook(const AppHandle& app);
void menu_event_hook(const AppHandle& app, std::string_view item_id);
void window_event_hook(const AppHandle& app, const platform::WindowRef& window, platform::WindowEvent event);
// Answers true to veto (or hold) the exit request.
bool run_event_hook(const AppHandle& app, platform::RunEvent event);
// A second launch of the client: reveal the main window.
void second_instance_hook(const AppHandle& app);

// All of the above, bound to one application handle.
platform::Hooks make_hooks(const AppHandle& app);

// What a change reported from below does: the page hears the event, and the
// status-bar item is rebuilt for the VPN status and the selection (a failed
// rebuild is only logged).
Observers make_observers();

}  // namespace tarv::hooks
