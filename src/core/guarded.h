#pragma once
// A value behind its own mutex that can become broken: when a holder's work
// throws while the lock is held, the part keeps its value but every later
// access sees it as broken and the caller applies its own fixed reaction.
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace tarv {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T initial) : value_(std::move(initial)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Runs f(T&) under the lock. Returns none (and runs nothing) when broken.
  template <class F>
  auto with(F&& f) -> std::conditional_t<std::is_void_v<std::invoke_result_t<F, T&>>, bool,
                                         std::optional<std::invoke_result_t<F, T&>>> {
    std::lock_guard lock(mutex_);
    using R = std::invoke_result_t<F, T&>;
    if (broken_) {
      if constexpr (std::is_void_v<R>) return false;
      else return std::nullopt;
    }
    try {
      if constexpr (std::is_void_v<R>) {
        std::forward<F>(f)(value_);
        return true;
      } else {
        return std::optional<R>(std::forward<F>(f)(value_));
      }
    } catch (...) {
      broken_ = true;
      throw;
    }
  }

  std::optional<T> get() {
    return with([](T& v) { return v; });
  }
  bool set(T v) {
    return with([&](T& cur) { cur = std::move(v); });
  }

  bool broken() {
    std::lock_guard lock(mutex_);
    return broken_;
  }
  // Test hook: the effect of a holder that failed while holding the lock.
  void mark_broken() {
    std::lock_guard lock(mutex_);
    broken_ = true;
  }

 private:
  std::mutex mutex_;
  T value_{};
  bool broken_ = false;
};

// A lock without data, held for a whole operation, that can break the same way.
class GuardedLock {
 public:
  // Holds the lock; none when broken.
  std::optional<std::unique_lock<std::mutex>> lock() {
    std::unique_lock guard(mutex_);
    if (broken_) return std::nullopt;
    return guard;
  }
  template <class F>
  auto with(F&& f) -> std::optional<std::invoke_result_t<F>> {
    auto guard = lock();
    if (!guard) return std::nullopt;
    try {
      return std::optional<std::invoke_result_t<F>>(std::forward<F>(f)());
    } catch (...) {
      broken_ = true;
      throw;
    }
  }
  void mark_broken() {
    std::lock_guard guard(mutex_);
    broken_ = true;
  }

 private:
  std::mutex mutex_;
  bool broken_ = false;
};

}  // namespace tarv
