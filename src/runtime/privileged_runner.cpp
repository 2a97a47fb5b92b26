/*
 * Runs the bundled helper script as root in one of two ways: a non-interactive sudo call, or an
 * administrator prompt that first installs the helper and a password-less sudoers rule. Both ways
 * resolve the executable and configuration to their real place and build the helper command line
 * with script_command_args. They pass argument vectors to platform::execute_command. The prompt
 * way goes further before it builds the shell chain that root runs. It checks the resource copy's
 * SHA-256 against the layout's digest and checks every argument and the account name. It also
 * stages a reference copy of the rule in a fresh temporary directory that RemoveOnExit deletes.
 */
#include "runtime/privileged_runner.h"

#include "core/values.h"
#include "platform/process.h"
#include "platform/shell.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <unistd.h>

namespace tarv {
namespace fs = std::filesystem;
namespace {

// Appears in the first comment line of the generated rule file.
constexpr std::string_view kProductName = "TARV";
// Inserted into the AppleScript without escaping.
constexpr std::string_view kPromptText = "VPN TUN";

// Removes the set-up directory on every way out of the set-up.
struct RemoveOnExit {
  // Empty means nothing to remove; it is set only after mkdtemp has created the directory.
  fs::path path;
  // Uses the error-code overload so a failed removal cannot throw out of a destructor; remove_all
  // deletes the whole tree.
  ~RemoveOnExit() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

// Reads the whole file in binary mode. An empty file gives an empty string, because only badbit on
// the input stream counts as a read failure.
std::optional<std::string> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(text).str();
}

// Gives none for an unreadable file and also for content that is not valid UTF-8.
std::optional<std::string> read_utf8_file(const fs::path& path) {
  auto bytes = read_bytes(path);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  return bytes;
}

// Produces lowercase hex, two characters per digest byte, so 64 characters for SHA-256. On a
// digest failure it returns an empty string, which never equals a non-empty expected digest.
std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    // The high nibble comes first: byte 0xa3 becomes "a3".
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

// The helper refuses a link anywhere on the way to the executable and the
// configuration, so they are named at their real place; links in the user's
// own directories (a moved home, say) keep working.
OptionalPath real_place(const OptionalPath& path) {
  // An absent path passes through unchanged.
  if (!path) return path;
  std::error_code ec;
  // weakly_canonical resolves links in the part that exists and normalizes any missing tail
  // lexically.
  fs::path real = fs::weakly_canonical(*path, ec);
  // On any error, or an empty result, the path is used as given.
  if (ec || real.empty()) return path;
  return real;
}

// Whether a rule may name the command line built from these values (the
// options between them are fixed words).
bool rule_may_name(const PrivilegedLayout& layout, const OptionalPath& executable, const OptionalPath& config) {
  // The mode and the option words are constants and are not checked here. A single failing value
  // rejects the whole command line.
  std::vector<std::string> values{layout.bash, layout.script_path, layout.run_dir, layout.log_file};
  if (executable) values.push_back(path_to_string(*executable));
  if (config) values.push_back(path_to_string(*config));
  for (const auto& v : values)
    if (!is_rule_safe_argument(v)) return false;
  return true;
}

// A shell function for the set-up chain: succeeds when every existing
// directory above the real place of its argument belongs to root (or the
// account running the chain) and only its owner writes into it, unless it is
// sticky.
constexpr std::string_view kTrustedLocationFunction =
    "trusted_location() { local d; d=$(/usr/bin/realpath -m -- \"$1\") || return 1; "
    "while [ \"$d\" != / ]; do d=$(/usr/bin/dirname -- \"$d\"); "
    "if [ -e \"$d\" ]; then [ -n \"$(/usr/bin/find \"$d\" -maxdepth 0 \\( -user 0 -o -user \"$(/usr/bin/id -u)\" \\) "
    "\\( -perm -1000 -o \\( ! -perm -020 ! -perm -002 \\) \\) -print)\" ] || return 1; fi; done; }";

// Puts the separator only between parts, so one part gives itself and an empty vector gives "".
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

Status write_new_file(const fs::path& path, std::string_view content) {
  // O_EXCL fails if the name already exists and O_NOFOLLOW refuses a link as the last component.
  // The file is created with mode 0600.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  // The empty code is replaced by the caller, which wraps the message in its own error.
  if (fd < 0) return fail("", std::strerror(errno));
  std::size_t done = 0;
  // write may store fewer bytes than asked, so the loop continues from the offset reached.
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may overwrite errno.
      int err = errno;
      ::close(fd);
      return fail("", std::strerror(err));
    }
    done += static_cast<std::size_t>(n);
  }
  // A failing close is reported, so the caller does not treat the write as complete.
  if (::close(fd) != 0) return fail("", std::strerror(errno));
  return {};
}

}  // namespace

