// The account channels, called the way the page calls them (through the invoke
// hook and the dispatcher) against the fake back end.
#include "app/bridge/account.h"
#include "app/bridge/dispatch.h"
#include "core/build_settings.h"
#include "core/log.h"
#include "fakes/fake_backend.h"
#include "fakes/keyring_session.h"
#include "platform/linux/vault_secret.h"
#include "singbox/render/regenerate.h"
#include "store/login_state.h"
#include "store/settings.h"
#include "store/store.h"
#include "unit/store/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <mutex>

namespace tarv {
namespace {

using fakes::FakeBackend;
using fakes::FakeReply;
using store_tests::slurp;
using store_tests::spit;
using store_tests::StoreApp;

// The account email; login_reply echoes it back as the email of the signed-in account.
constexpr const char* kEmail = "a@x.example";
// Blanks around it must travel and be stored as typed.
constexpr const char* kPassword = "  s3cret-Pw  ";
// The password for sign-ins that fail or replace the first; TearDown and the suite's log check
// look for it in every reply, event and log line.
constexpr const char* kOtherPassword = "0ther-Secret";
// The token the fake returns for auto-auth; the suite's log check fails if any log line holds it.
constexpr const char* kAccessToken = "tok-8d1f0c";

// Every log line of this suite, checked for secrets when the suite ends.
struct SuiteLog {
  // Both the capture callback that appends and snapshot() lock this, so a line logged from another
  // thread cannot race a read.
  std::mutex mutex;
  std::vector<std::string> lines;
  void install() {
    // Each SetUp installs the capture again and TearDown removes it; lines pile up across tests
    // for the environment's final check.
    log::set_capture([this](log::Level, std::string_view target, std::string_view message) {
      std::lock_guard guard(mutex);
      lines.push_back(std::string(target) + " " + std::string(message));
    });
  }
  // Returns a copy, so callers iterate without holding the lock.
  std::vector<std::string> snapshot() {
    std::lock_guard guard(mutex);
    return lines;
  }
};
SuiteLog& suite_log() {
  // One log for every test and for the global environment, created on first use.
  static SuiteLog log;
  return log;
}

// A successful login reply with two packages: sid 1234 with nodes n2 then n1 at node_address, and
// sid "77" given as a string with no nodes. Changing node_address changes the rendered nodes,
// which is how a refresh is made to report a configuration change.
std::string login_reply(const std::string& node_address = "n.example", const std::string& email = kEmail) {
  Json reply = {
      {"result", "success"},
      {"email", email},
      {"firstname", "A"},
      {"package",
       Json::array({{{"sid", 1234},
                     {"uuid", "u"},
                     {"node", Json::array({{{"id", "n2"}, {"type", "trojan"}, {"address", node_address},
                                            {"client_port", 443}, {"name", " Second "}, {"country", " de "}},
                                           {{"id", "n1"}, {"type", "trojan"}, {"address", node_address},
                                            {"client_port", 443}}})}},
                    {{"sid", "77"}, {"node", Json::array()}}})},
  };
  return to_compact(reply);
}

class Account : public ::testing::Test {
 protected:
  // A successful login reply is queued before each test, so sign_in works without further setup.
  void SetUp() override {
    suite_log().install();
    backend.set_reply("login", FakeReply::json(login_reply()));
  }
  void TearDown() override {
    log::set_capture(nullptr);
    // No password reaches an answer or an event.
    for (const char* secret : {"s3cret", kOtherPassword}) {
      for (const auto& r : replies) EXPECT_EQ(r.find(secret), std::string::npos) << r;
      for (const auto& e : s.app.shell.events()) EXPECT_EQ(to_compact(e.payload).find(secret), std::string::npos);
    }
  }

