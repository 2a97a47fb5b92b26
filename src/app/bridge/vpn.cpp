/*
 * VPN, traffic, download and latency channels. Start, toggle and stop check the profile id here
 * and post the operation to the VPN owner, which answers through Reply; status is also computed on
 * the owner. A latency test loads the settings and the login cache and builds a node map. It then
 * probes the requested ids in chunks on the task pool: the last probe of each chunk starts the
 * next, and the final one answers. Uploading latency results validates the report and sends it
 * only when login credentials are stored.
 */
#include "app/bridge/vpn.h"

#include "api/api.h"
#include "api/login_data.h"
#include "core/values.h"
#include "runtime/latency.h"
#include "runtime/operations.h"
#include "runtime/status.h"
#include "store/login_state.h"
#include "store/settings.h"

#include <atomic>
#include <cmath>
#include <memory>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarv::channels {

namespace {

// The most probes that one chunk runs at the same time.
constexpr std::size_t kLatencyChunk = 5;

// Returns the trimmed profileId. A non-object payload, a missing or non-string field and a blank
// value all give the same validation error. Example: " p1 " gives "p1".
Result<std::string> profile_id_of(const Json& payload) {
  const Json* id = payload.is_object() ? field(payload, "profileId") : nullptr;
  if (id == nullptr || !id->is_string()) return fail(validation_error("profileId is required"));
  std::string trimmed(trim_white_space(id->get_ref<const std::string&>()));
  if (trimmed.empty()) return fail(validation_error("profileId is required"));
  return trimmed;
}

bool positive_number(const Json& value) {
  // isfinite rejects NaN and infinities before the sign check; zero and negatives fail as well.
  return value.is_number() && std::isfinite(value.get<double>()) && value.get<double>() > 0;
}

}  // namespace

std::vector<std::string> normalize_node_ids(const Json* value) {
  // A set both drops duplicates and sorts. Example: [" b", "a", "b", 3, ""] gives ["a", "b"].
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
    // null is allowed; any other value must be a positive finite number.
    if (!value.is_null() && !positive_number(value))
      return fail(validation_error("latencies values must be positive numbers or null"));
  }
  return {};
}

namespace {

void post_operation(const AppHandle& app, runtime::VpnRuntimeOperation::Kind kind, const Json& payload, Reply reply) {
  std::string profile;
  // Stop names no profile, so only Start and Toggle need a valid id. A bad id is answered here,
  // and nothing is posted.
  if (kind != runtime::VpnRuntimeOperation::Kind::Stop) {
    auto id = profile_id_of(payload);
    if (!id) return reply(fail(id.error()));
    profile = std::move(*id);
  }
  runtime::post_vpn_runtime_operation(app, {kind, std::move(profile)}, std::move(reply));
}

}  // namespace

void vpn_start(const AppHandle& app, const WindowRef&, const Json& payload, Reply reply) {
  post_operation(app, runtime::VpnRuntimeOperation::Kind::Start, payload, std::move(reply));
}

void vpn_toggle(const AppHandle& app, const WindowRef&, const Json& payload, Reply reply) {
  post_operation(app, runtime::VpnRuntimeOperation::Kind::Toggle, payload, std::move(reply));
}

void vpn_stop(const AppHandle& app, const WindowRef&, const Json& payload, Reply reply) {
  post_operation(app, runtime::VpnRuntimeOperation::Kind::Stop, payload, std::move(reply));
}

void vpn_get_status(const AppHandle& app, const WindowRef&, const Json&, Reply reply) {
  // The stop token is ignored, and the reply is given from the task posted to the owner.
  runtime::post_to_vpn_owner(app, [app, reply = std::move(reply)](std::stop_token) {
    reply(runtime::sync_vpn_runtime_status(app));
  });
}

Result<Json> vpn_get_traffic(const AppHandle& app, const WindowRef&, const Json&) {
  return runtime::get_traffic_snapshot(app);
}

Result<Json> singbox_download_get_status(const AppHandle& app, const WindowRef&, const Json&) {
  return download_status_value(*app.state);
}

