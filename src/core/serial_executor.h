#pragma once
// Runs tasks one at a time, in the order they were posted, on the task pool
// (an asio strand): the one place VPN operations and their state live.
#include <functional>
#include <memory>
#include <stop_token>

namespace tarv {

class AsyncRuntime;

class SerialExecutor {
 public:
  explicit SerialExecutor(AsyncRuntime& runtime);
  ~SerialExecutor();  // tasks already posted still run
  SerialExecutor(const SerialExecutor&) = delete;
  SerialExecutor& operator=(const SerialExecutor&) = delete;

  // Queues `task` after every task posted before it; no two tasks overlap.
  void post(std::function<void()> task);
  // The same, with the token request_stop() trips.
  void post(std::function<void(std::stop_token)> task);
  // Whether the caller is one of this executor's tasks.
  bool running_in_this_thread() const;

  // The token of the tasks posted now, and of the work they leave running in
  // the background.
  std::stop_token stop_token() const;
  // Trips the token of every task posted so far, the running one and the
  // queued ones; tasks posted afterwards get a fresh token.
  void request_stop();
  // Blocks until every task posted before this call has ended. Not from one
  // of this executor's own tasks.
  void wait_idle();

 private:
  struct Strand;
  std::unique_ptr<Strand> strand_;
};

}  // namespace tarv
