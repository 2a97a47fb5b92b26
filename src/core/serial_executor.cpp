#include "core/serial_executor.h"

#include "core/runtime.h"

#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>

namespace tarv {

struct SerialExecutor::Strand {
  explicit Strand(asio::thread_pool& pool) : strand(asio::make_strand(pool.get_executor())) {}
  asio::strand<asio::thread_pool::executor_type> strand;
};

SerialExecutor::SerialExecutor(AsyncRuntime& runtime) : strand_(std::make_unique<Strand>(runtime.task_pool())) {}

SerialExecutor::~SerialExecutor() = default;

void SerialExecutor::post(std::function<void()> task) { asio::post(strand_->strand, std::move(task)); }

bool SerialExecutor::running_in_this_thread() const { return strand_->strand.running_in_this_thread(); }

}  // namespace tarv
