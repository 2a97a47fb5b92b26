#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarv::fakes {

// A loopback TCP port held for the rest of the test program: bound with
// SO_REUSEPORT and never listening, so no other program's bind takes it and
// a connect there is refused, until a listener that also sets SO_REUSEPORT
// (fake-singbox, as the real one does) serves it.
std::uint16_t unused_loopback_port();

// Listens on 127.0.0.1 (port 0: an ephemeral one) and serves each accepted
// connection on a thread of its own, closing it when `serve` returns. The
// owner calls stop() before the state `serve` uses goes away.
class LoopbackListener {
 public:
  LoopbackListener(std::uint16_t port, std::function<void(int fd)> serve, const std::string& who);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  std::uint16_t port() const { return port_; }
  // Stops accepting and waits for every connection; later calls do nothing.
  void stop();

 private:
  void accept_loop();

  std::function<void(int)> serve_;
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
  bool stopped_ = false;
};

}  // namespace tarv::fakes
