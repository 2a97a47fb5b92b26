/*
 * Reserves loopback ports and runs a small threaded TCP acceptor. The listener binds and listens
 * in its constructor, then starts a thread that polls the listening socket together with a wake
 * pipe. Each accepted connection gets its own thread running the serve callback. stop() writes to
 * the wake pipe, joins the acceptor, then joins every connection thread; the destructor closes the
 * descriptors only after that.
 */
#include "fakes/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace tarv::fakes {

std::uint16_t unused_loopback_port() {
  // The socket stays open for the life of the program: closing it would let
  // any other bind(0) on the machine take the port before the test uses it.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("cannot reserve a loopback port");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Binding port 0 lets the kernel choose; getsockname reads back the chosen port.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot reserve a loopback port");
  }
  return ntohs(addr.sin_port);
}

LoopbackListener::LoopbackListener(std::uint16_t port, std::function<void(int fd)> serve, const std::string& who)
    : serve_(std::move(serve)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  socklen_t len = sizeof addr;
  if (listen_fd_ >= 0) {
    // SO_REUSEADDR lets a fixed port be bound again while an earlier connection on it is in
    // TIME_WAIT.
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::pipe2(wake_pipe_, O_CLOEXEC) != 0) {
    if (listen_fd_ >= 0) ::close(listen_fd_);
    throw std::runtime_error(who + ": cannot listen on loopback");
  }
  port_ = ntohs(addr.sin_port);
  // Started last, once port_ and both descriptors exist, since the thread reads them.
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackListener::~LoopbackListener() {
  stop();
  ::close(listen_fd_);
  ::close(wake_pipe_[0]);
  ::close(wake_pipe_[1]);
}

void LoopbackListener::stop() {
  if (stopped_) return;
  stopped_ = true;
  [[maybe_unused]] auto n = ::write(wake_pipe_[1], "x", 1);
  acceptor_.join();
  // The acceptor has ended, so the list no longer grows.
  for (auto& t : connections_) t.join();
}

void LoopbackListener::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // The wake pipe is checked before accept, so stop() ends the loop even with connections
    // pending.
    if (fds[1].revents & POLLIN) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // TCP_NODELAY sends small replies without waiting to coalesce them.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, fd] {
      serve_(fd);
      ::close(fd);
    });
  }
}

}  // namespace tarv::fakes
