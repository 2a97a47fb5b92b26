/*
 * Runs each HTTP request on its own libcurl easy handle inside a private multi handle, driven by
 * Transfer::pump, which polls until a condition holds, the transfer ends, the deadline passes or
 * the stop token fires. start_transfer checks the request and configures the handle; exchange adds
 * it, pumps until the final head has arrived and, when the request allows, repeats with a fresh
 * Transfer for each redirect hop. The curl callbacks on_header and on_body run only inside
 * curl_multi_perform and fill the Transfer's head, body buffer and abort fields that pump's
 * callers read afterwards. send_request hands the live Transfer to an HttpResponse for a later
 * read_body, while download accepts the head and then switches on_body to streaming chunks into
 * the caller's receiver under a size cap.
 */
#include "net/http.h"

#include "core/values.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

namespace tarv::net {

// Everything one request owns: its curl handles and header list, plus what the header and body
// callbacks have collected so far. Callers read these fields only between calls to pump, after
// curl_multi_perform has returned.
struct Transfer {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* header_list = nullptr;
  // Kept alive here for the whole transfer because CURLOPT_POSTFIELDS stores only a pointer to the
  // bytes and does not copy them.
  std::string request_body;
  // Filled by curl through CURLOPT_ERRORBUFFER; a zero first byte means curl wrote no message.
  char errbuf[CURL_ERROR_SIZE] = {};

  // What has arrived.
  long status = 0;
  std::vector<Header> headers;
  bool head_done = false;
  bool at_head_start = true;  // the next header line is a status line
  std::string body;
  bool done = false;
  CURLcode result = CURLE_OK;

  // The easy handle is removed from the multi handle before either is cleaned up. Because each
  // check is separate, a Transfer that failed halfway through setup frees only what it holds.
  ~Transfer() {
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    if (header_list) curl_slist_free_all(header_list);
  }

  // Prefers curl's detailed text from errbuf and falls back to the generic message for the stored
  // result code.
  std::string failure_reason() const {
    if (errbuf[0]) return errbuf;
    return curl_easy_strerror(result);
  }

  enum class Wait { Ready, TimedOut, Stopped };

