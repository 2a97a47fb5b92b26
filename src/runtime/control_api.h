#pragma once
// The client side of sing-box's control API: where it listens, the headers
// every request carries, the one request function, a probe that tells our
// sing-box from any other listener, and the wait after a start.
#include "core/app_error.h"
#include "core/app_handle.h"
#include "core/json.h"
#include "net/http.h"

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tarv::runtime {

inline constexpr std::uint64_t kControlProbeTimeoutMs = 1500;
inline constexpr std::uint64_t kControlReadyPauseMs = 300;

// "SINGBOX_CLASH_API_URL", else "http://" + "SINGBOX_CLASH_API_EXTERNAL_CONTROLLER"
// (default: the build's control-API address, "127.0.0.1:16756" unless configured), every trailing "/" removed. Read afresh each call.
std::string control_api_base_url();

// The bearer secret sing-box was configured with: the environment's, else
// this install's; none when neither can be had.
std::optional<std::string> control_api_bearer(const AppHandle& app);

// "Content-Type" first when there is a body, then "Authorization".
std::vector<net::Header> control_headers(const AppHandle& app, bool has_body);

// One request. `path` follows the base URL, or is the whole URL when
// `path_is_url`. The time-out covers the response head; any status is a
// response. Failures: "SINGBOX_CONTROL_TIMEOUT" {"method","timeoutMs","url"},
// "SINGBOX_CONTROL_UNREACHABLE" {"method","reason","url"}. The secret never
// appears in either.
Result<net::HttpResponse> fetch_control_endpoint(const AppHandle& app, std::string_view method,
                                                 std::string_view path, const std::optional<Json>& body,
                                                 std::uint64_t timeout_ms, bool path_is_url = false,
                                                 std::stop_token stop = {});

// Whether our sing-box answers: GET "/version" with our secret is 2xx and its
// body is an object whose "version" text starts with "sing-box". Another
// program on the address, or a sing-box with another secret, is no answer.
bool is_control_api_reachable(const AppHandle& app, std::stop_token stop = {});

// Probes of one readiness wait: 200, unless a test build lowered it.
int control_ready_attempts();

// Probes up to control_ready_attempts() times with 300 ms pauses (the
// handle's pauses) between; "SINGBOX_CONTROL_UNREACHABLE" {"attempts": n}
// when none answered. A stop ends the wait with the same error carrying the
// attempts made.
Status wait_for_control_api_ready(const AppHandle& app, std::stop_token stop = {});

}  // namespace tarv::runtime
