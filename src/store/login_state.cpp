#include "store/login_state.h"

#include "core/log.h"
#include "core/values.h"
#include "platform/vault.h"
#include "store/store.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include <unistd.h>

namespace tarv::store {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "tarv::store::login_state";

// One lock for every sequence that reads and then changes the login state.
// Recursive because the composite operations call the simple ones.
std::recursive_mutex& login_state_lock() {
  static std::recursive_mutex lock;
  return lock;
}

AppError vault_read_error(std::string reason) {
  return app_error(kCredentialReadFailed, "Failed to read store", Json{{"reason", std::move(reason)}});
}
AppError vault_write_error(std::string reason) {
  return app_error(kCredentialWriteFailed, "Failed to write store", Json{{"reason", std::move(reason)}});
}

constexpr std::string_view kNoVault = "Credential vault is not available";

Json path_details(const fs::path& path, std::string_view reason) {
  return Json{{"path", path_to_string(path)}, {"reason", std::string(reason)}};
}

Status delete_identity_legacy_keys(const fs::path& secure) {
  return delete_store_keys(secure, {std::string(kLegacySessionKey), std::string(kLegacyCredentialsKey)});
}

// Removes the password entry of "credential-store.json"; the file is written
// only when the entry was there.
Status remove_credential_file_entry(const AppHandle& app) {
  auto path = app_data_file(app, kCredentialStoreFile);
  if (!path) return std::unexpected(path.error());
  std::lock_guard guard(file_lock(*path));
  auto map = read_store(*path, kCredentialReadFailed);
  if (!map) return std::unexpected(map.error());
  if (map->erase(std::string(kLoginPasswordAccount)) == 0) return {};
  return write_store(*path, *map, kCredentialWriteFailed, FileKind::Credential);
}

Status remove_login_cache_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return fail(kStoreWriteFailed, "Failed to delete file", path_details(path, std::strerror(errno)));
  }
  return {};
}

}  // namespace

std::optional<std::string> login_cache_email(const Json& cache) {
  const Json* user = field(cache, "user");
  if (user == nullptr) return std::nullopt;
  return trimmed_string(field(*user, "email"));
}

Result<std::optional<std::string>> get_login_identity(const AppHandle& app) {
  auto secure = app_data_file(app, kSecureStoreFile);
  if (!secure) return std::unexpected(secure.error());
  if (auto done = delete_identity_legacy_keys(*secure); !done) return std::unexpected(done.error());
  auto stored = get_store_json(*secure, kLoginIdentityKey);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return std::optional<std::string>();
  return trimmed_string(&**stored);
}

Status set_login_identity(const AppHandle& app, std::string_view email) {
  auto secure = app_data_file(app, kSecureStoreFile);
  if (!secure) return std::unexpected(secure.error());
  if (auto done = delete_identity_legacy_keys(*secure); !done) return done;
  return set_store_json(*secure, kLoginIdentityKey, Json(std::string(email)));
}

Status clear_login_identity(const AppHandle& app) {
  auto secure = app_data_file(app, kSecureStoreFile);
  if (!secure) return std::unexpected(secure.error());
  return delete_store_key(*secure, kLoginIdentityKey);
}

Result<std::optional<std::string>> get_login_password(const AppHandle& app) {
  std::lock_guard guard(login_state_lock());
  if (app.vault == nullptr) return std::unexpected(vault_read_error(std::string(kNoVault)));
  auto item = app.vault->read(kLoginPasswordAccount);
  // A failing vault is an error, never "no password": that would clear the
  // login cache of a signed-in user.
  if (!item) return std::unexpected(vault_read_error(item.error()));
  if (*item) {
    if (is_blank(**item)) return std::optional<std::string>();
    return std::optional<std::string>(std::move(**item));
  }

  auto path = app_data_file(app, kCredentialStoreFile);
  if (!path) return std::unexpected(path.error());
  auto map = read_store(*path, kCredentialReadFailed);
  if (!map) return std::unexpected(map.error());
  auto it = map->find(std::string(kLoginPasswordAccount));
  if (it == map->end()) return std::optional<std::string>();
  Json value;
  if (!parse_json(it->second, value)) {
    if (auto done = delete_credential_key(app); !done) return std::unexpected(done.error());
    return std::optional<std::string>();
  }
  if (!value.is_string() || is_blank(value.get_ref<const std::string&>())) return std::optional<std::string>();
  std::string password = value.get<std::string>();

  // A password left in clear text from an older version moves into the vault.
  // When the move fails the password still works; it is tried again next time.
  if (auto stored = app.vault->write(kLoginPasswordAccount, password); !stored) {
    log::warn(kLogTarget, "[auth] Failed to move the stored password into the credential vault: " +
                              debug_form(vault_write_error(stored.error())));
  } else if (auto removed = remove_credential_file_entry(app); !removed) {
    log::warn(kLogTarget, "[auth] Failed to remove the moved password from the credential store: " +
                              debug_form(removed.error()));
  }
  return std::optional<std::string>(std::move(password));
}

Status delete_credential_key(const AppHandle& app) {
  std::lock_guard guard(login_state_lock());
  if (app.vault == nullptr) return std::unexpected(vault_write_error(std::string(kNoVault)));
  if (auto removed = app.vault->remove(kLoginPasswordAccount); !removed) {
    return std::unexpected(vault_write_error(removed.error()));
  }
  return remove_credential_file_entry(app);
}