  // Drives the transfer until `ready()` holds or the transfer ends (Ready),
  // the deadline passes, or stop is requested; a stop wakes the poll at once.
  template <class Ready>
  Wait pump(Deadline deadline, const std::stop_token& stop, Ready ready) {
    // If stop was already requested when this registers, the wakeup runs at once, and the check at
    // the top of the loop returns Stopped before any poll.
    std::stop_callback wake(stop, [this] { curl_multi_wakeup(multi); });
    while (!ready() && !done) {
      if (stop.stop_requested()) return Wait::Stopped;
      int running = 0;
      curl_multi_perform(multi, &running);
      int queued = 0;
      // Drains every queued message; a CURLMSG_DONE records that the transfer ended and with which
      // result, which is what read_body and download later check.
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg == CURLMSG_DONE) {
          done = true;
          result = msg->data.result;
        }
      }
      // Checked again after perform, so the loop does not poll when the callbacks have just
      // satisfied the condition.
      if (ready() || done) break;
      // At most one second per poll, shortened to the time left before the deadline and rounded up
      // so it is never zero. For example, 250.4 ms left gives a 251 ms poll.
      int wait_ms = 1000;
      if (deadline) {
        auto now = Clock::now();
        if (now >= *deadline) return Wait::TimedOut;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
        wait_ms = static_cast<int>(std::min<long long>(wait_ms, std::max<long long>(left, 1)));
      }
      // Returns on socket activity, on the timeout, or when the stop callback calls
      // curl_multi_wakeup.
      curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
    }
    return Wait::Ready;
  }

  // --- Streaming (download) -------------------------------------------------
  bool counting = false;  // body bytes are counted against `cap`
  // Only set when body bytes are counted; none means no limit.
  std::optional<std::uint64_t> cap;
  // Every body byte seen while counting, including bytes buffered before the head is accepted.
  std::uint64_t arrived = 0;
  bool streaming = false;  // the head is accepted: bytes go to the receiver
  const ContentReceiver* sink = nullptr;
  const DownloadProgress* progress = nullptr;
  std::optional<std::uint64_t> total;
  // Bytes actually handed to the receiver; download reports this as received.
  std::uint64_t delivered = 0;
  std::optional<FailureKind> aborted;  // why a callback ended the transfer
  std::string abort_reason;

  // Records the failure kind and reason, then returns false so a callback can return this call's
  // result directly.
  bool abort(FailureKind kind, std::string reason) {
    aborted = kind;
    abort_reason = std::move(reason);
    return false;
  }

  // An empty chunk is not passed to the receiver, but progress is still reported. An empty
  // receiver function only counts the bytes. A receiver refusal ends with Sink, and a progress
  // answer of false ends with Cancelled.
  bool deliver(std::string_view chunk) {
    if (!chunk.empty() && *sink && !(*sink)(chunk)) return abort(FailureKind::Sink, "the receiver refused the body");
    delivered += chunk.size();
    if (progress && *progress && !(*progress)(delivered, total)) {
      return abort(FailureKind::Cancelled, "cancelled");
    }
    return true;
  }

  // curl calls this once per header line, including the line ending. Returning the full length
  // accepts the line. The status is read from at most three digits after the first space; for
  // example, "HTTP/1.1 404 Not Found" has its space at index 8 and yields 404.
  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (t->at_head_start) {
      // A status line opens each head (the first, or one after a 1xx head);
      // a header that merely starts with "HTTP/" is not one.
      t->at_head_start = false;
      // An interim head's headers and status are discarded, so only the final head's headers
      // remain.
      t->headers.clear();
      t->status = 0;
      auto sp = line.find(' ');
      if (line.starts_with("HTTP/") && sp != std::string_view::npos) {
        for (std::size_t i = sp + 1; i < line.size() && i < sp + 4 && line[i] >= '0' && line[i] <= '9'; ++i) {
          t->status = t->status * 10 + (line[i] - '0');
        }
      }
    } else if (line == "\r\n" || line == "\n") {
      // A blank line ends the head. It is final for a status of 200 or more; after a 1xx head such
      // as 100, the next line is treated as a new status line.
      if (t->status >= 200) t->head_done = true;
      else t->at_head_start = true;
    } else {
      // A line without a colon is ignored. The name is kept exactly as sent, and the value is
      // trimmed of leading spaces and tabs and of trailing CR, LF, spaces and tabs.
      auto colon = line.find(':');
      if (colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' ||
                                  value.back() == '\t')) {
          value.remove_suffix(1);
        }
        t->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
      }
    }
    return size * count;
  }

  // Body bytes only follow a complete head, so head_done is set here too. Returning 0 instead of n
  // makes curl fail the transfer, and aborted keeps the real reason.
  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    t->head_done = true;  // a body byte means the head is complete
    if (t->counting) {
      // Room left is cap minus arrived, clamped at zero. For example, with cap 100 and 90 bytes
      // arrived, a 20-byte chunk exceeds the 10 bytes left and aborts with TooLarge.
      if (t->cap && n > *t->cap - std::min(t->arrived, *t->cap)) {
        t->abort(FailureKind::TooLarge, "the body is larger than " + std::to_string(*t->cap) + " bytes");
        return 0;
      }
      t->arrived += n;
      // Once streaming, chunks go straight to the receiver and are not buffered. When not counting
      // (send_request), every chunk is buffered below for read_body.
      if (t->streaming) return t->deliver(std::string_view(data, n)) ? n : 0;
    }
    // Kept until the caller reads it (or, streaming, accepts the head).
    t->body.append(data, n);
    return n;
  }
};

