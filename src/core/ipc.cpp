/*
 * Frames page-bridge traffic: decode_invoke_args turns the ipc_invoke arguments into a channel and
 * payload, handlers return Result<Json>, and envelope_json wraps that result as the reply text.
 * The value and event builders turn BridgeState parts into the camelCase objects sent to the page.
 * They read guarded state through get(), so a broken lock becomes an error or a default.
 */
#include "core/ipc.h"

#include "core/bridge_state.h"

namespace tarv {

std::optional<IpcInvokeRequest> decode_invoke_args(const Json& args, std::string& reason) {
  const Json* request = field(args, "request");
  if (request == nullptr) {
    // field() yields nullptr both for a non-object and for a missing key, so the object test picks
    // the message.
    reason = args.is_object() ? "missing required key request" : "arguments must be an object";
    return std::nullopt;
  }
  if (request->is_object()) {
    const Json* channel = field(*request, "channel");
    if (channel == nullptr) {
      reason = "missing field `channel`";
      return std::nullopt;
    }
    if (!channel->is_string()) {
      reason = "invalid type for field `channel`, expected a string";
      return std::nullopt;
    }
    const Json* payload = field(*request, "payload");
    // An absent payload becomes JSON null; a present one is copied as is.
    return IpcInvokeRequest{channel->get<std::string>(), payload ? *payload : Json(nullptr)};
  }
  if (request->is_array()) {
    // Array form: ["a"] gives channel "a" with a null payload, a second element supplies the
    // payload, and [] or three elements fail.
    if (request->empty() || request->size() > 2) {
      reason = "invalid length " + std::to_string(request->size()) + ", expected 1 or 2 elements";
      return std::nullopt;
    }
    const Json& channel = (*request)[0];
    if (!channel.is_string()) {
      reason = "invalid type for element 0, expected a string";
      return std::nullopt;
    }
    return IpcInvokeRequest{channel.get<std::string>(),
                            request->size() == 2 ? (*request)[1] : Json(nullptr)};
  }
  reason = "invalid type, expected struct IpcInvokeRequest";
  return std::nullopt;
}

std::string invoke_rejection(std::string_view reason) {
  std::string text = "invalid args `request` for command `ipc_invoke`: ";
  text += reason;
  return text;
}

std::string envelope_json(const Result<Json>& result) {
  if (result) {
    // Built by hand because Json objects sort their keys, which would put data before ok. This
    // keeps the order ok, data, error and, inside error, code, message, details.
    return "{\"ok\":true,\"data\":" + to_compact(*result) + ",\"error\":null}";
  }
  const AppError& e = result.error();
  std::string out = "{\"ok\":false,\"data\":null,\"error\":{\"code\":";
  // Wrapping code and message in Json gets them quoted and escaped.
  out += to_compact(Json(e.code));
  out += ",\"message\":";
  out += to_compact(Json(e.message));
  if (e.details) {
    out += ",\"details\":";
    out += to_compact(*e.details);
  }
  out += "}}";
  return out;
}

Json ack() { return Json{{"ok", true}}; }

Result<Json> download_status_value(BridgeState& state) {
  const auto status = state.singbox_download.get();
  if (!status) {
    // A broken download-state lock is reported as an error rather than guessed.
    return fail("BRIDGE_STATE_LOCK_FAILED", "Failed to access sing-box download state",
                Json{{"state", "singboxDownload"}});
  }
  return Json{{"isDownloading", status->is_downloading}};
}

VpnStatusSnapshot vpn_status_snapshot(BridgeState& state) {
  // A broken lock yields the default snapshot: status "disconnected" with no detail or time.
  return state.vpn_status.get().value_or(VpnStatusSnapshot{});
}

Json vpn_status_value(const VpnStatusSnapshot& snapshot) {
  Json out = Json::object();
  // Absent optionals become null so the page receives all three keys.
  out["connectedAtMs"] = snapshot.connected_at_ms ? Json(*snapshot.connected_at_ms) : Json(nullptr);
  out["detail"] = snapshot.detail ? Json(*snapshot.detail) : Json(nullptr);
  out["state"] = snapshot.status;
  return out;
}

Json traffic_snapshot_value(const TrafficSnapshot& snapshot) {
  return Json{{"downloadTotalBytes", snapshot.download_total},
              {"ts", snapshot.ts},
              {"uploadTotalBytes", snapshot.upload_total}};
}

Json vpn_status_event(const VpnStatusSnapshot& snapshot, std::uint64_t ts) {
  Json event = vpn_status_value(snapshot);
  event["ts"] = ts;
  return event;
}

Json download_status_event(bool is_downloading, std::uint64_t ts) {
  return Json{{"isDownloading", is_downloading}, {"ts", ts}};
}

Json selection_change_event(const Json& selection, std::uint64_t ts) {
  return Json{{"selection", selection}, {"ts", ts}};
}

Json maximize_change_event(bool is_maximized) { return Json{{"isMaximized", is_maximized}}; }

Result<const Json*> require_object(const Json& payload, std::string_view message) {
  // The returned pointer refers to the caller's payload, which must outlive it.
  if (!payload.is_object()) return std::unexpected(validation_error(message));
  return &payload;
}

AppError bridge_command_stub(std::string_view channel, const Json& payload) {
  return app_error("BRIDGE_COMMAND_STUB", "This bridge command is not implemented yet",
                   Json{{"channel", std::string(channel)}, {"payload", payload}});
}

}  // namespace tarv
