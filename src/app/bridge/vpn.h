#pragma once
// Channels: VPN control, traffic, download status and node latency.
#include "app/bridge/channel.h"

#include <string>
#include <vector>

namespace tarv::channels {

// Distinct trimmed non-empty string ids in byte order; not an array: none.
std::vector<std::string> normalize_node_ids(const Json* value);
// The latency report's shape, checked in order; "VALIDATION_ERROR" on the first fault.
Status validate_latency_upload(const Json& payload);

// The VPN channels hand their work to the VPN owner and answer from there.
// "vpn:start"
void vpn_start(const AppHandle& app, const WindowRef& window, const Json& payload, Reply reply);
// "vpn:toggle"
void vpn_toggle(const AppHandle& app, const WindowRef& window, const Json& payload, Reply reply);
// "vpn:stop"
void vpn_stop(const AppHandle& app, const WindowRef& window, const Json& payload, Reply reply);
// "vpn:getStatus": the reconciliation writes the status, so it runs on the owner.
void vpn_get_status(const AppHandle& app, const WindowRef& window, const Json& payload, Reply reply);
// "vpn:getTraffic"
Result<Json> vpn_get_traffic(const AppHandle& app, const WindowRef& window, const Json& payload);
// "singboxDownload:getStatus"
Result<Json> singbox_download_get_status(const AppHandle& app, const WindowRef& window, const Json& payload);
// "nodeLatency:test": probes in chunks on the task pool; the last probe of
// the last chunk answers (a count, nobody waits).
void node_latency_test(const AppHandle& app, const WindowRef& window, const Json& payload, Reply reply);
// "nodeLatency:uploadResults"
Result<Json> node_latency_upload_results(const AppHandle& app, const WindowRef& window, const Json& payload);

}  // namespace tarv::channels