namespace {

// Accepts one or more characters from the HTTP token set: ASCII letters, digits and the listed
// punctuation. An empty name or method fails.
bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

bool holds_line_break_or_nul(std::string_view value) {
  // The explicit length of 3 puts the NUL into the set; a view built from the plain literal would
  // stop at the NUL and leave it out.
  return value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// ASCII-only case folding: adding 32 maps 'A'..'Z' to 'a'..'z', and all other bytes compare as
// they are.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::unexpected<TransferFailure> failure(FailureKind kind, std::string reason) {
  return std::unexpected(TransferFailure{kind, std::move(reason)});
}

std::unexpected<TransferFailure> network_failure(std::string reason) {
  return failure(FailureKind::Network, std::move(reason));
}

std::unexpected<TransferFailure> stopped() { return failure(FailureKind::Stopped, "stopped"); }

// One request on a fresh easy handle, attached to its own multi handle.
std::expected<std::unique_ptr<Transfer>, TransferFailure> start_transfer(HttpClient& client,
                                                                         const HttpRequest& request) {
  // The method is checked before anything is allocated. Each header is checked before it is
  // appended, so a bad header fails before curl is touched.
  if (!is_token(request.method)) return network_failure("invalid HTTP method");
  auto t = std::make_unique<Transfer>();

  bool has_content_type = false, has_accept = false;
  for (const auto& [name, value] : request.headers) {
    if (!is_token(name)) return network_failure("invalid request header name");
    if (holds_line_break_or_nul(value)) {
      return network_failure("request header " + name + " holds CR, LF or NUL");
    }
    if (iequals(name, "Content-Type")) has_content_type = true;
    if (iequals(name, "Accept")) has_accept = true;
    // "Name;" is curl's way of sending an empty value ("Name:" would drop it).
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    t->header_list = curl_slist_append(t->header_list, line.c_str());
  }
  // curl's own defaults that the caller did not ask for.
  if (!has_accept) t->header_list = curl_slist_append(t->header_list, "Accept:");
  // Always suppressed, so a request with a body is sent without waiting for a 100 Continue.
  t->header_list = curl_slist_append(t->header_list, "Expect:");
  // Sending POSTFIELDS makes curl add a form Content-Type; this removes it when the caller gave
  // none.
  if (!has_content_type && (request.method == "POST" || request.body)) {
    t->header_list = curl_slist_append(t->header_list, "Content-Type:");
  }

  t->easy = curl_easy_init();
  t->multi = curl_multi_init();
  // On failure, the Transfer's destructor frees whichever handle was created.
  if (!t->easy || !t->multi) return network_failure("failed to create the HTTP request");
  CURL* e = t->easy;
  // The client's share handle lets requests share DNS results and TLS sessions.
  curl_easy_setopt(e, CURLOPT_SHARE, client.share());
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
  // Keeps curl from using signals, which matters when transfers run on several threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // Redirects are followed here, one checked hop at a time, never by curl.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // Only http and https are spoken, even on a hop that curl itself would follow.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // An empty proxy string also stops curl from taking a proxy from the environment.
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  // The pointer stays valid because moving the unique_ptr does not move the Transfer itself.
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());

  const std::string& m = request.method;
  // HEAD uses NOBODY, and plain GET needs nothing. POSTFIELDS makes the request a POST, and any
  // other verb is set by CUSTOMREQUEST. For example, PUT with a body sends the body as POSTFIELDS
  // and then overrides the verb to PUT.
  if (m == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (m != "GET" || request.body) {
    if (m != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
  }
  if (request.body) {
    t->request_body = *request.body;
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->request_body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->request_body.data());
  } else if (m == "POST") {
    // An empty body with "Content-Length: 0".
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
  }
  return t;
}

// The statuses after which Location is followed; others, such as 300 or 304, are handed back as
// the response.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The first header whose name matches, ASCII case-insensitive; a later duplicate is never
// returned.
std::optional<std::string> find_header(const std::vector<Header>& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return v;
  }
  return std::nullopt;
}

