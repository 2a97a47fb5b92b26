/*
 * Wraps nlohmann::json with a depth pre-scan before parsing, replacement-based dumping and a
 * null-returning member lookup.
 */
#include "core/json.h"

namespace tarv {
namespace {

// Depth of the deepest array/object, counted without recursion; strings are
// skipped so that brackets inside them do not count.
bool depth_within(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so \" does not end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // With max_depth 1, "[[1]]" fails at the second '[' before any parse runs.
      if (++depth > max_depth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

}  // namespace

bool parse_json(std::string_view text, Json& out, JsonParseError* error, std::size_t max_depth) {
  if (!depth_within(text, max_depth)) {
    if (error) error->reason = "recursion limit exceeded";
    return false;
  }
  try {
    // Parse errors arrive as exceptions and are turned into the false return and reason.
    out = Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    if (error) error->reason = e.what();
    return false;
  }
  return true;
}

std::string to_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string to_pretty(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

const Json* field(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace tarv
