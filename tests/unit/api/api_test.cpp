/*
 * Exercises `request`, which POSTs one action to the configured endpoint with the identity in
 * X-User-* headers and returns either the parsed reply object or an app error carrying a code, a
 * message and details. A FakeBackend records every request and answers each action with its
 * scripted FakeReply. The tests can therefore check both what went on the wire (target, header
 * order, body) and how timeouts, dropped connections, HTTP statuses and malformed envelopes turn
 * into error codes. The last tests cover the pure helpers: timeouts by action, mapping back-end
 * messages to codes, and trimming string values.
 */
#include "api/api.h"

#include "fakes/fake_backend.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace tarv::api {
namespace {

using fakes::FakeReply;
using Names = std::vector<std::string>;

// Each test gets its own client and fake server; options() aims every request at the fake with a
// 10 s timeout, so only cases that shorten it can time out.
class ApiTest : public ::testing::Test {
 protected:
  HttpClient client;
  fakes::FakeBackend server;
  RequestOptions options() {
    RequestOptions o;
    o.endpoint = server.endpoint();
    o.timeout = 10s;
    return o;
  }
  Result<Json> call(const std::string& action, std::optional<std::string> email = std::nullopt,
                    std::optional<std::string> password = std::nullopt) {
    // No redirect path and no body are passed, so these requests go out with an empty body and
    // Content-Length 0.
    return request(client, action, email, password, std::nullopt, std::nullopt, options());
  }
};

TEST_F(ApiTest, HeaderOrderAndPresence) {
  // Each action needs a reply queued before it is requested, since the fake answers by action
  // name.
  for (const char* action : {"login", "getautoauth", "getproducts", "uploadnodelatency", "futureaction"}) {
    server.set_reply(action, FakeReply::json(R"({"result":"success"})"));
  }
  struct Case {
    std::string action;
    std::optional<std::string> email, password, redirect;
    std::optional<Json> body;
    Names names;  // after Host
    std::optional<std::string> sent_email;
  };
  const Case cases[] = {
      {"login", "a@b.c", "pw", std::nullopt, std::nullopt,
       {"User-Agent", "X-User-Act", "X-User-Email", "X-User-Password", "Content-Length"}, "a@b.c"},
      {"getautoauth", "a@b.c", "pw", "/clientarea.php", std::nullopt,
       {"User-Agent", "X-User-Act", "X-User-Email", "X-User-Password", "X-Redirect-Path", "Content-Length"}, "a@b.c"},
      {"getproducts", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       {"User-Agent", "X-User-Act", "Content-Length"}, std::nullopt},
      {"uploadnodelatency", " a@b.c ", "pw", std::nullopt, Json{{"results", Json::array()}},
       {"User-Agent", "X-User-Act", "X-User-Email", "X-User-Password", "Content-Type", "Content-Length"}, " a@b.c "},
      {"futureaction", "   ", "\t", " ", std::nullopt, {"User-Agent", "X-User-Act", "Content-Length"}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Clearing the log leaves only this case's request, so log[0] is it and the size check means
    // exactly one was sent.
    server.clear_log();
    auto r = request(client, c.action, c.email, c.password, c.redirect, c.body, options());
    ASSERT_TRUE(r) << c.action << ": " << r.error();
    auto log = server.requests();
    ASSERT_EQ(log.size(), 1u);
    const auto& req = log[0];
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, build_settings::kBackendApiPath);
    auto names = req.header_names();
    // Host is checked and then dropped, so the expected lists need not spell the fake's host and
    // port.
    ASSERT_EQ(names.front(), "Host");
    names.erase(names.begin());
    EXPECT_EQ(names, c.names) << c.action;
    EXPECT_EQ(req.header("User-Agent"), "mirovalink-client");
    EXPECT_EQ(req.header("X-User-Act"), c.action);
    EXPECT_EQ(req.header("X-User-Email"), c.sent_email);
    if (c.body) {
      EXPECT_EQ(req.header("Content-Type"), "application/json");
      // The wire body must equal to_compact of the Json, i.e. the compact serialisation.
      EXPECT_EQ(req.body, to_compact(*c.body));
    } else {
      EXPECT_EQ(req.body, "");
      EXPECT_EQ(req.header("Content-Length"), "0");
    }
  }
}

TEST_F(ApiTest, ErrorTable) {
  FakeReply slow_head = FakeReply::json(R"({"result":"success"})");
  // A 3 s wait before the head against the 300 ms timeout of its case gives the timeout error.
  slow_head.delay_before_head = 3000ms;
  FakeReply stalled_body = FakeReply::json(R"({"result":"success"})");
  // Four body bytes arrive and then the stream stalls; with a 300 ms timeout this is reported as a
  // parse failure, not as API_REQUEST_TIMEOUT, because the head was already read.
  stalled_body.stall_after_bytes = 4;
  stalled_body.stall = 3000ms;
  FakeReply dropped_body = FakeReply::json(R"({"result":"success"})");
  dropped_body.stall_after_bytes = 4;
  // The connection closes four bytes into the body, so the JSON is cut short and cannot be parsed.
  dropped_body.drop_inside_body = true;
  FakeReply dropped_head;
  // Closing before any head is a network error rather than an HTTP or parse error.
  dropped_head.drop_before_head = true;
  FakeReply unauthorized = FakeReply::json(R"({"result":"error","message":"email or password invalid"})", 401);
  FakeReply redirect;
  redirect.status = 302;
  // The redirect points back at the same fake; request must report the 302 and not follow it,
  // which the loop after the cases checks.
  redirect.headers = {{"Location", server.base_url() + "/elsewhere"}};

  struct Case {
    std::string name;
    FakeReply reply;
    std::string code;
    std::string message;
    std::optional<Json> details;  // exact, unless check_reason
    bool reason_only = false;     // details are {"reason": <some text>}
    std::chrono::milliseconds timeout = 10s;
  };
  // Taken once so the timeout details and the network-error details can both be compared with it.
  const std::string ep = server.endpoint();
  // Details by kind: a timeout names action and endpoint, an HTTP error only the status, a bad
  // result field only the action, and a parse failure a single free-text reason. "array" has no
  // details at all. "capital" shows the result match is case-sensitive, "other" that only success
  // and error are accepted.
  const std::vector<Case> cases = {
      {"slowhead", slow_head, "API_REQUEST_TIMEOUT", "Remote API request timed out",
       Json{{"action", "slowhead"}, {"endpoint", ep}}, false, 300ms},
      {"dropped", dropped_head, "API_NETWORK_ERROR", "Failed to reach remote API", std::nullopt},
      {"unauthorized", unauthorized, "API_HTTP_ERROR", "API responded with an HTTP error", Json{{"status", 401}}},
      {"redirect", redirect, "API_HTTP_ERROR", "API responded with an HTTP error", Json{{"status", 302}}},
      {"stalled", stalled_body, "API_INVALID_RESPONSE", "Failed to parse API JSON response", std::nullopt, true, 300ms},
      {"cutoff", dropped_body, "API_INVALID_RESPONSE", "Failed to parse API JSON response", std::nullopt, true},
      {"notjson", FakeReply::json("<html>"), "API_INVALID_RESPONSE", "Failed to parse API JSON response",
       std::nullopt, true},
      {"empty", FakeReply::json(""), "API_INVALID_RESPONSE", "Failed to parse API JSON response", std::nullopt, true},
      {"array", FakeReply::json(R"([{"result":"success"}])"), "API_INVALID_RESPONSE", "API returned non-object JSON",
       std::nullopt},
      {"noresult", FakeReply::json("{}"), "API_INVALID_RESPONSE", "API result field is invalid",
       Json{{"action", "noresult"}}},
      {"numresult", FakeReply::json(R"({"result":1})"), "API_INVALID_RESPONSE", "API result field is invalid",
       Json{{"action", "numresult"}}},
      {"capital", FakeReply::json(R"({"result":"Success"})"), "API_INVALID_RESPONSE", "API result field is invalid",
       Json{{"action", "capital"}}},
      {"other", FakeReply::json(R"({"result":"ok"})"), "API_INVALID_RESPONSE", "API result field is invalid",
       Json{{"action", "other"}}},
  };
  for (const auto& c : cases) {
    // The case name doubles as the action, so each reply is keyed separately and the action in the
    // details equals the name.
    server.set_reply(c.name, c.reply);
    auto o = options();
    o.timeout = c.timeout;
    auto r = request(client, c.name, "a@b.c", "secret-pw", std::nullopt, std::nullopt, o);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().code, c.code) << c.name;
    EXPECT_EQ(r.error().message, c.message) << c.name;
    // The reason of a network error depends on the socket failure, so only its type is checked
    // next to action and endpoint.
    if (c.code == "API_NETWORK_ERROR") {
      const Json& d = *r.error().details;
      EXPECT_EQ(d["action"], c.name);
      EXPECT_EQ(d["endpoint"], ep);
      EXPECT_TRUE(d["reason"].is_string());
    } else if (c.reason_only) {
      ASSERT_TRUE(r.error().details) << c.name;
      EXPECT_EQ(r.error().details->size(), 1u);
      EXPECT_TRUE((*r.error().details)["reason"].is_string()) << c.name;
    } else {
      // An expected std::nullopt requires the error to carry no details.
      EXPECT_EQ(r.error().details, c.details) << c.name;
    }
    // The password never shows in an error.
    EXPECT_EQ(debug_form(r.error()).find("secret-pw"), std::string::npos) << c.name;
  }
  // The redirect target was never asked for.
  for (const auto& req : server.requests()) EXPECT_EQ(req.target, build_settings::kBackendApiPath);
}

