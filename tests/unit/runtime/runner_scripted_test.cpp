// The runner against scripted fakes of sudo and the administrator prompt:
// every error path, the order of the checks, and the set-up directory gone
// after every outcome.
#include "core/values.h"
#include "sandbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <regex>

namespace tarv {
namespace {

using testing::read_file;
using testing::Sandbox;
using testing::write_file;
namespace fs = std::filesystem;

// Both paths hold only letters, slashes, dots and dashes, so they pass the rule checks and may
// appear on a start line of the sudoers rule.
const fs::path kExe = "/data/sing-box/sing-box";
const fs::path kConfig = "/data/sing-box/config.json";

// The stop line takes no binary or config path, so script_command_args cannot return an error here
// and the result is dereferenced without a check.
std::vector<std::string> stop_line(const PrivilegedLayout& layout) {
  return *script_command_args(layout, layout.script_path, "stop", std::nullopt, std::nullopt);
}

// The call is one sudo run: "-n" (never prompt) followed by the exact helper line that the
// installed rule allows.
TEST(NoninteractiveRun, runs_sudo_n_with_the_installed_helper_line) {
  Sandbox box;
  box.script("sudo", 0);
  // The outer result carries errors and the inner bool tells whether sudo exited with status 0.
  auto ran = run_runtime_noninteractive(box.handle(), "start", kExe, kConfig);
  ASSERT_TRUE(ran);
  EXPECT_TRUE(*ran);
  std::vector<std::string> expected{"-n"};
  auto line = *script_command_args(box.layout, box.layout.script_path, "start", kExe, kConfig);
  expected.insert(expected.end(), line.begin(), line.end());
  EXPECT_EQ(box.calls("sudo"), std::vector<std::vector<std::string>>{expected});
  // Index 2 is the script because "-n" and then the bash interpreter come before it, as the helper
  // line starts with the interpreter.
  EXPECT_EQ(expected[2], box.layout.script_path);
}

// A refused or failed sudo, such as one asking for a password, is a plain false and not an error,
// so the caller can fall back to the prompt.
TEST(NoninteractiveRun, any_non_zero_exit_is_false) {
  Sandbox box;
  box.script("sudo", 1, "sudo: a password is required");
  auto ran = run_runtime_noninteractive(box.handle(), "stop", std::nullopt, std::nullopt);
  ASSERT_TRUE(ran);
  EXPECT_FALSE(*ran);
  std::vector<std::string> expected{"-n"};
  auto line = stop_line(box.layout);
  expected.insert(expected.end(), line.begin(), line.end());
  EXPECT_EQ(box.calls("sudo").at(0), expected);
}

// The sudo path points at a file that does not exist, so the process cannot be started at all.
TEST(NoninteractiveRun, sudo_that_cannot_start_is_an_error) {
  Sandbox box;
  box.layout.sudo = (box.root / "no-such-sudo").string();
  auto ran = run_runtime_noninteractive(box.handle(), "stop", std::nullopt, std::nullopt);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().code, "PRIVILEGED_COMMAND_FAILED");
  EXPECT_EQ(ran.error().message, "Failed to execute command");
  const Json& d = *ran.error().details;
  EXPECT_EQ(d["command"], box.layout.sudo);
  EXPECT_EQ(d["args"].at(0), "-n");
  // 9 = "-n" plus the eight words of the stop line: bash, script, -m, stop, -r, run dir, -l, log
  // file.
  EXPECT_EQ(d["args"].size(), 9u);
  // The reason is the strerror text for ENOENT.
  EXPECT_EQ(d["reason"], "No such file or directory");
}

// The arguments are checked before any process is started, so a start without a config path never
// reaches sudo.
TEST(NoninteractiveRun, start_without_both_paths_runs_nothing) {
  Sandbox box;
  box.script("sudo", 0);
  auto ran = run_runtime_noninteractive(box.handle(), "start", kExe, std::nullopt);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), app_error("VALIDATION_ERROR", "sing-box binary path and config path are required"));
  EXPECT_TRUE(box.calls("sudo").empty());
}

