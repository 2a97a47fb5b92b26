/*
 * Runs a loopback HTTP/1.1 server for tests that records every request and answers from replies
 * the test configures. The constructor binds the socket and starts an acceptor thread, which polls
 * the listening socket and a wake pipe. Each accepted connection is served by its own detached
 * thread, counted in active_. serve reads one request, logs it, asks reply_for for the answer, and
 * can delay it, drop it or stall it partway through the body. The destructor wakes the acceptor
 * and then waits until every connection thread has finished, because those threads use this
 * object's members.
 */
#include "fakes/fake_backend.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <stdexcept>

namespace tarv::fakes {
namespace {

// Compares header names without regard to case; each char is cast to unsigned char because passing
// a negative value to tolower is undefined.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// send may write only part of the buffer, so it loops until everything is sent; a return of zero
// or an error gives false. MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Supplies only the reason text on the status line; any status not listed gets the generic word,
// so 409 goes out as "HTTP/1.1 409 Status".
std::string reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 503: return "Service Unavailable";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

}  // namespace

FakeReply FakeReply::json(std::string body, int status) {
  FakeReply r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::move(body);
  return r;
}

// Returns the first header whose name matches without regard to case; later duplicates are never
// returned.
std::optional<std::string> LoggedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return v;
  }
  return std::nullopt;
}

std::vector<std::string> LoggedRequest::header_names() const {
  std::vector<std::string> names;
  for (const auto& h : headers) names.push_back(h.first);
  return names;
}

// Port 0 lets the kernel pick a free port, and getsockname reads the real one back into port_. The
// acceptor thread starts last, after the wake pipe exists, because accept_loop polls that pipe.
FakeBackend::FakeBackend(std::uint16_t port) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0) {
    throw std::runtime_error("bind/listen");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  if (::pipe2(wake_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  acceptor_ = std::thread([this] { accept_loop(); });
}

// The order matters: stopping_ plus the notify ends any pause() in progress, and the pipe byte
// wakes poll. Joining the acceptor ensures active_ can no longer grow, so the wait for zero covers
// every connection thread before the descriptors are closed.
FakeBackend::~FakeBackend() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  char b = 1;
  (void)!::write(wake_pipe_[1], &b, 1);
  acceptor_.join();
  {
    std::unique_lock lock(mutex_);
    idle_cv_.wait(lock, [this] { return active_ == 0; });
  }
  ::close(listen_fd_);
  ::close(wake_pipe_[0]);
  ::close(wake_pipe_[1]);
}

std::string FakeBackend::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
std::string FakeBackend::endpoint() const { return base_url() + build_settings::kBackendApiPath; }
std::string FakeBackend::avatar_base() const { return base_url() + "/avatar"; }

void FakeBackend::set_reply(const std::string& action, FakeReply reply) {
  std::lock_guard lock(mutex_);
  replies_[action] = std::move(reply);
}

void FakeBackend::set_handler(const std::string& action, std::function<FakeReply(const LoggedRequest&)> handler) {
  std::lock_guard lock(mutex_);
  handlers_[action] = std::move(handler);
}

void FakeBackend::set_avatar_reply(FakeReply reply) {
  std::lock_guard lock(mutex_);
  avatar_reply_ = std::move(reply);
}

void FakeBackend::set_path_reply(const std::string& path, FakeReply reply) {
  std::lock_guard lock(mutex_);
  path_replies_[path] = std::move(reply);
}

void FakeBackend::set_other_reply(FakeReply reply) {
  std::lock_guard lock(mutex_);
  other_reply_ = std::move(reply);
}

std::vector<LoggedRequest> FakeBackend::requests() {
  std::lock_guard lock(mutex_);
  return log_;
}

// Works on a copy of the log; requests that lack an X-User-Act header never match.
std::vector<LoggedRequest> FakeBackend::requests_for(const std::string& action) {
  std::vector<LoggedRequest> out;
  for (auto& r : requests()) {
    if (r.header("X-User-Act") == action) out.push_back(r);
  }
  return out;
}

void FakeBackend::clear_log() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

void FakeBackend::accept_loop() {
  while (!stopping_) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    // A failed poll, for example one interrupted by a signal, is simply retried.
    if (::poll(fds, 2, -1) < 0) continue;
    if (stopping_ || (fds[1].revents & POLLIN)) break;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard lock(mutex_);
    // active_ is incremented under the lock before the thread starts, so the destructor cannot
    // miss a connection that is about to be served.
    ++active_;
    std::thread([this, fd] {
      serve(fd);
      ::close(fd);
      std::lock_guard done(mutex_);
      if (--active_ == 0) idle_cv_.notify_all();
    }).detach();
  }
}

// Returns true if the full time passed and false if shutdown began first; callers then abandon the
// connection without sending more.
bool FakeBackend::pause(std::chrono::milliseconds ms) {
  std::unique_lock lock(mutex_);
  return !stop_cv_.wait_for(lock, ms, [this] { return stopping_.load(); });
}

