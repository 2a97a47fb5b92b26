/*
 * Sends one account-API action as a POST whose action and credentials travel in headers, and
 * returns either the reply object or a coded failure. request picks the endpoint and a per-action
 * timeout, turns them into one deadline shared by sending and reading the body, and gives
 * timeouts, other network failures, non-2xx statuses, unreadable or non-object bodies and bad
 * result fields separate codes. A result of "error" is coded by map_error_code from the message
 * that string_value extracts.
 */
#include "api/api.h"

#include "core/build_settings.h"
#include "core/values.h"
#include "net/http.h"

namespace tarv::api {
namespace {

constexpr const char* kUserAgent = "mirovalink-client";

// True only for a value that exists and is not blank; used to leave out empty headers.
bool present(const std::optional<std::string>& value) { return value && !is_blank(*value); }

}  // namespace

// login and getautoauth get 12 s, uploadnodelatency 8 s, every other action 10 s;
// RequestOptions.timeout overrides this.
std::chrono::milliseconds action_timeout(std::string_view action) {
  if (action == "login" || action == "getautoauth") return std::chrono::seconds(12);
  if (action == "uploadnodelatency") return std::chrono::seconds(8);
  return std::chrono::seconds(10);
}

Result<Json> request(HttpClient& client, std::string_view action, const std::optional<std::string>& email,
                     const std::optional<std::string>& password, const std::optional<std::string>& redirect_path,
                     const std::optional<Json>& body, const RequestOptions& options) {
  const std::string endpoint = options.endpoint.value_or(build_settings::backend_endpoint());
  const auto timeout = options.timeout.value_or(action_timeout(action));
  // One deadline covers both the send and the body read, e.g. with 10 s and headers arriving after
  // 7 s, the body has 3 s left.
  const auto deadline = net::Clock::now() + timeout;

  net::HttpRequest req;
  req.method = "POST";
  req.url = endpoint;
  req.headers.emplace_back("User-Agent", kUserAgent);
  req.headers.emplace_back("X-User-Act", std::string(action));
  // Blank values are left out; others are sent exactly as given.
  if (present(email)) req.headers.emplace_back("X-User-Email", *email);
  if (present(password)) req.headers.emplace_back("X-User-Password", *password);
  if (present(redirect_path)) req.headers.emplace_back("X-Redirect-Path", *redirect_path);
  if (body) {
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = to_compact(*body);
  }

  auto response = net::send_request(client, req, deadline);
  if (!response) {
    // Only a timeout gets its own code; every other send failure becomes API_NETWORK_ERROR with
    // the reason.
    if (response.error().kind == net::FailureKind::Timeout) {
      return fail("API_REQUEST_TIMEOUT", "Remote API request timed out",
                  Json{{"action", std::string(action)}, {"endpoint", endpoint}});
    }
    return fail("API_NETWORK_ERROR", "Failed to reach remote API",
                Json{{"action", std::string(action)}, {"endpoint", endpoint}, {"reason", response.error().reason}});
  }
  // Any status outside 200 to 299 fails before the body is read.
  if (response->status < 200 || response->status > 299) {
    return fail("API_HTTP_ERROR", "API responded with an HTTP error", Json{{"status", response->status}});
  }

  auto bytes = response->read_body(deadline);
  if (!bytes) {
    return fail("API_INVALID_RESPONSE", "Failed to parse API JSON response", Json{{"reason", bytes.error().reason}});
  }
  Json reply;
  JsonParseError parse_error;
  if (!parse_json(*bytes, reply, &parse_error)) {
    return fail("API_INVALID_RESPONSE", "Failed to parse API JSON response", Json{{"reason", parse_error.reason}});
  }
  if (!reply.is_object()) return fail("API_INVALID_RESPONSE", "API returned non-object JSON");

  const Json* result = field(reply, "result");
  std::string_view verdict;
  // The result is trimmed before comparing, so " success " passes; a missing or non-string result
  // leaves verdict empty and is reported as an invalid result field.
  if (result && result->is_string()) verdict = trim_white_space(result->get_ref<const std::string&>());
  if (verdict == "success") return reply;
  if (verdict != "error") {
    return fail("API_INVALID_RESPONSE", "API result field is invalid", Json{{"action", std::string(action)}});
  }
  // Falls back to the default text when message is absent, not a string or blank.
  std::string message = string_value(field(reply, "message")).value_or("Unknown API error");
  std::string code = map_error_code(message);
  // The whole reply is kept in the details next to the action.
  return fail(code, message, Json{{"action", std::string(action)}, {"apiResponse", reply}});
}

// Returns the trimmed string, or nothing for a null, non-string or whitespace-only value.
std::optional<std::string> string_value(const Json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  std::string_view trimmed = trim_white_space(value->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Returns the code of the first listed phrase found in the lower-cased message, so list order
// decides when several match; no match gives AUTH_API_ERROR. E.g. "Email or Password Invalid."
// maps to AUTH_INVALID_CREDENTIALS.
std::string map_error_code(std::string_view message) {
  static const std::pair<const char*, const char*> kPhrases[] = {
      {"email or password invalid", "AUTH_INVALID_CREDENTIALS"},
      {"email address already exists", "AUTH_EMAIL_ALREADY_EXISTS"},
      {"invalid email format", "AUTH_INVALID_EMAIL"},
      {"missing required fields", "AUTH_MISSING_REQUIRED_FIELDS"},
      {"client id not found", "AUTH_CLIENT_NOT_FOUND"},
      {"failed to create auto auth token", "AUTH_AUTOAUTH_CREATE_FAILED"},
      {"invalid action", "AUTH_INVALID_ACTION"},
  };
  const std::string lower = unicode_lower(message);
  for (const auto& [phrase, code] : kPhrases) {
    if (lower.find(phrase) != std::string::npos) return code;
  }
  return "AUTH_API_ERROR";
}

}  // namespace tarv::api
