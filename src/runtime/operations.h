#pragma once
// Start, stop and toggle of the VPN runtime: one at a time, each run on the
// handle's serial executor, the one owner of the VPN state. A second
// operation while one runs fails at once with "VPN_OPERATION_IN_PROGRESS",
// and so does every start, stop or toggle once the client exits.
#include "core/app_error.h"
#include "core/app_handle.h"
#include "core/json.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tarv::runtime {

struct VpnRuntimeOperation {
  enum class Kind { Start, Stop, Toggle } kind;
  std::string profile_id;  // labels log lines only
};

using OperationReply = std::function<void(Result<Json>)>;

// Hands the operation to the VPN owner and returns at once; `reply` hears the
// status value the operation reached, or its error unchanged, on the owner's
// thread (a refusal on the caller's). The guard is released before the reply,
// also when the operation throws.
void post_vpn_runtime_operation(const AppHandle& app, VpnRuntimeOperation operation, OperationReply reply);

// Runs `work` on the VPN owner (at once when already there); for status
// writes and reads that must not race an operation.
void post_to_vpn_owner(const AppHandle& app, std::function<void(std::stop_token)> work);

// The same operations, the caller waiting for the result: for callers that
// are not pool tasks (the owner's own tasks run them inline).
Result<Json> run_vpn_runtime_operation(const AppHandle& app, const VpnRuntimeOperation& operation);
Result<Json> start_vpn_runtime(const AppHandle& app, std::string_view profile_id);
Result<Json> toggle_vpn_runtime(const AppHandle& app, std::string_view profile_id);
Result<Json> stop_vpn_runtime(const AppHandle& app);

// How long the exit waits for its stop before it goes on regardless.
inline constexpr std::chrono::milliseconds kExitDeadline{4000};

// The stop of the exit paths, begun and left to run: a running operation is
// asked to end, then the helper's stop runs on the owner, without any
// administrator prompt, whether or not something seems to run (a root
// sing-box of an earlier run may be up). `done` runs once, on a pool thread,
// when that stop has ended or when the exit deadline (the handle's
// exit_deadline_pause of kExitDeadline) passed first; a helper call still
// running then is killed and reaped. Failures are only logged.
void begin_runtime_stop_before_exit(const AppHandle& app, std::function<void()> done);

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
