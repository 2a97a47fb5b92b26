#pragma once
// Small JSON readers and writers shared across the configuration
// renderer. Templates and back-end records are read leniently: a missing key,
// a value of the wrong kind or a blank text counts as absent.
#include "core/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarv::singbox {

// The trimmed text under `key` when it holds a non-blank JSON string.
std::optional<std::string> get_string_value(const Json& object, std::string_view key);
// get_string_value as a view into `object`, for reading without a copy.
std::optional<std::string_view> string_value_view(const Json& object, std::string_view key);
// The trimmed text of every non-blank string element, in order; duplicates stay.
std::vector<std::string> trimmed_string_list(const Json& array);
// Appends `text` unless a byte-equal text is already listed.
void unique_push(std::vector<std::string>& list, std::string text);
// unique_push of every item in order, in linear time.
void append_unique(std::vector<std::string>& list, const std::vector<std::string>& items);
// Byte order of the nodes' trimmed "id" (a node without id counts as "").
bool compare_node_ids(const Json& a, const Json& b);
// The object's trimmed non-blank "tag".
std::optional<std::string> tag_of(const Json& object);
// Whether the object's tag is `tag` (without copying it).
bool has_tag(const Json& object, std::string_view tag);

// Full Unicode lower-casing (root locale).
std::string lower_case(std::string_view text);
// The first `count` code points of UTF-8 text (all of it when shorter).
std::string_view first_chars(std::string_view text, std::size_t count);

void insert_string(Json& object, std::string_view key, std::string_view value);
void insert_string(Json& object, std::string_view key, std::string&& value);
inline void insert_string(Json& object, std::string_view key, const char* value) {
  insert_string(object, key, std::string_view(value));
}
void insert_i64(Json& object, std::string_view key, std::int64_t value);

// A finite JSON number, or a text whose trimmed content is a finite decimal.
std::optional<double> finite_number(const Json* value);
// finite_number truncated toward zero, saturating at the int64 limits; JSON
// integers are taken exactly.
std::optional<std::int64_t> integer_value(const Json* value);

}  // namespace tarv::singbox
