#pragma once
// The async runtime: a task pool for requests, VPN operations and pollers
// (blocking inside a task is allowed) and a separate blocking pool for
// short blocking jobs such as TCP connect probes. Periodic work runs on a
// `PeriodicTimer` (core/timer.h) and VPN operations on a `SerialExecutor`
// (core/serial_executor.h), both on the task pool.
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace asio {
class thread_pool;
}

namespace tarv {

class AsyncRuntime {
 public:
  AsyncRuntime(std::size_t task_threads, std::size_t blocking_threads);
  AsyncRuntime();  // sized from the machine
  ~AsyncRuntime();
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  void spawn(std::function<void()> task);
  void spawn_blocking(std::function<void()> job);

  // Runs f on the blocking pool and returns its result to the waiting caller.
  template <class F>
  auto run_blocking(F&& f) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    auto job = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
    auto result = job->get_future();
    spawn_blocking([job] { (*job)(); });
    return result.get();
  }

  // Waits for every queued task and stops the pools. A timer still running
  // is queued work: stop timers before this.
  void join();

  // For timers and strands on the task pool.
  asio::thread_pool& task_pool() { return *tasks_; }

 private:
  std::unique_ptr<asio::thread_pool> tasks_;
  std::unique_ptr<asio::thread_pool> blocking_;
};

}  // namespace tarv
