// The resource downloader against the fake resource server: both error
// families, every failure with its details, the cap and the redirect policy.
#include "resource_support.h"
#include "singbox/resources/download.h"
#include "singbox/resources/tree.h"

#include <gtest/gtest.h>

namespace tarv::singbox {
namespace {
using namespace resources_test;
using fakes::ResourceReply;

// Field order: URL-invalid code and message, then HTTP-error code and message. Other failures use
// codes of the same family that are not listed here, such as _DOWNLOAD_FAILED and
// _DOWNLOAD_TIMEOUT, as the rows below show.
constexpr DownloadErrors kTemplate{"SINGBOX_TEMPLATE_DOWNLOAD_URL_INVALID", "Invalid sing-box template download URL",
                                   "SINGBOX_TEMPLATE_DOWNLOAD_HTTP_ERROR", "Failed to download sing-box template file"};
constexpr DownloadErrors kBinary{"SINGBOX_BINARY_DOWNLOAD_URL_INVALID", "Invalid sing-box download URL",
                                 "SINGBOX_BINARY_DOWNLOAD_HTTP_ERROR", "Failed to download sing-box binary"};
// The family is chosen by a case-sensitive "TEMPLATE" in the HTTP-error code.
constexpr DownloadErrors kLowerCaseTemplate{"X_URL_INVALID", "Invalid", "singbox_template_http", "Failed"};

// The destination lies under two directories that do not yet exist, so each download must create
// them. The limits are a 1024-byte cap and a 5,000 ms timeout, the same order as
// DownloadLimits{1024, r.timeout_ms} below.
struct Downloads : ::testing::Test, ResourceFixture {
  fs::path dest = t.dir.path() / "out" / "deep" / "file.download";
  DownloadLimits limits{1024, 5'000};
};

// The body must be stored unchanged, with exactly one GET that carries the User-Agent and no
// Authorization header.
TEST_F(Downloads, StoresTheBodyAndSendsOnlyTheUserAgent) {
  server.set("/f", ResourceReply::file("{\"a\":1}"));
  ASSERT_TRUE(download_to_file(*app.http, server.url("/f"), dest, kTemplate, limits));
  EXPECT_EQ(read_file(dest), "{\"a\":1}");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("User-Agent"), "TarvDesktop/1.0");
  EXPECT_FALSE(requests[0].header("Authorization"));

  // A 204 with no body still succeeds and leaves an empty file, replacing the earlier {"a":1}.
  server.set("/empty", ResourceReply::empty_204());
  ASSERT_TRUE(download_to_file(*app.http, server.url("/empty"), dest, kBinary, limits));
  EXPECT_TRUE(fs::exists(dest));
  EXPECT_EQ(fs::file_size(dest), 0u);
}

TEST_F(Downloads, FailuresByFamily) {
  server.set("/404", ResourceReply::status_only(404));
  server.set("/503", ResourceReply::status_only(503));
  server.set("/stall", ResourceReply::head_then_stall());
  server.set("/silent", ResourceReply::never_answer());
  server.set("/big", ResourceReply::over_cap(4096));
  // 2048 bytes with no declared over-size length: the cap must hold while receiving, not only on
  // the declared size.
  server.set("/big-undeclared", ResourceReply::file(std::string(2048, 'x')));
  const std::string refused = fakes::ResourceServer::refused_prefix() + "/f";
  struct Row {
    std::string name;
    std::string url;
    const DownloadErrors* errors;
    std::string code;
    std::string message;
    std::vector<std::string> keys;
    // The rows that wait on a stalled server lower this to 300 ms to keep the test quick.
    std::uint64_t timeout_ms = 5'000;
  };
  // In these rows, a server that never answers gives _TIMEOUT, while one that sends headers and
  // then stalls gives _FAILED. The lower-case row shows that "singbox_template_http" without an
  // upper-case TEMPLATE falls into the binary family's codes.
  const Row rows[] = {
      {"404 template", server.url("/404"), &kTemplate, "SINGBOX_TEMPLATE_DOWNLOAD_HTTP_ERROR",
       "Failed to download sing-box template file (HTTP 404)", {"statusCode", "url"}},
      {"503 binary", server.url("/503"), &kBinary, "SINGBOX_BINARY_DOWNLOAD_HTTP_ERROR",
       "Failed to download sing-box binary (HTTP 503)", {"statusCode", "url"}},
      {"head then stall", server.url("/stall"), &kTemplate, "SINGBOX_TEMPLATE_DOWNLOAD_FAILED",
       "Failed to download sing-box template file", {"reason", "url"}, 300},
      {"never answers", server.url("/silent"), &kBinary, "SINGBOX_BINARY_DOWNLOAD_TIMEOUT",
       "Failed to download sing-box binary", {"reason", "url"}, 300},
      {"never answers, template", server.url("/silent"), &kTemplate, "SINGBOX_TEMPLATE_DOWNLOAD_TIMEOUT",
       "Failed to download sing-box template file", {"reason", "url"}, 300},
      {"refused", refused, &kTemplate, "SINGBOX_TEMPLATE_DOWNLOAD_FAILED",
       "Failed to download sing-box template file", {"reason", "url"}},
      {"declared over the cap", server.url("/big"), &kBinary, "SINGBOX_BINARY_DOWNLOAD_FAILED",
       "Failed to download sing-box binary", {"reason", "url"}},
      {"received over the cap", server.url("/big-undeclared"), &kTemplate, "SINGBOX_TEMPLATE_DOWNLOAD_FAILED",
       "Failed to download sing-box template file", {"reason", "url"}},
      {"lower-case template is the binary family", server.url("/silent"), &kLowerCaseTemplate,
       "SINGBOX_BINARY_DOWNLOAD_TIMEOUT", "Failed", {"reason", "url"}, 300},
      {"unparseable", "  nowhere ", &kTemplate, "SINGBOX_TEMPLATE_DOWNLOAD_URL_INVALID",
       "Invalid sing-box template download URL", {"url"}},
      {"ftp", "ftp://127.0.0.1/f", &kBinary, "SINGBOX_BINARY_DOWNLOAD_URL_INVALID",
       "sing-box download URL must use HTTP(S)", {"protocol", "url"}},
  };
  for (const auto& r : rows) {
    // "old" is written before each attempt, so the check at the end shows that a failed transfer
    // removes the destination rather than leaving stale content.
    write_file(dest, "old");
    auto result = download_to_file(*app.http, r.url, dest, *r.errors, DownloadLimits{1024, r.timeout_ms});
    ASSERT_FALSE(result) << r.name;
    EXPECT_EQ(result.error().code, r.code) << r.name;
    EXPECT_EQ(result.error().message, r.message) << r.name;
    ASSERT_TRUE(result.error().details) << r.name;
    std::vector<std::string> keys;
    // Detail keys are compared as a list in iteration order, so extra or missing keys fail the
    // row.
    for (const auto& [k, v] : result.error().details->items()) keys.push_back(k);
    EXPECT_EQ(keys, r.keys) << r.name;
    // The url detail is the text exactly as passed, including the untrimmed "  nowhere ".
    EXPECT_EQ(result.error().details->value("url", std::string()), r.url) << r.name;
    if (r.message.ends_with("(HTTP 404)")) {
      EXPECT_EQ((*result.error().details)["statusCode"], 404);
    }
    // A transfer that failed leaves nothing to install.
    if (r.code.find("URL_INVALID") == std::string::npos) {
      // Rows rejected for their URL are excluded from this check.
      EXPECT_FALSE(fs::exists(dest)) << r.name;
    }
  }
}

TEST_F(Downloads, DestinationFailures) {
  server.set("/f", ResourceReply::file("body"));
  // A bare relative name has an empty parent path, which is reported as its own error in the given
  // family.
  auto no_parent = download_to_file(*app.http, server.url("/f"), "file.download", kBinary, limits);
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error(), app_error("SINGBOX_BINARY_DOWNLOAD_FAILED", "Download destination has no parent directory",
                                         Json{{"path", "file.download"}}));

