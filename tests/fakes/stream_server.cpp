/*
 * Serves HTTP/1.1 replies made of parts on loopback, one thread per connection through a
 * LoopbackListener. serve records each requested path and picks the reply set for it, or a 404. It
 * then either hangs before the head, or sends the head and parts, optionally hanging after the
 * first part. Hung connections count in hanging_ and wait until the destructor sets stopping_,
 * which happens before the listener stops so its joins can finish.
 */
#include "fakes/stream_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace tarv::fakes {
namespace {

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

StreamReply StreamReply::body(std::vector<std::string> parts, bool declare_length) {
  StreamReply r;
  r.parts = std::move(parts);
  r.declare_length = declare_length;
  return r;
}

StreamReply StreamReply::status_only(int status, std::vector<std::pair<std::string, std::string>> headers) {
  StreamReply r;
  r.status = status;
  r.headers = std::move(headers);
  return r;
}

StreamReply StreamReply::hanging_before_head() {
  StreamReply r;
  r.hang_before_head = true;
  return r;
}

StreamReply StreamReply::hanging_after_first(std::vector<std::string> parts) {
  // Built on body(), so the head and any length declaration follow the same rules.
  StreamReply r = body(std::move(parts));
  r.hang_after_first_part = true;
  return r;
}

StreamServer::StreamServer() : listener_(0, [this](int fd) { serve(fd); }, "stream server") {}

StreamServer::~StreamServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  listener_.stop();
}

std::string StreamServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(listener_.port()) + path;
}

void StreamServer::set(const std::string& path, StreamReply reply) {
  std::lock_guard lock(mutex_);
  replies_[path] = std::move(reply);
}

std::vector<std::string> StreamServer::paths_requested() {
  std::lock_guard lock(mutex_);
  return requested_;
}

bool StreamServer::wait_for_hang() {
  std::unique_lock lock(mutex_);
  // Waits in 10 ms slices, at most 1000 of them, about ten seconds in all; hanging_ is never
  // lowered, so any earlier hang also counts.
  for (int i = 0; i < 1000 && hanging_ == 0; ++i) changed_.wait_for(lock, std::chrono::milliseconds(10));
  return hanging_ > 0;
}

void StreamServer::serve(int fd) {
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    head.append(buf, static_cast<std::size_t>(n));
  }
  const auto sp1 = head.find(' ');
  const auto sp2 = head.find(' ', sp1 + 1);
  // The path is the text between the first two spaces of the head, e.g. "/x" from "GET /x
  // HTTP/1.1".
  const std::string path = head.substr(sp1 + 1, sp2 - sp1 - 1);
  StreamReply reply;
  reply.status = 404;
  {
    std::lock_guard lock(mutex_);
    requested_.push_back(path);
    if (auto it = replies_.find(path); it != replies_.end()) reply = it->second;
  }
  // Holds the connection open until the server goes away.
  auto hang = [&] {
    std::unique_lock lock(mutex_);
    // Counted and announced before waiting, so wait_for_hang sees it.
    ++hanging_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return stopping_; });
  };
  if (reply.hang_before_head) return hang();

  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Status\r\n";
  for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
  if (reply.declare_length) {
    std::size_t length = 0;
    // Parts "ab" and "cd" declare 4.
    for (const auto& p : reply.parts) length += p.size();
    out += "Content-Length: " + std::to_string(length) + "\r\n";
  }
  out += "Connection: close\r\n\r\n";
  if (!send_all(fd, out)) return;
  for (std::size_t i = 0; i < reply.parts.size(); ++i) {
    if (!send_all(fd, reply.parts[i])) return;
    // With parts "ab" and "cd", "ab" goes out and the connection then holds; with no parts there
    // is no hang.
    if (i == 0 && reply.hang_after_first_part) return hang();
  }
  ::shutdown(fd, SHUT_WR);
  // Let the client read everything before the socket goes away.
  pollfd p{fd, POLLIN, 0};
  ::poll(&p, 1, 1000);
}

}  // namespace tarv::fakes
