#pragma once
// JSON conventions shared by every module: objects keep their keys in sorted
// byte order (std::map), integers and unsigned integers and floats stay apart,
// and outside JSON is parsed with a nesting limit so that hostile input is an
// error, never a stack overflow.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace tarv {

using Json = nlohmann::json;

inline constexpr std::size_t kMaxJsonDepth = 128;

struct JsonParseError {
  std::string reason;
};

// Parses one JSON document. Fails when the text is not JSON, has trailing
// bytes, or nests arrays/objects deeper than max_depth.
[[nodiscard]] bool parse_json(std::string_view text, Json& out, JsonParseError* error = nullptr,
                              std::size_t max_depth = kMaxJsonDepth);

// Compact form: no blanks, control characters escaped, invalid UTF-8 replaced
// by U+FFFD (never throws).
std::string to_compact(const Json& value);
// Pretty form: two-space indent, "key": value.
std::string to_pretty(const Json& value);

// The member `key` of `object`, or nullptr when `object` is not an object or
// has no such key. A payload that is not an object counts as having no fields.
const Json* field(const Json& object, std::string_view key);

}  // namespace tarv
