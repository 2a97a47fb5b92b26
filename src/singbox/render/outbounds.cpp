/*
 * Turns a node record into one sing-box outbound object for its protocol. Each builder returns
 * nothing when the credential is absent, fills the shared type, tag, server and server_port base,
 * then adds the protocol's own fields. The vmess, vless and trojan builders read the node's
 * network settings once, then hand them to both build_tls and build_transport. For the
 * Shadowsocks-2022 methods that derive keys, the password is a server key derived from the year
 * and the build's key material, joined by ":" to a user key derived from the credential.
 */
#include "singbox/render/outbounds.h"

#include "core/values.h"
#include "singbox/render/common.h"
#include "singbox/render/transport.h"

namespace tarv::singbox {
namespace {

Json base(std::string_view type, std::string_view tag, std::string_view server, std::int64_t port) {
  Json out = Json::object();
  insert_string(out, "type", type);
  insert_string(out, "tag", tag);
  insert_string(out, "server", server);
  insert_i64(out, "server_port", port);
  return out;
}

// An empty transport value is left out rather than written as an empty member.
void set_transport(Json& out, Json transport) {
  if (!transport.empty()) out["transport"] = std::move(transport);
}

}  // namespace

std::optional<Json> build_http(Credential credential, std::string_view tag, std::string_view server,
                               std::int64_t port) {
  if (!credential) return std::nullopt;
  Json out = base("http", tag, server, port);
  // The one credential serves as both username and password: it is copied once, then moved into
  // password.
  insert_string(out, "username", *credential);
  insert_string(out, "password", std::move(*credential));
  return out;
}

std::optional<Json> build_socks(Credential credential, std::string_view tag, std::string_view server,
                                std::int64_t port) {
  if (!credential) return std::nullopt;
  Json out = base("socks", tag, server, port);
  // As for http, the credential is both username and password; the SOCKS version is written as the
  // text "5".
  insert_string(out, "username", *credential);
  insert_string(out, "password", std::move(*credential));
  insert_string(out, "version", "5");
  return out;
}

std::optional<Json> build_vmess(Credential credential, std::string_view tag, std::string_view server,
                                std::int64_t port, const Json& node) {
  if (!credential) return std::nullopt;
  Json out = base("vmess", tag, server, port);
  insert_string(out, "uuid", std::move(*credential));
  insert_string(out, "security", "auto");
  insert_i64(out, "alter_id", 0);
  Json parsed;
  // parsed lives as long as settings because network_settings_of is given it as storage, and
  // settings may refer into it.
  const Json& settings = network_settings_of(node, parsed);
  // TLS is added here only when the node's tls field passes has_tls. Trojan, anytls and hysteria2
  // always get a tls block.
  if (has_tls(field(node, "tls"))) out["tls"] = build_tls(TlsProtocol::Vmess, node, settings, false);
  set_transport(out, build_transport(TransportProtocol::Vmess, node, settings, false));
  return out;
}

std::optional<Json> build_vless(Credential credential, std::string_view tag, std::string_view server,
                                std::int64_t port, const Json& node) {
  if (!credential) return std::nullopt;
  Json out = base("vless", tag, server, port);
  insert_string(out, "uuid", std::move(*credential));
  insert_string(out, "packet_encoding", "packetaddr");
  Json parsed;
  const Json& settings = network_settings_of(node, parsed);
  const bool reality = is_reality(node);
  const std::string network = node_network(node);
  if (has_tls(field(node, "tls"))) {
    // The vision flow is set only for REALITY nodes with TLS whose network is neither grpc nor
    // http.
    if (reality && network != "grpc" && network != "http") insert_string(out, "flow", "xtls-rprx-vision");
    out["tls"] = build_tls(TlsProtocol::Vless, node, settings, reality);
  }
  set_transport(out, build_transport(TransportProtocol::Vless, node, settings, reality));
  return out;
}

std::optional<Json> build_trojan(Credential credential, std::string_view tag, std::string_view server,
                                 std::int64_t port, const Json& node) {
  if (!credential) return std::nullopt;
  Json out = base("trojan", tag, server, port);
  insert_string(out, "password", std::move(*credential));
  Json parsed;
  const Json& settings = network_settings_of(node, parsed);
  out["tls"] = build_tls(TlsProtocol::Trojan, node, settings, false);
  set_transport(out, build_transport(TransportProtocol::Trojan, node, settings, false));
  return out;
}

std::optional<Json> build_anytls(Credential credential, std::string_view tag, std::string_view server,
                                 std::int64_t port, const Json& node) {
  if (!credential) return std::nullopt;
  Json out = base("anytls", tag, server, port);
  insert_string(out, "password", std::move(*credential));
  // anytls and hysteria2 pass an empty settings object, so build_tls sees no network settings for
  // them.
  out["tls"] = build_tls(TlsProtocol::Anytls, node, Json::object(), false);
  return out;
}

std::optional<Json> build_hysteria(Credential credential, std::string_view tag, std::string_view server,
                                   std::int64_t port, const Json& node) {
  if (!credential) return std::nullopt;
  Json out = base("hysteria2", tag, server, port);
  insert_string(out, "password", std::move(*credential));
  out["tls"] = build_tls(TlsProtocol::Hysteria2, node, Json::object(), false);
  if (auto obfs = get_string_value(node, "encryption")) {
    out["obfs"] = Json{{"type", "salamander"}, {"password", *obfs}};
  }
  return out;
}

std::optional<Json> build_shadowsocks(Credential credential, std::string_view tag, std::string_view server,
                                      std::int64_t port, const Json& node, std::int32_t year,
                                      std::string_view key_material) {
  // The method is read before the credential; if either is missing, the node is dropped.
  auto method = get_string_value(node, "encryption");
  if (!method) return std::nullopt;
  if (!credential) return std::nullopt;
  std::string password;
  // For 2022-blake3-aes-128-gcm, n is 16. The server key is base64 of the first 16 characters of
  // the year followed by the key material, the user key is base64 of the credential's first 16
  // characters, and the password is "server:user". Any other method uses the credential unchanged.
  if (const auto n = shadowsocks_2022_key_length(*method)) {
    password = year_to_server_key(*n, year, key_material) + ":" + uuid_to_user_key(*credential, *n);
  } else {
    password = std::move(*credential);
  }
  Json out = base("shadowsocks", tag, server, port);
  insert_string(out, "method", std::move(*method));
  insert_string(out, "password", std::move(password));
  return out;
}

std::optional<std::size_t> shadowsocks_2022_key_length(std::string_view method) {
  if (method == "2022-blake3-aes-128-gcm") return 16;
  if (method == "2022-blake3-aes-256-gcm") return 32;
  return std::nullopt;
}

std::string year_to_server_key(std::size_t n, std::int32_t year, std::string_view key_material) {
  const std::string joined = std::to_string(year) + std::string(key_material);
  // first_chars counts code points, so non-ASCII text can give more than n bytes. A joined text
  // shorter than n characters is encoded whole.
  return base64_encode(first_chars(joined, n));
}

std::string uuid_to_user_key(std::string_view credential, std::size_t n) {
  // The same code-point prefix as the server key, so a short or non-ASCII credential gives a key
  // that is not n bytes long.
  return base64_encode(first_chars(credential, n));
}

// For example, "ab" with n 2 gives 2 bytes, so true; "é1" gives 3 bytes and "a" gives 1, so both
// are false.
bool fits_key_length(std::string_view text, std::size_t n) { return first_chars(text, n).size() == n; }

}  // namespace tarv::singbox
