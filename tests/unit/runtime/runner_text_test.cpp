// The pure texts of the privileged runner: command lines, shell and
// AppleScript quoting, the sudoers rule (checked by the real visudo and read
// back by the real cvtsudoers) and the set-up chain.
#include "platform/privileged_layout.h"
#include "platform/privileged_settings.h"
#include "platform/process.h"
#include "runtime/privileged_runner.h"
#include "sandbox.h"

#include <fnmatch.h>
#include <gtest/gtest.h>

namespace tarv {
namespace {

using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;

// Runs of characters other than letters and digits become one '-', and leading or trailing dashes
// are dropped: "My App!" becomes "My-App", "--a__b--c" becomes "a-b-c".
TEST(PrivilegedPaths, slug_and_production_layout) {
  EXPECT_EQ(platform::name_slug("tarv"), "tarv");
  EXPECT_EQ(platform::name_slug("My App!"), "My-App");
  EXPECT_EQ(platform::name_slug("--a__b--c"), "a-b-c");
  EXPECT_EQ(platform::app_name_slug(), "tarv");

  EXPECT_EQ(mac_privileged_script_dir(), "/usr/local/libexec/tarv");
  EXPECT_EQ(mac_privileged_script_path(), "/usr/local/libexec/tarv/mac_service.sh");
  EXPECT_EQ(mac_sudoers_file_path(), "/etc/sudoers.d/tarv-vpn");
  const auto layout = platform::production_privileged_layout();
  EXPECT_EQ(layout.run_dir, "/run/tarv-vpn");
  EXPECT_EQ(layout.log_file, "/var/log/tarv-vpn-sing-box.log");
  EXPECT_EQ(layout.sudoers_dir, "/etc/sudoers.d");
  // sudo skips rule files whose name holds a '.', so the check copy is inert.
  EXPECT_EQ(layout.sudoers_staging, "/etc/sudoers.d/tarv-vpn.checking");
  EXPECT_EQ(layout.script_staging, "/usr/local/libexec/tarv/mac_service.sh.checking");
  EXPECT_EQ(layout.sha256sum, "/usr/bin/sha256sum");
  // The expected helper digest is fixed at build time.
  EXPECT_EQ(layout.helper_sha256, TARV_HELPER_SHA256);
  EXPECT_EQ(layout.bash, "/bin/bash");
  EXPECT_EQ(layout.sudo, "/usr/bin/sudo");
  EXPECT_EQ(layout.admin_prompt, "/usr/bin/pkexec");
  EXPECT_EQ(layout.install, "/usr/bin/install");
  EXPECT_EQ(layout.visudo, "/usr/sbin/visudo");
  EXPECT_EQ(layout.owner, "root");
  EXPECT_EQ(layout.group, "root");
  EXPECT_FALSE(layout.account.has_value());
  // By default the set-up directory is created under the system temp directory.
  EXPECT_EQ(layout.temp_dir, fs::temp_directory_path());
}

TEST(PrivilegedText, script_command_args_goldens) {
  const auto layout = platform::production_privileged_layout();
  const fs::path script = "/usr/local/libexec/tarv/mac_service.sh";
  auto start = script_command_args(layout, script, "start", fs::path("/data/sing-box/bin/sing-box"),
                                   fs::path("/data/sing-box/config.json"));
  ASSERT_TRUE(start);
  // A start line is interpreter, script, -m mode, -b binary, -c config, then -r run dir and -l log
  // file. Stop leaves out -b and -c.
  EXPECT_EQ(*start, (std::vector<std::string>{"/bin/bash", "/usr/local/libexec/tarv/mac_service.sh", "-m",
                                              "start", "-b", "/data/sing-box/bin/sing-box", "-c",
                                              "/data/sing-box/config.json", "-r", "/run/tarv-vpn", "-l",
                                              "/var/log/tarv-vpn-sing-box.log"}));
  const std::vector<std::string> stop{"/bin/bash", "/usr/local/libexec/tarv/mac_service.sh", "-m", "stop",
                                      "-r", "/run/tarv-vpn", "-l", "/var/log/tarv-vpn-sing-box.log"};
  EXPECT_EQ(*script_command_args(layout, script, "stop", std::nullopt, std::nullopt), stop);
  // Paths given with another mode are ignored.
  EXPECT_EQ(*script_command_args(layout, script, "stop", fs::path("/x"), fs::path("/y")), stop);

  // Any start missing one or both paths is refused with the same validation error.
  for (auto [exe, config] : {std::pair<OptionalPath, OptionalPath>{fs::path("/x"), std::nullopt},
                             {std::nullopt, fs::path("/y")},
                             {std::nullopt, std::nullopt}}) {
    auto missing = script_command_args(layout, script, "start", exe, config);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), app_error("VALIDATION_ERROR", "sing-box binary path and config path are required"));
  }
}

