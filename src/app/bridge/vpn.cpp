#include "app/bridge/vpn.h"

#include "api/api.h"
#include "api/login_data.h"
#include "core/values.h"
#include "runtime/latency.h"
#include "runtime/operations.h"
#include "runtime/status.h"
#include "store/login_state.h"
#include "store/settings.h"

#include <cmath>
#include <future>
#include <set>
#include <string>
#include <vector>

namespace tarv::channels {

namespace {

constexpr std::size_t kLatencyChunk = 5;

Result<std::string> profile_id_of(const Json& payload) {
  const Json* id = payload.is_object() ? field(payload, "profileId") : nullptr;
  if (id == nullptr || !id->is_string()) return fail(validation_error("profileId is required"));
  std::string trimmed(trim_white_space(id->get_ref<const std::string&>()));
  if (trimmed.empty()) return fail(validation_error("profileId is required"));
  return trimmed;
}

bool positive_number(const Json& value) {
  return value.is_number() && std::isfinite(value.get<double>()) && value.get<double>() > 0;
}

}  // namespace

std::vector<std::string> normalize_node_ids(const Json* value) {
  std::set<std::string> ids;
  if (value != nullptr && value->is_array()) {
    for (const auto& item : *value) {
      if (!item.is_string()) continue;
      std::string id(trim_white_space(item.get_ref<const std::string&>()));
      if (!id.empty()) ids.insert(std::move(id));
    }
  }
  return {ids.begin(), ids.end()};
}

Status validate_latency_upload(const Json& payload) {
  if (!payload.is_object()) return fail(validation_error("payload is required"));
  const Json* tested_at = field(payload, "tested_at");
  if (tested_at == nullptr || !positive_number(*tested_at))
    return fail(validation_error("tested_at must be a positive number"));
  const Json* latencies = field(payload, "latencies");
  if (latencies == nullptr || !latencies->is_object()) return fail(validation_error("latencies must be an object"));
  for (const auto& [id, value] : latencies->items()) {
    if (trim_white_space(id).empty()) return fail(validation_error("latencies cannot contain empty node ids"));
    if (!value.is_null() && !positive_number(value))
      return fail(validation_error("latencies values must be positive numbers or null"));
  }
  return {};
}

Result<Json> vpn_start(const AppHandle& app, const WindowRef&, const Json& payload) {
  auto id = profile_id_of(payload);
  if (!id) return fail(id.error());
  return runtime::start_vpn_runtime(app, *id);
}

Result<Json> vpn_toggle(const AppHandle& app, const WindowRef&, const Json& payload) {
  auto id = profile_id_of(payload);
  if (!id) return fail(id.error());
  return runtime::toggle_vpn_runtime(app, *id);
}

Result<Json> vpn_stop(const AppHandle& app, const WindowRef&, const Json&) { return runtime::stop_vpn_runtime(app); }

Result<Json> vpn_get_status(const AppHandle& app, const WindowRef&, const Json&) {
  return runtime::sync_vpn_runtime_status(app);
}

Result<Json> vpn_get_traffic(const AppHandle& app, const WindowRef&, const Json&) {
  return runtime::get_traffic_snapshot(app);
}

Result<Json> singbox_download_get_status(const AppHandle& app, const WindowRef&, const Json&) {
  return download_status_value(*app.state);
}

Result<Json> node_latency_test(const AppHandle& app, const WindowRef&, const Json& payload) {
  auto settings = store::load_settings(app);
  if (!settings) return fail(settings.error());
  const std::string mode = settings->latency_test_mode;
  const auto ids = normalize_node_ids(payload.is_object() ? field(payload, "nodeIds") : nullptr);
  auto login = store::load_login_cache_raw(app);
  if (!login) return fail(login.error());
  if (!*login) return fail("AUTH_REAUTH_REQUIRED", "Please login again to continue");
  if (mode == "connect" && !app.state->runtime_active.load()) {
    (void)runtime::sync_vpn_runtime_status(app);
    if (!app.state->runtime_active.load())
      return fail("LATENCY_CONNECT_REQUIRES_VPN", "Connect latency test requires VPN connection");
  }
  const auto nodes = api::build_node_map(**login);
  Json results = Json::array();
  for (std::size_t first = 0; first < ids.size(); first += kLatencyChunk) {
    std::vector<std::future<Json>> chunk;
    for (std::size_t i = first; i < ids.size() && i < first + kLatencyChunk; ++i) {
      std::optional<Json> node;
      if (auto found = nodes.find(ids[i]); found != nodes.end()) node = found->second;
      auto task = std::make_shared<std::packaged_task<Json()>>(
          [app, id = ids[i], node = std::move(node), mode] { return runtime::test_node_latency(app, id, node, mode); });
      chunk.push_back(task->get_future());
      app.runtime->spawn([task] { (*task)(); });
    }
    for (auto& result : chunk) {
      try {
        results.push_back(result.get());
      } catch (...) {
        // A probe that ended abnormally adds no entry.
      }
    }
  }
  return Json{{"mode", mode}, {"results", std::move(results)}};
}

Result<Json> node_latency_upload_results(const AppHandle& app, const WindowRef&, const Json& payload) {
  if (auto valid = validate_latency_upload(payload); !valid) return fail(valid.error());
  auto password = store::get_login_password(app);
  if (!password) return fail(password.error());
  auto email = store::get_login_email(app);
  if (!email) return fail(email.error());
  const std::string address = email->value_or("");
  if (*password && !address.empty()) {
    // The answer, whatever it is, changes nothing for the page.
    (void)api::request(*app.http, "uploadnodelatency", address, *password, std::nullopt, payload);
  }
  return Json{{"ok", true}};
}

}  // namespace tarv::channels