// Sends the request and waits for the final head, following the redirects
// the request allows. `cap`: body bytes are counted against it (download).
std::expected<std::unique_ptr<Transfer>, TransferFailure> exchange(HttpClient& client, const HttpRequest& request,
                                                                   Deadline deadline, const std::stop_token& stop,
                                                                   bool counting, std::optional<std::uint64_t> cap) {
  // A copy, so a hop can change the URL, method and body, while max_redirects is always read from
  // the caller's request.
  HttpRequest hop = request;
  // Each hop gets a fresh Transfer; the previous hop's Transfer is destroyed, with its handles, at
  // the end of its iteration. With max_redirects 2, two redirects are followed and a third fails.
  for (int hops = 0;; ++hops) {
    auto started = start_transfer(client, hop);
    if (!started) return std::unexpected(started.error());
    auto t = std::move(*started);
    t->counting = counting;
    t->cap = cap;
    // Added only after counting and cap are set, because the callbacks can run during the first
    // perform.
    curl_multi_add_handle(t->multi, t->easy);

    Transfer& tr = *t;
    switch (tr.pump(deadline, stop, [&] { return tr.head_done; })) {
      case Transfer::Wait::Stopped:
        return stopped();
      case Transfer::Wait::TimedOut:
        return failure(FailureKind::Timeout, "timed out waiting for the response");
      case Transfer::Wait::Ready:
        break;
    }
    // A Ready result without head_done means the transfer ended before its head was complete. A
    // curl error takes priority; with no error and no status, nothing usable arrived.
    if (!tr.head_done && tr.result != CURLE_OK) return network_failure(tr.failure_reason());
    if (!tr.head_done && tr.status == 0) return network_failure("no response received");

    const auto location = find_header(tr.headers, "Location");
    // The head is handed back when redirects are off, the status is not a redirect, or no Location
    // was sent.
    if (request.max_redirects <= 0 || !is_redirect(tr.status) || !location) return t;
    if (hops >= request.max_redirects) {
      return network_failure("more than " + std::to_string(request.max_redirects) + " redirects");
    }
    auto next = redirect_target(hop.url, *location);
    if (!next) return network_failure(next.error());
    hop.url = std::move(*next);
    // As browsers do: 303, and 301/302 after a POST, continue with a GET.
    if (tr.status == 303 || ((tr.status == 301 || tr.status == 302) && hop.method == "POST")) {
      // A HEAD request stays a HEAD, though it still loses its body.
      if (hop.method != "HEAD") hop.method = "GET";
      hop.body.reset();
    }
  }
}

// At most 19 digits, so the value always fits in 64 bits. An absent, empty or non-digit value
// gives none, and so does a length with spaces.
std::optional<std::uint64_t> declared_length(const std::vector<Header>& headers) {
  auto value = find_header(headers, "Content-Length");
  if (!value || value->empty() || value->size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : *value) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

}  // namespace

// Defined here, where Transfer is complete, because the unique_ptr member needs the complete type
// to destroy it.
HttpResponse::HttpResponse() = default;
HttpResponse::~HttpResponse() = default;
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  return find_header(headers, name);
}

// A default-constructed response has no transfer and reads as empty. The condition is never true,
// so pump runs until the transfer ends. A second call finds done set and returns the same buffered
// body.
std::expected<std::string, TransferFailure> HttpResponse::read_body(Deadline deadline, std::stop_token stop) {
  if (!transfer_) return std::string();
  Transfer& t = *transfer_;
  switch (t.pump(deadline, stop, [] { return false; })) {
    case Transfer::Wait::Stopped:
      return stopped();
    case Transfer::Wait::TimedOut:
      return failure(FailureKind::Timeout, "timed out while reading the response body");
    case Transfer::Wait::Ready:
      break;
  }
  if (t.result != CURLE_OK) return network_failure(t.failure_reason());
  return t.body;
}

