#pragma once
// The four region templates in the resource root: presence and age tests, the
// copy from the application's resources, the download of the whole set with a
// rollback-safe install, and the start-up refresh.
#include "core/app_error.h"
#include "core/app_handle.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string_view>

namespace tarv::singbox {

// A template this old (whole seconds) or older, or dated in the future, is stale.
inline constexpr std::int64_t kTemplateMaxAgeSeconds = 86'400;

// Held by every writer of the template set, so a start-up refresh and a VPN
// start never install the same file at once. A start's wait for it ends as
// soon as the start is stopped.
class TemplateWorkLock {
 public:
  void lock();
  void unlock();
  // Waits until the set is free and takes it; false, at once, when `stop` is
  // requested first.
  [[nodiscard]] bool lock_unless_stopped(std::stop_token stop);

 private:
  std::mutex mutex_;
  std::condition_variable_any freed_;
  bool held_ = false;
};
TemplateWorkLock& template_work_lock();

Result<bool> has_all_templates(const AppHandle& app);
Result<bool> should_refresh_templates(const AppHandle& app, std::chrono::system_clock::time_point now);
Result<bool> should_refresh_templates(const AppHandle& app);
bool copy_local_templates_if_available(const AppHandle& app);
// `prefix` is the trimmed download prefix.
Status download_all_templates(const AppHandle& app, HttpClient& client, std::string_view prefix,
                              std::stop_token stop = {});

// The start-up refresh run inline: presence, age, copy, then download.
// Logs its one possible warning.
void run_startup_template_refresh(const AppHandle& app);
// Starts it as a background task and returns.
void startup_template_refresh(const AppHandle& app);

}  // namespace tarv::singbox