// The inner fake is destroyed at the end of its block, so its endpoint refuses connections and the
// request must fail as a network error naming that endpoint.
TEST_F(ApiTest, RefusedEndpointIsANetworkError) {
  RequestOptions o;
  {
    fakes::FakeBackend gone;
    o.endpoint = gone.endpoint();
  }
  auto r = request(client, "login", std::nullopt, std::nullopt, std::nullopt, std::nullopt, o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "API_NETWORK_ERROR");
  EXPECT_EQ((*r.error().details)["endpoint"], *o.endpoint);
}

TEST_F(ApiTest, SuccessAndErrorEnvelopes) {
  // "  success\n" still succeeds, so the result is compared after trimming, yet the reply comes
  // back unchanged with the untrimmed value.
  server.set_reply("ok", FakeReply::json(R"({"result":"  success\n","data":{"x":1}})"));
  auto ok = call("ok");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ((*ok)["data"]["x"], 1);
  EXPECT_EQ((*ok)["result"], "  success\n");

  struct Case {
    std::string body;
    std::string code;
    std::string message;
  };
  // The message is trimmed before use; a blank, missing or non-string message becomes "Unknown API
  // error". " error " still counts as an error result, and the code comes from map_error_code on
  // the message.
  const Case cases[] = {
      {R"({"result":"error","message":"  Login failed: EMAIL OR PASSWORD INVALID, try again "})",
       "AUTH_INVALID_CREDENTIALS", "Login failed: EMAIL OR PASSWORD INVALID, try again"},
      {R"({"result":" error "})", "AUTH_API_ERROR", "Unknown API error"},
      {R"({"result":"error","message":"   "})", "AUTH_API_ERROR", "Unknown API error"},
      {R"({"result":"error","message":42})", "AUTH_API_ERROR", "Unknown API error"},
      {R"({"result":"error","message":"Invalid action and invalid email format"})", "AUTH_INVALID_EMAIL",
       "Invalid action and invalid email format"},
  };
  for (const auto& c : cases) {
    server.set_reply("bad", FakeReply::json(c.body));
    auto r = call("bad");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, c.code);
    EXPECT_EQ(r.error().message, c.message);
    Json reply;
    ASSERT_TRUE(parse_json(c.body, reply));
    // Error details always hold the action and the whole parsed reply, untrimmed.
    EXPECT_EQ(r.error().details, (Json{{"action", "bad"}, {"apiResponse", reply}}));
  }
}

