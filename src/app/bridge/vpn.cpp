#include "app/bridge/vpn.h"

namespace tarv::channels {

Result<Json> vpn_start(const AppHandle&, const WindowRef&, const Json& payload) {
  return std::unexpected(bridge_command_stub("vpn:start", payload));
}

Result<Json> vpn_toggle(const AppHandle&, const WindowRef&, const Json& payload) {
  return std::unexpected(bridge_command_stub("vpn:toggle", payload));
}

Result<Json> vpn_stop(const AppHandle&, const WindowRef&, const Json& payload) {
  return std::unexpected(bridge_command_stub("vpn:stop", payload));
}

Result<Json> vpn_get_status(const AppHandle&, const WindowRef&, const Json& payload) {
  return std::unexpected(bridge_command_stub("vpn:getStatus", payload));
}

Result<Json> vpn_get_traffic(const AppHandle&, const WindowRef&, const Json& payload) {
  return std::unexpected(bridge_command_stub("vpn:getTraffic", payload));
}

Result<Json> singbox_download_get_status(const AppHandle& app, const WindowRef&, const Json&) {
  return download_status_value(*app.state);
}

Result<Json> node_latency_test(const AppHandle&, const WindowRef&, const Json& payload) {
  return std::unexpected(bridge_command_stub("nodeLatency:test", payload));
}

Result<Json> node_latency_upload_results(const AppHandle&, const WindowRef&, const Json& payload) {
  return std::unexpected(bridge_command_stub("nodeLatency:uploadResults", payload));
}

}  // namespace tarv::channels