  // Calls a channel as the page does: wraps channel and payload as {"request":{...}}, invokes
  // "ipc_invoke" through invoke_hook, and checks that the call was resolved exactly once before
  // parsing the envelope.
  Json call(const std::string& channel, const Json& payload) {
    const Json args{{"request", {{"channel", channel}, {"payload", payload}}}};
    const std::size_t id = s.app.shell.invoke(
        [this](platform::Invocation inv) { return channels::invoke_hook(h, std::move(inv)); }, "ipc_invoke",
        to_compact(args));
    EXPECT_TRUE(s.app.shell.wait_answered(id + 1));
    const auto record = s.app.shell.call(id);
    EXPECT_EQ(record.resolutions, 1) << record.answer;
    const Json reply = Json::parse(record.answer);
    // The raw answer is kept for TearDown's scan for secrets.
    replies.push_back(record.answer);
    return reply;
  }
  Json sign_in() {
    // The padded email checks that it is trimmed before it is sent and stored; the password goes
    // as typed.
    Json reply = call("auth:login", Json{{"email", std::string(" ") + kEmail + " "}, {"password", kPassword}});
    EXPECT_EQ(reply["ok"], true) << reply;
    return reply;
  }
  // The node lists the tray shows, one per package, read straight from app state.
  std::vector<TrayPackageNodes> node_lists() { return *s.app.state.tray_package_nodes.get(); }
  std::filesystem::path cache() { return s.file("login-cache.json"); }
  std::filesystem::path secure() { return s.file("secure-store.json"); }
  // Reads the vault entry directly, so tests see what was actually stored.
  std::optional<std::string> stored_password() { return s.vault.peek("auth.login.password"); }
  // Some tests need the status-bar item; without it the refresh after login fails and is only
  // logged.
  void create_tray() { ASSERT_TRUE(s.app.shell.tray_create(platform::TraySpec{"tarv-main-tray", "", "", {}})); }
  // Substring search over every line the suite log has captured so far.
  bool logged(std::string_view needle) {
    for (const auto& line : suite_log().snapshot()) {
      if (line.find(needle) != std::string::npos) return true;
    }
    return false;
  }
  // Asserts the failure envelope {"ok":false,"error":{code,message}}.
  static void expect_error(const Json& reply, const char* code, const char* message) {
    ASSERT_EQ(reply["ok"], false) << reply;
    EXPECT_EQ(reply["error"]["code"], code) << reply;
    EXPECT_EQ(reply["error"]["message"], message) << reply;
  }

  // Members are built in declaration order: the fake first, then the scope built from it, then the
  // app and its handle; they are destroyed in reverse.
  FakeBackend backend;
  fakes::BuildSettingsScope scope{backend};
  StoreApp s;
  AppHandle h = s.handle();
  std::vector<std::string> replies;  // every envelope, checked for secrets
};

TEST_F(Account, SignInStoresIdentityPasswordCacheAndNodeLists) {
  create_tray();
  const Json reply = sign_in();
  const Json& data = reply["data"];
  EXPECT_EQ(data["user"]["email"], kEmail);
  EXPECT_TRUE(data["packagesHash"].is_string());

  const auto sent = backend.requests_for("login");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("X-User-Email"), kEmail) << "trimmed";
  EXPECT_EQ(sent[0].header("X-User-Password"), kPassword) << "sent as typed";

  EXPECT_EQ(stored_password(), kPassword);
  EXPECT_EQ(*store::get_login_identity(h), kEmail);
  ASSERT_TRUE(slurp(cache()));
  // The cache file holds exactly the data answered to the page, and no part of the password.
  EXPECT_EQ(Json::parse(*slurp(cache())), data);
  EXPECT_EQ(slurp(cache())->find("s3cret"), std::string::npos);

