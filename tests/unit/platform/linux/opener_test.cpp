/*
 * Checks that open_url_with starts the given program with the URL as its single argument and
 * without passing through a shell. It also checks that a missing program gives a non-empty error.
 * A generated script records the argument count and first argument to a file, which the test polls
 * for.
 */
#include "platform/linux/opener.h"

#include "fakes/test_app.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tarv {
namespace {

TEST(LinuxOpener, PassesTheUrlAsOneArgumentWithoutAShell) {
  fakes::TempDir dir;
  auto script = dir.path() / "opener.sh";
  auto out = dir.path() / "args.txt";
  {
    std::ofstream s(script);
    // The script writes to a .tmp file and then renames it, so the polled file only appears once
    // it is complete.
    s << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" << out.string() << ".tmp'\nmv '" << out.string()
      << ".tmp' '" << out.string() << "'\n";
  }
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  // Under a shell, the $(…), ;, quotes and backticks here would run commands, and the touch would
  // create x.
  const std::string url = "https://a.example/$(touch%20x);rm?q='a'&b=`c`";
  ASSERT_TRUE(platform::open_url_with(script.string(), url));
  // The program runs on its own, so the test polls for up to 500 × 10 ms = 5 s.
  for (int i = 0; i < 500 && !std::filesystem::exists(out); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream in(out);
  std::string count, arg;
  std::getline(in, count);
  std::getline(in, arg);
  EXPECT_EQ(count, "1");
  EXPECT_EQ(arg, url);
  // No x file means the command substitution never ran.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "x"));

  auto missing = platform::open_url_with((dir.path() / "nope").string(), url);
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().empty());
}

}  // namespace
}  // namespace tarv
