#pragma once
// One HTTP exchange on the shared client (libcurl, one easy handle per
// request attached to the process's share handle). Sending waits for the
// response head only; the body is read afterwards by the caller, under a
// deadline of its choosing. No redirect is followed, no proxy from the
// environment is used, and only http and https are spoken.
#include "core/app_error.h"
#include "net/http_client.h"
#include "core/json.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarv::net {

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;
using Header = std::pair<std::string, std::string>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;          // sent in this order
  std::optional<std::string> body;      // bytes; none: no body
};

enum class FailureKind { Timeout, Network };
struct TransferFailure {
  FailureKind kind;
  std::string reason;
};

struct Transfer;

// A response whose head has arrived; the body may still be on the wire.
class HttpResponse {
 public:
  HttpResponse();
  ~HttpResponse();
  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;

  long status = 0;
  std::vector<Header> headers;  // in arrival order

  // The first header of that name (ASCII case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
  // Reads the rest of the body; none: no limit. Reading twice answers the
  // same bytes.
  std::expected<std::string, TransferFailure> read_body(Deadline deadline = std::nullopt);

 private:
  friend std::expected<HttpResponse, TransferFailure> send_request(HttpClient&, const HttpRequest&, Deadline);
  std::unique_ptr<Transfer> transfer_;
};

// Sends the request and waits for the final response head (1xx heads are
// skipped) until the deadline. A header whose name is not a token or whose
// value holds CR, LF or NUL is refused before anything is sent; the reason
// names the header, never its value.
std::expected<HttpResponse, TransferFailure> send_request(HttpClient& client, const HttpRequest& request,
                                                          Deadline head_deadline);

// The deadline `ms` from now; none when that instant cannot be represented.
Deadline deadline_after_ms(std::uint64_t ms);

struct ErrorChoice {
  std::string code;
  std::string message;
};

// One request with caller-chosen errors. The time-out covers the arrival of
// the response head only; any status is a response. Failures:
//   time-out: timeout_error with {"method", "timeoutMs", "url"};
//   anything else: network_error with {"method", "reason", "url"}.
Result<HttpResponse> request_json(HttpClient& client, std::string_view method, std::string_view url,
                                  const std::vector<Header>& headers, const std::optional<Json>& body,
                                  std::uint64_t timeout_ms, const ErrorChoice& timeout_error,
                                  const ErrorChoice& network_error);

}  // namespace tarv::net
