// Streamed downloads against a real loopback server: chunks and progress,
// the size cap (declared and streamed), cancelling, stopping, where a
// time-out fell, redirects, and the file helper leaving nothing behind.
#include "net/http.h"

#include "core/values.h"
#include "fakes/stream_server.h"
#include "fakes/test_app.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;

namespace tarv::net {
namespace {
namespace fs = std::filesystem;

// Reads the whole file as raw bytes, so the comparison sees exactly what was written.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each test gets its own client, loopback stream server and temporary directory. file() names the
// target path inside that directory, and the download tests require it to be absent after any
// failure.
class DownloadTest : public ::testing::Test {
 protected:
  HttpClient client;
  fakes::StreamServer server;
  fakes::TempDir dir;

  HttpRequest get(const std::string& path) {
    HttpRequest request;
    request.url = server.url(path);
    return request;
  }
  fs::path file() const { return dir.path() / "download.part"; }
};

TEST_F(DownloadTest, StreamsChunksWithProgress) {
  const std::vector<std::string> parts = {std::string(5000, 'a'), std::string(7000, 'b'), "end"};
  // The same three-part body is served once with a declared length and once without, so the total
  // reported with progress is either 12003 or empty.
  for (bool declared : {true, false}) {
    SCOPED_TRACE(declared ? "declared length" : "no declared length");
    server.set("/file", fakes::StreamReply::body(parts, declared));
    std::string received;
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> reports;
    auto result = download(
        client, get("/file"),
        [&](std::string_view chunk) {
          received += chunk;
          return true;
        },
        [&](std::uint64_t got, std::optional<std::uint64_t> total) {
          reports.emplace_back(got, total);
          return true;
        },
        12003, deadline_after_ms(10000));
    ASSERT_TRUE(result) << result.error().reason;
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->received, 12003u);
    EXPECT_EQ(received, parts[0] + parts[1] + parts[2]);
    ASSERT_GE(reports.size(), 2u);
    // Progress begins with a report of zero bytes and ends at the full count, rising strictly in
    // between.
    EXPECT_EQ(reports.front().first, 0u);
    EXPECT_EQ(reports.back().first, 12003u);
    for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_GT(reports[i].first, reports[i - 1].first);
    for (const auto& r : reports) EXPECT_EQ(r.second, declared ? std::optional<std::uint64_t>(12003) : std::nullopt);
  }
}

TEST_F(DownloadTest, FailuresAreDistinctAndLeaveNoFile) {
  const std::vector<std::string> big = {std::string(4000, 'x'), std::string(4000, 'y'), std::string(4000, 'z')};
  server.set("/declared", fakes::StreamReply::body(big));
  server.set("/undeclared", fakes::StreamReply::body(big, false));
  server.set("/no-head", fakes::StreamReply::hanging_before_head());
  server.set("/slow-body", fakes::StreamReply::hanging_after_first(big));
  server.set("/missing", [] {
    auto r = fakes::StreamReply::body({"not here"});
    r.status = 404;
    return r;
  }());
  // With a declared 12000 bytes, a cap of 11999 is refused before any body arrives; without a
  // declared length, the cap of 5000 trips while streaming. The 300 ms deadline makes the hanging
  // replies fail, and whether it expired before the head or during the body gives Timeout or
  // BodyTimeout.
  struct Case {
    const char* path;
    std::optional<std::uint64_t> cap;
    bool cancel;  // the progress callback answers false after the first bytes
    std::optional<FailureKind> kind;
    long status;  // when no failure
  } cases[] = {
      {"/declared", 11999, false, FailureKind::TooLarge, 0},
      {"/undeclared", 5000, false, FailureKind::TooLarge, 0},
      {"/declared", std::nullopt, true, FailureKind::Cancelled, 0},
      {"/no-head", std::nullopt, false, FailureKind::Timeout, 0},
      {"/slow-body", std::nullopt, false, FailureKind::BodyTimeout, 0},
      {"/missing", std::nullopt, false, std::nullopt, 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Keeps the last byte count reported; it stays 0 when nothing was handed on.
    std::uint64_t handed_on = 0;
    auto result = download_file(
        client, get(c.path), file(),
        [&](std::uint64_t got, std::optional<std::uint64_t>) {
          handed_on = got;
          return !(c.cancel && got > 0);
        },
        c.cap, deadline_after_ms(300));
    if (c.kind) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind, *c.kind) << result.error().reason;
    } else {
      ASSERT_TRUE(result) << result.error().reason;
      EXPECT_EQ(result->status, c.status);
      // A 404 is not a failure of the call: the result succeeds and carries the status.
      EXPECT_EQ(handed_on, 0u);  // a failed status's body is never handed on
    }
    if (std::string_view(c.path) == "/declared" && c.cap) {
      EXPECT_EQ(handed_on, 0u);  // refused up front
    }
    // Every case leaves no file at the target path, the 404 included.
    EXPECT_FALSE(fs::exists(file()));
  }
}

