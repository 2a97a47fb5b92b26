/*
 * Turns stored or patched JSON into Settings and UserSelection values and keeps them under two
 * keys of the secure store file. Every field read goes through a normalizer that accepts only
 * known strings, JSON booleans or well-formed ids; anything else gets a fallback, which is a fixed
 * default for a stored snapshot and the current value for a patch. Loading settings writes the
 * defaults when none are stored. Updates read, merge and save while holding the store's file lock.
 * launch_on_startup follows the platform autostart state: effective settings read it from there,
 * and an update changes autostart first and reverts it if the save fails.
 */
#include "store/settings.h"

#include "core/log.h"
#include "core/values.h"
#include "platform/autostart.h"
#include "store/store.h"

#include <array>
#include <limits>

namespace tarv::store {
namespace {

// False for null, for non-strings and for strings outside the set; matching is exact and
// case-sensitive.
bool is_one_of(const Json* value, std::initializer_list<std::string_view> set) {
  if (value == nullptr || !value->is_string()) return false;
  const auto& text = value->get_ref<const std::string&>();
  for (auto item : set) {
    if (text == item) return true;
  }
  return false;
}

std::string string_or(const Json* value, std::initializer_list<std::string_view> set, std::string_view fallback) {
  if (is_one_of(value, set)) return value->get<std::string>();
  return std::string(fallback);
}

// Optional sign, then ASCII digits only, without overflow.
std::optional<std::int64_t> parse_i64(std::string_view text) {
  // Examples: "+12" builds acc -12 and returns 12. "-9223372036854775808" builds INT64_MIN and
  // returns it. "9223372036854775808" builds the same value but is rejected below because its
  // negation does not fit. Empty text, a lone sign, spaces or any other non-digit fail.
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulate as a negative number so that INT64_MIN fits.
  std::int64_t acc = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Checked before multiplying: acc*10 - digit stays at or above INT64_MIN exactly when acc is
    // at least (kMin + digit) / 10, because division truncating toward zero rounds this negative
    // quotient up. With digit 9 and acc -922337203685477580 the check rejects, since the result
    // would be one below INT64_MIN.
    if (acc < (kMin + digit) / 10) return std::nullopt;
    acc = acc * 10 - digit;
  }
  if (negative) return acc;
  if (acc == kMin) return std::nullopt;
  return -acc;
}

Result<std::filesystem::path> secure_store(const AppHandle& app) { return app_data_file(app, kSecureStoreFile); }

AppError autostart_error(std::string_view code, std::string_view message, std::string reason) {
  return app_error(code, message, Json{{"reason", std::move(reason)}});
}

constexpr std::string_view kStatusFailed = "AUTOSTART_STATUS_FAILED";
constexpr std::string_view kStatusMessage = "Failed to read launch on startup status";

}  // namespace

// Every field is written, so a saved snapshot always carries all ten keys.
Json settings_to_json(const Settings& s) {
  return Json{{"language", s.language},
              {"theme", s.theme},
              {"themeColor", s.theme_color},
              {"launchOnStartup", s.launch_on_startup},
              {"autoConnect", s.auto_connect},
              {"usageRegion", s.usage_region},
              {"adBlockPrimaryEnabled", s.ad_block_primary_enabled},
              {"privacyProtectionEnabled", s.privacy_protection_enabled},
              {"secureDns", s.secure_dns},
              {"latencyTestMode", s.latency_test_mode}};
}

// Absent ids are written as JSON null, which normalize_node_id and normalize_product_sid read back
// as absent.
Json selection_to_json(const UserSelection& s) {
  Json out = Json::object();
  out["modeKey"] = s.mode_key;
  out["nodeId"] = s.node_id ? Json(*s.node_id) : Json(nullptr);
  out["productSid"] = s.product_sid ? Json(*s.product_sid) : Json(nullptr);
  return out;
}

