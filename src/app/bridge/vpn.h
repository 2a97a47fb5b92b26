#pragma once
// Channels: VPN control, traffic, download status and node latency.
#include "app/bridge/channel.h"

namespace tarv::channels {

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
