// Feeds arbitrary text to the URL parser. A URL that parses serialises to a
// text that parses again to the same record and the same text; the record
// keeps the invariants its header states; http(s) validation is idempotent
// and answers printable ASCII only; the form encoder's output decodes back.
#include "core/values.h"
#include "net/url.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// The input and detail are printed with an explicit length because they may contain NUL bytes and
// need not be terminated.
void require(bool ok, const char* what, std::string_view input, std::string_view detail = {}) {
  if (ok) return;
  std::fprintf(stderr, "url: %s\ninput: %.*s\ndetail: %.*s\n", what, static_cast<int>(input.size()), input.data(),
               static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// Accepts only 0x21 to 0x7E, so space, control characters and every byte of 0x80 or above are
// refused, whether char is signed or not.
bool printable_ascii(std::string_view text) {
  for (char c : text) {
    if (c < 0x21 || c > 0x7E) return false;
  }
  return true;
}

// "a.b.c.d" with each part a decimal 0-255 written without leading zeros.
bool dotted_ipv4(std::string_view host) {
  int parts = 0;
  for (std::size_t start = 0; start <= host.size(); ++parts) {
    std::size_t dot = host.find('.', start);
    if (dot == std::string_view::npos) dot = host.size();
    const std::string_view part = host.substr(start, dot - start);
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
    if (part.find_first_not_of("0123456789") != std::string_view::npos || std::stoi(std::string(part)) > 255) {
      return false;
    }
    start = dot + 1;
  }
  return parts == 4;
}

// Compares every field of the two records, so a round trip that moves text from one field to
// another is caught even when both serialise alike.
bool same(const tarv::net::Url& a, const tarv::net::Url& b) {
  return a.scheme == b.scheme && a.username == b.username && a.password == b.password && a.host == b.host &&
         a.port == b.port && a.opaque_path == b.opaque_path && a.path == b.path && a.query == b.query &&
         a.fragment == b.fragment;
}

void check_record(const tarv::net::Url& url, std::string_view input) {
  // The scheme must start with a lower-case letter and hold only lower-case letters, digits, "+",
  // "-" and ".".
  require(!url.scheme.empty() && url.scheme[0] >= 'a' && url.scheme[0] <= 'z', "scheme start", input, url.scheme);
  require(url.scheme.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789+-.") == std::string::npos,
          "scheme not lower case", input, url.scheme);
  // An opaque path is stored as a single path segment, and a URL with one has no host.
  require(!url.opaque_path || (url.path.size() == 1 && !url.host), "opaque path shape", input);
  const bool web = url.scheme == "http" || url.scheme == "https";
  // A port equal to its scheme's default must have been dropped, so http with 80 or https with 443
  // is reported.
  if (url.port) {
    require(!(url.scheme == "http" && *url.port == 80) && !(url.scheme == "https" && *url.port == 443),
            "default port kept", input);
  }
  if (web) {
    require(url.host && !url.host->empty(), "http(s) without host", input);
    require(printable_ascii(*url.host), "host not printable ASCII", input, *url.host);
    for (char c : *url.host) require(!(c >= 'A' && c <= 'Z'), "host not lower case", input, *url.host);
    require(!url.opaque_path, "http(s) with opaque path", input);
    // A domain, a dotted IPv4 address or a bracketed IPv6 one; a host whose
    // last label is a number is always the address.
    const std::string& host = *url.host;
    // The last label is taken after dropping one trailing dot. For example "a.123." gives "123",
    // so the whole host must then be a dotted IPv4 address, which "a.123." is not.
    std::string_view last(host);
    if (last.ends_with('.')) last.remove_suffix(1);
    last = last.substr(last.rfind('.') == std::string_view::npos ? 0 : last.rfind('.') + 1);
    // A bracketed host must also end in "]" and hold something between the brackets.
    if (host.front() == '[') {
      require(host.back() == ']' && host.size() > 2, "IPv6 host not bracketed", input, host);
    } else if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) {
      require(dotted_ipv4(host), "numeric host not a dotted IPv4 address", input, host);
    }
  }
}

// The encoder's output is decoded by hand here: "+" is a space, "%" with two hex digits is one
// byte, and every other character must be a letter, a digit, "*", "-", "." or "_".
void check_form(std::string_view bytes) {
  const std::string encoded = tarv::net::form_urlencode(bytes);
  std::string decoded;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '*' ||
                       c == '-' || c == '.' || c == '_';
    // A literal "+" always decodes to a space, so a "+" in the input must have been
    // percent-encoded for the round trip to hold.
    if (c == '+') {
      decoded.push_back(' ');
    } else if (c == '%' && i + 2 < encoded.size() && std::isxdigit(static_cast<unsigned char>(encoded[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(encoded[i + 2]))) {
      decoded.push_back(static_cast<char>(std::stoi(encoded.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      // A "%" without two hex digits after it is not in the plain set, so it is reported here as
      // well.
      require(plain, "form encoding left a byte bare", bytes, encoded);
      decoded.push_back(c);
    }
  }
  // The decoded bytes must equal the input exactly, embedded NUL bytes included.
  require(decoded == bytes, "form encoding does not decode back", bytes, encoded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The form check runs on every input, whether or not it parses as a URL.
  check_form(input);

  // A parsed URL is serialised and parsed again; the second parse must succeed, serialise to the
  // same text and give an equal record.
  if (auto url = tarv::net::parse_url(input)) {
    check_record(*url, input);
    const std::string href = url->href();
    auto again = tarv::net::parse_url(href);
    require(again.has_value(), "serialisation does not parse", input, href);
    require(again->href() == href, "re-parse serialises differently", input, href + " -> " + again->href());
    require(same(*url, *again), "re-parse gives another record", input, href);
  }

  // A refusal must carry the validation error code with no details, and the whitespace-trimmed
  // input must not parse as an http or https URL, so the validator never refuses a URL the parser
  // reads as http(s).
  auto valid = tarv::net::validate_http_url(input);
  if (valid) {
    require(valid->starts_with("http://") || valid->starts_with("https://"), "not http(s)", input, *valid);
    require(printable_ascii(*valid), "validated URL not printable ASCII", input, *valid);
    // Validating an already-validated URL must return it unchanged.
    auto twice = tarv::net::validate_http_url(*valid);
    require(twice && *twice == *valid, "validation not idempotent", input, *valid);
  } else {
    require(valid.error().code == "VALIDATION_ERROR" && !valid.error().details, "wrong refusal", input);
    auto url = tarv::net::parse_url(tarv::trim_white_space(input));
    require(!url || (url->scheme != "http" && url->scheme != "https"), "http(s) URL refused", input);
  }
  return 0;
}