TEST_F(DownloadTest, StoppedDownloadReturnsAtOnceAndLeavesNoFile) {
  server.set("/slow-body", fakes::StreamReply::hanging_after_first({"first bytes", "never sent"}));
  server.set("/no-head", fakes::StreamReply::hanging_before_head());
  for (const char* path : {"/slow-body", "/no-head"}) {
    SCOPED_TRACE(path);
    std::stop_source source;
    // The stop is requested only once the server reports it is hanging, so it interrupts a wait
    // already in progress, for the body or for the head.
    std::jthread stopper([&] {
      server.wait_for_hang();
      source.request_stop();
    });
    // There is no progress callback, no cap and no deadline, so only the stop token can end this
    // call.
    auto result = download_file(client, get(path), file(), nullptr, std::nullopt, std::nullopt, source.get_token());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, FailureKind::Stopped);
    EXPECT_FALSE(fs::exists(file()));
  }

  // Already stopped: nothing is sent.
  std::stop_source stopped;
  stopped.request_stop();
  server.set("/file", fakes::StreamReply::body({"data"}));
  auto none = send_request(client, get("/file"), std::nullopt, stopped.get_token());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, FailureKind::Stopped);
}

TEST_F(DownloadTest, StoppedBodyReadReturnsAtOnce) {
  server.set("/slow-body", fakes::StreamReply::hanging_after_first({"first", "rest"}));
  // Only the head is awaited here. The body is read separately below, so the stop affects only the
  // read_body call.
  auto response = send_request(client, get("/slow-body"), deadline_after_ms(10000));
  ASSERT_TRUE(response) << response->status;
  std::stop_source source;
  std::jthread stopper([&] {
    server.wait_for_hang();
    source.request_stop();
  });
  auto body = response->read_body(std::nullopt, source.get_token());
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().kind, FailureKind::Stopped);
}

TEST_F(DownloadTest, FileHelperKeepsAWholeBody) {
  server.set("/file", fakes::StreamReply::body({"hello ", "world"}));
  server.set("/empty", fakes::StreamReply::status_only(204));
  for (auto [path, content] : {std::pair{"/file", "hello world"}, std::pair{"/empty", ""}}) {
    // The 100-byte cap exceeds both bodies, and the 204 reply still leaves a file, which is empty.
    auto result = download_file(client, get(path), file(), nullptr, 100, deadline_after_ms(10000));
    ASSERT_TRUE(result) << result.error().reason;
    ASSERT_TRUE(fs::exists(file())) << path;
    EXPECT_EQ(slurp(file()), content);
  }
  // A path under a directory that does not exist cannot be written. The failure is classed as
  // Sink, and its reason names the path.
  auto unwritable = download_file(client, get("/file"), dir.path() / "missing-dir" / "x", nullptr, std::nullopt,
                                  deadline_after_ms(10000));
  ASSERT_FALSE(unwritable);
  EXPECT_EQ(unwritable.error().kind, FailureKind::Sink);
  EXPECT_NE(unwritable.error().reason.find("missing-dir"), std::string::npos);
}

