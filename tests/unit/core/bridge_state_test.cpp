#include "core/bridge_state.h"
#include "core/values.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace tarv {
namespace {

TEST(BridgeState, FreshValues) {
  const auto before = now_ms();
  BridgeState state;
  EXPECT_EQ(to_compact(vpn_status_value(vpn_status_snapshot(state))),
            R"({"connectedAtMs":null,"detail":null,"state":"disconnected"})");
  EXPECT_EQ(to_compact(*download_status_value(state)), R"({"isDownloading":false})");
  const auto traffic = state.traffic.get();
  ASSERT_TRUE(traffic);
  EXPECT_EQ(traffic->upload_total, 0u);
  EXPECT_EQ(traffic->download_total, 0u);
  EXPECT_GE(traffic->ts, before);
  EXPECT_FALSE(state.vpn_operation_in_progress.load());
  EXPECT_NE(state.http_client, nullptr);
}

TEST(BridgeState, HolderThatThrowsBreaksThePart) {
  BridgeState state;
  state.vpn_status.set(VpnStatusSnapshot{"connected", "x", 1});
  EXPECT_THROW(state.vpn_status.with([](VpnStatusSnapshot&) { throw std::runtime_error("boom"); }),
               std::runtime_error);
  EXPECT_TRUE(state.vpn_status.broken());
  // A broken status part reads as disconnected.
  EXPECT_EQ(vpn_status_snapshot(state), VpnStatusSnapshot{});
}

TEST(BridgeState, BrokenTrafficReadsZerosAndSkipsStores) {
  BridgeState state;
  cache_traffic_snapshot(state, 5, 6, 7);
  EXPECT_EQ(last_traffic_snapshot(state, 9), (TrafficSnapshot{5, 6, 9}));
  state.traffic.mark_broken();
  EXPECT_EQ(last_traffic_snapshot(state, 10), (TrafficSnapshot{0, 0, 10}));
  EXPECT_EQ(cache_traffic_snapshot(state, 1, 2, 3), (TrafficSnapshot{1, 2, 3}));
  EXPECT_EQ(last_traffic_snapshot(state, 11), (TrafficSnapshot{0, 0, 11}));
  EXPECT_EQ(to_compact(traffic_snapshot_value({1, 2, 3})),
            R"({"downloadTotalBytes":2,"ts":3,"uploadTotalBytes":1})");
}

TEST(BridgeState, FlagExchangeLetsExactlyOneOperationThrough) {
  BridgeState state;
  std::atomic<int> winners{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&] {
      if (!state.vpn_operation_in_progress.exchange(true)) ++winners;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(winners.load(), 1);
}

TEST(BridgeState, BrokenRefreshLockRefusesHolders) {
  BridgeState state;
  EXPECT_TRUE(state.tray_refresh_lock.lock());
  state.tray_refresh_lock.mark_broken();
  EXPECT_FALSE(state.tray_refresh_lock.lock());
}

TEST(PickTrafficTotal, KeyOrderNestingAndUsableValues) {
  struct Case {
    const char* json;
    std::uint64_t up;
    std::uint64_t down;
  } cases[] = {
      {R"({"uploadTotal":5,"upload":9,"downloadTotal":"7"})", 5, 7},
      {R"({"upload_total":-1,"up":3.9,"download":"x","down":"12"})", 3, 12},
      {R"({"traffic":{"up":4,"down":8}})", 4, 8},
      {R"({"up":"bad","traffic":{"up":4}})", 4, 0},
      {R"({})", 0, 0},
      {R"([1])", 0, 0},
  };
  for (const auto& c : cases) {
    const Json value = Json::parse(c.json);
    EXPECT_EQ(pick_traffic_total_bytes(value, "upload"), c.up) << c.json;
    EXPECT_EQ(pick_traffic_total_bytes(value, "download"), c.down) << c.json;
  }
}

}  // namespace
}  // namespace tarv
