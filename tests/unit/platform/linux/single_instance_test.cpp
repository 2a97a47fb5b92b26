/*
 * Tests the single-instance pieces. hand_to_running_instance sends a second launch's arguments and
 * working directory over a Unix socket to an InstanceListener, whose callback receives them.
 * InstanceLock lets only one holder own a lock file. private_runtime_dir refuses a runtime
 * directory that group or others can access. The handoff must fail when no listener exists, before
 * start and after stop.
 */
#include "platform/linux/single_instance.h"

#include "fakes/test_app.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <sys/stat.h>

namespace tarv::platform {
namespace {

TEST(SingleInstance, SecondLaunchIsHandedToTheRunningOne) {
  fakes::TempDir dir;
  const auto socket = dir.path() / "com_tarv_desktop_si.sock";
  // No listener exists yet, so the handoff fails.
  EXPECT_FALSE(hand_to_running_instance(socket, SecondLaunch{}));

  std::mutex mutex;
  std::condition_variable cv;
  std::vector<SecondLaunch> received;
  InstanceListener listener;
  // The callback may run on another thread, so it records the launch under the mutex and wakes the
  // waiting test.
  ASSERT_TRUE(listener.start(socket, [&](SecondLaunch launch) {
    std::lock_guard lock(mutex);
    received.push_back(std::move(launch));
    cv.notify_all();
  }));
  struct stat st {};
  ASSERT_EQ(stat(socket.c_str(), &st), 0);
  // The socket must grant no permission bits to group or others.
  EXPECT_EQ(st.st_mode & 0077, 0u);

  EXPECT_TRUE(hand_to_running_instance(socket, SecondLaunch{{"--flag", "x"}, "/somewhere"}));
  std::unique_lock lock(mutex);
  // The predicate also covers a callback that finished before the wait began. The test waits for
  // at most 10 s.
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return !received.empty(); }));
  EXPECT_EQ(received[0].args, (std::vector<std::string>{"--flag", "x"}));
  EXPECT_EQ(received[0].cwd, "/somewhere");
  lock.unlock();

  listener.stop();
  // stop removes the socket file, so a later handoff fails again.
  EXPECT_FALSE(std::filesystem::exists(socket));
  EXPECT_FALSE(hand_to_running_instance(socket, SecondLaunch{}));
}

TEST(SingleInstance, LeftOverSocketFileIsReplaced) {
  fakes::TempDir dir;
  const auto socket = dir.path() / "stale.sock";
  std::ofstream(socket) << "left over";
  // A plain file sitting at the socket path is not a running instance, and start must replace it.
  EXPECT_FALSE(hand_to_running_instance(socket, SecondLaunch{}));
  InstanceListener listener;
  ASSERT_TRUE(listener.start(socket, [](SecondLaunch) {}));
  EXPECT_TRUE(hand_to_running_instance(socket, SecondLaunch{}));
}

TEST(SingleInstance, OnlyOneLaunchHoldsTheInstanceLock) {
  fakes::TempDir dir;
  const auto lock_path = dir.path() / "instance.sock.lock";
  // Held in an optional so that reset() runs its destructor partway through the test, which
  // releases the lock.
  std::optional<InstanceLock> first(std::in_place);
  InstanceLock second;
  EXPECT_TRUE(first->try_acquire(lock_path));
  EXPECT_FALSE(second.try_acquire(lock_path));
  // A failed acquire leaves the lock not held.
  EXPECT_FALSE(second.held());
  first.reset();  // the first instance ends
  EXPECT_TRUE(second.try_acquire(lock_path));
}

TEST(SingleInstance, RuntimeDirMustBePrivate) {
  fakes::TempDir dir;
  const auto open_dir = dir.path() / "open";
  std::filesystem::create_directory(open_dir);
  chmod(open_dir.c_str(), 0777);
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // The value is copied because setenv may invalidate the pointer returned by getenv.
  const std::string restore = saved != nullptr ? saved : "";
  setenv("XDG_RUNTIME_DIR", open_dir.c_str(), 1);
  // A runtime directory with mode 0777 must not be chosen. Another directory is returned, and it
  // has no group or other bits set.
  auto chosen = private_runtime_dir();
  ASSERT_TRUE(chosen.has_value()) << chosen.error();
  EXPECT_NE(*chosen, open_dir);
  struct stat st {};
  ASSERT_EQ(stat(chosen->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);

  chmod(open_dir.c_str(), 0700);
  // Once the directory is 0700, XDG_RUNTIME_DIR itself is chosen.
  EXPECT_EQ(private_runtime_dir().value(), open_dir);
  if (saved != nullptr) setenv("XDG_RUNTIME_DIR", restore.c_str(), 1);
  else unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace tarv::platform
