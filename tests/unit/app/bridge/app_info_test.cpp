/*
 * Tests the app-info IPC channels for opening links, avatars, version control and client
 * announcements, by sending requests through `handle_invoke` against a fake app, an in-memory
 * vault and a fake backend. The fixture attaches the vault to every handle, and `sign_in` stores
 * an identity and password so that backend calls can carry credentials. Avatar tests cover how
 * size and email are normalized, how the address is built, and the on-disk cache under the app
 * cache directory. Version-control and announcement tests check how responses are validated,
 * trimmed and mapped to error codes, and how shown counts are kept. The last test goes through the
 * page invoke hook to check the envelope the page receives.
 */
#include "app/bridge/app_info.h"

#include "api/login_data.h"
#include "app/bridge/dispatch.h"
#include "core/digest.h"
#include "core/values.h"
#include "fakes/fake_backend.h"
#include "fakes/memory_vault.h"
#include "fakes/test_app.h"
#include "store/login_state.h"
#include "store/store.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace tarv::channels {
namespace {

using fakes::FakeReply;

// Records a non-fatal failure naming the text if parsing fails, then returns whatever `v` holds,
// so the calling test keeps running.
Json j(std::string_view text) {
  Json v;
  EXPECT_TRUE(parse_json(text, v)) << text;
  return v;
}

// Each test gets a fresh fake app, vault and backend; `settings` is declared after `server`
// because it is built from it, and it points the build settings at that backend for the test's
// life.
class AppInfoChannels : public ::testing::Test {
 protected:
  fakes::TestApp t;
  fakes::MemoryVault vault;
  fakes::FakeBackend server;
  fakes::BuildSettingsScope settings{server};

