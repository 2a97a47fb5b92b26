#pragma once
// One outbound per node, by protocol, and the Shadowsocks-2022 key derivation.
// Builders are pure: a node they cannot use yields no outbound.
#include "core/json.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarv::singbox {

using Credential = std::optional<std::string>;

std::optional<Json> build_http(Credential credential, std::string_view tag, std::string_view server,
                               std::int64_t port);
std::optional<Json> build_socks(Credential credential, std::string_view tag, std::string_view server,
                                std::int64_t port);
std::optional<Json> build_vmess(Credential credential, std::string_view tag, std::string_view server,
                                std::int64_t port, const Json& node);
std::optional<Json> build_vless(Credential credential, std::string_view tag, std::string_view server,
                                std::int64_t port, const Json& node);
std::optional<Json> build_trojan(Credential credential, std::string_view tag, std::string_view server,
                                 std::int64_t port, const Json& node);
std::optional<Json> build_anytls(Credential credential, std::string_view tag, std::string_view server,
                                 std::int64_t port, const Json& node);
std::optional<Json> build_hysteria(Credential credential, std::string_view tag, std::string_view server,
                                   std::int64_t port, const Json& node);
// `key_material` is the build's Shadowsocks-2022 server key material.
std::optional<Json> build_shadowsocks(Credential credential, std::string_view tag, std::string_view server,
                                      std::int64_t port, const Json& node, std::int32_t year,
                                      std::string_view key_material);

// Key length in bytes of the two Shadowsocks-2022 methods that derive keys; none otherwise.
std::optional<std::size_t> shadowsocks_2022_key_length(std::string_view method);
// Base64 of the first `n` characters of the year followed by the key material.
std::string year_to_server_key(std::size_t n, std::int32_t year, std::string_view key_material);
// Base64 of the first `n` characters of the credential.
std::string uuid_to_user_key(std::string_view credential, std::size_t n);
// Whether the first `n` characters of `text` are exactly `n` bytes, as a
// Shadowsocks-2022 key of that length needs.
bool fits_key_length(std::string_view text, std::size_t n);

}  // namespace tarv::singbox
