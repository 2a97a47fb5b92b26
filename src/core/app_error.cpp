/*
 * Builds the client's AppError values and their text form. The helpers fill in fixed codes or
 * collect details: a finished command adds its arguments, exit status and trimmed output, and a
 * failed launch adds its reason text. debug_form writes the error as a single line, quoting
 * strings with JSON escaping; the stream operator writes the same text.
 */
#include "core/app_error.h"

#include "core/values.h"

namespace tarv {
namespace {

// Quoting goes through JSON serialisation, so quotes and control characters inside the text are
// escaped, and one error always prints on one line.
std::string quote_text(std::string_view text) { return to_compact(Json(std::string(text))); }

}  // namespace

AppError app_error(std::string_view code, std::string_view message, std::optional<Json> details) {
  return AppError{std::string(code), std::string(message), std::move(details)};
}

AppError command_error(std::string_view code, std::string_view message, std::string_view command,
                       const std::vector<std::string>& args, const CommandOutput& output) {
  Json details = Json::object();
  details["command"] = std::string(command);
  details["args"] = args;
  // The exit status is null when the process had no exit code, for example when a signal ended it.
  details["status"] = output.status ? Json(*output.status) : Json(nullptr);
  // Output is decoded lossily and trimmed, so bytes that are not valid UTF-8 still fit in the JSON
  // details.
  details["stdout"] = std::string(trim_white_space(utf8_lossy(output.stdout_bytes)));
  details["stderr"] = std::string(trim_white_space(utf8_lossy(output.stderr_bytes)));
  return app_error(code, message, std::move(details));
}

AppError command_spawn_error(std::string_view code, std::string_view message,
                             std::string_view command, const std::vector<std::string>& args,
                             std::string_view reason) {
  Json details = Json::object();
  details["command"] = std::string(command);
  details["args"] = args;
  details["reason"] = std::string(reason);
  return app_error(code, message, std::move(details));
}

AppError bridge_state_lock_error(std::string_view state) {
  return app_error("BRIDGE_STATE_LOCK_FAILED", "Failed to access bridge state",
                   Json{{"state", std::string(state)}});
}

AppError validation_error(std::string_view message) { return app_error("VALIDATION_ERROR", message); }

std::string debug_form(const AppError& error) {
  std::string out = "AppError { code: ";
  out += quote_text(error.code);
  out += ", message: ";
  out += quote_text(error.message);
  out += ", details: ";
  // Details print as Some(compact JSON) when present and as None when absent.
  if (error.details) {
    out += "Some(";
    out += to_compact(*error.details);
    out += ")";
  } else {
    out += "None";
  }
  out += " }";
  return out;
}

std::ostream& operator<<(std::ostream& out, const AppError& error) { return out << debug_form(error); }

}  // namespace tarv