TEST(ScriptUpToDate, true_only_for_equal_readable_texts) {
  struct Case {
    const char* name;
    std::optional<std::string> resource;
    std::optional<std::string> installed;
    bool expected;
  };
  // The "not UTF-8" case has equal bytes on both sides and still gives false, so the texts must
  // also decode as UTF-8 to count as equal.
  const std::vector<Case> cases = {
      {"equal", "#!/bin/bash\necho hi\n", "#!/bin/bash\necho hi\n", true},
      {"one byte differs", "#!/bin/bash\necho hi\n", "#!/bin/bash\necho ho\n", false},
      {"installed missing", "#!/bin/bash\n", std::nullopt, false},
      {"resource missing", std::nullopt, "#!/bin/bash\n", false},
      {"not UTF-8", "echo \xff\n", "echo \xff\n", false},
  };
  // Each case gets a fresh sandbox so files written by one case cannot be seen by the next.
  for (const auto& c : cases) {
    Sandbox box;
    if (c.resource) box.write_resource_script(*c.resource);
    if (c.installed) write_file(box.layout.script_path, *c.installed);
    EXPECT_EQ(is_script_up_to_date(box.handle()), c.expected) << c.name;
  }
}

// Only the second candidate location is written. The up-to-date check therefore shows that it uses
// the same lookup order as resolve_runtime_script_path.
TEST(ScriptUpToDate, second_resource_candidate_is_used) {
  Sandbox box;
  write_file(box.root / "resources" / "resources" / "macos" / "scripts" / "mac_service.sh", "x\n");
  write_file(box.layout.script_path, "x\n");
  EXPECT_TRUE(is_script_up_to_date(box.handle()));
  auto found = resolve_runtime_script_path(box.handle());
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, box.root / "resources" / "resources" / "macos" / "scripts" / "mac_service.sh");
}

// What every failing set-up must leave: no set-up directory, no prompt shown
// (unless the prompt itself failed), nothing installed.
void expect_nothing_left(const Sandbox& box, bool prompted) {
  // An empty temp listing means the mkdtemp set-up directory was removed again.
  EXPECT_TRUE(box.temp_entries().empty());
  // The fake prompt counts as called only when the prompt itself was the step that failed.
  EXPECT_EQ(box.calls("pkexec").size(), prompted ? 1u : 0u);
  EXPECT_FALSE(fs::exists(box.layout.script_path));
  EXPECT_FALSE(fs::exists(box.layout.sudoers_file));
}

// The account is also invalid here, yet the missing resource copy is the error reported, so that
// lookup comes first. The temp directory is never even created.
TEST(PrivilegedSetup, missing_resource_copy_fails_first) {
  Sandbox box;
  box.layout.account = "9lives";  // also wrong, but checked later
  auto result = run_runtime_with_sudo(box.handle(), "start", kExe, std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), app_error("MAC_RUNTIME_SCRIPT_NOT_FOUND", "Cannot locate macOS runtime setup script"));
  expect_nothing_left(box, false);
  EXPECT_FALSE(fs::exists(box.layout.temp_dir));
}

// The bad paths are a newline that would start a new rule line, bytes that are not UTF-8, and a
// tab.
TEST(PrivilegedSetup, unsafe_path_refused_before_any_file_is_written) {
  for (std::string bad : {std::string("/data/evil\nALL ALL=(ALL) NOPASSWD: ALL"), std::string("/data/\xff/sing-box"),
                          std::string("/data/tab\there")}) {
    // Each bad path is tried once as the binary and once as the config, because both go into the
    // rule.
    for (bool as_config : {false, true}) {
      Sandbox box;
      box.write_resource_script("#!/bin/bash\n");
      box.layout.account = "9lives";  // checked after the paths
      auto result = run_runtime_with_sudo(box.handle(), "start", as_config ? kExe : fs::path(bad),
                                          as_config ? fs::path(bad) : kConfig);
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().code, "SUDOERS_PATH_INVALID");
      // The details carry the lossy UTF-8 form so the invalid bytes can still be placed in a JSON
      // string.
      EXPECT_EQ(result.error().details->at("path"), utf8_lossy(bad));
      expect_nothing_left(box, false);
      // The path check runs before the temp directory is created, so nothing is written for a
      // refused path.
      EXPECT_FALSE(fs::exists(box.layout.temp_dir));
    }
  }
}

