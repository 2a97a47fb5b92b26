#include "app/bridge/checker.h"

namespace tarv::channels {

Result<Json> checker_get_config(const AppHandle&, const WindowRef&, const Json& payload) {
  return std::unexpected(bridge_command_stub("checker:getConfig", payload));
}

Result<Json> checker_trace(const AppHandle&, const WindowRef&, const Json& payload) {
  return std::unexpected(bridge_command_stub("checker:trace", payload));
}

Result<Json> checker_probe(const AppHandle&, const WindowRef&, const Json& payload) {
  return std::unexpected(bridge_command_stub("checker:probe", payload));
}

Result<Json> checker_lookup_ip(const AppHandle&, const WindowRef&, const Json& payload) {
  return std::unexpected(bridge_command_stub("checker:lookupIp", payload));
}

Result<Json> checker_lookup_ipv6(const AppHandle&, const WindowRef&, const Json& payload) {
  return std::unexpected(bridge_command_stub("checker:lookupIpv6", payload));
}

}  // namespace tarv::channels