// Returns a copy of the handle's own layout when it has one.
PrivilegedLayout privileged_layout(const AppHandle& app) {
  if (app.privileged) return *app.privileged;
  return platform::production_privileged_layout();
}

// Each of these builds the production layout and returns a single field of it.
std::string mac_privileged_script_dir() { return platform::production_privileged_layout().script_dir; }
std::string mac_privileged_script_path() { return platform::production_privileged_layout().script_path; }
std::string mac_sudoers_file_path() { return platform::production_privileged_layout().sudoers_file; }

Result<fs::path> resolve_runtime_script_path(const AppHandle& app) {
  auto not_found = [] { return fail("MAC_RUNTIME_SCRIPT_NOT_FOUND", "Cannot locate macOS runtime setup script"); };
  if (!app.shell) return not_found();
  auto resources = app.shell->resource_dir();
  if (!resources) return not_found();
  // Tried in order; the first entry that exists wins.
  const fs::path candidates[] = {
      *resources / "macos" / "scripts" / "mac_service.sh",
      *resources / "resources" / "macos" / "scripts" / "mac_service.sh",
  };
  for (const auto& candidate : candidates) {
    std::error_code ec;
    auto st = fs::status(candidate, ec);
    // Any status error counts as missing. exists accepts any kind of entry, not only a regular
    // file.
    if (!ec && fs::exists(st)) return candidate;
  }
  return not_found();
}

// Any missing, unreadable or non-UTF-8 copy gives false, so callers take the prompt path.
bool is_script_up_to_date(const AppHandle& app) {
  auto resource = resolve_runtime_script_path(app);
  if (!resource) return false;
  const fs::path installed = privileged_layout(app).script_path;
  std::error_code ec;
  auto st = fs::status(installed, ec);
  if (ec || !fs::exists(st)) return false;
  auto installed_text = read_utf8_file(installed);
  if (!installed_text) return false;
  auto resource_text = read_utf8_file(*resource);
  if (!resource_text) return false;
  return *installed_text == *resource_text;
}

Result<std::vector<std::string>> script_command_args(const PrivilegedLayout& layout, const fs::path& script,
                                                     std::string_view mode, const OptionalPath& executable,
                                                     const OptionalPath& config) {
  // For mode "stop" this yields bash, script, -m, stop, -r, run dir, -l, log file. Given paths are
  // ignored for every mode except "start".
  std::vector<std::string> args{layout.bash, path_to_string(script), "-m", std::string(mode)};
  if (mode == "start") {
    if (!executable || !config)
      return fail("VALIDATION_ERROR", "sing-box binary path and config path are required");
    args.insert(args.end(), {"-b", path_to_string(*executable), "-c", path_to_string(*config)});
  }
  args.insert(args.end(), {"-r", layout.run_dir, "-l", layout.log_file});
  return args;
}

// Each single quote closes the quoted word, adds an escaped quote and reopens it. For example,
// it's becomes 'it'\''s' and empty text becomes ''.
std::string quote_for_shell(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

// ASCII only: the first character must be a letter or "_"; the rest may also be digits, "." or
// "-".
bool is_valid_sudoers_username(std::string_view name) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (name.empty() || !(letter(name[0]) || name[0] == '_')) return false;
  for (char c : name.substr(1))
    if (!(letter(c) || digit(c) || c == '.' || c == '-' || c == '_')) return false;
  return true;
}

std::optional<std::string> real_user_name() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may return -1 when there is no limit, so 16384 bytes is the starting size.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // ERANGE doubles the buffer and retries. Any other error ends the loop with found null, which
  // gives none.
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
    buffer.resize(buffer.size() * 2);
  if (!found || !found->pw_name) return std::nullopt;
  return std::string(found->pw_name);
}

std::string sudoers_escape_argument(std::string_view argument) {
  std::string out;
  for (char c : argument) {
    switch (c) {
      case '\\':
        // Four in the file: the rule parser halves them, and sudo matches the
        // stored arguments as a glob pattern, where two stand for one.
        out += "\\\\\\";
        break;
      // A single backslash makes each of these characters literal in the rule. For example, "a,b"
      // becomes "a\,b".
      case ',': case ':': case '=': case '*': case '?': case '[': case ']': case '#':
        out += '\\';
        break;
      default:
        break;
    }
    // The original character always follows any prefix added above.
    out += c;
  }
  return out;
}