  // The string sid "77" becomes 77. The node without a name shows its id and an empty country, "
  // Second " and " de " come out trimmed with the country upper-cased, and n1 now precedes n2.
  const std::vector<TrayPackageNodes> expected = {
      {1234, {{"n1", "n1", ""}, {"n2", "Second", "DE"}}},
      {77, {}},
  };
  EXPECT_EQ(node_lists(), expected);
  // With the tray created, the refresh after login succeeds and logs no failure.
  EXPECT_FALSE(logged("Failed to refresh after login"));
}

TEST_F(Account, SignInWithoutTheStatusBarItemOnlyLogsTheRefresh) {
  // Without the tray, the sign-in still succeeds and stores the password; the failed refresh only
  // leaves a log line.
  sign_in();
  EXPECT_TRUE(logged("[tray] Failed to refresh after login: AppError { code: \"TRAY_NOT_INITIALIZED\""));
  EXPECT_EQ(stored_password(), kPassword);
}

TEST_F(Account, SignInValidation) {
  // "  abcde  " fails while " abcdef " passes, so the length is measured after trimming, though
  // the password is still sent untrimmed.
  struct Case {
    Json payload;
    const char* message;
  } cases[] = {
      {Json::array(), "payload is required"},
      {nullptr, "payload is required"},
      {Json{{"password", kPassword}}, "email must be a string"},
      {Json{{"email", 5}, {"password", kPassword}}, "email must be a string"},
      {Json{{"email", "   "}, {"password", kPassword}}, "email must be a string"},
      {Json{{"email", kEmail}}, "password must be a string"},
      {Json{{"email", kEmail}, {"password", 123456}}, "password must be a string"},
      {Json{{"email", "no-at-sign"}, {"password", kPassword}}, "Invalid email format"},
      {Json{{"email", kEmail}, {"password", "  abcde  "}}, "Password must be at least 6 characters"},
      {Json{{"email", kEmail}, {"password", "ab\xC3\xA9"}}, "Password must be at least 6 characters"},
  };
  for (const auto& c : cases) {
    const Json reply = call("auth:login", c.payload);
    expect_error(reply, "VALIDATION_ERROR", c.message);
    // Validation errors carry no details.
    EXPECT_FALSE(reply["error"].contains("details")) << c.payload;
  }
  EXPECT_TRUE(backend.requests_for("login").empty()) << "nothing is sent before the checks pass";
  // Six letters with blanks around them pass.
  EXPECT_EQ(call("auth:login", Json{{"email", kEmail}, {"password", " abcdef "}})["ok"], true);
}

TEST_F(Account, BackEndErrorsAreTheReplyAndStoreNothing) {
  // Runs after a good sign-in so the test can show that the failed attempts leave it untouched.
  sign_in();
  const auto cache_before = slurp(cache());
  const auto secure_before = slurp(secure());
  struct Case {
    const char* message;
    const char* code;
  } cases[] = {
      {"email or password invalid", "AUTH_INVALID_CREDENTIALS"},
      {"Invalid email format", "AUTH_INVALID_EMAIL"},
      {"Missing required fields", "AUTH_MISSING_REQUIRED_FIELDS"},
      {"Client ID not found", "AUTH_CLIENT_NOT_FOUND"},
      {"something else", "AUTH_API_ERROR"},
  };
  // Each back-end message passes through as the error message, with the code from its mapping.
  for (const auto& c : cases) {
    backend.set_reply("login", FakeReply::json(to_compact(Json{{"result", "error"}, {"message", c.message}})));
    const Json reply = call("auth:login", Json{{"email", "b@x.example"}, {"password", kOtherPassword}});
    expect_error(reply, c.code, c.message);
  }
  // A reply without an e-mail fails after the back end answered.
  backend.set_reply("login", FakeReply::json(R"({"result":"success","package":[]})"));
  expect_error(call("auth:login", Json{{"email", "b@x.example"}, {"password", kOtherPassword}}),
               "API_INVALID_RESPONSE", "Login response is missing email");

  // Cache and secure store are unchanged, the vault keeps the first password, and both node lists
  // remain.
  EXPECT_EQ(slurp(cache()), cache_before);
  EXPECT_EQ(slurp(secure()), secure_before);
  EXPECT_EQ(stored_password(), kPassword);
  EXPECT_EQ(node_lists().size(), 2u);
}

// Removes the temporary file of a login-cache write before its rename.
void fail_cache_rename(store::WriteStep step, const std::filesystem::path& target) {
  // Acts only at the Written step of login-cache.json and deletes every matching temporary file,
  // so the following rename finds nothing and the cache write fails.
  if (step != store::WriteStep::Written || target.filename() != "login-cache.json") return;
  for (const auto& e : std::filesystem::directory_iterator(target.parent_path())) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("login-cache.") && name.ends_with(".tmp")) std::filesystem::remove(e.path());
  }
}

