/*
 * Tests the page policy of the embedded web view: which URLs count as the embedded origin or may
 * be loaded, how JSON is escaped before it is written into a script, the event dispatch script,
 * and the checks a message posted by the page must pass. A message is accepted only from the main
 * frame at the embedded origin, and only with the token from new_page_token, which
 * page_interface_script writes into the injected interface.
 */
#include "platform/webview/page_policy.h"

#include <gtest/gtest.h>

namespace tarv::platform::webview {
namespace {

TEST(EmbeddedOrigin, OnlyTheAssetOriginCounts) {
  struct Case {
    const char* url;
    bool embedded;
    bool navigable;
  };
  // Only the tarv scheme with host exactly localhost is embedded. A longer host, a userinfo
  // prefix, other hosts and other schemes, loopback HTTP included, are not. about:blank and
  // about:srcdoc may be loaded without being embedded.
  const Case cases[] = {
      {"tarv://localhost/", true, true},
      {"tarv://localhost", true, true},
      {"tarv://localhost/index.html?x#y", true, true},
      {"tarv://localhost.evil.example/", false, false},
      {"tarv://localhost@127.0.0.1/", false, false},
      {"tarv://other/", false, false},
      {"http://127.0.0.1:8080/", false, false},
      {"https://localhost/", false, false},
      {"file:///etc/passwd", false, false},
      {"data:text/html,<p>x</p>", false, false},
      {"about:blank", false, true},
      {"about:srcdoc", false, true},
      {"javascript:alert(1)", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_embedded_url(c.url), c.embedded) << c.url;
    EXPECT_EQ(navigation_allowed(c.url), c.navigable) << c.url;
  }
}

TEST(ScriptSafeJson, CannotCloseAScriptOrBreakALine) {
  const Json value = {{"text", "</script><b>&amp;\xE2\x80\xA8\xE2\x80\xA9"}};
  const std::string out = script_safe_json(value);
  EXPECT_EQ(out, R"({"text":"\u003c/script\u003e\u003cb\u003e\u0026amp;\u2028\u2029"})");
  Json back;
  ASSERT_TRUE(parse_json(out, back));
  EXPECT_EQ(back, value);
}

TEST(EventScript, CallsTheDispatcherWithSafeJson) {
  // The call is guarded, so nothing runs until the page defines its dispatcher.
  EXPECT_EQ(event_dispatch_script("vpn:onStatus", Json{{"state", "<x>"}}),
            R"(window.__TARV_SHELL_DISPATCH__&&window.__TARV_SHELL_DISPATCH__("vpn:onStatus",{"state":"\u003cx\u003e"});)");
}

TEST(PageMessage, AcceptedOnlyWithTokenFromTheMainWindowAtTheEmbeddedOrigin) {
  // a is a JSON string holding the arguments; args_json is its content, not the quoted string.
  const std::string good = R"({"t":"tok","k":"invoke","c":"ipc_invoke","a":"{\"request\":{}}"})";
  auto ok = accept_page_message(good, "tok", "tarv://localhost/index.html", true);
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(ok->kind, "invoke");
  EXPECT_EQ(ok->command, "ipc_invoke");
  EXPECT_EQ(ok->args_json, R"({"request":{}})");

  struct Case {
    const char* text;
    const char* token;
    const char* url;
    bool main;
  };
  // Refused cases: a wrong or empty expected token, another origin or an empty URL, a subframe, a
  // missing token, arguments given as an object instead of a string, an unknown kind, a
  // non-object, and text that is not JSON.
  const Case refused[] = {
      {good.c_str(), "other", "tarv://localhost/", true},
      {good.c_str(), "", "tarv://localhost/", true},
      {good.c_str(), "tok", "http://127.0.0.1/", true},
      {good.c_str(), "tok", "", true},
      {good.c_str(), "tok", "tarv://localhost/", false},
      {R"({"k":"invoke","c":"ipc_invoke","a":"{}"})", "tok", "tarv://localhost/", true},
      {R"({"t":"tok","k":"invoke","c":"ipc_invoke","a":{}})", "tok", "tarv://localhost/", true},
      {R"({"t":"tok","k":"eval"})", "tok", "tarv://localhost/", true},
      {R"(["tok"])", "tok", "tarv://localhost/", true},
      {"not json", "tok", "tarv://localhost/", true},
  };
  for (const auto& c : refused) {
    EXPECT_FALSE(accept_page_message(c.text, c.token, c.url, c.main).has_value()) << c.text << " " << c.url;
  }
  // A drag message needs only the token and the kind.
  EXPECT_TRUE(accept_page_message(R"({"t":"tok","k":"drag"})", "tok", "tarv://localhost/", true).has_value());
}

TEST(PageInterfaceScript, KeepsTheTokenInsideAndDefinesTheInterface) {
  const std::string token = new_page_token();
  // Tokens are 32 characters long and differ between calls.
  EXPECT_EQ(token.size(), 32u);
  EXPECT_NE(token, new_page_token());
  const std::string script = page_interface_script("tarvShell", token);
  EXPECT_NE(script.find("\"" + token + "\""), std::string::npos);
  EXPECT_NE(script.find("__TARV_SHELL__"), std::string::npos);
  EXPECT_NE(script.find("messageHandlers[\"tarvShell\"]"), std::string::npos);
}

}  // namespace
}  // namespace tarv::platform::webview
