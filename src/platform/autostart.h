#pragma once
// Launch at login: one per-user entry that starts the client with no arguments.
#include <expected>
#include <string>

namespace tarv::platform {

class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual std::expected<bool, std::string> is_enabled() = 0;
  virtual std::expected<void, std::string> enable() = 0;
  virtual std::expected<void, std::string> disable() = 0;
};

}  // namespace tarv::platform
