#pragma once
// Start-up removal of stale directories in the runtime root: every directory
// except the current resource version's and "cache"; files and links stay.
#include "core/app_error.h"
#include "core/app_handle.h"

namespace tarv::singbox {

Status cleanup_stale_resource_versions(const AppHandle& app);

}  // namespace tarv::singbox