namespace {

// One latency test: chunks of probes run side by side, one chunk after the
// other; each probe's end counts down, and the last one starts the next
// chunk or answers.
struct LatencyRun {
  AppHandle app;
  std::vector<std::string> ids;
  std::map<std::string, Json> nodes;
  std::string mode;
  Reply reply;
  // Indexed like ids; an entry stays empty when its probe threw.
  std::vector<std::optional<Json>> results;
  // The number of probes in the current chunk that are still running.
  std::atomic<std::size_t> pending{0};
  // Index of the first id of the next chunk.
  std::size_t chunk_begin = 0;
};

void start_latency_chunk(const std::shared_ptr<LatencyRun>& run) {
  const std::size_t first = run->chunk_begin;
  // Past the last id; with zero ids, this answers at once with an empty list.
  if (first >= run->ids.size()) {
    Json results = Json::array();
    for (auto& r : run->results) {
      // A probe that ended abnormally adds no entry.
      if (r) results.push_back(std::move(*r));
    }
    run->reply(Json{{"mode", run->mode}, {"results", std::move(results)}});
    return;
  }
  // With 12 ids, the chunks are [0,5), [5,10) and [10,12); the next call then has first 12 and
  // answers.
  const std::size_t end = std::min(run->ids.size(), first + kLatencyChunk);
  run->chunk_begin = end;
  // Set to the full count before any probe is spawned, so a probe that finishes early cannot reach
  // zero while others are still unlaunched.
  run->pending.store(end - first);
  for (std::size_t i = first; i < end; ++i) {
    run->app.runtime->spawn([run, i] {
      try {
        std::optional<Json> node;
        if (auto found = run->nodes.find(run->ids[i]); found != run->nodes.end()) node = found->second;
        run->results[i] = runtime::test_node_latency(run->app, run->ids[i], node, run->mode);
      } catch (...) {
      }
      // fetch_sub returns the old count, so 1 means this probe was the chunk's last. The catch
      // above lets a probe that threw still count down.
      if (run->pending.fetch_sub(1) == 1) start_latency_chunk(run);
    });
  }
}

}  // namespace

void node_latency_test(const AppHandle& app, const WindowRef&, const Json& payload, Reply reply) {
  auto settings = store::load_settings(app);
  if (!settings) return reply(fail(settings.error()));
  auto run = std::make_shared<LatencyRun>();
  run->app = app;
  run->mode = settings->latency_test_mode;
  run->ids = normalize_node_ids(payload.is_object() ? field(payload, "nodeIds") : nullptr);
  auto login = store::load_login_cache_raw(app);
  if (!login) return reply(fail(login.error()));
  // An absent login cache, unlike a failed read, asks the page to log in again.
  if (!*login) return reply(fail("AUTH_REAUTH_REQUIRED", "Please login again to continue"));
  run->nodes = api::build_node_map(**login);
  // Sized before any probe runs, so each probe writes only its own slot.
  run->results.resize(run->ids.size());
  run->reply = std::move(reply);
  // Connect mode needs a running VPN. When the flag says the VPN is off, the status is reconciled
  // on the owner and checked again before any probe starts.
  if (run->mode == "connect" && !app.state->runtime_active.load()) {
    // The reconciliation writes the status: the owner runs it.
    runtime::post_to_vpn_owner(app, [run](std::stop_token) {
      (void)runtime::sync_vpn_runtime_status(run->app);
      if (!run->app.state->runtime_active.load()) {
        return run->reply(fail("LATENCY_CONNECT_REQUIRES_VPN", "Connect latency test requires VPN connection"));
      }
      start_latency_chunk(run);
    });
    return;
  }
  start_latency_chunk(run);
}

Result<Json> node_latency_upload_results(const AppHandle& app, const WindowRef&, const Json& payload) {
  if (auto valid = validate_latency_upload(payload); !valid) return fail(valid.error());
  auto password = store::get_login_password(app);
  if (!password) return fail(password.error());
  auto email = store::get_login_email(app);
  if (!email) return fail(email.error());
  const std::string address = email->value_or("");
  // Without a stored password and a non-empty email, nothing is sent, and the page still gets ok
  // true.
  if (*password && !address.empty()) {
    // The answer, whatever it is, changes nothing for the page.
    (void)api::request(*app.http, "uploadnodelatency", address, *password, std::nullopt, payload);
  }
  return Json{{"ok", true}};
}

}  // namespace tarv::channels
