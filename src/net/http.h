#pragma once
// One HTTP exchange on the shared client (libcurl, one easy handle per
// request attached to the process's share handle). Sending waits for the
// response head only; the body is read afterwards by the caller, under a
// deadline of its choosing, or streamed by `download`. Redirects are followed
// only when the request asks for it, no proxy from the environment is used,
// and only http and https are spoken. Every wait ends at once when its stop
// token is requested.
#include "core/app_error.h"
#include "net/http_client.h"
#include "core/json.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarv::net {

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;
using Header = std::pair<std::string, std::string>;

// The most redirects a caller that follows them should allow.
inline constexpr int kMaxRedirects = 5;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;          // sent in this order
  std::optional<std::string> body;      // bytes; none: no body
  // Redirects followed before a head is handed back; 0: a redirect is the
  // response. More than this many fails; https never leads to http.
  int max_redirects = 0;
};

enum class FailureKind {
  Timeout,      // the deadline passed before the response head
  Network,      // connection, protocol or redirect failure
  Stopped,      // the stop token was requested
  BodyTimeout,  // the deadline passed inside the body
  TooLarge,     // the body (declared or received) is over the size cap
  Cancelled,    // the progress callback answered false
  Sink,         // the content receiver answered false
};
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
  std::expected<std::string, TransferFailure> read_body(Deadline deadline = std::nullopt,
                                                        std::stop_token stop = {});

 private:
  friend std::expected<HttpResponse, TransferFailure> send_request(HttpClient&, const HttpRequest&, Deadline,
                                                                   std::stop_token);
  std::unique_ptr<Transfer> transfer_;
};

// Sends the request and waits for the final response head (1xx heads are
// skipped) until the deadline. A header whose name is not a token or whose
// value holds CR, LF or NUL is refused before anything is sent; the reason
// names the header, never its value.
std::expected<HttpResponse, TransferFailure> send_request(HttpClient& client, const HttpRequest& request,
                                                          Deadline head_deadline, std::stop_token stop = {});

// Receives each chunk of a body as it arrives; false ends the transfer.
using ContentReceiver = std::function<bool(std::string_view chunk)>;
// Bytes handed on so far and the declared length; false ends the transfer.
using DownloadProgress = std::function<bool(std::uint64_t received, std::optional<std::uint64_t> total)>;

struct DownloadResult {
  long status = 0;
  std::vector<Header> headers;
  std::uint64_t received = 0;  // body bytes given to the receiver
};

// Streams the body of a 2xx response to `sink`, reporting progress after each
// chunk (and once with 0 when the head is accepted); any other final status is
// handed back without reading its body. `deadline` covers the whole exchange:
// passing it before the head fails with Timeout, inside the body with
// BodyTimeout. A body over `cap` fails with TooLarge, judged on the declared
// length before any byte is handed on and on the bytes as they arrive.
std::expected<DownloadResult, TransferFailure> download(HttpClient& client, const HttpRequest& request,
                                                        const ContentReceiver& sink,
                                                        const DownloadProgress& progress,
                                                        std::optional<std::uint64_t> cap, Deadline deadline,
                                                        std::stop_token stop = {});

// `download` into the file at `path` (created or truncated; its directory must
// exist). The file is kept only when the whole body of a 2xx response was
// written and flushed to disk: on any failure, cancel, stop or other status it
// is removed. A file that cannot be written fails with Sink and the reason.
std::expected<DownloadResult, TransferFailure> download_file(HttpClient& client, const HttpRequest& request,
                                                             const std::filesystem::path& path,
                                                             const DownloadProgress& progress,
                                                             std::optional<std::uint64_t> cap, Deadline deadline,
                                                             std::stop_token stop = {});

// Where a redirect from `from` with this Location leads: relative forms
// resolved, only http and https, never from https to http.
std::expected<std::string, std::string> redirect_target(std::string_view from, std::string_view location);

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
