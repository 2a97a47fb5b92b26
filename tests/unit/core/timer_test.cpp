// The periodic timer and the serial executor on a real task pool.
#include "core/runtime.h"
#include "core/serial_executor.h"
#include "core/timer.h"
#include "core/values.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace tarv {
namespace {

// A count that threads raise and a test waits on (bounded, so a fault fails
// the test instead of hanging it).
struct Counter {
  std::mutex mutex;
  std::condition_variable changed;
  int value = 0;
  void raise() {
    std::lock_guard lock(mutex);
    ++value;
    changed.notify_all();
  }
  bool wait_for_at_least(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 60s, [&] { return value >= n; });
  }
  int get() {
    std::lock_guard lock(mutex);
    return value;
  }
};

TEST(PeriodicTimer, FiresNTimesAndStops) {
  AsyncRuntime runtime(4, 1);
  Counter ticks;
  {
    PeriodicTimer timer(runtime);
    EXPECT_FALSE(timer.running());
    timer.start(1ms, [&] { ticks.raise(); });
    EXPECT_TRUE(timer.running());
    ASSERT_TRUE(ticks.wait_for_at_least(5));
    timer.stop();
    EXPECT_FALSE(timer.running());
    const int at_stop = ticks.get();
    // Started again, then destroyed while running: destruction stops it.
    timer.start(1ms, [&] { ticks.raise(); });
    ASSERT_TRUE(ticks.wait_for_at_least(at_stop + 3));
  }
  const int at_end = ticks.get();
  runtime.join();  // returns only because nothing is left waiting
  EXPECT_EQ(ticks.get(), at_end);
}

TEST(PeriodicTimer, StopWaitsForARunningTick) {
  AsyncRuntime runtime(4, 1);
  PeriodicTimer timer(runtime);
  std::atomic<bool> entered{false}, release{false}, finished{false};
  timer.start(1ms, [&] {
    entered = true;
    while (!release) std::this_thread::yield();
    finished = true;
  });
  while (!entered) std::this_thread::yield();
  std::atomic<bool> finished_when_stop_returned{false};
  std::thread stopper([&] {
    timer.stop();
    finished_when_stop_returned = finished.load();
  });
  sleep_ms(20);  // let the stop begin waiting (the check holds either way)
  release = true;
  stopper.join();
  EXPECT_TRUE(finished_when_stop_returned);
}

TEST(PeriodicTimer, StopFromItsOwnTickEndsIt) {
  AsyncRuntime runtime(2, 1);
  Counter ticks;
  PeriodicTimer timer(runtime);
  timer.start(1ms, [&] {
    timer.stop();  // must not wait for itself
    ticks.raise();
  });
  ASSERT_TRUE(ticks.wait_for_at_least(1));
  runtime.join();
  EXPECT_EQ(ticks.get(), 1);
  EXPECT_FALSE(timer.running());
}

TEST(SerialExecutor, RunsInPostedOrderOneAtATime) {
  AsyncRuntime runtime(8, 1);
  SerialExecutor serial(runtime);
  constexpr int kPosters = 4, kEach = 200;
  std::atomic<int> active{0};
  int overlaps = 0;  // written by the tasks only: they never overlap
  std::vector<std::pair<int, int>> order;
  bool inside = false;
  {
    std::vector<std::jthread> posters;
    for (int p = 0; p < kPosters; ++p) {
      posters.emplace_back([&, p] {
        for (int i = 0; i < kEach; ++i) {
          serial.post([&, p, i] {
            if (active.fetch_add(1) != 0) ++overlaps;
            inside = serial.running_in_this_thread();
            order.emplace_back(p, i);
            std::this_thread::yield();
            active.fetch_sub(1);
          });
        }
      });
    }
  }
  // A task posted from a task runs after the ones already queued.
  Counter done;
  serial.post([&] {
    serial.post([&] {
      order.emplace_back(-1, 1);
      done.raise();
    });
    order.emplace_back(-1, 0);
  });
  ASSERT_TRUE(done.wait_for_at_least(1));
  runtime.join();
  EXPECT_EQ(overlaps, 0);
  EXPECT_TRUE(inside);
  EXPECT_FALSE(serial.running_in_this_thread());
  ASSERT_EQ(order.size(), static_cast<std::size_t>(kPosters * kEach + 2));
  std::vector<int> next(kPosters, 0);
  for (std::size_t k = 0; k < order.size() - 2; ++k) {
    auto [p, i] = order[k];
    ASSERT_GE(p, 0);
    EXPECT_EQ(i, next[p]++) << "poster " << p;
  }
  EXPECT_EQ(order[order.size() - 2], std::make_pair(-1, 0));
  EXPECT_EQ(order.back(), std::make_pair(-1, 1));
}

TEST(SerialExecutor, AStopEndsTheRunningAndQueuedTasksAndSparesLaterOnes) {
  AsyncRuntime runtime(4, 1);
  SerialExecutor serial(runtime);
  Counter running;
  std::atomic<bool> first_saw_stop{false}, queued_saw_stop{false}, later_saw_stop{true};
  // The running task waits on its token only (bounded, so a fault fails).
  serial.post([&](std::stop_token stop) {
    running.raise();
    for (int i = 0; i < 5000 && !stop.stop_requested(); ++i) std::this_thread::sleep_for(1ms);
    first_saw_stop = stop.stop_requested();
  });
  serial.post([&](std::stop_token stop) { queued_saw_stop = stop.stop_requested(); });
  ASSERT_TRUE(running.wait_for_at_least(1));
  serial.request_stop();
  serial.wait_idle();  // both have ended
  EXPECT_TRUE(first_saw_stop.load());
  EXPECT_TRUE(queued_saw_stop.load());
  serial.post([&](std::stop_token stop) { later_saw_stop = stop.stop_requested(); });
  serial.wait_idle();
  EXPECT_FALSE(later_saw_stop.load());
  EXPECT_FALSE(serial.stop_token().stop_requested());
}

}  // namespace
}  // namespace tarv