// Null or a non-string gives the fallback, but an empty string gives "" itself. Known spellings
// map to one tag each, e.g. "zh-hans" to "zh-CN". Any other string, including "EN" because
// matching is case-sensitive, gives the fallback.
std::string normalize_locale(const Json* value, std::string_view fallback) {
  if (value == nullptr || !value->is_string()) return std::string(fallback);
  const auto& text = value->get_ref<const std::string&>();
  if (text.empty()) return "";
  if (text == "en" || text == "en-US" || text == "en-us") return "en-US";
  if (text == "zh" || text == "zh-CN" || text == "zh-cn" || text == "zh-hans" || text == "zh-hans-cn") return "zh-CN";
  if (text == "ru" || text == "ru-RU" || text == "ru-ru") return "ru-RU";
  return std::string(fallback);
}

std::string normalize_theme_color(const Json* value, std::string_view fallback) {
  return string_or(value, {"brand", "color1", "color2", "color3", "color4", "color5", "color6", "color7"}, fallback);
}

std::string normalize_usage_region(const Json* value, std::string_view fallback) {
  return string_or(value, {"mainland-china", "russia", "iran", "other"}, fallback);
}

std::string normalize_connection_mode(const Json* value, std::string_view fallback) {
  return string_or(value, {"mode.smart", "mode.split", "mode.direct", "mode.global"}, fallback);
}

