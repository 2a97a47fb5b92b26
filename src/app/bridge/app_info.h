#pragma once
// Channels: External links, avatars, version control and announcements.
#include "app/bridge/channel.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// Validates the link as an http(s) URL and hands the normalised form to the
// shell's opener. Errors: the validation error, or "INTERNAL_ERROR"
// "Failed to open external URL" {"reason"}.
Status open_external_url(const AppHandle& app, std::string_view link);

// Avatar addressing.
std::optional<std::string> normalize_avatar_email(const Json* value);
std::uint32_t normalize_avatar_size(const Json* value);
std::string avatar_hash(std::string_view email);
std::string avatar_url(std::string_view email, std::uint32_t size);

Result<Json> mark_client_announcement_shown(const AppHandle& app, const Json& payload);

}  // namespace tarv::channels
