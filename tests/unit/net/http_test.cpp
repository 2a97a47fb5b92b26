/*
 * Drives request_json against a fake backend that logs every request it receives, then checks both
 * the returned response or error and that log. Each test sets the backend's reply, clears its log,
 * makes one call and inspects the outcome. Error HTTP statuses come back as ordinary responses.
 * Timeouts and connection or request-building failures come back as errors carrying the code and
 * message of the ErrorChoice passed in, plus a details Json. The tests also cover how headers are
 * sent, that environment proxy variables are ignored, and deadline_after_ms.
 */
#include "net/http.h"

#include "fakes/fake_backend.h"

#include "fakes/loopback.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace tarv::net {
namespace {

// Every call passes these two ErrorChoice values. kTimeout is expected when the response head is
// late, and kNetwork for refused connections and for requests that cannot be built.
const ErrorChoice kTimeout{"X_TIMEOUT", "Timed out"};
const ErrorChoice kNetwork{"X_NETWORK", "Unreachable"};

class RequestJsonTest : public ::testing::Test {
 protected:
  HttpClient client;
  fakes::FakeBackend server;
  // Prefixes the backend's base URL so that each call reaches this fixture's server. The path
  // defaults to "/x".
  std::string url(const std::string& path = "/x") { return server.base_url() + path; }
};

// 404, 500 and a 302 with a Location header all come back as successful results whose status and
// body match the reply.
TEST_F(RequestJsonTest, ErrorStatusesAreResponses) {
  for (int status : {404, 500, 302}) {
    fakes::FakeReply reply;
    reply.status = status;
    reply.body = "body " + std::to_string(status);
    if (status == 302) reply.headers = {{"Location", url("/elsewhere")}};
    server.set_other_reply(reply);
    // The log is cleared each round so that the size check counts only this status's requests.
    server.clear_log();
    // Arguments are: no extra headers, no body, a 10000 ms timeout.
    auto r = request_json(client, "GET", url(), {}, std::nullopt, 10000, kTimeout, kNetwork);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, status);
    auto body = r->read_body();
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, reply.body);
    // A redirect is handed back, not followed.
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

TEST_F(RequestJsonTest, HeaderThatLooksLikeAStatusLineIsJustAHeader) {
  fakes::FakeReply reply = fakes::FakeReply::json("{}", 201);
  // The second and third header names begin like status lines, and the third carries a number far
  // too large for any integer type. They must still be treated as plain header names.
  reply.headers = {{"X-Before", "1"}, {"HTTP/1.1 404 X", "y"}, {"HTTP/1.1 99999999999999999999999 Z", "w"}};
  server.set_other_reply(reply);
  auto r = request_json(client, "GET", url(), {}, std::nullopt, 10000, kTimeout, kNetwork);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 201);
  ASSERT_FALSE(r->headers.empty());
  EXPECT_EQ(r->headers.front().first, "X-Before");  // not dropped as if a new head began
}

// The cases check the following rules. A POST with no body still sends Content-Length 0, while GET
// and DELETE send none. A Json body is written compactly with its keys sorted: {b:1, a:"x"}
// becomes {"a":"x","b":1}, which is 15 bytes. Content-Type application/json is added unless the
// caller already sent one under any letter case. Caller headers keep their order and spelling, and
// an empty value is allowed.
TEST_F(RequestJsonTest, HeadersBodyAndLength) {
  server.set_other_reply(fakes::FakeReply::json("{}"));
  struct Case {
    const char* method;
    std::vector<Header> headers;
    std::optional<Json> body;
    std::vector<std::string> expected_names;  // after Host
    std::optional<std::string> content_length;
    std::optional<std::string> content_type;
    std::string sent;
  };
  const Case cases[] = {
      {"POST", {{"A", "1"}, {"B", "2"}}, std::nullopt, {"A", "B", "Content-Length"}, "0", std::nullopt, ""},
      {"GET", {{"B", "2"}, {"A", "1"}}, std::nullopt, {"B", "A"}, std::nullopt, std::nullopt, ""},
      {"DELETE", {}, std::nullopt, {}, std::nullopt, std::nullopt, ""},
      {"PUT", {{"A", "1"}}, Json{{"b", 1}, {"a", "x"}}, {"A", "Content-Type", "Content-Length"}, "15",
       "application/json", R"({"a":"x","b":1})"},
      {"PATCH", {{"content-type", "text/plain"}}, Json::array({1}), {"content-type", "Content-Length"}, "3",
       "text/plain", "[1]"},
      {"POST", {{"Empty", ""}}, std::nullopt, {"Empty", "Content-Length"}, "0", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    server.clear_log();
    auto r = request_json(client, c.method, url(), c.headers, c.body, 10000, kTimeout, kNetwork);
    ASSERT_TRUE(r) << c.method << " " << r.error();
    auto log = server.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, c.method);
    auto names = log[0].header_names();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "Host");
    // Host must come first, so it is checked and then removed before the remaining names are
    // compared as a whole.
    names.erase(names.begin());
    EXPECT_EQ(names, c.expected_names) << c.method;
    EXPECT_EQ(log[0].header("Content-Length"), c.content_length) << c.method;
    // The "content-type" case expects "text/plain" here, so header() must find names regardless of
    // letter case.
    EXPECT_EQ(log[0].header("Content-Type"), c.content_type) << c.method;
    EXPECT_EQ(log[0].body, c.sent);
  }
}

