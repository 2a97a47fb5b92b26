#pragma once
// What every channel handler is given and returns.
#include "core/app_error.h"
#include "core/app_handle.h"
#include "core/ipc.h"
#include "core/json.h"
#include "platform/shell.h"

namespace tarv::channels {

using platform::WindowRef;
using Handler = Result<Json> (*)(const AppHandle& app, const WindowRef& window, const Json& payload);

}  // namespace tarv::channels
