#pragma once
// Channels: The connectivity checker.
#include "app/bridge/channel.h"

namespace tarv::channels {

// "checker:getConfig"
Result<Json> checker_get_config(const AppHandle& app, const WindowRef& window, const Json& payload);
// "checker:trace"
Result<Json> checker_trace(const AppHandle& app, const WindowRef& window, const Json& payload);
// "checker:probe"
Result<Json> checker_probe(const AppHandle& app, const WindowRef& window, const Json& payload);
// "checker:lookupIp"
Result<Json> checker_lookup_ip(const AppHandle& app, const WindowRef& window, const Json& payload);
// "checker:lookupIpv6"
Result<Json> checker_lookup_ipv6(const AppHandle& app, const WindowRef& window, const Json& payload);

}  // namespace tarv::channels
