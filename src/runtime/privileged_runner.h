#pragma once
// Runs the helper script "mac_service.sh" as root: through `sudo -n` while the
// installed root-owned copy equals the resource copy and the password-less
// rule covers the command line, otherwise through the administrator prompt,
// which installs the helper and the rule and then runs the same command line.
// Every operation blocks its thread until the started process has exited.
#include "core/app_error.h"
#include "core/app_handle.h"
#include "platform/privileged_layout.h"

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tarv {

using platform::PrivilegedLayout;
using OptionalPath = std::optional<std::filesystem::path>;

// The layout the handle carries, else the production one.
PrivilegedLayout privileged_layout(const AppHandle& app);

std::string mac_privileged_script_dir();
std::string mac_privileged_script_path();
std::string mac_sudoers_file_path();

// The helper's resource copy: <resources>/macos/scripts/mac_service.sh, else
// <resources>/resources/macos/scripts/mac_service.sh.
Result<std::filesystem::path> resolve_runtime_script_path(const AppHandle& app);

// True exactly when the installed helper and the resource copy are readable
// UTF-8 texts equal byte for byte.
bool is_script_up_to_date(const AppHandle& app);

// bash, script, -m mode, [-b exe -c config for "start"], -r run dir, -l log file.
Result<std::vector<std::string>> script_command_args(const PrivilegedLayout& layout,
                                                     const std::filesystem::path& script,
                                                     std::string_view mode, const OptionalPath& executable,
                                                     const OptionalPath& config);

// One single-quoted shell word.
std::string quote_for_shell(std::string_view text);

bool is_valid_sudoers_username(std::string_view name);
// The login name of the real user id; none when it cannot be looked up.
std::optional<std::string> real_user_name();

// One rule argument that sudo matches literally.
std::string sudoers_escape_argument(std::string_view argument);
// Whether a rule may name this argument. sudo compares a rule's arguments as
// one blank-joined text, so a blank, a character sudo treats specially or a
// word starting with "-" would let the account split the words into other
// options; such a command line runs through the administrator prompt every
// time instead. True for non-empty UTF-8 of ASCII letters, digits, "/", ".",
// "_", "-", "+" and non-ASCII characters, not starting with "-".
bool is_rule_safe_argument(std::string_view argument);
// Refuses, before anything is written, what a rule line cannot carry safely:
// empty text, invalid UTF-8, control characters.
Status check_sudoers_argument(std::string_view argument);
// The staged rule file: two comment lines and one rule naming the stop line
// and, for a start with both paths, the start line.
std::string sudoers_rule_text(std::string_view account,
                              const std::vector<std::vector<std::string>>& command_lines);

// The set-up commands, joined with " && " by the caller. Root checks that
// no other account controls a directory above the install directory, copies
// the helper into a root-owned place and installs it only when that copy has
// the layout's helper digest. The chain itself carries the rule text and root
// writes it, so no file a user process could rewrite while the prompt waits is
// installed; without a rule text the rule file is left as it is.
std::vector<std::string> privileged_setup_chain(const PrivilegedLayout& layout,
                                                const std::filesystem::path& resource_script,
                                                const std::optional<std::string>& rule_text,
                                                const std::vector<std::string>& helper_args);
std::string join_setup_chain(const std::vector<std::string>& commands);

// The same chain as an AppleScript with the administrator prompt "VPN TUN".
std::string apple_script_string_escape(std::string_view text);
std::string apple_script_for_chain(std::string_view chain);
// The arguments of the administrator prompt program here: bash -c <chain>.
std::vector<std::string> admin_prompt_args(const PrivilegedLayout& layout, std::string_view chain);

// Both runs name the executable and the configuration at their real place
// (links resolved): root refuses a link on the way to either.
//
// "-n" + the helper command line through sudo: true on exit status 0, false on
// any other outcome of a process that ran, an error when sudo cannot start.
// False without running anything when no rule may name the command line.
//
// A stop ends either run early: the child is killed and reaped, and the run
// fails with the process layer's "stopped" error.
Result<bool> run_runtime_noninteractive(const AppHandle& app, std::string_view mode,
                                        const OptionalPath& executable, const OptionalPath& config,
                                        std::stop_token stop = {});

// The privileged set-up through the administrator prompt, then the command.
// The helper's resource copy must have the layout's helper digest; the rule
// names only the command lines that is_rule_safe_argument allows.
Status run_runtime_with_sudo(const AppHandle& app, std::string_view mode, const OptionalPath& executable,
                             const OptionalPath& config, std::stop_token stop = {});

}  // namespace tarv