Result<std::optional<std::string>> get_login_email(const AppHandle& app) {
  std::lock_guard guard(login_state_lock());
  auto password = get_login_password(app);
  if (!password) return std::unexpected(password.error());
  if (!*password) return std::optional<std::string>();
  auto identity = get_login_identity(app);
  if (!identity) return identity;
  if (*identity) return identity;
  auto cache = load_login_cache_raw(app);
  if (!cache) return std::unexpected(cache.error());
  if (!*cache) return std::optional<std::string>();
  return login_cache_email(**cache);
}

Result<std::optional<Json>> load_login_cache_raw(const AppHandle& app) {
  // The check for a password and the clearing of the cache form one step: a
  // sign-in in between must not lose its fresh cache.
  std::lock_guard guard(login_state_lock());
  auto password = get_login_password(app);
  if (!password) return std::unexpected(password.error());
  if (!*password) {
    if (auto cleared = clear_login_cache(app); !cleared) return std::unexpected(cleared.error());
    return std::optional<Json>();
  }
  auto path = app_data_file(app, kLoginCacheFile);
  if (!path) return std::unexpected(path.error());
  auto text = read_text_file(*path);
  if (!text) return fail(kStoreReadFailed, "Failed to read JSON file", path_details(*path, text.error()));
  if (!*text) return std::optional<Json>();
  Json value;
  JsonParseError err;
  if (!parse_json(**text, value, &err)) {
    return fail(kStoreInvalidJson, "JSON file is invalid", path_details(*path, err.reason));
  }
  return std::optional<Json>(std::move(value));
}

Status clear_login_cache(const AppHandle& app) {
  std::lock_guard guard(login_state_lock());
  auto path = app_data_file(app, kLoginCacheFile);
  if (!path) return std::unexpected(path.error());
  if (auto removed = remove_login_cache_file(*path); !removed) return removed;
  return delete_legacy_login_cache_key(app);
}

namespace {

// What a sign-in replaces, kept so that a failed sign-in can put it back.
struct PreviousLogin {
  std::optional<Json> identity;  // the stored value as it was
  std::optional<std::string> password;
};

// Puts back the identity and password a failed sign-in replaced; the cache
// file is replaced by one rename, last, so it is still the old one here. When that cannot be done, the old
// cache goes too, so it is never paired with the new account's password.
void restore_previous_login(const AppHandle& app, const fs::path& secure, const fs::path& cache_path,
                            const PreviousLogin& previous) {
  Status identity = previous.identity ? set_store_json(secure, kLoginIdentityKey, *previous.identity)
                                      : delete_store_key(secure, kLoginIdentityKey);
  std::expected<void, std::string> password =
      previous.password ? app.vault->write(kLoginPasswordAccount, *previous.password)
                        : app.vault->remove(kLoginPasswordAccount);
  if (identity && password) return;
  const AppError error = !identity ? identity.error() : vault_write_error(password.error());
  log::warn(kLogTarget, "[auth] Failed to restore the previous sign-in after a failed sign-in: " + debug_form(error));
  if (auto removed = remove_login_cache_file(cache_path); !removed) {
    log::warn(kLogTarget, "[auth] Failed to remove the previous login cache: " + debug_form(removed.error()));
  }
}

}  // namespace

Status persist_login_state(const AppHandle& app, std::string_view email, std::string_view password,
                           const Json& login_data) {
  std::lock_guard guard(login_state_lock());
  auto cache_path = app_data_file(app, kLoginCacheFile);
  if (!cache_path) return std::unexpected(cache_path.error());
  auto secure = app_data_file(app, kSecureStoreFile);
  if (!secure) return std::unexpected(secure.error());
  if (cache_path->parent_path().empty()) {
    return fail(kStoreWriteFailed, "JSON file path has no parent directory", Json{{"path", path_to_string(*cache_path)}});
  }
  if (app.vault == nullptr) return std::unexpected(vault_write_error(std::string(kNoVault)));

  // A failure part-way must leave the previous sign-in whole or the new one
  // whole: what is replaced is read first and put back on failure.
  PreviousLogin previous;
  auto identity = get_store_json(*secure, kLoginIdentityKey);
  if (!identity) return std::unexpected(identity.error());
  previous.identity = std::move(*identity);
  auto stored_password = app.vault->read(kLoginPasswordAccount);
  if (!stored_password) return std::unexpected(vault_read_error(stored_password.error()));
  previous.password = std::move(*stored_password);

  if (auto stored = app.vault->write(kLoginPasswordAccount, password); !stored) {
    return std::unexpected(vault_write_error(stored.error()));
  }
  if (auto done = set_login_identity(app, email); !done) {
    restore_previous_login(app, *secure, *cache_path, previous);
    return done;
  }
  {
    std::lock_guard file_guard(file_lock(*cache_path));
    if (auto written = replace_file(*cache_path, to_compact(login_data), FileKind::Credential); !written) {
      restore_previous_login(app, *secure, *cache_path, previous);
      return fail(kStoreWriteFailed, "Failed to write JSON file", path_details(*cache_path, written.error()));
    }
  }
  // The new sign-in is whole from here on; what follows only tidies older forms.
  if (auto removed = remove_credential_file_entry(app); !removed) return removed;
  return delete_legacy_login_cache_key(app);
}

Status delete_legacy_login_cache_key(const AppHandle& app) {
  auto secure = app_data_file(app, kSecureStoreFile);
  if (!secure) return std::unexpected(secure.error());
  return delete_store_key(*secure, kLegacyLoginCacheKey);
}

}  // namespace tarv::store