// A missing key keeps current, while an explicit null or a blank string clears the id. Other
// non-strings keep current. Strings are stored trimmed, so " a1 " becomes "a1".
std::optional<std::string> normalize_node_id(const Json* value, const std::optional<std::string>& current) {
  if (value == nullptr) return current;
  if (value->is_null()) return std::nullopt;
  if (!value->is_string()) return current;
  const auto trimmed = trim_white_space(value->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Integers in the int64 range are taken as they are, and an unsigned value above INT64_MAX keeps
// current. Strings are trimmed and parsed with parse_i64, so " 42 " gives 42 while "4.2" or ""
// keeps current. Null clears the value.
std::optional<std::int64_t> normalize_product_sid(const Json* value, std::optional<std::int64_t> current) {
  if (value == nullptr) return current;
  if (value->is_null()) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto u = value->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return current;
    return static_cast<std::int64_t>(u);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  if (value->is_string()) {
    const auto trimmed = trim_white_space(value->get_ref<const std::string&>());
    if (trimmed.empty()) return current;
    if (auto parsed = parse_i64(trimmed)) return parsed;
    return current;
  }
  return current;  // floats, booleans, arrays, objects
}

// A non-object gives default-constructed Settings. Otherwise every field is rebuilt from its
// stored value with the fixed fallback shown, and each flag is true only when stored as JSON true.
Settings normalize_settings_snapshot(const Json* stored) {
  Settings s;
  if (stored == nullptr || !stored->is_object()) return s;
  const Json& o = *stored;
  auto flag = [&](std::string_view key) {
    const Json* v = field(o, key);
    return v != nullptr && v->is_boolean() && v->get<bool>();
  };
  s.language = normalize_locale(field(o, "language"), "");
  // Only "dark" and "light" are matched here; every other value, including "system", ends up as
  // "system", just as merge_settings would store it.
  s.theme = string_or(field(o, "theme"), {"dark", "light"}, "system");
  s.theme_color = normalize_theme_color(field(o, "themeColor"), "brand");
  s.launch_on_startup = flag("launchOnStartup");
  s.auto_connect = flag("autoConnect");
  s.usage_region = normalize_usage_region(field(o, "usageRegion"), "mainland-china");
  s.ad_block_primary_enabled = flag("adBlockPrimaryEnabled");
  s.privacy_protection_enabled = flag("privacyProtectionEnabled");
  // Only the type is checked: any string is kept trimmed, while a missing or non-string value
  // leaves the default-constructed value.
  if (const Json* dns = field(o, "secureDns"); dns != nullptr && dns->is_string()) {
    s.secure_dns = std::string(trim_white_space(dns->get_ref<const std::string&>()));
  }
  // Only "tcp" is kept; anything else, including "connect" itself, resolves to "connect".
  s.latency_test_mode = string_or(field(o, "latencyTestMode"), {"tcp"}, "connect");
  return s;
}

UserSelection normalize_selection_snapshot(const Json* stored) {
  UserSelection s;
  if (stored == nullptr || !stored->is_object()) return s;
  s.mode_key = normalize_connection_mode(field(*stored, "modeKey"), "mode.smart");
  s.node_id = normalize_node_id(field(*stored, "nodeId"), std::nullopt);
  s.product_sid = normalize_product_sid(field(*stored, "productSid"), std::nullopt);
  return s;
}

// An absent or invalid key keeps the current value, and flags change only for JSON booleans.
// Example: the patch {"theme":"blue","autoConnect":true} changes auto_connect alone. A non-object
// patch returns current unchanged.
Settings merge_settings(const Settings& current, const Json& patch) {
  Settings s = current;
  if (!patch.is_object()) return s;
  auto flag = [&](std::string_view key, bool& target) {
    if (const Json* v = field(patch, key); v != nullptr && v->is_boolean()) target = v->get<bool>();
  };
  s.language = normalize_locale(field(patch, "language"), current.language);
  s.theme = string_or(field(patch, "theme"), {"system", "light", "dark"}, current.theme);
  s.theme_color = normalize_theme_color(field(patch, "themeColor"), current.theme_color);
  flag("launchOnStartup", s.launch_on_startup);
  flag("autoConnect", s.auto_connect);
  s.usage_region = normalize_usage_region(field(patch, "usageRegion"), current.usage_region);
  flag("adBlockPrimaryEnabled", s.ad_block_primary_enabled);
  flag("privacyProtectionEnabled", s.privacy_protection_enabled);
  if (const Json* dns = field(patch, "secureDns"); dns != nullptr && dns->is_string()) {
    s.secure_dns = std::string(trim_white_space(dns->get_ref<const std::string&>()));
  }
  s.latency_test_mode = string_or(field(patch, "latencyTestMode"), {"connect", "tcp"}, current.latency_test_mode);
  return s;
}

UserSelection merge_selection(const UserSelection& current, const Json& patch) {
  UserSelection s = current;
  if (!patch.is_object()) return s;
  s.mode_key = normalize_connection_mode(field(patch, "modeKey"), current.mode_key);
  s.node_id = normalize_node_id(field(patch, "nodeId"), current.node_id);
  s.product_sid = normalize_product_sid(field(patch, "productSid"), current.product_sid);
  return s;
}

Result<Settings> load_settings(const AppHandle& app) {
  auto path = secure_store(app);
  if (!path) return std::unexpected(path.error());
  // Held across the read and the first write of the defaults, so a save made
  // meanwhile is never overwritten by them.
  std::lock_guard guard(file_lock(*path));
  auto stored = get_store_json(*path, kSettingsKey);
  if (!stored) return std::unexpected(stored.error());
  // First run: the defaults are saved before they are returned, so later loads read them from the
  // store.
  if (!*stored) {
    Settings defaults;
    if (auto saved = set_store_json(*path, kSettingsKey, settings_to_json(defaults)); !saved) {
      return std::unexpected(saved.error());
    }
    return defaults;
  }
  return normalize_settings_snapshot(&**stored);
}

Status save_settings(const AppHandle& app, const Settings& settings) {
  auto path = secure_store(app);
  if (!path) return std::unexpected(path.error());
  return set_store_json(*path, kSettingsKey, settings_to_json(settings));
}

Result<UserSelection> load_selection(const AppHandle& app) {
  auto path = secure_store(app);
  if (!path) return std::unexpected(path.error());
  auto stored = get_store_json(*path, kSelectionKey);
  if (!stored) return std::unexpected(stored.error());
  // Unlike settings, a missing selection is not written back; default values are returned, and a
  // non-object stored value also gives defaults.
  if (!*stored) return UserSelection{};
  return normalize_selection_snapshot(&**stored);
}

Status save_selection(const AppHandle& app, const UserSelection& selection) {
  auto path = secure_store(app);
  if (!path) return std::unexpected(path.error());
  return set_store_json(*path, kSelectionKey, selection_to_json(selection));
}

// With an autostart manager, launch_on_startup reflects the platform's actual state rather than
// the stored flag, and a failing status query fails the whole load. Without a manager the stored
// flag stands.
Result<Settings> load_effective_settings(const AppHandle& app) {
  auto settings = load_settings(app);
  if (!settings) return settings;
  if (app.autostart == nullptr) return settings;
  auto enabled = app.autostart->is_enabled();
  if (!enabled) return std::unexpected(autostart_error(kStatusFailed, kStatusMessage, enabled.error()));
  settings->launch_on_startup = *enabled;
  return settings;
}

// Does nothing when the platform already matches `wanted`. A missing manager is an error here,
// unlike in load_effective_settings.
Status sync_launch_on_startup(const AppHandle& app, bool wanted) {
  if (app.autostart == nullptr) {
    return std::unexpected(autostart_error(kStatusFailed, kStatusMessage, "Autostart manager is not available"));
  }
  auto enabled = app.autostart->is_enabled();
  if (!enabled) return std::unexpected(autostart_error(kStatusFailed, kStatusMessage, enabled.error()));
  if (*enabled == wanted) return {};
  if (wanted) {
    if (auto done = app.autostart->enable(); !done) {
      return std::unexpected(autostart_error("AUTOSTART_ENABLE_FAILED", "Failed to enable launch on startup", done.error()));
    }
  } else {
    if (auto done = app.autostart->disable(); !done) {
      return std::unexpected(
          autostart_error("AUTOSTART_DISABLE_FAILED", "Failed to disable launch on startup", done.error()));
    }
  }
  return {};
}

Result<Update<Settings>> update_settings(const AppHandle& app, const Json& patch) {
  auto path = secure_store(app);
  if (!path) return std::unexpected(path.error());
  // Held across load, merge, autostart change and save, so two updates cannot both merge against
  // the same old state.
  std::lock_guard guard(file_lock(*path));
  auto current = load_effective_settings(app);
  if (!current) return std::unexpected(current.error());
  // `before` is the effective state, so the comparison below is against the platform's autostart
  // state rather than the stored flag.
  Update<Settings> update{*current, merge_settings(*current, patch)};

  const bool launch_changed = update.after.launch_on_startup != update.before.launch_on_startup;
  if (launch_changed) {
    // Autostart changes before anything is saved, so when it fails the store is left untouched.
    if (auto synced = sync_launch_on_startup(app, update.after.launch_on_startup); !synced) {
      return std::unexpected(synced.error());
    }
  }
  if (auto saved = save_settings(app, update.after); !saved) {
    if (launch_changed) {
      // After a failed save, autostart goes back to its earlier state. If that revert also fails
      // it is only logged, and the caller still gets the save error.
      if (auto undone = sync_launch_on_startup(app, update.before.launch_on_startup); !undone) {
        log::warn("tarv::store::settings",
                  "[autostart] Failed to rollback launch on startup after settings write failure: " +
                      debug_form(undone.error()));
      }
    }
    return std::unexpected(saved.error());
  }
  return update;
}

Result<Update<UserSelection>> update_selection(const AppHandle& app, const Json& patch) {
  auto path = secure_store(app);
  if (!path) return std::unexpected(path.error());
  std::lock_guard guard(file_lock(*path));
  auto current = load_selection(app);
  if (!current) return std::unexpected(current.error());
  // The file lock taken above covers the read, merge and save, so concurrent selection updates
  // apply one after another.
  Update<UserSelection> update{*current, merge_selection(*current, patch)};
  if (auto saved = save_selection(app, update.after); !saved) return std::unexpected(saved.error());
  return update;
}

}  // namespace tarv::store
