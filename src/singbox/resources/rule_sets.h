#pragma once
// Background refresh of the current region's remote rule sets in the runtime
// root's "rules" directory. Best effort: only the log tells what happened.
#include "core/app_handle.h"

namespace tarv::singbox {

// Starts one refresh as its own background task and returns.
void spawn_rule_set_refresh(const AppHandle& app);

}  // namespace tarv::singbox
