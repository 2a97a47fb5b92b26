/*
 * Exercises the low-level store file, a JSON object whose members each hold another JSON document
 * as a string. It is read with get_store_json and read_store and changed with set_store_json and
 * the delete calls. write_store writes a temporary file in the target's directory and moves it
 * over the target. The tests cover odd roots and members, error codes, private modes for
 * credential files, concurrent writers, directory lookup through the shell, and the announcement
 * counters built on the store.
 */
#include "store/store.h"
#include "support.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include <sys/stat.h>

namespace tarv::store {
namespace {

using store_tests::entries;
using store_tests::slurp;
using store_tests::spit;
using store_tests::StoreApp;

class StoreFile : public ::testing::Test {
 protected:
  StoreApp s;
  std::filesystem::path secure() { return s.file("secure-store.json"); }
};

// A missing file reads as success holding an empty optional. Deletes on a missing file succeed
// without creating the data directory. The first set creates both, storing the value as compact
// JSON text.
TEST_F(StoreFile, MissingFileReadsEmptyAndDeletesCreateNothing) {
  auto got = get_store_json(secure(), "a");
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got);
  ASSERT_TRUE(delete_store_key(secure(), "a"));
  ASSERT_TRUE(delete_store_keys(secure(), {"a", "b"}));
  EXPECT_FALSE(std::filesystem::exists(s.data_dir()));

  ASSERT_TRUE(set_store_json(secure(), "a", Json{{"x", 1}}));
  EXPECT_EQ(slurp(secure()), R"({"a":"{\"x\":1}"})");
  EXPECT_EQ(entries(s.data_dir()), std::vector<std::string>{"secure-store.json"});
}

// A root that parses but is not an object is treated as empty. Inside an object, members that are
// not strings are dropped on rewrite, and string members are kept even when their text is not
// JSON; the rewritten keys come out sorted. Text that does not parse, including an empty file or
// trailing content, fails the set and leaves the file as it was.
TEST_F(StoreFile, LenientRootsAndMembers) {
  struct Case {
    const char* before;
    const char* after_set_c;  // after set "c" = true; nullptr: the set fails
  } cases[] = {
      {"[]", R"({"c":"true"})"},
      {R"("x")", R"({"c":"true"})"},
      {"null", R"({"c":"true"})"},
      {R"({"a":"1","b":2})", R"({"a":"1","c":"true"})"},
      {R"({"b":"not json","a":"1"})", R"({"a":"1","b":"not json","c":"true"})"},
      {"", nullptr},
      {"{", nullptr},
      {R"({} x)", nullptr},
  };
  for (const auto& c : cases) {
    spit(secure(), c.before);
    auto done = set_store_json(secure(), "c", true);
    if (c.after_set_c == nullptr) {
      ASSERT_FALSE(done) << c.before;
      EXPECT_EQ(done.error().code, "APP_STORE_READ_FAILED");
      EXPECT_EQ(done.error().message, "Failed to parse store JSON");
      EXPECT_EQ(slurp(secure()), c.before);
    } else {
      ASSERT_TRUE(done) << c.before;
      EXPECT_EQ(slurp(secure()), c.after_set_c) << c.before;
    }
  }
}

// Text that is not JSON fails only reads of that key, with the key in the details. Other keys
// still read, and the bad member can still be deleted.
TEST_F(StoreFile, InvalidMemberTextFailsOnlyItsRead) {
  spit(secure(), R"({"user.selection":"{bad","x":"1"})");
  auto got = get_store_json(secure(), "user.selection");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, "APP_STORE_INVALID_JSON");
  EXPECT_EQ(got.error().message, "Store value JSON is invalid");
  EXPECT_EQ((*got.error().details)["key"], "user.selection");
  EXPECT_EQ(*get_store_json(secure(), "x"), Json(1));
  ASSERT_TRUE(delete_store_key(secure(), "user.selection"));
  EXPECT_EQ(slurp(secure()), R"({"x":"1"})");
}

// Deleting only absent keys leaves the bytes untouched, formatting included. Once any key is
// removed, the file is rewritten in compact form.
TEST_F(StoreFile, AbsentKeyDeleteDoesNotRewrite) {
  spit(secure(), R"({ "a" : "1" })");
  ASSERT_TRUE(delete_store_keys(secure(), {"b", "c"}));
  EXPECT_EQ(slurp(secure()), R"({ "a" : "1" })");
  ASSERT_TRUE(delete_store_keys(secure(), {"b", "a"}));
  EXPECT_EQ(slurp(secure()), "{}");
}

// Two cases are reported as read failures: a directory in place of the file, and content holding a
// lone 0xff byte.
TEST_F(StoreFile, UnreadableFileIsAReadFailure) {
  std::filesystem::create_directories(secure());  // a directory where the file should be
  auto got = get_store_json(secure(), "a");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, "APP_STORE_READ_FAILED");
  EXPECT_EQ(got.error().message, "Failed to read store");
  EXPECT_TRUE(got.error().details->contains("path"));
  std::filesystem::remove(secure());
  spit(secure(), std::string("{\"a\":\"\xff\"}"));
  got = get_store_json(secure(), "a");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "Failed to read store");
}

