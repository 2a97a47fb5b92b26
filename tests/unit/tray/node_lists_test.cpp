// The status-bar node lists read from a login cache.
#include "tray/node_lists.h"

#include "fakes/test_app.h"

#include <gtest/gtest.h>

namespace tarv::tray {
namespace {

// Parses JSON text and throws on malformed input.
Json j(const char* text) { return Json::parse(text); }

// A non-array "packages" gives no lists; otherwise every element becomes one entry in order, a
// non-object element has no sid and no nodes, sid text is trimmed, and repeated sids stay
// separate.
TEST(NodeLists, PackagesInOrderWithTheirSids) {
  struct Case {
    const char* name;
    std::optional<Json> cache;
    std::vector<TrayPackageNodes> expected;
  } cases[] = {
      {"no cache", std::nullopt, {}},
      {"no packages array", j(R"({"packages":{"sid":1}})"), {}},
      {"a number, then a text sid with no nodes", j(R"({"packages":[5,{"sid":" 12 ","node":[]}]})"),
       {{std::nullopt, {}}, {12, {}}}},
      {"same sid twice is not merged", j(R"({"packages":[{"sid":3},{"sid":3}]})"), {{3, {}}, {3, {}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(build_login_node_lists(c.cache), c.expected) << c.name;
}

// A sid is an integer within int64 or a text of optional sign and digits that fits; a value one
// past the maximum, decimals, a lone sign, blanks, trailing letters, booleans and null give none.
TEST(NodeLists, SidForms) {
  struct Case {
    const char* value;
    std::optional<std::int64_t> expected;
  } cases[] = {
      {"7", 7},          {"-9223372036854775808", INT64_MIN}, {"9223372036854775808", std::nullopt},
      {"1.0", std::nullopt}, {R"("+42")", 42},                {R"("-")", std::nullopt},
      {R"(" ")", std::nullopt}, {R"("4x")", std::nullopt},    {R"("99999999999999999999")", std::nullopt},
      {"true", std::nullopt}, {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    const Json value = Json::parse(c.value);
    EXPECT_EQ(normalize_product_sid_from_value(&value), c.expected) << c.value;
  }
  // A null value pointer gives no sid.
  EXPECT_EQ(normalize_product_sid_from_value(nullptr), std::nullopt);
}

// Non-object entries and blank or non-text ids are skipped, ids are trimmed and the first node
// with an id wins. The result comes back in id order, a blank name falls back to the id, and
// country is trimmed and uppercased, so "straße" becomes "STRASSE".
TEST(NodeLists, NodesByIdFirstWins) {
  const Json package = j(R"({"node":[
      7, {"id":5}, {"id":"   "},
      {"id":"b"},
      {"id":" a ","name":"First","country":" us "},
      {"id":"a","name":"Second","country":"de"},
      {"id":"c","name":"  ","country":""},
      {"id":"d","country":"stra\u00dfe"}]})");
  const std::vector<TrayNodeOption> expected = {
      {"a", "First", "US"}, {"b", "b", ""}, {"c", "c", ""}, {"d", "d", "STRASSE"}};
  EXPECT_EQ(nodes_for_package(&package), expected);
  // A null package and a "node" member that is not an array both give no nodes.
  EXPECT_TRUE(nodes_for_package(nullptr).empty());
  const Json no_array = j(R"({"node":{"id":"a"}})");
  EXPECT_TRUE(nodes_for_package(&no_array).empty());
}

// A successful update replaces the whole list; with the lock broken it fails with a lock error
// naming the "trayPackageNodes" state.
TEST(NodeLists, UpdateSwapsTheWholeListOrFailsOnABrokenLock) {
  fakes::TestApp app;
  const AppHandle h = app.handle();
  ASSERT_TRUE(update_cached_login_nodes(h, j(R"({"packages":[{"sid":1,"node":[{"id":"n"}]}]})")));
  const std::vector<TrayPackageNodes> filled = {{1, {{"n", "n", ""}}}};
  EXPECT_EQ(*app.state.tray_package_nodes.get(), filled);

  app.state.tray_package_nodes.mark_broken();
  auto failed = update_cached_login_nodes(h, std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "BRIDGE_STATE_LOCK_FAILED");
  EXPECT_EQ(failed.error().message, "Failed to access tray package nodes state");
  EXPECT_EQ(failed.error().details, (Json{{"state", "trayPackageNodes"}}));
}

}  // namespace
}  // namespace tarv::tray
