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

// "vpn:start"
Result<Json> vpn_start(const AppHandle& app, const WindowRef& window, const Json& payload);
// "vpn:toggle"
Result<Json> vpn_toggle(const AppHandle& app, const WindowRef& window, const Json& payload);
// "vpn:stop"
Result<Json> vpn_stop(const AppHandle& app, const WindowRef& window, const Json& payload);
// "vpn:getStatus"
Result<Json> vpn_get_status(const AppHandle& app, const WindowRef& window, const Json& payload);
// "vpn:getTraffic"
Result<Json> vpn_get_traffic(const AppHandle& app, const WindowRef& window, const Json& payload);
// "singboxDownload:getStatus"
Result<Json> singbox_download_get_status(const AppHandle& app, const WindowRef& window, const Json& payload);
// "nodeLatency:test"
Result<Json> node_latency_test(const AppHandle& app, const WindowRef& window, const Json& payload);
// "nodeLatency:uploadResults"
Result<Json> node_latency_upload_results(const AppHandle& app, const WindowRef& window, const Json& payload);

}  // namespace tarv::channels
