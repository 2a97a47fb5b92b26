/*
 * Lenient JSON accessors and text helpers shared by the configuration renderer. The string readers
 * trim, and treat blank or non-string values as absent. The list helpers keep first-seen order and
 * drop byte-equal duplicates. The number readers accept JSON numbers or numeric text, and saturate
 * at the int64 limits instead of overflowing.
 */
#include "singbox/render/common.h"

#include "core/values.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

namespace tarv::singbox {

std::optional<std::string> get_string_value(const Json& object, std::string_view key) {
  return trimmed_string(field(object, key));
}

// The view points into object's stored string, so it is valid only while that JSON value lives
// unmodified.
std::optional<std::string_view> string_value_view(const Json& object, std::string_view key) {
  const Json* value = field(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const auto trimmed = trim_white_space(value->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::vector<std::string> trimmed_string_list(const Json& array) {
  std::vector<std::string> out;
  if (!array.is_array()) return out;
  for (const auto& item : array) {
    if (auto text = trimmed_string(&item)) out.push_back(std::move(*text));
  }
  return out;
}

// A linear scan on each call; append_unique is the bulk form that avoids a quadratic cost on long
// lists.
void unique_push(std::vector<std::string>& list, std::string text) {
  if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(std::move(text));
}

void append_unique(std::vector<std::string>& list, const std::vector<std::string>& items) {
  // Views stay valid: the reserve rules out reallocation while they live.
  list.reserve(list.size() + items.size());
  // seen holds views into list's own strings, not into items. Seeding it skips items already
  // listed, and inserting each pushed string catches duplicates within items itself.
  std::unordered_set<std::string_view> seen(list.begin(), list.end());
  for (const auto& item : items) {
    if (seen.contains(item)) continue;
    list.push_back(item);
    seen.insert(list.back());
  }
}

// Works as a strict weak ordering for sorting; nodes without an id all compare equal and sort
// before any node with an id.
bool compare_node_ids(const Json& a, const Json& b) {
  return get_string_value(a, "id").value_or(std::string()) <
         get_string_value(b, "id").value_or(std::string());
}

std::optional<std::string> tag_of(const Json& object) { return get_string_value(object, "tag"); }

bool has_tag(const Json& object, std::string_view tag) {
  const auto own = string_value_view(object, "tag");
  return own && *own == tag;
}

// Text that is all ASCII takes a byte-wise path. Any byte at or above 0x80 sends the whole text
// through ICU, where lower-casing may change the byte length.
std::string lower_case(std::string_view text) {
  bool ascii = std::all_of(text.begin(), text.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Counts lead bytes. For "héllo" with count 2, h and é are counted, and the next lead byte, l at
// offset 3, ends the prefix: the result is "hé", 3 bytes.
std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A byte that does not continue a sequence starts the next character.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == count) return text.substr(0, i);
      ++chars;
    }
  }
  return text;
}

void insert_string(Json& object, std::string_view key, std::string_view value) {
  object[std::string(key)] = std::string(value);
}

void insert_string(Json& object, std::string_view key, std::string&& value) {
  object[std::string(key)] = std::move(value);
}

void insert_i64(Json& object, std::string_view key, std::int64_t value) {
  object[std::string(key)] = value;
}

std::optional<double> finite_number(const Json* value) { return parse_number(value, true); }

std::optional<std::int64_t> integer_value(const Json* value) {
  // Signed JSON integers pass through exactly; unsigned ones above the int64 maximum clamp to it.
  if (value != nullptr && value->is_number_integer() && !value->is_number_unsigned()) {
    return value->get<std::int64_t>();
  }
  if (value != nullptr && value->is_number_unsigned()) {
    const auto v = value->get<std::uint64_t>();
    return v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(v);
  }
  // Floats and numeric text are truncated toward zero: 3.9 gives 3, and -3.9 gives -3.
  const auto x = finite_number(value);
  if (!x) return std::nullopt;
  const double t = std::trunc(*x);
  // 2^63 is exact as a double, while the int64 maximum is not. The range is therefore checked on
  // the truncated double before the cast, which would otherwise overflow.
  if (t >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (t <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(t);
}

}  // namespace tarv::singbox
