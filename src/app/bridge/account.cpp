#include "app/bridge/account.h"

namespace tarv::channels {

Result<Json> auth_login(const AppHandle&, const WindowRef&, const Json& payload) {
  return std::unexpected(bridge_command_stub("auth:login", payload));
}

Result<Json> auth_logout(const AppHandle&, const WindowRef&, const Json& payload) {
  return std::unexpected(bridge_command_stub("auth:logout", payload));
}

Result<Json> auth_get_session_summary(const AppHandle&, const WindowRef&, const Json& payload) {
  return std::unexpected(bridge_command_stub("auth:getSessionSummary", payload));
}

Result<Json> auth_get_session_packages(const AppHandle&, const WindowRef&, const Json& payload) {
  return std::unexpected(bridge_command_stub("auth:getSessionPackages", payload));
}

Result<Json> auth_refresh_session_summary(const AppHandle&, const WindowRef&, const Json& payload) {
  return std::unexpected(bridge_command_stub("auth:refreshSessionSummary", payload));
}

Result<Json> auth_get_auto_auth(const AppHandle&, const WindowRef&, const Json& payload) {
  return std::unexpected(bridge_command_stub("auth:getAutoAuth", payload));
}

Result<Json> auth_get_login_identity(const AppHandle&, const WindowRef&, const Json& payload) {
  return std::unexpected(bridge_command_stub("auth:getLoginIdentity", payload));
}

Result<Json> auth_set_login_identity(const AppHandle&, const WindowRef&, const Json& payload) {
  return std::unexpected(bridge_command_stub("auth:setLoginIdentity", payload));
}

Result<Json> product_list(const AppHandle&, const WindowRef&, const Json& payload) {
  return std::unexpected(bridge_command_stub("product:list", payload));
}

}  // namespace tarv::channels