TEST(PrivilegedText, quote_for_shell_goldens_and_bash_reads_them_back) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"it's", "'it'\\''s'"},
      {"", "''"},
      {"a b", "'a b'"},
      {"$HOME `id` $(id)", "'$HOME `id` $(id)'"},
      {"back\\slash\\", "'back\\slash\\'"},
      {"\"double\"", "'\"double\"'"},
      {"line\nbreak", "'line\nbreak'"},
      {"''", "''\\'''\\'''"},
      {"*?[a] ~ ; & | #", "'*?[a] ~ ; & | #'"},
  };
  // Every quoted form is also fed to a real bash printf %s, so the golden is checked against how
  // bash reads it, not only against a string.
  for (const auto& [text, quoted] : cases) {
    EXPECT_EQ(quote_for_shell(text), quoted) << text;
    auto out = platform::execute_command("/bin/bash", {"-c", "printf %s " + quote_for_shell(text)});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->stdout_bytes, text);
  }
}

TEST(PrivilegedText, apple_script_escapes_backslashes_before_quotes) {
  // Backslashes are doubled first so the backslashes added before quotes are not doubled again.
  // The input \" therefore becomes \\\", three backslashes and the quote.
  EXPECT_EQ(apple_script_string_escape("C:\\dir"), "C:\\\\dir");
  EXPECT_EQ(apple_script_string_escape("say \"hi\""), "say \\\"hi\\\"");
  // A backslash before a quote: the backslash doubled, then the quote escaped.
  EXPECT_EQ(apple_script_string_escape("\\\""), "\\\\\\\"");
  // The chain is escaped and wrapped in a do shell script command that runs with administrator
  // privileges under the "VPN TUN" prompt.
  EXPECT_EQ(apple_script_for_chain("set -euo pipefail && '/bin/bash' 'a\\b' \"q\""),
            "do shell script \"set -euo pipefail && '/bin/bash' 'a\\\\b' \\\"q\\\"\" "
            "with administrator privileges with prompt \"VPN TUN\"");
}

TEST(PrivilegedText, sudoers_user_names) {
  // Names may start with a letter or underscore, but not with a digit, dash or dot. Blanks,
  // commas, '#', ':', newlines and non-ASCII letters are refused.
  for (const char* good : {"_mbsetupuser", "john.doe", "a-b_c", "root", "Z9"})
    EXPECT_TRUE(is_valid_sudoers_username(good)) << good;
  for (const char* bad : {"9lives", "", "john doe", "j\xc3\xb6rg", "-x", ".x", "a,b", "a#b", "a\nb", "ALL:x"})
    EXPECT_FALSE(is_valid_sudoers_username(bad)) << bad;
}

TEST(PrivilegedText, account_is_the_real_user_ids_name) {
  auto name = real_user_name();
  ASSERT_TRUE(name);
  // The expected name comes from id -un, so real_user_name must follow the real user id.
  auto id = platform::execute_command("/usr/bin/id", {"-un"});
  ASSERT_TRUE(id);
  EXPECT_EQ(*name + "\n", id->stdout_bytes);
}

TEST(PrivilegedText, sudoers_arguments_escaped_and_refused) {
  // Read as raw text, each backslash becomes four, and each of , : = * ? [ ] # gains one
  // backslash. The blank is left alone.
  EXPECT_EQ(sudoers_escape_argument("/a\\b,c:d=e*f?g[h]i#j k"),
            "/a\\\\\\\\b\\,c\\:d\\=e\\*f\\?g\\[h\\]i\\#j k");
  for (std::string bad : {std::string(""), std::string("/a\nb"), std::string("/a\tb"), std::string("/a\x7f"),
                          std::string("/a\xff"), std::string("/a\0b", 4)}) {
    auto refused = check_sudoers_argument(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().code, "SUDOERS_PATH_INVALID");
    EXPECT_EQ(refused.error().message, "Path is not valid for sudoers rule");
    ASSERT_TRUE(refused.error().details);
    EXPECT_TRUE(refused.error().details->contains("path"));
  }
  // Non-ASCII UTF-8 and blanks pass this check. Whether such a path may go into a rule is decided
  // separately by is_rule_safe_argument.
  EXPECT_TRUE(check_sudoers_argument("/Users/j\xc3\xb6rg/Application Support/\xe4\xb8\xad"));
}