// When the target is a non-empty directory, the write fails with the caller's code and the target
// path in the details. No temporary file is left beside it. A relative path with no parent
// directory fails before anything is written.
TEST_F(StoreFile, FailedRenameLeavesOldContentAndNoTemporary) {
  const auto target = s.data_dir() / "occupied";
  std::filesystem::create_directories(target / "inner");
  auto done = write_store(target, {{"a", "1"}}, "X_WRITE");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().code, "X_WRITE");
  EXPECT_EQ(done.error().message, "Failed to write store");
  EXPECT_EQ((*done.error().details)["path"], target.string());
  EXPECT_EQ(entries(s.data_dir()), std::vector<std::string>{"occupied"});
  EXPECT_TRUE(std::filesystem::is_directory(target / "inner"));

  auto no_parent = write_store("relative.json", {}, "X_WRITE");
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error().message, "Store path has no parent directory");
}

// Names start with the target's stem and the second argument ("secure-store.1234-") and end in
// ".tmp". They sit in the target's own directory, and 100 calls with the same argument give 100
// distinct names.
TEST_F(StoreFile, TemporaryNamesAreUniquePerWrite) {
  const auto target = s.data_dir() / "secure-store.json";
  std::set<std::string> names;
  for (int i = 0; i < 100; ++i) names.insert(temp_path_for(target, 1234).filename().string());
  EXPECT_EQ(names.size(), 100u);
  const std::string one = *names.begin();
  EXPECT_EQ(one.rfind("secure-store.1234-", 0), 0u) << one;
  EXPECT_TRUE(one.ends_with(".tmp")) << one;
  EXPECT_EQ(temp_path_for(target, 1).parent_path(), target.parent_path());
}

