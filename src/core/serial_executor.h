#pragma once
// Runs tasks one at a time, in the order they were posted, on the task pool
// (an asio strand): the one place VPN operations and their state live.
#include <functional>
#include <memory>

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
  // Whether the caller is one of this executor's tasks.
  bool running_in_this_thread() const;

 private:
  struct Strand;
  std::unique_ptr<Strand> strand_;
};

}  // namespace tarv
