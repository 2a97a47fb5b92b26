#pragma once
// The per-package node lists the status-bar menu offers, prepared from the
// login cache and kept in the shared state. Building a list takes no lock;
// the lock is held only to swap the whole list in.
#include "core/app_error.h"
#include "core/app_handle.h"
#include "core/bridge_state.h"
#include "core/json.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tarv::tray {

// A package's "sid": an integer that fits 64 bits, or a text holding one.
std::optional<std::int64_t> normalize_product_sid_from_value(const Json* value);

// One package's selectable nodes, by ascending id; the first node of an id wins.
std::vector<TrayNodeOption> nodes_for_package(const Json* package);

// One entry per element of the cache's "packages", in order; no cache, or no
// such array, gives the empty list.
std::vector<TrayPackageNodes> build_login_node_lists(const std::optional<Json>& login_data);

// Replaces `tray_package_nodes` whole. Does not redraw the menu. A broken
// lock fails and leaves the stored list as it was.
Status update_cached_login_nodes(const AppHandle& app, const std::optional<Json>& login_data);

}  // namespace tarv::tray