// A credential write creates the file with mode 0600 and missing parent directories with 0700. It
// also tightens an existing data directory from 0755 to 0700.
TEST_F(StoreFile, CredentialFilesArePrivate) {
  const auto nested = s.data_dir() / "a" / "b" / "credential-store.json";
  ASSERT_TRUE(write_store(nested, {{"k", "\"v\""}}, "W", FileKind::Credential));
  struct stat st{};
  ASSERT_EQ(::stat(nested.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (auto dir : {s.data_dir(), s.data_dir() / "a", s.data_dir() / "a" / "b"}) {
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
  }
  // An existing directory of ours that others can read is tightened.
  ::chmod(s.data_dir().c_str(), 0755);
  ASSERT_TRUE(write_store(s.data_dir() / "credential-store.json", {}, "W", FileKind::Credential));
  ASSERT_EQ(::stat(s.data_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// 16 threads each set their own key 5 times in one file. Every key must survive with its last
// value, 4, so concurrent read-modify-write cycles must not overwrite each other's keys. No
// temporary files may remain.
TEST_F(StoreFile, ConcurrentSetsOfOwnKeysAreAllKept) {
  constexpr int kThreads = 16;
  constexpr int kRounds = 5;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        if (!set_store_json(secure(), "key" + std::to_string(t), r)) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  auto map = read_store(secure(), "R");
  ASSERT_TRUE(map);
  EXPECT_EQ(map->size(), static_cast<std::size_t>(kThreads));
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ((*map)["key" + std::to_string(t)], std::to_string(kRounds - 1));
  EXPECT_EQ(entries(s.data_dir()), std::vector<std::string>{"secure-store.json"});
}

// Data and cache paths come from the shell on the handle. A default FakeShell resolves neither, so
// both lookups fail with APP_STORE_READ_FAILED.
TEST_F(StoreFile, DirectoriesComeFromTheShell) {
  auto h = s.handle();
  EXPECT_EQ(*app_data_file(h, "x.json"), s.data_dir() / "x.json");
  EXPECT_EQ(*app_cache_dir(h), s.app.dir.path() / "cache");
  fakes::FakeShell rootless;
  h.shell = &rootless;
  auto data = app_data_file(h, "x.json");
  ASSERT_FALSE(data);
  EXPECT_EQ(data.error().code, "APP_STORE_READ_FAILED");
  EXPECT_EQ(data.error().message, "Failed to resolve app data directory");
  auto cache = app_cache_dir(h);
  ASSERT_FALSE(cache);
  EXPECT_EQ(cache.error().message, "Failed to resolve app cache directory");
}

class AnnouncementCounters : public StoreFile {};

// Counters load as unsigned counts. Numbers and trimmed numeric strings are truncated toward zero
// ("4.5" gives 4, "1e2" gives 100). Negatives and non-numbers give 0, and values past the range
// saturate at UINT64_MAX. Keys are trimmed, and for " x" and "x " the value of "x " is kept. A
// root that is not an object loads as no counters.
TEST_F(AnnouncementCounters, LoadRules) {
  struct Case {
    const char* stored;  // the counter object's JSON text
    AnnouncementCounts expected;
  } cases[] = {
      {R"({"7":"3","8":-2,"9":"x"," 10 ":4.9})", {{"7", 3}, {"8", 0}, {"9", 0}, {"10", 4}}},
      {R"({"a":" 4.5 ","b":"1e2","c":true,"d":null,"e":[1],"f":{},"g":"-0.5"})",
       {{"a", 4}, {"b", 100}, {"c", 0}, {"d", 0}, {"e", 0}, {"f", 0}, {"g", 0}}},
      {R"({"big":18446744073709551615,"huge":1e300,"s":"1e30"})",
       {{"big", UINT64_MAX}, {"huge", UINT64_MAX}, {"s", UINT64_MAX}}},
      {R"({" x":1,"x ":2})", {{"x", 2}}},
      {R"([1,2])", {}},
      {R"("x")", {}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(set_store_json(secure(), "app.clientAnnouncementCounts", Json::parse(c.stored)));
    auto counts = load_client_announcement_counts(s.handle());
    ASSERT_TRUE(counts) << c.stored;
    EXPECT_EQ(*counts, c.expected) << c.stored;
  }
}

// Incrementing trims the id, writes back the whole normalized object and returns the new count; a
// count at UINT64_MAX stays there. A blank id is a validation error that leaves the file
// unchanged.
TEST_F(AnnouncementCounters, IncrementNormalisesAndSaturates) {
  auto h = s.handle();
  ASSERT_TRUE(set_store_json(secure(), "app.clientAnnouncementCounts",
                             Json::parse(R"({"7":"3","8":-2,"9":"x"," 10 ":4.9})")));
  EXPECT_EQ(increment_client_announcement_count(h, " 7 "), 4u);
  EXPECT_EQ(*get_store_json(secure(), "app.clientAnnouncementCounts"), Json::parse(R"({"10":4,"7":4,"8":0,"9":0})"));
  EXPECT_EQ(increment_client_announcement_count(h, "new"), 1u);

  ASSERT_TRUE(set_store_json(secure(), "app.clientAnnouncementCounts", Json::parse(R"({"m":18446744073709551615})")));
  EXPECT_EQ(increment_client_announcement_count(h, "m"), UINT64_MAX);
  EXPECT_EQ(to_compact(**get_store_json(secure(), "app.clientAnnouncementCounts")), R"({"m":18446744073709551615})");

  const auto before = slurp(secure());
  for (const char* blank : {"", "  ", "\t\n"}) {
    auto r = increment_client_announcement_count(h, blank);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), app_error("VALIDATION_ERROR", "announcement id must be a non-empty string"));
  }
  EXPECT_EQ(slurp(secure()), before);
}

// 8 threads times 10 increments of one id must total 80, so no increment may be lost to an
// interleaved read and write.
TEST_F(AnnouncementCounters, ConcurrentIncrementsAreNotLost) {
  auto h = s.handle();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) ASSERT_TRUE(increment_client_announcement_count(h, "a"));
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ((*load_client_announcement_counts(h))["a"], 80u);
}

}  // namespace
}  // namespace tarv::store
