#pragma once
// What every channel handler is given and returns.
#include "core/app_error.h"
#include "core/app_handle.h"
#include "core/ipc.h"
#include "core/json.h"
#include "platform/shell.h"

#include <functional>

namespace tarv::channels {

using platform::WindowRef;
using Handler = Result<Json> (*)(const AppHandle& app, const WindowRef& window, const Json& payload);
// A handler whose answer comes later from another task (the VPN owner, a
// fan-out): it calls `reply` exactly once, from any thread, and never waits.
using Reply = std::function<void(Result<Json>)>;
using ReplyHandler = void (*)(const AppHandle& app, const WindowRef& window, const Json& payload, Reply reply);

}  // namespace tarv::channels
