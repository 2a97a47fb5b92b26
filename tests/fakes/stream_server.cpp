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
  StreamReply r = body(std::move(parts));
  r.hang_after_first_part = true;
  return r;
}

StreamServer::StreamServer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::pipe2(wake_pipe_, O_CLOEXEC) != 0) {
    throw std::runtime_error("stream server: cannot listen on loopback");
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

StreamServer::~StreamServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  [[maybe_unused]] auto n = ::write(wake_pipe_[1], "x", 1);
  acceptor_.join();
  for (auto& t : connections_) t.join();
  ::close(listen_fd_);
  ::close(wake_pipe_[0]);
  ::close(wake_pipe_[1]);
}

std::string StreamServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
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
  for (int i = 0; i < 1000 && hanging_ == 0; ++i) changed_.wait_for(lock, std::chrono::milliseconds(10));
  return hanging_ > 0;
}

void StreamServer::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents & POLLIN) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, fd] {
      serve(fd);
      ::close(fd);
    });
  }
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
    ++hanging_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return stopping_; });
  };
  if (reply.hang_before_head) return hang();

  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Status\r\n";
  for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
  if (reply.declare_length) {
    std::size_t length = 0;
    for (const auto& p : reply.parts) length += p.size();
    out += "Content-Length: " + std::to_string(length) + "\r\n";
  }
  out += "Connection: close\r\n\r\n";
  if (!send_all(fd, out)) return;
  for (std::size_t i = 0; i < reply.parts.size(); ++i) {
    if (!send_all(fd, reply.parts[i])) return;
    if (i == 0 && reply.hang_after_first_part) return hang();
  }
  ::shutdown(fd, SHUT_WR);
  // Let the client read everything before the socket goes away.
  pollfd p{fd, POLLIN, 0};
  ::poll(&p, 1, 1000);
}

}  // namespace tarv::fakes
