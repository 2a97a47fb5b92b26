/*
 * Re-runs the current test binary, limited to the given gtest cases, under timeout and
 * dbus-run-session. Inside that, a shell first starts an unlocked gnome-keyring-daemon and then
 * execs the binary. The parent builds a scratch HOME with XDG directories and a fresh environment,
 * forks, sends the child's output to a log there and waits. The log and the exit state become the
 * ChildRun. The flag variable in that environment is what inside_throwaway_keyring checks.
 */
#include "fakes/keyring_session.h"

#include "fakes/test_app.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarv::fakes {
namespace {

constexpr const char* kSessionFlag = "TARV_KEYRING_SESSION";

// Splits PATH on ':' and answers whether any directory holds an executable of that name; an unset
// PATH falls back to /usr/bin:/bin.
bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

}  // namespace

bool inside_throwaway_keyring() { return std::getenv(kSessionFlag) != nullptr; }

ChildRun run_self_in_throwaway_keyring(const std::string& gtest_filter, std::string& missing_tool) {
  ChildRun run;
  missing_tool.clear();
  // Checked before forking, so a missing tool comes back through missing_tool with a default
  // ChildRun rather than as a child that fails to start.
  for (const char* tool : {"timeout", "dbus-run-session", "gnome-keyring-daemon"}) {
    if (!on_path(tool)) {
      missing_tool = tool;
      return run;
    }
  }
  TempDir home;
  const auto& root = home.path();
  // The XDG runtime directory must be private (mode 0700) under the base-directory spec; the same
  // mode is applied to all four.
  for (const char* sub : {"data", "config", "cache", "run"}) {
    std::filesystem::create_directories(root / sub);
    ::chmod((root / sub).c_str(), 0700);
  }
  const auto log = root / "child.log";
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // The keyring's password on stdin creates and unlocks a fresh collection.
  const std::string script =
      "printf '%s' throwaway | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 90; "
      "exec \"$0\" --gtest_filter=\"$1\"";
  std::vector<std::string> env_strings = {
      "HOME=" + root.string(),
      "XDG_DATA_HOME=" + (root / "data").string(),
      "XDG_CONFIG_HOME=" + (root / "config").string(),
      "XDG_CACHE_HOME=" + (root / "cache").string(),
      "XDG_RUNTIME_DIR=" + (root / "run").string(),
      "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
      std::string(kSessionFlag) + "=1",
  };
  // Sanitizer runs carry on into the child, with GLib's own threads and
  // process-lifetime allocations left out.
  const std::string supp_dir = std::string(TARV_SOURCE_DIR) + "/tests/unit/platform/linux/";
  for (auto [name, supp] : {std::pair{"TSAN_OPTIONS", "secret-service.tsan.supp"},
                            std::pair{"LSAN_OPTIONS", "secret-service.lsan.supp"}}) {
    const char* old = std::getenv(name);
    // Existing options are kept and the suppressions file is added after a space, e.g.
    // halt_on_error=1 becomes halt_on_error=1 suppressions=<dir>secret-service.tsan.supp.
    env_strings.push_back(std::string(name) + "=" + (old ? std::string(old) + " " : "") + "suppressions=" + supp_dir +
                          supp);
  }
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env_strings.push_back(std::string(name) + "=" + value);
  }
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  // sh -c binds the words after the script to $0 and $1, so the script's exec runs self with the
  // filter as its --gtest_filter value; timeout ends everything after 120 seconds.
  std::vector<std::string> arg_strings = {"timeout", "120", "dbus-run-session", "--", "/bin/sh", "-c",
                                          script,    self,  gtest_filter};
  std::vector<char*> argv;
  for (auto& a : arg_strings) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) return run;
  if (pid == 0) {
    FILE* out = std::fopen(log.c_str(), "w");
    if (out != nullptr) {
      ::dup2(::fileno(out), 1);
      ::dup2(::fileno(out), 2);
    }
    ::execvpe("timeout", argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return run;
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  run.output = text.str();
  run.exited = WIFEXITED(status);
  run.exit_status = run.exited ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace tarv::fakes
