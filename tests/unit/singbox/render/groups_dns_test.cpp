// Selector groups, node-tag injection, secure DNS and the domain resolver.
#include "render_support.h"
#include "singbox/render/secure_dns.h"
#include "singbox/render/selectors.h"

#include <gtest/gtest.h>

namespace tarv::singbox {
namespace {

// Parses a JSON literal so fixtures can be written inline; malformed text makes the parse fail
// instead of producing a usable value.
Json j(const char* text) { return Json::parse(text); }

// Copies the top-level elements of a JSON array into a vector, which is the form
// inject_node_ids_by_tag edits in place.
std::vector<Json> list_of(const Json& array) { return std::vector<Json>(array.begin(), array.end()); }

TEST(Selectors, InjectIntoFirstTaggedGroupOnly) {
  // The first "g" holds a number 5, a blank "  " and "direct" twice, so one call checks several
  // filters; a second object with the same tag checks that only the first match is edited.
  auto outbounds = list_of(j(R"([{"tag":"g","type":"x","outbounds":["direct",5,"  ","direct"]},{"tag":"g","outbounds":[]}])"));
  // The expected list shows four effects: 5 and the blank entry are removed, the existing
  // duplicate "direct" stays, the injected "direct" is not added again, and "a" and "b" are
  // appended in order.
  EXPECT_TRUE(inject_node_ids_by_tag(outbounds, "g", {"a", "direct", "b"}));
  EXPECT_EQ(outbounds[0]["outbounds"], j(R"(["direct","direct","a","b"])"));
  EXPECT_EQ(outbounds[1]["outbounds"], Json::array());
  // A tag that matches no outbound returns false and changes nothing.
  EXPECT_FALSE(inject_node_ids_by_tag(outbounds, "missing", {"a"}));
}

TEST(Selectors, CreatesMissingSelectorAndDropsNonObjects) {
  // The outbounds mix a string and a null with one real object, to show that non-objects are
  // removed while the missing selector is created.
  Json root = j(R"({"outbounds":["text",null,{"tag":"direct","type":"direct"}]})");
  apply_selector_rule(root, "selectorAD", "block", {"direct", "block"});
  // The created selector is appended after the kept outbounds, with its members in the order given
  // and "block" as its default.
  EXPECT_EQ(root["outbounds"], j(R"([{"tag":"direct","type":"direct"},
      {"default":"block","outbounds":["direct","block"],"tag":"selectorAD","type":"selector"}])"));
}

TEST(Selectors, CompletesExistingSelectorAndKeepsItsMembersFirst) {
  Json root = j(R"({"outbounds":[{"tag":"selectorMain","type":"selector","outbounds":["P"],"default":"P","x":1}]})");
  std::vector<Json> outbounds = list_of(root["outbounds"]);
  // Injection runs before the rule, so the template member "P" and the injected nodes are already
  // present when the rule adds its own members.
  inject_node_ids_by_tag(outbounds, "selectorMain", {"A", "B"});
  root["outbounds"] = outbounds;
  apply_selector_rule(root, "selectorMain", "auto", {"auto", "direct", "A", "B"});
  const Json& s = root["outbounds"][0];
  // The rule members already present (A, B) are not repeated, and only the new ones (auto, direct)
  // are appended after them.
  EXPECT_EQ(s["outbounds"], j(R"(["P","A","B","auto","direct"])"));
  EXPECT_EQ(s["default"], "auto");
  // Keys the selector logic does not use, such as "x", survive the update.
  EXPECT_EQ(s["x"], 1);
}

TEST(Selectors, DefaultAlwaysJoinsTheMembers) {
  Json root = Json::object();
  // Tags are trimmed before use, so " a " and "a" count as one member and "" is dropped; the
  // trimmed default "extra" is not among the members, so it is appended.
  apply_selector_rule(root, "s", " extra ", {" a ", "", "a"});
  EXPECT_EQ(root["outbounds"][0]["outbounds"], j(R"(["a","extra"])"));
  EXPECT_EQ(root["outbounds"][0]["default"], "extra");
  Json empty = Json::object();
  apply_selector_rule(empty, "s", "  ", {});
  // A blank default with no members falls back to "direct".
  EXPECT_EQ(empty["outbounds"][0]["default"], "direct");
}

TEST(Selectors, ManyRulesAtOnceAsOneAfterAnother) {
  // The template holds a non-object 7, two selectors tagged "b", and " a " with spaces; together
  // they test removal, first-match, trimming and creation in one pass.
  const Json start = j(R"({"outbounds":[7,{"tag":"b","type":"selector","outbounds":["x"]},{"tag":" a ","type":"selector"},
      {"tag":"b","type":"selector"}]})");
  const auto rules = [] {
    return std::vector<SelectorRule>{{"a", "m", {"m", "n"}}, {"c", "p", {"p"}}, {"b", "y", {"y"}}, {"c", "q", {"q"}}};
  };
  Json one_by_one = start;
  for (auto& rule : rules()) apply_selector_rule(one_by_one, rule.tag, rule.default_tag, rule.members);
  Json at_once = start;
  apply_selector_rules(at_once, rules());
  // The batch call must give exactly the result of applying the rules in sequence, including the
  // creation of "c" by one rule and its completion by a later one.
  EXPECT_EQ(at_once, one_by_one);
  // The 7 is removed, so the three template selectors sit at indexes 0 to 2 and the created "c" is
  // appended at index 3.
  EXPECT_EQ(at_once["outbounds"][3]["outbounds"], j(R"(["p","q"])"));  // "c" created once, then completed
}

