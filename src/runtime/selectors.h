#pragma once
// Pushes the stored selection and blocking settings to a running sing-box as
// selector switches, then closes open connections so new traffic follows.
#include "core/app_error.h"
#include "core/app_handle.h"
#include "core/json.h"
#include "singbox/render/paths.h"
#include "store/settings.h"

#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarv::runtime {

inline constexpr std::uint64_t kSelectorSwitchTimeoutMs = 2500;
inline constexpr int kSelectorSyncAttempts = 200;
inline constexpr std::uint64_t kSelectorSyncPauseMs = 300;

// (selector tag, outbound tag) for "selectorMain", "selectorOther",
// "selectorAD", "selectorPrivacy", in that order. Split and global take the
// node outbound a render of this state with `template_root` and `options`
// emits (singbox::render_node_target), "direct" when it emits none.
using SelectorTargets = std::vector<std::pair<std::string, std::string>>;
SelectorTargets resolve_runtime_selector_targets(const Json& login_data, const store::Settings& settings,
                                                 const store::UserSelection& selection, const Json& template_root,
                                                 const singbox::RenderOptions& options);

// PUT "/proxies/{selector}" {"name": outbound}.
Status select_outbound(const AppHandle& app, std::string_view selector, std::string_view outbound,
                       std::stop_token stop = {});

// Succeeds at once when the runtime is not active. Split and global also read
// the region's template and the render options; a failure there is returned
// before any request. `reason` names the trigger
// ("settings:set", "selection:set", "tray:mode", "vpn:start") in log lines.
// Blocks the calling task. The first failed switch ends the call; after four
// successes the open connections are cleared (a failure there is only logged).
// A stop ends the request under way and sends no further one.
Status apply_selectors_from_state(const AppHandle& app, std::string_view reason, std::stop_token stop = {});

// Background: waits for the control API, then retries the switch with the
// handle's pauses until it succeeds or the attempts run out; logs the outcome.
// A stop (the exit's) ends the wait and the retries early.
void spawn_apply_selectors_after_start(const AppHandle& app, std::stop_token stop = {});
// The same task's body, run on the caller's thread.
void apply_selectors_after_start(const AppHandle& app, std::stop_token stop = {});

}  // namespace tarv::runtime
