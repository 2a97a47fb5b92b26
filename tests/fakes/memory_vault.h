#pragma once
// A credential vault held in memory, with switches that make its calls fail
// the way an unreachable or locked keyring does.
#include "platform/vault.h"

#include <map>
#include <mutex>

namespace tarv::fakes {

class MemoryVault : public platform::CredentialVault {
 public:
  std::expected<std::optional<std::string>, std::string> read(std::string_view account) override;
  std::expected<void, std::string> write(std::string_view account, std::string_view secret) override;
  std::expected<void, std::string> remove(std::string_view account) override;

  void fail_reads(bool on);
  void fail_writes(bool on);  // write and remove
  std::optional<std::string> peek(const std::string& account);
  std::size_t writes();

 private:
  std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> items_;
  bool fail_reads_ = false;
  bool fail_writes_ = false;
  std::size_t writes_ = 0;
};

}  // namespace tarv::fakes
