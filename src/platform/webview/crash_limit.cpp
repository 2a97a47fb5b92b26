/*
 * Counts web process crashes in a sliding time window to decide whether a crashed page is
 * reloaded, and builds the page shown once reloading stops.
 */
#include "platform/webview/crash_limit.h"

#include "platform/webview/page_policy.h"

#include <utility>

namespace tarv::platform::webview {

CrashLimit::CrashLimit(int max_crashes, std::chrono::steady_clock::duration window, Clock clock)
    : max_crashes_(max_crashes), window_(window), clock_(std::move(clock)) {}

bool CrashLimit::reload_after_crash() {
  const auto now = clock_();
  while (!crashes_.empty() && now - crashes_.front() > window_) crashes_.pop_front();
  crashes_.push_back(now);
  return static_cast<int>(crashes_.size()) < max_crashes_;
}

std::string crashed_page_html() {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>TARV</title>"
         "<style>body{font:15px sans-serif;margin:48px 32px;color:#222}a{color:#2f2bff}</style></head>"
         "<body><h1 style=\"font-size:18px\">The window's page stopped working</h1>"
         "<p>Its web process crashed several times in a row, so it is not loaded again automatically.</p>"
         "<p><a href=\"" + std::string(kEmbeddedOrigin) + "/\">Load the page again</a></p></body></html>";
}

}  // namespace tarv::platform::webview
