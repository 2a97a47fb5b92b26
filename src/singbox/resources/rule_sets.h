#pragma once
// Background refresh of the current region's remote rule sets in the runtime
// root's "rules" directory. Best effort: only the log tells what happened.
#include "core/app_handle.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarv::singbox {

inline constexpr std::int64_t kRuleSetMaxAgeSeconds = 86'400;
inline constexpr std::uint64_t kRuleSetTimeoutMs = 60'000;

// A file name the renderer would write: [A-Za-z0-9._-]+, not "." or "..".
bool is_safe_rule_set_name(std::string_view name);

// One refresh, inline: each remote rule set of the region's template, one
// after the other, downloaded when missing, future-dated or a day old.
void refresh_rule_sets(const AppHandle& app, std::chrono::system_clock::time_point now,
                       std::uint64_t timeout_ms = kRuleSetTimeoutMs);

// Starts one refresh as its own background task and returns.
void spawn_rule_set_refresh(const AppHandle& app);

}  // namespace tarv::singbox
