#pragma once
// Shared pieces of the store suites: a test application with an in-memory
// vault and a launch-at-login facility of its own, and file helpers.
#include "core/app_handle.h"
#include "fakes/memory_vault.h"
#include "fakes/test_app.h"
#include "platform/autostart.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tarv::store_tests {

// Launch at login kept in memory; records its calls, can be told to fail,
// and can run a callback when it is switched (to disturb what follows).
class MemoryAutostart : public platform::Autostart {
 public:
  std::expected<bool, std::string> is_enabled() override {
    calls.push_back("is_enabled");
    if (fail_status) return std::unexpected(std::string("status unavailable"));
    return enabled;
  }
  std::expected<void, std::string> enable() override {
    calls.push_back("enable");
    if (fail_enable) return std::unexpected(std::string("cannot enable"));
    enabled = true;
    if (on_switch) on_switch();
    return {};
  }
  std::expected<void, std::string> disable() override {
    calls.push_back("disable");
    if (fail_disable) return std::unexpected(std::string("cannot disable"));
    enabled = false;
    if (on_switch) on_switch();
    return {};
  }
  bool enabled = false;
  bool fail_status = false;
  bool fail_enable = false;
  bool fail_disable = false;
  std::function<void()> on_switch;
  std::vector<std::string> calls;
};

struct StoreApp {
  fakes::TestApp app;
  fakes::MemoryVault vault;
  MemoryAutostart autostart;
  bool with_autostart = true;

  AppHandle handle() {
    AppHandle h = app.handle();
    h.vault = &vault;
    h.autostart = with_autostart ? &autostart : nullptr;
    return h;
  }
  std::filesystem::path data_dir() const { return app.dir.path() / "data"; }
  std::filesystem::path file(const std::string& name) const { return data_dir() / name; }
};

inline std::optional<std::string> slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void spit(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Names of the entries of a directory (empty when it does not exist).
inline std::vector<std::string> entries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tarv::store_tests
