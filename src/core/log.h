#pragma once
// Logging facade: "time [target] [LEVEL] message" on standard output, Info
// and above. The target is the emitting module's path, e.g. "tarv::store".
#include <functional>
#include <string>
#include <string_view>

namespace tarv::log {

enum class Level { Info, Warn, Error };

void init();
void write(Level level, std::string_view target, std::string_view message);
inline void info(std::string_view target, std::string_view message) { write(Level::Info, target, message); }
inline void warn(std::string_view target, std::string_view message) { write(Level::Warn, target, message); }
inline void error(std::string_view target, std::string_view message) { write(Level::Error, target, message); }

// Test hook: every line also goes to the capture while one is installed.
using Capture = std::function<void(Level, std::string_view target, std::string_view message)>;
void set_capture(Capture capture);

}  // namespace tarv::log
