/*
 * Tests how the store keeps sign-in state in three places: the identity as a JSON-encoded string
 * under auth.login.identity in secure-store.json, the password in the vault (with an older copy
 * possibly left in credential-store.json), and the signed-in data in login-cache.json. Reads trim
 * and validate what they find. Some reads and writes also remove legacy keys, and the LegacyKeys
 * table maps which operation removes which key. A failing vault, or a failing write, must never
 * look like a sign-out and must never leave half of a new sign-in behind. Further cases cover a
 * load racing a sign-in and the file modes of what a sign-in writes.
 */
#include "store/login_state.h"
#include "store/store.h"
#include "support.h"

#include <gtest/gtest.h>

#include <thread>

namespace tarv::store {
namespace {

using store_tests::slurp;
using store_tests::spit;
using store_tests::StoreApp;

const Json kLoginData = Json::parse(R"({"user":{"email":" a@x.example "},"packages":[{"sid":1}]})");

// Every test gets its own StoreApp, and h is built from it. The three helpers only name files
// inside its data directory; they create nothing.
class LoginState : public ::testing::Test {
 protected:
  StoreApp s;
  AppHandle h = s.handle();
  std::filesystem::path secure() { return s.file("secure-store.json"); }
  std::filesystem::path cred() { return s.file("credential-store.json"); }
  std::filesystem::path cache() { return s.file("login-cache.json"); }
};

// The identity is stored exactly as typed, JSON-encoded inside the store value; only the read
// trims it. Writing it also drops auth.credentials and auth.session but keeps unrelated keys such
// as "other".
TEST_F(LoginState, IdentityIsTrimmedAndLegacyKeysGo) {
  spit(secure(), R"({"auth.credentials":"1","auth.session":"{}","other":"2"})");
  ASSERT_TRUE(set_login_identity(h, "  Me@x.example "));
  EXPECT_EQ(slurp(secure()), R"({"auth.login.identity":"\"  Me@x.example \"","other":"2"})");
  EXPECT_EQ(*get_login_identity(h), "Me@x.example");

  // A number, an all-blank string or null under the identity key all read back as no identity
  // rather than as an error.
  struct Case {
    const char* stored;
    std::optional<std::string> expected;
  } cases[] = {{"5", std::nullopt}, {R"("  ")", std::nullopt}, {"null", std::nullopt}, {R"("b@x")", "b@x"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(set_store_json(secure(), "auth.login.identity", Json::parse(c.stored)));
    EXPECT_EQ(*get_login_identity(h), c.expected) << c.stored;
  }
  ASSERT_TRUE(clear_login_identity(h));
  EXPECT_EQ(*get_login_identity(h), std::nullopt);
}

// Each row sets a vault item and a credential-file body, then checks the password returned and
// what both stores hold afterwards. A valid legacy string is moved into the vault and removed from
// the file. An unparsable legacy entry is removed without being moved. Blank or non-string legacy
// entries are left exactly as found.
TEST_F(LoginState, PasswordSources) {
  struct Case {
    const char* name;
    std::optional<std::string> vault_item;
    const char* cred_file;  // nullptr: no file
    std::optional<std::string> expected;
    const char* cred_after;  // nullptr: no file
    std::optional<std::string> vault_after;
  } cases[] = {
      {"no item, no file", std::nullopt, nullptr, std::nullopt, nullptr, std::nullopt},
      {"item kept as typed", " pa ss ", nullptr, " pa ss ", nullptr, " pa ss "},
      {"blank item", " \t ", nullptr, std::nullopt, nullptr, " \t "},
      {"item wins over file", "v", R"({"auth.login.password":"\"f\""})", "v", R"({"auth.login.password":"\"f\""})", "v"},
      {"legacy entry moves into the vault", std::nullopt, R"({"auth.login.password":"\" old \"","x":"1"})", " old ",
       R"({"x":"1"})", " old "},
      {"invalid legacy entry is removed", std::nullopt, R"({"auth.login.password":"{oops","x":"1"})", std::nullopt,
       R"({"x":"1"})", std::nullopt},
      {"blank legacy entry", std::nullopt, R"({"auth.login.password":"\"  \""})", std::nullopt,
       R"({"auth.login.password":"\"  \""})", std::nullopt},
      {"non-string legacy entry", std::nullopt, R"({"auth.login.password":"12"})", std::nullopt,
       R"({"auth.login.password":"12"})", std::nullopt},
  };
  // A fresh StoreApp per row keeps one row's migration from changing the next row's starting
  // state.
  for (const auto& c : cases) {
    StoreApp fresh;
    auto app = fresh.handle();
    if (c.vault_item) {
      ASSERT_TRUE(fresh.vault.write("auth.login.password", *c.vault_item));
    }
    if (c.cred_file) spit(fresh.file("credential-store.json"), c.cred_file);
    auto got = get_login_password(app);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.expected) << c.name;
    EXPECT_EQ(slurp(fresh.file("credential-store.json")),
              c.cred_after ? std::optional<std::string>(c.cred_after) : std::nullopt)
        << c.name;
    EXPECT_EQ(fresh.vault.peek("auth.login.password"), c.vault_after) << c.name;
    // Reading again gives the same answer and touches nothing more.
    EXPECT_EQ(*get_login_password(app), c.expected) << c.name;
  }
}

