#include "checker/checker.h"

#include "core/build_settings.h"
#include "app/bridge/dispatch.h"
#include "fakes/fake_backend.h"
#include "fakes/loopback.h"
#include "fakes/test_app.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;

namespace tarv::checker {
namespace {

using fakes::FakeReply;
using Names = std::vector<std::string>;

Json j(std::string_view text) {
  Json v;
  EXPECT_TRUE(parse_json(text, v)) << text;
  return v;
}

FakeReply text_reply(std::string body, int status = 200) {
  FakeReply r;
  r.status = status;
  r.headers = {{"Content-Type", "text/plain"}};
  r.body = std::move(body);
  return r;
}

const Names kNoCache{"Host", "Accept", "Cache-Control", "Pragma", "Expires", "Connection"};

class CheckerChannels : public ::testing::Test {
 protected:
  fakes::TestApp t;
  fakes::FakeBackend server;
  FetchLimits limits;
  std::optional<fakes::BuildSettingsScope> settings;

  void SetUp() override { point_settings_at(server.base_url() + "/DeskTop-SingBox", "/ip/?ip=", "/?format=json"); }

  void point_settings_at(const std::string& download_prefix, const std::string& lookup_path,
                         const std::string& ipv6_path) {
    auto values = build_settings::current();
    values.download_prefix = download_prefix;
    values.ip_lookup_url_prefix = lookup_path.empty() ? "" : server.base_url() + lookup_path;
    values.ipv6_lookup_url = ipv6_path.empty() ? "" : server.base_url() + ipv6_path;
    settings.reset();
    settings.emplace(values);
  }
  void set_setting(std::string build_settings::Values::*member, std::string value) {
    auto values = build_settings::current();
    values.*member = std::move(value);
    settings.reset();
    settings.emplace(values);
  }
  Result<Json> invoke(const std::string& channel, const Json& payload = nullptr) {
    auto h = t.handle();
    h.checker_limits = &limits;
    return channels::handle_invoke(h, platform::WindowRef{"main"}, IpcInvokeRequest{channel, payload});
  }
  std::string url(std::string_view path) const { return server.base_url() + std::string(path); }
  static void expect_error(const Result<Json>& r, std::string_view code, std::string_view message,
                           const std::optional<Json>& details = std::nullopt, const std::string& label = "") {
    ASSERT_FALSE(r) << label << ": expected " << code << ", got " << to_compact(*r);
    EXPECT_EQ(r.error().code, code) << label;
    EXPECT_EQ(r.error().message, message) << label;
    if (details) {
      EXPECT_EQ(r.error().details, details) << label;
    }
  }
};

TEST_F(CheckerChannels, RequestHeadersAndTargets) {
  server.set_path_reply("/DeskTop-SingBox/json/stun.json", FakeReply::json(R"(["stun:a.test"])"));
  server.set_path_reply("/trace", text_reply("ip=203.0.113.7\n"));
  server.set_path_reply("/probe", text_reply(""));
  server.set_path_reply("/ip/", FakeReply::json("{}"));
  server.set_path_reply("/", FakeReply::json(R"({"ip":"2001:db8::1"})"));
  struct Case {
    std::string channel;
    Json payload;
    std::string target;
    std::string accept;
    Names names;
  };
  const Case cases[] = {
      {"checker:getConfig", j(R"({"filename":"stun.json"})"), "/DeskTop-SingBox/json/stun.json", "application/json",
       {"Host", "Accept"}},
      {"checker:trace", Json{{"url", url("/trace?_checker_nonce=1_a")}}, "/trace?_checker_nonce=1_a", "text/plain",
       kNoCache},
      {"checker:probe", Json{{"url", url("/probe?x=1&_checker_probe=2_b")}}, "/probe?x=1&_checker_probe=2_b", "*/*",
       kNoCache},
      {"checker:lookupIp", j(R"({"ip":"  2001:db8::1 "})"), "/ip/?ip=2001%3Adb8%3A%3A1", "application/json",
       {"Host", "Accept"}},
      {"checker:lookupIpv6", j(R"({"ignored":true})"), "/?format=json", "application/json", kNoCache},
  };
  for (const auto& c : cases) {
    server.clear_log();
    auto r = invoke(c.channel, c.payload);
    ASSERT_TRUE(r) << c.channel << ": " << r.error();
    auto log = server.requests();
    ASSERT_EQ(log.size(), 1u) << c.channel;
    EXPECT_EQ(log[0].method, "GET") << c.channel;
    EXPECT_EQ(log[0].target, c.target) << c.channel;
    EXPECT_EQ(log[0].header_names(), c.names) << c.channel;
    EXPECT_EQ(log[0].header("Accept"), c.accept) << c.channel;
    EXPECT_EQ(log[0].body, "") << c.channel;
    if (c.names == kNoCache) {
      EXPECT_EQ(log[0].header("Cache-Control"), "no-store, no-cache, max-age=0, must-revalidate");
      EXPECT_EQ(log[0].header("Pragma"), "no-cache");
      EXPECT_EQ(log[0].header("Expires"), "0");
      EXPECT_EQ(log[0].header("Connection"), "close");
    }
  }
}

TEST_F(CheckerChannels, ConfigFilesArePassedOnUnchanged) {
  const char* bodies[] = {R"([" stun:a.test ",1,null])", R"({"b":[{"name":"x"}],"a":2})", "42", "null"};
  for (const char* body : bodies) {
    server.set_path_reply("/DeskTop-SingBox/json/reachable.json", FakeReply::json(body));
    auto r = invoke("checker:getConfig", j(R"({"filename":"reachable.json"})"));
    ASSERT_TRUE(r) << body << ": " << r.error();
    EXPECT_EQ(*r, j(body));
  }
  // Blanks and trailing slashes on the prefix still give one "/" before "json".
  server.set_path_reply("/DeskTop-SingBox/json/split.json", FakeReply::json("[]"));
  for (const char* suffix : {"/", "//", "  "}) {
    set_setting(&build_settings::Values::download_prefix, "  " + url("/DeskTop-SingBox") + suffix);
    server.clear_log();
    ASSERT_TRUE(invoke("checker:getConfig", j(R"({"filename":"split.json"})"))) << suffix;
    EXPECT_EQ(server.requests().at(0).target, "/DeskTop-SingBox/json/split.json") << suffix;
  }
}

TEST_F(CheckerChannels, TraceAnswers) {
  struct Case {
    std::string body;
    Json expected_ip, expected_loc;
  };
  const Case cases[] = {
      {"fl=1\r\nip=203.0.113.7\r\nloc=JP\r\nip=\r\n", "203.0.113.7", "JP"},
      {"ip = 2001:db8::1 \nloc=DE\nloc=FR", "2001:db8::1", "FR"},
      {" ip=1.2.3.4\nlocation=US\nts=1=2", "1.2.3.4", nullptr},
      {"no pairs here\njust text", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    server.set_path_reply("/cdn-cgi/trace", text_reply(c.body));
    auto r = invoke("checker:trace", Json{{"url", url("/cdn-cgi/trace")}});
    ASSERT_TRUE(r) << c.body << ": " << r.error();
    EXPECT_EQ(*r, (Json{{"ip", c.expected_ip}, {"loc", c.expected_loc}, {"raw", c.body}})) << c.body;
  }
}

TEST_F(CheckerChannels, ProbeTimesTheResponseHeadOnly) {
  FakeReply no_content = text_reply("", 204);
  no_content.delay_before_head = 150ms;
  server.set_path_reply("/generate_204", no_content);
  // A body that never finishes does not hold the probe up.
  FakeReply endless = text_reply(std::string(4096, 'x'));
  endless.stall_after_bytes = 10;
  endless.stall = 5000ms;
  server.set_path_reply("/page", endless);

  auto r = invoke("checker:probe", Json{{"url", url("/generate_204")}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE((*r)["durationMs"].is_number_unsigned()) << to_compact(*r);
  EXPECT_GE((*r)["durationMs"].get<std::uint64_t>(), 150u);
  EXPECT_EQ(r->size(), 1u);

  const auto start = std::chrono::steady_clock::now();
  auto page = invoke("checker:probe", Json{{"url", url("/page")}});
  ASSERT_TRUE(page) << page.error();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4000ms);
}

TEST_F(CheckerChannels, IpLookupAnswers) {
  struct Case {
    const char* answer;
    const char* expected;
  };
  const Case cases[] = {
      {R"({"asn":13335,"isp":null,"organization":"Example Org","country":"Japan","country_code":"JP","region":"Tokyo"})",
       R"({"asn":"AS13335","asnOrganization":null,"country":"Japan","countryCode":"JP","isp":null,"organization":"Example Org","region":"Tokyo"})"},
      {R"({"as":{"number":"as64500","organization":"  Holding  "},"organization":"Org","countryCode":"DE","region_name":"Berlin"})",
       R"({"asn":"as64500","asnOrganization":"Holding","country":null,"countryCode":"DE","isp":"Org","organization":"Org","region":"Berlin"})"},
      {R"({"asn":"  64500 ","asn_organization":"   ","isp":" Net ","regionName":"Bavaria"})",
       R"({"asn":"AS64500","asnOrganization":null,"country":null,"countryCode":null,"isp":" Net ","organization":null,"region":"Bavaria"})"},
      // A present key of the wrong type stops the search.
      {R"({"asn":null,"as":{"number":1},"country_code":5,"countryCode":"US","region":null,"region_name":"x"})",
       R"({"asn":null,"asnOrganization":null,"country":null,"countryCode":null,"isp":null,"organization":null,"region":null})"},
      {R"({"asn":"A","as":"AS1"})",
       R"({"asn":"ASA","asnOrganization":null,"country":null,"countryCode":null,"isp":null,"organization":null,"region":null})"},
      {R"({"asn":""})",
       R"({"asn":null,"asnOrganization":null,"country":null,"countryCode":null,"isp":null,"organization":null,"region":null})"},
      {R"(["not","an","object"])",
       R"({"asn":null,"asnOrganization":null,"country":null,"countryCode":null,"isp":null,"organization":null,"region":null})"},
  };
  for (const auto& c : cases) {
    server.set_path_reply("/ip/", FakeReply::json(c.answer));
    auto r = invoke("checker:lookupIp", j(R"({"ip":"203.0.113.7"})"));
    ASSERT_TRUE(r) << c.answer << ": " << r.error();
    EXPECT_EQ(*r, j(c.expected)) << c.answer;
    EXPECT_EQ(to_compact(*r), c.expected) << "keys in sorted order";
  }
}

TEST_F(CheckerChannels, Ipv6EchoAnswers) {
  const std::pair<const char*, Json> cases[] = {
      {R"({"ip":" 2001:db8::1 "})", "2001:db8::1"},
      {R"({"ip":"203.0.113.7"})", nullptr},
      {R"({"ip":"   "})", nullptr},
      {R"({"ip":42})", nullptr},
      {R"({"address":"2001:db8::1"})", nullptr},
      {R"(["2001:db8::1"])", nullptr},
  };
  for (const auto& [answer, ip] : cases) {
    server.set_path_reply("/", FakeReply::json(answer));
    auto r = invoke("checker:lookupIpv6");
    ASSERT_TRUE(r) << answer << ": " << r.error();
    EXPECT_EQ(*r, (Json{{"ip", ip}})) << answer;
  }
}

// Every failure of every channel, in the order the checks run: a bad payload
// wins over a missing setting, and nothing is sent before the checks pass.
TEST_F(CheckerChannels, ErrorsInTheirOrder) {
  const std::string bad_filename = "Invalid connectivity test config filename";
  struct Case {
    std::string label;
    std::string channel;
    Json payload;
    std::string code, message;
    std::optional<Json> details;
  };
  const std::vector<Case> refused = {
      {"config, no payload", "checker:getConfig", nullptr, "VALIDATION_ERROR", "filename must be a string", std::nullopt},
      {"config, number", "checker:getConfig", j(R"({"filename":1})"), "VALIDATION_ERROR", "filename must be a string", std::nullopt},
      {"config, trailing blank", "checker:getConfig", j(R"({"filename":"stun.json "})"), "VALIDATION_ERROR", bad_filename, std::nullopt},
      {"config, capitals", "checker:getConfig", j(R"({"filename":"STUN.JSON"})"), "VALIDATION_ERROR", bad_filename, std::nullopt},
      {"config, path", "checker:getConfig", j(R"({"filename":"../stun.json"})"), "VALIDATION_ERROR", bad_filename, std::nullopt},
      {"trace, array payload", "checker:trace", j(R"(["http://a.test/"])"), "VALIDATION_ERROR", "url must be a string", std::nullopt},
      {"trace, ftp", "checker:trace", j(R"({"url":"ftp://127.0.0.1/trace"})"), "VALIDATION_ERROR", "Only HTTP(S) URLs are allowed", std::nullopt},
      {"trace, file", "checker:trace", j(R"({"url":"file:///etc/passwd"})"), "VALIDATION_ERROR", "Only HTTP(S) URLs are allowed", std::nullopt},
      {"probe, null", "checker:probe", j(R"({"url":null})"), "VALIDATION_ERROR", "url must be a string", std::nullopt},
      {"probe, not a URL", "checker:probe", j(R"({"url":"not a url"})"), "VALIDATION_ERROR", "Invalid URL format", std::nullopt},
      {"lookup, blank", "checker:lookupIp", j(R"({"ip":"  "})"), "VALIDATION_ERROR", "ip must be a non-empty string", std::nullopt},
      {"lookup, number", "checker:lookupIp", j(R"({"ip":7})"), "VALIDATION_ERROR", "ip must be a non-empty string", std::nullopt},
  };
  // Settings emptied: the payload checks still come first.
  point_settings_at("  ", "", "");
  for (const auto& c : refused) {
    expect_error(invoke(c.channel, c.payload), c.code, c.message, c.details, c.label);
  }
  expect_error(invoke("checker:getConfig", j(R"({"filename":"stun.json"})")), "CHECKER_CONFIG_PREFIX_MISSING",
               "Connectivity test config prefix is not configured", std::nullopt, "empty prefix");
  set_setting(&build_settings::Values::download_prefix, "///");
  expect_error(invoke("checker:getConfig", j(R"({"filename":"stun.json"})")), "CHECKER_CONFIG_PREFIX_MISSING",
               "Connectivity test config prefix is not configured", std::nullopt, "slashes only");
  expect_error(invoke("checker:lookupIp", j(R"({"ip":"1.2.3.4"})")), "CHECKER_IP_LOOKUP_URL_PREFIX_MISSING",
               "Connectivity test IP lookup URL prefix is not configured", std::nullopt, "empty lookup prefix");
  expect_error(invoke("checker:lookupIpv6"), "CHECKER_IPV6_LOOKUP_URL_MISSING",
               "Connectivity test IPv6 lookup URL is not configured", std::nullopt, "empty echo");
  set_setting(&build_settings::Values::download_prefix, "ftp://127.0.0.1/DeskTop-SingBox");
  expect_error(invoke("checker:getConfig", j(R"({"filename":"stun.json"})")), "VALIDATION_ERROR",
               "Only HTTP(S) URLs are allowed", std::nullopt, "ftp prefix");
  set_setting(&build_settings::Values::ip_lookup_url_prefix, "http://[bad/ip/?ip=");
  expect_error(invoke("checker:lookupIp", j(R"({"ip":"1.2.3.4"})")), "VALIDATION_ERROR", "Invalid URL format",
               std::nullopt, "bad lookup prefix");
  set_setting(&build_settings::Values::ipv6_lookup_url, " mailto:echo@example.test ");
  expect_error(invoke("checker:lookupIpv6"), "VALIDATION_ERROR", "Only HTTP(S) URLs are allowed", std::nullopt,
               "mailto echo");
  EXPECT_TRUE(server.requests().empty());

  // Answers that do not do.
  SetUp();
  const std::string config = url("/DeskTop-SingBox/json/stun.json");
  server.set_path_reply("/DeskTop-SingBox/json/stun.json", FakeReply::json("nope", 404));
  expect_error(invoke("checker:getConfig", j(R"({"filename":"stun.json"})")), "API_HTTP_ERROR",
               "Connectivity test config response is not successful", Json{{"status", 404}, {"url", config}}, "404");
  server.set_path_reply("/DeskTop-SingBox/json/stun.json", FakeReply::json("[1,"));
  auto broken = invoke("checker:getConfig", j(R"({"filename":"stun.json"})"));
  expect_error(broken, "API_INVALID_RESPONSE", "Connectivity test config response is not valid JSON", std::nullopt,
               "bad JSON");
  EXPECT_EQ(broken.error().details->at("url"), config);
  EXPECT_FALSE(broken.error().details->at("reason").get<std::string>().empty());

  for (int status : {404, 503}) {
    server.set_path_reply("/probe", text_reply("", status));
    expect_error(invoke("checker:probe", Json{{"url", url("/probe")}}), "API_HTTP_ERROR",
                 "Connectivity test probe response is not successful", Json{{"status", status}, {"url", url("/probe")}},
                 "probe status");
  }
  server.set_path_reply("/trace", text_reply("ip=1.2.3.4", 500));
  expect_error(invoke("checker:trace", Json{{"url", url("/trace")}}), "API_HTTP_ERROR",
               "Connectivity test trace response is not successful", Json{{"status", 500}, {"url", url("/trace")}},
               "trace status");
  server.set_path_reply("/ip/", FakeReply::json("{}", 429));
  expect_error(invoke("checker:lookupIp", j(R"({"ip":"1.2.3.4"})")), "API_HTTP_ERROR",
               "Connectivity test IP lookup response is not successful",
               Json{{"status", 429}, {"url", url("/ip/?ip=1.2.3.4")}}, "lookup status");
  server.set_path_reply("/ip/", FakeReply::json("<html>"));
  expect_error(invoke("checker:lookupIp", j(R"({"ip":"1.2.3.4"})")), "API_INVALID_RESPONSE",
               "Connectivity test IP lookup response is not valid JSON", std::nullopt, "lookup JSON");
  server.set_path_reply("/", FakeReply::json("{}", 502));
  expect_error(invoke("checker:lookupIpv6"), "API_HTTP_ERROR", "Connectivity test IPv6 lookup response is not successful",
               Json{{"status", 502}, {"url", url("/?format=json")}}, "echo status");
  server.set_path_reply("/", FakeReply::json(""));
  expect_error(invoke("checker:lookupIpv6"), "API_INVALID_RESPONSE",
               "Connectivity test IPv6 lookup response is not valid JSON", std::nullopt, "echo JSON");

  FakeReply dropped;
  dropped.drop_before_head = true;
  server.set_path_reply("/probe", dropped);
  auto network = invoke("checker:probe", Json{{"url", url("/probe")}});
  expect_error(network, "API_NETWORK_ERROR", "Connectivity test request failed", std::nullopt, "dropped");
  EXPECT_EQ(network.error().details->at("method"), "GET");
  EXPECT_EQ(network.error().details->at("url"), url("/probe"));
  const std::string closed = "http://127.0.0.1:" + std::to_string(fakes::unused_loopback_port()) + "/trace";
  expect_error(invoke("checker:trace", Json{{"url", closed}}), "API_NETWORK_ERROR",
               "Connectivity test request failed", std::nullopt, "refused");
}

TEST_F(CheckerChannels, TimeLimitCoversHeadAndBody) {
  limits.timeout_ms = 300;
  FakeReply slow = FakeReply::json("{}");
  slow.delay_before_head = 3000ms;
  for (const char* path : {"/DeskTop-SingBox/json/stun.json", "/trace", "/probe", "/ip/", "/"}) {
    server.set_path_reply(path, slow);
  }
  struct Case {
    std::string channel;
    Json payload;
    std::string url;
  };
  const Case cases[] = {
      {"checker:getConfig", j(R"({"filename":"stun.json"})"), url("/DeskTop-SingBox/json/stun.json")},
      {"checker:trace", Json{{"url", url("/trace")}}, url("/trace")},
      {"checker:probe", Json{{"url", url("/probe")}}, url("/probe")},
      {"checker:lookupIp", j(R"({"ip":"1.2.3.4"})"), url("/ip/?ip=1.2.3.4")},
      {"checker:lookupIpv6", nullptr, url("/?format=json")},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    expect_error(invoke(c.channel, c.payload), "API_REQUEST_TIMEOUT", "Connectivity test request timed out",
                 Json{{"method", "GET"}, {"timeoutMs", 300}, {"url", c.url}}, c.channel);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms) << c.channel;
  }

  // A body that stalls past the limit is not an answer.
  FakeReply stalled = text_reply("ip=1.2.3.4\nloc=JP\n");
  stalled.stall_after_bytes = 3;
  stalled.stall = 3000ms;
  server.set_path_reply("/trace", stalled);
  server.set_path_reply("/DeskTop-SingBox/json/stun.json", stalled);
  expect_error(invoke("checker:trace", Json{{"url", url("/trace")}}), "API_INVALID_RESPONSE",
               "Connectivity test trace response is not valid text", std::nullopt, "stalled trace");
  expect_error(invoke("checker:getConfig", j(R"({"filename":"stun.json"})")), "API_INVALID_RESPONSE",
               "Connectivity test config response is not valid JSON", std::nullopt, "stalled config");
}

TEST_F(CheckerChannels, BodiesOverTheCapAreRefused) {
  limits.max_body_bytes = 64;
  const std::string big = "ip=1.2.3.4\n" + std::string(100, 'x');
  server.set_path_reply("/trace", text_reply(big));
  server.set_path_reply("/DeskTop-SingBox/json/stun.json", FakeReply::json("[\"" + std::string(100, 'a') + "\"]"));
  server.set_path_reply("/ip/", FakeReply::json("{\"isp\":\"" + std::string(100, 'n') + "\"}"));
  auto trace = invoke("checker:trace", Json{{"url", url("/trace")}});
  expect_error(trace, "API_INVALID_RESPONSE", "Connectivity test trace response is not valid text", std::nullopt, "trace");
  EXPECT_EQ(trace.error().details,
            (Json{{"reason", "response body exceeds 64 bytes"}, {"url", url("/trace")}}));
  expect_error(invoke("checker:getConfig", j(R"({"filename":"stun.json"})")), "API_INVALID_RESPONSE",
               "Connectivity test config response is not valid JSON",
               Json{{"reason", "response body exceeds 64 bytes"}, {"url", url("/DeskTop-SingBox/json/stun.json")}},
               "config");
  expect_error(invoke("checker:lookupIp", j(R"({"ip":"1.2.3.4"})")), "API_INVALID_RESPONSE",
               "Connectivity test IP lookup response is not valid JSON", std::nullopt, "lookup");

  // At the cap exactly is fine.
  server.set_path_reply("/trace", text_reply("ip=1.2.3.4\n" + std::string(53, 'x')));
  ASSERT_TRUE(invoke("checker:trace", Json{{"url", url("/trace")}}));
}

// The page names trace and probe URLs: no redirect is followed, no
// credentials or cookies go out with them.
TEST_F(CheckerChannels, PageChosenRequestsCarryNothingOfTheUser) {
  FakeReply redirect = text_reply("", 302);
  redirect.headers.emplace_back("Location", url("/elsewhere"));
  server.set_path_reply("/moved", redirect);
  server.set_path_reply("/elsewhere", text_reply("ip=1.2.3.4"));
  expect_error(invoke("checker:trace", Json{{"url", url("/moved")}}), "API_HTTP_ERROR",
               "Connectivity test trace response is not successful", Json{{"status", 302}, {"url", url("/moved")}},
               "redirect");
  expect_error(invoke("checker:probe", Json{{"url", url("/moved")}}), "API_HTTP_ERROR",
               "Connectivity test probe response is not successful", Json{{"status", 302}, {"url", url("/moved")}},
               "probe redirect");
  for (const auto& r : server.requests()) EXPECT_EQ(r.target, "/moved");

  FakeReply cookie = text_reply("ip=1.2.3.4");
  cookie.headers.emplace_back("Set-Cookie", "session=abc; Path=/");
  server.set_path_reply("/trace", cookie);
  server.clear_log();
  const std::string with_user = "http://user:secret@127.0.0.1:" + std::to_string(server.port()) + "/trace";
  auto first = invoke("checker:trace", Json{{"url", with_user}});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["ip"], "1.2.3.4");
  ASSERT_TRUE(invoke("checker:probe", Json{{"url", url("/trace")}}));
  auto log = server.requests();
  ASSERT_EQ(log.size(), 2u);
  for (const auto& r : log) {
    EXPECT_EQ(r.header("Authorization"), std::nullopt);
    EXPECT_EQ(r.header("Cookie"), std::nullopt);
  }

  // A failure's URL is the one requested, without the credentials.
  server.set_path_reply("/trace", text_reply("", 404));
  expect_error(invoke("checker:trace", Json{{"url", with_user}}), "API_HTTP_ERROR",
               "Connectivity test trace response is not successful", Json{{"status", 404}, {"url", url("/trace")}},
               "credentials dropped");
}

}  // namespace
}  // namespace tarv::checker