std::expected<HttpResponse, TransferFailure> send_request(HttpClient& client, const HttpRequest& request,
                                                          Deadline head_deadline, std::stop_token stop) {
  // Without counting, on_body buffers every byte into the Transfer for read_body.
  auto t = exchange(client, request, head_deadline, stop, false, std::nullopt);
  if (!t) return std::unexpected(t.error());
  HttpResponse response;
  response.status = (*t)->status;
  response.headers = (*t)->headers;
  response.transfer_ = std::move(*t);
  return response;
}

std::expected<DownloadResult, TransferFailure> download(HttpClient& client, const HttpRequest& request,
                                                        const ContentReceiver& sink,
                                                        const DownloadProgress& progress,
                                                        std::optional<std::uint64_t> cap, Deadline deadline,
                                                        std::stop_token stop) {
  // Counting starts from the first byte, so the cap also covers bytes that arrive with the head.
  auto opened = exchange(client, request, deadline, stop, true, cap);
  if (!opened) return std::unexpected(opened.error());
  Transfer& t = **opened;
  DownloadResult result;
  result.status = t.status;
  result.headers = t.headers;
  // Any other status is handed back at once. Its Transfer is destroyed when opened goes out of
  // scope, which ends the transfer without reading the body.
  if (t.status < 200 || t.status > 299) return result;

  t.total = declared_length(t.headers);
  // A declared length over the cap fails before any byte reaches the receiver.
  if (cap && t.total && *t.total > *cap) {
    return failure(FailureKind::TooLarge, "the response declares " + std::to_string(*t.total) +
                                              " bytes, more than " + std::to_string(*cap));
  }
  // Bytes that arrived with the head may already have gone over the cap during exchange.
  if (t.aborted) return failure(*t.aborted, t.abort_reason);
  // These point at the caller's objects; they stay valid because the Transfer is destroyed before
  // this function returns.
  t.sink = &sink;
  t.progress = &progress;
  t.streaming = true;
  if (progress && !progress(0, t.total)) return failure(FailureKind::Cancelled, "cancelled");
  // Bytes that came with the head.
  const std::string early = std::move(t.body);
  t.body.clear();
  if (!early.empty() && !t.deliver(early)) return failure(*t.aborted, t.abort_reason);

  const auto wait = t.pump(deadline, stop, [] { return false; });
  // Checked first because a callback's refusal also ends curl with an error, and the recorded
  // reason is the one to report.
  if (t.aborted) return failure(*t.aborted, t.abort_reason);
  if (wait == Transfer::Wait::Stopped) return stopped();
  if (wait == Transfer::Wait::TimedOut) {
    return failure(FailureKind::BodyTimeout, "timed out while reading the response body");
  }
  if (t.result != CURLE_OK) return network_failure(t.failure_reason());
  result.received = t.delivered;
  return result;
}

