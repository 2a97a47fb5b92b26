/*
 * Forks one child per round, installs the store's write-step hook in it when the round names a
 * stop point, and lets its writer report lines over a pipe. The parent polls every pipe and
 * collects reports until a round's condition is met. It then kills that child at once or after the
 * round's delay, and stops reading that pipe. Afterwards it reaps each child, treats any exit not
 * caused by a signal as an error, drains the pipe and returns the reports without the hold marker.
 */
#include "fakes/killed_writer.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarv::fakes {
namespace {

// The child's stop point; set after fork, read by the hook in that child only.
StopAt stop_at;
int seen = 0;
int hold_report_fd = -1;

// The hold marker never collides with a report line of digits or words.
constexpr std::string_view kHeld = "#held\n";

void hold_there(store::WriteStep step, const std::filesystem::path&) {
  // Only calls at the chosen step are counted, so replacement 2 holds at the third such call; a
  // failed marker write exits with 9, which the parent sees as an early end.
  if (step != stop_at.step || seen++ != stop_at.replacement) return;
  if (::write(hold_report_fd, kHeld.data(), kHeld.size()) != static_cast<ssize_t>(kHeld.size())) ::_exit(9);
  for (;;) ::pause();
}

// One writer; killed and reaped however the round ends.
struct Child {
  pid_t pid = -1;
  int fd = -1;
  std::string reports;
  std::optional<std::string> error;
  bool killed = false;
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Kills and reaps any child still recorded, so an early return or exception leaves no writer
  // running.
  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (fd >= 0) ::close(fd);
  }
};

bool reached(const Child& child, const WriterRound& round) {
  if (round.at) return child.reports.find(kHeld) != std::string_view::npos;
  return static_cast<std::size_t>(std::count(child.reports.begin(), child.reports.end(), '\n')) >= round.ready_lines;
}

}  // namespace

std::vector<std::expected<std::string, std::string>> kill_writers(const std::vector<WriterRound>& rounds) {
  // Sized once and never resized, so the Child pointers taken in the poll loop stay valid.
  std::vector<Child> children(rounds.size());
  for (std::size_t i = 0; i < rounds.size(); ++i) {
    Child& child = children[i];
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      child.error = "pipe failed";
      continue;
    }
    child.pid = ::fork();
    if (child.pid < 0) {
      ::close(fds[0]);
      ::close(fds[1]);
      child.error = "fork failed";
      continue;
    }
    if (child.pid == 0) {
      ::close(fds[0]);
      if (rounds[i].at) {
        stop_at = *rounds[i].at;
        seen = 0;
        hold_report_fd = fds[1];
        store::set_write_step_hook(&hold_there);
      }
      // A writer that returns exits with 7, which the parent reports as stopping by itself.
      rounds[i].writer(fds[1]);
      ::_exit(7);
    }
    ::close(fds[1]);
    child.fd = fds[0];
  }

  // Read every pipe; kill each writer as soon as it is where its round wants
  // it (a random round: its delay after that), so none runs on needlessly.
  using Clock = std::chrono::steady_clock;
  std::vector<std::optional<Clock::time_point>> kill_at(children.size());
  char buf[4096];
  for (;;) {
    const auto now = Clock::now();
    std::optional<Clock::time_point> soonest;
    std::vector<pollfd> fds;
    std::vector<Child*> owners;
    for (std::size_t i = 0; i < children.size(); ++i) {
      Child& c = children[i];
      if (c.error || c.killed) continue;
      // A held child gets a zero delay, so it is killed in this same pass.
      if (!kill_at[i] && reached(c, rounds[i])) kill_at[i] = now + (rounds[i].at ? std::chrono::microseconds(0) : rounds[i].delay);
      if (kill_at[i] && *kill_at[i] <= now) {
        ::kill(c.pid, SIGKILL);
        c.killed = true;
        continue;
      }
      if (kill_at[i]) {
        if (!soonest || *kill_at[i] < *soonest) soonest = kill_at[i];
        continue;
      }
      fds.push_back({c.fd, POLLIN, 0});
      owners.push_back(&c);
    }
    if (fds.empty() && !soonest) break;
    int wait_ms = -1;
    // Rounded up, so poll never wakes before the deadline: 1.5 ms left waits 2 ms.
    if (soonest) wait_ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*soonest - now).count());
    if (::poll(fds.data(), fds.size(), wait_ms) <= 0) continue;
    for (std::size_t k = 0; k < fds.size(); ++k) {
      if (fds[k].revents == 0) continue;
      const ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
      if (n > 0) {
        owners[k]->reports.append(buf, static_cast<std::size_t>(n));
      } else {
        // End of file or a read error means the child closed its pipe before any kill.
        owners[k]->error = "the writer ended before it was killed";
      }
    }
  }

  std::vector<std::expected<std::string, std::string>> out;
  for (auto& c : children) {
    if (c.pid > 0) {
      int status = 0;
      if (::waitpid(c.pid, &status, 0) == c.pid) {
        c.pid = -1;
        if (!c.error && !WIFSIGNALED(status)) c.error = "the writer stopped by itself, status " + std::to_string(status);
      }
    }
    if (c.error) {
      out.push_back(std::unexpected(*c.error));
      continue;
    }
    // The killed child's write end is closed, so this drains what arrived after polling stopped
    // and ends at end of file.
    for (ssize_t n; (n = ::read(c.fd, buf, sizeof buf)) > 0;) c.reports.append(buf, static_cast<std::size_t>(n));
    if (auto pos = c.reports.find(kHeld); pos != std::string::npos) c.reports.erase(pos, kHeld.size());
    out.push_back(std::move(c.reports));
  }
  return out;
}

}  // namespace tarv::fakes
