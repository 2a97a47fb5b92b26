#include "platform/linux/vault_secret.h"

#include <libsecret/secret.h>

namespace tarv::platform {
namespace {

const SecretSchema* vault_schema() {
  static const SecretSchema schema = {
      "com.tarv.desktop",
      SECRET_SCHEMA_NONE,
      {
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

std::string take_error(GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown Secret Service error";
  if (error != nullptr) g_error_free(error);
  return text;
}

// Whether an item for the account exists at all, locked ones included. A
// lookup answers "nothing" for an item it could not unlock, which must not
// read as "no password" (that would drop the signed-in session).
std::expected<bool, std::string> item_exists(const std::string& name) {
  GError* error = nullptr;
  GList* items = secret_password_search_sync(vault_schema(), SECRET_SEARCH_ALL, nullptr, &error, "account",
                                             name.c_str(), nullptr);
  if (error != nullptr) {
    g_list_free_full(items, g_object_unref);
    return std::unexpected(take_error(error));
  }
  const bool any = items != nullptr;
  g_list_free_full(items, g_object_unref);
  return any;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> SecretServiceVault::read(std::string_view account) {
  std::lock_guard guard(mutex_);
  const std::string name(account);
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_nonpageable_sync(vault_schema(), nullptr, &error, "account", name.c_str(),
                                                          nullptr);
  if (error != nullptr) {
    if (secret != nullptr) secret_password_free(secret);
    return std::unexpected(take_error(error));
  }
  if (secret == nullptr) {
    auto exists = item_exists(name);
    if (!exists) return std::unexpected(exists.error());
    if (*exists) return std::unexpected(std::string("the keyring holding the password is locked"));
    return std::optional<std::string>();
  }
  std::string value(secret);
  secret_password_free(secret);
  return std::optional<std::string>(std::move(value));
}

std::expected<void, std::string> SecretServiceVault::write(std::string_view account, std::string_view secret) {
  if (secret.find('\0') != std::string_view::npos) {
    return std::unexpected(std::string("secret contains a NUL character"));
  }
  std::lock_guard guard(mutex_);
  const std::string name(account);
  const std::string label = "TARV: " + name;
  const std::string text(secret);
  GError* error = nullptr;
  const gboolean ok = secret_password_store_sync(vault_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                 text.c_str(), nullptr, &error, "account", name.c_str(), nullptr);
  if (!ok || error != nullptr) return std::unexpected(take_error(error));
  return {};
}

std::expected<void, std::string> SecretServiceVault::remove(std::string_view account) {
  std::lock_guard guard(mutex_);
  const std::string name(account);
  GError* error = nullptr;
  // FALSE without an error means there was no such item, which is fine.
  secret_password_clear_sync(vault_schema(), nullptr, &error, "account", name.c_str(), nullptr);
  if (error != nullptr) return std::unexpected(take_error(error));
  // A locked item is left in place without an error; that is not a removal.
  auto remaining = item_exists(name);
  if (!remaining) return std::unexpected(remaining.error());
  if (*remaining) return std::unexpected(std::string("the keyring holding the password is locked"));
  return {};
}

}  // namespace tarv::platform
