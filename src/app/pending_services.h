#pragma once
// Entry points of services whose subsystems are not part of this build yet.
// Each answers "INTERNAL_ERROR" (or logs it where the service logs its own
// failures), so start-up and exit run their steps and report them as failed.
#include "core/app_error.h"
#include "core/app_handle.h"
#include "core/json.h"

#include <optional>
#include <string>
#include <string_view>

namespace tarv::pending {

Status initialize_tray(const AppHandle& app);
// Stand-ins for the status-bar title and the native message table: the
// title is removed directly, and every message is its English text.
void clear_traffic_title(const AppHandle& app);
std::string native_message(std::string_view language, std::string_view key);
void handle_tray_menu_event(const AppHandle& app, std::string_view item_id);

}  // namespace tarv::pending