bool is_rule_safe_argument(std::string_view argument) {
  if (argument.empty() || argument.front() == '-' || !is_valid_utf8(argument)) return false;
  for (unsigned char c : argument) {
    // Bytes are compared as unsigned char so that UTF-8 lead and continuation bytes (0x80 and
    // above) pass. The UTF-8 check has already run on the whole argument.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                       c == '.' || c == '_' || c == '-' || c == '+' || c >= 0x80;
    if (!plain) return false;
  }
  return true;
}

// Blanks and other printable characters pass here; whether a rule may name them is decided
// separately by is_rule_safe_argument.
Status check_sudoers_argument(std::string_view argument) {
  bool ok = !argument.empty() && is_valid_utf8(argument);
  for (unsigned char c : argument)
    if (c < 0x20 || c == 0x7f) ok = false;
  if (ok) return {};
  // The path goes into the details in lossy UTF-8 form, so the error can be serialized.
  return fail("SUDOERS_PATH_INVALID", "Path is not valid for sudoers rule",
              Json{{"path", utf8_lossy(argument)}});
}

std::string sudoers_rule_text(std::string_view account,
                              const std::vector<std::vector<std::string>>& command_lines) {
  std::vector<std::string> lines;
  // Each argument is escaped on its own, then the arguments are joined by blanks. The lines are
  // joined with ", " into one rule, e.g. "user ALL=(root) NOPASSWD: <stop line>, <start line>".
  for (const auto& args : command_lines) {
    std::vector<std::string> escaped;
    for (const auto& a : args) escaped.push_back(sudoers_escape_argument(a));
    lines.push_back(join(escaped, " "));
  }
  std::string text = "# This file is managed by ";
  text += kProductName;
  text += ".\n# It allows password-less sing-box TUN runtime control for the current account.\n";
  text += account;
  text += " ALL=(root) NOPASSWD: ";
  text += join(lines, ", ");
  text += "\n";
  return text;
}

std::vector<std::string> privileged_setup_chain(const PrivilegedLayout& layout, const fs::path& resource_script,
                                                const std::optional<std::string>& rule_text,
                                                const std::vector<std::string>& helper_args) {
  // Every layout value is quoted once here, so paths with blanks or quotes reach the shell as
  // single words.
  const std::string install = quote_for_shell(layout.install);
  const std::string owned = "-o " + quote_for_shell(layout.owner) + " -g " + quote_for_shell(layout.group);
  const std::string script_staging = quote_for_shell(layout.script_staging);
  const std::string staging = quote_for_shell(layout.sudoers_staging);
  std::vector<std::string> quoted_helper;
  for (const auto& a : helper_args) quoted_helper.push_back(quote_for_shell(a));
  // Order matters. pipefail makes a failing sha256sum fail the digest comparison. The directory
  // check runs before install creates anything. install from /dev/null creates a root-owned empty
  // 0600 staging file, which dd then fills because of nocreat and notrunc. dd copies at most 16
  // blocks of 64 KiB, which is 1 MiB. The comparison uses the first 64 characters of the sha256sum
  // output. chmod 755 and the move into place happen only after the digest matches.
  std::vector<std::string> chain = {
      "set -euo pipefail",
      std::string(kTrustedLocationFunction),
      "{ trusted_location " + quote_for_shell(layout.script_dir) +
          " || { echo 'helper install directory is not in a place only root controls' >&2; exit 1; }; }",
      install + " -d " + owned + " -m 755 " + quote_for_shell(layout.script_dir),
      // Root checks its own copy, so the resource file cannot change between
      // the check and the install. The copy is root's alone (0600) until it
      // has the digest, and it is read without following a link or waiting
      // for a writer, so no file is ever shown to others on its way.
      "/bin/rm -f " + script_staging,
      install + " " + owned + " -m 600 /dev/null " + script_staging,
      "{ /bin/dd if=" + quote_for_shell(path_to_string(resource_script)) + " of=" + script_staging +
          " iflag=nofollow,nonblock conv=notrunc,nocreat bs=65536 count=16 status=none 2>/dev/null || "
          "{ /bin/rm -f " + script_staging +
          "; echo 'helper copy cannot be taken: a link or not a plain file' >&2; exit 1; }; }",
      "{ [ \"$(" + quote_for_shell(layout.sha256sum) + " <" + script_staging + " | /usr/bin/cut -c1-64)\" = " +
          quote_for_shell(layout.helper_sha256) + " ] || { /bin/rm -f " + script_staging +
          "; echo 'helper copy does not match this client' >&2; exit 1; }; }",
      "/bin/chmod 755 " + script_staging,
      quote_for_shell(layout.mv) + " -f " + script_staging + " " + quote_for_shell(layout.script_path),
      install + " -d " + owned + " -m 755 " + quote_for_shell(layout.sudoers_dir),
  };
  // Without rule text the existing rule file is not touched.
  if (rule_text) {
    // The rule is written by root as a fresh root-owned file (mode 0440)
    // under a name sudo skips, so what visudo accepted is exactly what is
    // moved into place.
    chain.push_back("/bin/rm -f " + staging);
    // The subshell keeps the umask and noclobber local. Umask 0227 turns printf's default 0666
    // into 0440. set -C makes the redirect fail if the staging name already exists.
    chain.push_back("(umask 0227 && set -C && printf '%s' " + quote_for_shell(*rule_text) + " >" + staging + ")");
    // A syntax error stops the chain here, so the staged file is never moved over the live rule.
    chain.push_back(quote_for_shell(layout.visudo) + " -c -f " + staging);
    chain.push_back(quote_for_shell(layout.mv) + " -f " + staging + " " + quote_for_shell(layout.sudoers_file));
  }
  // The helper command comes last, so it runs only when every set-up step has succeeded.
  chain.push_back(join(quoted_helper, " "));
  return chain;
}

