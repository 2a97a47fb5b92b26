#pragma once
// The one state object shared by the main thread, the hooks and every task.
// Owned by the application handle; there is no global instance. Plain data:
// the readers and writers of its parts live with their owners.
#include "core/guarded.h"
#include "core/menu.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarv {

struct SingboxDownloadStatus {
  bool is_downloading = false;
  bool operator==(const SingboxDownloadStatus&) const = default;
};

struct VpnStatusSnapshot {
  std::string status = "disconnected";
  std::optional<std::string> detail;
  std::optional<std::uint64_t> connected_at_ms;
  bool operator==(const VpnStatusSnapshot&) const = default;
};

struct TrafficSnapshot {
  std::uint64_t upload_total = 0;
  std::uint64_t download_total = 0;
  std::uint64_t ts = 0;
  bool operator==(const TrafficSnapshot&) const = default;
};

// One node of a package in the status-bar menu.
struct TrayNodeOption {
  std::string id;
  std::string name;
  std::string country;
  bool operator==(const TrayNodeOption&) const = default;
};

struct TrayPackageNodes {
  std::optional<std::int64_t> product_sid;
  std::vector<TrayNodeOption> nodes;
  bool operator==(const TrayPackageNodes&) const = default;
};

// A status-bar icon as loaded from disk: the file it came from and its bytes.
struct TrayIconImage {
  std::string path;
  std::string bytes;
};

struct BridgeState {
  BridgeState();
  BridgeState(const BridgeState&) = delete;
  BridgeState& operator=(const BridgeState&) = delete;

  Guarded<bool> startup_auto_refresh_consumed{false};
  Guarded<SingboxDownloadStatus> singbox_download;
  Guarded<std::map<std::string, TrayIconImage>> icon_cache;
  Guarded<std::optional<MenuSpec>> tray_menu;
  Guarded<std::vector<TrayPackageNodes>> tray_package_nodes;
  GuardedLock tray_refresh_lock;
  Guarded<VpnStatusSnapshot> vpn_status;
  Guarded<TrafficSnapshot> traffic;

  std::atomic<std::uint64_t> traffic_title_generation{0};
  std::atomic<bool> vpn_operation_in_progress{false};
  std::atomic<bool> tray_toggle_in_progress{false};
  std::atomic<bool> runtime_active{false};
  std::atomic<bool> exit_requested{false};
  std::atomic<bool> main_window_closed_to_tray{false};
  std::atomic<bool> main_window_creating{false};
  std::atomic<bool> traffic_title_polling_active{false};
};

}  // namespace tarv
