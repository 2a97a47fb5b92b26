#pragma once
// Keychain stand-in: generic-password items addressed by account name.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tarv::platform {

class CredentialVault {
 public:
  virtual ~CredentialVault() = default;
  // The stored secret, none when there is no item; failures carry the
  // backend's reason text.
  virtual std::expected<std::optional<std::string>, std::string> read(std::string_view account) = 0;
  virtual std::expected<void, std::string> write(std::string_view account, std::string_view secret) = 0;
  // Removing an item that does not exist succeeds.
  virtual std::expected<void, std::string> remove(std::string_view account) = 0;
};

}  // namespace tarv::platform
