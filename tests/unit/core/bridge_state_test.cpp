/*
 * Checks the shared bridge state: its starting values, that a guarded part whose holder throws
 * becomes broken and then reads as the default snapshot, that exchanging the in-progress flag
 * admits one caller, and that a broken refresh lock refuses later locks.
 */
#include "core/bridge_state.h"
#include "core/ipc.h"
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
  // The traffic timestamp is taken when the state is built, so it is no earlier than the time read
  // just before.
  EXPECT_GE(traffic->ts, before);
  EXPECT_FALSE(state.vpn_operation_in_progress.load());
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

TEST(BridgeState, FlagExchangeLetsExactlyOneOperationThrough) {
  BridgeState state;
  std::atomic<int> winners{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&] {
      // exchange returns the old value, so only the first thread to swap false for true counts as
      // a winner. Nothing here resets the flag, so the other fifteen threads all lose.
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

}  // namespace
}  // namespace tarv