Json dns_template() {
  // The route rules refer to selectorMain once as a string (R1, R2) and once inside an array (R3);
  // R4 goes to "direct", which lets the tests tell which rule sets count as proxied.
  return j(R"({
    "dns":{"servers":[{"tag":"local","type":"udp"},{"tag":"dns_resolver","type":"udp"}],"final":"local"},
    "route":{"rules":[{"outbound":"selectorMain","rule_set":["R1","R2"]},{"outbound":["x","selectorMain"],"rule_set":"R3"},
                      {"outbound":"direct","rule_set":"R4"}]}})");
}

// One table for the renderer and the settings screen, which refuses before
// saving what the renderer would refuse.
Json secure_dns_cases() {
  // The path is anchored at TARV_SOURCE_DIR, so the table is read from the source tree wherever
  // the test binary runs.
  return render_test::read_json(std::filesystem::path(TARV_SOURCE_DIR) / "tests/unit/singbox/render/secure_dns_cases.json");
}

TEST(SecureDns, Accepted) {
  const Json cases = secure_dns_cases();
  // Fails outright when the table is empty or missing the key, so the loop cannot pass without
  // checking anything.
  ASSERT_FALSE(cases["accepted"].empty());
  for (const auto& c : cases["accepted"]) {
    const std::string text = c["text"];
    Json root = dns_template();
    const auto result = apply_secure_dns(root, text);
    EXPECT_TRUE(result) << text << ": " << (result ? "" : result.error().message);
    // Stops here on failure so the server fields below are never read from an unchanged template.
    if (!result) continue;
    // The secure server is expected at index 0, before the template's own "local" server.
    const Json& server = root["dns"]["servers"][0];
    EXPECT_EQ(server["server"], c["server"]) << text;
    EXPECT_EQ(server["tag"], "dns_secure");
    EXPECT_EQ(server["type"], "tls");
    EXPECT_EQ(server["detour"], "selectorMain");
    EXPECT_EQ(server["tls"], Json::object());
    // value() yields null when the key is absent, so a case whose port is null asserts that no
    // server_port was written.
    EXPECT_EQ(server.value("server_port", Json()), c["port"]) << text;
    // Only cases flagged as domains expect a domain_resolver, and they expect the template's
    // "dns_resolver" tag.
    EXPECT_EQ(server.value("domain_resolver", Json()), c["domain"].get<bool>() ? Json("dns_resolver") : Json()) << text;
    // The final server stays as it was; the secure server is used only through rules.
    EXPECT_EQ(root["dns"]["final"], "local");
  }
}