// Joining with " && " means the first failing command skips all later ones.
std::string join_setup_chain(const std::vector<std::string>& commands) { return join(commands, " && "); }

// Two passes in this order: backslashes are doubled first, then quotes are escaped. For example,
// a\"b becomes a\\"b and then a\\\"b. In the reverse order, the backslashes added for quotes would
// be doubled as well.
std::string apple_script_string_escape(std::string_view text) {
  std::string doubled;
  for (char c : text) {
    if (c == '\\') doubled += '\\';
    doubled += c;
  }
  std::string out;
  for (char c : doubled) {
    if (c == '"') out += '\\';
    out += c;
  }
  return out;
}

std::string apple_script_for_chain(std::string_view chain) {
  std::string script = "do shell script \"";
  script += apple_script_string_escape(chain);
  script += "\" with administrator privileges with prompt \"";
  script += kPromptText;
  script += "\"";
  return script;
}

std::vector<std::string> admin_prompt_args(const PrivilegedLayout& layout, std::string_view chain) {
  // The chain stays one argument, and bash -c parses it.
  return {layout.bash, "-c", std::string(chain)};
}

Result<bool> run_runtime_noninteractive(const AppHandle& app, std::string_view mode,
                                        const OptionalPath& executable, const OptionalPath& config,
                                        std::stop_token stop) {
  const PrivilegedLayout layout = privileged_layout(app);
  const OptionalPath real_executable = real_place(executable);
  const OptionalPath real_config = real_place(config);
  // The helper line uses the resolved paths, the same ones the rule check below sees.
  auto helper = script_command_args(layout, layout.script_path, mode, real_executable, real_config);
  if (!helper) return fail(helper.error());
  // No rule names such a line; the administrator prompt runs it.
  const bool start = mode == "start";
  // Only a start line contains the paths, so stop is checked without them.
  if (!rule_may_name(layout, start ? real_executable : std::nullopt, start ? real_config : std::nullopt))
    return false;
  // -n makes sudo fail instead of asking for a password.
  std::vector<std::string> args{"-n"};
  args.insert(args.end(), helper->begin(), helper->end());
  auto output = platform::execute_command(layout.sudo, args, std::move(stop));
  if (!output) return fail(output.error());
  // A process with no exit status, or a non-zero one, gives false rather than an error.
  return output->status && *output->status == 0;
}

