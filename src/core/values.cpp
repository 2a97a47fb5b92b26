/*
 * Decodes, validates and trims UTF-8 by hand, replacing each maximal ill-formed run with U+FFFD,
 * and builds lenient readers of JSON values on top. Strings are trimmed of Unicode White_Space and
 * parsed as strict decimal literals. parse_number keeps only finite values, and out-of-range
 * integers saturate rather than fail. The rest are shared helpers: percent decoding, ICU
 * lower-casing, environment and path reading, epoch milliseconds, stoppable sleeps, OpenSSL base64
 * and image data URLs.
 */
#include "core/values.h"

#include <openssl/evp.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace tarv {
namespace {

// The listed code points plus U+2000 to U+200A, which the default branch covers.
bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Decodes one well-formed UTF-8 sequence at `i`; returns its length, or 0
// when the bytes there are not well-formed.
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& out) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c0 = b(i);
  if (c0 < 0x80) {
    out = c0;
    return 1;
  }
  std::size_t len;
  char32_t cp;
  // lo and hi bound only the second byte, excluding overlong forms after E0 and F0, surrogates
  // after ED and code points above U+10FFFF after F4; E0 80 80 fails because 80 is below A0.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    len = 2;
    cp = c0 & 0x1F;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    len = 3;
    cp = c0 & 0x0F;
    if (c0 == 0xE0) lo = 0xA0;
    if (c0 == 0xED) hi = 0x9F;
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    len = 4;
    cp = c0 & 0x07;
    if (c0 == 0xF0) lo = 0x90;
    if (c0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is ill-formed as a whole.
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char c = b(i + k);
    if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  out = cp;
  return len;
}

// Length of the longest prefix of an ill-formed sequence that is a maximal
// subpart (the W3C/Unicode "replace each maximal subpart" rule).
std::size_t invalid_run(std::string_view s, std::size_t i) {
  const unsigned char c0 = static_cast<unsigned char>(s[i]);
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  // Bytes that cannot start a sequence (80 to C1, F5 to FF) form a run of 1.
  if (c0 >= 0xC2 && c0 <= 0xDF) need = 2;
  else if (c0 >= 0xE0 && c0 <= 0xEF) { need = 3; if (c0 == 0xE0) lo = 0xA0; if (c0 == 0xED) hi = 0x9F; }
  else if (c0 >= 0xF0 && c0 <= 0xF4) { need = 4; if (c0 == 0xF0) lo = 0x90; if (c0 == 0xF4) hi = 0x8F; }
  else return 1;
  // Counts the lead byte plus each following byte still allowed at its position: for E2 82 41 the
  // run is 2, so 41 is read again as its own character.
  std::size_t k = 1;
  for (; k < need && i + k < s.size(); ++k) {
    const unsigned char c = static_cast<unsigned char>(s[i + k]);
    if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) break;
  }
  return k;
}

