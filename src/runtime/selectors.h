#pragma once
// Pushes the stored selection and blocking settings to a running sing-box as
// selector switches.
#include "core/app_error.h"
#include "core/app_handle.h"

#include <string_view>

namespace tarv::runtime {

// Succeeds at once when the runtime is not active. `reason` names the trigger
// ("settings:set", "selection:set") in log lines. Blocks the calling task.
Status apply_selectors_from_state(const AppHandle& app, std::string_view reason);

}  // namespace tarv::runtime
