/*
 * Starts a URL opener as a direct child, with no shell, the URL as its only argument and stdin on
 * /dev/null. A failed start returns the system's error text; otherwise a detached thread reaps the
 * child so the caller never waits on it.
 */
#include "platform/linux/opener.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace tarv::platform {

ShellStatus open_url_with(const std::string& program, std::string_view url) {
  std::string arg(url);
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), arg.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  int err = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return std::unexpected(std::string(std::strerror(err)));
  // Reap it whenever it ends; its status is of no interest.
  std::thread([pid] {
    int status = 0;
    // Retries only when a signal interrupts the wait; any other error ends the thread.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace tarv::platform
