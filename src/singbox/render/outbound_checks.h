#pragma once
// What sing-box refuses in a node outbound when it loads a configuration.
// sing-box refuses the whole file over one such outbound, so the renderer
// leaves the node out instead.
#include "core/json.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarv::singbox {

// Why sing-box would refuse the outbound, as a short reason free of
// credentials; none when it would load it.
std::optional<std::string> outbound_refusal(const Json& outbound);

// Key length in bytes sing-box requires for a Shadowsocks-2022 method; none
// for every other method.
std::optional<std::size_t> shadowsocks_2022_required_key_length(std::string_view method);

// Decoded size of base64 text the way sing-box decodes it (newlines ignored,
// trailing bits not checked); none when it would not decode.
std::optional<std::size_t> std_base64_decoded_size(std::string_view text);      // "+/", "=" padding
std::optional<std::size_t> raw_url_base64_decoded_size(std::string_view text);  // "-_", no padding

}  // namespace tarv::singbox