TEST_F(ApiTest, HeaderValuesWithLineBreaksAreRefusedBeforeSending) {
  server.set_reply("login", FakeReply::json(R"({"result":"success"})"));
  // Each password holds CR, LF or NUL; request refuses it as a network error, and no part of the
  // value may appear in the error's text.
  const std::string bad[] = {"pw\r\nX-Evil: 1", "pw\nx", std::string("pw\0x", 4)};
  for (const auto& password : bad) {
    auto r = call("login", "a@b.c", password);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "API_NETWORK_ERROR");
    EXPECT_EQ(debug_form(r.error()).find("pw"), std::string::npos);
  }
  // A line break in the email is refused the same way; since the log was never cleared, the empty
  // log shows none of the four calls reached the fake.
  auto r = call("login", "a@b.c\r\n", "pw");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "API_NETWORK_ERROR");
  EXPECT_TRUE(server.requests().empty());
}

TEST(ApiActions, TimeoutsByAction) {
  // Names are matched exactly: "Login" and "login " fall back to the 10 s default, like an unknown
  // action.
  const std::pair<const char*, std::chrono::milliseconds> cases[] = {
      {"login", 12s},          {"getautoauth", 12s},     {"uploadnodelatency", 8s}, {"getproducts", 10s},
      {"getversioncontrol", 10s}, {"getclientannouncement", 10s}, {"Login", 10s}, {"login ", 10s},
      {"somethingnew", 10s},
  };
  for (const auto& [action, timeout] : cases) EXPECT_EQ(action_timeout(action), timeout) << action;
}

