#include "app/bridge/dispatch.h"

#include "app/bridge/account.h"
#include "app/bridge/app_info.h"
#include "app/bridge/checker.h"
#include "app/bridge/lifetime_window.h"
#include "app/bridge/settings_selection.h"
#include "app/bridge/vpn.h"

#include <array>
#include <atomic>
#include <exception>
#include <memory>

namespace tarv::channels {
namespace {

constexpr std::array<ChannelEntry, 37> kChannels{{
    {"app:openExternal", app_open_external},
    {"app:getAvatar", app_get_avatar},
    {"app:getVersionControl", app_get_version_control},
    {"app:getClientAnnouncement", app_get_client_announcement},
    {"app:markClientAnnouncementShown", app_mark_client_announcement_shown},
    {"app:consumeStartupAutoRefresh", app_consume_startup_auto_refresh},
    {"app:notifyBootstrapComplete", app_notify_bootstrap_complete},
    {"auth:login", auth_login},
    {"auth:logout", auth_logout},
    {"auth:getSessionSummary", auth_get_session_summary},
    {"auth:getSessionPackages", auth_get_session_packages},
    {"auth:refreshSessionSummary", auth_refresh_session_summary},
    {"auth:getAutoAuth", auth_get_auto_auth},
    {"auth:getLoginIdentity", auth_get_login_identity},
    {"auth:setLoginIdentity", auth_set_login_identity},
    {"product:list", product_list},
    {"vpn:start", vpn_start},
    {"vpn:toggle", vpn_toggle},
    {"vpn:stop", vpn_stop},
    {"vpn:getStatus", vpn_get_status},
    {"vpn:getTraffic", vpn_get_traffic},
    {"singboxDownload:getStatus", singbox_download_get_status},
    {"nodeLatency:test", node_latency_test},
    {"nodeLatency:uploadResults", node_latency_upload_results},
    {"checker:getConfig", checker_get_config},
    {"checker:trace", checker_trace},
    {"checker:probe", checker_probe},
    {"checker:lookupIp", checker_lookup_ip},
    {"checker:lookupIpv6", checker_lookup_ipv6},
    {"settings:get", settings_get},
    {"settings:set", settings_set},
    {"selection:get", selection_get},
    {"selection:set", selection_set},
    {"window:minimize", window_minimize},
    {"window:toggleMaximize", window_toggle_maximize},
    {"window:close", window_close},
    {"window:isMaximized", window_is_maximized},
}};

// Resolves or rejects a call exactly once, whatever happens after.
struct OnceReply {
  std::atomic<bool> done{false};
  bool claim() { return !done.exchange(true); }
};

}  // namespace

std::span<const ChannelEntry> channel_table() { return kChannels; }

Result<Json> handle_invoke(const AppHandle& app, const WindowRef& window, const IpcInvokeRequest& request) {
  for (const auto& entry : kChannels) {
    if (entry.name == request.channel) return entry.handler(app, window, request.payload);
  }
  return std::unexpected(bridge_command_stub(request.channel, request.payload));
}

void ipc_request_task(const AppHandle& app, const platform::Invocation& invocation) {
  Json args;
  JsonParseError parse_error;
  if (!parse_json(invocation.args_json, args, &parse_error)) {
    invocation.reject(invoke_rejection(parse_error.reason));
    return;
  }
  std::string reason;
  const auto request = decode_invoke_args(args, reason);
  if (!request) {
    invocation.reject(invoke_rejection(reason));
    return;
  }
  Result<Json> result;
  try {
    result = handle_invoke(app, invocation.window, *request);
  } catch (const std::exception& e) {
    // A fault inside a handler still answers the page.
    result = std::unexpected(app_error("INTERNAL_ERROR", e.what()));
  }
  invocation.resolve(envelope_json(result));
}

bool invoke_hook(const AppHandle& app, platform::Invocation invocation) {
  if (invocation.command != "ipc_invoke") return false;
  auto once = std::make_shared<OnceReply>();
  auto resolve = std::move(invocation.resolve);
  auto reject = std::move(invocation.reject);
  invocation.resolve = [once, resolve](std::string json) {
    if (once->claim()) resolve(std::move(json));
  };
  invocation.reject = [once, reject](std::string text) {
    if (once->claim()) reject(std::move(text));
  };
  app.runtime->spawn([app, invocation = std::move(invocation)]() mutable {
    try {
      ipc_request_task(app, invocation);
    } catch (...) {
      invocation.reject("ipc_invoke failed");
    }
  });
  return true;
}

}  // namespace tarv::channels
