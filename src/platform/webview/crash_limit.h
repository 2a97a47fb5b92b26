#pragma once
// When a page's web process keeps crashing, reloading it only loops: after
// `max_crashes` crashes within `window` the shell shows a static error page
// instead. The clock is injectable so tests count crashes, not seconds.
#include <chrono>
#include <deque>
#include <functional>
#include <string>

namespace tarv::platform::webview {

class CrashLimit {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit CrashLimit(int max_crashes = 3, std::chrono::steady_clock::duration window = std::chrono::seconds(30),
                      Clock clock = [] { return std::chrono::steady_clock::now(); });

  // Records one crash; true while the page may be loaded again.
  bool reload_after_crash();

 private:
  int max_crashes_;
  std::chrono::steady_clock::duration window_;
  Clock clock_;
  std::deque<std::chrono::steady_clock::time_point> crashes_;
};

// The page shown in place of one that keeps crashing: no script, and a link
// back to the embedded page for when the user wants to try again.
std::string crashed_page_html();

}  // namespace tarv::platform::webview
