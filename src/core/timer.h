#pragma once
// A stoppable periodic callback on the task pool, driven by an asio
// steady_timer, so no thread is held between ticks.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace tarv {

class AsyncRuntime;

// Stop (or destroy) every timer before its runtime is joined.
class PeriodicTimer {
 public:
  explicit PeriodicTimer(AsyncRuntime& runtime);
  ~PeriodicTimer();  // stops
  PeriodicTimer(const PeriodicTimer&) = delete;
  PeriodicTimer& operator=(const PeriodicTimer&) = delete;

  // Calls `tick` every `period`, the first one period from now, until
  // stopped; a running timer is stopped first. Ticks never overlap: one that
  // overruns its period is followed by the next at once, never by a pile.
  void start(std::chrono::milliseconds period, std::function<void()> tick);
  // When it returns no tick is running and none will run. Called from inside
  // a tick it cannot wait for that tick; it only prevents the next.
  void stop();
  bool running() const;

  struct State;  // shared with the pending wait, so it outlives a stop

 private:
  AsyncRuntime& runtime_;
  mutable std::mutex mutex_;
  std::shared_ptr<State> state_;
};

}  // namespace tarv