TEST(SecureDns, Rejected) {
  const Json cases = secure_dns_cases();
  ASSERT_FALSE(cases["refused"].empty());
  for (const auto& c : cases["refused"]) {
    const std::string text = c["text"];
    Json root = dns_template();
    const Json before = root;
    const auto result = apply_secure_dns(root, text);
    EXPECT_FALSE(result) << text;
    if (result) continue;
    EXPECT_EQ(result.error().code, "SINGBOX_SECURE_DNS_INVALID") << text;
    EXPECT_EQ(result.error().message, c["message"]) << text;
    EXPECT_EQ(result.error().details.value_or(Json()), c["details"]) << text;
    // A refused value must leave the whole config exactly as it was before the call.
    EXPECT_EQ(root, before);
  }
  // Both lists leave a domain nothing to resolve through: the first is empty, and in the second
  // the only tagged server is dns_secure itself while the other has no tag.
  for (const char* servers : {R"([])", R"([{"tag":"dns_secure"},{"type":"udp"}])"}) {
    Json root = j(R"({"dns":{}})");
    root["dns"]["servers"] = j(servers);
    const auto result = apply_secure_dns(root, std::string("dns.example"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "SINGBOX_SECURE_DNS_RESOLVER_MISSING");
    EXPECT_EQ(result.error().message, "secureDns is a domain but dns.domain_resolver is unavailable in template");
  }
}

TEST(SecureDns, ReplacesTemplateServerAndRoutesProxiedRuleSets) {
  Json root = j(R"({
    "dns":{"servers":[{"tag":"dns_secure","type":"tls"},{"tag":"local","type":"udp"}],
           "rules":[{"rule_set":"R0","server":"local"},"junk",{"rule_set":"R1","server":"dns_secure"}]},
    "route":{"rules":[{"outbound":"selectorMain","rule_set":["R1","R2"]}]}})");
  // The template already has a dns_secure entry, so it is replaced rather than joined by a second
  // one.
  ASSERT_TRUE(apply_secure_dns(root, std::string("dns.example")));
  EXPECT_EQ(root["dns"]["servers"].size(), 2u);
  EXPECT_EQ(root["dns"]["servers"][0]["domain_resolver"], "local");  // no "dns_resolver": first other tag
  EXPECT_EQ(root["dns"]["servers"][1]["tag"], "local");
  // The junk string is dropped, the template's own R1 rule appears only once, the proxied R1 and
  // R2 rules come first, and R0 keeps its place after them.
  EXPECT_EQ(root["dns"]["rules"], j(R"([{"rule_set":"R1","server":"dns_secure"},{"rule_set":"R2","server":"dns_secure"},
                                        {"rule_set":"R0","server":"local"}])"));

  Json no_rules = dns_template();
  // An IP address needs no resolver; the DNS rules are created from the route rules that point at
  // selectorMain, while R4 (direct) gets none.
  ASSERT_TRUE(apply_secure_dns(no_rules, std::string("9.9.9.9")));
  EXPECT_EQ(no_rules["dns"]["rules"], j(R"([{"rule_set":"R1","server":"dns_secure"},{"rule_set":"R2","server":"dns_secure"},
                                            {"rule_set":"R3","server":"dns_secure"}])"));
  Json unrouted = j(R"({"dns":{"servers":[{"tag":"local"}]}})");
  ASSERT_TRUE(apply_secure_dns(unrouted, std::string("9.9.9.9")));
  // Without route rules there is nothing to route, so no "rules" key is created.
  EXPECT_FALSE(unrouted["dns"].contains("rules"));

  Json untouched = dns_template();
  // No secure DNS value means success with the config left unchanged.
  ASSERT_TRUE(apply_secure_dns(untouched, std::nullopt));
  EXPECT_EQ(untouched, dns_template());
}

TEST(SecureDns, RuleSetNamesAndDomainResolver) {
  // A single string is trimmed; inside an array the strings are kept and other values skipped; any
  // other type yields an empty list.
  EXPECT_EQ(rule_set_names(j(R"({"rule_set":" a "})")), std::vector<std::string>{"a"});
  EXPECT_EQ(rule_set_names(j(R"({"rule_set":["a",1,"b"]})")), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(rule_set_names(j(R"({"rule_set":3})")).empty());

  Json blank = j(R"({"server":"x","domain_resolver":" "})");
  // A blank domain_resolver counts as unset and is filled in.
  apply_outbound_domain_resolver(blank, std::string("local"));
  EXPECT_EQ(blank["domain_resolver"], "local");
  Json kept = j(R"({"server":"x","domain_resolver":"mine"})");
  apply_outbound_domain_resolver(kept, std::string("local"));
  EXPECT_EQ(kept["domain_resolver"], "mine");
  // An outbound with no "server" field is left without a resolver.
  Json serverless = j(R"({"type":"direct"})");
  apply_outbound_domain_resolver(serverless, std::string("local"));
  EXPECT_FALSE(serverless.contains("domain_resolver"));
}

}  // namespace
}  // namespace tarv::singbox
