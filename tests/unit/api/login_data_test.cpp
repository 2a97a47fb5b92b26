/*
 * Tests to_login_data, which turns the back end's login reply into the cached login data: an
 * 11-member user table, packages, purchasable products, time zone, merged dynamic rate cases and
 * packagesHash, an MD5 digest over packages, cases and time zone. It also covers the parsing of
 * rate-case maps in their several forms, the merging of package cases over top-level ones, and the
 * node map keyed by id. The normalize_cached_* readers rebuild the session views from a cache and
 * reject one without an email or a digest. j() parses fixture text and reports a parse failure as
 * a test failure.
 */
#include "api/login_data.h"
#include "core/digest.h"

#include <gtest/gtest.h>

namespace tarv::api {
namespace {

// A failed parse is recorded as a test failure, but v is still returned so the caller goes on.
Json j(std::string_view text) {
  Json v;
  EXPECT_TRUE(parse_json(text, v)) << text;
  return v;
}

TEST(PackagesDigest, Golden) {
  // The digest is md5_hex of the compact object holding dynamicRateCases, packages and
  // serverTimezone in sorted key order; this pins the form with nothing in it.
  EXPECT_EQ(md5_hex(R"({"dynamicRateCases":{},"packages":[],"serverTimezone":null})"),
            "0300967e032082390eb4bda556932870");
  // A reply with only an email yields empty packages and cases and a null time zone, so it hashes
  // to that golden value.
  auto data = to_login_data(j(R"({"email":"a@b.c"})"));
  ASSERT_TRUE(data);
  EXPECT_EQ((*data)["packagesHash"], "0300967e032082390eb4bda556932870");
  EXPECT_EQ((*data)["packages"], Json::array());
  EXPECT_EQ((*data)["dynamicRateCases"], Json::object());
  // The digest follows packages, cases and time zone; key order inside
  // packages does not matter (objects are written sorted).
  auto a = to_login_data(j(R"({"email":"a@b.c","package":[{"sid":1,"b":2}],"server_timezone":" UTC "})"));
  // Different emails, reordered package keys and a padded time zone give one digest, so the email
  // is not hashed and the time zone is trimmed before hashing.
  auto b = to_login_data(j(R"({"email":"x@y.z","package":[{"b":2,"sid":1}],"server_timezone":"UTC"})"));
  ASSERT_TRUE(a && b);
  EXPECT_EQ((*a)["packagesHash"], (*b)["packagesHash"]);
  EXPECT_EQ((*a)["packagesHash"],
            md5_hex(R"({"dynamicRateCases":{},"packages":[{"b":2,"sid":1}],"serverTimezone":"UTC"})"));
  // One package more changes the digest.
  EXPECT_NE((*a)["packagesHash"], (*data)["packagesHash"]);
}

TEST(LoginData, EmailIsRequired) {
  // A reply that is not an object, lacks an email, or has a blank or non-string email fails with
  // the one error.
  for (const char* reply : {R"({})", R"({"email":"   "})", R"({"email":5})", R"([])", R"("a@b.c")"}) {
    auto r = to_login_data(j(reply));
    ASSERT_FALSE(r) << reply;
    EXPECT_EQ(r.error(), app_error("API_INVALID_RESPONSE", "Login response is missing email"));
  }
  // The email is trimmed at both ends but its letter case is kept.
  auto ok = to_login_data(j(R"({"email":"  Some.One@Example.COM \n"})"));
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)["user"]["email"], "Some.One@Example.COM");
}

