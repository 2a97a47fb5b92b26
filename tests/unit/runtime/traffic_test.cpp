// The traffic totals: the control API's key spellings and the cached copy.
#include "runtime/traffic.h"

#include "core/ipc.h"

#include <gtest/gtest.h>

namespace tarv::runtime {
namespace {

// A cached snapshot keeps upload and download, but its timestamp is always the one passed to
// last_traffic_snapshot: stored {5,6,7} and read at 9 gives {5,6,9}. Once the state is marked
// broken, reads return zeros, and a store still returns its input without keeping it. The compact
// JSON lists keys alphabetically.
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

// Each row fixes the key precedence, including the nested traffic object. A nested uploadTotal
// beats a top-level up, yet a top-level upload beats a nested up. Negative, non-numeric, infinite
// and NaN values are skipped in favour of the next key. Fractions truncate, padded numeric strings
// parse, 1e30 saturates at the uint64 maximum, and non-object input gives 0.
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
      {R"({"uploadTotal":"-1","upload_total":5})", 5, 0},
      {R"({"uploadTotal":12.9,"downloadTotal":" 42 "})", 12, 42},
      {R"({"traffic":{"uploadTotal":7},"up":1})", 7, 0},
      {R"({"traffic":{"up":3},"upload":4})", 4, 0},
      {R"({"downloadTotal":1e30})", 0, 18446744073709551615ull},
      {R"({"traffic":5,"down":2})", 0, 2},
      {R"({"uploadTotal":"inf","up":"NaN","upload":"-0","downloadTotal":"1e3"})", 0, 1000},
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
