#pragma once
// URL parsing by the WHATWG URL Standard (no base URL), with full
// serialisation for the special schemes http and https, and the
// application/x-www-form-urlencoded byte serializer. Hosts go through ICU's
// UTS #46 processing.
#include "core/app_error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarv::net {

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialised: domain, dotted IPv4 or "[v6]"
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  bool opaque_path = false;
  std::vector<std::string> path;  // segments; one element when opaque
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  std::string href() const;
};

// Parses an absolute URL; none when the standard's parser fails.
std::optional<Url> parse_url(std::string_view input);

// Trims Unicode white space, parses, requires http or https and answers the
// serialisation. Errors: "VALIDATION_ERROR" "Invalid URL format" or
// "Only HTTP(S) URLs are allowed", without details.
Result<std::string> validate_http_url(std::string_view text);

// application/x-www-form-urlencoded byte serializer: alphanumerics and
// "*-._" kept, space as "+", every other byte as %XX.
std::string form_urlencode(std::string_view bytes);

}  // namespace tarv::net
