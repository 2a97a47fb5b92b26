#include "runtime/operations.h"

#include "core/log.h"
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
#include <deque>
#include <future>
#include <stop_token>
#include <utility>

namespace tarv::runtime {

namespace {

constexpr std::string_view kVpnLog = "tarv::runtime";
constexpr std::string_view kSingboxLog = "tarv::runtime::singbox";
constexpr std::size_t kLogTailLines = 40;

// The helper's start or stop: sudo without a prompt while the installed
// helper is current and the rule lets it, else the administrator prompt.
Status run_helper(const AppHandle& app, std::string_view mode, const OptionalPath& executable,
                  const OptionalPath& config, std::stop_token stop) {
  if (is_script_up_to_date(app)) {
    auto quiet = run_runtime_noninteractive(app, mode, executable, config, stop);
    if (!quiet) return fail(quiet.error());
    if (*quiet) return {};
  }
  return run_runtime_with_sudo(app, mode, executable, config, std::move(stop));
}

Result<Json> adopt_running_runtime(const AppHandle& app, std::string_view profile_id, std::stop_token stop) {
  app.state->runtime_active.store(true);
  set_vpn_status_with_connected_at_ms(app, "connected", std::nullopt, std::nullopt);
  log::info(kSingboxLog, "[sing-box] Adopted reachable runtime profile=" + std::string(profile_id));
  spawn_apply_selectors_after_start(app, std::move(stop));
  return current_vpn_status_value(app);
}

Status privileged_start(const AppHandle& app, std::string_view profile_id, const Json& login,
                        const store::Settings& settings, const store::UserSelection& selection,
                        std::stop_token stop) {
  auto files = singbox::prepare_runtime_start_files(app, login, settings, selection);
  if (!files) return fail(files.error());
  const auto& binary = files->binary_path;
  const auto& config = files->build.config_path;
  if (auto started = run_helper(app, "start", binary, config, stop); !started) return started;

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
  if (const Json* made = ready.error().details ? field(*ready.error().details, "attempts") : nullptr) attempts = *made;
  const std::string tail = runtime_log_tail(privileged_layout(app).log_file, stop);
  log::error(kSingboxLog, "[sing-box] wait_for_control_api_ready failed. macos log file content:\n" + tail);
  return fail("SINGBOX_CONTROL_UNREACHABLE", "无法连接 sing-box 控制接口。\n\n内核最新日志：\n" + tail,
              Json{{"attempts", attempts}, {"stderr", tail}});
}

// Runs the work where VPN operations run and waits for it; the work gets the
// executor's stop token (none without an executor).
Result<Json> run_serially(const AppHandle& app, std::function<Result<Json>(std::stop_token)> work) {
  SerialExecutor* executor = app.vpn_operations;
  if (executor == nullptr) return work({});
  if (executor->running_in_this_thread()) return work(executor->stop_token());
  auto task = std::make_shared<std::packaged_task<Result<Json>(std::stop_token)>>(std::move(work));
  auto result = task->get_future();
  executor->post([task](std::stop_token stop) { (*task)(std::move(stop)); });
  return result.get();
}

}  // namespace

std::string runtime_log_tail(const std::filesystem::path& log_file, std::stop_token stop) {
  const std::string read_failure = "无法读取日志文件 " + path_to_string(log_file) + ": ";
  const int fd = ::open(log_file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return read_failure + std::strerror(errno);
  std::string text;
  char buffer[65536];
  for (;;) {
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
  if (!is_valid_utf8(text)) return read_failure + "stream did not contain valid UTF-8";
  std::deque<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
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
  set_vpn_status_with_connected_at_ms(app, "connected", disconnecting_status_text(app), std::nullopt);
  if (auto stopped = run_helper(app, "stop", std::nullopt, std::nullopt, std::move(stop)); !stopped)
    return fail(stopped.error());
  app.state->runtime_active.store(false);
  reset_traffic_snapshot(*app.state);
  set_vpn_status_with_connected_at_ms(app, "disconnected", std::nullopt, std::nullopt);
  return current_vpn_status_value(app);
}

Result<Json> start_vpn_runtime_inner(const AppHandle& app, std::string_view profile_id, std::stop_token stop) {
  if (is_control_api_reachable(app, stop)) return adopt_running_runtime(app, profile_id, stop);
  auto login = store::load_login_cache_raw(app);
  if (!login) return fail(login.error());
  if (!*login) return fail("AUTH_REAUTH_REQUIRED", "Please login again to continue");
  auto settings = store::load_settings(app);
  if (!settings) return fail(settings.error());
  auto selection = store::load_selection(app);
  if (!selection) return fail(selection.error());

  set_vpn_status_with_connected_at_ms(app, "connecting", std::nullopt, std::nullopt);
  auto started = privileged_start(app, profile_id, **login, *settings, *selection, stop);
  if (started) return current_vpn_status_value(app);

  // Whatever the helper may have started goes down again, also when the start
  // was stopped (so this stop takes no token); the start's own failure is what
  // the caller hears.
  (void)stop_vpn_runtime_inner(app);
  app.state->runtime_active.store(false);
  reset_traffic_snapshot(*app.state);
  set_vpn_status_with_connected_at_ms(app, "error", started.error().message, std::nullopt);
  return fail(started.error());
}

Result<Json> toggle_vpn_runtime_inner(const AppHandle& app, std::string_view profile_id, std::stop_token stop) {
  if (is_control_api_reachable(app, stop)) {
    log::info(kVpnLog, "[vpn] toggle resolved action=stop localRuntime=true");
    app.state->runtime_active.store(true);
    set_vpn_status_with_connected_at_ms(app, "connected", std::nullopt, std::nullopt);
    return stop_vpn_runtime_inner(app, std::move(stop));
  }
  log::info(kVpnLog, "[vpn] toggle resolved action=start localRuntime=false");
  return start_vpn_runtime_inner(app, profile_id, std::move(stop));
}

Result<Json> run_vpn_runtime_operation(const AppHandle& app, const VpnRuntimeOperation& operation) {
  auto& state = *app.state;
  if (state.vpn_operation_in_progress.exchange(true)) {
    return fail("VPN_OPERATION_IN_PROGRESS", "A VPN runtime operation is already in progress");
  }
  using Kind = VpnRuntimeOperation::Kind;
  switch (operation.kind) {
    case Kind::Start: log::info(kVpnLog, "[vpn] operation=start profile=" + operation.profile_id); break;
    case Kind::Stop: log::info(kVpnLog, "[vpn] operation=stop"); break;
    case Kind::Toggle: log::info(kVpnLog, "[vpn] operation=toggle profile=" + operation.profile_id); break;
  }
  auto result = run_serially(app, [&app, &operation, &state](std::stop_token stop) -> Result<Json> {
    Result<Json> out = operation.kind == Kind::Start  ? start_vpn_runtime_inner(app, operation.profile_id, stop)
                       : operation.kind == Kind::Stop ? stop_vpn_runtime_inner(app, stop)
                                                      : toggle_vpn_runtime_inner(app, operation.profile_id, stop);
    state.vpn_operation_in_progress.store(false);
    return out;
  });
  return result;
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

void stop_runtime_before_exit(const AppHandle& app) {
  // An operation still running (a start waiting minutes for sing-box, say)
  // is asked to end first: left behind, it would bring up a root runtime
  // after the client has gone. A stopped start brings down what it started
  // itself. Background work of earlier operations ends with it.
  if (SerialExecutor* executor = app.vpn_operations; executor && !executor->running_in_this_thread()) {
    executor->request_stop();
    executor->wait_idle();
  }
  // Nothing of ours runs: quitting must not ask for the administrator's
  // password, nor wait for a prompt nobody can answer.
  if (!app.state->runtime_active.load() && !is_control_api_reachable(app)) return;
  if (auto stopped = stop_vpn_runtime(app); !stopped) {
    log::warn("tarv::runtime", "[app] Failed to stop VPN runtime before exit: " + debug_form(stopped.error()));
  }
}

}  // namespace tarv::runtime
