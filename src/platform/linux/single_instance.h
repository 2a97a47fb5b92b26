#pragma once
// Single-instance rendezvous: a Unix socket in the user's runtime directory.
// A second launch hands its arguments and working directory to the running
// instance and ends; the running one checks that the caller is the same user.
#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tarv::platform {

// $XDG_RUNTIME_DIR when it is a private directory of this user, else a 0700
// directory of our own under the temporary directory.
std::expected<std::filesystem::path, std::string> private_runtime_dir();

struct SecondLaunch {
  std::vector<std::string> args;
  std::string cwd;
};

// Hands the launch to the instance listening at `socket_path`. True when it
// was received; false when nothing (of this user) answers there.
bool hand_to_running_instance(const std::filesystem::path& socket_path, const SecondLaunch& launch,
                              std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

// Held for the life of the first instance: only its holder binds the socket,
// so two launches at the same moment cannot both become the first.
class InstanceLock {
 public:
  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  // True when this process now holds the lock file's exclusive lock.
  bool try_acquire(const std::filesystem::path& lock_path);
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

class InstanceListener {
 public:
  using Callback = std::function<void(SecondLaunch)>;
  InstanceListener() = default;
  ~InstanceListener();
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;

  // Binds the socket (replacing a stale one) and serves launches on a thread
  // of its own; the callback runs there.
  std::expected<void, std::string> start(const std::filesystem::path& socket_path, Callback callback);
  void stop();

 private:
  void serve();
  int fd_ = -1;
  // stop() writes here, so the serving thread sleeps until a launch or the
  // stop instead of waking on a time-out.
  int wake_[2] = {-1, -1};
  std::filesystem::path path_;
  Callback callback_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace tarv::platform