  write_file(t.dir.path() / "blocker", "a file where a directory should be");
  // The parent path is a regular file, so preparing directories fails; the detail names that
  // blocking file, not the destination.
  auto parent = download_to_file(*app.http, server.url("/f"), t.dir.path() / "blocker" / "x.download", kTemplate, limits);
  ASSERT_FALSE(parent);
  EXPECT_EQ(parent.error().code, "SINGBOX_TEMPLATE_DOWNLOAD_FAILED");
  EXPECT_EQ(parent.error().message, "Failed to prepare download destination");
  EXPECT_EQ((*parent.error().details)["path"], (t.dir.path() / "blocker").string());
  EXPECT_TRUE(parent.error().details->contains("reason"));

  fs::create_directories(t.dir.path() / "a-directory.download");
  // The destination itself is a directory, so preparing succeeds and the write step fails.
  auto write = download_to_file(*app.http, server.url("/f"), t.dir.path() / "a-directory.download", kTemplate, limits);
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().code, "SINGBOX_TEMPLATE_DOWNLOAD_FAILED");
  EXPECT_EQ(write.error().message, "Failed to write downloaded file");
  EXPECT_EQ((*write.error().details)["path"], (t.dir.path() / "a-directory.download").string());
}

TEST_F(Downloads, RedirectsAreFollowedAtMostFiveTimes) {
  server.set("/final", ResourceReply::file("moved"));
  // Builds a chain where /r1 redirects to /final and each /rN to /r(N-1), so /rN takes N
  // redirects: /r5 takes five and /r6 takes six.
  for (int i = 1; i <= 6; ++i) {
    const std::string next = i == 1 ? "/final" : "/r" + std::to_string(i - 1);
    server.set("/r" + std::to_string(i), ResourceReply::redirect(server.url(next)));
  }
  // Five hops to the file: followed.
  ASSERT_TRUE(download_to_file(*app.http, server.url("/r5"), dest, kTemplate, limits));
  EXPECT_EQ(read_file(dest), "moved");
  // Six: a failed download, nothing kept.
  auto six = download_to_file(*app.http, server.url("/r6"), dest, kTemplate, limits);
  ASSERT_FALSE(six);
  EXPECT_EQ(six.error().code, "SINGBOX_TEMPLATE_DOWNLOAD_FAILED");
  // The file "moved" from the previous success is gone too, so the failed download removed the
  // destination.
  EXPECT_FALSE(fs::exists(dest));
}

}  // namespace
}  // namespace tarv::singbox
