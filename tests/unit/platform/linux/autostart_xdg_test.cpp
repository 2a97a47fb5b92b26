/*
 * Tests the XDG autostart support: XdgAutostart writes, detects and removes a TARV.desktop entry
 * in an autostart folder, and desktop_exec_value quotes the executable path for its Exec line. The
 * config directory comes from an explicit constructor argument, or else from XDG_CONFIG_HOME and
 * HOME, which EnvVar sets for one scope. Each test works inside a fresh TempDir, using spit and
 * slurp to write and read files directly.
 */
#include "fakes/test_app.h"
#include "platform/linux/autostart_xdg.h"
#include "unit/store/support.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tarv::platform {
namespace {

using store_tests::slurp;
using store_tests::spit;

// Sets an environment variable for one scope and puts the old value back.
class EnvVar {
 public:
  // The old value is saved before any change, and a null value unsets the variable. Destructors
  // restore in reverse declaration order, so nested EnvVars for one name unwind correctly.
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~EnvVar() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the EnvVar. String literals are used
  // throughout.
  const char* name_;
  // Empty when the variable was unset, so the destructor unsets it rather than setting it to an
  // empty string.
  std::optional<std::string> old_;
};

// An absolute XDG_CONFIG_HOME is used as the config directory. An empty or relative one falls back
// to HOME/.config, and an explicit directory argument overrides both.
TEST(XdgAutostart, EntryPathFollowsTheBaseDirectoryRules) {
  fakes::TempDir tmp;
  const std::string home = (tmp.path() / "home").string();
  EnvVar h("HOME", home.c_str());
  {
    // Its own scope, so XDG_CONFIG_HOME is restored before the loop sets it again.
    EnvVar x("XDG_CONFIG_HOME", (tmp.path() / "cfg").c_str());
    EXPECT_EQ(*XdgAutostart("/bin/true").entry_path(), tmp.path() / "cfg" / "autostart" / "TARV.desktop");
  }
  for (const char* ignored : {"", "relative/cfg"}) {
    EnvVar x("XDG_CONFIG_HOME", ignored);
    EXPECT_EQ(*XdgAutostart("/bin/true").entry_path(), tmp.path() / "home" / ".config" / "autostart" / "TARV.desktop");
  }
  EXPECT_EQ(*XdgAutostart("/bin/true", tmp.path() / "o").entry_path(), tmp.path() / "o" / "autostart" / "TARV.desktop");
}

TEST(XdgAutostart, EnableQueryDisable) {
  fakes::TempDir tmp;
  XdgAutostart autostart("/opt/TARV app/tarv", tmp.path());
  const auto entry = tmp.path() / "autostart" / "TARV.desktop";
  EXPECT_EQ(autostart.is_enabled(), false);
  ASSERT_TRUE(autostart.enable());
  // A path containing a space is written inside double quotes.
  EXPECT_EQ(slurp(entry), "[Desktop Entry]\nType=Application\nName=TARV\nExec=\"/opt/TARV app/tarv\"\n"
                          "Terminal=false\nX-GNOME-Autostart-enabled=true\n");
  EXPECT_EQ(autostart.is_enabled(), true);
  ASSERT_TRUE(autostart.enable());  // again: same entry
  EXPECT_EQ(autostart.is_enabled(), true);
  ASSERT_TRUE(autostart.disable());
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_EQ(autostart.is_enabled(), false);
  EXPECT_TRUE(autostart.disable()) << "disabling twice is fine";

  // An entry marked Hidden=true counts as not enabled.
  spit(entry, "[Desktop Entry]\nHidden=true\n");
  EXPECT_EQ(autostart.is_enabled(), false) << "a hidden entry starts nothing";
  // The folder holds only the entry, with no other files left beside it.
  EXPECT_EQ(store_tests::entries(entry.parent_path()), std::vector<std::string>{"TARV.desktop"});
}

// Three cases: a file standing where the autostart folder belongs makes enable fail with a
// non-empty message. A directory at the entry path reads as disabled and cannot be removed. A
// relative executable path makes enable fail.
TEST(XdgAutostart, FailuresCarryAReason) {
  fakes::TempDir tmp;
  spit(tmp.path() / "autostart", "a file where the folder should be");
  XdgAutostart blocked("/usr/bin/tarv", tmp.path());
  auto enabled = blocked.enable();
  ASSERT_FALSE(enabled);
  EXPECT_FALSE(enabled.error().empty());

  std::filesystem::create_directories(tmp.path() / "x" / "autostart" / "TARV.desktop");
  XdgAutostart odd("/usr/bin/tarv", tmp.path() / "x");
  EXPECT_FALSE(odd.is_enabled());
  EXPECT_FALSE(odd.disable());

  XdgAutostart relative("tarv", tmp.path());
  EXPECT_FALSE(relative.enable());
}

// The path is wrapped in double quotes. Each $, ` and " gets two backslashes before it, and each
// original backslash becomes four. % is doubled. A newline, a relative path or an empty path
// yields no value.
TEST(XdgAutostart, ExecValueQuoting) {
  struct Case {
    const char* path;
    std::optional<std::string> exec;
  } cases[] = {
      {"/usr/bin/tarv", R"("/usr/bin/tarv")"},
      {"/opt/a b/tarv", R"("/opt/a b/tarv")"},
      {"/opt/$x/`y`", R"("/opt/\\$x/\\`y\\`")"},
      {"/opt/q\"/b\\s", R"("/opt/q\\"/b\\\\s")"},
      {"/opt/100%", R"("/opt/100%%")"},
      {"/opt/new\nline", std::nullopt},
      {"relative/tarv", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_exec_value(c.path), c.exec) << c.path;
  // current_executable must resolve to this very test binary.
  auto self = current_executable();
  ASSERT_TRUE(self);
  EXPECT_EQ(self->filename(), "tarv_platform_linux_tests");
}

}  // namespace
}  // namespace tarv::platform
