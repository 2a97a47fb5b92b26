#include "singbox/render/outbound_checks.h"

#include "core/values.h"

#include <algorithm>

namespace tarv::singbox {
namespace {

// The methods sing-box's shadowsocks outbound knows (byte for byte); it
// refuses the whole configuration over any other.
bool shadowsocks_method_supported(std::string_view method) {
  static constexpr std::string_view kMethods[] = {
      "none",
      "aes-128-gcm",
      "aes-192-gcm",
      "aes-256-gcm",
      "chacha20-ietf-poly1305",
      "xchacha20-ietf-poly1305",
      "2022-blake3-aes-128-gcm",
      "2022-blake3-aes-256-gcm",
      "2022-blake3-chacha20-poly1305",
      "aes-128-ctr",
      "aes-192-ctr",
      "aes-256-ctr",
      "aes-128-cfb",
      "aes-192-cfb",
      "aes-256-cfb",
      "rc4-md5",
      "chacha20-ietf",
      "xchacha20",
  };
  return std::find(std::begin(kMethods), std::end(kMethods), method) != std::end(kMethods);
}

bool is_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The base64 characters of `text` without line breaks, or none when another
// character stands outside the alphabet (padding is counted in `pads`).
std::optional<std::size_t> base64_symbols(std::string_view text, char c62, char c63, bool padded,
                                          std::size_t& pads) {
  std::size_t symbols = 0;
  pads = 0;
  for (const char c : text) {
    if (c == '\r' || c == '\n') continue;
    if (padded && c == '=') {
      ++pads;
      continue;
    }
    if (pads != 0) return std::nullopt;  // data after padding
    if (!is_alnum(c) && c != c62 && c != c63) return std::nullopt;
    ++symbols;
  }
  return symbols;
}

std::string_view string_at(const Json& object, std::string_view key) {
  const Json* value = field(object, key);
  return value != nullptr && value->is_string() ? std::string_view(value->get_ref<const std::string&>())
                                                : std::string_view();
}

std::optional<std::string> reality_refusal(const Json& outbound) {
  const Json* tls = field(outbound, "tls");
  const Json* reality = tls != nullptr ? field(*tls, "reality") : nullptr;
  if (reality == nullptr) return std::nullopt;
  const std::string_view key = string_at(*reality, "public_key");
  if (key.empty()) return "REALITY node has no public key";
  if (raw_url_base64_decoded_size(key) != 32u) return "REALITY public key is not 32 bytes of unpadded base64url";
  const std::string_view short_id = string_at(*reality, "short_id");
  if (short_id.size() % 2 != 0 || short_id.size() > 16 || !std::all_of(short_id.begin(), short_id.end(), is_hex_digit)) {
    return "REALITY short id is not even-length hex of at most 16 digits";
  }
  return std::nullopt;
}

std::optional<std::string> shadowsocks_refusal(const Json& outbound) {
  const std::string_view method = string_at(outbound, "method");
  if (!shadowsocks_method_supported(method)) {
    return "Shadowsocks method " + to_compact(Json(std::string(method))) + " is not supported";
  }
  const auto n = shadowsocks_2022_required_key_length(method);
  if (!n) return std::nullopt;
  // A password is one key, or for the AES methods keys joined by ":" (the
  // server's first); sing-box needs every one to be exactly the method's length.
  const std::string_view password = string_at(outbound, "password");
  std::size_t keys = 0;
  bool sound = true;
  for (std::size_t start = 0;;) {
    const std::size_t colon = password.find(':', start);
    const std::string_view key = password.substr(start, colon == std::string_view::npos ? colon : colon - start);
    ++keys;
    sound = sound && std_base64_decoded_size(key) == *n;
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  // The chacha20 method has no key list; sing-box fails on one at its first use.
  if (method == "2022-blake3-chacha20-poly1305" && keys > 1) sound = false;
  if (!sound) return "Shadowsocks-2022 key is not " + std::to_string(*n) + " bytes of base64";
  return std::nullopt;
}

}  // namespace

std::optional<std::size_t> shadowsocks_2022_required_key_length(std::string_view method) {
  if (method == "2022-blake3-aes-128-gcm") return 16;
  if (method == "2022-blake3-aes-256-gcm" || method == "2022-blake3-chacha20-poly1305") return 32;
  return std::nullopt;
}

std::optional<std::size_t> std_base64_decoded_size(std::string_view text) {
  std::size_t pads = 0;
  const auto symbols = base64_symbols(text, '+', '/', true, pads);
  // Whole quanta only, at most "==" at the end ("x===" ends one too early).
  if (!symbols || pads > 2 || (*symbols + pads) % 4 != 0) return std::nullopt;
  return *symbols / 4 * 3 + (pads == 0 ? 0 : 3 - pads);
}

std::optional<std::size_t> raw_url_base64_decoded_size(std::string_view text) {
  std::size_t pads = 0;
  const auto symbols = base64_symbols(text, '-', '_', false, pads);
  if (!symbols || *symbols % 4 == 1) return std::nullopt;
  return *symbols * 6 / 8;
}

std::optional<std::string> outbound_refusal(const Json& outbound) {
  if (const Json* port = field(outbound, "server_port"); port != nullptr && port->is_number_integer()) {
    const auto value = port->get<std::int64_t>();
    if (value < 1 || value > 65535) return "port " + std::to_string(value) + " is outside 1-65535";
  }
  if (auto reason = reality_refusal(outbound)) return reason;
  if (string_at(outbound, "type") == "shadowsocks") return shadowsocks_refusal(outbound);
  return std::nullopt;
}

}  // namespace tarv::singbox
