/*
 * Checks the value helpers: number parsing from JSON numbers or strings, integer-or-null
 * conversion with saturation, Unicode trimming, saturating u64 conversion, environment lookups,
 * data URLs, epoch times, lossy UTF-8, stop-aware sleepers, code points, percent decoding and
 * lower-casing.
 */
#include "core/values.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace tarv {
namespace {

Json j(const char* text) { return Json::parse(text); }

TEST(ParseNumber, StringsAllowedFollowTheStrictGrammar) {
  // Strings are trimmed of Unicode spaces such as U+00A0 and U+3000. A sign, a leading or trailing
  // dot and an exponent are accepted. Hex, infinities, NaN, inner spaces, commas and overflow are
  // refused, while the underflow 1e-400 becomes 0.
  struct Case {
    const char* text;
    std::optional<double> want;
  } cases[] = {
      {" 12.5 ", 12.5}, {"1e3", 1000}, {"+4", 4},        {"-2.5E-1", -0.25}, {".5", 0.5},
      {"5.", 5},        {"", {}},      {"   ", {}},      {"abc", {}},        {"1,5", {}},
      {"0x10", {}},     {"inf", {}},   {"infinity", {}}, {"NaN", {}},        {"1 000", {}},
      {"1e", {}},       {"e5", {}},    {"1e400", {}},    {"--1", {}},        {"1e-400", 0.0},
      {"\u00a012\u3000", 12},
  };
  for (const auto& c : cases) {
    const Json value = std::string(c.text);
    // The second argument allows string input. With it false, even "7" is refused, as the next
    // test shows.
    EXPECT_EQ(parse_number(&value, true), c.want) << '"' << c.text << '"';
  }
}

TEST(ParseNumber, OtherTypesAndDisallowedStrings) {
  EXPECT_EQ(parse_number(nullptr, true), std::nullopt);
  for (const char* text : {"\"7\"", "true", "null", "[1]", "{}"}) {
    EXPECT_EQ(parse_number(j(text), false), std::nullopt) << text;
  }
  EXPECT_EQ(parse_number(j("18446744073709551615"), false), 18446744073709551615.0);
  EXPECT_EQ(parse_number(j("-3"), false), -3.0);
}

TEST(NumberOrNull, IntegersFractionsAndSaturation) {
  // Whole values come back as integers, so 12.0 gives 12. Out-of-range values saturate to the
  // signed 64-bit limits. 9007199254740993 has no exact double, so it becomes 9007199254740992,
  // and "-0" loses its sign.
  struct Case {
    const char* json;
    bool strings;
    const char* want;
  } cases[] = {
      {"12.0", false, "12"},
      {"12.25", false, "12.25"},
      {"\"7\"", true, "7"},
      {"\"7\"", false, "null"},
      {"\"-0\"", true, "0"},
      {"18446744073709551615", false, "9223372036854775807"},
      {"-1e300", false, "-9223372036854775808"},
      {"9007199254740993", false, "9007199254740992"},
      {"true", true, "null"},
  };
  for (const auto& c : cases) {
    const Json value = j(c.json);
    const Json got = number_or_null(&value, c.strings);
    EXPECT_EQ(to_compact(got), c.want) << c.json;
    // A result printed without a dot must also be integer-typed, not a float that merely prints
    // like an integer.
    if (std::string(c.want) != "null" && std::string(c.want).find('.') == std::string::npos) {
      EXPECT_TRUE(got.is_number_integer()) << c.json;
    }
  }
}

TEST(TrimmedString, UnicodeWhiteSpaceOnlyAtTheEnds) {
  EXPECT_EQ(trimmed_string(Json("  a b  ")), "a b");
  EXPECT_EQ(trimmed_string(Json("\u00a0x\u3000")), "x");
  EXPECT_EQ(trimmed_string(Json("\u2000\u200a\u2028\u2029\u202f\u205f\u1680\u0085x")), "x");
  // U+200B is not White_Space, nor is U+FEFF.
  EXPECT_EQ(trimmed_string(Json("\u200bx")), "\u200bx");
  EXPECT_EQ(trimmed_string(Json("\ufeff")), "\ufeff");
  // A string that trims to nothing gives no value rather than an empty string.
  EXPECT_EQ(trimmed_string(Json(" \t\n ")), std::nullopt);
  EXPECT_EQ(trimmed_string(Json(5)), std::nullopt);
  EXPECT_EQ(trimmed_string(Json(nullptr)), std::nullopt);
  EXPECT_EQ(trimmed_string(nullptr), std::nullopt);
  // Invalid UTF-8 at the ends is kept, not mistaken for white space.
  EXPECT_EQ(trim_white_space("\xe3\x80 a \xa0"), "\xe3\x80 a \xa0");
}

TEST(ToNonNegativeU64, SaturatesAtBothEnds) {
  // Fractions truncate, so 3.99 gives 3. Negative zero counts as 0, but any other negative is
  // refused. Values past the range saturate to UINT64_MAX. 18446744073709549568.0 is the largest
  // double below 2^64 and converts exactly.
  struct Case {
    const char* json;
    std::optional<std::uint64_t> want;
  } cases[] = {
      {"5", 5},
      {"-1", {}},
      {"3.99", 3},
      {"-0.0", 0},
      {"-0.5", {}},
      {"\" 42 \"", 42},
      {"\"-3\"", {}},
      {"\"1e30\"", UINT64_MAX},
      {"1e30", UINT64_MAX},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709549568.0", 18446744073709549568ull},
      {"18446744073709551616.0", UINT64_MAX},
      {"\"abc\"", {}},
      {"true", {}},
      {"null", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_non_negative_u64(j(c.json)), c.want) << c.json;
  }
  EXPECT_EQ(to_non_negative_u64(nullptr), std::nullopt);
}

TEST(EnvNonEmpty, UnsetEmptyBlankAndTrimmed) {
  ::unsetenv("TARV_TEST_ENV");
  EXPECT_EQ(env_non_empty("TARV_TEST_ENV"), std::nullopt);
  for (const char* blank : {"", "   "}) {
    ::setenv("TARV_TEST_ENV", blank, 1);
    EXPECT_EQ(env_non_empty("TARV_TEST_ENV"), std::nullopt);
  }
  ::setenv("TARV_TEST_ENV", "  value ", 1);
  EXPECT_EQ(env_non_empty("TARV_TEST_ENV"), "value");
  ::setenv("TARV_TEST_ENV", "\xff", 1);
  // A value that is not valid UTF-8 is treated as unset, not repaired.
  EXPECT_EQ(env_non_empty("TARV_TEST_ENV"), std::nullopt);
  ::unsetenv("TARV_TEST_ENV");
}

TEST(DataUrl, HintAndSniffing) {
  const std::string png("\x89PNG\r\n", 6);
  // The hint is trimmed and cut at ';', and a hint starting with image/ is used. Otherwise the
  // leading bytes are sniffed, with unknown or too-short data falling back to image/png. The
  // unsized RIFF literal stops at its first NUL, so only four bytes arrive.
  struct Case {
    std::string bytes;
    std::optional<std::string_view> hint;
    std::string prefix;
  } cases[] = {
      {png, std::nullopt, "data:image/png;base64,"},
      {"abc", " image/jpeg; charset=x", "data:image/jpeg;base64,"},
      {png, "text/html", "data:image/png;base64,"},
      {"GIF89", std::nullopt, "data:image/png;base64,"},
      {"GIF89a", std::nullopt, "data:image/gif;base64,"},
      {"\xFF\xD8\xFF", std::nullopt, "data:image/jpeg;base64,"},
      {"RIFF\0\0\0\0WEBP", std::nullopt, "data:image/png;base64,"},
      {std::string("RIFF\0\0\0\0WEBP", 12), std::nullopt, "data:image/webp;base64,"},
      {"", std::nullopt, "data:image/png;base64,"},
      {"x", "image/", "data:image/;base64,"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(data_url(c.bytes, c.hint).starts_with(c.prefix)) << data_url(c.bytes, c.hint);
  }
  EXPECT_EQ(data_url("", std::nullopt), "data:image/png;base64,");
  // The payload is padded standard base64, so "hello" becomes aGVsbG8=.
  EXPECT_EQ(data_url("hello", "image/png"), "data:image/png;base64,aGVsbG8=");
}

TEST(Time, BeforeTheEpochIsZero) {
  using namespace std::chrono;
  // Times before 1970 clamp to 0 instead of wrapping the unsigned result.
  EXPECT_EQ(epoch_ms(system_clock::time_point(seconds(-10))), 0u);
  EXPECT_EQ(epoch_ms(system_clock::time_point(milliseconds(1234567))), 1234567u);
  EXPECT_GT(now_ms(), 1'700'000'000'000u);
}

TEST(Utf8Lossy, ReplacesEachMaximalSubpart) {
  EXPECT_EQ(utf8_lossy("a\xffz"), "a\uFFFDz");
  EXPECT_EQ(utf8_lossy("\xe2\x82"), "\uFFFD");  // truncated sequence: one replacement
  EXPECT_EQ(utf8_lossy("\xed\xa0\x80"), "\uFFFD\uFFFD\uFFFD");  // surrogate: three
  EXPECT_EQ(utf8_lossy("h\u00e9"), "h\u00e9");
}

TEST(Sleeper, StoppedPauseEndsBeforeItsTime) {
  using namespace std::chrono;
  const Sleeper sleep = real_sleeper();
  const std::uint64_t hour = 3'600'000;

  std::stop_source already;
  already.request_stop();
  // A token that is already stopped makes the pause return false at once; true means the full
  // pause elapsed.
  EXPECT_FALSE(sleep(hour, already.get_token()));

  std::stop_source later;
  const auto start = steady_clock::now();
  std::jthread stopper([&] {
    sleep_ms(20);
    later.request_stop();
  });
  EXPECT_FALSE(sleep(hour, later.get_token()));
  EXPECT_LT(steady_clock::now() - start, milliseconds(hour));

  std::stop_source never;
  EXPECT_TRUE(sleep(1, never.get_token()));
  // A default token can never be stopped, so both pauses run to the end.
  EXPECT_TRUE(sleep(1, std::stop_token()));
}

// Fakes written as plain counting functions still see stopping.
TEST(Sleeper, CountingFakesKnowNothingOfStopping) {
  std::vector<std::uint64_t> pauses;
  std::stop_source source;
  // A plain one-argument function converts to a Sleeper. The wrapper checks the token before and
  // after calling it, so the call during which the stop arrives reports false, and a later stopped
  // call is skipped.
  const Sleeper count = [&](std::uint64_t ms) {
    pauses.push_back(ms);
    if (pauses.size() == 2) source.request_stop();
  };
  EXPECT_TRUE(count(5, source.get_token()));
  EXPECT_FALSE(count(6, source.get_token()));  // stop came while it ran
  EXPECT_FALSE(count(7, source.get_token()));  // skipped: already stopped
  // Called without a token, the fake runs even though the source is stopped, which is why 8 is
  // recorded.
  count(8);
  EXPECT_EQ(pauses, (std::vector<std::uint64_t>{5, 6, 8}));

  int calls = 0;
  // With Pause, the function gets the token itself and its result is passed back, so it runs once
  // even with a stopped token.
  const Sleeper aware = Sleeper::Pause([&](std::uint64_t, std::stop_token stop) {
    ++calls;
    return !stop.stop_requested();
  });
  EXPECT_FALSE(aware(1, source.get_token()));
  EXPECT_EQ(calls, 1);
}

TEST(Text, CodePointsPercentDecodingAndLowerCase) {
  EXPECT_EQ(utf8_code_points("a\xffz\xe2\x82"), (std::u32string{U'a', 0xFFFD, U'z', 0xFFFD}));
  EXPECT_EQ(utf8_code_points("\xF0\x9F\x98\x80\xC3\xA9"), (std::u32string{0x1F600, 0xE9}));
  std::string round;
  for (char32_t cp : utf8_code_points("h\u00e9\u20ac\U0001F600")) append_utf8(round, cp);
  EXPECT_EQ(round, "h\u00e9\u20ac\U0001F600");

  EXPECT_EQ(percent_decode("a%2Db%2fc%41"), "a-b/cA");
  EXPECT_EQ(percent_decode("100%"), "100%");
  // Escapes that are incomplete or not hex are left as they are.
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(percent_decode("%FF"), "\xFF") << "bytes, not text";

  // Beyond ASCII, and the same whatever the user's locale (no Turkish dotless i).
  EXPECT_EQ(unicode_lower("ABC \u00c4\u00d6 \u0130I \u0391\u03a3\u0391"), "abc \u00e4\u00f6 i\u0307i \u03b1\u03c3\u03b1");
  EXPECT_EQ(unicode_lower("already lower"), "already lower");
}

}  // namespace
}  // namespace tarv