// With the keyring locked, the password read, the cache load and the e-mail lookup all fail. The
// cache file survives, and once reads work again the same data loads.
TEST_F(LoginState, VaultReadFailureIsAnErrorNeverNoPassword) {
  ASSERT_TRUE(persist_login_state(h, "a@x", "pw", kLoginData));
  s.vault.fail_reads(true);
  auto pw = get_login_password(h);
  ASSERT_FALSE(pw);
  EXPECT_EQ(pw.error(), app_error("CREDENTIAL_STORE_READ_FAILED", "Failed to read store",
                                  Json{{"reason", "The keyring is locked"}}));
  auto loaded = load_login_cache_raw(h);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().code, "CREDENTIAL_STORE_READ_FAILED");
  ASSERT_FALSE(get_login_email(h));
  EXPECT_TRUE(std::filesystem::exists(cache())) << "a locked keyring must not sign the user out";
  s.vault.fail_reads(false);
  EXPECT_EQ(**load_login_cache_raw(h), kLoginData);
}

// A sign-in writes the password untrimmed to the vault and reduces the legacy credential file to
// "{}". It leaves only the identity in secure-store.json, dropping all three legacy keys, and
// stores the login data as compact JSON.
TEST_F(LoginState, PersistLoadAndSignOut) {
  spit(secure(), R"({"auth.credentials":"1","auth.login.cache":"{}","auth.session":"2"})");
  spit(cred(), R"({"auth.login.password":"\"legacy\""})");
  ASSERT_TRUE(persist_login_state(h, "a@x.example", " secret ", kLoginData));
  EXPECT_EQ(s.vault.peek("auth.login.password"), " secret ");
  EXPECT_EQ(slurp(cred()), "{}");
  EXPECT_EQ(slurp(cache()), to_compact(kLoginData));
  EXPECT_EQ(slurp(secure()), R"({"auth.login.identity":"\"a@x.example\""})");
  EXPECT_EQ(**load_login_cache_raw(h), kLoginData);
  EXPECT_EQ(*get_login_password(h), " secret ");
  EXPECT_EQ(*get_login_email(h), "a@x.example");

  // Without an identity the cached user's address stands in.
  ASSERT_TRUE(clear_login_identity(h));
  EXPECT_EQ(*get_login_email(h), "a@x.example");

  // Sign-out: password and cache go, the identity stays.
  ASSERT_TRUE(set_login_identity(h, "a@x.example"));
  // Sign-out removes the vault item and the cache. The e-mail then reads as none even though an
  // identity remains, because get_login_email needs a password (see the next test).
  ASSERT_TRUE(delete_credential_key(h));
  ASSERT_TRUE(clear_login_cache(h));
  EXPECT_FALSE(s.vault.peek("auth.login.password"));
  EXPECT_FALSE(std::filesystem::exists(cache()));
  EXPECT_EQ(*get_login_identity(h), "a@x.example");
  EXPECT_EQ(*get_login_email(h), std::nullopt);
  EXPECT_EQ(*load_login_cache_raw(h), std::nullopt);
}

// Login data only counts while the vault holds a non-blank password.
TEST_F(LoginState, CacheCountsOnlyWithAPassword) {
  ASSERT_TRUE(set_login_identity(h, "id@x"));
  spit(cache(), to_compact(kLoginData));
  spit(secure(), R"({"auth.login.cache":"{}","auth.login.identity":"\"id@x\""})");
  // No password: no e-mail, and the cache stays until a load clears it.
  EXPECT_EQ(*get_login_email(h), std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(cache()));
  // A load that finds no password deletes the cache file and the legacy auth.login.cache key,
  // where get_login_email only answers none.
  EXPECT_EQ(*load_login_cache_raw(h), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(cache()));
  EXPECT_EQ(slurp(secure()), R"({"auth.login.identity":"\"id@x\""})");

  // A blank vault item is no password either.
  ASSERT_TRUE(s.vault.write("auth.login.password", "   "));
  spit(cache(), "[1]");
  EXPECT_EQ(*load_login_cache_raw(h), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(cache()));

  // Password but no cache file: none, nothing created; the identity is the e-mail.
  ASSERT_TRUE(s.vault.write("auth.login.password", "pw"));
  EXPECT_EQ(*load_login_cache_raw(h), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(cache()));
  EXPECT_EQ(*get_login_email(h), "id@x");

  // Any JSON value is handed back; invalid text is an error and stays.
  spit(cache(), "[1,2]");
  EXPECT_EQ(**load_login_cache_raw(h), Json::parse("[1,2]"));
  spit(cache(), "{nope");
  auto bad = load_login_cache_raw(h);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, "APP_STORE_INVALID_JSON");
  EXPECT_EQ(bad.error().message, "JSON file is invalid");
  EXPECT_EQ(slurp(cache()), "{nope");
}

