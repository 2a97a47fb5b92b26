#include "tray/traffic_title.h"

#include "core/timer.h"
#include "platform/shell.h"
#include "runtime/status.h"
#include "tray/snapshot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

namespace tarv::tray {
namespace {

// Live pollers by owning state, so a fixture or an exit path can end them
// before the task pool is joined. Each poller owns its own timer.
struct PollerEntry {
  const BridgeState* state;
  std::weak_ptr<PeriodicTimer> timer;
};
std::mutex g_pollers_mutex;
std::vector<PollerEntry> g_pollers;

void prune_locked() {
  std::erase_if(g_pollers, [](const PollerEntry& e) { return e.timer.expired(); });
}

std::chrono::milliseconds period_of(const AppHandle& app) {
  return app.traffic_title_period.value_or(kTrafficTitlePeriod);
}

// Only the main thread touches the item; once an exit has begun the item is
// gone and nothing more is sent there.
bool title_reachable(const AppHandle& app) {
  if (app.shell == nullptr) return false;
  if (app.state != nullptr && app.state->exit_requested.load()) return false;
  return app.shell->tray_exists(kMainTrayId);
}

// Title writes from elsewhere are posted to the main thread, never awaited.
bool posted_to_main(const AppHandle& app, void (*write)(const AppHandle&)) {
  if (app.shell == nullptr || app.shell->on_main_thread()) return false;
  if (app.state != nullptr && app.state->exit_requested.load()) return true;
  app.shell->post_to_main_thread([app, write] { write(app); });
  return true;
}

bool poller_current(const BridgeState& state, std::uint64_t generation) {
  return state.traffic_title_generation.load() == generation && state.traffic_title_polling_active.load();
}

// One cycle; false once this poller has been superseded or stopped.
bool poll_once(const AppHandle& app, std::uint64_t generation) {
  auto& state = *app.state;
  if (!poller_current(state, generation)) return false;
  auto vpn_state = state.vpn_status.with([](VpnStatusSnapshot& s) { return s.status; });
  if (vpn_state && *vpn_state == "connected") (void)runtime::get_traffic_snapshot(app);
  update_mac_traffic_title(app);
  return true;
}

// The tick owns the timer; it re-arms it from inside for one more period, or
// stops it, which lets the last owner go when the tick returns.
void schedule_next_poll(const AppHandle& app, std::uint64_t generation, const std::shared_ptr<PeriodicTimer>& timer) {
  timer->start(period_of(app), [app, generation, owner = timer] {
    if (poll_once(app, generation)) schedule_next_poll(app, generation, owner);
    else owner->stop();
  });
  // A stop that came while this was being armed found no timer to end.
  if (!poller_current(*app.state, generation)) timer->stop();
}

void start_poller(const AppHandle& app, std::uint64_t generation) {
  auto timer = std::make_shared<PeriodicTimer>(*app.runtime);
  {
    std::lock_guard lock(g_pollers_mutex);
    prune_locked();
    g_pollers.push_back({app.state, timer});
  }
  // The first read comes at once; each later one a full period after the
  // previous read ended (a slow read never shortens the pause).
  app.runtime->spawn([app, generation, timer] {
    if (poll_once(app, generation)) schedule_next_poll(app, generation, timer);
  });
}

}  // namespace

std::string format_traffic_title(std::uint64_t total) {
  if (total == 0) return "0B";
  static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB"};
  double value = static_cast<double>(total);
  std::size_t unit = 0;
  if (total >= 1024) {
    value /= 1024.0;
    unit = 1;
    while (value >= 1024.0 && unit < 4) {
      value /= 1024.0;
      ++unit;
    }
  }
  int decimals = 0;
  if (unit > 0) decimals = value >= 100.0 ? 0 : value >= 10.0 ? 1 : 2;
  // printf rounds the exact binary value to nearest, ties to even.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f%s", decimals, value, kUnits[unit]);
  return buffer;
}

void update_mac_traffic_title(const AppHandle& app) {
  if (posted_to_main(app, update_mac_traffic_title)) return;
  auto& state = *app.state;
  const std::string vpn_state = state.vpn_status.with([](VpnStatusSnapshot& s) { return s.status; })
                                    .value_or(std::string("disconnected"));
  if (!title_reachable(app)) return;
  std::optional<std::string> title;
  if (vpn_state == "connected") {
    const std::uint64_t total =
        state.traffic.with([](TrafficSnapshot& t) { return t.upload_total + t.download_total; }).value_or(0);
    title = format_traffic_title(total);
  }
  (void)app.shell->tray_set_title(kMainTrayId, title);
}

void clear_mac_traffic_title(const AppHandle& app) {
  if (posted_to_main(app, clear_mac_traffic_title)) return;
  if (title_reachable(app)) (void)app.shell->tray_set_title(kMainTrayId, std::nullopt);
}

void sync_mac_traffic_title_polling(const AppHandle& app, BridgeState& state, std::string_view vpn_state) {
  if (vpn_state == "connected") {
    if (state.traffic_title_polling_active.exchange(true)) return;
    const std::uint64_t generation = state.traffic_title_generation.fetch_add(1) + 1;
    update_mac_traffic_title(app);
    if (app.runtime != nullptr) start_poller(app, generation);
    return;
  }
  state.traffic_title_generation.fetch_add(1);
  state.traffic_title_polling_active.store(false);
  clear_mac_traffic_title(app);
}

std::size_t running_traffic_title_pollers(const BridgeState& state) {
  std::vector<std::shared_ptr<PeriodicTimer>> live;
  {
    std::lock_guard lock(g_pollers_mutex);
    prune_locked();
    for (const auto& entry : g_pollers) {
      if (entry.state != &state) continue;
      if (auto timer = entry.timer.lock()) live.push_back(std::move(timer));
    }
  }
  return live.size();
}

void stop_traffic_title_pollers(BridgeState& state) {
  state.traffic_title_generation.fetch_add(1);
  state.traffic_title_polling_active.store(false);
  std::vector<std::shared_ptr<PeriodicTimer>> live;
  {
    std::lock_guard lock(g_pollers_mutex);
    for (const auto& entry : g_pollers) {
      if (entry.state != &state) continue;
      if (auto timer = entry.timer.lock()) live.push_back(std::move(timer));
    }
  }
  for (auto& timer : live) timer->stop();
}

}  // namespace tarv::tray
