#pragma once
// The VPN status with every effect of a change, its page form, the
// reconciliation with a running sing-box, and the traffic read.
#include "core/app_handle.h"
#include "core/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarv::runtime {

// The one status writer. Stores under the lock only; then, outside it:
// statuses other than "connected" reset the traffic and end the status-bar
// traffic title (even unchanged); a change to "connected" sets the runtime
// flag and starts a rule-set refresh, to "error"/"disconnected" clears the
// flag; every change is reported through the status observer.
void set_vpn_status_with_connected_at_ms(const AppHandle& app, std::string_view state,
                                         std::optional<std::string> detail,
                                         std::optional<std::uint64_t> connected_at_ms);

// {"connectedAtMs", "detail", "state"}.
Json current_vpn_status_value(const AppHandle& app);

// Brings the status in line with whether our sing-box answers, then reads it.
Json sync_vpn_runtime_status(const AppHandle& app);

// The traffic value: zeros while the runtime is not active, the control API's
// totals when it answers, else the cached totals; never fails.
Json get_traffic_snapshot(const AppHandle& app);

}  // namespace tarv::runtime
