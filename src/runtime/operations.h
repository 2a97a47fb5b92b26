#pragma once
// Start, stop and toggle of the VPN runtime: one at a time, each run on the
// handle's serial executor (the caller blocks until it is done). A second
// operation while one runs fails at once with "VPN_OPERATION_IN_PROGRESS".
#include "core/app_error.h"
#include "core/app_handle.h"
#include "core/json.h"

#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

namespace tarv::runtime {

struct VpnRuntimeOperation {
  enum class Kind { Start, Stop, Toggle } kind;
  std::string profile_id;  // labels log lines only
};

// The status value the operation reached, or its error unchanged.
Result<Json> run_vpn_runtime_operation(const AppHandle& app, const VpnRuntimeOperation& operation);
Result<Json> start_vpn_runtime(const AppHandle& app, std::string_view profile_id);
Result<Json> toggle_vpn_runtime(const AppHandle& app, std::string_view profile_id);
Result<Json> stop_vpn_runtime(const AppHandle& app);

// The stop of the exit paths: first asks a running operation to end and
// waits until it has, then stops the runtime when something of ours runs;
// blocks the caller until done; a failure is only logged. Nothing it runs
// waits for the caller's thread.
void stop_runtime_before_exit(const AppHandle& app);

// The sequences the runner calls (inside its guard). A stop ends their waits
// early: the readiness wait, the log read, the helper call (its child killed
// and reaped) and the post-start selector task. A stopped start still takes
// its failure road, so what it started goes down again.
Result<Json> start_vpn_runtime_inner(const AppHandle& app, std::string_view profile_id, std::stop_token stop = {});
Result<Json> stop_vpn_runtime_inner(const AppHandle& app, std::stop_token stop = {});
Result<Json> toggle_vpn_runtime_inner(const AppHandle& app, std::string_view profile_id, std::stop_token stop = {});

// "vpn.status.disconnecting" in the settings' language ("en-US" when the
// settings cannot be read).
std::string disconnecting_status_text(const AppHandle& app);

// The last 40 lines of sing-box's log, or the text saying why it cannot be read.
std::string runtime_log_tail(const std::filesystem::path& log_file, std::stop_token stop = {});

}  // namespace tarv::runtime
