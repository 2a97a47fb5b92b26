#pragma once
// TLS switch, TLS objects and transport objects of the node outbounds.
#include "core/json.h"

namespace tarv::singbox {

// A node's "tls" text turns TLS on unless it is blank, "0" or "none".
bool has_tls(const Json* value);
// The node's "network_settings_json" (an object or its JSON text) as an object.
Json parse_network_settings(const Json* value);
// The same settings, borrowed from the node when they are an object there,
// else parsed into `parsed`.
const Json& network_settings_of(const Json& node, Json& parsed);

void apply_ws_transport(Json& transport, const Json& settings);
void apply_grpc_transport(Json& transport, const Json& source);
void apply_tcp_transport(Json& transport, const Json& settings);

// REALITY mode: the node's "tls" lower-cases to "reality".
bool is_reality(const Json& node);
// The node's "network" lower-cased; empty when it has no text value.
std::string node_network(const Json& node);

enum class TlsProtocol { Vmess, Vless, Trojan, Anytls, Hysteria2 };
// The TLS object for the node; `reality` only applies to vless.
Json build_tls(TlsProtocol protocol, const Json& node, const Json& settings, bool reality);

enum class TransportProtocol { Vmess, Vless, Trojan };
// The transport object for the node (possibly empty).
Json build_transport(TransportProtocol protocol, const Json& node, const Json& settings, bool reality);

}  // namespace tarv::singbox
