/*
 * Tests CrashLimit, which decides after each web view crash whether to reload by counting crashes
 * inside a sliding window read from an injected clock, and the static page shown once it stops
 * reloading.
 */
#include "platform/webview/crash_limit.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarv::platform::webview {
namespace {

using namespace std::chrono_literals;

TEST(CrashLimit, ReloadsUntilTooManyCrashesFallInOneWindow) {
  struct Case {
    const char* name;
    std::vector<std::chrono::seconds> crashes;  // since the start
    std::vector<bool> reloads;
  };
  const Case cases[] = {
      {"one crash", {0s}, {true}},
      {"a third crash inside 30 s", {0s, 5s, 29s}, {true, true, false}},
      {"crashes far apart", {0s, 20s, 40s, 60s, 80s}, {true, true, true, true, true}},
      {"the oldest crash ages out", {0s, 10s, 31s, 35s}, {true, true, true, false}},
      {"stays on the error page while crashes keep coming", {0s, 1s, 2s, 3s}, {true, true, false, false}},
  };
  for (const auto& c : cases) {
    // now is read through the lambda, so setting it before each call moves the clock.
    std::chrono::steady_clock::time_point now{};
    const auto start = now;
    // With 3 crashes per 30 s, the crash that would be the third inside the window is refused. In
    // 0, 10, 31, 35, the crash at 0 has aged out by 31, but 10, 31 and 35 fall within 30 s, so 35
    // is refused.
    CrashLimit limit(3, 30s, [&] { return now; });
    for (std::size_t i = 0; i < c.crashes.size(); ++i) {
      now = start + c.crashes[i];
      EXPECT_EQ(limit.reload_after_crash(), c.reloads[i]) << c.name << ", crash " << i + 1;
    }
  }
}

TEST(CrashLimit, ErrorPageIsStaticAndOffersTheEmbeddedPageAgain) {
  const std::string page = crashed_page_html();
  EXPECT_NE(page.find("<a href=\"tarv://localhost/\">"), std::string::npos) << page;
  EXPECT_EQ(page.find("<script"), std::string::npos) << page;
}

}  // namespace
}  // namespace tarv::platform::webview
