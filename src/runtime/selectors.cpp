/*
 * Turns the stored login cache, settings and selection into four selector/outbound pairs and
 * pushes them to sing-box's control API with PUT requests. It then deletes the open connections.
 * resolve_runtime_selector_targets only computes. apply_selectors_from_state loads the state and
 * reads the template and render options only for the node-routing modes.
 * apply_selectors_after_start waits for the control API, then repeats the whole apply with pauses.
 * The spawn variant runs that on the handle's runtime.
 */
#include "runtime/selectors.h"

#include "core/log.h"
#include "core/values.h"
#include "net/http_status.h"
#include "net/url.h"
#include "runtime/control_api.h"
#include "singbox/render/pipeline.h"
#include "singbox/render/regenerate.h"
#include "store/login_state.h"

#include <optional>

namespace tarv::runtime {

namespace {

// Tag for every log line written here.
constexpr std::string_view kLog = "tarv::runtime::selectors";

// Split and global route through a node; the other modes name fixed outbounds.
bool routes_through_node(std::string_view mode_key) {
  return mode_key == "mode.split" || mode_key == "mode.global";
}

void clear_connections(const AppHandle& app, std::stop_token stop) {
  // A fixed 1500 ms timeout applies. Failures here are only logged, because the selectors have
  // already switched.
  auto response = fetch_control_endpoint(app, "DELETE", "/connections", std::nullopt, 1500, false, std::move(stop));
  if (!response) {
    log::warn(kLog, "[sing-box] Failed to clear connections: " + debug_form(response.error()));
  } else if (response->status < 200 || response->status > 299) {
    log::warn(kLog, "[sing-box] Failed to clear connections: HTTP status " + net::status_with_reason(response->status));
  }
}

}  // namespace

SelectorTargets resolve_runtime_selector_targets(const Json& login_data, const store::Settings& settings,
                                                 const store::UserSelection& selection, const Json& template_root,
                                                 const singbox::RenderOptions& options) {
  // These defaults stay for any mode other than split, global and direct.
  std::string main = "auto";
  std::string other = "direct";
  if (routes_through_node(selection.mode_key)) {
    // The node outbound the render emitted for this state: a selector only
    // accepts its members, and a node named like a group or a builtin is none.
    main = singbox::render_node_target(login_data, selection, template_root, options).value_or("direct");
    if (selection.mode_key == "mode.global") other = main;
  } else if (selection.mode_key == "mode.direct") {
    main = "direct";
  }
  return {{"selectorMain", main},
          {"selectorOther", other},
          {"selectorAD", settings.ad_block_primary_enabled ? "block" : "direct"},
          {"selectorPrivacy", settings.privacy_protection_enabled ? "block" : "direct"}};
}

Status select_outbound(const AppHandle& app, std::string_view selector, std::string_view outbound,
                       std::stop_token stop) {
  const std::string path = "/proxies/" + net::form_urlencode(selector);
  // The stop token is copied here because a body read below may still need it.
  auto response = fetch_control_endpoint(app, "PUT", path, Json{{"name", std::string(outbound)}},
                                         kSelectorSwitchTimeoutMs, false, stop);
  if (!response) {
    const auto& error = response.error();
    // The original details are nested and tagged with the selector and outbound.
    return fail(error.code, error.message,
                Json{{"details", error.details ? *error.details : Json(nullptr)},
                     {"outboundTag", std::string(outbound)},
                     {"selectorTag", std::string(selector)}});
  }
  if (response->status >= 200 && response->status <= 299) return {};
  // The error body gets its own deadline; an unreadable body is reported as empty.
  auto body = response->read_body(net::deadline_after_ms(kSelectorSwitchTimeoutMs), std::move(stop));
  return fail("SINGBOX_SELECTOR_RESPONSE_ERROR", "sing-box selector update failed",
              Json{{"body", body ? utf8_lossy(*body) : std::string()},
                   {"outboundTag", std::string(outbound)},
                   {"selectorTag", std::string(selector)},
                   {"status", response->status}});
}

Status apply_selectors_from_state(const AppHandle& app, std::string_view reason, std::stop_token stop) {
  // A null state or an inactive runtime succeeds without sending any request.
  if (app.state == nullptr || !app.state->runtime_active.load()) return {};
  auto login = store::load_login_cache_raw(app);
  if (!login) return fail(login.error());
  // No login cache is logged and treated as success.
  if (!*login) {
    log::warn(kLog, "[sing-box] Skip selector switch after " + std::string(reason) + ": no login cache");
    return {};
  }
  auto settings = store::load_settings(app);
  if (!settings) return fail(settings.error());
  auto selection = store::load_selection(app);
  if (!selection) return fail(selection.error());
  // The template and options a render reads, for the node the render emits.
  Json template_root = Json::object();
  singbox::RenderOptions options;
  if (routes_through_node(selection->mode_key)) {
    auto read = singbox::read_template_for_region(app, settings->usage_region);
    if (!read) return fail(read.error());
    template_root = std::move(read->second);
    auto rendered_with = singbox::render_options(app);
    if (!rendered_with) return fail(rendered_with.error());
    options = std::move(*rendered_with);
  }
  for (const auto& [selector, outbound] :
       resolve_runtime_selector_targets(**login, *settings, *selection, template_root, options)) {
    // The first failed switch returns at once, so the connections are not cleared.
    if (auto switched = select_outbound(app, selector, outbound, stop); !switched) return switched;
  }
  clear_connections(app, std::move(stop));
  return {};
}

void apply_selectors_after_start(const AppHandle& app, std::stop_token stop) {
  if (auto ready = wait_for_control_api_ready(app, stop); !ready) {
    log::warn(kLog, "[sing-box] Control API did not become ready after process start: " + debug_form(ready.error()));
    return;
  }
  const Sleeper pause = pause_of(app);
  std::optional<AppError> last;
  // With 200 attempts and 300 ms pauses, the loop waits at most 199 pauses, about 59.7 s, plus the
  // request time.
  for (int attempt = 1; attempt <= kSelectorSyncAttempts; ++attempt) {
    auto applied = apply_selectors_from_state(app, "vpn:start", stop);
    if (applied) return;
    last = applied.error();
    // No pause follows the last attempt. A pause returning false, which happens on a stop, ends
    // the retries.
    if (attempt < kSelectorSyncAttempts && !pause(kSelectorSyncPauseMs, stop)) break;
  }
  // last is always set here, because the loop runs at least once and only returns early on
  // success.
  log::warn(kLog, "[sing-box] Failed to sync selectors after process start: Some(" + debug_form(*last) + ")");
}

void spawn_apply_selectors_after_start(const AppHandle& app, std::stop_token stop) {
  // The lambda captures the handle by value and takes over the stop token, so the task does not
  // depend on the caller's objects.
  app.runtime->spawn([app, stop = std::move(stop)] { apply_selectors_after_start(app, stop); });
}

}  // namespace tarv::runtime