Status run_runtime_with_sudo(const AppHandle& app, std::string_view mode, const OptionalPath& given_executable,
                             const OptionalPath& given_config, std::stop_token stop) {
  const PrivilegedLayout layout = privileged_layout(app);
  const OptionalPath executable = real_place(given_executable);
  const OptionalPath config = real_place(given_config);
  auto resource = resolve_runtime_script_path(app);
  if (!resource) return fail(resource.error());
  // Only the helper this client was built with is installed as root.
  auto resource_bytes = read_bytes(*resource);
  // An empty layout digest refuses every resource copy.
  if (!resource_bytes || layout.helper_sha256.empty() || sha256_hex(*resource_bytes) != layout.helper_sha256)
    return fail("MAC_RUNTIME_SCRIPT_MISMATCH", "Runtime setup script does not match this client build",
                Json{{"path", path_to_string(*resource)}});

  // The rule's command lines, checked before anything is written. A line no
  // rule may name is left out; the prompt runs it every time.
  std::vector<std::vector<std::string>> rule_lines;
  auto stop_line = script_command_args(layout, layout.script_path, "stop", std::nullopt, std::nullopt);
  if (!stop_line) return fail(stop_line.error());
  // The stop line is always built without paths and joins the rule only if its fixed values pass.
  if (rule_may_name(layout, std::nullopt, std::nullopt)) rule_lines.push_back(*stop_line);
  // These values reach the chain whether or not a rule names them, so all of them are checked for
  // control characters.
  std::vector<std::string> raw_arguments{layout.bash, layout.script_path, layout.run_dir, layout.log_file};
  // A start missing either path adds no start line here. It then fails at the helper build below
  // with VALIDATION_ERROR.
  if (mode == "start" && executable && config) {
    auto start_line = script_command_args(layout, layout.script_path, "start", executable, config);
    if (!start_line) return fail(start_line.error());
    if (rule_may_name(layout, executable, config)) rule_lines.push_back(*start_line);
    raw_arguments.push_back(executable->native());
    raw_arguments.push_back(config->native());
  }
  // The first invalid argument ends the call before any directory or file is created.
  for (const auto& raw : raw_arguments) {
    auto checked = check_sudoers_argument(raw);
    if (!checked) return checked;
  }

  // A fresh directory of our own (mode 0700) for the staged rule.
  const std::string name_prefix = platform::app_name_slug() + "-vpn-" + std::to_string(now_ms()) + "-";
  const fs::path wanted = layout.temp_dir / (name_prefix + "XXXXXX");
  RemoveOnExit cleanup;
  {
    std::error_code ec;
    fs::create_directories(layout.temp_dir, ec);
    // mkdtemp rewrites the template in place, so it needs a writable copy.
    std::string templ = wanted.native();
    if (ec || ::mkdtemp(templ.data()) == nullptr) {
      // A create_directories error is reported first; otherwise errno from mkdtemp.
      std::string reason = ec ? ec.message() : std::strerror(errno);
      return fail("SUDO_PROMPT_BOOTSTRAP_FAILED", "Failed to prepare macOS privileged bootstrap temp directory",
                  Json{{"path", path_to_string(wanted)}, {"reason", reason}});
    }
    cleanup.path = templ;
  }

  // A layout account overrides the real user's login name.
  std::optional<std::string> account = layout.account ? layout.account : real_user_name();
  if (!account || !is_valid_sudoers_username(*account))
    return fail("SUDOERS_USER_INVALID", "Current macOS username is not valid for sudoers rule");

  std::optional<std::string> rule_text;
  // When neither line may be named, rule_text stays empty and the chain leaves the installed rule
  // unchanged.
  if (!rule_lines.empty()) {
    const fs::path staged = cleanup.path / (platform::app_name_slug() + "-vpn.sudoers");
    rule_text = sudoers_rule_text(*account, rule_lines);
    // A copy for reference only: the chain carries the text and root writes it.
    auto written = write_new_file(staged, *rule_text);
    if (!written)
      return fail("SUDO_PROMPT_BOOTSTRAP_FAILED", "Failed to write macOS sudoers bootstrap file",
                  Json{{"path", path_to_string(staged)}, {"reason", written.error().message}});
  }

  auto helper = script_command_args(layout, layout.script_path, mode, executable, config);
  if (!helper) return fail(helper.error());

  // Built only after every check above has passed; the chain itself writes the rule and installs
  // the helper.
  const std::string chain = join_setup_chain(privileged_setup_chain(layout, *resource, rule_text, *helper));
  const std::vector<std::string> args = admin_prompt_args(layout, chain);
  auto output = platform::execute_command(layout.admin_prompt, args, std::move(stop));
  if (!output) {
    // The spawn error's "reason" detail is passed on only when it is a string.
    const Json* reason = output.error().details ? field(*output.error().details, "reason") : nullptr;
    return fail(command_spawn_error("SUDO_PROMPT_BOOTSTRAP_FAILED", "Failed to run macOS privileged bootstrap command",
                                    layout.admin_prompt, args,
                                    reason && reason->is_string() ? reason->get<std::string>() : ""));
  }
  // A missing exit status counts as failure, like a non-zero one.
  if (!output->status || *output->status != 0)
    return fail(command_error("SUDO_PROMPT_BOOTSTRAP_FAILED", "macOS privileged runtime command failed",
                              layout.admin_prompt, args, *output));
  return {};
}

}  // namespace tarv
