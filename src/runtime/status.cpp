/*
 * Keeps the shared VPN status and the traffic figures in step with the sing-box runtime.
 * set_vpn_status_with_connected_at_ms is the one writer: it cleans the detail and settles the
 * connection time under the status lock. Only after that, outside the lock, does it reset traffic,
 * set or clear runtime_active, start a rule-set refresh and notify observers.
 * sync_vpn_runtime_status probes the control API and calls that writer when the runtime's state
 * changes. get_traffic_snapshot asks the control API's /connections endpoint for totals only while
 * runtime_active is set, and otherwise uses the cache in traffic.cpp.
 */
#include "runtime/status.h"

#include "core/ipc.h"
#include "core/values.h"
#include "runtime/control_api.h"
#include "runtime/traffic.h"
#include "singbox/resources/rule_sets.h"

#include <utility>

namespace tarv::runtime {

namespace {

// Resets the cached totals, advances traffic_title_generation and clears
// traffic_title_polling_active, all before the clear notification goes out.
void end_traffic_title(const AppHandle& app) {
  auto& state = *app.state;
  reset_traffic_snapshot(state);
  state.traffic_title_generation.fetch_add(1);
  state.traffic_title_polling_active.store(false);
  notify_clear_traffic_title(app);
}

}  // namespace

void set_vpn_status_with_connected_at_ms(const AppHandle& app, std::string_view status,
                                         std::optional<std::string> detail,
                                         std::optional<std::uint64_t> connected_at_ms) {
  auto& state = *app.state;
  // A detail that is blank after trimming is dropped, so "  " and no detail compare equal below.
  if (detail) {
    auto trimmed = std::string(trim_white_space(*detail));
    detail = trimmed.empty() ? std::nullopt : std::optional<std::string>(std::move(trimmed));
  }
  const bool connected = status == "connected";
  VpnStatusSnapshot next{std::string(status), std::move(detail), std::nullopt};

  auto changed = state.vpn_status.with([&](VpnStatusSnapshot& stored) {
    if (connected) {
      // An explicit nonzero time wins. Otherwise a status that was already connected keeps its
      // start, so repeated syncs do not restart the clock; only a fresh connection is stamped now.
      // For example, with stored connected at 1000 and a call with no time, next keeps 1000.
      if (connected_at_ms && *connected_at_ms != 0) next.connected_at_ms = connected_at_ms;
      else if (stored.status == "connected" && stored.connected_at_ms) next.connected_at_ms = stored.connected_at_ms;
      else next.connected_at_ms = now_ms();
    }
    // Equality covers status, detail and time, so an identical write returns false and skips the
    // effects below.
    if (stored == next) return false;
    stored = next;
    return true;
  });
  if (!changed) {
    // A broken lock stores nothing, and the effects run as for a change.
    if (connected) next.connected_at_ms = connected_at_ms && *connected_at_ms != 0 ? *connected_at_ms : now_ms();
  } else if (!*changed) {
    if (!connected) end_traffic_title(app);
    return;
  }

  if (!connected) {
    end_traffic_title(app);
    // Only these two statuses clear runtime_active; other non-connected statuses leave it as it
    // is.
    if (status == "error" || status == "disconnected") state.runtime_active.store(false);
  } else {
    state.runtime_active.store(true);
    // A refresh is started on each change that stores connected, including a detail change while
    // already connected.
    singbox::spawn_rule_set_refresh(app);
  }
  notify_vpn_status_changed(app, next);
}

Json current_vpn_status_value(const AppHandle& app) { return vpn_status_value(vpn_status_snapshot(*app.state)); }

Json sync_vpn_runtime_status(const AppHandle& app) {
  auto& state = *app.state;
  if (is_control_api_reachable(app)) {
    state.runtime_active.store(true);
    set_vpn_status_with_connected_at_ms(app, "connected", std::nullopt, std::nullopt);
  } else if (state.runtime_active.exchange(false)) {
    reset_traffic_snapshot(state);
    set_vpn_status_with_connected_at_ms(app, "disconnected", std::nullopt, std::nullopt);
  }
  return current_vpn_status_value(app);
}

Json get_traffic_snapshot(const AppHandle& app) {
  auto& state = *app.state;
  const std::uint64_t now = now_ms();
  if (!state.runtime_active.load()) return traffic_snapshot_value(TrafficSnapshot{0, 0, now});
  auto response = fetch_control_endpoint(app, "GET", "/connections", std::nullopt, kControlProbeTimeoutMs);
  // A failed request or a non-2xx reply returns the last cached totals restamped to now, leaving
  // the cache untouched.
  if (!response || response->status < 200 || response->status > 299) {
    return traffic_snapshot_value(last_traffic_snapshot(state, now));
  }
  Json object = Json::object();
  // The body shares the request's bound: a stalled body counts as an empty one.
  if (auto body = response->read_body(net::deadline_after_ms(kControlProbeTimeoutMs))) {
    Json parsed;
    if (parse_json(*body, parsed) && parsed.is_object()) object = std::move(parsed);
  }
  // A missing, stalled or unparsable body leaves object empty, so both totals become 0 and zeros
  // are cached.
  const auto upload = pick_traffic_total_bytes(object, "upload");
  const auto download = pick_traffic_total_bytes(object, "download");
  return traffic_snapshot_value(cache_traffic_snapshot(state, upload, download, now));
}

}  // namespace tarv::runtime