TEST_F(Account, FailedSignInKeepsThePreviousSignInWhole) {
  sign_in();
  const auto cache_before = slurp(cache());
  const auto secure_before = slurp(secure());
  const auto nodes_before = node_lists();
  backend.set_reply("login", FakeReply::json(login_reply("other.example", "b@x.example")));
  const Json other{{"email", "b@x.example"}, {"password", kOtherPassword}};

  // The first attempt fails on the vault write; the second passes the vault but fails on the cache
  // rename. Afterwards vault, cache, secure store, node lists and identity must all still be the
  // first sign-in's.
  s.vault.fail_writes(true);
  expect_error(call("auth:login", other), "CREDENTIAL_STORE_WRITE_FAILED", "Failed to write store");
  s.vault.fail_writes(false);
  store::set_write_step_hook(fail_cache_rename);
  expect_error(call("auth:login", other), "APP_STORE_WRITE_FAILED", "Failed to write JSON file");
  // Cleared so later writes, including the retry below, go through.
  store::set_write_step_hook(nullptr);

  EXPECT_EQ(slurp(cache()), cache_before);
  EXPECT_EQ(slurp(secure()), secure_before);
  EXPECT_EQ(stored_password(), kPassword);
  EXPECT_EQ(node_lists(), nodes_before);
  EXPECT_EQ(call("auth:getLoginIdentity", nullptr)["data"]["email"], kEmail);

  // The same sign-in succeeds whole once the files can be written.
  EXPECT_EQ(call("auth:login", other)["ok"], true);
  EXPECT_EQ(stored_password(), kOtherPassword);
  // After the successful retry both the vault and the cache belong to the new account.
  EXPECT_EQ((*store::load_login_cache_raw(h))->at("user")["email"], "b@x.example");
}

