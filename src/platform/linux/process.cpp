/*
 * Runs a program directly with stdin on /dev/null and stdout and stderr captured through pipes,
 * then polls until the child is reaped and the pipes drain. A stop request or a time-out sends
 * SIGTERM, then SIGKILL once the grace period runs out, and either one makes the call fail instead
 * of returning output. A pidfd signals exit and an eventfd signals a stop where they can be
 * created; otherwise the loop wakes every 10 ms.
 */
#include "platform/process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarv::platform {
namespace {

// Owns one descriptor and closes it on destruction or reset, with -1 meaning none; it cannot be
// copied, so two owners never close the same number.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

std::string errno_text(int err) { return std::strerror(err); }

using Clock = std::chrono::steady_clock;

// Why the program was asked to end, if it was.
enum class Ending { None, Stopped, TimedOut };

// Returns -1 both where the headers lack pidfd_open and when the call fails; the caller treats
// either as having no pidfd.
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

int ms_until(Clock::time_point when, Clock::time_point now) {
  if (when <= now) return 0;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
  return static_cast<int>(std::min<long long>(left, 60'000));
}

}  // namespace

Result<CommandOutput> execute_command(const std::string& program, const std::vector<std::string>& args,
                                      std::stop_token stop, std::optional<std::chrono::milliseconds> timeout,
                                      std::chrono::milliseconds grace) {
  auto spawn_failure = [&](int err) {
    return fail(command_spawn_error("PRIVILEGED_COMMAND_FAILED", "Failed to execute command", program,
                                    args, errno_text(err)));
  };

  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return spawn_failure(errno);
  Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return spawn_failure(errno);
  Fd err_read(err_pipe[0]), err_write(err_pipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_write.fd, 2);

  // The child starts with default signal handling whatever the parent set.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return spawn_failure(rc);

  // Closing the parent's write ends lets the reads see end of file once the child and any
  // descendant holding them have exited.
  out_write.reset();
  err_write.reset();

  // Exit is noticed through a pidfd; where there is none, by polling often.
  Fd pidfd(open_pidfd(pid));
  // Stopping writes to an eventfd so the poll below wakes at once.
  Fd wake;
  if (stop.stop_possible()) wake.fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  auto notify = [fd = wake.fd] {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
  };
  // A std::stop_callback runs notify at once if stop was already requested when it is registered,
  // otherwise on the requesting thread.
  std::optional<std::stop_callback<decltype(notify)>> on_stop;
  if (wake.fd >= 0) on_stop.emplace(stop, notify);

  const auto started = Clock::now();
  std::optional<Clock::time_point> deadline;
  // A time-out beyond a century is no time-out (and cannot overflow the clock).
  if (timeout && *timeout < std::chrono::hours(24 * 365 * 100)) deadline = started + *timeout;

  CommandOutput output;
  Fd* pipes[2] = {&out_read, &err_read};
  std::string* sinks[2] = {&output.stdout_bytes, &output.stderr_bytes};
  Ending ending = Ending::None;
  Clock::time_point kill_at{};
  bool killed = false;
  bool reaped = false;
  int wstatus = 0;
  char buffer[16384];

  for (;;) {
    const auto now = Clock::now();
    if (!reaped) {
      if (ending == Ending::None) {
        if (stop.stop_requested()) ending = Ending::Stopped;
        else if (deadline && now >= *deadline) ending = Ending::TimedOut;
        // Only the first ending counts: SIGTERM is sent once and the grace period runs from this
        // moment.
        if (ending != Ending::None) {
          ::kill(pid, SIGTERM);
          kill_at = now + grace;
        }
      }
      if (ending != Ending::None && !killed && now >= kill_at) {
        ::kill(pid, SIGKILL);
        killed = true;
      }
      // WNOHANG keeps the loop from sleeping in waitpid; an EINTR is simply retried on the next
      // turn.
      const pid_t got = ::waitpid(pid, &wstatus, WNOHANG);
      if (got == pid) {
        reaped = true;
      } else if (got < 0 && errno != EINTR) {
        return spawn_failure(errno);
      }
    }
    const bool pipes_open = out_read.fd >= 0 || err_read.fd >= 0;
    if (reaped) {
      // After a stop or time-out, any output still in the pipes is dropped; after a normal exit
      // the loop keeps reading until both pipes reach end of file.
      if (ending != Ending::None || !pipes_open) break;
      // A descendant still holds the pipes: wait for it only while allowed.
      if (stop.stop_requested() || (deadline && now >= *deadline)) break;
    }

    pollfd fds[4];
    int kinds[4];  // 0, 1: the pipes; 2: the pidfd; 3: the wake-up
    nfds_t count = 0;
    for (int i = 0; i < 2; ++i) {
      if (pipes[i]->fd >= 0) {
        fds[count] = {pipes[i]->fd, POLLIN, 0};
        kinds[count++] = i;
      }
    }
    if (!reaped && pidfd.fd >= 0) {
      fds[count] = {pidfd.fd, POLLIN, 0};
      kinds[count++] = 2;
    }
    if (ending == Ending::None && wake.fd >= 0 && !stop.stop_requested()) {
      fds[count] = {wake.fd, POLLIN, 0};
      kinds[count++] = 3;
    }
    // -1 lets poll wait without limit when no kill or deadline is pending and only pipe data, the
    // pidfd or the wake-up can end the wait.
    int wait_ms = -1;
    if (!reaped && ending != Ending::None && !killed) wait_ms = ms_until(kill_at, now);
    else if (ending == Ending::None && deadline) wait_ms = ms_until(*deadline, now);
    // Without a pidfd (exit) or an eventfd (stop), look again often.
    const bool blind = (!reaped && pidfd.fd < 0) || (ending == Ending::None && stop.stop_possible() && wake.fd < 0);
    // With a 5 s deadline and no pidfd, for example, each poll lasts at most 10 ms.
    if (blind && (wait_ms < 0 || wait_ms > 10)) wait_ms = 10;

    const int ready = ::poll(fds, count, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return spawn_failure(errno);
    }
    for (nfds_t i = 0; i < count; ++i) {
      // Only pipe slots are read; a ready pidfd or eventfd just wakes the loop so the next turn
      // checks waitpid and the stop token again.
      if (kinds[i] > 1 || fds[i].revents == 0) continue;
      Fd& pipe = *pipes[kinds[i]];
      const ssize_t n = ::read(pipe.fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[kinds[i]]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        pipe.reset();
      }
    }
  }

  if (ending == Ending::Stopped) {
    return fail(command_spawn_error(kCommandStopped, "Command was stopped", program, args,
                                    "stopped before the command finished"));
  }
  if (ending == Ending::TimedOut) {
    return fail(command_spawn_error(kCommandTimedOut, "Command timed out", program, args,
                                    "no exit within " + std::to_string(timeout->count()) + " ms"));
  }
  // Only a normal exit sets status here; a death by signal leaves it as CommandOutput starts it.
  if (WIFEXITED(wstatus)) output.status = WEXITSTATUS(wstatus);
  return output;
}

}  // namespace tarv::platform
