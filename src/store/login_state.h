#pragma once
// Sign-in identity, account password (in the credential vault) and the login
// cache file. A login cache counts only while a password is stored.
// Every operation that reads and then changes the login state runs under one
// process-wide lock, so a sign-in cannot interleave with a sign-out or with the
// clearing of a cache that had no password a moment earlier.
#include "core/app_error.h"
#include "core/app_handle.h"
#include "core/json.h"

#include <optional>
#include <string>
#include <string_view>

namespace tarv::store {

inline constexpr std::string_view kLoginIdentityKey = "auth.login.identity";
inline constexpr std::string_view kLoginPasswordAccount = "auth.login.password";
inline constexpr std::string_view kLegacySessionKey = "auth.session";
inline constexpr std::string_view kLegacyCredentialsKey = "auth.credentials";
inline constexpr std::string_view kLegacyLoginCacheKey = "auth.login.cache";

std::optional<std::string> login_cache_email(const Json& cache);

Result<std::optional<std::string>> get_login_identity(const AppHandle& app);
Status set_login_identity(const AppHandle& app, std::string_view email);
Status clear_login_identity(const AppHandle& app);

// The password exactly as stored (trimming only decides whether it is blank).
// A password left in "credential-store.json" is moved into the vault.
Result<std::optional<std::string>> get_login_password(const AppHandle& app);
Status delete_credential_key(const AppHandle& app);
Result<std::optional<std::string>> get_login_email(const AppHandle& app);

Result<std::optional<Json>> load_login_cache_raw(const AppHandle& app);
Status clear_login_cache(const AppHandle& app);
Status persist_login_state(const AppHandle& app, std::string_view email, std::string_view password,
                           const Json& login_data);

// Start-up clean-up of the legacy cache key in "secure-store.json".
Status delete_legacy_login_cache_key(const AppHandle& app);

}  // namespace tarv::store
