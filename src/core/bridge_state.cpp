/*
 * Builds the shared state with traffic at zero totals, timestamped at construction.
 */
#include "core/bridge_state.h"

#include "core/values.h"

namespace tarv {

BridgeState::BridgeState() : traffic(TrafficSnapshot{0, 0, now_ms()}) {}

}  // namespace tarv