TEST(LoginData, UserTable) {
  struct Case {
    const char* reply_extra;  // members added to {"email":"a@b.c", ...}
    const char* key;
    const char* expected;
  };
  // The first id key present in client_detail.client decides, even when its value is unusable:
  // "abc" and null both give null, ignoring id 5 and the affiliate. clientid beats userid,
  // client_id beats id, the client id beats the affiliate's, and a nested client_detail is tried
  // when client is not an object. Numeric strings are trimmed and become numbers.
  const Case cases[] = {
      // client id precedence
      {R"("client_detail":{"client":{"userid":"77"}})", "clientId", "77"},
      {R"("client_detail":{"client":{"client_id":"abc","id":5}})", "clientId", "null"},
      {R"("client_detail":{"client":{"clientid":" 9 ","userid":3}})", "clientId", "9"},
      {R"("client_detail":{"client":{"id":4}},"affiliate":{"clientid":5})", "clientId", "4"},
      {R"("affiliate":{"clientid":5})", "clientId", "5"},
      {R"("client_detail":{"client":{}},"affiliate":{"clientid":"6"})", "clientId", "6"},
      {R"("client_detail":{"client":"text","client_detail":{"client_id":12}})", "clientId", "12"},
      {R"("client_detail":{"client":{"client_id":null},"stats":{}},"affiliate":{"clientid":5})", "clientId", "null"},
      // numbers with and without strings
      {R"("client_detail":{"stats":{"numdueinvoices":" 3 ","numoverdueinvoices":"2"}})", "numDueInvoices", "3"},
      {R"("client_detail":{"stats":{"numoverdueinvoices":" 2 "}})", "numOverdueInvoices", "2"},
      {R"("client_detail":{"stats":{"numactivetickets":"2.50"}})", "numActiveTickets", "2.5"},
      {R"("client_detail":{"stats":{"numactivetickets":"x"}})", "numActiveTickets", "null"},
      {R"("balance":"12.00")", "balance", "null"},
      {R"("balance":12.0)", "balance", "12"},
      {R"("balance":12.5)", "balance", "12.5"},
      {R"("affiliate":{"id":"8","balance":"1.25","visitors":40})", "affiliateBalance", "1.25"},
      {R"("affiliate":{"id":"8"})", "affiliateId", "8"},
      {R"("affiliate":{"visitors":40})", "affiliateVisitors", "40"},
      {R"("affiliate":"nope")", "affiliateVisitors", "null"},
      // texts
      {R"("currency":"")", "currency", R"("")"},
      {R"("currency":" USD ")", "currency", R"(" USD ")"},
      {R"("currency":1)", "currency", "null"},
      {R"("name":"  Ann  ")", "name", R"("Ann")"},
      {R"("name":"  ")", "name", "null"},
  };
  // Invoice and ticket counts, affiliate balance and affiliate id accept numeric strings, trimmed,
  // and unreadable text gives null; balance takes only JSON numbers, so "12.00" is null while 12.0
  // is 12. Currency is kept verbatim even when empty or padded, while name is trimmed and a blank
  // name is null.
  for (const auto& c : cases) {
    std::string reply = std::string(R"({"email":"a@b.c",)") + c.reply_extra + "}";
    auto data = to_login_data(j(reply));
    ASSERT_TRUE(data) << reply;
    const Json& user = (*data)["user"];
    EXPECT_EQ(user[c.key], j(c.expected)) << reply;
    // Every user has exactly 11 members whatever the reply held, so the table keeps one shape.
    EXPECT_EQ(user.size(), 11u);
    // A user read back from the cache comes out unchanged.
    EXPECT_EQ(normalize_cached_user(user), user) << reply;
  }
}

TEST(LoginData, PackagesAndProducts) {
  // A single package object instead of an array gives no packages. Products are taken only from an
  // object's products array, so a bare array becomes null, and a blank time zone is null; package
  // order is kept.
  auto data = to_login_data(j(R"({"email":"a@b.c","package":{"sid":1},
      "purchasable_products":[{"pid":1}]})"));
  ASSERT_TRUE(data);
  EXPECT_EQ((*data)["packages"], Json::array());
  EXPECT_EQ((*data)["purchasableProducts"], nullptr);
  EXPECT_EQ((*data)["serverTimezone"], nullptr);
  auto with = to_login_data(j(R"({"email":"a@b.c","package":[{"sid":2},{"sid":1}],
      "purchasable_products":{"products":[{"pid":1}]},"server_timezone":"  "})"));
  ASSERT_TRUE(with);
  EXPECT_EQ((*with)["packages"], j(R"([{"sid":2},{"sid":1}])"));
  EXPECT_EQ((*with)["purchasableProducts"], j(R"([{"pid":1}])"));
  EXPECT_EQ((*with)["serverTimezone"], nullptr);
}

