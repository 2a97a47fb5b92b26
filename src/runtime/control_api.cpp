/*
 * Talks to the sing-box control API over HTTP. The base URL and bearer secret come from
 * environment variables, build settings or the stored secret, and each request goes through
 * fetch_control_endpoint. The readiness wait repeats a /version probe, with pauses, until it
 * answers, a stop is requested or the attempts run out.
 */
#include "runtime/control_api.h"

#include "core/build_settings.h"
#include "core/values.h"
#include "singbox/render/paths.h"

#include <algorithm>
#include <utility>

namespace tarv::runtime {

namespace {

bool is_2xx(long status) { return status >= 200 && status <= 299; }

}  // namespace

std::string control_api_base_url() {
  std::string base;
  if (auto url = env_non_empty("SINGBOX_CLASH_API_URL")) {
    base = *url;
  } else {
    auto controller = env_non_empty("SINGBOX_CLASH_API_EXTERNAL_CONTROLLER");
    // The same default the renderer writes into the configuration.
    base = "http://" + (controller ? *controller : build_settings::control_api_default_address());
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::optional<std::string> control_api_bearer(const AppHandle& app) {
  // The environment secret takes precedence. Without a shell no stored secret is looked up, and an
  // empty stored secret means no Authorization header.
  if (auto env = env_non_empty("SINGBOX_CLASH_API_SECRET")) return env;
  if (app.shell == nullptr) return std::nullopt;
  auto secret = singbox::control_api_secret(app);
  if (!secret || secret->empty()) return std::nullopt;
  return *secret;
}

std::vector<net::Header> control_headers(const AppHandle& app, bool has_body) {
  std::vector<net::Header> headers;
  if (has_body) headers.emplace_back("Content-Type", "application/json");
  if (auto secret = control_api_bearer(app)) headers.emplace_back("Authorization", "Bearer " + *secret);
  return headers;
}

Result<net::HttpResponse> fetch_control_endpoint(const AppHandle& app, std::string_view method,
                                                 std::string_view path, const std::optional<Json>& body,
                                                 std::uint64_t timeout_ms, bool path_is_url, std::stop_token stop) {
  // With path_is_url the path is used as the complete URL and the base is not prepended.
  const std::string url = path_is_url ? std::string(path) : control_api_base_url() + std::string(path);
  net::HttpRequest request;
  request.method = std::string(method);
  request.url = url;
  request.headers = control_headers(app, body.has_value());
  if (body) request.body = body->dump();
  auto response = net::send_request(*app.http, request, net::deadline_after_ms(timeout_ms), std::move(stop));
  if (response) return std::move(*response);
  // Only a time-out failure kind becomes SINGBOX_CONTROL_TIMEOUT; every other kind is reported as
  // unreachable with the transport's reason.
  if (response.error().kind == net::FailureKind::Timeout) {
    return fail("SINGBOX_CONTROL_TIMEOUT", "Timed out while talking to sing-box control API",
                Json{{"method", std::string(method)}, {"timeoutMs", timeout_ms}, {"url", url}});
  }
  return fail("SINGBOX_CONTROL_UNREACHABLE", "Cannot reach sing-box control API",
              Json{{"method", std::string(method)}, {"reason", response.error().reason}, {"url", url}});
}

bool is_control_api_reachable(const AppHandle& app, std::stop_token stop) {
  // The body read shares the probe's deadline, so a listener that sends a
  // head and then stalls cannot hold a toggle longer than the probe.
  const auto deadline = net::deadline_after_ms(kControlProbeTimeoutMs);
  auto response = fetch_control_endpoint(app, "GET", "/version", std::nullopt, kControlProbeTimeoutMs, false, stop);
  // Any failure or a non-2xx status counts as unreachable. The answer must also be a JSON object
  // whose "version" string starts with "sing-box", so another service on the port does not pass.
  if (!response || !is_2xx(response->status)) return false;
  auto body = response->read_body(deadline, stop);
  if (!body) return false;
  Json answer;
  if (!parse_json(*body, answer) || !answer.is_object()) return false;
  const auto version = answer.find("version");
  return version != answer.end() && version->is_string() &&
         version->get_ref<const std::string&>().starts_with("sing-box");
}

// The configured count is held between 1 and 200: 0 gives one attempt and 500 gives 200.
int control_ready_attempts() { return std::clamp(build_settings::control_ready_attempts(), 1, 200); }

Status wait_for_control_api_ready(const AppHandle& app, std::stop_token stop) {
  const Sleeper pause = pause_of(app);
  const int limit = control_ready_attempts();
  int attempts = 0;
  // The probe runs before any pause, and no pause follows the last attempt. A stop request or a
  // pause answering false ends the loop early; attempts then holds the number of probes that ran.
  for (int attempt = 1; attempt <= limit; ++attempt) {
    attempts = attempt;
    if (is_control_api_reachable(app, stop)) return {};
    if (stop.stop_requested()) break;
    if (attempt < limit && !pause(kControlReadyPauseMs, stop)) break;
  }
  return fail("SINGBOX_CONTROL_UNREACHABLE", "Cannot reach sing-box control API after process start",
              Json{{"attempts", attempts}});
}

}  // namespace tarv::runtime
