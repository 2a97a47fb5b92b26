/*
 * Implements a single-instance hand-off over a Unix stream socket. The first instance holds an
 * exclusive flock on a lock file and binds a listener whose thread reads one JSON line per
 * connection. A later launch connects, sends its args and cwd as one compact line, and waits for
 * "ok". Both sides compare the peer's uid with their own effective uid. stop() wakes the thread
 * through a pipe, joins it, then closes every descriptor and unlinks the socket.
 */
#include "platform/linux/single_instance.h"

#include "core/json.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarv::platform {

namespace {

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// lstat rejects a symbolic link even when it points at a suitable directory, and the mode check
// rejects any group or other permission bit.
bool private_dir_of_mine(const std::filesystem::path& dir) {
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 0077) == 0;
}

// Fails rather than truncating when the path and its terminating NUL would not fit in sun_path.
bool fill_address(const std::filesystem::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string p = path.string();
  if (p.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return true;
}

bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == geteuid();
}

void set_timeouts(int fd, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE; a zero or negative
// send stops with false.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads one line (without the newline), at most `limit` bytes.
bool read_line(int fd, std::string& out, std::size_t limit) {
  char c;
  // Reads one byte at a time so nothing past the newline is consumed; reaching the limit, end of
  // stream, an error or a receive time-out all give false.
  while (out.size() < limit) {
    const ssize_t n = recv(fd, &c, 1, 0);
    if (n <= 0) return false;
    if (c == '\n') return true;
    out.push_back(c);
  }
  return false;
}

}  // namespace

std::expected<std::filesystem::path, std::string> private_runtime_dir() {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr && *xdg == '/') {
    if (private_dir_of_mine(xdg)) return std::filesystem::path(xdg);
  }
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("tarv-runtime-" + std::to_string(geteuid()));
  // EEXIST is accepted because the ownership and mode check below decides whether an existing
  // directory may be used.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_text("mkdir"));
  if (!private_dir_of_mine(dir)) return std::unexpected("runtime directory " + dir.string() + " is not private");
  return dir;
}

bool hand_to_running_instance(const std::filesystem::path& socket_path, const SecondLaunch& launch,
                              std::chrono::milliseconds timeout) {
  sockaddr_un addr{};
  if (!fill_address(socket_path, addr)) return false;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  set_timeouts(fd, timeout);
  bool handed = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && peer_is_same_user(fd)) {
    Json message = {{"args", launch.args}, {"cwd", launch.cwd}};
    std::string reply;
    // The reply is read with a 16-byte limit and must be exactly "ok"; any other answer counts as
    // not handed.
    handed = write_all(fd, to_compact(message) + "\n") && read_line(fd, reply, 16) && reply == "ok";
  }
  close(fd);
  return handed;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) close(fd_);
}

bool InstanceLock::try_acquire(const std::filesystem::path& lock_path) {
  if (fd_ >= 0) return true;
  // O_NOFOLLOW refuses a symbolic link at the lock path; the lock lasts as long as fd_ stays open,
  // which is until destruction.
  const int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

InstanceListener::~InstanceListener() { stop(); }

std::expected<void, std::string> InstanceListener::start(const std::filesystem::path& socket_path,
                                                         Callback callback) {
  sockaddr_un addr{};
  if (!fill_address(socket_path, addr)) return std::unexpected(std::string("socket path too long"));
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return std::unexpected(errno_text("socket"));
  // Nobody answered at this path, so whatever is there is left over.
  unlink(socket_path.c_str());
  // The 0077 umask makes the socket file that bind creates usable only by its owner; the old mask
  // is restored straight after.
  const mode_t old_mask = umask(0077);
  const int bound = bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  umask(old_mask);
  if (bound != 0 || listen(fd_, 8) != 0) {
    auto error = errno_text("bind");
    close(fd_);
    fd_ = -1;
    return std::unexpected(error);
  }
  if (pipe2(wake_, O_CLOEXEC) != 0) {
    auto error = errno_text("pipe");
    close(fd_);
    fd_ = -1;
    unlink(socket_path.c_str());
    return std::unexpected(error);
  }
  path_ = socket_path;
  callback_ = std::move(callback);
  thread_ = std::thread([this] { serve(); });
  return {};
}

void InstanceListener::serve() {
  while (!stopping_.load()) {
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // An interrupted or failed poll loops back to the stopping_ check.
    if (poll(p, 2, -1) <= 0) continue;
    if (p[1].revents != 0) break;
    if ((p[0].revents & POLLIN) == 0) continue;
    const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // The two-second send and receive time-out keeps a silent client from holding the one serving
    // thread for long.
    set_timeouts(client, std::chrono::milliseconds(2000));
    std::string line;
    Json message;
    if (peer_is_same_user(client) && read_line(client, line, 65536) && parse_json(line, message) &&
        message.is_object()) {
      SecondLaunch launch;
      if (const Json* args = field(message, "args"); args && args->is_array())
        for (const auto& a : *args)
          if (a.is_string()) launch.args.push_back(a.get<std::string>());
      if (const Json* cwd = field(message, "cwd"); cwd && cwd->is_string()) launch.cwd = cwd->get<std::string>();
      // "ok" is sent before the callback runs, so the second launch can exit without waiting for
      // the callback to finish.
      write_all(client, "ok\n");
      if (callback_) callback_(std::move(launch));
    }
    close(client);
  }
}

void InstanceListener::stop() {
  if (fd_ < 0) return;
  // Setting stopping_ and then writing the pipe covers both a thread in mid-loop and one asleep in
  // poll.
  stopping_ = true;
  const char wake = 1;
  while (write(wake_[1], &wake, 1) < 0 && errno == EINTR) {
  }
  if (thread_.joinable()) thread_.join();
  close(fd_);
  fd_ = -1;
  for (int& end : wake_) {
    close(end);
    end = -1;
  }
  unlink(path_.c_str());
}

}  // namespace tarv::platform
