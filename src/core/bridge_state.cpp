#include "core/bridge_state.h"

#include "core/values.h"

namespace tarv {

BridgeState::BridgeState()
    : traffic(TrafficSnapshot{0, 0, now_ms()}), http_client(std::make_shared<HttpClient>()) {}

Result<Json> download_status_value(BridgeState& state) {
  const auto status = state.singbox_download.get();
  if (!status) {
    return fail("BRIDGE_STATE_LOCK_FAILED", "Failed to access sing-box download state",
                Json{{"state", "singboxDownload"}});
  }
  return Json{{"isDownloading", status->is_downloading}};
}

VpnStatusSnapshot vpn_status_snapshot(BridgeState& state) {
  return state.vpn_status.get().value_or(VpnStatusSnapshot{});
}

Json vpn_status_value(const VpnStatusSnapshot& snapshot) {
  Json out = Json::object();
  out["connectedAtMs"] = snapshot.connected_at_ms ? Json(*snapshot.connected_at_ms) : Json(nullptr);
  out["detail"] = snapshot.detail ? Json(*snapshot.detail) : Json(nullptr);
  out["state"] = snapshot.status;
  return out;
}

TrafficSnapshot last_traffic_snapshot(BridgeState& state, std::uint64_t now) {
  auto snapshot = state.traffic.get().value_or(TrafficSnapshot{});
  if (state.traffic.broken()) snapshot = TrafficSnapshot{};
  snapshot.ts = now;
  return snapshot;
}

TrafficSnapshot cache_traffic_snapshot(BridgeState& state, std::uint64_t upload,
                                       std::uint64_t download, std::uint64_t now) {
  TrafficSnapshot snapshot{upload, download, now};
  state.traffic.set(snapshot);
  return snapshot;
}

Json traffic_snapshot_value(const TrafficSnapshot& snapshot) {
  return Json{{"downloadTotalBytes", snapshot.download_total},
              {"ts", snapshot.ts},
              {"uploadTotalBytes", snapshot.upload_total}};
}

std::uint64_t pick_traffic_total_bytes(const Json& object, std::string_view direction) {
  static constexpr std::string_view kUpload[] = {"uploadTotal", "upload_total", "up", "upload"};
  static constexpr std::string_view kDownload[] = {"downloadTotal", "download_total", "down",
                                                   "download"};
  const auto& keys = direction == "upload" ? kUpload : kDownload;
  for (const Json* scope : {&object, field(object, "traffic")}) {
    if (scope == nullptr) continue;
    for (const auto key : keys) {
      if (const auto total = to_non_negative_u64(field(*scope, key))) return *total;
    }
  }
  return 0;
}

}  // namespace tarv
