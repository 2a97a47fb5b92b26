/*
 * Parses URL text into a Url by following the state machine of the WHATWG URL Standard's basic
 * parser, with no base URL. preprocess turns the text into code points, and parse_url walks them,
 * filling scheme, userinfo, host, port, path segments, query and fragment, each percent-encoded
 * with its own set. Hosts go through parse_host, which handles bracketed IPv6, opaque hosts, ICU's
 * UTS #46 conversion to ASCII and the IPv4 number forms. href writes a parsed Url back as text,
 * validate_http_url combines the two for http and https, and form_urlencode is a separate encoder.
 */
#include "net/url.h"

#include "core/app_error.h"
#include "core/values.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <limits>

namespace tarv::net {
namespace {

// Above every Unicode code point; returned for any position outside the input.
constexpr char32_t kEof = 0xFFFFFFFF;

// ---- code points ---------------------------------------------------------

std::string encode_utf8(const std::u32string& cps) {
  std::string out;
  for (char32_t cp : cps) append_utf8(out, cp);
  return out;
}

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char32_t c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
// Precondition: c is a hex digit. For example, 'F' lowers to 'f', giving 'f' - 'a' + 10 = 15.
int hex_value(char32_t c) {
  if (is_ascii_digit(c)) return static_cast<int>(c - '0');
  return static_cast<int>(ascii_lower(c) - 'a' + 10);
}

// ---- percent-encode sets --------------------------------------------------

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// Bytes outside printable ASCII are always encoded, which covers controls, DEL and every byte of a
// multi-byte UTF-8 sequence. The switch adds each component's printable characters.
bool in_set(EncodeSet set, unsigned char b) {
  if (b < 0x20 || b > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
    case EncodeSet::Query:
      return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
    case EncodeSet::SpecialQuery:
      return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>' || b == '\'';
    case EncodeSet::Path:
      return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>' || b == '?' || b == '`' ||
             b == '{' || b == '}';
    case EncodeSet::Userinfo:
      return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>' || b == '?' || b == '`' ||
             b == '{' || b == '}' || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' ||
             (b >= '[' && b <= '^') || b == '|';
  }
  return false;
}

void percent_encode_byte(std::string& out, unsigned char b) {
  // Uppercase hex digits; for example, byte 0xE9 becomes "%E9".
  static const char* kHex = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[b >> 4]);
  out.push_back(kHex[b & 0xF]);
}

// Encodes the code point as UTF-8 first, then checks each byte. For example, U+00E9 becomes bytes
// C3 A9 and is written as "%C3%A9" in every set.
void utf8_percent_encode(std::string& out, char32_t cp, EncodeSet set) {
  std::string bytes;
  append_utf8(bytes, cp);
  for (char ch : bytes) {
    unsigned char b = static_cast<unsigned char>(ch);
    if (in_set(set, b)) {
      percent_encode_byte(out, b);
    } else {
      out.push_back(static_cast<char>(b));
    }
  }
}

std::string utf8_percent_encode(const std::u32string& cps, EncodeSet set) {
  std::string out;
  for (char32_t cp : cps) utf8_percent_encode(out, cp, set);
  return out;
}

// ---- hosts ----------------------------------------------------------------

bool forbidden_host_cp(char32_t c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Domains also refuse every C0 control, '%' and DEL, on top of the host set.
bool forbidden_domain_cp(char32_t c) {
  return forbidden_host_cp(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Always returns at least one part, keeping empty ones: "a.b." gives "a", "b", "", and an empty
// text gives one empty part.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// An IPv4 number: decimal, 0x hex or leading-zero octal. Large values
// saturate; callers only compare them against small bounds.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  // An empty part is rejected, but a bare "0x" or "0" prefix with no digits after it reads as 0.
  // For example, "010" is octal 8, and "09" is rejected because 9 is not an octal digit.
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  if (input.empty()) return 0;
  std::uint64_t value = 0;
  // Saturating at 2^40 keeps value * radix + digit well inside 64 bits for any input length.
  constexpr std::uint64_t kCap = std::uint64_t{1} << 40;
  for (char ch : input) {
    unsigned char c = static_cast<unsigned char>(ch);
    unsigned digit;
    if (radix == 16 && is_ascii_hex(c)) {
      digit = static_cast<unsigned>(hex_value(c));
    } else if (radix == 10 && is_ascii_digit(c)) {
      digit = c - '0';
    } else if (radix == 8 && c >= '0' && c <= '7') {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    value = std::min(kCap, value * radix + digit);
  }
  return value;
}

// One trailing empty label is ignored. "example.123" ends in a number; "a.0x" does too, because
// "0x" parses as 0. A lone "." ends in an empty label and does not.
bool ends_in_a_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() &&
      std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    ipv4 += numbers[i] << (8 * (3 - i));
  }
  std::string out;
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((ipv4 >> (8 * i)) & 0xFF);
    if (i) out.push_back('.');
  }
  return out;
}

// piece_index counts the 16-bit pieces written so far, and compress records where a "::" gap sits.
std::optional<std::string> parse_ipv6(const std::u32string& input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  auto c = [&]() -> char32_t { return pointer < input.size() ? input[pointer] : kEof; };
  auto at = [&](std::size_t i) -> char32_t { return i < input.size() ? input[i] : kEof; };

  // A leading colon is only allowed as the start of "::".
  if (c() == ':') {
    if (at(pointer + 1) != ':') return std::nullopt;
    pointer += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (c() != kEof) {
    if (piece_index == 8) return std::nullopt;
    if (c() == ':') {
      // A second "::" makes the address invalid.
      if (compress) return std::nullopt;
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // Reads at most four hex digits; a fifth, as in "12345", stops the read and is refused below.
    while (length < 4 && is_ascii_hex(c())) {
      value = value * 16 + static_cast<unsigned>(hex_value(c()));
      ++pointer;
      ++length;
    }
    if (c() == '.') {
      if (length == 0) return std::nullopt;
      pointer -= static_cast<std::size_t>(length);
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (c() != kEof) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (c() == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return std::nullopt;
          }
        }
        if (!is_ascii_digit(c())) return std::nullopt;
        while (is_ascii_digit(c())) {
          unsigned number = c() - '0';
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++pointer;
        }
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (c() == ':') {
      ++pointer;
      // A single colon must be followed by another piece.
      if (c() == kEof) return std::nullopt;
    } else if (c() != kEof) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  // Moves the pieces written after the gap to the end. For example, "1::2" fills pieces as 1, 2
  // with compress 1, and one swap gives 1, 0, 0, 0, 0, 0, 0, 2.
  if (compress) {
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }

  // Serialise: the first longest run of two or more zero pieces becomes "::".
  std::optional<std::size_t> best;
  // Starting at 1 means only runs of two or more zeros compress, and the strict comparison keeps
  // the first of equal runs.
  std::size_t best_len = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  static const char* kHex = "0123456789abcdef";
  std::string out = "[";
  // Skips the zeros of the compressed run. For example, 1, 0, 0, 0, 0, 0, 0, 2 serialises as
  // "[1::2]".
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (best && *best == i) {
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string piece;
    std::uint16_t v = address[i];
    do {
      // Lowercase hex without leading zeros, so 0x00ab prints as "ab".
      piece.insert(piece.begin(), kHex[v & 0xF]);
      v = static_cast<std::uint16_t>(v >> 4);
    } while (v);
    out += piece;
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// UTS #46 ToASCII with the standard's non-strict options. ICU always checks
// hyphens and DNS lengths; those findings are dropped, as the options say.
std::optional<std::string> uts46_to_ascii(const std::string& domain) {
  UErrorCode status = U_ZERO_ERROR;
  const uint32_t options = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                           UIDNA_NONTRANSITIONAL_TO_UNICODE;
  UIDNA* idna = uidna_openUTS46(options, &status);
  if (U_FAILURE(status)) return std::nullopt;
  // A first guess at the size. On overflow, ICU reports the needed length in len, and the call is
  // repeated with a buffer that large.
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  int32_t len = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                       static_cast<int32_t>(out.size()), &info, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    out.assign(static_cast<std::size_t>(len) + 1, '\0');
    info = UIDNA_INFO_INITIALIZER;
    len = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                 static_cast<int32_t>(out.size()), &info, &status);
  }
  // Closed before the status check so the handle is freed on both paths.
  uidna_close(idna);
  if (U_FAILURE(status)) return std::nullopt;
  const uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                           UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                           UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // Any finding outside the ignored ones refuses the domain.
  if ((info.errors & ~ignored) != 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(len));
  return out;
}

// Pure ASCII without any "xn--" label only needs lowercasing, so "Example.COM" becomes
// "example.com". Anything else goes through ICU, and an empty result is refused.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  bool ascii = std::all_of(domain.begin(), domain.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    bool has_ace = false;
    for (auto label : split_dots(domain)) {
      if (label.size() >= 4 && (label[0] == 'x' || label[0] == 'X') &&
          (label[1] == 'n' || label[1] == 'N') && label[2] == '-' && label[3] == '-') {
        has_ace = true;
      }
    }
    if (!has_ace) {
      std::string lower = domain;
      for (char& c : lower) c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
      return lower;
    }
  }
  auto result = uts46_to_ascii(domain);
  if (!result || result->empty()) return std::nullopt;
  return result;
}

// A bracketed host must be IPv6; "[]" fails because its empty inside never fills 8 pieces. An
// opaque host of a non-special scheme is only checked and C0-encoded. Any other host is
// percent-decoded, read back as UTF-8 by the helpers, converted to ASCII and checked.
std::optional<std::string> parse_host(const std::u32string& input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']') return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (is_opaque) {
    for (char32_t c : input) {
      if (forbidden_host_cp(c)) return std::nullopt;
    }
    return utf8_percent_encode(input, EncodeSet::C0Control);
  }
  std::string domain = utf8_lossy(percent_decode(encode_utf8(input)));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  for (char ch : *ascii) {
    if (forbidden_domain_cp(static_cast<unsigned char>(ch))) return std::nullopt;
  }
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// ---- the basic parser -------------------------------------------------------

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  // Only these schemes have a default port, which parse_url drops when it is given explicitly.
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// A letter followed by ':' or '|', such as "C:" or "c|".
bool is_windows_drive_letter(const std::u32string& s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_windows_drive_letter(const std::string& s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

// Dot segments also match in percent-encoded form, for example "%2e%2E" as a double dot.
bool is_single_dot(const std::string& s) { return s == "." || s == "%2e" || s == "%2E"; }
bool is_double_dot(std::string s) {
  for (char& c : s) c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
  return s == ".." || s == ".%2e" || s == "%2e." || s == "%2e%2e";
}

enum class State {
  SchemeStart,
  Scheme,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  PathOrAuthority,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// Strips leading and trailing code points up to space, which includes the C0 controls, and removes
// tabs, CR and LF everywhere. For example, " a\tb\n " becomes "ab".
std::u32string preprocess(std::string_view raw) {
  std::u32string in = utf8_code_points(raw);
  std::size_t b = 0, e = in.size();
  while (b < e && in[b] <= 0x20) ++b;
  while (e > b && in[e - 1] <= 0x20) --e;
  std::u32string out;
  for (std::size_t i = b; i < e; ++i) {
    if (in[i] != 0x09 && in[i] != 0x0A && in[i] != 0x0D) out.push_back(in[i]);
  }
  return out;
}

// A file URL whose only segment is a drive letter such as "C:" keeps it.
void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1) {
    const std::string& p = url.path[0];
    if (p.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(p[0])) && p[1] == ':') return;
  }
  if (!url.path.empty()) url.path.pop_back();
}

}  // namespace

// A state that must look at the same code point again steps the pointer back by one, and the
// loop's increment then revisits it. Even the end of input (kEof) can be seen by several states in
// turn.
std::optional<Url> parse_url(std::string_view raw) {
  const std::u32string in = preprocess(raw);
  Url url;
  State state = State::SchemeStart;
  std::u32string buffer;
  std::string path_buffer;  // already percent-encoded
  // at_sign_seen marks userinfo already taken, inside_brackets keeps IPv6 colons out of the port,
  // and password_token_seen switches userinfo to the password after the first ':'.
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  bool special = false;
  // Signed: states step back one code point, also from the start.
  std::ptrdiff_t pointer = 0;
  const auto size = static_cast<std::ptrdiff_t>(in.size());
  auto at = [&](std::ptrdiff_t i) -> char32_t {
    return (i >= 0 && i < size) ? in[static_cast<std::size_t>(i)] : kEof;
  };

  for (;; ++pointer) {
    const char32_t c = at(pointer);
    switch (state) {
      case State::SchemeStart:
        if (is_ascii_alpha(c)) {
          buffer.push_back(ascii_lower(c));
          state = State::Scheme;
        } else {
          return std::nullopt;  // no scheme, and there is never a base URL
        }
        break;

      case State::Scheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(ascii_lower(c));
        } else if (c == ':') {
          url.scheme = encode_utf8(buffer);
          buffer.clear();
          special = is_special(url.scheme);
          if (url.scheme == "file") {
            state = State::File;
          } else if (special) {
            state = State::SpecialAuthoritySlashes;
          } else if (at(pointer + 1) == '/') {
            state = State::PathOrAuthority;
            ++pointer;
          } else {
            url.opaque_path = true;
            url.path.assign(1, std::string());
            state = State::OpaquePath;
          }
        } else {
          return std::nullopt;
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && at(pointer + 1) == '/') {
          ++pointer;
        } else {
          --pointer;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --pointer;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --pointer;
        }
        break;

      case State::Authority:
        // Each '@' moves the buffer into userinfo, and an earlier '@' comes back as a literal
        // "%40". For example, "a:b@c@host" gives username "a" and password "b%40c".
        if (c == '@') {
          if (at_sign_seen) buffer.insert(0, U"%40");
          at_sign_seen = true;
          for (char32_t cp : buffer) {
            if (cp == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            utf8_percent_encode(password_token_seen ? url.password : url.username, cp, EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer.push_back(c);
        }
        break;

      case State::Host:
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, !special);
          if (!host) return std::nullopt;
          url.host = *host;
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --pointer;
          // Special schemes need a non-empty host, while a non-special one may have an empty host.
          if (special && buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, !special);
          if (!host) return std::nullopt;
          url.host = *host;
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(c);
        }
        break;

      case State::Port:
        // Checked after each digit, so the value never grows past 65535 before the next multiply.
        // For example, ":99999" fails, ":80" on http leaves no port, and a bare ":" changes
        // nothing.
        if (is_ascii_digit(c)) {
          buffer.push_back(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char32_t d : buffer) {
              port = port * 10 + (d - '0');
              if (port > 65535) return std::nullopt;
            }
            auto def = default_port(url.scheme);
            if (def && *def == port) {
              url.port.reset();
            } else {
              url.port = static_cast<std::uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::PathStart;
          --pointer;
        } else {
          return std::nullopt;
        }
        break;

      case State::File:
        url.host = std::string();
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else {
          state = State::Path;
          --pointer;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          state = State::Path;
          --pointer;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer;
          if (is_windows_drive_letter(buffer)) {
            // The drive letter is kept as the first path segment.
            path_buffer = encode_utf8(buffer);
            buffer.clear();
            state = State::Path;
          } else if (buffer.empty()) {
            url.host = std::string();
            state = State::PathStart;
          } else {
            auto host = parse_host(buffer, false);
            if (!host) return std::nullopt;
            url.host = (*host == "localhost") ? std::string() : *host;
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer.push_back(c);
        }
        break;

      case State::PathStart:
        // For special schemes, a leading slash or backslash is consumed here, and '?' and '#' are
        // handled by the Path state.
        if (special) {
          state = State::Path;
          if (c != '/' && c != '\\') --pointer;
        } else if (c == '?') {
          url.query = std::string();
          state = State::Query;
        } else if (c == '#') {
          url.fragment = std::string();
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --pointer;
        }
        break;

      case State::Path:
        if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          std::string segment = path_buffer;
          bool slash = c == '/' || (special && c == '\\');
          if (is_double_dot(segment)) {
            shorten_path(url);
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot(segment) && !slash) {
            url.path.emplace_back();
          } else if (!is_single_dot(segment)) {
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(segment)) {
              segment[1] = ':';
            }
            url.path.push_back(segment);
          }
          path_buffer.clear();
          if (c == '?') {
            url.query = std::string();
            state = State::Query;
          } else if (c == '#') {
            url.fragment = std::string();
            state = State::Fragment;
          }
        } else {
          utf8_percent_encode(path_buffer, c, EncodeSet::Path);
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          url.query = std::string();
          state = State::Query;
        } else if (c == '#') {
          url.fragment = std::string();
          state = State::Fragment;
        } else if (c != kEof) {
          utf8_percent_encode(url.path[0], c, EncodeSet::C0Control);
        }
        break;

      case State::Query:
        if (c == '#' || c == kEof) {
          // The query is encoded in one pass at its end; special schemes also encode the single
          // quote.
          url.query->append(utf8_percent_encode(buffer, special ? EncodeSet::SpecialQuery : EncodeSet::Query));
          buffer.clear();
          if (c == '#') {
            url.fragment = std::string();
            state = State::Fragment;
          }
        } else {
          buffer.push_back(c);
        }
        break;

      case State::Fragment:
        if (c != kEof) utf8_percent_encode(*url.fragment, c, EncodeSet::Fragment);
        break;
    }
    // Only an iteration that leaves pointer at or past the end stops the loop. A state that
    // stepped back from kEof sets pointer to size - 1, so the next state still sees kEof.
    if (pointer >= size) break;
  }
  return url;
}

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  }
  if (opaque_path) {
    out += path.empty() ? std::string() : path[0];
  } else {
    // With no host and a path starting with an empty segment, "/." keeps the leading "//" from
    // being read as an authority. For example, path "", "x" serialises as "scheme:/.//x".
    if (!host && path.size() > 1 && path[0].empty()) out += "/.";
    for (const auto& segment : path) out += "/" + segment;
  }
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

Result<std::string> validate_http_url(std::string_view text) {
  // Answers the normalised href rather than the input text.
  auto url = parse_url(trim_white_space(text));
  if (!url) return fail(validation_error("Invalid URL format"));
  if (url->scheme != "http" && url->scheme != "https") {
    return fail(validation_error("Only HTTP(S) URLs are allowed"));
  }
  return url->href();
}

// Keeps ASCII letters, digits and "*-._", turns spaces into '+' and percent-encodes every other
// byte. For example, "a b&c" becomes "a+b%26c".
std::string form_urlencode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    unsigned char b = static_cast<unsigned char>(ch);
    if (b == ' ') {
      out.push_back('+');
    } else if (b == '*' || b == '-' || b == '.' || b == '_' || (b >= '0' && b <= '9') ||
               (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) {
      out.push_back(static_cast<char>(b));
    } else {
      percent_encode_byte(out, b);
    }
  }
  return out;
}

}  // namespace tarv::net
