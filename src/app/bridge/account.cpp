/*
 * Handles the account channels: sign-in, sign-out, cached and refreshed session views, auto-login
 * links, the remembered login identity and the product list. Sign-in and refresh both send the
 * "login" action, convert the reply with to_login_data, persist credentials and data, and then
 * update the tray's cached nodes. A failure at any step returns before the later steps. The
 * session views read the raw login cache and delete it when it cannot be used. Calls made with
 * stored credentials need both password and e-mail, or fail with AUTH_REAUTH_REQUIRED.
 */
#include "app/bridge/account.h"

#include "api/api.h"
#include "api/login_data.h"
#include "app/bridge/app_info.h"
#include "core/log.h"
#include "core/values.h"
#include "runtime/status.h"
#include "singbox/render/regenerate.h"
#include "store/login_state.h"
#include "store/settings.h"
#include "tray/node_lists.h"
#include "tray/refresh.h"

#include <cmath>
#include <limits>

namespace tarv::channels {
namespace {

constexpr std::string_view kLogTarget = "tarv::app::bridge::account";

// Tray refresh failures are only logged, so a sign-in or sign-out whose state is already stored
// still reports success.
void warn_on_failure(const Status& status, std::string_view prefix) {
  if (!status) log::warn(kLogTarget, std::string(prefix) + debug_form(status.error()));
}

AppError reauth_required() { return app_error("AUTH_REAUTH_REQUIRED", "Please login again to continue"); }

// Code points of a UTF-8 text (continuation bytes are not counted).
std::size_t code_points(std::string_view text) {
  // Counts every byte that is not a 10xxxxxx continuation byte; "pässwd" is 7 bytes but 6 code
  // points.
  std::size_t n = 0;
  for (char ch : text) {
    if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++n;
  }
  return n;
}

Status validate_email(std::string_view email) {
  // Only checks that the text is not blank and contains an '@', so "a@" passes.
  if (is_blank(email) || email.find('@') == std::string_view::npos) {
    return fail(validation_error("Invalid email format"));
  }
  return {};
}

Status validate_password(std::string_view password) {
  // Only the length count uses the trimmed text: "  abcde " counts 5 and is refused. The caller
  // sends and stores the password untrimmed.
  if (code_points(trim_white_space(password)) < 6) {
    return fail(validation_error("Password must be at least 6 characters"));
  }
  return {};
}

struct StoredCredentials {
  std::string email;
  std::string password;
};

// The stored password and e-mail; without either the user must sign in again.
Result<StoredCredentials> require_stored_credentials(const AppHandle& app) {
  // Store read errors pass through as they are. Only a successful read that finds no value turns
  // into the reauth error, and an empty but present e-mail is accepted.
  auto password = store::get_login_password(app);
  if (!password) return fail(password.error());
  auto email = store::get_login_email(app);
  if (!email) return fail(email.error());
  if (!*password || !*email) return fail(reauth_required());
  return StoredCredentials{std::move(**email), std::move(**password)};
}

// The runtime configuration the new login data renders to differs from the
// one sing-box runs with. Both must exist for a difference to count.
Result<bool> runtime_config_changed(const AppHandle& app, const Json& login_data) {
  auto settings = store::load_settings(app);
  if (!settings) return fail(settings.error());
  auto selection = store::load_selection(app);
  if (!selection) return fail(selection.error());
  auto current = singbox::read_current_runtime_config(app);
  if (!current) return fail(current.error());
  auto rendered = singbox::render_config_from_state(app, login_data, *settings, *selection);
  if (!rendered) return fail(rendered.error());
  return *current && *rendered && **current != **rendered;
}

// A JSON integer that fits a signed 64-bit integer.
std::optional<std::int64_t> json_i64(const Json* value) {
  // Floats and values above INT64_MAX give none; for example, 2^63 stored as unsigned is refused.
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto u = value->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}

// "totalresults": an integral JSON number, saturated to 64 bits; else 0.
std::int64_t total_results(const Json* value) {
  if (auto exact = json_i64(value)) return *exact;
  if (value == nullptr || !value->is_number()) return 0;
  if (value->is_number_unsigned()) return std::numeric_limits<std::int64_t>::max();
  const double d = value->get<double>();
  if (!std::isfinite(d) || std::trunc(d) != d) return 0;
  // The literal rounds to 2^63 as a double, so any value that would overflow the cast is caught
  // here.
  if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

// The session views of the cache on disk; an unusable cache is removed.
Result<Json> cached_session_view(const AppHandle& app, std::optional<Json> (*view)(const Json*)) {
  // On success, the tray nodes are refreshed from the whole raw cache, not from the view. A cache
  // that exists but cannot be used is deleted, the tray nodes are cleared, and null is returned; a
  // missing cache also yields null.
  auto cache = store::load_login_cache_raw(app);
  if (!cache) return fail(cache.error());
  auto built = view(*cache ? &**cache : nullptr);
  if (built) {
    if (auto nodes = tray::update_cached_login_nodes(app, *cache); !nodes) return fail(nodes.error());
    return std::move(*built);
  }
  if (*cache) {
    if (auto cleared = store::clear_login_cache(app); !cleared) return fail(cleared.error());
  }
  if (auto nodes = tray::update_cached_login_nodes(app, std::nullopt); !nodes) return fail(nodes.error());
  return Json(nullptr);
}

}  // namespace

// Type checks come first, then format checks. The e-mail is trimmed, but the password is used
// exactly as typed.
Result<Json> auth_login(const AppHandle& app, const WindowRef&, const Json& payload) {
  if (!payload.is_object()) return fail(validation_error("payload is required"));
  auto email = trimmed_string(field(payload, "email"));
  if (!email) return fail(validation_error("email must be a string"));
  const Json* password = field(payload, "password");
  if (password == nullptr || !password->is_string()) return fail(validation_error("password must be a string"));
  const std::string& secret = password->get_ref<const std::string&>();
  if (auto valid = validate_email(*email); !valid) return fail(valid.error());
  if (auto valid = validate_password(secret); !valid) return fail(valid.error());

  auto reply = api::request(*app.http, "login", *email, secret, std::nullopt, std::nullopt);
  if (!reply) return fail(reply.error());
  auto login_data = api::to_login_data(*reply);
  if (!login_data) return fail(login_data.error());
  // The credentials and login data are persisted before the tray nodes change. A persist failure
  // therefore leaves the tray as it was.
  if (auto stored = store::persist_login_state(app, *email, secret, *login_data); !stored) {
    return fail(stored.error());
  }
  if (auto nodes = tray::update_cached_login_nodes(app, *login_data); !nodes) return fail(nodes.error());
  warn_on_failure(tray::refresh_tray(app), "[tray] Failed to refresh after login: ");
  return std::move(*login_data);
}

Result<Json> auth_logout(const AppHandle& app, const WindowRef&, const Json&) {
  // Each step stops the sequence on failure. A failed credential deletion therefore leaves the
  // login cache and the tray nodes in place.
  if (auto removed = store::delete_credential_key(app); !removed) return fail(removed.error());
  if (auto cleared = store::clear_login_cache(app); !cleared) return fail(cleared.error());
  if (auto nodes = tray::update_cached_login_nodes(app, std::nullopt); !nodes) return fail(nodes.error());
  // Only the reported status changes; the runtime is neither asked nor stopped.
  runtime::set_vpn_status_with_connected_at_ms(app, "disconnected", std::nullopt, std::nullopt);
  warn_on_failure(tray::refresh_tray(app), "[tray] Failed to refresh after logout: ");
  return ack();
}

Result<Json> auth_get_session_summary(const AppHandle& app, const WindowRef&, const Json&) {
  return cached_session_view(app, api::normalize_cached_session_summary);
}

Result<Json> auth_get_session_packages(const AppHandle& app, const WindowRef&, const Json&) {
  return cached_session_view(app, api::normalize_cached_session_packages);
}

Result<Json> auth_refresh_session_summary(const AppHandle& app, const WindowRef&, const Json& payload) {
  // The payload may be null, or an object whose optional "checkRuntimeConfigChange" must be a
  // boolean.
  bool check_runtime = false;
  if (payload.is_object()) {
    if (const Json* check = field(payload, "checkRuntimeConfigChange")) {
      if (!check->is_boolean()) return fail(validation_error("checkRuntimeConfigChange must be a boolean value"));
      check_runtime = check->get<bool>();
    }
  } else if (!payload.is_null()) {
    return fail(validation_error("payload must be an object"));
  }

  auto credentials = require_stored_credentials(app);
  if (!credentials) return fail(credentials.error());
  auto reply = api::request(*app.http, "login", credentials->email, credentials->password, std::nullopt, std::nullopt);
  if (!reply) return fail(reply.error());
  auto login_data = api::to_login_data(*reply);
  if (!login_data) return fail(login_data.error());
  if (auto stored = store::persist_login_state(app, credentials->email, credentials->password, *login_data);
      !stored) {
    return fail(stored.error());
  }
  if (auto nodes = tray::update_cached_login_nodes(app, *login_data); !nodes) return fail(nodes.error());

  bool changed = false;
  // The render comparison runs only when the caller asks for it and the runtime is marked active;
  // otherwise "runtimeConfigChanged" is false.
  if (check_runtime && app.state->runtime_active.load()) {
    auto compared = runtime_config_changed(app, *login_data);
    if (!compared) return fail(compared.error());
    changed = *compared;
  }

  // LoginData uses the same keys as the cache, so the cached-view normalizer also applies to the
  // fresh data. The check after it catches a LoginData it would refuse.
  auto summary = api::normalize_cached_session_summary(&*login_data);
  if (!summary) return fail("API_INVALID_RESPONSE", "Refreshed session is missing user summary");
  (*summary)["runtimeConfigChanged"] = changed;
  return std::move(*summary);
}

Result<Json> auth_get_auto_auth(const AppHandle& app, const WindowRef&, const Json& payload) {
  if (!payload.is_object()) return fail(validation_error("payload is required"));
  std::optional<std::string> redirect_path;
  // A given redirectPath must be a non-blank string, and it is sent untrimmed; openExternal
  // defaults to true.
  if (const Json* redirect = field(payload, "redirectPath")) {
    if (!redirect->is_string() || is_blank(redirect->get_ref<const std::string&>())) {
      return fail(validation_error("redirectPath cannot be empty"));
    }
    redirect_path = redirect->get<std::string>();
  }
  bool open_external = true;
  if (const Json* open = field(payload, "openExternal")) {
    if (!open->is_boolean()) return fail(validation_error("openExternal must be a boolean value"));
    open_external = open->get<bool>();
  }

  auto credentials = require_stored_credentials(app);
  if (!credentials) return fail(credentials.error());
  auto reply = api::request(*app.http, "getautoauth", credentials->email, credentials->password, redirect_path,
                            std::nullopt);
  if (!reply) return fail(reply.error());

  // The client id must be a JSON integer that fits 64 bits; a numeric string such as "123" is
  // refused.
  auto client_id = json_i64(field(*reply, "client_id"));
  if (!client_id) return fail("API_INVALID_RESPONSE", "Invalid autoauth client id");
  auto access_token = trimmed_string(field(*reply, "access_token"));
  if (!access_token) return fail("API_INVALID_RESPONSE", "Invalid autoauth access token");
  auto autoauth_url = trimmed_string(field(*reply, "autoauth_url"));
  if (!autoauth_url) return fail("API_INVALID_RESPONSE", "Invalid autoauth URL");
  auto reply_redirect = trimmed_string(field(*reply, "redirect_path"));

  Json link = Json::object();
  link["accessToken"] = *access_token;
  link["autoauthUrl"] = *autoauth_url;
  link["clientId"] = *client_id;
  link["redirectPath"] = reply_redirect ? Json(*reply_redirect) : Json(nullptr);
  // The browser is opened only after every field has been validated. An open failure fails the
  // call, even though the link was already obtained.
  if (open_external) {
    if (auto opened = open_external_url(app, *autoauth_url); !opened) return fail(opened.error());
  }
  return link;
}

Result<Json> auth_get_login_identity(const AppHandle& app, const WindowRef&, const Json&) {
  auto identity = store::get_login_identity(app);
  if (!identity) return fail(identity.error());
  return Json{{"email", *identity ? Json(**identity) : Json(nullptr)}};
}

// A missing or null "email" clears the stored identity. Otherwise the value must pass
// trimmed_string and is stored trimmed.
Result<Json> auth_set_login_identity(const AppHandle& app, const WindowRef&, const Json& payload) {
  if (!payload.is_object()) return fail(validation_error("payload must be an object"));
  const Json* email = field(payload, "email");
  if (email == nullptr || email->is_null()) {
    if (auto cleared = store::clear_login_identity(app); !cleared) return fail(cleared.error());
    return Json{{"email", nullptr}};
  }
  auto trimmed = trimmed_string(email);
  if (!trimmed) return fail(validation_error("email must be a string or null"));
  if (auto stored = store::set_login_identity(app, *trimmed); !stored) return fail(stored.error());
  return Json{{"email", *trimmed}};
}

// Sent without any credentials. A missing or non-array "products" becomes an empty array, and
// "totalresults" goes through total_results.
Result<Json> product_list(const AppHandle& app, const WindowRef&, const Json&) {
  auto reply = api::request(*app.http, "getproducts", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  if (!reply) return fail(reply.error());
  const Json* products = field(*reply, "products");
  Json list = Json::object();
  list["products"] = (products && products->is_array()) ? *products : Json::array();
  list["totalresults"] = total_results(field(*reply, "totalresults"));
  return list;
}

}  // namespace tarv::channels