  // Builds a new handle on each call but always attaches the same vault, so every channel call in
  // a test sees the same stored password.
  AppHandle app() {
    auto h = t.handle();
    h.vault = &vault;
    return h;
  }
  // With no payload the request carries null, which the avatar and mark-shown channels reject as
  // "payload is required".
  Result<Json> invoke(const std::string& channel, const Json& payload = nullptr) {
    return handle_invoke(app(), WindowRef{"main"}, IpcInvokeRequest{channel, payload});
  }
  // A failed ASSERT here ends only this helper, not the calling test.
  void sign_in(const std::string& email, const std::string& password) {
    ASSERT_TRUE(store::set_login_identity(app(), email));
    ASSERT_TRUE(vault.write(store::kLoginPasswordAccount, password));
  }
  // Dereferences the cache directory result directly, so it relies on `app_cache_dir` giving a
  // value for the test app.
  std::filesystem::path avatar_dir() { return *store::app_cache_dir(app()) / "avatars"; }
  // ASSERT_FALSE returns early on success, so `r.error()` is only read when `r` holds an error.
  static void expect_error(const Result<Json>& r, std::string_view code, std::string_view message) {
    ASSERT_FALSE(r) << "expected " << code;
    EXPECT_EQ(r.error().code, code);
    EXPECT_EQ(r.error().message, message);
  }
};

// An empty object, a numeric url and a bare string payload all fail the same string check; a
// mailto link fails the scheme check and blanks fail the format check.
TEST_F(AppInfoChannels, OpenExternal) {
  expect_error(invoke("app:openExternal", Json::object()), "VALIDATION_ERROR", "url must be a string");
  expect_error(invoke("app:openExternal", j(R"({"url":5})")), "VALIDATION_ERROR", "url must be a string");
  expect_error(invoke("app:openExternal", "https://a.b/"), "VALIDATION_ERROR", "url must be a string");
  expect_error(invoke("app:openExternal", j(R"({"url":"mailto:a@b.c"})")), "VALIDATION_ERROR",
               "Only HTTP(S) URLs are allowed");
  expect_error(invoke("app:openExternal", j(R"({"url":"  "})")), "VALIDATION_ERROR", "Invalid URL format");
  // None of the rejected calls reached the shell.
  EXPECT_TRUE(t.shell.operations().empty());

  auto r = invoke("app:openExternal", j(R"({"url":"  HTTPS://Portal.Example.COM/a b?x=1  "})"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, j(R"({"ok":true})"));
  // Traced: the input is trimmed, scheme and host are lowercased, and the space becomes %20, while
  // path and query keep their case.
  EXPECT_EQ(t.shell.operations(), std::vector<std::string>{"open_external https://portal.example.com/a%20b?x=1"});
}

TEST_F(AppInfoChannels, AvatarValidationAndNoEmail) {
  expect_error(invoke("app:getAvatar"), "VALIDATION_ERROR", "payload is required");
  expect_error(invoke("app:getAvatar", j(R"({"email":3})")), "VALIDATION_ERROR", "email must be a string or null");
  expect_error(invoke("app:getAvatar", j(R"({"email":"a@b.c","size":null})")), "VALIDATION_ERROR",
               "size must be a finite number");
  expect_error(invoke("app:getAvatar", j(R"({"email":"a@b.c","size":"64"})")), "VALIDATION_ERROR",
               "size must be a finite number");
  // Missing, null and blank emails all answer with a null picture and empty url.
  for (const char* payload : {R"({})", R"({"email":null})", R"({"email":"   "})"}) {
    auto r = invoke("app:getAvatar", j(payload));
    ASSERT_TRUE(r) << payload;
    EXPECT_EQ(*r, j(R"({"dataUrl":null,"url":""})"));
  }
  // These answers cost no request and leave no avatar directory behind.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(avatar_dir()));
}

TEST_F(AppInfoChannels, AvatarAddressing) {
  const std::string hash = md5_hex("someone@example.com");
  struct Case {
    const char* size;  // JSON, "" for absent
    std::uint32_t expected;
  };
  // Absent gives 200, 10 and -3 rise to 32, 5000 falls to 1024, and 64.9 drops to 64.
  const Case cases[] = {{"", 200}, {"10", 32}, {"5000", 1024}, {"64.9", 64}, {"-3", 32}, {"1024", 1024}};
  for (const auto& c : cases) {
    Json size;
    const Json* value = nullptr;
    // Assigns the parsed size and takes its address, so `value` stays null only for the absent
    // case.
    if (*c.size) value = &(size = j(c.size));
    EXPECT_EQ(normalize_avatar_size(value), c.expected) << c.size;
  }
  // Surrounding blanks are trimmed and the case is lowered before the email is hashed.
  Json mixed = "  SomeOne@Example.COM ";
  EXPECT_EQ(normalize_avatar_email(&mixed), "someone@example.com");
  // The address is base, slash, the MD5 of the email, then ?s= and the size.
  EXPECT_EQ(avatar_url("someone@example.com", 64), server.avatar_base() + "/" + hash + "?s=64");

  // A base with blanks and trailing slashes gives the same address.
  auto values = build_settings::current();
  values.avatar_base_url = "  " + server.avatar_base() + "//  ";
  // Applies the padded base until the end of the test.
  fakes::BuildSettingsScope odd(values);
  EXPECT_EQ(avatar_url("someone@example.com", 64), server.avatar_base() + "/" + hash + "?s=64");
}

TEST_F(AppInfoChannels, AvatarDownloadCacheAndMisses) {
  const std::string hash = md5_hex("someone@example.com");
  FakeReply picture;
  // The charset parameter is dropped, so the data URL carries image/jpeg.
  picture.headers = {{"Content-Type", "image/jpeg; charset=binary"}};
  picture.body = "PICTURE";
  server.set_avatar_reply(picture);

  auto first = invoke("app:getAvatar", j(R"({"email":"  SomeOne@Example.COM ","size":64.9})"));
  ASSERT_TRUE(first) << first.error();
  const std::string url = server.avatar_base() + "/" + hash + "?s=64";
  EXPECT_EQ(*first, (Json{{"dataUrl", data_url("PICTURE", "image/jpeg")}, {"url", url}}));
  ASSERT_EQ(server.requests().size(), 1u);
  // The request target is built from the same hash and normalized size as the returned url.
  EXPECT_EQ(server.requests()[0].target, "/avatar/" + hash + "?s=64");
  // Cache files are named hash_size.img, so each size is cached separately.
  const auto file = avatar_dir() / (hash + "_64.img");
  std::ifstream in(file, std::ios::binary);
  std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(stored, "PICTURE");
  // Only the picture is left behind: the temporary file was renamed.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(avatar_dir()), {}), 1);

  // Cache hit: no request, even with the service answering errors now.
  FakeReply down;
  down.status = 500;
  server.set_avatar_reply(down);
  auto second = invoke("app:getAvatar", j(R"({"email":"someone@example.com","size":64})"));
  ASSERT_TRUE(second);
  // A cached read passes no content type to `data_url`.
  EXPECT_EQ((*second)["dataUrl"], data_url("PICTURE", std::nullopt));
  EXPECT_EQ(server.requests().size(), 1u);

  // An empty cached file is still a picture.
  std::ofstream(avatar_dir() / (hash + "_100.img")).close();
  auto empty = invoke("app:getAvatar", j(R"({"email":"someone@example.com","size":100})"));
  ASSERT_TRUE(empty);
  // An empty cached file yields a png data URL with an empty payload and no request.
  EXPECT_EQ((*empty)["dataUrl"], "data:image/png;base64,");

  // Misses: error status, empty body, unreachable service. No file is written.
  FakeReply empty_body;
  server.set_avatar_reply(empty_body);
  // Size 40 gets the empty body and 41 the 500 status; each answers null and leaves no file.
  for (int size : {40, 41}) {
    if (size == 41) server.set_avatar_reply(down);
    auto r = invoke("app:getAvatar", Json{{"email", "someone@example.com"}, {"size", size}});
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["dataUrl"], nullptr);
    EXPECT_FALSE(std::filesystem::exists(avatar_dir() / (hash + "_" + std::to_string(size) + ".img")));
  }
  auto values = build_settings::current();
  {
    // The backend is destroyed at the end of this block, so its address is no longer served.
    fakes::FakeBackend gone;
    values.avatar_base_url = gone.avatar_base();
  }
  // Replaces the build settings directly for the rest of this test.
  build_settings::override_build_settings_for_tests(values);
  auto unreachable = invoke("app:getAvatar", j(R"({"email":"someone@example.com","size":42})"));
  ASSERT_TRUE(unreachable);
  EXPECT_EQ((*unreachable)["dataUrl"], nullptr);
}

TEST_F(AppInfoChannels, AvatarUnreadableCacheFileIsAMiss) {
  const std::string hash = md5_hex("someone@example.com");
  FakeReply picture;
  picture.body = "PICTURE";
  server.set_avatar_reply(picture);
  std::filesystem::create_directories(avatar_dir());
  // A directory and a pipe where the picture should be: neither is read (the
  // pipe must not hold the request), both are downloaded again.
  std::filesystem::create_directories(avatar_dir() / (hash + "_64.img") / "sub");
  // Mode 0600 makes a named pipe where size 65 is cached; the ASSERT stops the test if it cannot
  // be made.
  ASSERT_EQ(::mkfifo((avatar_dir() / (hash + "_65.img")).c_str(), 0600), 0);
  for (int size : {64, 65}) {
    auto r = invoke("app:getAvatar", Json{{"email", "someone@example.com"}, {"size", size}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["dataUrl"], data_url("PICTURE", std::nullopt)) << size;
  }
  // One request per size: neither entry was taken as a cache hit.
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(AppInfoChannels, VersionControl) {
  sign_in("a@b.c", "pw");
  auto reply = [&](const std::string& data) {
    server.set_reply("getversioncontrol", FakeReply::json(R"({"result":"success","data":)" + data + "}"));
  };
  reply(R"({"min_version":" 1.0.0 ","latest_version":"1.3.0 ","download_url":" HTTPS://Dl.Example.COM "})");
  // The payload is ignored by this channel.
  auto ok = invoke("app:getVersionControl", j(R"({"ignored":1})"));
  ASSERT_TRUE(ok) << ok.error();
  // Versions are trimmed, the download URL is lowercased with a trailing slash, and currentVersion
  // comes from the app, not the reply.
  EXPECT_EQ(*ok, j(R"({"currentVersion":"1.2.0","downloadUrl":"https://dl.example.com/",
                       "latestVersion":"1.3.0","minVersion":"1.0.0"})"));
  auto sent = server.requests_for("getversioncontrol");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("X-User-Email"), "a@b.c");
  // The credentials stored by `sign_in` are sent as headers.
  EXPECT_EQ(sent[0].header("X-User-Password"), "pw");

  struct Case {
    const char* data;
    const char* message;
  };
  // The first case has a blank min_version and a numeric latest_version and reports only
  // min_version, so fields are checked in that order.
  const Case cases[] = {
      {R"("text")", "Version control response is missing data object"},
      {R"({"min_version":" ","latest_version":5,"download_url":"x"})", "Version control response is missing min_version"},
      {R"({"min_version":"1","latest_version":5,"download_url":"x"})", "Version control response is missing latest_version"},
      {R"({"min_version":"1","latest_version":"2"})", "Version control response is missing download_url"},
      {R"({"min_version":"1","latest_version":"2","download_url":"dl.example.com/app"})",
       "Version control download_url is invalid"},
      {R"({"min_version":"1","latest_version":"2","download_url":"ftp://dl.example.com/"})",
       "Version control download_url is invalid"},
  };
  for (const auto& c : cases) {
    reply(c.data);
    auto r = invoke("app:getVersionControl");
    expect_error(r, "API_INVALID_RESPONSE", c.message);
    EXPECT_EQ(r.error().details, j(R"({"action":"getversioncontrol"})"));
  }
  // Back-end errors pass through unchanged.
  server.set_reply("getversioncontrol", FakeReply::json(R"({"result":"error","message":"Invalid action"})"));
  expect_error(invoke("app:getVersionControl"), "AUTH_INVALID_ACTION", "Invalid action");
}

TEST_F(AppInfoChannels, VersionControlWithoutCredentialsSendsNone) {
  // An empty data object fails on its first required field.
  server.set_reply("getversioncontrol", FakeReply::json(R"({"result":"success","data":{}})"));
  expect_error(invoke("app:getVersionControl"), "API_INVALID_RESPONSE",
               "Version control response is missing min_version");
  auto sent = server.requests_for("getversioncontrol");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].header("X-User-Email"));
  EXPECT_FALSE(sent[0].header("X-User-Password"));
  // With vault reads failing the call fails before sending anything, so the count stays at 1.
  vault.fail_reads(true);
  auto r = invoke("app:getVersionControl");
  ASSERT_FALSE(r);
  EXPECT_EQ(server.requests_for("getversioncontrol").size(), 1u);
}

TEST_F(AppInfoChannels, AnnouncementAndShownCounts) {
  sign_in("a@b.c", "pw");
  auto reply = [&](const std::string& data) {
    server.set_reply("getclientannouncement", FakeReply::json(R"({"result":"success","data":)" + data + "}"));
  };
  struct Case {
    const char* data;
    const char* message;
  };
  // A blank id counts as missing, and a blank English text plus a numeric Chinese one count as no
  // text at all.
  const Case failures[] = {
      {"[]", "Client announcement response is missing data object"},
      {R"({"id":"  ","message":"x"})", "Client announcement response is missing id"},
      {R"({"id":"n1","message":"x"})", "Client announcement response is missing message object"},
      {R"({"id":"n1","message":{"english":"  ","chinese":3}})",
       "Client announcement response does not include any message text"},
  };
  for (const auto& c : failures) {
    reply(c.data);
    auto r = invoke("app:getClientAnnouncement");
    expect_error(r, "API_INVALID_RESPONSE", c.message);
    EXPECT_EQ(r.error().details, j(R"({"action":"getclientannouncement"})"));
  }

  struct Notify {
    const char* value;  // JSON member text or "" for absent
    std::uint64_t expected;
  };
  // A key with a leading space is not read, " 3 " gives 3, 2.9 gives 2, negatives, absent and
  // non-numeric give 0, and 1e30 saturates at the largest uint64.
  const Notify notify[] = {{R"(," notify_times":1)", 0}, {R"(,"notify_times":" 3 ")", 3}, {R"(,"notify_times":2.9)", 2},
                           {R"(,"notify_times":-1)", 0}, {"", 0}, {R"(,"notify_times":"x")", 0},
                           {R"(,"notify_times":1e30)", 18446744073709551615ull}};
  for (const auto& n : notify) {
    reply(std::string(R"({"id":" n1 ","message":{"english":" Hello "})") + n.value + "}");
    auto r = invoke("app:getClientAnnouncement");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["notifyTimes"], n.expected) << n.value;
    // English is trimmed and languages not sent come back null.
    EXPECT_EQ((*r)["message"], j(R"({"chinese":null,"english":"Hello","russian":null})"));
    EXPECT_EQ((*r)["id"], "n1");
    // Nothing has been marked shown yet, so every pass reports 0.
    EXPECT_EQ((*r)["shownTimes"], 0);
  }

  expect_error(invoke("app:markClientAnnouncementShown"), "VALIDATION_ERROR", "payload is required");
  expect_error(invoke("app:markClientAnnouncementShown", j(R"({"id":"   "})")), "VALIDATION_ERROR",
               "id must be a non-empty string");
  expect_error(invoke("app:markClientAnnouncementShown", j(R"({"id":7})")), "VALIDATION_ERROR",
               "id must be a non-empty string");
  // The id is trimmed, so " n1 " and "n1" add to the same counter.
  auto once = invoke("app:markClientAnnouncementShown", j(R"({"id":" n1 "})"));
  ASSERT_TRUE(once) << once.error();
  EXPECT_EQ(*once, j(R"({"shownTimes":1})"));
  EXPECT_EQ(*invoke("app:markClientAnnouncementShown", j(R"({"id":"n1"})")), j(R"({"shownTimes":2})"));
  auto shown = invoke("app:getClientAnnouncement");
  ASSERT_TRUE(shown);
  // The stored count is returned by the next announcement fetch.
  EXPECT_EQ((*shown)["shownTimes"], 2);
}

// One full trip through the page bridge: the envelope the page receives.
TEST_F(AppInfoChannels, EnvelopeThroughTheInvokeHook) {
  auto h = app();
  // The hook captures the handle by value, so it stays valid while the shell runs it.
  auto hook = [h](platform::Invocation inv) { return invoke_hook(h, std::move(inv)); };
  // `wait_answered(1)` waits until one answer arrives, and `id` then selects that call's answer.
  auto id = t.shell.invoke(hook, "ipc_invoke", R"({"request":{"channel":"app:getAvatar","payload":{}}})");
  ASSERT_TRUE(t.shell.wait_answered(1));
  EXPECT_EQ(j(t.shell.call(id).answer), j(R"({"ok":true,"data":{"dataUrl":null,"url":""},"error":null})"));
}

}  // namespace
}  // namespace tarv::channels