TEST_F(Account, SignOutKeepsIdentityAndReadsDisconnected) {
  sign_in();
  create_tray();
  // Puts the app in a connected, running state with title polling on, and clears events so only
  // those of the sign-out are counted.
  ASSERT_TRUE(s.app.state.vpn_status.set(VpnStatusSnapshot{"connected", std::nullopt, 1000}));
  s.app.state.runtime_active = true;
  s.app.state.traffic_title_polling_active = true;
  s.app.shell.clear_events();

  const Json reply = call("auth:logout", "ignored");
  ASSERT_EQ(reply["ok"], true) << reply;
  EXPECT_EQ(reply["data"], (Json{{"ok", true}}));
  // Sign-out removes the stored password and the cache, empties the node lists, sets the status to
  // disconnected, stops title polling and announces vpn:onStatus exactly once.
  EXPECT_EQ(stored_password(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(cache()));
  EXPECT_TRUE(node_lists().empty());
  EXPECT_EQ(s.app.state.vpn_status.get()->status, "disconnected");
  EXPECT_FALSE(s.app.state.traffic_title_polling_active.load());
  int status_events = 0;
  for (const auto& e : s.app.shell.events()) {
    if (e.event == "vpn:onStatus") {
      ++status_events;
      EXPECT_EQ(e.payload["state"], "disconnected");
    }
  }
  EXPECT_EQ(status_events, 1);

  // The identity survives sign-out, while both session views read null without a cache.
  EXPECT_EQ(call("auth:getLoginIdentity", nullptr)["data"], (Json{{"email", kEmail}}));
  EXPECT_EQ(call("auth:getSessionSummary", nullptr)["data"], nullptr);
  EXPECT_EQ(call("auth:getSessionPackages", nullptr)["data"], nullptr);
  // Signed out already: no second status announcement.
  s.app.shell.clear_events();
  EXPECT_EQ(call("auth:logout", nullptr)["ok"], true);
  EXPECT_TRUE(s.app.shell.events().empty());
}

TEST_F(Account, SessionViewsReadTheCacheAndDropAnUnusableOne) {
  sign_in();
  // The node lists are emptied first so the views can be seen refilling them from the cache.
  ASSERT_TRUE(s.app.state.tray_package_nodes.set({}));
  const Json summary = call("auth:getSessionSummary", nullptr);
  ASSERT_EQ(summary["ok"], true) << summary;
  EXPECT_EQ(summary["data"]["user"]["email"], kEmail);
  EXPECT_EQ(node_lists().size(), 2u) << "the views refill the node lists";
  const Json packages = call("auth:getSessionPackages", nullptr);
  ASSERT_EQ(packages["ok"], true) << packages;
  EXPECT_EQ(packages["data"]["packages"].size(), 2u);

  // A cache without its digest is unusable: removed, node lists emptied.
  Json broken = Json::parse(*slurp(cache()));
  broken["packagesHash"] = "";
  spit(cache(), to_compact(broken));
  // Reading the unusable cache gives null data, deletes the file and empties the node lists; the
  // summary then reads null too.
  EXPECT_EQ(call("auth:getSessionPackages", nullptr)["data"], nullptr);
  EXPECT_FALSE(std::filesystem::exists(cache()));
  EXPECT_TRUE(node_lists().empty());
  EXPECT_EQ(call("auth:getSessionSummary", nullptr)["data"], nullptr);

  // Text that is not JSON is an error and stays.
  spit(cache(), "{nope");
  expect_error(call("auth:getSessionSummary", nullptr), "APP_STORE_INVALID_JSON", "JSON file is invalid");
  EXPECT_EQ(slurp(cache()), "{nope");
  // The one login request is the first sign-in's.
  EXPECT_TRUE(backend.requests_for("login").size() == 1u) << "the views never ask the back end";
}

TEST_F(Account, BrokenNodeListLockFailsTheSessionRequests) {
  sign_in();
  // After mark_broken the node-list state cannot be locked; every channel that reads or writes the
  // node lists, login and logout included, fails naming trayPackageNodes.
  s.app.state.tray_package_nodes.mark_broken();
  const char* lock_message = "Failed to access tray package nodes state";
  for (const char* channel : {"auth:getSessionSummary", "auth:getSessionPackages", "auth:refreshSessionSummary",
                              "auth:login", "auth:logout"}) {
    // Login needs a valid payload to get past validation to the state access; the other channels
    // take null.
    const Json payload = std::string_view(channel) == "auth:login"
                             ? Json{{"email", kEmail}, {"password", kPassword}}
                             : Json(nullptr);
    const Json reply = call(channel, payload);
    expect_error(reply, "BRIDGE_STATE_LOCK_FAILED", lock_message);
    EXPECT_EQ(reply["error"]["details"], (Json{{"state", "trayPackageNodes"}})) << channel;
  }
  // Channels that do not touch the node lists are unaffected.
  EXPECT_EQ(call("auth:getLoginIdentity", nullptr)["ok"], true);
}

class AccountRefresh : public Account {
 protected:
  void SetUp() override {
    Account::SetUp();
    // Writes a template for each region, holding only direct and block outbounds, where regenerate
    // reads them, so config.json can be rendered.
    const auto templates = s.data_dir() / "sing-box" / build_settings::resource_version() / "templatejsons";
    for (const char* region : {"mainland-china", "russia", "iran", "other"}) {
      spit(templates / (std::string(region) + ".json"),
           R"({"outbounds":[{"tag":"direct","type":"direct"},{"tag":"block","type":"block"}]})");
    }
  }
  std::filesystem::path config() { return s.data_dir() / "sing-box" / "config.json"; }
};

TEST_F(AccountRefresh, ReportsWhetherTheRuntimeConfigurationWouldChange) {
  const Json login = sign_in()["data"];
  // Writes config.json from the sign-in data with default settings and selection; the result must
  // say the file was written.
  auto written = singbox::regenerate_config_from_state(h, login, store::Settings{}, store::UserSelection{});
  ASSERT_TRUE(written && *written) << (written ? "" : debug_form(written.error()));
  const auto text = slurp(config());
  // Moving the modification time back a day lets the test show later that the refresh did not
  // rewrite the file.
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
  std::filesystem::last_write_time(config(), old);
  // The comparison runs only while the runtime is marked active.
  s.app.state.runtime_active = true;

  // The reply matches the one the file was built from, so nothing changes; the refresh is a second
  // login sent with the stored password.
  const Json same = call("auth:refreshSessionSummary", Json{{"checkRuntimeConfigChange", true}});
  ASSERT_EQ(same["ok"], true) << same;
  EXPECT_EQ(same["data"]["runtimeConfigChanged"], false);
  EXPECT_EQ(same["data"]["user"]["email"], kEmail);
  const auto sent = backend.requests_for("login");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].header("X-User-Password"), kPassword) << "the stored password, untrimmed";

  // Moving the nodes to another address changes what would be rendered, so the refresh reports a
  // change.
  backend.set_reply("login", FakeReply::json(login_reply("moved.example")));
  const Json moved = call("auth:refreshSessionSummary", Json{{"checkRuntimeConfigChange", true}});
  ASSERT_EQ(moved["ok"], true) << moved;
  EXPECT_EQ(moved["data"]["runtimeConfigChanged"], true);
  EXPECT_NE(slurp(cache())->find("moved.example"), std::string::npos) << "the cache holds the new answer";

  // The refresh only reports; the page decides about the configuration.
  EXPECT_EQ(slurp(config()), text);
  EXPECT_EQ(std::filesystem::last_write_time(config()), old);

  // Without the check, or with the runtime down, nothing is compared.
  EXPECT_EQ(call("auth:refreshSessionSummary", nullptr)["data"]["runtimeConfigChanged"], false);
  s.app.state.runtime_active = false;
  EXPECT_EQ(call("auth:refreshSessionSummary", Json{{"checkRuntimeConfigChange", true}})["data"]["runtimeConfigChanged"],
            false);
  // Active but with no configuration on disk: not a change.
  s.app.state.runtime_active = true;
  std::filesystem::remove(config());
  EXPECT_EQ(call("auth:refreshSessionSummary", Json{{"checkRuntimeConfigChange", true}})["data"]["runtimeConfigChanged"],
            false);
}

