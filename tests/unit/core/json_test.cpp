/*
 * Checks the project's JSON helpers: compact writing with its escapes and key order, numbers
 * keeping their integer, unsigned or float kind, the pretty form, parse failures including a
 * nesting limit of 128, and field lookup on values that are not objects.
 */
#include "core/json.h"

#include <gtest/gtest.h>

namespace tarv {
namespace {

TEST(Json, CompactWriterEscapingAndKeyOrder) {
  Json v = Json::object();
  v["b"] = std::string("q\"\\/\b\f\n\r\t\x01\x1f\x7f\u00e9\u2028");
  v["a"] = 1;
  v["B"] = nullptr;
  v["\xc3\xa9"] = true;  // UTF-8 bytes sort after ASCII
  EXPECT_EQ(to_compact(v),
            "{\"B\":null,\"a\":1,\"b\":\"q\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\u00e9\u2028\","
            "\"\xc3\xa9\":true}");
}

TEST(Json, NumbersKeepTheirKinds) {
  Json v;
  ASSERT_TRUE(parse_json(R"([1,-1,1.0,18446744073709551615,1.5e3])", v));
  EXPECT_TRUE(v[0].is_number_unsigned());
  EXPECT_TRUE(v[1].is_number_integer());
  EXPECT_TRUE(v[2].is_number_float());
  // 1.5e3 is written back as 1500.0: a float keeps its decimal point even when it is a whole
  // number.
  EXPECT_EQ(to_compact(v), "[1,-1,1.0,18446744073709551615,1500.0]");
}

TEST(Json, PrettyForm) {
  EXPECT_EQ(to_pretty(Json{{"a", Json::array({1, 2})}, {"b", Json::object()}}),
            "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": {}\n}");
}

TEST(Json, ParseRejectsBadInputAndDepth) {
  Json v;
  JsonParseError err;
  for (const char* bad : {"", "{", "[1,]", "{\"a\":1} x", "nul", "\"\xff\"", "NaN"}) {
    EXPECT_FALSE(parse_json(bad, v, &err)) << bad;
    EXPECT_FALSE(err.reason.empty());
  }
  const std::string ok_depth = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(parse_json(ok_depth, v));
  const std::string too_deep = std::string(129, '[') + std::string(129, ']');
  EXPECT_FALSE(parse_json(too_deep, v, &err));
  EXPECT_EQ(err.reason, "recursion limit exceeded");
  // Brackets inside strings do not count.
  EXPECT_TRUE(parse_json("[\"" + std::string(1000, '[') + "\\\"\"]", v));
}

TEST(Json, FieldTreatsNonObjectsAsHavingNoFields) {
  const Json obj = {{"k", 1}};
  EXPECT_EQ(*field(obj, "k"), 1);
  EXPECT_EQ(field(obj, "x"), nullptr);
  EXPECT_EQ(field(Json::array({1}), "k"), nullptr);
  EXPECT_EQ(field(Json(nullptr), "k"), nullptr);
}

}  // namespace
}  // namespace tarv
