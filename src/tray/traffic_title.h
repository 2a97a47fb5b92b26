#pragma once
// The traffic figure shown next to the status-bar icon while connected (on
// Linux the indicator's label): the sum of the upload and download totals,
// read again every period by one poller per connection.
#include "core/app_handle.h"
#include "core/bridge_state.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarv::tray {

inline constexpr std::chrono::milliseconds kTrafficTitlePeriod{5000};

// "0B", "1023B", "1.50KB", "118MB", "1024TB": binary units, two decimals
// below 10, one below 100, none above; the unit is picked before rounding.
std::string format_traffic_title(std::uint64_t total_bytes);

// Starts the poller for "connected" (once: a running one is kept), stops it
// and empties the title for every other state.
void sync_mac_traffic_title_polling(const AppHandle& app, BridgeState& state, std::string_view vpn_state);
// Sets the title once from the current state and the cached totals.
void update_mac_traffic_title(const AppHandle& app);
// Empties the title; leaves the poller's flag and counter alone.
void clear_mac_traffic_title(const AppHandle& app);

// Pollers of this state still scheduled (an ended one is gone by its next
// check). Test and shutdown use.
std::size_t running_traffic_title_pollers(const BridgeState& state);
// Ends every poller of this state now; for owners about to join the task pool.
void stop_traffic_title_pollers(BridgeState& state);

}  // namespace tarv::tray