TEST_F(DownloadTest, RedirectsAreFollowedOnlyWhenAskedAndBounded) {
  server.set("/a", fakes::StreamReply::status_only(302, {{"Location", "/b"}}));
  server.set("/b", fakes::StreamReply::status_only(301, {{"Location", server.url("/c")}}));
  server.set("/c", fakes::StreamReply::body({"final"}));
  server.set("/loop", fakes::StreamReply::status_only(307, {{"Location", "/loop"}}));

  HttpRequest follow = get("/a");
  // A request from get() leaves max_redirects at its default, and the second call shows that this
  // returns the redirect itself. Here the chain /a to /b to /c is followed, with the second hop
  // given as an absolute URL.
  follow.max_redirects = kMaxRedirects;
  std::string body;
  auto followed = download(
      client, follow,
      [&](std::string_view chunk) {
        body += chunk;
        return true;
      },
      nullptr, std::nullopt, deadline_after_ms(10000));
  ASSERT_TRUE(followed) << followed.error().reason;
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(body, "final");
  EXPECT_EQ(server.paths_requested(), (std::vector<std::string>{"/a", "/b", "/c"}));

  // Without asking, the redirect is the answer.
  auto handed_back = download(client, get("/a"), nullptr, nullptr, std::nullopt, deadline_after_ms(10000));
  ASSERT_TRUE(handed_back);
  EXPECT_EQ(handed_back->status, 302);

  HttpRequest loop = get("/loop");
  loop.max_redirects = kMaxRedirects;
  auto looped = download(client, loop, nullptr, nullptr, std::nullopt, deadline_after_ms(10000));
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error().kind, FailureKind::Network);
  const auto log = server.paths_requested();
  // The server sees the first request plus kMaxRedirects followed hops. One more redirect past the
  // bound fails as a Network error rather than returning the 3xx.
  EXPECT_EQ(std::count(log.begin(), log.end(), "/loop"), 1 + kMaxRedirects);
}

TEST(RedirectTarget, ResolvesAndNeverDowngrades) {
  // A relative location resolves against the current path's directory, and an absolute path keeps
  // the scheme and host. A scheme-relative location inherits https. A move from https to http is
  // refused even when the schemes are upper-case, and schemes other than http and https are
  // refused too.
  struct Case {
    const char* from;
    const char* location;
    std::optional<std::string> to;
  } cases[] = {
      {"http://127.0.0.1:8/a/b?q=1", "c", "http://127.0.0.1:8/a/c"},
      {"http://127.0.0.1:8/a/b", "/x?y=z", "http://127.0.0.1:8/x?y=z"},
      {"http://127.0.0.1:8/a", "https://127.0.0.1:9/s", "https://127.0.0.1:9/s"},
      {"https://127.0.0.1/a", "//127.0.0.1:9/p", "https://127.0.0.1:9/p"},
      {"https://127.0.0.1/a", "http://127.0.0.1/a", std::nullopt},
      {"HTTPS://127.0.0.1/a", "HTTP://127.0.0.1/a", std::nullopt},
      {"http://127.0.0.1/a", "ftp://127.0.0.1/f", std::nullopt},
      {"http://127.0.0.1/a", "file:///etc/passwd", std::nullopt},
  };
  for (const auto& c : cases) {
    auto to = redirect_target(c.from, c.location);
    if (c.to) {
      ASSERT_TRUE(to) << c.from << " -> " << c.location << ": " << to.error();
      EXPECT_EQ(*to, *c.to);
    } else {
      EXPECT_FALSE(to) << c.from << " -> " << c.location << " gave " << *to;
    }
  }
}

}  // namespace
}  // namespace tarv::net
