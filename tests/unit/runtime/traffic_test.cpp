// The traffic totals: the control API's key spellings and the cached copy.
#include "runtime/traffic.h"

#include "core/ipc.h"

#include <gtest/gtest.h>

namespace tarv::runtime {
namespace {

TEST(TrafficCache, BrokenTrafficReadsZerosAndSkipsStores) {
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
}  // namespace tarv::runtime