TEST_F(AccountRefresh, ValidationAndReauth) {
  // Payload checks come before credentials: a non-object payload and a non-boolean flag are
  // validation errors. A null payload is accepted, but with no stored password the reply is
  // AUTH_REAUTH_REQUIRED and nothing is sent.
  expect_error(call("auth:refreshSessionSummary", true), "VALIDATION_ERROR", "payload must be an object");
  expect_error(call("auth:refreshSessionSummary", Json{{"checkRuntimeConfigChange", "yes"}}), "VALIDATION_ERROR",
               "checkRuntimeConfigChange must be a boolean value");
  expect_error(call("auth:refreshSessionSummary", nullptr), "AUTH_REAUTH_REQUIRED", "Please login again to continue");
  EXPECT_TRUE(backend.requests_for("login").empty());

  // A back-end refusal of the stored credentials is the reply.
  sign_in();
  backend.set_reply("login", FakeReply::json(R"({"result":"error","message":"email or password invalid"})"));
  expect_error(call("auth:refreshSessionSummary", nullptr), "AUTH_INVALID_CREDENTIALS", "email or password invalid");
}

TEST_F(Account, AutoAuthLink) {
  // Null is refused while an empty object is accepted; redirectPath must be a non-blank string and
  // openExternal a boolean, and without a sign-in the reply asks to log in again.
  expect_error(call("auth:getAutoAuth", nullptr), "VALIDATION_ERROR", "payload is required");
  expect_error(call("auth:getAutoAuth", Json{{"redirectPath", "  "}}), "VALIDATION_ERROR", "redirectPath cannot be empty");
  expect_error(call("auth:getAutoAuth", Json{{"redirectPath", 3}}), "VALIDATION_ERROR", "redirectPath cannot be empty");
  expect_error(call("auth:getAutoAuth", Json{{"openExternal", "no"}}), "VALIDATION_ERROR",
               "openExternal must be a boolean value");
  expect_error(call("auth:getAutoAuth", Json::object()), "AUTH_REAUTH_REQUIRED", "Please login again to continue");
  EXPECT_TRUE(backend.requests_for("getautoauth").empty());

  sign_in();
  // A negative integer client id is accepted, the URL is trimmed, and a blank redirect_path
  // becomes null.
  backend.set_reply("getautoauth",
                    FakeReply::json(to_compact(Json{{"result", "success"}, {"client_id", -3}, {"access_token", kAccessToken},
                                                    {"autoauth_url", " http://127.0.0.1:9/portal "}, {"redirect_path", " "}})));
  const Json quiet = call("auth:getAutoAuth", Json{{"openExternal", false}});
  ASSERT_EQ(quiet["ok"], true) << quiet;
  EXPECT_EQ(quiet["data"], (Json{{"accessToken", kAccessToken}, {"autoauthUrl", "http://127.0.0.1:9/portal"},
                                 {"clientId", -3}, {"redirectPath", nullptr}}));
  auto sent = backend.requests_for("getautoauth");
  ASSERT_EQ(sent.size(), 1u);
  // No redirectPath in the payload sends no X-Redirect-Path header; the stored password is sent
  // untrimmed.
  EXPECT_FALSE(sent[0].header("X-Redirect-Path"));
  EXPECT_EQ(sent[0].header("X-User-Password"), kPassword);
  // With openExternal false nothing is opened.
  for (const auto& op : s.app.shell.operations()) EXPECT_FALSE(op.starts_with("open_external")) << op;

  // Without openExternal the link is opened, and redirectPath is sent untrimmed.
  const Json opened = call("auth:getAutoAuth", Json{{"redirectPath", " /billing "}});
  ASSERT_EQ(opened["ok"], true) << opened;
  EXPECT_EQ(backend.requests_for("getautoauth").back().header("X-Redirect-Path"), " /billing ") << "untrimmed";
  const auto ops = s.app.shell.operations();
  EXPECT_NE(std::find(ops.begin(), ops.end(), "open_external http://127.0.0.1:9/portal"), ops.end());

  // The client id must be an integer JSON number, so "12", 1.5 and the largest unsigned 64-bit
  // value are refused. The token must be non-blank and the URL present, and none of these errors
  // carries details.
  struct Case {
    Json reply;
    const char* message;
  } cases[] = {
      {{{"client_id", "12"}, {"access_token", "t"}, {"autoauth_url", "http://127.0.0.1:9/"}}, "Invalid autoauth client id"},
      {{{"client_id", 1.5}, {"access_token", "t"}, {"autoauth_url", "http://127.0.0.1:9/"}}, "Invalid autoauth client id"},
      {{{"client_id", 18446744073709551615ull}, {"access_token", "t"}, {"autoauth_url", "u"}}, "Invalid autoauth client id"},
      {{{"client_id", 1}, {"access_token", " "}, {"autoauth_url", "http://127.0.0.1:9/"}}, "Invalid autoauth access token"},
      {{{"client_id", 1}, {"access_token", "t"}}, "Invalid autoauth URL"},
  };
  for (auto c : cases) {
    // Every case gets result success added, so only the field under test is wrong.
    c.reply["result"] = "success";
    backend.set_reply("getautoauth", FakeReply::json(to_compact(c.reply)));
    const Json reply = call("auth:getAutoAuth", Json{{"openExternal", false}});
    expect_error(reply, "API_INVALID_RESPONSE", c.message);
    EXPECT_FALSE(reply["error"].contains("details"));
  }
  // A link that is not http(s) is refused by the opener.
  backend.set_reply("getautoauth", FakeReply::json(to_compact(Json{{"result", "success"}, {"client_id", 1},
                                                                   {"access_token", "t"}, {"autoauth_url", "file:///etc/passwd"}})));
  const Json refused = call("auth:getAutoAuth", Json::object());
  EXPECT_EQ(refused["ok"], false) << refused;
}