TEST(RateCases, Forms) {
  struct Case {
    const char* input;  // JSON of the value; "" for absent
    const char* expected;
  };
  // A string is trimmed and parsed as JSON text, and anything else that is not a map gives {}.
  // Array entries are keyed by the first of id, key, case or value they have, and the key is
  // trimmed while the entry itself is kept unchanged. A later entry with the same key wins ("7"
  // keeps n 2). A non-integer id, a present null id, a blank key, a non-object entry and an entry
  // with no usable key are dropped.
  const Case cases[] = {
      {"", "{}"},
      {"null", "{}"},
      {"true", "{}"},
      {"3", "{}"},
      {R"("  ")", "{}"},
      {R"("not json")", "{}"},
      {R"(" [{\"id\":7,\"n\":1},{\"key\":\"7\",\"n\":2}] ")", R"({"7":{"key":"7","n":2}})"},
      {R"([{"id":1.5},{"id":null,"key":"k"},{"key":" "},"x",{"case":-3}])", R"({"-3":{"case":-3}})"},
      {R"([{"value":" v "},{"dynamic_rate_case":true}])", R"({"v":{"value":" v "}})"},
      {R"({"b":"text","c":5,"cases":[{"id":"b","rate":2}],"timezone":"UTC","z":{"rate":3}})",
       R"({"b":{"id":"b","rate":2},"z":{"rate":3}})"},
      {R"({"a":{"x":1},"cases":{"a":" named "}})", R"({"a":{"name":"named"}})"},
      {R"({"cases":{"z":" named "},"z":{"x":1}})", R"({"z":{"x":1}})"},
      {R"({" spaced ":{"x":1},"server_timezone":{"y":1},"dynamic_rate_case":"{\"q\":\"w\"}"})",
       R"({" spaced ":{"x":1},"q":{"name":"w"}})"},
  };
  // For an object, members are taken in key order and later ones replace earlier ones: "cases"
  // after "a" wins, but "z" after "cases" wins. A string value becomes {"name": trimmed text}, a
  // nested cases or dynamic_rate_case member is merged, and time zone keys and numbers are
  // dropped.
  for (const auto& c : cases) {
    Json value;
    // An empty input stands for a missing member and passes a null pointer; otherwise the parsed
    // value is stored in value so its address stays valid for the call.
    Json result = std::string_view(c.input).empty() ? parse_dynamic_rate_case_map(nullptr)
                                                    : parse_dynamic_rate_case_map(&(value = j(c.input)));
    EXPECT_EQ(result, j(c.expected)) << c.input;
  }
}

TEST(RateCases, PackagesWinInOrder) {
  Json top = j(R"({"k":{"from":"top"},"t":{"from":"top"}})");
  std::vector<Json> packages = {j(R"({"dynamic_rate_case":{"k":{"from":"p1"},"p":{"from":"p1"}}})"),
                                j(R"("not an object")"),
                                j(R"({"dynamic_rate_case":[{"id":"p","from":"p2"}]})")};
  // Top-level cases are the base and each package's cases are applied over them in package order,
  // so p1's "k" replaces the top one and p2's "p" replaces p1's. A package that is not an object
  // is skipped.
  EXPECT_EQ(normalize_dynamic_rate_cases(&top, packages),
            j(R"({"k":{"from":"p1"},"p":{"id":"p","from":"p2"},"t":{"from":"top"}})"));
  // Through to_login_data, the package's "k" likewise replaces the top-level "k".
  auto data = to_login_data(j(R"({"email":"a@b.c","dynamic_rate_case":{"k":{"from":"top"}},
      "package":[{"dynamic_rate_case":{"k":{"from":"pkg"}}}]})"));
  ASSERT_TRUE(data);
  EXPECT_EQ((*data)["dynamicRateCases"], j(R"({"k":{"from":"pkg"}})"));
}

TEST(NodeMap, FirstIdWins) {
  Json login = j(R"({"packages":[
      {"node":[{"id":" n1 ","name":"first"},{"id":2},{"id":"  "},{"name":"no id"}]},
      {"node":"not a list"},
      "not a package",
      {"node":[{"id":"n1","name":"second"},{"id":"n0","name":"zero"}]}]})");
  // Ids are trimmed for the key while the stored node keeps its original id. A numeric, blank or
  // missing id is dropped, a node list that is not an array and a package that is not an object
  // are skipped, and the first node with an id wins. The map is ordered, so n0 comes first.
  auto map = build_node_map(login);
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.begin()->first, "n0");
  EXPECT_EQ(map["n1"]["name"], "first");
  EXPECT_EQ(map["n1"]["id"], " n1 ");
  EXPECT_TRUE(build_node_map(j("{}")).empty());
}

