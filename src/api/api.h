#pragma once
// The account back end: one endpoint, POST, the action named in
// "X-User-Act", credentials in headers, a JSON reply envelope with "result".
#include "core/app_error.h"
#include "net/http_client.h"
#include "core/json.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tarv::api {

// 12 s for "login" and "getautoauth", 8 s for "uploadnodelatency", else 10 s.
// The time-out covers the whole exchange, body included.
std::chrono::milliseconds action_timeout(std::string_view action);

struct RequestOptions {
  // Defaults: the built-in endpoint and action_timeout(action).
  std::optional<std::string> endpoint;
  std::optional<std::chrono::milliseconds> timeout;
};

// Sends one action. Redirects are not followed (a 3xx is "API_HTTP_ERROR"):
// the password travels in a header. A header value holding CR, LF or NUL
// is refused before anything is sent.
Result<Json> request(HttpClient& client, std::string_view action, const std::optional<std::string>& email,
                     const std::optional<std::string>& password, const std::optional<std::string>& redirect_path,
                     const std::optional<Json>& body, const RequestOptions& options = {});

// The value's text trimmed, when it is a string that is not blank.
std::optional<std::string> string_value(const Json* value);

// The "AUTH_" code for a back-end error message.
std::string map_error_code(std::string_view message);

}  // namespace tarv::api
