/*
 * Keeps accounts in a mutex-guarded map and answers the vault calls from it unless a failure
 * switch is on; peek reads past the switches.
 */
#include "fakes/memory_vault.h"

namespace tarv::fakes {

std::expected<std::optional<std::string>, std::string> MemoryVault::read(std::string_view account) {
  std::lock_guard guard(mutex_);
  if (fail_reads_) return std::unexpected(std::string("The keyring is locked"));
  // items_ uses std::less<>, so find takes the string_view without building a string.
  auto it = items_.find(account);
  // A missing account is a success holding no value, not an error.
  if (it == items_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

std::expected<void, std::string> MemoryVault::write(std::string_view account, std::string_view secret) {
  std::lock_guard guard(mutex_);
  if (fail_writes_) return std::unexpected(std::string("The keyring refused the change"));
  items_.insert_or_assign(std::string(account), std::string(secret));
  // Counts only successful writes; removals and refused writes leave it alone.
  ++writes_;
  return {};
}

std::expected<void, std::string> MemoryVault::remove(std::string_view account) {
  std::lock_guard guard(mutex_);
  if (fail_writes_) return std::unexpected(std::string("The keyring refused the change"));
  // Removing an absent account still succeeds.
  if (auto it = items_.find(account); it != items_.end()) items_.erase(it);
  return {};
}

void MemoryVault::fail_reads(bool on) {
  std::lock_guard guard(mutex_);
  fail_reads_ = on;
}

void MemoryVault::fail_writes(bool on) {
  std::lock_guard guard(mutex_);
  fail_writes_ = on;
}

std::optional<std::string> MemoryVault::peek(const std::string& account) {
  std::lock_guard guard(mutex_);
  auto it = items_.find(account);
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

std::size_t MemoryVault::writes() {
  std::lock_guard guard(mutex_);
  return writes_;
}

}  // namespace tarv::fakes
