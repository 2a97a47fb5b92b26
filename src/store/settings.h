#pragma once
// The user's settings and node/mode selection: defaults, repair of stored
// values, merging of page patches, storage under "user.settings" and
// "user.selection" of "secure-store.json", and launch at login kept in step
// with the operating system.
#include "core/app_error.h"
#include "core/app_handle.h"
#include "core/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarv::store {

inline constexpr std::string_view kSettingsKey = "user.settings";
inline constexpr std::string_view kSelectionKey = "user.selection";

// Value-set fields hold one of their set's fixed texts, never any other text.
struct Settings {
  std::string language;                    // "", "en-US", "zh-CN", "ru-RU"
  std::string theme = "system";            // "system", "light", "dark"
  std::string theme_color = "brand";       // "brand", "color1" .. "color7"
  bool launch_on_startup = false;
  bool auto_connect = false;
  std::string usage_region = "mainland-china";  // "mainland-china", "russia", "iran", "other"
  bool ad_block_primary_enabled = false;
  bool privacy_protection_enabled = false;
  std::string secure_dns;                  // trimmed; empty means none
  std::string latency_test_mode = "connect";  // "connect", "tcp"

  bool operator==(const Settings&) const = default;
};

struct UserSelection {
  std::string mode_key = "mode.smart";  // "mode.smart", "mode.split", "mode.direct", "mode.global"
  std::optional<std::string> node_id;   // trimmed, never blank
  std::optional<std::int64_t> product_sid;

  bool operator==(const UserSelection&) const = default;
};

// Serialised forms (all keys always present; absent optionals are null).
Json settings_to_json(const Settings& settings);
Json selection_to_json(const UserSelection& selection);

// Field normalisers: `value` is the member found under the key, nullptr when
// the key is missing.
std::string normalize_locale(const Json* value, std::string_view fallback);
std::string normalize_theme_color(const Json* value, std::string_view fallback);
std::string normalize_usage_region(const Json* value, std::string_view fallback);
std::string normalize_connection_mode(const Json* value, std::string_view fallback);
std::optional<std::string> normalize_node_id(const Json* value, const std::optional<std::string>& current);
std::optional<std::int64_t> normalize_product_sid(const Json* value, std::optional<std::int64_t> current);

// Stored record (nullptr when missing) -> repaired record.
Settings normalize_settings_snapshot(const Json* stored);
UserSelection normalize_selection_snapshot(const Json* stored);

// Applies a page patch; unacceptable values keep the current ones. Never fails.
Settings merge_settings(const Settings& current, const Json& patch);
UserSelection merge_selection(const UserSelection& current, const Json& patch);

// Stored settings, repaired; writes the defaults when none are stored.
Result<Settings> load_settings(const AppHandle& app);
Status save_settings(const AppHandle& app, const Settings& settings);
// Stored selection, repaired; writes nothing.
Result<UserSelection> load_selection(const AppHandle& app);
Status save_selection(const AppHandle& app, const UserSelection& selection);

// load_settings with "launchOnStartup" replaced by the system's registration.
Result<Settings> load_effective_settings(const AppHandle& app);
// Makes the system's launch-at-login registration equal to `wanted`.
Status sync_launch_on_startup(const AppHandle& app, bool wanted);

// A read-merge-write of one stored record: the record before and after.
template <class T>
struct Update {
  T before;
  T after;
  bool changed() const { return before != after; }
};

// Merges the patch into the effective settings and saves them, all under the
// store's file lock, so concurrent patches never drop each other's keys. A
// changed "launchOnStartup" switches the registration first; when the save
// then fails, the switch is undone (a failed undo is only logged).
Result<Update<Settings>> update_settings(const AppHandle& app, const Json& patch);
// Merges the patch into the stored selection and saves it under the lock.
Result<Update<UserSelection>> update_selection(const AppHandle& app, const Json& patch);

}  // namespace tarv::store
