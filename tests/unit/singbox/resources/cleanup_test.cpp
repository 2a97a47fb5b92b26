// Stale resource cleanup: keeps the current version, "cache", files and
// links; removes every other directory.
#include "resource_support.h"
#include "singbox/resources/cleanup.h"

#include <gtest/gtest.h>

#include <set>

namespace tarv::singbox {
namespace {
using namespace resources_test;

// The first call, with no runtime root at all, must succeed without creating one.
TEST(Cleanup, KeepsCurrentCacheFilesAndLinks) {
  ResourceFixture f;
  EXPECT_TRUE(cleanup_stale_resource_versions(f.app));  // no runtime root yet
  EXPECT_FALSE(fs::exists(f.runtime_root));

  const auto root = f.runtime_root;
  write_file(f.template_dir / "iran.json", "{}");
  write_file(root / "cache" / "c.json", "{}");
  write_file(root / "rules" / "a.srs", "SRS");
  write_file(root / "2025-01-01" / "templatejsons" / "iran.json", "{}");
  // "Cache" differs from "cache" only in case and is expected to be removed, so the kept name is
  // matched case-sensitively here.
  fs::create_directories(root / "Cache");
  write_file(root / "config.json", "{}");
  // A regular file whose name looks like a version stays, because only directories are removed.
  write_file(root / "2024-02-02", "a file named like a version");
  const fs::path outside = f.t.dir.path() / "outside";
  write_file(outside / "keep.txt", "keep");
  // A symlink to a directory is kept, and the check on outside/keep.txt shows the cleanup does not
  // reach through it.
  fs::create_directory_symlink(outside, root / "linked");

  ASSERT_TRUE(cleanup_stale_resource_versions(f.app));
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(root)) left.insert(e.path().filename().string());
  // The rules directory, the old version directory and "Cache" are gone; the current version,
  // "cache", the files and the link remain.
  EXPECT_EQ(left, (std::set<std::string>{build_settings::resource_version(), "cache", "config.json", "2024-02-02",
                                         "linked"}));
  EXPECT_TRUE(fs::exists(f.template_dir / "iran.json"));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

TEST(Cleanup, FailuresCarryThePath) {
  ResourceFixture f;
  // A default FakeShell in place of the app's shell makes the cleanup fail with an app-store read
  // error.
  fakes::FakeShell rootless;
  AppHandle h = f.app;
  h.shell = &rootless;
  EXPECT_EQ(cleanup_stale_resource_versions(h).error().code, "APP_STORE_READ_FAILED");

  // A regular file at the runtime root makes listing it fail, and the error details name that
  // path.
  write_file(f.runtime_root, "a file where the runtime root should be");
  auto listed = cleanup_stale_resource_versions(f.app);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().code, "SINGBOX_RESOURCE_CLEANUP_FAILED");
  EXPECT_EQ(listed.error().message, "Failed to read sing-box runtime root");
  EXPECT_EQ((*listed.error().details)["path"], f.runtime_root.string());
}

}  // namespace
}  // namespace tarv::singbox