TEST_F(Account, LoginIdentity) {
  // The identity is null until set and is stored trimmed; blank, numeric and array emails and a
  // non-object payload are refused, and an empty object clears it to null.
  EXPECT_EQ(call("auth:getLoginIdentity", nullptr)["data"], (Json{{"email", nullptr}}));
  EXPECT_EQ(call("auth:setLoginIdentity", Json{{"email", "  me@x "}})["data"], (Json{{"email", "me@x"}}));
  EXPECT_EQ(call("auth:getLoginIdentity", nullptr)["data"], (Json{{"email", "me@x"}}));
  for (const Json& bad : {Json{{"email", "  "}}, Json{{"email", 5}}, Json{{"email", Json::array()}}}) {
    expect_error(call("auth:setLoginIdentity", bad), "VALIDATION_ERROR", "email must be a string or null");
  }
  expect_error(call("auth:setLoginIdentity", "me@x"), "VALIDATION_ERROR", "payload must be an object");
  EXPECT_EQ(call("auth:setLoginIdentity", Json::object())["data"], (Json{{"email", nullptr}}));
  EXPECT_EQ(call("auth:getLoginIdentity", nullptr)["data"], (Json{{"email", nullptr}}));
}

// An integral totalresults is kept (12.0 gives 12), a fractional or string one gives 0, a negative
// one is kept, and 1e30 clamps to the int64 maximum; products that are not an array become an
// empty array.
TEST_F(Account, ProductList) {
  struct Case {
    const char* reply;
    Json expected;
  } cases[] = {
      {R"({"result":"success","products":[{"pid":1}],"totalresults":12.0})",
       Json{{"products", Json::array({Json{{"pid", 1}}})}, {"totalresults", 12}}},
      {R"({"result":"success","products":[],"totalresults":12.5})", Json{{"products", Json::array()}, {"totalresults", 0}}},
      {R"({"result":"success","totalresults":"12"})", Json{{"products", Json::array()}, {"totalresults", 0}}},
      {R"({"result":"success","products":{},"totalresults":-4})", Json{{"products", Json::array()}, {"totalresults", -4}}},
      {R"({"result":"success","totalresults":1e30})",
       Json{{"products", Json::array()}, {"totalresults", std::numeric_limits<std::int64_t>::max()}}},
  };
  for (const auto& c : cases) {
    backend.set_reply("getproducts", FakeReply::json(c.reply));
    const Json reply = call("product:list", nullptr);
    ASSERT_EQ(reply["ok"], true) << reply;
    EXPECT_EQ(reply["data"], c.expected) << c.reply;
  }
  const auto sent = backend.requests_for("getproducts");
  ASSERT_FALSE(sent.empty());
  // The product list is requested without credentials.
  EXPECT_FALSE(sent[0].header("X-User-Email"));
  EXPECT_FALSE(sent[0].header("X-User-Password"));
}

