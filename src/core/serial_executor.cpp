/*
 * Queues tasks through one asio strand on the runtime's task pool, so they run one at a time in
 * posting order. A stop source sits beside the strand; request_stop swaps it for a fresh one, so
 * only tasks posted before the swap see the trip.
 */
#include "core/serial_executor.h"

#include "core/loop_thread.h"
#include "core/runtime.h"

#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>

#include <future>
#include <memory>
#include <mutex>
#include <utility>

namespace tarv {

struct SerialExecutor::Strand {
  explicit Strand(asio::thread_pool& pool) : strand(asio::make_strand(pool.get_executor())) {}
  asio::strand<asio::thread_pool::executor_type> strand;
  mutable std::mutex mutex;
  std::stop_source stop;
};

SerialExecutor::SerialExecutor(AsyncRuntime& runtime) : strand_(std::make_unique<Strand>(runtime.task_pool())) {}

SerialExecutor::~SerialExecutor() = default;

void SerialExecutor::post(std::function<void()> task) { asio::post(strand_->strand, std::move(task)); }

void SerialExecutor::post(std::function<void(std::stop_token)> task) {
  // The token is taken at post time, not run time, so a request_stop between the two still reaches
  // this task.
  asio::post(strand_->strand, [task = std::move(task), token = stop_token()] { task(token); });
}

bool SerialExecutor::running_in_this_thread() const { return strand_->strand.running_in_this_thread(); }

std::stop_token SerialExecutor::stop_token() const {
  std::lock_guard lock(strand_->mutex);
  return strand_->stop.get_token();
}

void SerialExecutor::request_stop() {
  std::stop_source tripped;
  {
    std::lock_guard lock(strand_->mutex);
    tripped = std::exchange(strand_->stop, std::stop_source());
  }
  // Outside the lock: stop callbacks may run here.
  tripped.request_stop();
}

void SerialExecutor::wait_idle() {
  // Shared: the task may still be inside set_value when the waiter returns.
  auto reached = std::make_shared<std::promise<void>>();
  auto done = reached->get_future();
  // The marker runs behind every earlier task, so reaching it means they have all ended; posted
  // from one of this executor's own tasks, it could never run and the wait would hang.
  post([reached] { reached->set_value(); });
  expect_may_block("the VPN owner");
  done.wait();
}

}  // namespace tarv
