// Stopping and timing out a real child process: the call returns with its
// own failure and the child is gone (killed and reaped), even one that
// ignores SIGTERM or leaves a descendant holding its output pipes.
#include "platform/process.h"

#include "core/values.h"
#include "fakes/test_app.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace tarv::platform {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The pid a script wrote to `file`, waited for in counted pauses.
std::optional<pid_t> wait_for_pid(const fs::path& file) {
  for (int i = 0; i < 2000; ++i) {
    std::ifstream in(file);
    long pid = 0;
    if (in >> pid && pid > 0) return static_cast<pid_t>(pid);
    sleep_ms(5);
  }
  return std::nullopt;
}

// No child of this process is left, not even a zombie.
bool no_children() { return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

TEST(ExecuteCommand, StoppedOrTimedOutChildIsKilledAndReaped) {
  // Orphaned descendants come to this process, so the test can reap them.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  fakes::TempDir dir;
  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string block = "exec 3<>'" + fifo.string() + "'; read -r -u 3 line";
  struct Case {
    const char* name;
    std::string script;     // may write its pid to $1 and a descendant's to $2
    const char* stop_when;  // stop once this file holds a pid; none: a time-out of 50 ms
    std::string_view code;
  } cases[] = {
      {"stopped", "echo $$ > \"$1\"; " + block, "1", kCommandStopped},
      {"ignores SIGTERM", "trap '' TERM; echo $$ > \"$1\"; " + block, "1", kCommandStopped},
      {"timed out", block, nullptr, kCommandTimedOut},
      {"descendant keeps the pipes", "sleep 600 & echo $! > \"$2\"; " + block, "2", kCommandStopped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path files[] = {dir.path() / (std::string(c.name) + ".1"), dir.path() / (std::string(c.name) + ".2")};
    std::stop_source source;
    std::jthread stopper;
    if (c.stop_when) {
      stopper = std::jthread([&] {
        wait_for_pid(files[c.stop_when[0] - '1']);
        source.request_stop();
      });
    }
    auto out = execute_command("/bin/bash", {"-c", c.script, "script", files[0].string(), files[1].string()},
                               source.get_token(), c.stop_when ? std::nullopt : std::optional(50ms), 100ms);
    if (stopper.joinable()) stopper.join();
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().code, c.code);
    EXPECT_EQ((*out.error().details)["command"], "/bin/bash");
    if (fs::exists(files[1])) {
      if (auto descendant = wait_for_pid(files[1])) {
        ::kill(*descendant, SIGKILL);
        ::waitpid(*descendant, nullptr, 0);
      }
    }
    EXPECT_TRUE(no_children());
  }
}

TEST(ExecuteCommand, StopBeforeStartAndUnusedLimits) {
  std::stop_source stopped;
  stopped.request_stop();
  auto early = execute_command("/bin/sleep", {"600"}, stopped.get_token());
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().code, kCommandStopped);
  EXPECT_TRUE(no_children());

  // Limits that never come into play change nothing.
  std::stop_source unused;
  auto out = execute_command("/bin/bash", {"-c", "printf out; printf err >&2; exit 3"}, unused.get_token(), 60s);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->status, 3);
  EXPECT_EQ(out->stdout_bytes, "out");
  EXPECT_EQ(out->stderr_bytes, "err");
}

}  // namespace
}  // namespace tarv::platform
