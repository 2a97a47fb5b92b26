#pragma once
// External links: the desktop's opener started with the URL as its one
// argument (no shell). The child is not waited for; it is reaped in the
// background so it never lingers as a zombie.
#include "platform/shell.h"

#include <string>
#include <string_view>

namespace tarv::platform {

inline constexpr const char* kXdgOpenPath = "/usr/bin/xdg-open";

// Starts `program url`. Fails with the system's reason when it cannot start.
ShellStatus open_url_with(const std::string& program, std::string_view url);

inline ShellStatus open_external_url_linux(std::string_view url) { return open_url_with(kXdgOpenPath, url); }

}  // namespace tarv::platform