// The 150 ms limit runs only until the response head arrives. A head delayed 3000 ms gives
// kTimeout. A body that stalls 500 ms after its first 3 bytes still succeeds, because read_body
// waits for it.
TEST_F(RequestJsonTest, TimeoutCoversTheHeadOnly) {
  fakes::FakeReply slow_head = fakes::FakeReply::json("{}");
  slow_head.delay_before_head = 3000ms;
  server.set_other_reply(slow_head);
  auto r = request_json(client, "GET", url("/slow"), {}, std::nullopt, 150, kTimeout, kNetwork);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "X_TIMEOUT");
  EXPECT_EQ(r.error().message, "Timed out");
  // The details are compared as a whole Json, so they must hold exactly method, timeoutMs and url.
  EXPECT_EQ(*r.error().details, (Json{{"method", "GET"}, {"timeoutMs", 150}, {"url", url("/slow")}}));

  // A body that stalls after the head is the caller's to wait for.
  fakes::FakeReply slow_body = fakes::FakeReply::json(R"({"slow":true})");
  slow_body.stall_after_bytes = 3;
  slow_body.stall = 500ms;
  server.set_other_reply(slow_body);
  auto ok = request_json(client, "GET", url("/body"), {}, std::nullopt, 150, kTimeout, kNetwork);
  ASSERT_TRUE(ok) << ok.error();
  auto body = ok->read_body();
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, R"({"slow":true})");
}

// Nothing listens on the port from unused_loopback_port, so the connection is refused. The details
// must hold exactly three keys: method, url and a non-empty reason.
TEST_F(RequestJsonTest, RefusedConnectionIsANetworkError) {
  std::string target = "http://127.0.0.1:" + std::to_string(fakes::unused_loopback_port()) + "/";
  auto r = request_json(client, "POST", target, {}, std::nullopt, 5000, kTimeout, kNetwork);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "X_NETWORK");
  const Json& d = *r.error().details;
  EXPECT_EQ(d["method"], "POST");
  EXPECT_EQ(d["url"], target);
  EXPECT_TRUE(d["reason"].is_string() && !d["reason"].get<std::string>().empty());
  EXPECT_EQ(d.size(), 3u);
}

// CR/LF or LF in a value, a NUL byte, a space in a header name and a space in the method are each
// rejected with kNetwork. The reason must never quote the header value.
TEST_F(RequestJsonTest, UnusableRequestsFailBeforeSending) {
  const std::vector<std::pair<std::string, std::vector<Header>>> cases = {
      {"GET", {{"X-Token", "abc\r\nInjected: yes"}}},
      {"GET", {{"X-Token", "abc\ndef"}}},
      {"GET", {{"X-Token", std::string("a\0b", 3)}}},
      {"GET", {{"Bad Name", "v"}}},
      {"GE T", {}},
  };
  for (const auto& [method, headers] : cases) {
    auto r = request_json(client, method, url(), headers, std::nullopt, 10000, kTimeout, kNetwork);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "X_NETWORK");
    std::string reason = (*r.error().details)["reason"];
    EXPECT_EQ(reason.find("abc"), std::string::npos) << "the value must not be named";
  }
  // Checked after all cases: no rejected request reached the backend.
  EXPECT_TRUE(server.requests().empty());

  auto bad_scheme = request_json(client, "GET", "ftp://127.0.0.1/", {}, std::nullopt, 10000, kTimeout, kNetwork);
  ASSERT_FALSE(bad_scheme);
  EXPECT_EQ(bad_scheme.error().code, "X_NETWORK");
}

// Proxy variables in the environment do not reroute requests.
TEST_F(RequestJsonTest, EnvironmentProxiesAreIgnored) {
  // A second backend stands in as the proxy. no_proxy and NO_PROXY are unset so that nothing
  // exempts loopback from proxying.
  fakes::FakeBackend proxy;
  proxy.set_other_reply(fakes::FakeReply::json("{}"));
  server.set_other_reply(fakes::FakeReply::json("{}"));
  for (const char* name : {"http_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
    ::setenv(name, proxy.base_url().c_str(), 1);
  }
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  auto r = request_json(client, "GET", url(), {}, std::nullopt, 10000, kTimeout, kNetwork);
  // The variables are unset before any ASSERT, because a failing ASSERT returns early and would
  // otherwise leave them set for later tests.
  for (const char* name : {"http_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) ::unsetenv(name);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(proxy.requests().empty());
}

TEST(DeadlineAfterMs, HugeTimeoutsNeverFire) {
  // The largest uint64 millisecond count yields no deadline, rather than a time point that
  // overflowed.
  EXPECT_FALSE(deadline_after_ms(std::numeric_limits<std::uint64_t>::max()).has_value());
  auto d = deadline_after_ms(1000);
  ASSERT_TRUE(d);
  EXPECT_GT(*d, Clock::now());
}

}  // namespace
}  // namespace tarv::net