TEST(SessionViews, FromCache) {
  auto data = to_login_data(j(R"({"email":"a@b.c","name":"N","package":[{"sid":1,
      "dynamic_rate_case":{"x":"X"},"node":[]}],"purchasable_products":{"products":[1]},
      "server_timezone":"Asia/Tokyo"})"));
  ASSERT_TRUE(data);
  // The summary view holds digest, products, time zone and user; the package view holds merged
  // cases, packages, digest and time zone. The package's "x":"X" shows up as {"name":"X"}.
  auto summary = normalize_cached_session_summary(&*data);
  ASSERT_TRUE(summary);
  EXPECT_EQ(*summary, (Json{{"packagesHash", (*data)["packagesHash"]},
                            {"purchasableProducts", Json::array({1})},
                            {"serverTimezone", "Asia/Tokyo"},
                            {"user", (*data)["user"]}}));
  auto packages = normalize_cached_session_packages(&*data);
  ASSERT_TRUE(packages);
  EXPECT_EQ(*packages, (Json{{"dynamicRateCases", j(R"({"x":{"name":"X"}})")},
                             {"packages", (*data)["packages"]},
                             {"packagesHash", (*data)["packagesHash"]},
                             {"serverTimezone", "Asia/Tokyo"}}));

  struct Case {
    const char* cache;
    bool usable;
  };
  // A cache is usable only when it is an object whose user is an object with a non-blank email and
  // whose packagesHash is a non-blank string; both views must agree on that.
  const Case cases[] = {
      {R"({"user":{"email":"a@b.c"},"packagesHash":" h "})", true},
      {R"({"user":{"email":"a@b.c"},"packagesHash":""})", false},
      {R"({"user":{"email":"a@b.c"},"packagesHash":3})", false},
      {R"({"user":{"email":"a@b.c"}})", false},
      {R"({"user":{"email":"  "},"packagesHash":"h"})", false},
      {R"({"user":"a@b.c","packagesHash":"h"})", false},
      {R"({"packagesHash":"h"})", false},
      {R"([1])", false},
  };
  for (const auto& c : cases) {
    Json cache = j(c.cache);
    EXPECT_EQ(normalize_cached_session_summary(&cache).has_value(), c.usable) << c.cache;
    EXPECT_EQ(normalize_cached_session_packages(&cache).has_value(), c.usable) << c.cache;
  }
  EXPECT_FALSE(normalize_cached_session_summary(nullptr));

  // The digest and email are trimmed. A blank time zone, non-array products and a string balance
  // become null, non-array packages become empty, and missing cases become an empty object, so the
  // cached user is validated again rather than passed through.
  Json sparse = j(R"({"user":{"email":" a@b.c ","balance":"3"},"packagesHash":" h ",
      "serverTimezone":"   ","purchasableProducts":{"x":1},"packages":"none"})");
  auto s = normalize_cached_session_summary(&sparse);
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)["packagesHash"], "h");
  EXPECT_EQ((*s)["serverTimezone"], nullptr);
  EXPECT_EQ((*s)["purchasableProducts"], nullptr);
  EXPECT_EQ((*s)["user"]["email"], "a@b.c");
  EXPECT_EQ((*s)["user"]["balance"], nullptr);
  auto p = normalize_cached_session_packages(&sparse);
  ASSERT_TRUE(p);
  EXPECT_EQ((*p)["packages"], Json::array());
  EXPECT_EQ((*p)["dynamicRateCases"], Json::object());
  EXPECT_EQ((*p)["packagesHash"], "h");
}

}  // namespace
}  // namespace tarv::api