// A regular file sits where the temp directory should be, so creating the set-up directory under
// it fails.
TEST(PrivilegedSetup, temp_directory_that_cannot_be_made) {
  Sandbox box;
  box.write_resource_script("#!/bin/bash\n");
  write_file(box.layout.temp_dir, "a file where the directory should be");
  auto result = run_runtime_with_sudo(box.handle(), "stop", std::nullopt, std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "SUDO_PROMPT_BOOTSTRAP_FAILED");
  EXPECT_EQ(result.error().message, "Failed to prepare macOS privileged bootstrap temp directory");
  const Json& d = *result.error().details;
  EXPECT_EQ(d.size(), 2u);
  // The reported path is the mkdtemp template with its XXXXXX still in place, because no directory
  // was created. Only the path and the reason are given, hence size 2.
  EXPECT_TRUE(std::regex_match(d["path"].get<std::string>(),
                               std::regex(".*/tmp/tarv-vpn-[0-9]+-XXXXXX")));
  EXPECT_FALSE(d["reason"].get<std::string>().empty());
  EXPECT_EQ(box.calls("pkexec").size(), 0u);
}

// The temp directory exists by the time the account is checked. Only the set-up directory inside
// it is removed again, as the last line checks.
TEST(PrivilegedSetup, invalid_account_refused_and_directory_removed) {
  Sandbox box;
  box.write_resource_script("#!/bin/bash\n");
  box.layout.account = "9lives";
  // Also a start without a configuration: the account is checked first.
  auto result = run_runtime_with_sudo(box.handle(), "start", kExe, std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), app_error("SUDOERS_USER_INVALID", "Current macOS username is not valid for sudoers rule"));
  expect_nothing_left(box, false);
  EXPECT_TRUE(fs::exists(box.layout.temp_dir));
}

// The watch file points the fake prompt at the temp directory, so the set-up directory as it
// looked while the prompt ran can be read afterwards from pkexec.seen.
TEST(PrivilegedSetup, sudo_user_and_user_do_not_choose_the_account) {
  Sandbox box;
  box.write_resource_script("#!/bin/bash\n");
  write_file(box.bin / "pkexec.watch", box.layout.temp_dir.string());
  box.script("pkexec", 0);
  const char* old_user = std::getenv("USER");
  const std::string saved_user = old_user ? old_user : "";
  ::setenv("SUDO_USER", "mallory", 1);
  ::setenv("USER", "mallory", 1);
  auto result = run_runtime_with_sudo(box.handle(), "stop", std::nullopt, std::nullopt);
  ::unsetenv("SUDO_USER");
  if (old_user) ::setenv("USER", saved_user.c_str(), 1); else ::unsetenv("USER");
  ASSERT_TRUE(result) << result.error();
  auto seen = fs::directory_iterator(box.bin / "pkexec.seen")->path();
  std::string rule = read_file(seen / "tarv-vpn.sudoers");
  EXPECT_EQ(rule.find("mallory"), std::string::npos);
  // The rule line starts after a newline with the name of the real user id, so the environment has
  // no say in the account.
  EXPECT_NE(rule.find("\n" + *real_user_name() + " ALL=(root) NOPASSWD: "), std::string::npos);
}

// With a valid account, the missing config path is found only after the set-up has begun, and the
// cleanup still removes everything.
TEST(PrivilegedSetup, start_without_configuration_fails_after_staging) {
  Sandbox box;
  box.write_resource_script("#!/bin/bash\n");
  box.layout.account = "john.doe";
  auto result = run_runtime_with_sudo(box.handle(), "start", kExe, std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), app_error("VALIDATION_ERROR", "sing-box binary path and config path are required"));
  expect_nothing_left(box, false);
}

TEST(PrivilegedSetup, staged_rule_that_cannot_be_written) {
  Sandbox box;
  box.write_resource_script("#!/bin/bash\n");
  // A temporary directory so deep that the set-up directory still fits in a
  // path but the rule file inside it does not.
  const std::size_t setup_name = std::string("/tarv-vpn-") .size() + std::to_string(now_ms()).size() + 7;
  const std::size_t target = 4095 - setup_name - 5;
  fs::path deep = box.root;
  // Each step adds one slash plus a component. Components are 200 long while more than 255 remain,
  // staying under the 255-byte name limit, and the last one takes exactly the room left, so the
  // loop ends at exactly target.
  while (deep.native().size() + 1 < target) {
    std::size_t room = target - deep.native().size() - 1;
    deep /= std::string(room > 255 ? 200 : room, 'd');
  }
  ASSERT_EQ(deep.native().size(), target);
  fs::create_directories(deep);
  box.layout.temp_dir = deep;
  auto result = run_runtime_with_sudo(box.handle(), "stop", std::nullopt, std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "SUDO_PROMPT_BOOTSTRAP_FAILED");
  EXPECT_EQ(result.error().message, "Failed to write macOS sudoers bootstrap file");
  const Json& d = *result.error().details;
  EXPECT_TRUE(d["path"].get<std::string>().ends_with("/tarv-vpn.sudoers"));
  EXPECT_EQ(d["reason"], "File name too long");
  EXPECT_TRUE(fs::is_empty(deep));
  EXPECT_EQ(box.calls("pkexec").size(), 0u);
}

