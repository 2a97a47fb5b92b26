#include "app/hooks.h"

#include "app/bridge/dispatch.h"
#include "core/ipc.h"
#include "core/log.h"
#include "core/values.h"
#include "runtime/operations.h"
#include "singbox/resources/cleanup.h"
#include "singbox/resources/templates.h"
#include "store/login_state.h"
#include "texts/messages.h"
#include "tray/actions.h"
#include "tray/node_lists.h"
#include "tray/refresh.h"
#include "tray/traffic_title.h"
#include "window/main_window.h"

namespace tarv::hooks {

namespace {
constexpr std::string_view kRootTarget = "tarv";
}

void setup_hook(const AppHandle& app) {
  if (auto cleaned = singbox::cleanup_stale_resource_versions(app); !cleaned) {
    log::warn(kRootTarget, "[app] Failed to cleanup stale sing-box resources on startup: " +
                               debug_form(cleaned.error()));
  }
  if (auto discarded = store::delete_legacy_login_cache_key(app); !discarded) {
    log::warn(kRootTarget, "[app] Failed to discard legacy login cache: " + debug_form(discarded.error()));
  }
  // In the hook, before any page call can sign in: a later list must not be
  // overwritten by this earlier one.
  if (auto cache = store::load_login_cache_raw(app); !cache) {
    log::warn(kRootTarget, "[tray] Failed to prepare cached tray nodes: " + debug_form(cache.error()));
  } else if (auto nodes = tray::update_cached_login_nodes(app, *cache); !nodes) {
    log::warn(kRootTarget, "[tray] Failed to prepare cached tray nodes: " + debug_form(nodes.error()));
  }
  singbox::startup_template_refresh(app);  // a background task
  // The item is made here from the state current now; a change reported
  // meanwhile reaches it through the refresh queued behind this hook.
  if (auto tray = tray::initialize_tray(app); !tray) {
    log::warn(kRootTarget, "[tray] Failed to initialize tray: " + debug_form(tray.error()));
  }
  (void)app.shell->set_dock_visible(true);
}

void menu_event_hook(const AppHandle& app, std::string_view item_id) {
  tray::handle_tray_menu_event(app, item_id);
}

void window_event_hook(const AppHandle& app, const platform::WindowRef& window, platform::WindowEvent event) {
  switch (event) {
    case platform::WindowEvent::Resized:
      window::emit_window_maximize_change(app, window);
      break;
    case platform::WindowEvent::CloseRequested:
      if (window.label == window::kMainWindowLabel && !app.state->exit_requested.load()) {
        app.state->main_window_closed_to_tray.store(true);
        window::set_mac_dock_visibility(app, false);
      }
      break;
    case platform::WindowEvent::Destroyed:
      (void)app.shell->set_dock_visible(false);
      break;
    case platform::WindowEvent::Other:
      break;
  }
}

bool run_event_hook(const AppHandle& app, platform::RunEvent event) {
  auto& state = *app.state;
  switch (event) {
    case platform::RunEvent::ExitRequested: {
      const bool closed_to_tray = state.main_window_closed_to_tray.exchange(false);
      // Only a status-bar item on screen can reopen the window; without one
      // the close quits, as closing the last window would.
      if (closed_to_tray && !state.exit_requested.load() && app.shell->tray_is_shown(kMainTrayId)) return true;
      // The exit is a sequence: this request is held, and the VPN stop ends
      // the loop when it is done (or its deadline passed). Requests while it
      // runs are held too.
      (void)tray::begin_client_exit(app);
      return true;
    }
    case platform::RunEvent::Reopen:
      window::reveal_main_window(app);
      return false;
    case platform::RunEvent::Exit:
    case platform::RunEvent::Other:
      return false;
  }
  return false;
}

void second_instance_hook(const AppHandle& app) { window::reveal_main_window(app); }

platform::Hooks make_hooks(const AppHandle& app) {
  platform::Hooks hooks;
  hooks.setup = [app] { setup_hook(app); };
  hooks.menu_event = [app](std::string_view id) { menu_event_hook(app, id); };
  hooks.window_event = [app](const platform::WindowRef& w, platform::WindowEvent e) { window_event_hook(app, w, e); };
  hooks.invoke = [app](platform::Invocation inv) { return channels::invoke_hook(app, std::move(inv)); };
  hooks.run_event = [app](platform::RunEvent e) { return run_event_hook(app, e); };
  hooks.second_instance = [app] { second_instance_hook(app); };
  return hooks;
}

namespace {

void refresh_tray_or_warn(const AppHandle& app, std::string_view prefix) {
  if (auto refreshed = tray::refresh_tray(app); !refreshed) {
    log::warn(kRootTarget, std::string(prefix) + debug_form(refreshed.error()));
  }
}

}  // namespace

Observers make_observers() {
  Observers observers;
  observers.vpn_status_changed = [](const AppHandle& app, const VpnStatusSnapshot& snapshot) {
    app.shell->emit(kEventVpnStatus, vpn_status_event(snapshot, now_ms()));
    // Queued, never awaited: the reporter is the VPN owner.
    tray::post_tray_refresh(app, "[tray] Failed to refresh after VPN status change: ");
  };
  observers.download_status_changed = [](const AppHandle& app, const SingboxDownloadStatus& status) {
    app.shell->emit(kEventDownloadStatus, download_status_event(status.is_downloading, now_ms()));
  };
  observers.selection_changed = [](const AppHandle& app, const Json& selection) {
    app.shell->emit(kEventSelectionChange, selection_change_event(selection, now_ms()));
    refresh_tray_or_warn(app, "[tray] Failed to refresh after selection change: ");
  };
  observers.clear_traffic_title = [](const AppHandle& app) { tray::clear_mac_traffic_title(app); };
  observers.native_message = [](std::string_view language, std::string_view key) {
    return texts::shared_message(language, key);
  };
  observers.reveal_main_window = [](const AppHandle& app) { window::reveal_main_window(app); };
  return observers;
}

}  // namespace tarv::hooks