std::expected<DownloadResult, TransferFailure> download_file(HttpClient& client, const HttpRequest& request,
                                                             const std::filesystem::path& path,
                                                             const DownloadProgress& progress,
                                                             std::optional<std::uint64_t> cap, Deadline deadline,
                                                             std::stop_token stop) {
  // Created with mode 0644 or truncated. O_CLOEXEC keeps the descriptor from leaking into child
  // processes.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return failure(FailureKind::Sink, path_to_string(path) + ": " + std::strerror(errno));
  std::string write_error;
  // Loops until the whole chunk is written, retrying on EINTR and after partial writes. The first
  // failure is recorded and ends the download as Sink.
  const ContentReceiver to_file = [&](std::string_view chunk) {
    while (!chunk.empty()) {
      const ssize_t n = ::write(fd, chunk.data(), chunk.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        write_error = std::strerror(errno);
        return false;
      }
      chunk.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  };
  auto result = download(client, request, to_file, progress, cap, deadline, std::move(stop));
  if (result && result->status >= 200 && result->status <= 299) {
    // On disk before the caller renames it into place.
    if (::fsync(fd) != 0) write_error = std::strerror(errno);
  }
  // A close error is recorded only when no earlier write or fsync error exists.
  if (::close(fd) != 0 && write_error.empty()) write_error = std::strerror(errno);
  // The file is removed on a failed download, a non-2xx status, or any write, fsync or close
  // error.
  if (!result || result->status < 200 || result->status > 299 || !write_error.empty()) {
    ::unlink(path.c_str());
  }
  if (!write_error.empty()) return failure(FailureKind::Sink, path_to_string(path) + ": " + write_error);
  return result;
}

std::expected<std::string, std::string> redirect_target(std::string_view from, std::string_view location) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  if (!url) return std::unexpected(std::string("failed to parse the redirect"));
  auto scheme_of = [&]() -> std::string {
    char* part = nullptr;
    if (curl_url_get(url.get(), CURLUPART_SCHEME, &part, 0) != CURLUE_OK) return {};
    std::string out(part);
    curl_free(part);
    return out;
  };
  if (curl_url_set(url.get(), CURLUPART_URL, std::string(from).c_str(), 0) != CURLUE_OK) {
    return std::unexpected(std::string("the redirected request has no usable URL"));
  }
  // Read before the handle is overwritten by the location.
  const std::string from_scheme = scheme_of();
  // Set on a handle that holds a URL, a relative form is resolved against it.
  if (curl_url_set(url.get(), CURLUPART_URL, std::string(location).c_str(), 0) != CURLUE_OK) {
    return std::unexpected(std::string("the redirect location is not a URL"));
  }
  const std::string to_scheme = scheme_of();
  if (to_scheme != "http" && to_scheme != "https") {
    return std::unexpected("redirect to a " + to_scheme + " URL refused");
  }
  if (from_scheme == "https" && to_scheme == "http") {
    return std::unexpected(std::string("redirect from https to http refused"));
  }
  char* text = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) {
    return std::unexpected(std::string("the redirect location is not a URL"));
  }
  std::string out(text);
  curl_free(text);
  return out;
}

// Time left until the clock's largest time point, in milliseconds, clamped at zero. A wait at
// least that long cannot be represented, so it becomes no deadline, meaning no limit.
Deadline deadline_after_ms(std::uint64_t ms) {
  auto now = Clock::now();
  using Rep = Clock::duration::rep;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now).count();
  if (ms >= static_cast<std::uint64_t>(std::max<Rep>(left, 0))) return std::nullopt;
  return now + std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}

// A JSON body is sent in compact form, with Content-Type application/json added only when the
// caller set none. Only a Timeout failure maps to timeout_error; every other kind maps to
// network_error. The default stop token is never requested, so Stopped does not occur here.
Result<HttpResponse> request_json(HttpClient& client, std::string_view method, std::string_view url,
                                  const std::vector<Header>& headers, const std::optional<Json>& body,
                                  std::uint64_t timeout_ms, const ErrorChoice& timeout_error,
                                  const ErrorChoice& network_error) {
  HttpRequest request;
  request.method = std::string(method);
  request.url = std::string(url);
  request.headers = headers;
  if (body) {
    request.body = to_compact(*body);
    bool has_type = std::any_of(headers.begin(), headers.end(),
                                [](const Header& h) { return iequals(h.first, "Content-Type"); });
    if (!has_type) request.headers.emplace_back("Content-Type", "application/json");
  }
  auto response = send_request(client, request, deadline_after_ms(timeout_ms));
  if (response) return std::move(*response);
  if (response.error().kind == FailureKind::Timeout) {
    return fail(timeout_error.code, timeout_error.message,
                Json{{"method", std::string(method)}, {"url", std::string(url)}, {"timeoutMs", timeout_ms}});
  }
  return fail(network_error.code, network_error.message,
              Json{{"method", std::string(method)}, {"url", std::string(url)}, {"reason", response.error().reason}});
}

}  // namespace tarv::net