// The prompt binary cannot be started, so the fake is never called and the count stays 0.
TEST(PrivilegedSetup, prompt_that_cannot_start) {
  Sandbox box;
  box.write_resource_script("#!/bin/bash\n");
  box.layout.admin_prompt = (box.root / "no-such-pkexec").string();
  auto result = run_runtime_with_sudo(box.handle(), "stop", std::nullopt, std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "SUDO_PROMPT_BOOTSTRAP_FAILED");
  EXPECT_EQ(result.error().message, "Failed to run macOS privileged bootstrap command");
  const Json& d = *result.error().details;
  EXPECT_EQ(d["command"], box.layout.admin_prompt);
  ASSERT_EQ(d["args"].size(), 3u);
  EXPECT_EQ(d["args"][0], "/bin/bash");
  EXPECT_EQ(d["args"][1], "-c");
  // The prompt always runs bash -c with the whole chain joined into one string.
  EXPECT_TRUE(d["args"][2].get<std::string>().starts_with("set -euo pipefail && "));
  EXPECT_EQ(d["reason"], "No such file or directory");
  expect_nothing_left(box, false);
}

TEST(PrivilegedSetup, cancelled_prompt_reports_status_and_stderr) {
  Sandbox box;
  box.write_resource_script("#!/bin/bash\n");
  // 126 is the status the fake returns for a dismissed prompt.
  box.script("pkexec", 126, "Error executing command as another user: Request dismissed\n");
  auto result = run_runtime_with_sudo(box.handle(), "start", kExe, kConfig);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "SUDO_PROMPT_BOOTSTRAP_FAILED");
  EXPECT_EQ(result.error().message, "macOS privileged runtime command failed");
  const Json& d = *result.error().details;
  EXPECT_EQ(d["command"], box.layout.admin_prompt);
  EXPECT_EQ(d["status"], 126);
  EXPECT_EQ(d["stdout"], "");
  // The trailing newline of stderr is dropped in the details.
  EXPECT_EQ(d["stderr"], "Error executing command as another user: Request dismissed");
  EXPECT_EQ(d["args"].size(), 3u);
  expect_nothing_left(box, true);
}

