/*
 * Builds sing-box "tls" and "transport" objects for a node from its fields and its network
 * settings, which may arrive as an object or as JSON text in "network_settings_json".
 * build_transport dispatches on the lowercased "network". ws and grpc apply to any protocol, tcp
 * to every protocol but Trojan and only with an http header, and h2 and httpupgrade only to VLESS.
 * Any other network gives an empty object. build_tls enables TLS and sets the server name, a
 * chrome uTLS fingerprint, Reality fields or ALPN depending on the protocol. Reality VLESS nodes
 * read some of their settings from nested objects.
 */
#include "singbox/render/transport.h"

#include "core/values.h"
#include "singbox/render/common.h"

namespace tarv::singbox {

bool has_tls(const Json* value) {
  const auto text = trimmed_string(value);
  if (!text) return false;
  const std::string lower = lower_case(*text);
  // Any text other than "0" or "none", in any case, means TLS, so "TLS", "reality" and "1" all
  // give true.
  return lower != "0" && lower != "none";
}

Json parse_network_settings(const Json* value) {
  if (value == nullptr) return Json::object();
  if (value->is_object()) return *value;
  if (value->is_string()) {
    const auto text = trim_white_space(value->get_ref<const std::string&>());
    if (text.empty()) return Json::object();
    Json parsed;
    // Invalid JSON, or JSON that is not an object, falls back to an empty object rather than an
    // error.
    if (!parse_json(text, parsed) || !parsed.is_object()) return Json::object();
    return parsed;
  }
  return Json::object();
}

// An object field is returned by reference without copying. Otherwise the result lives in
// `parsed`, so the returned reference is valid only while `parsed` is.
const Json& network_settings_of(const Json& node, Json& parsed) {
  const Json* value = field(node, "network_settings_json");
  if (value != nullptr && value->is_object()) return *value;
  parsed = parse_network_settings(value);
  return parsed;
}

void apply_ws_transport(Json& transport, const Json& settings) {
  insert_string(transport, "type", "ws");
  if (auto path = get_string_value(settings, "path")) insert_string(transport, "path", std::move(*path));
  const Json* headers = field(settings, "headers");
  if (headers != nullptr && headers->is_object()) {
    // Of the headers, only "Host" is carried over; the others are dropped.
    if (auto host = get_string_value(*headers, "Host")) transport["headers"] = Json{{"Host", *host}};
  }
}

void apply_grpc_transport(Json& transport, const Json& source) {
  insert_string(transport, "type", "grpc");
  // The source's "serviceName" becomes sing-box's "service_name".
  if (auto name = get_string_value(source, "serviceName")) {
    insert_string(transport, "service_name", std::move(*name));
  }
}

void apply_tcp_transport(Json& transport, const Json& settings) {
  const Json* header = field(settings, "header");
  if (header == nullptr || !header->is_object()) return;
  // sing-box refuses a transport without a type, so the request's host and
  // path only count for the HTTP header.
  const auto type = get_string_value(*header, "type");
  if (!type || lower_case(*type) != "http") return;
  insert_string(transport, "type", "http");
  const Json* request = field(*header, "request");
  if (request == nullptr || !request->is_object()) return;
  const Json* headers = field(*request, "headers");
  if (headers != nullptr && headers->is_object()) {
    // The host becomes a one-element array, and only the first listed path is used.
    if (auto host = get_string_value(*headers, "Host")) transport["host"] = Json::array({*host});
  }
  const Json* path = field(*request, "path");
  if (path != nullptr && path->is_array() && !path->empty()) {
    if (auto first = trimmed_string(&(*path)[0])) insert_string(transport, "path", std::move(*first));
  }
}

bool is_reality(const Json& node) {
  const auto tls = get_string_value(node, "tls");
  return tls && lower_case(*tls) == "reality";
}

std::string node_network(const Json& node) {
  const auto network = get_string_value(node, "network");
  return network ? lower_case(*network) : std::string();
}

namespace {

Json utls() {
  Json out = Json::object();
  out["enabled"] = true;
  out["fingerprint"] = "chrome";
  return out;
}

std::optional<std::string> first_listed(const Json& object, std::string_view key) {
  const Json* list = field(object, key);
  if (list == nullptr || !list->is_array()) return std::nullopt;
  auto items = trimmed_string_list(*list);
  if (items.empty()) return std::nullopt;
  return std::move(items.front());
}

}  // namespace

Json build_tls(TlsProtocol protocol, const Json& node, const Json& settings, bool reality) {
  Json tls = Json::object();
  tls["enabled"] = true;
  const auto sni = string_value_view(node, "snidomain");
  switch (protocol) {
    case TlsProtocol::Vless:
      // For Reality, the server name comes from the first of realitySettings.serverNames, falling
      // back to "snidomain".
      if (reality) {
        const Json* rs = field(settings, "realitySettings");
        // A shared empty object lets the reference bind when the settings have no realitySettings,
        // so the lookups below find nothing.
        static const Json kNone = Json::object();
        const Json& reality_settings = (rs != nullptr && rs->is_object()) ? *rs : kNone;
        if (auto name = first_listed(reality_settings, "serverNames")) {
          insert_string(tls, "server_name", std::move(*name));
        } else if (sni) {
          insert_string(tls, "server_name", *sni);
        }
        Json& fields = tls["reality"] = Json::object();
        fields["enabled"] = true;
        // The public key is read from the node's "encryption" field; a missing key or short id is
        // written as empty text.
        insert_string(fields, "public_key", string_value_view(node, "encryption").value_or(""));
        insert_string(fields, "short_id", first_listed(reality_settings, "shortIds").value_or(""));
        tls["utls"] = utls();
        break;
      }
      // Non-Reality VLESS is handled like VMess and Trojan.
      [[fallthrough]];
    case TlsProtocol::Vmess:
    case TlsProtocol::Trojan:
      if (sni) insert_string(tls, "server_name", *sni);
      tls["utls"] = utls();
      break;
    case TlsProtocol::Anytls:
      if (sni) insert_string(tls, "server_name", *sni);
      // AnyTLS gets ALPN and no uTLS fingerprint.
      tls["alpn"] = Json::array({"h2", "http/1.1"});
      break;
    case TlsProtocol::Hysteria2:
      // Hysteria2 always receives a server_name, which is empty text when the node has no
      // "snidomain".
      insert_string(tls, "server_name", sni.value_or(std::string_view()));
      break;
  }
  return tls;
}

Json build_transport(TransportProtocol protocol, const Json& node, const Json& settings, bool reality) {
  Json transport = Json::object();
  const std::string network = node_network(node);
  if (network == "ws") {
    apply_ws_transport(transport, settings);
  } else if (network == "grpc") {
    const Json* grpc = field(settings, "grpcSettings");
    // Only Reality VLESS reads the service name from nested grpcSettings; all others read it from
    // the top-level settings.
    const bool nested = protocol == TransportProtocol::Vless && reality && grpc != nullptr && grpc->is_object();
    apply_grpc_transport(transport, nested ? *grpc : settings);
  } else if (network == "tcp" && protocol != TransportProtocol::Trojan) {
    apply_tcp_transport(transport, settings);
  } else if (network == "h2" && protocol == TransportProtocol::Vless) {
    const Json* http = field(settings, "httpSettings");
    // Reality nodes take host and path from httpSettings when it is an object; others take them
    // from the top-level settings.
    const Json& source = (reality && http != nullptr && http->is_object()) ? *http : settings;
    insert_string(transport, "type", "http");
    if (auto host = get_string_value(source, "host")) transport["host"] = Json::array({*host});
    if (auto path = get_string_value(source, "path")) insert_string(transport, "path", std::move(*path));
  } else if (network == "httpupgrade" && protocol == TransportProtocol::Vless) {
    insert_string(transport, "type", "httpupgrade");
    if (auto host = get_string_value(settings, "host")) insert_string(transport, "host", std::move(*host));
    if (auto path = get_string_value(settings, "path")) insert_string(transport, "path", std::move(*path));
  }
  // For a network that matches no branch, the result is an empty object.
  return transport;
}

}  // namespace tarv::singbox
