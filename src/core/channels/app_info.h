#pragma once
// Channels: External links, avatars, version control and announcements.
#include "core/channels/channel.h"

namespace tarv::channels {

// "app:openExternal"
Result<Json> app_open_external(const AppHandle& app, const WindowRef& window, const Json& payload);
// "app:getAvatar"
Result<Json> app_get_avatar(const AppHandle& app, const WindowRef& window, const Json& payload);
// "app:getVersionControl"
Result<Json> app_get_version_control(const AppHandle& app, const WindowRef& window, const Json& payload);
// "app:getClientAnnouncement"
Result<Json> app_get_client_announcement(const AppHandle& app, const WindowRef& window, const Json& payload);
// "app:markClientAnnouncementShown"
Result<Json> app_mark_client_announcement_shown(const AppHandle& app, const WindowRef& window, const Json& payload);

}  // namespace tarv::channels
