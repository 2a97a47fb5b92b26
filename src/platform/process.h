#pragma once
// Runs one program to its end: arguments as a list (no shell), empty standard
// input, standard output and standard error captured whole.
#include "core/app_error.h"

#include <string>
#include <vector>

namespace tarv::platform {

// Blocks until the program has exited; no time-out. The exit status is not
// judged here. A program that cannot be started fails with
// "PRIVILEGED_COMMAND_FAILED" / "Failed to execute command".
Result<CommandOutput> execute_command(const std::string& program, const std::vector<std::string>& args);

}  // namespace tarv::platform