TEST(PrivilegedText, rule_safe_arguments) {
  // Only letters, digits, non-ASCII UTF-8 and / . _ - + appear in the accepted paths. A relative
  // path is accepted too.
  for (const char* safe : {"/home/jo/.local/share/com.tarv.desktop/sing-box/config.json", "/a/b_c-d+e.f",
                           "/Users/j\xc3\xb6rg/\xe4\xb8\xad", "relative/x"})
    EXPECT_TRUE(is_rule_safe_argument(safe)) << safe;
  // Each of these could be re-split or read as a pattern by sudo.
  for (std::string unsafe : {std::string(""), std::string("/a b"), std::string("/a\tb"), std::string("-r"),
                             std::string("/x,y"), std::string("/x:y"), std::string("/x=y"), std::string("/x*"),
                             std::string("/x?"), std::string("/x[y]"), std::string("/x#y"), std::string("/x\\y"),
                             std::string("/x!y"), std::string("/x\"y"), std::string("/x'y"), std::string("/^x$"),
                             std::string("/x%y"), std::string("/x@y"), std::string("/x~y"), std::string("/x(y)"),
                             std::string("/\xff"), std::string("/a\nb")})
    EXPECT_FALSE(is_rule_safe_argument(unsafe)) << unsafe;
}

TEST(PrivilegedText, rule_text_golden) {
  const auto layout = platform::production_privileged_layout();
  const fs::path script = layout.script_path;
  auto stop = *script_command_args(layout, script, "stop", std::nullopt, std::nullopt);
  auto start = *script_command_args(layout, script, "start", fs::path("/Users/a b/x,y#1/sing-box"),
                                    fs::path("/Users/a b/c=d:e/config.json"));
  // The rule text escapes but does not filter: blanks stay as they are and ',', '#', '=' and ':'
  // get a backslash. The commands are joined by ", " after a two-line header comment.
  EXPECT_EQ(sudoers_rule_text("john.doe", {stop, start}),
            "# This file is managed by TARV.\n"
            "# It allows password-less sing-box TUN runtime control for the current account.\n"
            "john.doe ALL=(root) NOPASSWD: "
            "/bin/bash /usr/local/libexec/tarv/mac_service.sh -m stop -r /run/tarv-vpn -l "
            "/var/log/tarv-vpn-sing-box.log, "
            "/bin/bash /usr/local/libexec/tarv/mac_service.sh -m start -b /Users/a b/x\\,y\\#1/sing-box -c "
            "/Users/a b/c\\=d\\:e/config.json -r /run/tarv-vpn -l /var/log/tarv-vpn-sing-box.log\n");
}

// sudo matches "command args" of a rule by comparing the command and the
// args as a glob pattern against the words joined by single spaces.
bool sudo_would_match(const std::string& rule_command, const std::vector<std::string>& argv) {
  // The first word must equal argv[0] literally. The rest is an fnmatch pattern with no flags, so
  // '*' also matches '/' and a backslash escapes the next character.
  auto space = rule_command.find(' ');
  if (space == std::string::npos || rule_command.substr(0, space) != argv.at(0)) return false;
  std::string words;
  for (std::size_t i = 1; i < argv.size(); ++i) words += (i > 1 ? " " : "") + argv[i];
  return ::fnmatch(rule_command.substr(space + 1).c_str(), words.c_str(), 0) == 0;
}