// Sign-in with the desktop's credential vault, inside a throw-away keyring.
TEST(AccountSecretService, SignInStoresThePasswordInTheKeyring) {
  // Runs only inside the child process that RunsUnderAThrowAwayKeyring starts; anywhere else it
  // skips.
  if (!fakes::inside_throwaway_keyring()) GTEST_SKIP() << "runs inside the keyring session";
  FakeBackend backend;
  fakes::BuildSettingsScope scope{backend};
  backend.set_reply("login", FakeReply::json(login_reply()));
  StoreApp s;
  platform::SecretServiceVault vault;
  // Clears any leftover entry so the test starts with no stored password.
  ASSERT_TRUE(vault.remove("auth.login.password"));
  AppHandle h = s.handle();
  // Points this handle at the real Secret Service vault instead of the test vault.
  h.vault = &vault;
  // Calls the channel functions directly, without the invoke hook.
  auto reply = channels::auth_login(h, platform::WindowRef{}, Json{{"email", kEmail}, {"password", kPassword}});
  ASSERT_TRUE(reply) << debug_form(reply.error());
  EXPECT_EQ(*vault.read("auth.login.password"), std::optional<std::string>(kPassword));
  EXPECT_EQ(slurp(s.file("login-cache.json"))->find("s3cret"), std::string::npos);
  EXPECT_EQ(*store::get_login_password(h), std::optional<std::string>(kPassword));
  ASSERT_TRUE(channels::auth_logout(h, platform::WindowRef{}, nullptr));
  EXPECT_EQ(*vault.read("auth.login.password"), std::nullopt);
}

TEST(AccountSecretService, RunsUnderAThrowAwayKeyring) {
  if (fakes::inside_throwaway_keyring()) GTEST_SKIP() << "already inside the keyring session";
  std::string missing;
  // Reruns this test binary inside a throw-away keyring session, filtered to the test above, and
  // requires a clean exit with its OK line; missing receives the name of any tool the session
  // needs and cannot find.
  const auto run = fakes::run_self_in_throwaway_keyring("AccountSecretService.SignInStoresThePasswordInTheKeyring", missing);
  ASSERT_TRUE(missing.empty()) << missing << " is missing; scripts/install-deps.sh installs it";
  ASSERT_TRUE(run.exited) << run.output;
  EXPECT_EQ(run.exit_status, 0) << run.output;
  EXPECT_NE(run.output.find("[       OK ] AccountSecretService.SignInStoresThePasswordInTheKeyring"), std::string::npos)
      << run.output;
}

// The whole suite's log: lines were captured, and none holds a secret.
class SuiteLogCheck : public ::testing::Environment {
 public:
  // Runs once after every test; scans all captured lines for parts of both passwords, the access
  // token, and "abcdef", the validation test's password.
  void TearDown() override {
    const auto lines = suite_log().snapshot();
    for (const auto& line : lines) {
      for (const char* secret : {"s3cret", "0ther-Secret", kAccessToken, "abcdef"}) {
        EXPECT_EQ(line.find(secret), std::string::npos) << line;
      }
    }
  }
};
// Registered during static initialisation; gtest takes ownership of the environment and runs its
// TearDown at the end.
[[maybe_unused]] const auto* const kSuiteLogCheck = ::testing::AddGlobalTestEnvironment(new SuiteLogCheck);

}  // namespace
}  // namespace tarv
