/*
 * Serves canned HTTP/1.1 replies on loopback through a LoopbackListener, one thread per
 * connection. serve reads the request head, parses it, then under the mutex looks up the reply for
 * the exact path and records the request, waking wait_for_requests. Stalling modes park the thread
 * on stop_cv_ until end_stalls changes the stall round or the destructor sets stopping_.
 */
#include "fakes/resource_server.h"

#include "fakes/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace tarv::fakes {
namespace {

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of SIGPIPE; partial
    // sends loop until all bytes are out.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Strips spaces and tabs at both ends, so a header value after ": " loses its leading space.
std::string trim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

}  // namespace

ResourceReply ResourceReply::file(std::string body) {
  ResourceReply r;
  r.body = std::move(body);
  return r;
}

ResourceReply ResourceReply::status_only(int status) {
  ResourceReply r;
  r.status = status;
  r.body = "error";
  return r;
}

ResourceReply ResourceReply::empty_204() {
  ResourceReply r;
  r.status = 204;
  return r;
}

ResourceReply ResourceReply::head_then_stall(std::uint64_t declared_length) {
  ResourceReply r;
  r.mode = Mode::HeadThenStall;
  r.declared_length = declared_length;
  return r;
}

ResourceReply ResourceReply::never_answer() {
  ResourceReply r;
  r.mode = Mode::NeverAnswer;
  return r;
}

ResourceReply ResourceReply::redirect(std::string location, int status) {
  ResourceReply r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

// The 11-byte body follows the larger declared length, then the connection closes.
ResourceReply ResourceReply::over_cap(std::uint64_t declared_length) {
  ResourceReply r;
  r.body = "SRS-partial";
  r.declared_length = declared_length;
  return r;
}

ResourceReply ResourceReply::split_body(std::string body, std::size_t split_at) {
  ResourceReply r;
  r.mode = Mode::SplitBody;
  r.body = std::move(body);
  r.split_at = split_at;
  return r;
}

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  for (const auto& [n, v] : headers) {
    if (lower(n) == lower(name)) return v;
  }
  return std::nullopt;
}

ResourceServer::ResourceServer(std::uint16_t port)
    : listener_(port, [this](int fd) { serve(fd); }, "resource server") {}

ResourceServer::~ResourceServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  // Stalls are released first: stop() joins the connection threads, which would otherwise wait
  // forever in hang().
  listener_.stop();
}

std::string ResourceServer::origin() const { return "http://127.0.0.1:" + std::to_string(listener_.port()); }
std::string ResourceServer::url(const std::string& path) const { return origin() + path; }
std::string ResourceServer::prefix() const { return origin() + "/DeskTop-SingBox"; }

std::string ResourceServer::refused_prefix() {
  // Each call reserves another port, held for the rest of the program.
  return "http://127.0.0.1:" + std::to_string(unused_loopback_port()) + "/DeskTop-SingBox";
}

void ResourceServer::set(const std::string& path, ResourceReply reply) {
  std::lock_guard lock(mutex_);
  replies_[path] = std::move(reply);
}

std::vector<RecordedRequest> ResourceServer::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t ResourceServer::count(const std::string& path) {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(requests_.begin(), requests_.end(), [&](const RecordedRequest& r) { return r.path == path; }));
}

void ResourceServer::wait_for_requests(const std::string& path, std::size_t n) {
  std::unique_lock lock(mutex_);
  // Counts every recorded request to that path, earlier ones included, and has no timeout.
  request_cv_.wait(lock, [&] {
    return static_cast<std::size_t>(std::count_if(requests_.begin(), requests_.end(),
                                                  [&](const RecordedRequest& r) { return r.path == path; })) >= n;
  });
}

void ResourceServer::end_stalls() {
  {
    std::lock_guard lock(mutex_);
    // Each held connection saved the round at its request, so any change releases it; requests
    // after this save the new round and stall again.
    ++stall_round_;
  }
  stop_cv_.notify_all();
}

void ResourceServer::serve(int fd) {
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    head.append(buf, static_cast<std::size_t>(n));
  }
  // Bytes past the blank line, such as a request body, are dropped.
  head.resize(head.find("\r\n\r\n"));
  RecordedRequest request;
  std::size_t line_end = head.find("\r\n");
  const std::string request_line = head.substr(0, line_end);
  const auto sp1 = request_line.find(' ');
  const auto sp2 = request_line.find(' ', sp1 + 1);
  request.method = request_line.substr(0, sp1);
  // For "GET /a?b=1 HTTP/1.1" this gives method GET and path "/a?b=1"; the query stays part of the
  // path matched against set().
  request.path = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  while (line_end != std::string::npos) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    // The final header line has no CRLF after it, since the head was cut at the blank line, so it
    // runs to the end; lines without a colon are skipped.
    const std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
    const auto colon = line.find(':');
    if (colon != std::string::npos) request.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
  }
  ResourceReply reply = ResourceReply::status_only(404);
  std::uint64_t round = 0;
  {
    std::lock_guard lock(mutex_);
    if (auto it = replies_.find(request.path); it != replies_.end()) reply = it->second;
    requests_.push_back(std::move(request));
    // Lookup, record and round snapshot share one lock, so an end_stalls call lands either before
    // or after this request.
    round = stall_round_;
  }
  request_cv_.notify_all();
  // Holds the connection open until the server goes away or the stalls end.
  auto hang = [&] {
    std::unique_lock lock(mutex_);
    stop_cv_.wait(lock, [&] { return stopping_ || stall_round_ != round; });
  };
  // Returning after the hang closes the connection with no bytes sent.
  if (reply.mode == ResourceReply::Mode::NeverAnswer) return hang();

  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Status\r\n";
  for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
  if (reply.status != 204) {
    // A 204 carries no Content-Length; any other status declares the override if set, else the
    // body's size.
    out += "Content-Length: " + std::to_string(reply.declared_length.value_or(reply.body.size())) + "\r\n";
  }
  out += "Connection: close\r\n\r\n";
  if (!send_all(fd, out)) return;
  if (reply.mode == ResourceReply::Mode::HeadThenStall) return hang();
  std::string_view body = reply.body;
  if (reply.mode == ResourceReply::Mode::SplitBody) {
    if (!send_all(fd, body.substr(0, reply.split_at))) return;
    body.remove_prefix(std::min(reply.split_at, body.size()));
    // Split at 2, "abcdef" sends "ab", waits, then "cdef"; a split past the end leaves nothing
    // after the wait.
    hang();
  }
  if (reply.status != 204 && !send_all(fd, body)) return;
  ::shutdown(fd, SHUT_WR);
  // Let the client read everything before the socket goes away.
  pollfd p{fd, POLLIN, 0};
  ::poll(&p, 1, 1000);
}

}  // namespace tarv::fakes
