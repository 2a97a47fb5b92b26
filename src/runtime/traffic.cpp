#include "runtime/traffic.h"

#include "core/values.h"

namespace tarv::runtime {

TrafficSnapshot last_traffic_snapshot(BridgeState& state, std::uint64_t now) {
  auto snapshot = state.traffic.get().value_or(TrafficSnapshot{});
  if (state.traffic.broken()) snapshot = TrafficSnapshot{};
  snapshot.ts = now;
  return snapshot;
}

TrafficSnapshot cache_traffic_snapshot(BridgeState& state, std::uint64_t upload, std::uint64_t download,
                                       std::uint64_t now) {
  TrafficSnapshot snapshot{upload, download, now};
  state.traffic.set(snapshot);
  return snapshot;
}

std::uint64_t pick_traffic_total_bytes(const Json& object, std::string_view direction) {
  static constexpr std::string_view kUpload[] = {"uploadTotal", "upload_total", "up", "upload"};
  static constexpr std::string_view kDownload[] = {"downloadTotal", "download_total", "down", "download"};
  const auto& keys = direction == "upload" ? kUpload : kDownload;
  for (const Json* scope : {&object, field(object, "traffic")}) {
    if (scope == nullptr) continue;
    for (const auto key : keys) {
      if (const auto total = to_non_negative_u64(field(*scope, key))) return *total;
    }
  }
  return 0;
}

}  // namespace tarv::runtime
