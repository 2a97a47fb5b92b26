/*
 * Carries start, stop and toggle of the privileged sing-box runtime from the public entry points
 * to the VPN owner's serial executor. post_vpn_runtime_operation claims the shared
 * vpn_operation_in_progress flag and posts the work; run_on_owner runs the matching inner sequence
 * and clears the flag before it replies. A start first adopts a sing-box that already answers.
 * Otherwise it loads login, settings and selection, has the helper start the binary, waits for
 * readiness, and tears down whatever came up on failure. The exit path cancels the running
 * operation, queues a stop and races it against a deadline.
 */
#include "runtime/operations.h"

#include "core/log.h"
#include "core/loop_thread.h"
#include "core/serial_executor.h"
#include "core/values.h"
#include "runtime/control_api.h"
#include "runtime/privileged_runner.h"
#include "runtime/selectors.h"
#include "runtime/status.h"
#include "runtime/traffic.h"
#include "singbox/resources/start_files.h"
#include "store/login_state.h"
#include "store/settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <atomic>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

namespace tarv::runtime {

namespace {

constexpr std::string_view kVpnLog = "tarv::runtime";
constexpr std::string_view kSingboxLog = "tarv::runtime::singbox";
constexpr std::size_t kLogTailLines = 40;

bool exiting(const AppHandle& app) { return app.state->exit_requested.load(); }

// The helper's start or stop: sudo without a prompt while the installed
// helper is current and the rule lets it, else the administrator prompt.
// Nobody is there to answer a prompt once the client exits: none is shown.
Status run_helper(const AppHandle& app, std::string_view mode, const OptionalPath& executable,
                  const OptionalPath& config, std::stop_token stop) {
  // The quiet run is tried only for an up-to-date helper script. Its error is final, while a false
  // answer falls through to the prompted run.
  if (is_script_up_to_date(app)) {
    auto quiet = run_runtime_noninteractive(app, mode, executable, config, stop);
    if (!quiet) return fail(quiet.error());
    if (*quiet) return {};
  }
  // The exit check comes after the quiet attempt, so during exit a current helper can still stop
  // the runtime; only the prompted run is refused.
  if (exiting(app)) {
    return fail("VPN_EXIT_PROMPT_SKIPPED", "The helper cannot run without the administrator prompt while exiting",
                Json{{"mode", std::string(mode)}});
  }
  return run_runtime_with_sudo(app, mode, executable, config, std::move(stop));
}

Result<Json> adopt_running_runtime(const AppHandle& app, std::string_view profile_id, std::stop_token stop) {
  // No files are prepared and the helper is not run: the probe already matched our secret and a
  // sing-box version.
  app.state->runtime_active.store(true);
  set_vpn_status_with_connected_at_ms(app, "connected", std::nullopt, std::nullopt);
  log::info(kSingboxLog, "[sing-box] Adopted reachable runtime profile=" + std::string(profile_id));
  spawn_apply_selectors_after_start(app, std::move(stop));
  return current_vpn_status_value(app);
}

Status privileged_start(const AppHandle& app, std::string_view profile_id, const Json& login,
                        const store::Settings& settings, const store::UserSelection& selection,
                        std::stop_token stop) {
  // A preparation failure returns before the helper runs; its binary and config paths are what the
  // helper gets.
  auto files = singbox::prepare_runtime_start_files(app, login, settings, selection, stop);
  if (!files) return fail(files.error());
  const auto& binary = files->binary_path;
  const auto& config = files->build.config_path;
  if (auto started = run_helper(app, "start", binary, config, stop); !started) return started;

  // Readiness is awaited only once the helper has reported success.
  auto ready = wait_for_control_api_ready(app, stop);
  if (ready) {
    app.state->runtime_active.store(true);
    set_vpn_status_with_connected_at_ms(app, "connected", std::nullopt, std::nullopt);
    log::info(kSingboxLog, "[sing-box] macOS privileged TUN runtime started profile=" + std::string(profile_id) +
                               " binary=" + path_to_string(binary) + " config=" + path_to_string(config));
    spawn_apply_selectors_after_start(app, std::move(stop));
    return {};
  }
  // A stopped wait made fewer probes than the full count.
  Json attempts = control_ready_attempts();
  // When the wait's error has no attempts detail, the full count stands; otherwise the count
  // actually made is copied over.
  if (const Json* made = ready.error().details ? field(*ready.error().details, "attempts") : nullptr) attempts = *made;
  // The tail is read under the same stop, so a stopped start does not hang on the read. The tail,
  // or the text saying why it could not be read, goes into the log, the message and the stderr
  // detail.
  const std::string tail = runtime_log_tail(privileged_layout(app).log_file, stop);
  log::error(kSingboxLog, "[sing-box] wait_for_control_api_ready failed. macos log file content:\n" + tail);
  return fail("SINGBOX_CONTROL_UNREACHABLE", "无法连接 sing-box 控制接口。\n\n内核最新日志：\n" + tail,
              Json{{"attempts", attempts}, {"stderr", tail}});
}

Result<Json> run_operation_inner(const AppHandle& app, const VpnRuntimeOperation& operation, std::stop_token stop) {
  using Kind = VpnRuntimeOperation::Kind;
  switch (operation.kind) {
    case Kind::Start: return start_vpn_runtime_inner(app, operation.profile_id, std::move(stop));
    case Kind::Stop: return stop_vpn_runtime_inner(app, std::move(stop));
    case Kind::Toggle: return toggle_vpn_runtime_inner(app, operation.profile_id, std::move(stop));
  }
  // Reached only for a Kind value outside the three enumerators.
  return fail("INTERNAL_ERROR", "unknown VPN operation");
}

AppError operation_in_progress() {
  return app_error("VPN_OPERATION_IN_PROGRESS", "A VPN runtime operation is already in progress");
}

// Holds the one-operation guard and lets it go however the operation ends.
struct GuardRelease {
  // A reference to the shared flag, so the state must outlive the guard.
  std::atomic<bool>& flag;
  ~GuardRelease() { flag.store(false); }
};

// One operation on the owner: the guard is let go before the reply, also
// when the operation throws.
void run_on_owner(const AppHandle& app, const VpnRuntimeOperation& operation, const OperationReply& reply,
                  std::stop_token stop) {
  Result<Json> out;
  {
    // This scope closes before the reply is called, so a reply that posts another operation finds
    // the flag clear.
    GuardRelease release{app.state->vpn_operation_in_progress};
    try {
      // An operation accepted just before the exit began must not bring a
      // runtime up behind it.
      out = exiting(app) && operation.kind != VpnRuntimeOperation::Kind::Stop
                ? Result<Json>(std::unexpected(operation_in_progress()))
                : run_operation_inner(app, operation, std::move(stop));
    } catch (const std::exception& e) {
      // Exceptions become INTERNAL_ERROR results so the reply still runs, and a caller waiting on
      // a future is not left waiting.
      out = std::unexpected(app_error("INTERNAL_ERROR", e.what()));
    } catch (...) {
      out = std::unexpected(app_error("INTERNAL_ERROR", "VPN operation failed"));
    }
  }
  // An empty reply drops the result.
  if (reply) reply(std::move(out));
}

}  // namespace

void post_to_vpn_owner(const AppHandle& app, std::function<void(std::stop_token)> work) {
  SerialExecutor* executor = app.vpn_operations;
  // Without an executor the work runs inline with a default token that never reports a stop.
  if (executor == nullptr) return work({});
  // On the owner's own thread the work runs at once, so a caller there has its result before this
  // returns.
  if (executor->running_in_this_thread()) return work(executor->stop_token());
  executor->post(std::move(work));
}

void post_vpn_runtime_operation(const AppHandle& app, VpnRuntimeOperation operation, OperationReply reply) {
  auto& state = *app.state;
  // exchange sets the flag and returns the old value in one step, so of two racing callers only
  // one proceeds; the other is refused on its own thread.
  if (state.vpn_operation_in_progress.exchange(true)) {
    if (reply) reply(std::unexpected(operation_in_progress()));
    return;
  }
  using Kind = VpnRuntimeOperation::Kind;
  switch (operation.kind) {
    case Kind::Start: log::info(kVpnLog, "[vpn] operation=start profile=" + operation.profile_id); break;
    case Kind::Stop: log::info(kVpnLog, "[vpn] operation=stop"); break;
    case Kind::Toggle: log::info(kVpnLog, "[vpn] operation=toggle profile=" + operation.profile_id); break;
  }
  // app is captured by value and operation and reply are moved in, so the task does not refer to
  // the caller's frame.
  post_to_vpn_owner(app, [app, operation = std::move(operation), reply = std::move(reply)](std::stop_token stop) {
    run_on_owner(app, operation, reply, std::move(stop));
  });
}


// Reads the whole file, checks that it is UTF-8, then keeps a sliding window of its last
// kLogTailLines lines.
std::string runtime_log_tail(const std::filesystem::path& log_file, std::stop_token stop) {
  const std::string read_failure = "无法读取日志文件 " + path_to_string(log_file) + ": ";
  const int fd = ::open(log_file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return read_failure + std::strerror(errno);
  std::string text;
  char buffer[65536];
  for (;;) {
    // The stop is checked between reads only, not during one.
    if (stop.stop_requested()) {
      ::close(fd);
      return read_failure + "reading was stopped";
    }
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return read_failure + std::strerror(error);
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // The whole file is checked, not only the tail, so one bad byte anywhere turns the result into
  // the failure text.
  if (!is_valid_utf8(text)) return read_failure + "stream did not contain valid UTF-8";
  std::deque<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Only a line ended by '\n' loses a trailing '\r'. A final '\n' adds no empty last line,
    // because the loop ends once start reaches the end.
    if (end != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (lines.size() > kLogTailLines) lines.pop_front();
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::string tail;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) tail += '\n';
    tail += lines[i];
  }
  return tail;
}

std::string disconnecting_status_text(const AppHandle& app) {
  auto settings = store::load_settings(app);
  const std::string language = settings ? settings->language : "en-US";
  return native_message(app, language, "vpn.status.disconnecting");
}

Result<Json> stop_vpn_runtime_inner(const AppHandle& app, std::stop_token stop) {
  // While the helper runs, the status shows connected with the disconnecting text. A helper
  // failure returns here with that status still set.
  set_vpn_status_with_connected_at_ms(app, "connected", disconnecting_status_text(app), std::nullopt);
  if (auto stopped = run_helper(app, "stop", std::nullopt, std::nullopt, std::move(stop)); !stopped)
    return fail(stopped.error());
  // The active flag and the traffic counters are reset only after the helper succeeded.
  app.state->runtime_active.store(false);
  reset_traffic_snapshot(*app.state);
  set_vpn_status_with_connected_at_ms(app, "disconnected", std::nullopt, std::nullopt);
  return current_vpn_status_value(app);
}

Result<Json> start_vpn_runtime_inner(const AppHandle& app, std::string_view profile_id, std::stop_token stop) {
  // A sing-box that already answers is adopted before any login is loaded, so that case needs no
  // stored login.
  if (is_control_api_reachable(app, stop)) return adopt_running_runtime(app, profile_id, stop);
  auto login = store::load_login_cache_raw(app);
  if (!login) return fail(login.error());
  // The outer Result reports a read failure; an empty inner value means no login is stored.
  if (!*login) return fail("AUTH_REAUTH_REQUIRED", "Please login again to continue");
  auto settings = store::load_settings(app);
  if (!settings) return fail(settings.error());
  auto selection = store::load_selection(app);
  if (!selection) return fail(selection.error());

  // Connecting is shown only after all three loads succeeded, so a load failure leaves the status
  // as it was.
  set_vpn_status_with_connected_at_ms(app, "connecting", std::nullopt, std::nullopt);
  auto started = privileged_start(app, profile_id, **login, *settings, *selection, stop);
  if (started) return current_vpn_status_value(app);

  // Whatever the helper may have started goes down again, also when the start
  // was stopped: then under the owner's fresh token, which only the exit
  // deadline trips (and, the exit having begun, without a prompt). The
  // start's own failure is what the caller hears.
  std::stop_token road_stop;
  // When the start was not stopped, road_stop stays default-constructed and never reports a stop,
  // so that teardown runs to its end.
  if (stop.stop_requested() && app.vpn_operations != nullptr) road_stop = app.vpn_operations->stop_token();
  (void)stop_vpn_runtime_inner(app, road_stop);
  app.state->runtime_active.store(false);
  reset_traffic_snapshot(*app.state);
  // Set after the teardown, so the error status replaces the disconnected status the teardown
  // left.
  set_vpn_status_with_connected_at_ms(app, "error", started.error().message, std::nullopt);
  return fail(started.error());
}

Result<Json> toggle_vpn_runtime_inner(const AppHandle& app, std::string_view profile_id, std::stop_token stop) {
  if (is_control_api_reachable(app, stop)) {
    log::info(kVpnLog, "[vpn] toggle resolved action=stop localRuntime=true");
    // A reachable runtime is marked active and connected before the stop, so the status matches
    // what is about to be stopped.
    app.state->runtime_active.store(true);
    set_vpn_status_with_connected_at_ms(app, "connected", std::nullopt, std::nullopt);
    return stop_vpn_runtime_inner(app, std::move(stop));
  }
  log::info(kVpnLog, "[vpn] toggle resolved action=start localRuntime=false");
  return start_vpn_runtime_inner(app, profile_id, std::move(stop));
}

Result<Json> run_vpn_runtime_operation(const AppHandle& app, const VpnRuntimeOperation& operation) {
  SerialExecutor* executor = app.vpn_operations;
  std::optional<Result<Json>> inline_result;
  // Here post runs the operation synchronously through post_to_vpn_owner, so the reply has filled
  // inline_result before post returns; a refusal fills it too.
  if (executor == nullptr || executor->running_in_this_thread()) {
    post_vpn_runtime_operation(app, operation, [&](Result<Json> r) { inline_result = std::move(r); });
    return std::move(*inline_result);
  }
  // Held by shared_ptr because a std::function needs a copyable callable, and a promise cannot be
  // copied.
  auto promise = std::make_shared<std::promise<Result<Json>>>();
  auto answer = promise->get_future();
  post_vpn_runtime_operation(app, operation, [promise](Result<Json> r) { promise->set_value(std::move(r)); });
  expect_may_block("a VPN operation");
  return answer.get();
}

Result<Json> start_vpn_runtime(const AppHandle& app, std::string_view profile_id) {
  return run_vpn_runtime_operation(app, {VpnRuntimeOperation::Kind::Start, std::string(profile_id)});
}

Result<Json> toggle_vpn_runtime(const AppHandle& app, std::string_view profile_id) {
  return run_vpn_runtime_operation(app, {VpnRuntimeOperation::Kind::Toggle, std::string(profile_id)});
}

Result<Json> stop_vpn_runtime(const AppHandle& app) {
  return run_vpn_runtime_operation(app, {VpnRuntimeOperation::Kind::Stop, {}});
}

namespace {

// The exit's stop on the owner: everything posted before it has ended, so
// the guard is free unless an operation was accepted just now (it will be
// refused when its turn comes); the stop runs either way.
void stop_on_owner_before_exit(const AppHandle& app, std::stop_token stop) {
  auto& guard = app.state->vpn_operation_in_progress;
  // held says whether an operation accepted just now owns the flag. The stop runs either way, but
  // then the flag is left for that operation's run_on_owner to clear.
  const bool held = guard.exchange(true);
  log::info(kVpnLog, "[vpn] operation=stop");
  Result<Json> stopped;
  try {
    stopped = stop_vpn_runtime_inner(app, std::move(stop));
  } catch (const std::exception& e) {
    stopped = std::unexpected(app_error("INTERNAL_ERROR", e.what()));
  }
  if (!held) guard.store(false);
  if (!stopped) {
    // Only logged: the exit goes on whatever the stop returned.
    log::warn("tarv::runtime", "[app] Failed to stop VPN runtime before exit: " + debug_form(stopped.error()));
  }
}

}  // namespace

void begin_runtime_stop_before_exit(const AppHandle& app, std::function<void()> done) {
  // done can be reached from the owner's stop task or from the deadline task; fired lets only the
  // first of them call it.
  struct Once {
    std::atomic<bool> fired{false};
    std::function<void()> done;
    std::stop_source stop_ended;
    void fire() {
      // The stop is requested on every fire and before the fired check, so the deadline pause is
      // woken even when the deadline side already fired.
      stop_ended.request_stop();
      if (!fired.exchange(true) && done) done();
    }
  };
  auto once = std::make_shared<Once>();
  once->done = std::move(done);
  SerialExecutor* executor = app.vpn_operations;
  if (executor == nullptr) {
    // Without an executor the stop runs on the calling thread, and done runs there too.
    stop_on_owner_before_exit(app, {});
    once->fire();
    return;
  }
  // A running operation (a start waiting for sing-box, say) ends first: left
  // behind, it would bring up a root runtime after the client has gone. A
  // stopped start brings down what it started itself.
  executor->request_stop();
  executor->post([app, once](std::stop_token stop) {
    stop_on_owner_before_exit(app, std::move(stop));
    once->fire();
  });
  // The deadline waits on the blocking pool, off the task pool's threads.
  app.runtime->spawn_blocking([app, once, executor] {
    // A false return means the pause was woken by stop_ended before the deadline, and this task
    // ends without acting.
    if (!exit_deadline_pause_of(app)(static_cast<std::uint64_t>(kExitDeadline.count()), once->stop_ended.get_token()))
      return;
    log::warn(kVpnLog, "[app] The VPN stop did not end before the exit deadline");
    // The helper call still running is killed and reaped.
    executor->request_stop();
    // This runs done while the stop task may still be running; that task's later fire finds fired
    // set and does not call done again.
    once->fire();
  });
}

}  // namespace tarv::runtime
