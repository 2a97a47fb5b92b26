/*
 * Page-bridge handlers for external links, avatars, version control and client announcements. Each
 * ignores the handle and window and fails with bridge_command_stub, naming its channel and echoing
 * the payload in the error details.
 */
#include "core/channels/app_info.h"

namespace tarv::channels {

// The channel text given to the stub is what the page sees in the error details.
Result<Json> app_open_external(const AppHandle&, const WindowRef&, const Json& payload) {
  return std::unexpected(bridge_command_stub("app:openExternal", payload));
}

Result<Json> app_get_avatar(const AppHandle&, const WindowRef&, const Json& payload) {
  return std::unexpected(bridge_command_stub("app:getAvatar", payload));
}

Result<Json> app_get_version_control(const AppHandle&, const WindowRef&, const Json& payload) {
  return std::unexpected(bridge_command_stub("app:getVersionControl", payload));
}

Result<Json> app_get_client_announcement(const AppHandle&, const WindowRef&, const Json& payload) {
  return std::unexpected(bridge_command_stub("app:getClientAnnouncement", payload));
}

Result<Json> app_mark_client_announcement_shown(const AppHandle&, const WindowRef&, const Json& payload) {
  return std::unexpected(bridge_command_stub("app:markClientAnnouncementShown", payload));
}

}  // namespace tarv::channels