constexpr double kTwoPow64 = 18446744073709551616.0;

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  // The first ill-formed byte stops trimming at either end, so invalid bytes are never removed.
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp;
    const std::size_t n = decode_utf8(text, begin, cp);
    if (n == 0 || !is_white_space(cp)) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last sequence (at most 4 bytes).
    std::size_t start = end - 1;
    // Steps back over at most three continuation bytes, then decodes from there; a sequence that
    // does not end exactly at `end` stops trimming. For a trailing E3 80 80 (U+3000), start lands
    // on E3 and the three-byte decode matches.
    while (start > begin && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    char32_t cp;
    const std::size_t n = decode_utf8(text, start, cp);
    if (n != end - start || !is_white_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    char32_t cp;
    const std::size_t n = decode_utf8(bytes, i, cp);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      // One U+FFFD per maximal subpart: F0 9F 41 becomes U+FFFD followed by A.
      append_utf8(out, 0xFFFD);
      i += invalid_run(bytes, i);
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    char32_t cp;
    const std::size_t n = decode_utf8(bytes, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Chooses the form by range; for example U+FFFD, below 0x10000, becomes EF BF BD.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::u32string utf8_code_points(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    char32_t cp;
    const std::size_t n = decode_utf8(bytes, i, cp);
    if (n > 0) {
      out.push_back(cp);
      i += n;
    } else {
      out.push_back(0xFFFD);
      i += invalid_run(bytes, i);
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A % needs two hex digits after it: "%41" becomes A, while "%4G" and a trailing "%4" are
    // copied unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex(text[i + 1]);
      const int lo = hex(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string unicode_lower(std::string_view text) {
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::optional<double> parse_decimal(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  // The sign is applied at the end; from_chars starts after it, at the first digit or point.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::size_t mantissa_start = i;
  std::size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  // At least one digit overall: ".5" and "5." pass, "." and "" do not.
  if (digits == 0) return std::nullopt;
  bool negative_exponent = false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative_exponent = text[i++] == '-';
    const std::size_t exp_start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == exp_start) return std::nullopt;
  }
  // Any trailing character, white space included, rejects the text; the scan has checked the full
  // shape before from_chars converts.
  if (i != text.size()) return std::nullopt;
  double value = 0;
  const char* first = text.data() + mantissa_start;
  const char* last = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
  // Out of range with a negative exponent counts as underflow: 1e-400 gives 0, while 1e400 gives
  // nullopt.
  if (ec == std::errc::result_out_of_range) {
    // Underflow rounds to zero; overflow is infinity, which is not a number here.
    if (!negative_exponent) return std::nullopt;
    value = 0.0;
  } else if (ec != std::errc() || ptr != last) {
    return std::nullopt;
  }
  if (!std::isfinite(value)) return std::nullopt;
  return negative ? -value : value;
}

std::optional<double> parse_number(const Json* value, bool allow_strings) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number()) {
    const double x = value->get<double>();
    return std::isfinite(x) ? std::optional<double>(x) : std::nullopt;
  }
  // Strings are read only when allow_strings is set, after trimming, so " 12 " reads as 12.
  if (value->is_string() && allow_strings) {
    return parse_decimal(trim_white_space(value->get_ref<const std::string&>()));
  }
  return std::nullopt;
}

Json number_or_null(const Json* value, bool allow_strings) {
  const auto x = parse_number(value, allow_strings);
  if (!x) return nullptr;
  // Whole values come back as JSON integers clamped to the int64 range: 3.0 gives 3, 1e19 gives
  // INT64_MAX, 2.5 stays a double.
  if (*x - std::trunc(*x) == 0.0) {
    if (*x >= 9223372036854775808.0) return std::int64_t{INT64_MAX};
    if (*x <= -9223372036854775808.0) return std::int64_t{INT64_MIN};
    return static_cast<std::int64_t>(*x);
  }
  return *x;
}

std::optional<std::string> trimmed_string(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const auto trimmed = trim_white_space(value->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::uint64_t saturating_u64(double x) {
  // The negated comparison sends NaN to 0 as well as negatives.
  if (!(x > 0)) return 0;  // also minus zero
  // At or above 2^64 saturates; below that the cast truncates, so 3.9 gives 3.
  if (x >= kTwoPow64) return UINT64_MAX;
  return static_cast<std::uint64_t>(x);
}

std::optional<std::uint64_t> to_non_negative_u64(const Json* value) {
  if (value == nullptr) return std::nullopt;
  // JSON integers are taken exactly; negative integers, negative floats and NaN are rejected
  // rather than clamped, while large floats and numeric strings saturate.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer()) {
    const auto v = value->get<std::int64_t>();
    if (v < 0) return std::nullopt;
    return static_cast<std::uint64_t>(v);
  }
  if (value->is_number_float()) {
    const double x = value->get<double>();
    if (std::isnan(x) || x < 0) return std::nullopt;
    return saturating_u64(x);
  }
  if (value->is_string()) {
    const auto x = parse_decimal(trim_white_space(value->get_ref<const std::string&>()));
    // A string "-0" parses to minus zero, passes this test and gives 0.
    if (!x || *x < 0) return std::nullopt;
    return saturating_u64(*x);
  }
  return std::nullopt;
}

std::optional<std::string> env_non_empty(const char* name) {
  const char* raw = std::getenv(name);
  if (raw == nullptr) return std::nullopt;
  const std::string_view text(raw);
  // Values that are not valid UTF-8 count as unset, as do empty or all-White_Space ones; the rest
  // come back trimmed.
  if (!is_valid_utf8(text)) return std::nullopt;
  const auto trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string path_to_string(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

std::uint64_t epoch_ms(std::chrono::system_clock::time_point when) {
  const auto since = when.time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::uint64_t now_ms() { return epoch_ms(std::chrono::system_clock::now()); }

void sleep_ms(std::uint64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool sleep_ms(std::uint64_t ms, std::stop_token stop) {
  if (!stop.stop_possible()) {
    sleep_ms(ms);
    return true;
  }
  // A century bounds the wait so that adding it to the clock cannot overflow.
  constexpr std::uint64_t kLongest = 100ull * 365 * 24 * 3600 * 1000;
  // Nothing notifies this condition variable and the predicate is always false, so the wait ends
  // only by timeout or by the stop token, which condition_variable_any wakes on.
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  woken.wait_for(lock, stop, std::chrono::milliseconds(std::min(ms, kLongest)), [] { return false; });
  // The answer rests on the token, not on how the wait ended, so a stop landing as the time runs
  // out still gives false.
  return !stop.stop_requested();
}

Sleeper real_sleeper() {
  return Sleeper::Pause([](std::uint64_t ms, std::stop_token stop) { return sleep_ms(ms, std::move(stop)); });
}

std::string base64_encode(std::string_view bytes) {
  // Four characters per started group of three bytes: 5 bytes give 8.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string data_url(std::string_view bytes, std::optional<std::string_view> content_type) {
  std::string mime;
  if (content_type) {
    const auto hint = trim_white_space(*content_type);
    // A given type is kept only when it names an image, cut at its first ';', so "image/png;x=1"
    // gives "image/png".
    if (hint.starts_with("image/")) mime = std::string(hint.substr(0, hint.find(';')));
  }
  if (mime.empty()) {
    const auto starts = [&](std::string_view prefix) { return bytes.starts_with(prefix); };
    // Otherwise the leading bytes are matched against the PNG, JPEG, GIF and WebP signatures
    // (WebP: RIFF at 0 and WEBP at 8), each only when the data is long enough; anything else is
    // labelled image/png.
    if (bytes.size() >= 4 && starts("\x89PNG")) mime = "image/png";
    else if (bytes.size() >= 3 && starts("\xFF\xD8\xFF")) mime = "image/jpeg";
    else if (bytes.size() >= 6 && starts("GIF8")) mime = "image/gif";
    else if (bytes.size() >= 12 && starts("RIFF") && bytes.substr(8, 4) == "WEBP") mime = "image/webp";
    else mime = "image/png";
  }
  return "data:" + mime + ";base64," + base64_encode(bytes);
}

}  // namespace tarv
