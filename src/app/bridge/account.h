#pragma once
// Channels: Sign-in, session views, auto-login links and products.
#include "app/bridge/channel.h"

namespace tarv::channels {

// "auth:login"
Result<Json> auth_login(const AppHandle& app, const WindowRef& window, const Json& payload);
// "auth:logout"
Result<Json> auth_logout(const AppHandle& app, const WindowRef& window, const Json& payload);
// "auth:getSessionSummary"
Result<Json> auth_get_session_summary(const AppHandle& app, const WindowRef& window, const Json& payload);
// "auth:getSessionPackages"
Result<Json> auth_get_session_packages(const AppHandle& app, const WindowRef& window, const Json& payload);
// "auth:refreshSessionSummary"
Result<Json> auth_refresh_session_summary(const AppHandle& app, const WindowRef& window, const Json& payload);
// "auth:getAutoAuth"
Result<Json> auth_get_auto_auth(const AppHandle& app, const WindowRef& window, const Json& payload);
// "auth:getLoginIdentity"
Result<Json> auth_get_login_identity(const AppHandle& app, const WindowRef& window, const Json& payload);
// "auth:setLoginIdentity"
Result<Json> auth_set_login_identity(const AppHandle& app, const WindowRef& window, const Json& payload);
// "product:list"
Result<Json> product_list(const AppHandle& app, const WindowRef& window, const Json& payload);

}  // namespace tarv::channels
