#pragma once
// The latency figure of one node, by sing-box's delay test through the
// control API (mode "connect") or by a plain TCP connect (any other mode).
// Never fails: every problem gives a null figure.
#include "core/app_handle.h"
#include "core/json.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tarv::runtime {

inline constexpr std::uint64_t kDelayTestTimeoutMs = 8000;
inline constexpr std::uint64_t kDelayRequestTimeoutMs = kDelayTestTimeoutMs + 1500;
inline constexpr std::chrono::milliseconds kTcpConnectTimeout{5000};

// {"latencyMs": positive integer or null, "nodeId": node_id}.
Json test_node_latency(const AppHandle& app, std::string_view node_id, const std::optional<Json>& node,
                       std::string_view mode);

// Host ("[...]" unwrapped, trimmed) and port ("client_port" 1-65535, 22 for
// hysteria2); none when either is unusable.
std::optional<std::pair<std::string, std::uint16_t>> resolve_tcp_test_target(const Json& node);

// The first positive figure of "delay", "latency", "value" in a delay answer.
std::optional<std::uint64_t> parse_delay_answer(const Json& body);

// "{base}/proxies/{tag}/delay?timeout=8000&url={probe}", both encoded; the
// probe is the build's delay-test setting.
std::string delay_test_url(std::string_view tag);

std::optional<std::uint64_t> test_outbound_delay(const AppHandle& app, std::string_view tag);
// Milliseconds (at least 1) of one connect to the first resolved address, on
// the blocking pool; none on any failure.
std::optional<std::uint64_t> measure_tcp_latency(const AppHandle& app, const Json& node,
                                                 std::chrono::milliseconds timeout = kTcpConnectTimeout);

}  // namespace tarv::runtime
