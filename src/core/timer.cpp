#include "core/timer.h"

#include "core/runtime.h"

#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>

#include <algorithm>
#include <condition_variable>
#include <thread>
#include <utility>

namespace tarv {

struct PeriodicTimer::State {
  explicit State(asio::thread_pool& pool) : timer(pool.get_executor()) {}

  std::mutex mutex;  // guards everything below, the asio timer included
  std::condition_variable idle;
  asio::steady_timer timer;
  std::chrono::milliseconds period{};
  std::function<void()> tick;
  bool stopped = false;
  bool ticking = false;
  std::thread::id tick_thread;
};

namespace {

using State = PeriodicTimer::State;

void fire(const std::shared_ptr<State>& state, const std::error_code& ec);

// Called with the state's mutex held.
void arm(const std::shared_ptr<State>& state, asio::steady_timer::time_point when) {
  state->timer.expires_at(when);
  state->timer.async_wait([state](const std::error_code& ec) { fire(state, ec); });
}

void fire(const std::shared_ptr<State>& state, const std::error_code& ec) {
  std::unique_lock lock(state->mutex);
  if (ec || state->stopped) return;
  state->ticking = true;
  state->tick_thread = std::this_thread::get_id();
  lock.unlock();
  try {
    state->tick();
  } catch (...) {
    // A failing tick must not take a pool thread down; the next one runs.
  }
  lock.lock();
  state->ticking = false;
  state->tick_thread = {};
  state->idle.notify_all();
  if (state->stopped) return;
  const auto now = asio::steady_timer::clock_type::now();
  arm(state, std::max(state->timer.expiry() + state->period, now));
}

// Ends the ticks of one start: cancels the wait and waits out a running
// tick, unless this is that tick's own thread.
void halt(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->mutex);
  state->stopped = true;
  state->timer.cancel();
  if (state->ticking && state->tick_thread != std::this_thread::get_id()) {
    state->idle.wait(lock, [&] { return !state->ticking; });
  }
}

}  // namespace

PeriodicTimer::PeriodicTimer(AsyncRuntime& runtime) : runtime_(runtime) {}

PeriodicTimer::~PeriodicTimer() { stop(); }

void PeriodicTimer::start(std::chrono::milliseconds period, std::function<void()> tick) {
  stop();
  auto state = std::make_shared<State>(runtime_.task_pool());
  state->period = period;
  state->tick = std::move(tick);
  {
    std::lock_guard lock(state->mutex);
    arm(state, asio::steady_timer::clock_type::now() + period);
  }
  std::shared_ptr<State> replaced;
  {
    std::lock_guard guard(mutex_);
    replaced = std::exchange(state_, std::move(state));
  }
  // A start racing this one on another thread: the last one wins.
  if (replaced) halt(replaced);
}

void PeriodicTimer::stop() {
  std::shared_ptr<State> state;
  {
    std::lock_guard guard(mutex_);
    state = state_;
  }
  if (!state) return;
  // Every concurrent stop waits, not only the first.
  halt(state);
  std::lock_guard guard(mutex_);
  if (state_ == state) state_.reset();
}

bool PeriodicTimer::running() const {
  std::shared_ptr<State> state;
  {
    std::lock_guard guard(mutex_);
    state = state_;
  }
  if (!state) return false;
  std::lock_guard lock(state->mutex);
  return !state->stopped;
}

}  // namespace tarv