// login_cache_email reads user.email trimmed. A blank or non-string address, a user that is not an
// object, or a top level that is not an object all give none.
TEST_F(LoginState, CacheEmail) {
  struct Case {
    const char* cache;
    std::optional<std::string> expected;
  } cases[] = {
      {R"({"user":{"email":" a@b "}})", "a@b"}, {R"({"user":{"email":"  "}})", std::nullopt},
      {R"({"user":{"email":5}})", std::nullopt}, {R"({"user":"a@b"})", std::nullopt},
      {"[1]", std::nullopt},                     {"{}", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(login_cache_email(Json::parse(c.cache)), c.expected) << c.cache;
}

// Removes the temporary file of a login-cache write before its rename, the
// way a vanished or full directory fails the write.
void fail_cache_rename(WriteStep step, const std::filesystem::path& target) {
  // The hook is called at each write step. It acts only once login-cache.json's temporary file is
  // written, and deletes every login-cache.*.tmp file so the rename that follows fails.
  if (step != WriteStep::Written || target.filename() != "login-cache.json") return;
  for (const auto& e : std::filesystem::directory_iterator(target.parent_path())) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("login-cache.") && name.ends_with(".tmp")) std::filesystem::remove(e.path());
  }
}

// Two ways a second sign-in can fail, a vault write or the cache rename. Either way the first
// sign-in's files, vault item and identity must be byte-for-byte unchanged.
TEST_F(LoginState, FailedSignInKeepsThePreviousOneWhole) {
  ASSERT_TRUE(persist_login_state(h, "old@x", "old", kLoginData));
  const auto secure_before = slurp(secure());
  const auto cache_before = slurp(cache());
  const Json next = Json::parse(R"({"user":{"email":"new@x"}})");
  auto expect_previous = [&](const char* failing) {
    EXPECT_EQ(slurp(secure()), secure_before) << failing;
    EXPECT_EQ(slurp(cache()), cache_before) << failing;
    EXPECT_EQ(s.vault.peek("auth.login.password"), "old") << failing;
    EXPECT_EQ(*get_login_identity(h), "old@x") << failing;
  };

  s.vault.fail_writes(true);
  auto r = persist_login_state(h, "new@x", "new", next);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "CREDENTIAL_STORE_WRITE_FAILED");
  EXPECT_EQ(r.error().message, "Failed to write store");
  s.vault.fail_writes(false);
  expect_previous("vault write");

  // The write-step hook is process-wide, so it is cleared right after the call to keep it from
  // affecting later writes.
  set_write_step_hook(fail_cache_rename);
  r = persist_login_state(h, "new@x", "new", next);
  set_write_step_hook(nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "APP_STORE_WRITE_FAILED");
  EXPECT_EQ(r.error().message, "Failed to write JSON file");
  expect_previous("cache write");

  // Without a previous sign-in, a failed one leaves nothing behind.
  StoreApp fresh;
  auto app = fresh.handle();
  set_write_step_hook(fail_cache_rename);
  ASSERT_FALSE(persist_login_state(app, "new@x", "new", next));
  set_write_step_hook(nullptr);
  EXPECT_EQ(fresh.vault.peek("auth.login.password"), std::nullopt);
  EXPECT_EQ(*get_login_identity(app), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(fresh.file("login-cache.json")));
}

// Unchanged modification time and text show that the clean-up writes nothing when there is no
// legacy key to remove.
TEST_F(LoginState, PersistWithoutLegacyKeysDoesNotRewriteTheirFile) {
  ASSERT_TRUE(persist_login_state(h, "a@x", "pw", kLoginData));
  const auto stamp = std::filesystem::last_write_time(secure());
  const auto text = slurp(secure());
  ASSERT_TRUE(delete_legacy_login_cache_key(h));
  EXPECT_EQ(std::filesystem::last_write_time(secure()), stamp);
  EXPECT_EQ(slurp(secure()), text);
}