TEST(PrivilegedText, visudo_accepts_every_rule_and_cvtsudoers_reads_the_commands_back) {
  fakes::TempDir dir;
  const auto layout = platform::production_privileged_layout();
  const std::vector<std::pair<std::string, std::string>> paths = {
      {"/data/sing-box/binaries/linux-x64/sing-box", "/data/sing-box/config.json"},
      {"/Users/a b/Application Support/sing-box", "/Users/a b/Application Support/config.json"},
      {"/x/a\\b,c:d=e", "/x/*?[z]!#hash/config.json"},
      {"/x/a\\,b\\\\", "/x/\\*\\#/config.json"},
      {"/x/'quote'\"dq\"$HOME`id`;&|<>%~", "/x/\xc3\xa9\xe4\xb8\xad/ALL/config.json"},
  };
  int n = 0;
  for (const auto& [exe, config] : paths) {
    auto stop = *script_command_args(layout, layout.script_path, "stop", std::nullopt, std::nullopt);
    auto start = *script_command_args(layout, layout.script_path, "start", fs::path(exe), fs::path(config));
    ASSERT_TRUE(check_sudoers_argument(exe));
    ASSERT_TRUE(check_sudoers_argument(config));
    const fs::path file = dir.path() / ("rule-" + std::to_string(n++));
    write_file(file, sudoers_rule_text("john.doe", {stop, start}));

    // The real visudo in check mode must accept every rule, including paths with blanks, escapes
    // and pattern characters.
    auto checked = platform::execute_command("/usr/sbin/visudo", {"-c", "-f", file.string()});
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->status, 0) << exe << "\n" << checked->stdout_bytes << checked->stderr_bytes;

    // cvtsudoers parses the same file into JSON, so the commands can be compared as sudo itself
    // reads them.
    auto parsed = platform::execute_command("/usr/bin/cvtsudoers", {"-f", "json", file.string()});
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->status, 0) << parsed->stderr_bytes;
    Json json;
    ASSERT_TRUE(parse_json(parsed->stdout_bytes, json));
    const Json& spec = json["User_Specs"].at(0);
    EXPECT_EQ(spec["User_List"], Json::parse(R"([{"username":"john.doe"}])"));
    EXPECT_EQ(spec["Host_List"], Json::parse(R"([{"hostname":"ALL"}])"));
    const Json& cmnd = spec["Cmnd_Specs"].at(0);
    EXPECT_EQ(cmnd["runasusers"], Json::parse(R"([{"username":"root"}])"));
    EXPECT_EQ(cmnd["Options"], Json::parse(R"([{"authenticate":false}])"));
    const Json& commands = cmnd["Commands"];
    ASSERT_EQ(commands.size(), 2u) << exe;
    EXPECT_TRUE(sudo_would_match(commands[0]["command"], stop)) << commands[0];
    EXPECT_TRUE(sudo_would_match(commands[1]["command"], start)) << commands[1];
    // Nothing else: another executable or the start words on the stop line.
    auto other = start;
    // Index 5 is the binary path (bash, script, -m, start, -b, binary), so changing it must stop
    // the start rule from matching.
    other[5] += "x";
    EXPECT_FALSE(sudo_would_match(commands[1]["command"], other));
    EXPECT_FALSE(sudo_would_match(commands[0]["command"], start));
  }
}

