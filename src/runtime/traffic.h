#pragma once
// Traffic totals: read from sing-box's control API bodies and cached in the
// shared state for the page and the status-bar title.
#include "core/bridge_state.h"
#include "core/json.h"

#include <cstdint>
#include <string_view>

namespace tarv::runtime {

// Zero totals stamped now; nothing when broken.
void reset_traffic_snapshot(BridgeState& state);
// The cached totals with the time set to now; zeros when broken.
TrafficSnapshot last_traffic_snapshot(BridgeState& state, std::uint64_t now);
// Stores the totals (not when broken) and returns them.
TrafficSnapshot cache_traffic_snapshot(BridgeState& state, std::uint64_t upload, std::uint64_t download,
                                       std::uint64_t now);
// First usable total among the known key spellings, in the object and then in
// its "traffic" object; 0 when none is usable. `direction` is "upload" or "download".
std::uint64_t pick_traffic_total_bytes(const Json& object, std::string_view direction);

}  // namespace tarv::runtime
