#pragma once
// Runs one program to its end: arguments as a list (no shell), empty standard
// input, standard output and standard error captured whole.
#include "core/app_error.h"

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tarv::platform {

inline constexpr std::string_view kCommandStopped = "COMMAND_STOPPED";
inline constexpr std::string_view kCommandTimedOut = "COMMAND_TIMED_OUT";
// Between asking a stopped program to end (SIGTERM) and forcing it (SIGKILL).
inline constexpr std::chrono::milliseconds kCommandGrace{2000};

// Blocks until the program has exited; the exit status is not judged here. A
// program that cannot be started fails with "PRIVILEGED_COMMAND_FAILED" /
// "Failed to execute command". When stop is requested or the time-out passes
// first, the program gets SIGTERM, SIGKILL after `grace`, and is reaped; the
// call then fails with kCommandStopped / kCommandTimedOut. Without a stop
// token or time-out it waits as long as the program runs.
Result<CommandOutput> execute_command(const std::string& program, const std::vector<std::string>& args,
                                      std::stop_token stop = {},
                                      std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                                      std::chrono::milliseconds grace = kCommandGrace);

}  // namespace tarv::platform
