// The status-bar traffic title: its formatting, and the poller against a
// loopback control API (one poller per connection, nothing left after a
// disconnect, the last figure kept when the API stops answering).
#include "tray/traffic_title.h"

#include "fakes/stream_server.h"
#include "fakes/test_app.h"
#include "on_main.h"
#include "runtime/status.h"
#include "tray/refresh.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace tarv::tray {
namespace {



TEST(TrafficTitle, Format) {
  constexpr std::uint64_t KiB = 1024;
  struct Case {
    std::uint64_t total;
    const char* text;
  } cases[] = {
      {0, "0B"},
      {1, "1B"},
      {1023, "1023B"},
      {1024, "1.00KB"},
      {1152, "1.12KB"},  // 1.125: the tie goes to the even digit
      {1160, "1.13KB"},
      {1536, "1.50KB"},
      {10239, "10.00KB"},  // decimals, too, are chosen before rounding
      {10240, "10.0KB"},
      {102400, "100KB"},
      {1048575, "1024KB"},  // the unit is chosen before rounding
      {1048576, "1.00MB"},
      {123456789, "118MB"},
      {5 * KiB * KiB * KiB, "5.00GB"},
      {KiB * KiB * KiB * KiB, "1.00TB"},
      {KiB * KiB * KiB * KiB * KiB, "1024TB"},
      {UINT64_MAX, "16777216TB"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_traffic_title(c.total), c.text) << c.total;
}

// A client whose status bar exists and whose control API is a loopback server.
struct Connected : ::testing::Test {
  fakes::TestApp t;
  fakes::StreamServer api;
  AppHandle app;
  int pauses = 0;

  void SetUp() override {
    const std::string url = api.url("");
    ::setenv("SINGBOX_CLASH_API_URL", url.c_str(), 1);
    ::setenv("SINGBOX_CLASH_API_SECRET", "test-secret", 1);
    api.set("/connections", fakes::StreamReply::body({R"({"uploadTotal":1024,"downloadTotal":512})"}));
    app = t.handle();
    app.traffic_title_period = std::chrono::milliseconds(10);
    ASSERT_TRUE(main_init(t, app));
  }
  void TearDown() override {
    ::unsetenv("SINGBOX_CLASH_API_URL");
    ::unsetenv("SINGBOX_CLASH_API_SECRET");
  }

  std::optional<std::string> title() { return t.shell.tray_title("tarv-main-tray"); }
  std::size_t reads() {
    std::size_t n = 0;
    for (const auto& p : api.paths_requested()) n += p == "/connections";
    return n;
  }
  // Counted pauses of one poll period each.
  template <class F>
  bool wait_until(F done, int limit = 500) {
    for (int i = 0; i < limit; ++i) {
      if (done()) return true;
      ++pauses;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }
  // Title writes from here are posted to the main loop: this waits for them.
  void set_status(const char* state) {
    runtime::set_vpn_status_with_connected_at_ms(app, state, std::nullopt, std::nullopt);
    ASSERT_TRUE(t.shell.drain());
  }
};

TEST_F(Connected, ShowsTheTotalWhileConnectedAndNothingAfter) {
  set_status("connecting");
  EXPECT_EQ(title(), std::nullopt);
  set_status("connected");
  ASSERT_TRUE(wait_until([&] { return title() == std::optional<std::string>("1.50KB"); })) << title().value_or("-");
  EXPECT_EQ(running_traffic_title_pollers(t.state), 1u);

  set_status("disconnected");
  EXPECT_EQ(title(), std::nullopt);  // at once
  ASSERT_TRUE(wait_until([&] { return running_traffic_title_pollers(t.state) == 0; }));
  const auto after = reads();
  for (int i = 0; i < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(reads(), after);
  EXPECT_EQ(title(), std::nullopt);
}

TEST_F(Connected, FastReconnectLeavesOnePoller) {
  set_status("connected");
  ASSERT_TRUE(wait_until([&] { return reads() >= 1; }));
  for (int i = 0; i < 3; ++i) {
    set_status("disconnected");
    set_status("connected");
  }
  // A repeated refresh with the same state keeps the poller it has.
  ASSERT_TRUE(main_refresh(t, app));
  ASSERT_TRUE(wait_until([&] { return running_traffic_title_pollers(t.state) == 1; }));
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(running_traffic_title_pollers(t.state), 1u);
  }
  EXPECT_TRUE(wait_until([&] { return title() == std::optional<std::string>("1.50KB"); }));
}

TEST_F(Connected, KeepsTheLastFigureWhenTheApiStopsAnswering) {
  set_status("connected");
  ASSERT_TRUE(wait_until([&] { return title() == std::optional<std::string>("1.50KB"); }));
  api.set("/connections", fakes::StreamReply::status_only(500));
  const auto before = reads();
  ASSERT_TRUE(wait_until([&] { return reads() >= before + 2; }));
  EXPECT_EQ(title(), std::optional<std::string>("1.50KB"));
}

TEST_F(Connected, BrokenLocksReadAsDisconnectedOrZero) {
  t.state.vpn_status.set({"connected", std::nullopt, 1});
  t.state.traffic.mark_broken();
  update_mac_traffic_title(app);
  ASSERT_TRUE(t.shell.drain());
  EXPECT_EQ(title(), std::optional<std::string>("0B"));
  t.state.vpn_status.mark_broken();
  update_mac_traffic_title(app);
  ASSERT_TRUE(t.shell.drain());
  EXPECT_EQ(title(), std::nullopt);
}

// The pause between reads starts when a read has ended: a read that takes
// the whole time-out is followed by a full period before the next one.
TEST_F(Connected, EachReadIsFollowedByAFullPeriod) {
  constexpr auto kPeriod = std::chrono::milliseconds(500);
  constexpr auto kReadTimeout = std::chrono::milliseconds(1500);  // the control API's probe limit
  app.traffic_title_period = kPeriod;
  api.set("/connections", fakes::StreamReply::hanging_before_head());
  std::vector<std::chrono::steady_clock::time_point> arrivals;
  set_status("connected");
  for (int i = 0; i < 20000 && arrivals.size() < 3; ++i) {
    if (reads() > arrivals.size()) arrivals.push_back(std::chrono::steady_clock::now());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(arrivals.size(), 3u);
  for (std::size_t i = 1; i < arrivals.size(); ++i) {
    // Fixed-rate ticks would start the next read as soon as the slow one ended.
    EXPECT_GE(arrivals[i] - arrivals[i - 1], kReadTimeout + kPeriod / 2) << "read " << i;
  }
  set_status("disconnected");
}

}  // namespace
}  // namespace tarv::tray
