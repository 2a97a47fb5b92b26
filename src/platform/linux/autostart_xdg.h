#pragma once
// Launch at login as an XDG autostart entry "TARV.desktop" in the autostart
// folder of the user's configuration directory ($XDG_CONFIG_HOME, else
// ~/.config). The entry starts the client with no arguments.
#include "platform/autostart.h"

#include <filesystem>
#include <optional>

namespace tarv::platform {

class XdgAutostart : public Autostart {
 public:
  // `config_home` overrides the environment (tests); `executable` is what the
  // entry starts.
  explicit XdgAutostart(std::filesystem::path executable, std::optional<std::filesystem::path> config_home = {});

  // The entry's path, or the reason it cannot be named.
  std::expected<std::filesystem::path, std::string> entry_path() const;

  std::expected<bool, std::string> is_enabled() override;
  std::expected<void, std::string> enable() override;
  std::expected<void, std::string> disable() override;

 private:
  std::filesystem::path executable_;
  std::optional<std::filesystem::path> config_home_;
};

// The running program's own path (/proc/self/exe), or the reason it is unknown.
std::expected<std::filesystem::path, std::string> current_executable();

// The Exec value for a program with no arguments, quoted and escaped as the
// desktop-entry format asks; none for paths it cannot express (control characters).
std::optional<std::string> desktop_exec_value(const std::filesystem::path& executable);

}  // namespace tarv::platform
