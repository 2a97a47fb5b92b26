#include "core/runtime.h"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <algorithm>
#include <thread>

namespace tarv {

AsyncRuntime::AsyncRuntime(std::size_t task_threads, std::size_t blocking_threads)
    : tasks_(std::make_unique<asio::thread_pool>(task_threads)),
      blocking_(std::make_unique<asio::thread_pool>(blocking_threads)) {}

// Tasks may block (control-API polls, helper calls), so the pool is wider than
// the core count.
AsyncRuntime::AsyncRuntime()
    : AsyncRuntime(std::max<std::size_t>(8, 4 * std::thread::hardware_concurrency()), 16) {}

AsyncRuntime::~AsyncRuntime() { join(); }

void AsyncRuntime::spawn(std::function<void()> task) { asio::post(*tasks_, std::move(task)); }

void AsyncRuntime::spawn_blocking(std::function<void()> job) {
  asio::post(*blocking_, std::move(job));
}

void AsyncRuntime::join() {
  tasks_->join();
  blocking_->join();
}

}  // namespace tarv
