#pragma once
// The credential vault on the desktop's Secret Service (libsecret): one item
// per account in the default collection, found by the schema named after the
// application identifier and the account attribute.
#include "platform/vault.h"

#include <mutex>

namespace tarv::platform {

class SecretServiceVault : public CredentialVault {
 public:
  std::expected<std::optional<std::string>, std::string> read(std::string_view account) override;
  std::expected<void, std::string> write(std::string_view account, std::string_view secret) override;
  std::expected<void, std::string> remove(std::string_view account) override;

 private:
  // libsecret's synchronous calls each spin a private main loop; one at a
  // time keeps them from racing over the shared service connection.
  std::mutex mutex_;
};

}  // namespace tarv::platform
