#pragma once
// Small lenient readers of JSON values and other helpers shared by every
// subsystem. A value is "absent" when the caller passes nullptr (a missing key).
#include "core/json.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tarv {

// Unicode White_Space code points removed from both ends of UTF-8 text.
std::string_view trim_white_space(std::string_view text);
bool is_blank(std::string_view text);
// Bytes decoded as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
// The code points of UTF-8 text, each invalid sequence read as U+FFFD.
std::u32string utf8_code_points(std::string_view bytes);
void append_utf8(std::string& out, char32_t code_point);
// Every "%XX" escape decoded to its byte; any other "%" stays as it is. The
// result is bytes, not necessarily UTF-8.
std::string percent_decode(std::string_view text);
// Full Unicode lower-casing, independent of the user's locale.
std::string unicode_lower(std::string_view text);

// A decimal floating-point literal (optional sign, digits with optional point,
// optional exponent); no hex, no inf/nan words, no inner blanks. Finite only.
std::optional<double> parse_decimal(std::string_view text);

std::optional<double> parse_number(const Json* value, bool allow_strings);
inline std::optional<double> parse_number(const Json& value, bool allow_strings) {
  return parse_number(&value, allow_strings);
}
Json number_or_null(const Json* value, bool allow_strings);
std::optional<std::string> trimmed_string(const Json* value);
inline std::optional<std::string> trimmed_string(const Json& value) { return trimmed_string(&value); }
std::optional<std::uint64_t> to_non_negative_u64(const Json* value);
inline std::optional<std::uint64_t> to_non_negative_u64(const Json& value) {
  return to_non_negative_u64(&value);
}
// Non-negative double truncated toward zero, saturating at the u64 maximum.
std::uint64_t saturating_u64(double non_negative);

std::optional<std::string> env_non_empty(const char* name);
std::string path_to_string(const std::filesystem::path& path);

std::uint64_t now_ms();
// Milliseconds since the epoch for a given clock reading; 0 before 1970.
std::uint64_t epoch_ms(std::chrono::system_clock::time_point when);

// Blocks the calling task (one pool thread) for the delay.
void sleep_ms(std::uint64_t ms);
// The same, ended early when stop is requested: answers false then.
bool sleep_ms(std::uint64_t ms, std::stop_token stop);

// Waiting is injected wherever a loop pauses, so tests count pauses. A pause
// given a stop token ends early once stop is requested and answers false.
class Sleeper {
 public:
  using Pause = std::function<bool(std::uint64_t ms, std::stop_token stop)>;

  Sleeper() = default;
  Sleeper(Pause pause) : pause_(std::move(pause)) {}
  // A pause that knows nothing of stopping (a fake that only counts): it is
  // skipped when stop was already requested and answers whether stop came
  // while it ran.
  template <class F>
    requires(std::is_invocable_v<F&, std::uint64_t> && !std::is_invocable_v<F&, std::uint64_t, std::stop_token>)
  Sleeper(F plain)
      : pause_([plain = std::move(plain)](std::uint64_t ms, std::stop_token stop) mutable {
          if (stop.stop_requested()) return false;
          plain(ms);
          return !stop.stop_requested();
        }) {}

  void operator()(std::uint64_t ms) const { pause_(ms, std::stop_token()); }
  bool operator()(std::uint64_t ms, std::stop_token stop) const { return pause_(ms, std::move(stop)); }
  explicit operator bool() const { return static_cast<bool>(pause_); }

 private:
  Pause pause_;
};
Sleeper real_sleeper();

std::string base64_encode(std::string_view bytes);
std::string data_url(std::string_view bytes, std::optional<std::string_view> content_type);

}  // namespace tarv
