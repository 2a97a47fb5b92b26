#pragma once
// The one bridge command, "ipc_invoke", and the dispatcher behind it.
#include "app/bridge/channel.h"

#include <span>
#include <string_view>

namespace tarv::channels {

// Exactly one of the two handlers is set.
struct ChannelEntry {
  std::string_view name;
  Handler handler = nullptr;
  ReplyHandler reply_handler = nullptr;
};

// The 37 channels, in the order the page's table lists them.
std::span<const ChannelEntry> channel_table();

// Routes one decoded request to its handler (exact, case-sensitive match);
// `reply` hears its result once, on whichever thread the handler answers.
void route_invoke(const AppHandle& app, const WindowRef& window, const IpcInvokeRequest& request, Reply reply);
// The same, waiting for the answer: for tests and tools, not for pool tasks.
Result<Json> handle_invoke(const AppHandle& app, const WindowRef& window, const IpcInvokeRequest& request);

// Serves one call: decode, dispatch, answer the envelope (or reject).
void ipc_request_task(const AppHandle& app, const platform::Invocation& invocation);

// The invoke hook: takes "ipc_invoke" calls onto the task pool and answers
// true at once; any other command is not handled.
bool invoke_hook(const AppHandle& app, platform::Invocation invocation);

}  // namespace tarv::channels
