// Download addresses, the address check and the two file tests.
#include "resource_support.h"
#include "singbox/resources/tree.h"

#include <gtest/gtest.h>

namespace tarv::singbox {
namespace {
using namespace resources_test;

// Template URLs are prefix/version/templatejsons/name. The prefix is stripped of surrounding
// whitespace and trailing slashes, so a blank prefix leaves a path that starts with "/".
TEST(ResourceTree, PlatformAndAddresses) {
  EXPECT_EQ(platform_dir(), "linux-x64");
  const std::string v = build_settings::resource_version();
  struct Row {
    std::string prefix;
    std::string template_url;
  };
  // The second row shows trailing tabs and repeated slashes reducing to the same URL as the plain
  // prefix.
  const Row rows[] = {
      {"https://r.test/DeskTop-SingBox", "https://r.test/DeskTop-SingBox/" + v + "/templatejsons/iran.json"},
      {"  https://r.test/DeskTop-SingBox///\t", "https://r.test/DeskTop-SingBox/" + v + "/templatejsons/iran.json"},
      {" /// ", "/" + v + "/templatejsons/iran.json"},
      {"", "/" + v + "/templatejsons/iran.json"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(*build_template_download_url(r.prefix, "iran.json"), r.template_url) << r.prefix;
  }
  // Binary URLs follow the same prefix rule, then version/binaries/platform/name.
  EXPECT_EQ(*build_binary_download_url(" https://r.test/DeskTop-SingBox// ", "linux-x64", "sing-box"),
            "https://r.test/DeskTop-SingBox/" + v + "/binaries/linux-x64/sing-box");
}

// Addresses are trimmed and http or https is accepted in any case. Text with no scheme fails with
// the caller's code and message and the address as given. Any other scheme fails with a fixed
// message that also reports the protocol.
TEST(ResourceTree, ParseHttpUrl) {
  struct Row {
    std::string address;
    bool ok;
    std::string message;
    Json details;
  };
  const Row rows[] = {
      {"https://r.test/a", true, "", nullptr},
      {"HTTPS://r.test/a", true, "", nullptr},
      {"  http://127.0.0.1:8/a  ", true, "", nullptr},
      {"/2026-05-06/templatejsons/iran.json", false, "Bad address", Json{{"url", "/2026-05-06/templatejsons/iran.json"}}},
      {"  not a url ", false, "Bad address", Json{{"url", "  not a url "}}},
      {"ftp://r.test/a", false, "sing-box download URL must use HTTP(S)",
       Json{{"protocol", "ftp"}, {"url", "ftp://r.test/a"}}},
      {" file:///etc/passwd", false, "sing-box download URL must use HTTP(S)",
       Json{{"protocol", "file"}, {"url", " file:///etc/passwd"}}},
  };
  for (const auto& r : rows) {
    // The code and message passed in are used for unparsable input only; a wrong scheme keeps the
    // caller's code but gets its own message.
    auto parsed = parse_http_url(r.address, "BAD_CODE", "Bad address");
    ASSERT_EQ(parsed.has_value(), r.ok) << r.address;
    if (r.ok) {
      EXPECT_TRUE(parsed->scheme == "http" || parsed->scheme == "https");
    } else {
      EXPECT_EQ(parsed.error(), app_error("BAD_CODE", r.message, r.details)) << r.address;
    }
  }
}

// Symlinks are followed: a dangling link does not exist, and a link to an executable counts as
// accessible. binary_accessible rejects directories and non-executable files.
TEST(ResourceTree, FileTests) {
  fakes::TempDir dir;
  const auto d = dir.path();
  write_file(d / "plain", "x");
  fs::permissions(d / "plain", fs::perms(0644));
  write_file(d / "exec", "x");
  fs::permissions(d / "exec", fs::perms(0700));
  fs::create_directory(d / "folder");
  fs::permissions(d / "folder", fs::perms(0755));
  fs::create_symlink(d / "exec", d / "link-to-exec");
  fs::create_symlink(d / "missing", d / "dangling");

  EXPECT_TRUE(path_exists(d / "plain"));
  EXPECT_TRUE(path_exists(d / "folder"));
  EXPECT_FALSE(path_exists(d / "dangling"));
  EXPECT_FALSE(path_exists(d / "nothing"));

  EXPECT_FALSE(binary_accessible(d / "folder"));
  EXPECT_FALSE(binary_accessible(d / "plain"));
  EXPECT_FALSE(binary_accessible(d / "dangling"));
  EXPECT_TRUE(binary_accessible(d / "exec"));
  EXPECT_TRUE(binary_accessible(d / "link-to-exec"));

  // sha256("x")
  EXPECT_EQ(*file_sha256(d / "plain"), "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881");
  // A missing file gives an error rather than a hash.
  EXPECT_FALSE(file_sha256(d / "nothing"));
}

}  // namespace
}  // namespace tarv::singbox
