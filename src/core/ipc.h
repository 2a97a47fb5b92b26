#pragma once
// The page bridge's frame: the request decoder, the reply envelope, the four
// push events and the payload-validation convention shared by every handler.
#include "core/app_error.h"
#include "core/bridge_state.h"
#include "core/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarv {

struct IpcInvokeRequest {
  std::string channel;
  Json payload;  // null when absent
};

// Decodes the arguments object {"request": <object or array form>}; on
// failure `reason` says why and no envelope is owed.
std::optional<IpcInvokeRequest> decode_invoke_args(const Json& args, std::string& reason);

// The rejection text for arguments that do not decode.
std::string invoke_rejection(std::string_view reason);

// {"ok":true,"data":v,"error":null} or {"ok":false,"data":null,"error":{...}},
// keys in that order, "details" left out when absent.
std::string envelope_json(const Result<Json>& result);

// The acknowledgement {"ok": true}.
Json ack();

// Event names and payload builders.
inline constexpr std::string_view kEventVpnStatus = "vpn:onStatus";
inline constexpr std::string_view kEventDownloadStatus = "singboxDownload:onStatus";
inline constexpr std::string_view kEventSelectionChange = "selection:onChange";
inline constexpr std::string_view kEventMaximizeChange = "window:onMaximizeChange";

// The page forms of the shared state's parts.
// {"isDownloading": bool}; a broken lock fails.
Result<Json> download_status_value(BridgeState& state);
// {"connectedAtMs", "detail", "state"}; a broken lock reads as disconnected.
VpnStatusSnapshot vpn_status_snapshot(BridgeState& state);
Json vpn_status_value(const VpnStatusSnapshot& snapshot);
Json traffic_snapshot_value(const TrafficSnapshot& snapshot);

Json vpn_status_event(const VpnStatusSnapshot& snapshot, std::uint64_t ts);
Json download_status_event(bool is_downloading, std::uint64_t ts);
Json selection_change_event(const Json& selection, std::uint64_t ts);
Json maximize_change_event(bool is_maximized);

// The payload as an object, or the validation error with `message`.
Result<const Json*> require_object(const Json& payload, std::string_view message);

// The answer to a channel that has no handler yet, or to an unknown name.
AppError bridge_command_stub(std::string_view channel, const Json& payload);

}  // namespace tarv
