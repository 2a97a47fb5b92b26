#include "net/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <limits>

namespace tarv::net {

struct Transfer {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* header_list = nullptr;
  std::string request_body;
  char errbuf[CURL_ERROR_SIZE] = {};

  // What has arrived.
  long status = 0;
  std::vector<Header> headers;
  bool head_done = false;
  bool at_head_start = true;  // the next header line is a status line
  std::string body;
  bool done = false;
  CURLcode result = CURLE_OK;

  ~Transfer() {
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    if (header_list) curl_slist_free_all(header_list);
  }

  std::string failure_reason() const {
    if (errbuf[0]) return errbuf;
    return curl_easy_strerror(result);
  }

  // Drives the transfer until `ready()` holds, the transfer ends, or the
  // deadline passes (answering false only for the last).
  template <class Ready>
  bool pump(Deadline deadline, Ready ready) {
    while (!ready() && !done) {
      int running = 0;
      curl_multi_perform(multi, &running);
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg == CURLMSG_DONE) {
          done = true;
          result = msg->data.result;
        }
      }
      if (ready() || done) break;
      int wait_ms = 1000;
      if (deadline) {
        auto now = Clock::now();
        if (now >= *deadline) return false;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
        wait_ms = static_cast<int>(std::min<long long>(wait_ms, std::max<long long>(left, 1)));
      }
      curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
    }
    return true;
  }

  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (t->at_head_start) {
      // A status line opens each head (the first, or one after a 1xx head);
      // a header that merely starts with "HTTP/" is not one.
      t->at_head_start = false;
      t->headers.clear();
      t->status = 0;
      auto sp = line.find(' ');
      if (line.starts_with("HTTP/") && sp != std::string_view::npos) {
        for (std::size_t i = sp + 1; i < line.size() && i < sp + 4 && line[i] >= '0' && line[i] <= '9'; ++i) {
          t->status = t->status * 10 + (line[i] - '0');
        }
      }
    } else if (line == "\r\n" || line == "\n") {
      if (t->status >= 200) t->head_done = true;
      else t->at_head_start = true;
    } else {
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

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->head_done = true;  // a body byte means the head is complete
    t->body.append(data, size * count);
    return size * count;
  }
};

namespace {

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
  return value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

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

std::unexpected<TransferFailure> network_failure(std::string reason) {
  return std::unexpected(TransferFailure{FailureKind::Network, std::move(reason)});
}

}  // namespace

HttpResponse::HttpResponse() = default;
HttpResponse::~HttpResponse() = default;
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return v;
  }
  return std::nullopt;
}

std::expected<std::string, TransferFailure> HttpResponse::read_body(Deadline deadline) {
  if (!transfer_) return std::string();
  Transfer& t = *transfer_;
  if (!t.pump(deadline, [] { return false; })) {
    return std::unexpected(TransferFailure{FailureKind::Timeout, "timed out while reading the response body"});
  }
  if (t.result != CURLE_OK) return network_failure(t.failure_reason());
  return t.body;
}

std::expected<HttpResponse, TransferFailure> send_request(HttpClient& client, const HttpRequest& request,
                                                          Deadline head_deadline) {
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
  t->header_list = curl_slist_append(t->header_list, "Expect:");
  if (!has_content_type && (request.method == "POST" || request.body)) {
    t->header_list = curl_slist_append(t->header_list, "Content-Type:");
  }

  t->easy = curl_easy_init();
  t->multi = curl_multi_init();
  if (!t->easy || !t->multi) return network_failure("failed to create the HTTP request");
  CURL* e = t->easy;
  curl_easy_setopt(e, CURLOPT_SHARE, client.share());
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());

  const std::string& m = request.method;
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
  curl_multi_add_handle(t->multi, e);

  Transfer& tr = *t;
  if (!tr.pump(head_deadline, [&] { return tr.head_done; })) {
    return std::unexpected(TransferFailure{FailureKind::Timeout, "timed out waiting for the response"});
  }
  if (!tr.head_done && tr.result != CURLE_OK) return network_failure(tr.failure_reason());
  if (!tr.head_done && tr.status == 0) return network_failure("no response received");

  HttpResponse response;
  response.status = tr.status;
  response.headers = tr.headers;
  response.transfer_ = std::move(t);
  return response;
}

Deadline deadline_after_ms(std::uint64_t ms) {
  auto now = Clock::now();
  using Rep = Clock::duration::rep;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now).count();
  if (ms >= static_cast<std::uint64_t>(std::max<Rep>(left, 0))) return std::nullopt;
  return now + std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}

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
