/*
 * Assembles a TraySnapshot from the stored settings and selection and from the shared node lists,
 * VPN status and toggle flag. Each shared part is read under its own lock, and each source falls
 * back to a default when it cannot be read.
 */
#include "tray/snapshot.h"

#include "store/settings.h"

namespace tarv::tray {

TraySnapshot capture_tray_snapshot(const AppHandle& app, BridgeState& state) {
  TraySnapshot snapshot;
  // Without settings the language stays empty, and the shared texts then resolve it from LANG.
  if (auto settings = store::load_settings(app)) snapshot.language = settings->language;
  const store::UserSelection selection = store::load_selection(app).value_or(store::UserSelection{});

  // Each part's lock is released before the next is taken.
  snapshot.nodes = state.tray_package_nodes
                       .with([&](std::vector<TrayPackageNodes>& packages) -> std::vector<TrayNodeOption> {
                         if (packages.empty()) return {};
                         // The first package is used when no package matches the selected sid or
                         // no sid is selected.
                         const TrayPackageNodes* chosen = &packages.front();
                         if (selection.product_sid) {
                           for (const auto& package : packages) {
                             if (package.product_sid == selection.product_sid) {
                               chosen = &package;
                               break;
                             }
                           }
                         }
                         return chosen->nodes;
                       })
                       .value_or(std::vector<TrayNodeOption>{});
  if (!snapshot.nodes.empty()) {
    // Likewise, the first node is selected unless the stored node id is found in the chosen list.
    snapshot.selected_node = snapshot.nodes.front();
    if (selection.node_id) {
      for (const auto& node : snapshot.nodes) {
        if (node.id == *selection.node_id) {
          snapshot.selected_node = node;
          break;
        }
      }
    }
  }

  snapshot.status = state.vpn_status.with([](VpnStatusSnapshot& s) { return s.status; })
                        .value_or(std::string("disconnected"));
  // Connecting counts as active, so the toggle label offers disabling while a connection is still
  // being made.
  snapshot.vpn_active = snapshot.status == "connecting" || snapshot.status == "connected";
  const std::string& mode = selection.mode_key;
  // Any other stored key, including an empty one, shows as smart.
  snapshot.mode_key = mode == "mode.split" || mode == "mode.direct" || mode == "mode.global" ? mode : "mode.smart";
  snapshot.toggle_in_progress = state.tray_toggle_in_progress.load();
  return snapshot;
}

}  // namespace tarv::tray
