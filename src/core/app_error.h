#pragma once
// The one error record of the client. Errors are values: every fallible
// operation returns Result<T>; nothing is thrown across a module boundary.
#include "core/json.h"

#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tarv {

struct AppError {
  std::string code;
  std::string message;
  std::optional<Json> details;

  bool operator==(const AppError&) const = default;
};

template <class T>
using Result = std::expected<T, AppError>;
using Status = std::expected<void, AppError>;

AppError app_error(std::string_view code, std::string_view message,
                   std::optional<Json> details = std::nullopt);

// What a finished child process left behind. `status` is the exit code, or
// none when the process was ended by a signal.
struct CommandOutput {
  std::optional<int> status;
  std::string stdout_bytes;
  std::string stderr_bytes;
};

AppError command_error(std::string_view code, std::string_view message, std::string_view command,
                       const std::vector<std::string>& args, const CommandOutput& output);
AppError command_spawn_error(std::string_view code, std::string_view message,
                             std::string_view command, const std::vector<std::string>& args,
                             std::string_view reason);
AppError bridge_state_lock_error(std::string_view state);
// Input validation: a failed check is "VALIDATION_ERROR" with one fixed
// message, no details, before anything changes.
AppError validation_error(std::string_view message);

// `AppError { code: "X", message: "Y", details: None }` — the form log lines use.
std::string debug_form(const AppError& error);
std::ostream& operator<<(std::ostream& out, const AppError& error);

// Shorthand for the failure side of a Result.
inline std::unexpected<AppError> fail(AppError error) { return std::unexpected(std::move(error)); }
inline std::unexpected<AppError> fail(std::string_view code, std::string_view message,
                                      std::optional<Json> details = std::nullopt) {
  return std::unexpected(app_error(code, message, std::move(details)));
}

}  // namespace tarv