// This is the success path. The fake prompt snapshots the set-up directory while it runs, which
// allows checking its modes and the rule text written there.
TEST(PrivilegedSetup, prompt_runs_the_chain_with_a_private_staged_rule) {
  Sandbox box;
  box.write_resource_script("#!/bin/bash\n");
  box.layout.account = "john.doe";
  write_file(box.bin / "pkexec.watch", box.layout.temp_dir.string());
  box.script("pkexec", 0);
  auto result = run_runtime_with_sudo(box.handle(), "start", kExe, kConfig);
  ASSERT_TRUE(result) << result.error();
  // The set-up directory is removed after success as well.
  EXPECT_TRUE(box.temp_entries().empty());

  // While the prompt ran: one mkdtemp directory (0700) holding the rule (0600).
  std::vector<fs::path> seen;
  for (const auto& e : fs::directory_iterator(box.bin / "pkexec.seen")) seen.push_back(e.path());
  ASSERT_EQ(seen.size(), 1u);
  // The six trailing characters are the ones mkdtemp fills in for XXXXXX.
  EXPECT_TRUE(std::regex_match(seen[0].filename().string(), std::regex("tarv-vpn-[0-9]+-[A-Za-z0-9]{6}")));
  EXPECT_EQ(fs::status(seen[0]).permissions() & fs::perms::all, fs::perms::owner_all);
  const fs::path staged_copy = seen[0] / "tarv-vpn.sudoers";
  EXPECT_EQ(fs::status(staged_copy).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  auto start = *script_command_args(box.layout, box.layout.script_path, "start", kExe, kConfig);
  // A start run stages a rule allowing both the stop line and this exact start line.
  EXPECT_EQ(read_file(staged_copy), sudoers_rule_text("john.doe", {stop_line(box.layout), start}));

  auto calls = box.calls("pkexec");
  ASSERT_EQ(calls.size(), 1u);
  // The prompt's single argument list must be exactly the joined chain built from the same layout,
  // resource copy, staged rule text and start line.
  const auto chain = privileged_setup_chain(box.layout, box.resource_script(), read_file(staged_copy), start);
  EXPECT_EQ(calls[0], admin_prompt_args(box.layout, join_setup_chain(chain)));
}

TEST(PrivilegedSetup, path_a_rule_could_re_split_goes_through_the_prompt_every_time) {
  // sudo joins a rule's words with blanks, so such a path could be re-split
  // into other options; it is never written into a rule.
  for (const std::string dir : {"/data/my dir", "/data/a,b", "/data/x=y", "/data/*", "/data/#1", "/data/a -r /etc"}) {
    Sandbox box;
    box.write_resource_script("#!/bin/bash\n");
    box.layout.account = "john.doe";
    write_file(box.bin / "pkexec.watch", box.layout.temp_dir.string());
    box.script("pkexec", 0);
    box.script("sudo", 0);
    const fs::path exe = kExe;
    const fs::path config = fs::path(dir) / "config.json";

    auto sudo_run = run_runtime_noninteractive(box.handle(), "start", exe, config);
    ASSERT_TRUE(sudo_run) << dir;
    // The sudo run is not even attempted. It returns false rather than an error, so the caller
    // goes on to the prompt.
    EXPECT_FALSE(*sudo_run) << dir;
    EXPECT_TRUE(box.calls("sudo").empty()) << dir;

    ASSERT_TRUE(run_runtime_with_sudo(box.handle(), "start", exe, config)) << dir;
    auto seen = fs::directory_iterator(box.bin / "pkexec.seen")->path();
    const std::string stop_only = sudoers_rule_text("john.doe", {stop_line(box.layout)});
    // The staged rule keeps only the stop line, while the chain still runs the unsafe start line
    // once as root through the prompt.
    EXPECT_EQ(read_file(seen / "tarv-vpn.sudoers"), stop_only) << dir;
    auto start = *script_command_args(box.layout, box.layout.script_path, "start", exe, config);
    auto calls = box.calls("pkexec");
    ASSERT_EQ(calls.size(), 1u) << dir;
    EXPECT_EQ(calls[0], admin_prompt_args(box.layout, join_setup_chain(privileged_setup_chain(
                                                          box.layout, box.resource_script(), stop_only, start))))
        << dir;
  }
}

// The file is overwritten after write_resource_script prepared it, so its contents no longer match
// the digest the layout expects.
TEST(PrivilegedSetup, changed_helper_copy_is_never_offered_to_root) {
  Sandbox box;
  box.write_resource_script("#!/bin/bash\necho built\n");
  write_file(box.resource_script(), "#!/bin/bash\necho changed\n");
  auto result = run_runtime_with_sudo(box.handle(), "start", kExe, kConfig);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "MAC_RUNTIME_SCRIPT_MISMATCH");
  EXPECT_EQ(result.error().message, "Runtime setup script does not match this client build");
  EXPECT_EQ(result.error().details->at("path"), box.resource_script().string());
  expect_nothing_left(box, false);
  // The digest check happens before the temp directory is created.
  EXPECT_FALSE(fs::exists(box.layout.temp_dir));
}

TEST(PrivilegedSetup, stop_rule_holds_only_the_stop_line) {
  Sandbox box;
  box.write_resource_script("#!/bin/bash\n");
  box.layout.account = "john.doe";
  write_file(box.bin / "pkexec.watch", box.layout.temp_dir.string());
  box.script("pkexec", 0);
  // Paths given with "stop" are ignored, so the rule gains no start line.
  ASSERT_TRUE(run_runtime_with_sudo(box.handle(), "stop", kExe, kConfig));
  auto seen = fs::directory_iterator(box.bin / "pkexec.seen")->path();
  EXPECT_EQ(read_file(seen / "tarv-vpn.sudoers"), sudoers_rule_text("john.doe", {stop_line(box.layout)}));
}

}  // namespace
}  // namespace tarv
