/*
 * Turns status-bar menu clicks into actions. handle_tray_menu_event dispatches on the item id. The
 * toggle sets a shared busy flag and refreshes so the item shows disabled. It then hands the
 * toggle to a runtime task, whose completion clears the flag and posts another refresh. Mode and
 * node clicks write a one-field patch to the stored selection; only when that changes it do they
 * emit a change event and push selectors in the background. Quit runs begin_client_exit once, and
 * its exit flag also makes later off-thread refreshes fail at once.
 */
#include "tray/actions.h"

#include "core/ipc.h"
#include "core/log.h"
#include "core/values.h"
#include "platform/shell.h"
#include "runtime/operations.h"
#include "runtime/selectors.h"
#include "store/settings.h"
#include "tray/menu.h"
#include "tray/refresh.h"
#include "tray/snapshot.h"

namespace tarv::tray {
namespace {

constexpr std::string_view kLog = "tarv::tray";

// Per-kind parameters of a selection click: the selection field the patch sets, the reason handed
// to the selector push, and the prefix of its warning lines.
struct SelectionClick {
  std::string_view patch_key;
  std::string_view reason;
  std::string_view warning;
};

constexpr SelectionClick kModeClick{"modeKey", "tray:mode", "[tray] Failed to switch mode: "};
constexpr SelectionClick kNodeClick{"nodeId", "tray:node", "[tray] Failed to switch node: "};

void on_toggle_click(const AppHandle& app) {
  // exchange returns the previous value, so a second click while a toggle runs returns here; the
  // flag is cleared only in the completion callback of toggle_vpn_from_tray.
  if (app.state->tray_toggle_in_progress.exchange(true)) return;
  (void)refresh_tray(app);  // shows the toggle item disabled
  // The stored node is read off the main thread; the operation goes to the
  // VPN owner from there.
  app.runtime->spawn([app] { toggle_vpn_from_tray(app); });
}

void on_selection_click(const AppHandle& app, const SelectionClick& click, std::string_view value) {
  // For the id "tray:mode:mode.global" this is {"modeKey": "mode.global"}.
  const Json patch{{std::string(click.patch_key), std::string(value)}};
  // The merge and the write happen under the store's lock; the record is
  // written even when unchanged.
  auto update = store::update_selection(app, patch);
  if (!update) {
    log::warn(kLog, std::string(click.warning) + debug_form(update.error()));
    return;
  }
  // The event and the selector push follow only a real change; the menu is refreshed either way,
  // so a failed or unchanged write still shows the stored state.
  if (update->changed()) {
    app.shell->emit(kEventSelectionChange, selection_change_event(store::selection_to_json(update->after), now_ms()));
    spawn_apply_selectors_after_tray_selection(app, std::string(click.reason));
  }
  if (auto refreshed = refresh_tray(app); !refreshed) {
    log::warn(kLog, std::string(click.warning) + debug_form(refreshed.error()));
  }
}

// A second quit while the exit runs changes nothing: the exit ends itself.
void on_quit_click(const AppHandle& app) { (void)begin_client_exit(app); }

}  // namespace

void handle_tray_menu_event(const AppHandle& app, std::string_view id) {
  if (app.shell == nullptr || app.state == nullptr) return;
  // Every id with the quit id's length is settled here, and only the quit id itself acts.
  if (id.size() == kQuitItemId.size()) {
    if (id == kQuitItemId) on_quit_click(app);
    return;
  }
  if (id == kToggleItemId) {
    on_toggle_click(app);
    return;
  }
  if (id == kOpenWindowItemId) {
    if (app.observers.reveal_main_window) app.observers.reveal_main_window(app);
    return;
  }
  // Shorter ids cannot carry either prefix; what follows the prefix is the mode key or the node
  // id.
  if (id.size() < kModeItemPrefix.size()) return;
  if (id.starts_with(kModeItemPrefix)) {
    on_selection_click(app, kModeClick, id.substr(kModeItemPrefix.size()));
  } else if (id.starts_with(kNodeItemPrefix)) {
    on_selection_click(app, kNodeClick, id.substr(kNodeItemPrefix.size()));
  }
}

void toggle_vpn_from_tray(const AppHandle& app) {
  const std::string profile = resolve_profile_id_for_tray(app);
  runtime::post_vpn_runtime_operation(app, {runtime::VpnRuntimeOperation::Kind::Toggle, profile},
                                      [app](Result<Json> result) {
                                        if (!result) {
                                          log::warn(kLog, "[tray] Failed to toggle VPN from tray: " +
                                                              debug_form(result.error()));
                                        }
                                        // Cleared on success and failure alike, and before the
                                        // posted refresh, so that refresh shows the toggle enabled
                                        // again.
                                        app.state->tray_toggle_in_progress.store(false);
                                        post_tray_refresh(app, "[tray] Failed to refresh: ");
                                      });
}

bool begin_client_exit(const AppHandle& app) {
  auto& state = *app.state;
  // Only the first caller gets past this; the flag it sets also makes refresh_tray fail at once
  // when called off the main thread.
  if (state.exit_requested.exchange(true)) return false;
  state.traffic_title_generation.fetch_add(1);
  state.traffic_title_polling_active.store(false);
  // Gone from the panel at once, before the (possibly long) stop.
  (void)app.shell->tray_remove(kMainTrayId);
  // The loop is ended with 0 from the stop's completion callback, not here, so the process keeps
  // running until the VPN stop is done.
  runtime::begin_runtime_stop_before_exit(app, [app] { app.shell->end_loop(0); });
  return true;
}

void spawn_apply_selectors_after_tray_selection(const AppHandle& app, std::string reason) {
  // The reason is moved into the task so it outlives the caller's string; a failure is only
  // logged, under the sing-box target.
  app.runtime->spawn([app, reason = std::move(reason)] {
    if (auto applied = runtime::apply_selectors_from_state(app, reason); !applied) {
      log::warn("tarv::singbox",
                "[sing-box] Failed to apply runtime selector switch after " + reason + ": " + debug_form(applied.error()));
    }
  });
}

std::string resolve_profile_id_for_tray(const AppHandle& app) {
  auto selection = store::load_selection(app);
  // A failed load, no node id, or an id of only white space all give "default"; "  hk-1 " gives
  // "hk-1".
  if (!selection || !selection->node_id) return "default";
  std::string id(trim_white_space(*selection->node_id));
  return id.empty() ? "default" : id;
}

}  // namespace tarv::tray