// The query is removed before matching, so "/avatar/a.png?s=2" is matched as "/avatar/a.png". On
// the API path, a handler takes priority over a fixed reply for the same action. Elsewhere the
// order is an exact path reply, then the avatar reply for a GET, then the catch-all reply, and
// finally a bare 404.
FakeReply FakeBackend::reply_for(const LoggedRequest& request) {
  std::unique_lock lock(mutex_);
  std::string path = request.target.substr(0, request.target.find('?'));
  if (path == build_settings::kBackendApiPath) {
    auto action = request.header("X-User-Act").value_or("");
    if (auto h = handlers_.find(action); h != handlers_.end()) {
      // The handler is copied before the lock is released, so a concurrent set_handler cannot
      // destroy it while it runs.
      auto handler = h->second;
      lock.unlock();  // the handler may take its own locks
      return handler(request);
    }
    auto it = replies_.find(action);
    if (it != replies_.end()) return it->second;
    return FakeReply::json(R"({"result":"error","message":"Invalid action"})");
  }
  if (auto it = path_replies_.find(path); it != path_replies_.end()) return it->second;
  if (request.method == "GET" && path.starts_with("/avatar/") && avatar_reply_) return *avatar_reply_;
  if (other_reply_) return *other_reply_;
  FakeReply not_found;
  not_found.status = 404;
  return not_found;
}

void FakeBackend::serve(int fd) {
  // Read the head.
  std::string data;
  char buf[4096];
  std::size_t head_end;
  // Polling in 200 ms steps lets a stalled client be abandoned once stopping_ is set.
  for (;;) {
    head_end = data.find("\r\n\r\n");
    if (head_end != std::string::npos) break;
    pollfd p{fd, POLLIN, 0};
    int pr = ::poll(&p, 1, 200);
    if (stopping_) return;
    if (pr <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    data.append(buf, static_cast<std::size_t>(n));
  }
  LoggedRequest req;
  std::string head = data.substr(0, head_end);
  std::size_t line_end = head.find("\r\n");
  std::string request_line = head.substr(0, line_end);
  // For "POST /api?x=1 HTTP/1.1" this gives method "POST" and target "/api?x=1".
  auto sp1 = request_line.find(' ');
  auto sp2 = request_line.find(' ', sp1 + 1);
  req.method = request_line.substr(0, sp1);
  req.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    std::size_t e = head.find("\r\n", pos);
    if (e == std::string::npos) e = head.size();
    std::string line = head.substr(pos, e - pos);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      // One separator blank; the rest is logged byte for byte.
      if (!value.empty() && value.front() == ' ') value.erase(value.begin());
      req.headers.emplace_back(line.substr(0, colon), value);
    }
    pos = e + 2;
  }
  std::size_t length = 0;
  if (auto cl = req.header("Content-Length")) length = std::stoul(*cl);
  // Any bytes that arrived with the head count toward the body, and the loop then reads until
  // Content-Length is reached or the peer stops sending.
  req.body = data.substr(head_end + 4);
  while (req.body.size() < length) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    req.body.append(buf, static_cast<std::size_t>(n));
  }
  {
    std::lock_guard lock(mutex_);
    // The request is logged before the reply is chosen, so tests see it even when the reply is
    // delayed or dropped.
    log_.push_back(req);
  }

  FakeReply reply = reply_for(req);
  if (reply.delay_before_head.count() > 0 && !pause(reply.delay_before_head)) return;
  if (reply.drop_before_head) return;
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_phrase(reply.status) + "\r\n";
  for (const auto& [n, v] : reply.headers) out += n + ": " + v + "\r\n";
  // The server always adds its own Content-Length and Connection: close after the configured
  // headers.
  out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
  // With stall_after_bytes 10 and a 25-byte body, the head and the first 10 bytes are sent
  // together, then the server pauses for stall and sends the remaining 15 unless drop_inside_body
  // is set.
  std::size_t first = reply.stall_after_bytes ? std::min(*reply.stall_after_bytes, reply.body.size()) : reply.body.size();
  out.append(reply.body, 0, first);
  if (!send_all(fd, out)) return;
  if (reply.stall_after_bytes) {
    if (reply.stall.count() > 0 && !pause(reply.stall)) return;
    if (reply.drop_inside_body) return;
    send_all(fd, std::string_view(reply.body).substr(first));
  }
  ::shutdown(fd, SHUT_WR);
  // Let the client read everything before the socket goes away.
  for (int i = 0; i < 10 && !stopping_; ++i) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) != 0) break;
  }
}

// Starts from the current settings and changes only the backend and avatar URLs; the destructor
// resets the override, so scopes are meant to be used one at a time.
BuildSettingsScope::BuildSettingsScope(const FakeBackend& backend) {
  auto values = build_settings::current();
  values.backend_base_url = backend.base_url();
  values.avatar_base_url = backend.avatar_base();
  build_settings::override_build_settings_for_tests(values);
}

BuildSettingsScope::BuildSettingsScope(const build_settings::Values& values) {
  build_settings::override_build_settings_for_tests(values);
}

BuildSettingsScope::~BuildSettingsScope() { build_settings::reset_build_settings_for_tests(); }

}  // namespace tarv::fakes