TEST(ApiActions, MapErrorCode) {
  const std::pair<const char*, const char*> cases[] = {
      {"email or password invalid", "AUTH_INVALID_CREDENTIALS"},
      {"Error: Email Or Password Invalid!", "AUTH_INVALID_CREDENTIALS"},
      {"EMAIL ADDRESS ALREADY EXISTS", "AUTH_EMAIL_ALREADY_EXISTS"},
      {"Invalid email format", "AUTH_INVALID_EMAIL"},
      {"missing required fields: email", "AUTH_MISSING_REQUIRED_FIELDS"},
      {"Client ID not found", "AUTH_CLIENT_NOT_FOUND"},
      {"Failed to create auto auth token", "AUTH_AUTOAUTH_CREATE_FAILED"},
      {"Invalid Action", "AUTH_INVALID_ACTION"},
      {"invalid action; invalid email format", "AUTH_INVALID_EMAIL"},
      {"client id not found, email or password invalid", "AUTH_INVALID_CREDENTIALS"},
      {"ＩＮＶＡＬＩＤ action", "AUTH_API_ERROR"},
      {"INVALİD ACTION", "AUTH_API_ERROR"},
      {"Unknown API error", "AUTH_API_ERROR"},
      {"", "AUTH_API_ERROR"},
  };
  for (const auto& [message, code] : cases) EXPECT_EQ(map_error_code(message), code) << message;
}

TEST(ApiActions, StringValue) {
  // A null pointer, a non-string and a string that is blank after trimming all give nullopt;
  // otherwise the text comes back trimmed at both ends, with inner spaces kept.
  EXPECT_EQ(string_value(nullptr), std::nullopt);
  Json j = "  x y ";
  EXPECT_EQ(string_value(&j), "x y");
  for (Json v : {Json("  "), Json(""), Json(3), Json(nullptr), Json::array({"a"})}) {
    EXPECT_EQ(string_value(&v), std::nullopt) << v;
  }
}

}  // namespace
}  // namespace tarv::api
