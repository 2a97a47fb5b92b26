/*
 * Checks the built-in application configuration: product identity, that embedded web assets exist,
 * the settings of the window found under the key "main", the socket name derived from the
 * identifier, and the semantic-version rule.
 */
#include "core/app_config.h"
#include "platform/webview/assets.h"

#include <gtest/gtest.h>

namespace tarv {
namespace {

TEST(ApplicationConfig, MainWindowIsHiddenCentredAndAtLeast400By720) {
  const ApplicationConfig config = application_config();
  EXPECT_EQ(config.product_name, "TARV");
  EXPECT_EQ(config.version, "1.2.0");
  EXPECT_EQ(config.identifier, "com.tarv.desktop");
  EXPECT_FALSE(platform::webview::embedded_assets().entries.empty());
  // Window lookup is case-sensitive: "Main" gives nullptr at the end of the test, so callers must
  // use the exact key.
  const WindowSettings* main = find_window_config(config, "main");
  ASSERT_NE(main, nullptr);
  EXPECT_TRUE(main->create_at_start);
  EXPECT_FALSE(main->visible);
  EXPECT_TRUE(main->centered);
  EXPECT_TRUE(main->resizable);
  EXPECT_EQ(main->title, "TARV");
  EXPECT_EQ(main->url, "index.html");
  EXPECT_EQ(std::make_pair(main->width, main->height), std::make_pair(400, 720));
  EXPECT_EQ(std::make_pair(main->min_width, main->min_height), std::make_pair(400, 720));
  EXPECT_FALSE(main->max_width.has_value());
  EXPECT_FALSE(config.security.content_security_policy.has_value());
  EXPECT_EQ(find_window_config(config, "Main"), nullptr);
}

TEST(ApplicationConfig, SingleInstanceNameComesFromTheIdentifier) {
  // Dots and hyphens become underscores and "_si.sock" is appended, so "a-b.c" gives
  // "a_b_c_si.sock".
  EXPECT_EQ(single_instance_socket_name("com.tarv.desktop"), "com_tarv_desktop_si.sock");
  EXPECT_EQ(single_instance_socket_name("a-b.c"), "a_b_c_si.sock");
}

TEST(ApplicationConfig, VersionMustBeSemantic) {
  for (const char* good : {"1.2.0", "0.0.1", "10.20.30-rc.1", "1.0.0+build"}) EXPECT_TRUE(is_semantic_version(good)) << good;
  // Each of these is refused: too few or too many parts, a leading zero, non-digits, an empty
  // string and an empty part.
  for (const char* bad : {"1.2", "1.2.0.0", "01.2.0", "a.b.c", "", "1..0"}) EXPECT_FALSE(is_semantic_version(bad)) << bad;
}

}  // namespace
}  // namespace tarv