TEST(PrivilegedText, setup_chain_golden) {
  auto layout = platform::production_privileged_layout();
  auto helper = *script_command_args(layout, layout.script_path, "start", fs::path("/d/it's/sing-box"),
                                     fs::path("/d/config.json"));
  const std::string rule = "# r\nme ALL=(root) NOPASSWD: /bin/bash /it's\n";
  // A fixed digest of 64 'a's keeps the golden independent of the build's helper digest.
  layout.helper_sha256 = std::string(64, 'a');
  auto chain = privileged_setup_chain(layout, "/app/resources/macos/scripts/mac_service.sh", rule, helper);
  // The chain walks the ancestors of the install directory (each existing one must be owned by
  // root or the caller and be sticky or not writable by group or others), then copies the helper
  // into a fresh 600 staging file without following links and compares its digest before moving it
  // in place. It then writes the rule under umask 0227 with noclobber, checks it with visudo,
  // moves it in place, and finally runs the helper line.
  const std::vector<std::string> expected = {
      "set -euo pipefail",
      "trusted_location() { local d; d=$(/usr/bin/realpath -m -- \"$1\") || return 1; "
      "while [ \"$d\" != / ]; do d=$(/usr/bin/dirname -- \"$d\"); "
      "if [ -e \"$d\" ]; then [ -n \"$(/usr/bin/find \"$d\" -maxdepth 0 \\( -user 0 -o -user \"$(/usr/bin/id -u)\" "
      "\\) \\( -perm -1000 -o \\( ! -perm -020 ! -perm -002 \\) \\) -print)\" ] || return 1; fi; done; }",
      "{ trusted_location '/usr/local/libexec/tarv' || { echo 'helper install directory is not in a place only root "
      "controls' >&2; exit 1; }; }",
      "'/usr/bin/install' -d -o 'root' -g 'root' -m 755 '/usr/local/libexec/tarv'",
      "/bin/rm -f '/usr/local/libexec/tarv/mac_service.sh.checking'",
      "'/usr/bin/install' -o 'root' -g 'root' -m 600 /dev/null '/usr/local/libexec/tarv/mac_service.sh.checking'",
      "{ /bin/dd if='/app/resources/macos/scripts/mac_service.sh' of='/usr/local/libexec/tarv/mac_service.sh.checking' "
      "iflag=nofollow,nonblock conv=notrunc,nocreat bs=65536 count=16 status=none 2>/dev/null || { /bin/rm -f "
      "'/usr/local/libexec/tarv/mac_service.sh.checking'; echo 'helper copy cannot be taken: a link or not a plain "
      "file' >&2; exit 1; }; }",
      "{ [ \"$('/usr/bin/sha256sum' <'/usr/local/libexec/tarv/mac_service.sh.checking' | /usr/bin/cut -c1-64)\" = '" +
          std::string(64, 'a') +
          "' ] || { /bin/rm -f '/usr/local/libexec/tarv/mac_service.sh.checking'; echo 'helper copy does not match "
          "this client' >&2; exit 1; }; }",
      "/bin/chmod 755 '/usr/local/libexec/tarv/mac_service.sh.checking'",
      "'/bin/mv' -f '/usr/local/libexec/tarv/mac_service.sh.checking' '/usr/local/libexec/tarv/mac_service.sh'",
      "'/usr/bin/install' -d -o 'root' -g 'root' -m 755 '/etc/sudoers.d'",
      "/bin/rm -f '/etc/sudoers.d/tarv-vpn.checking'",
      "(umask 0227 && set -C && printf '%s' '# r\nme ALL=(root) NOPASSWD: /bin/bash /it'\\''s\n' "
      ">'/etc/sudoers.d/tarv-vpn.checking')",
      "'/usr/sbin/visudo' -c -f '/etc/sudoers.d/tarv-vpn.checking'",
      "'/bin/mv' -f '/etc/sudoers.d/tarv-vpn.checking' '/etc/sudoers.d/tarv-vpn'",
      "'/bin/bash' '/usr/local/libexec/tarv/mac_service.sh' '-m' 'start' '-b' '/d/it'\\''s/sing-box' '-c' "
      "'/d/config.json' '-r' '/run/tarv-vpn' '-l' '/var/log/tarv-vpn-sing-box.log'",
  };
  EXPECT_EQ(chain, expected);
  std::string joined = join_setup_chain(chain);
  // 21 is the length of "set -euo pipefail" plus " && ", which shows the steps are joined with &&.
  EXPECT_EQ(joined.substr(0, 21), "set -euo pipefail && ");
  EXPECT_EQ(admin_prompt_args(layout, joined), (std::vector<std::string>{"/bin/bash", "-c", joined}));

  // Without a rule text the rule file is left alone.
  auto no_rule = privileged_setup_chain(layout, "/app/resources/macos/scripts/mac_service.sh", std::nullopt, helper);
  std::vector<std::string> without_rule_steps = expected;
  // This drops the four rule steps from removing the stale staging copy through the final mv. The
  // sudoers.d directory step and the helper run stay.
  without_rule_steps.erase(without_rule_steps.end() - 5, without_rule_steps.end() - 1);
  EXPECT_EQ(no_rule, without_rule_steps);
}

TEST(PrivilegedText, configured_helper_carries_the_build_digest_and_the_production_places) {
  const fs::path configured = fs::path(TARV_BINARY_DIR) / "resources" / "macos" / "scripts" / "mac_service.sh";
  const auto layout = platform::production_privileged_layout();
  const std::string text = read_file(configured);
  // The configured helper must be exactly the template filled with the build's sing-box digest and
  // the production run dir and log file.
  EXPECT_EQ(text, testing::helper_script_for(TARV_SINGBOX_SHA256, layout.run_dir, layout.log_file));
  // The client installs exactly this copy, and the one it ships is it.
  EXPECT_EQ(testing::sha256_hex(text), TARV_HELPER_SHA256);
  EXPECT_EQ(read_file(fs::path(TARV_BINARY_DIR) / "src" / "resources" / "macos" / "scripts" / "mac_service.sh"), text);
}

}  // namespace
}  // namespace tarv
