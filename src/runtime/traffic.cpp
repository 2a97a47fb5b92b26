/*
 * Holds the traffic-totals cache in BridgeState and picks the upload and download byte totals out
 * of a control API reply. Writers go through reset_traffic_snapshot or cache_traffic_snapshot, and
 * last_traffic_snapshot reads the cache and restamps its time.
 */
#include "runtime/traffic.h"

#include "core/values.h"

#include <utility>

namespace tarv::runtime {

void reset_traffic_snapshot(BridgeState& state) { state.traffic.set(TrafficSnapshot{0, 0, now_ms()}); }

TrafficSnapshot last_traffic_snapshot(BridgeState& state, std::uint64_t now) {
  auto snapshot = state.traffic.get().value_or(TrafficSnapshot{});
  // A broken cache reads as zeros even if get returned a value.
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
  static constexpr std::string_view kUploadTotals[] = {"uploadTotal", "upload_total"};
  static constexpr std::string_view kUploadPlain[] = {"up", "upload"};
  static constexpr std::string_view kDownloadTotals[] = {"downloadTotal", "download_total"};
  static constexpr std::string_view kDownloadPlain[] = {"down", "download"};
  const bool upload = direction == "upload";
  const auto& totals = upload ? kUploadTotals : kDownloadTotals;
  const auto& plain = upload ? kUploadPlain : kDownloadPlain;
  // A "traffic" member that is not an object is ignored, the same as if it were absent.
  const Json* nested = field(object, "traffic");
  if (nested != nullptr && !nested->is_object()) nested = nullptr;
  // Totals anywhere come before the plain spellings.
  const std::pair<const Json*, const std::string_view*> order[] = {
      {&object, totals}, {nested, totals}, {&object, plain}, {nested, plain}};
  // For example, {"up":5,"traffic":{"uploadTotal":9}} yields 9, because a total in the nested
  // object beats a plain key at the top. Within a scope the first spelling is tried first, and a
  // value that to_non_negative_u64 rejects falls through to the next key.
  for (const auto& [scope, keys] : order) {
    if (scope == nullptr || !scope->is_object()) continue;
    for (int i = 0; i < 2; ++i) {
      if (const auto total = to_non_negative_u64(field(*scope, keys[i]))) return *total;
    }
  }
  return 0;
}

}  // namespace tarv::runtime
