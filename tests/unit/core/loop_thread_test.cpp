// The event loop's thread may not wait for other work: debug builds end the
// process loudly when it is about to, and other threads may wait freely.
#include "core/loop_thread.h"
#include "core/runtime.h"
#include "core/serial_executor.h"

#include <gtest/gtest.h>

#include <thread>

namespace tarv {
namespace {

TEST(LoopThread, OnlyTheMarkedThreadIsTheLoop) {
  EXPECT_FALSE(on_event_loop_thread());
  std::thread([] {
    mark_event_loop_thread();
    EXPECT_TRUE(on_event_loop_thread());
  }).join();
  EXPECT_FALSE(on_event_loop_thread());
  expect_may_block("anything");  // not the loop: nothing happens
}

TEST(LoopThreadDeathTest, AWaitOnTheLoopThreadEndsDebugBuildsLoudly) {
#ifdef NDEBUG
  GTEST_SKIP() << "the check is compiled into debug builds only";
#else
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_DEATH(
      {
        AsyncRuntime runtime(1, 1);
        SerialExecutor owner(runtime);
        mark_event_loop_thread();
        owner.wait_idle();
      },
      "event loop thread is about to wait for the VPN owner");
#endif
}

}  // namespace
}  // namespace tarv