TEST_F(LoginState, CacheFileFailures) {
  ASSERT_TRUE(s.vault.write("auth.login.password", "pw"));
  // A non-empty directory at the cache path makes reading, deleting and replacing it fail, so each
  // operation reports its own code and message.
  std::filesystem::create_directories(cache() / "sub");  // cannot be read, removed or replaced
  auto loaded = load_login_cache_raw(h);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().code, "APP_STORE_READ_FAILED");
  EXPECT_EQ(loaded.error().message, "Failed to read JSON file");
  auto cleared = clear_login_cache(h);
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error().code, "APP_STORE_WRITE_FAILED");
  EXPECT_EQ(cleared.error().message, "Failed to delete file");
  auto persisted = persist_login_state(h, "a@x", "pw", kLoginData);
  ASSERT_FALSE(persisted);
  EXPECT_EQ(persisted.error().message, "Failed to write JSON file");
}

// A sign-in racing a load that finds no password must keep its fresh cache.
TEST_F(LoginState, SignInRacingAnEmptyLoadKeepsTheNewCache) {
  // Over 30 rounds, the loader may run while no password is yet stored and delete the cache. The
  // sign-in must still end with its cache file in place, so a load cannot remove a cache written
  // after it checked the password.
  for (int round = 0; round < 30; ++round) {
    ASSERT_TRUE(delete_credential_key(h));
    ASSERT_TRUE(clear_login_cache(h));
    std::thread loader([&] {
      for (int i = 0; i < 5; ++i) ASSERT_TRUE(load_login_cache_raw(h));
    });
    ASSERT_TRUE(persist_login_state(h, "a@x", "pw", kLoginData));
    loader.join();
    ASSERT_TRUE(std::filesystem::exists(cache())) << "round " << round;
    EXPECT_EQ(**load_login_cache_raw(h), kLoginData);
  }
}

// The login cache is written with mode 0600 and the data directory with 0700, checked through the
// permission bits of stat.
TEST_F(LoginState, CredentialFilesArePrivate) {
  ASSERT_TRUE(persist_login_state(h, "a@x", "pw", kLoginData));
  struct stat st{};
  ASSERT_EQ(::stat(cache().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(s.data_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A missing vault is an error for both reading and deleting the password, with the read and write
// codes respectively.
TEST_F(LoginState, NoVaultIsAnError) {
  h.vault = nullptr;
  auto pw = get_login_password(h);
  ASSERT_FALSE(pw);
  EXPECT_EQ(pw.error().code, "CREDENTIAL_STORE_READ_FAILED");
  EXPECT_EQ(delete_credential_key(h).error().code, "CREDENTIAL_STORE_WRITE_FAILED");
}

}  // namespace
}  // namespace tarv::store

namespace tarv::store {
namespace {

// Reduces a Result<T> to a Status by keeping only the error, so that operations returning values
// fit the same table as those returning Status.
template <class T>
Status status_of(const Result<T>& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

// Which operation removes which legacy key of "secure-store.json".
TEST(LegacyKeys, RemovedByTheirOperations) {
  // Starting from all three legacy keys plus "keep", each row runs one operation on a fresh store
  // and compares the exact file afterwards. Identity reads and writes drop the credentials/session
  // pair, cache operations drop auth.login.cache, and sign-in drops all three. Clearing the
  // identity leaves the file unchanged, because the identity key was never present.
  const std::string all = R"({"auth.credentials":"1","auth.login.cache":"{}","auth.session":"2","keep":"3"})";
  const std::string cache_only = R"({"auth.login.cache":"{}","keep":"3"})";
  const std::string pair_only = R"({"auth.credentials":"1","auth.session":"2","keep":"3"})";
  struct Case {
    const char* name;
    std::function<Status(const AppHandle&)> op;
    std::string after;
  } cases[] = {
      {"identity read", [](const AppHandle& a) { return status_of(get_login_identity(a)); }, cache_only},
      {"identity write", [](const AppHandle& a) { return set_login_identity(a, "e@x"); },
       R"({"auth.login.cache":"{}","auth.login.identity":"\"e@x\"","keep":"3"})"},
      {"start-up clean-up", delete_legacy_login_cache_key, pair_only},
      {"cache cleared", clear_login_cache, pair_only},
      {"load without password", [](const AppHandle& a) { return status_of(load_login_cache_raw(a)); }, pair_only},
      {"sign-in", [](const AppHandle& a) { return persist_login_state(a, "e@x", "pw", Json::object()); },
       R"({"auth.login.identity":"\"e@x\"","keep":"3"})"},
      {"identity cleared", clear_login_identity, all},
  };
  for (const auto& c : cases) {
    store_tests::StoreApp s;
    spit(s.file("secure-store.json"), all);
    ASSERT_TRUE(c.op(s.handle())) << c.name;
    EXPECT_EQ(slurp(s.file("secure-store.json")), c.after) << c.name;
  }
}

}  // namespace
}  // namespace tarv::store
