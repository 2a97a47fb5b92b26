/*
 * Dispatches page calls that arrive as the single "ipc_invoke" command. invoke_hook wraps the
 * invocation's resolve and reject so that only the first answer counts, then runs ipc_request_task
 * on the task pool. That task parses and decodes the arguments and calls route_invoke, which looks
 * the channel up in kChannels and calls either its direct handler or its reply handler. Answers go
 * back as a JSON envelope through the wrapped resolve, while parse and decode faults go through
 * reject. handle_invoke offers the same routing as a blocking call.
 */
#include "app/bridge/dispatch.h"

#include "app/bridge/account.h"
#include "app/bridge/app_info.h"
#include "app/bridge/checker.h"
#include "app/bridge/lifetime_window.h"
#include "app/bridge/settings_selection.h"
#include "app/bridge/vpn.h"

#include "core/loop_thread.h"

#include <array>
#include <atomic>
#include <exception>
#include <future>
#include <memory>

namespace tarv::channels {
namespace {

// The size must equal the number of listed entries, and more entries than that fail to compile. An
// entry whose first handler is nullptr is a reply handler, which answers later through Reply.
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
    {"vpn:start", nullptr, vpn_start},
    {"vpn:toggle", nullptr, vpn_toggle},
    {"vpn:stop", nullptr, vpn_stop},
    {"vpn:getStatus", nullptr, vpn_get_status},
    {"vpn:getTraffic", vpn_get_traffic},
    {"singboxDownload:getStatus", singbox_download_get_status},
    {"nodeLatency:test", nullptr, node_latency_test},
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
  // exchange returns the previous value, so only the first caller sees false and gets true; every
  // later claim returns false.
  bool claim() { return !done.exchange(true); }
};

}  // namespace

std::span<const ChannelEntry> channel_table() { return kChannels; }

void route_invoke(const AppHandle& app, const WindowRef& window, const IpcInvokeRequest& request, Reply reply) {
  for (const auto& entry : kChannels) {
    if (entry.name != request.channel) continue;
    // A reply handler takes ownership of reply and may answer on another thread after this
    // returns; "vpn:start", for example, goes this way.
    if (entry.reply_handler != nullptr) return entry.reply_handler(app, window, request.payload, std::move(reply));
    return reply(entry.handler(app, window, request.payload));
  }
  // When no entry matches, the caller still hears exactly one answer: the error built from the
  // unknown channel and its payload.
  reply(std::unexpected(bridge_command_stub(request.channel, request.payload)));
}

Result<Json> handle_invoke(const AppHandle& app, const WindowRef& window, const IpcInvokeRequest& request) {
  // The promise is shared with the callback so that it stays alive even when the answer arrives on
  // another thread after route_invoke has returned.
  auto promise = std::make_shared<std::promise<Result<Json>>>();
  auto answer = promise->get_future();
  route_invoke(app, window, request, [promise](Result<Json> result) { promise->set_value(std::move(result)); });
  expect_may_block("a channel's answer");
  return answer.get();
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
  // Copied out so that the callback holds its own resolve, apart from the invocation passed by
  // reference.
  auto resolve = invocation.resolve;
  try {
    route_invoke(app, invocation.window, *request,
                 [resolve](Result<Json> result) { resolve(envelope_json(result)); });
  } catch (const std::exception& e) {
    // A fault inside a handler still answers the page (once: a handler that
    // replied before it threw has had its say).
    resolve(envelope_json(std::unexpected(app_error("INTERNAL_ERROR", e.what()))));
  }
}

bool invoke_hook(const AppHandle& app, platform::Invocation invocation) {
  if (invocation.command != "ipc_invoke") return false;
  auto once = std::make_shared<OnceReply>();
  auto resolve = std::move(invocation.resolve);
  auto reject = std::move(invocation.reject);
  // Both wrappers share one OnceReply, so a resolve after a reject, the reverse, or any repeat is
  // dropped.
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
      // Anything escaping the task, including non-standard exceptions, becomes a rejection; if the
      // call was already answered, the shared claim turns this into a no-op.
      invocation.reject("ipc_invoke failed");
    }
  });
  return true;
}

}  // namespace tarv::channels
