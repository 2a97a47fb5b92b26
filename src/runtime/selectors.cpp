#include "runtime/selectors.h"

#include "core/log.h"
#include "core/values.h"
#include "net/http_status.h"
#include "net/url.h"
#include "runtime/control_api.h"
#include "store/login_state.h"

#include <charconv>
#include <optional>

namespace tarv::runtime {

namespace {

constexpr std::string_view kLog = "tarv::runtime::selectors";

// A package "sid": a JSON integer, or a text holding a signed decimal integer.
std::optional<std::int64_t> sid_value(const Json* sid) {
  if (sid == nullptr) return std::nullopt;
  if (sid->is_number_integer()) {
    if (sid->is_number_unsigned()) {
      const auto v = sid->get<std::uint64_t>();
      if (v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
      return static_cast<std::int64_t>(v);
    }
    return sid->get<std::int64_t>();
  }
  if (!sid->is_string()) return std::nullopt;
  std::string_view text = trim_white_space(sid->get_ref<const std::string&>());
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<std::string> chosen_node(const Json& login_data, const store::UserSelection& selection) {
  const Json* packages = field(login_data, "packages");
  if (packages == nullptr || !packages->is_array() || packages->empty()) return std::nullopt;
  const Json* package = &(*packages)[0];
  if (selection.product_sid) {
    for (const auto& candidate : *packages) {
      if (sid_value(field(candidate, "sid")) == selection.product_sid) {
        package = &candidate;
        break;
      }
    }
  }
  const Json* nodes = field(*package, "node");
  if (nodes == nullptr || !nodes->is_array() || nodes->empty()) return std::nullopt;
  auto node_id = [](const Json& node) -> std::optional<std::string> {
    const Json* id = field(node, "id");
    if (id == nullptr || !id->is_string()) return std::nullopt;
    std::string text(trim_white_space(id->get_ref<const std::string&>()));
    if (text.empty()) return std::nullopt;
    return text;
  };
  if (selection.node_id) {
    const std::string wanted(trim_white_space(*selection.node_id));
    if (!wanted.empty()) {
      for (const auto& node : *nodes)
        if (node_id(node) == wanted) return wanted;
    }
  }
  for (const auto& node : *nodes)
    if (auto id = node_id(node)) return id;
  return std::nullopt;
}

void clear_connections(const AppHandle& app, std::stop_token stop) {
  auto response = fetch_control_endpoint(app, "DELETE", "/connections", std::nullopt, 1500, false, std::move(stop));
  if (!response) {
    log::warn(kLog, "[sing-box] Failed to clear connections: " + debug_form(response.error()));
  } else if (response->status < 200 || response->status > 299) {
    log::warn(kLog, "[sing-box] Failed to clear connections: HTTP status " + net::status_with_reason(response->status));
  }
}

}  // namespace

SelectorTargets resolve_runtime_selector_targets(const Json& login_data, const store::Settings& settings,
                                                 const store::UserSelection& selection) {
  const auto node = chosen_node(login_data, selection);
  const std::string node_or_direct = node ? *node : "direct";
  std::string main = "auto";
  std::string other = "direct";
  if (selection.mode_key == "mode.split") {
    main = node_or_direct;
  } else if (selection.mode_key == "mode.direct") {
    main = "direct";
  } else if (selection.mode_key == "mode.global") {
    main = node_or_direct;
    other = node_or_direct;
  }
  return {{"selectorMain", main},
          {"selectorOther", other},
          {"selectorAD", settings.ad_block_primary_enabled ? "block" : "direct"},
          {"selectorPrivacy", settings.privacy_protection_enabled ? "block" : "direct"}};
}

Status select_outbound(const AppHandle& app, std::string_view selector, std::string_view outbound,
                       std::stop_token stop) {
  const std::string path = "/proxies/" + net::form_urlencode(selector);
  auto response = fetch_control_endpoint(app, "PUT", path, Json{{"name", std::string(outbound)}},
                                         kSelectorSwitchTimeoutMs, false, stop);
  if (!response) {
    const auto& error = response.error();
    return fail(error.code, error.message,
                Json{{"details", error.details ? *error.details : Json(nullptr)},
                     {"outboundTag", std::string(outbound)},
                     {"selectorTag", std::string(selector)}});
  }
  if (response->status >= 200 && response->status <= 299) return {};
  auto body = response->read_body(net::deadline_after_ms(kSelectorSwitchTimeoutMs), std::move(stop));
  return fail("SINGBOX_SELECTOR_RESPONSE_ERROR", "sing-box selector update failed",
              Json{{"body", body ? utf8_lossy(*body) : std::string()},
                   {"outboundTag", std::string(outbound)},
                   {"selectorTag", std::string(selector)},
                   {"status", response->status}});
}

Status apply_selectors_from_state(const AppHandle& app, std::string_view reason, std::stop_token stop) {
  if (app.state == nullptr || !app.state->runtime_active.load()) return {};
  auto login = store::load_login_cache_raw(app);
  if (!login) return fail(login.error());
  if (!*login) {
    log::warn(kLog, "[sing-box] Skip selector switch after " + std::string(reason) + ": no login cache");
    return {};
  }
  auto settings = store::load_settings(app);
  if (!settings) return fail(settings.error());
  auto selection = store::load_selection(app);
  if (!selection) return fail(selection.error());
  for (const auto& [selector, outbound] : resolve_runtime_selector_targets(**login, *settings, *selection)) {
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
  for (int attempt = 1; attempt <= kSelectorSyncAttempts; ++attempt) {
    auto applied = apply_selectors_from_state(app, "vpn:start", stop);
    if (applied) return;
    last = applied.error();
    if (attempt < kSelectorSyncAttempts && !pause(kSelectorSyncPauseMs, stop)) break;
  }
  log::warn(kLog, "[sing-box] Failed to sync selectors after process start: Some(" + debug_form(*last) + ")");
}

void spawn_apply_selectors_after_start(const AppHandle& app, std::stop_token stop) {
  app.runtime->spawn([app, stop = std::move(stop)] { apply_selectors_after_start(app, stop); });
}

}  // namespace tarv::runtime
