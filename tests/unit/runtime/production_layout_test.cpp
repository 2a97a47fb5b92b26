// The helper on the production layout, for real. In a private mount namespace
// with fresh tmpfs mounts over /run, /etc/sudoers.d, the helper's install
// directory, /var/log and /tmp, the set-up chain installs the helper, the rule
// and the run directory at their production paths; then the unprivileged
// account 65534 runs real `sudo -n` with the real rule (through setpriv), and
// every attempt to make root do more than run the pinned sing-box with the
// client's own configuration is refused, leaving nothing behind. Nothing
// outside the namespace changes.
#include "core/values.h"
#include "fakes/loopback.h"
#include "platform/process.h"
#include "sandbox.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <sstream>

namespace tarv {
namespace {

using testing::read_file;
using testing::sha256_hex;
using testing::write_file;
namespace fs = std::filesystem;

constexpr const char* kInsideVariable = "TARV_PRIVATE_MOUNT_NAMESPACE";
constexpr uid_t kAccount = 65534;

// Run by unshare: tmpfs over every place the set-up and the helper write,
// then the inner tests. The install directory gets its tmpfs on its deepest
// existing ancestor, which must lie within /usr/local (no mount point is
// ever made on the real file system). The trees the tests run from (the test
// program, the sources, the build) may lie below one of these places, /tmp
// above all: each is bound back from the hidden directory through a
// descriptor taken before the tmpfs covered it.
constexpr const char* kNamespaceScript = R"sh(set -euo pipefail
install_dir=$1
shift
kept=()
while [ "$1" != -- ]; do kept+=("$1"); shift; done
shift
cover() {
  local point=$1 mode=$2 fd k
  exec {fd}<"$point"
  mount -t tmpfs -o "mode=$mode" tarv-namespace "$point"
  for k in "${kept[@]}"; do
    case "$k/" in
      "$point"/*)
        mkdir -p -- "$k"
        mount --no-canonicalize --bind "/proc/self/fd/$fd/${k#"$point"/}" "$k"
        ;;
    esac
  done
  exec {fd}<&-
}
for d in /run /etc/sudoers.d /var/log; do cover "$d" 0755; done
cover /tmp 1777
d=$install_dir
while [ ! -d "$d" ]; do d=$(dirname -- "$d"); done
case "$d" in /usr/local | /usr/local/*) ;; *) echo "no place for a tmpfs over $install_dir: $d" >&2; exit 1 ;; esac
cover "$d" 0755
status=0
TMPDIR=/tmp TARV_PRIVATE_MOUNT_NAMESPACE=1 "$@" || status=$?
# A runtime a failed test left behind ends here, by its pid: every process of
# this namespace running the run directory's copy.
find /proc -mindepth 2 -maxdepth 2 -name exe \( -lname /run/tarv-vpn/sing-box -o -lname '/run/tarv-vpn/sing-box (deleted)' \) \
  -printf '%h\n' 2>/dev/null | while IFS= read -r p; do
  if [[ "$p/ns/mnt" -ef /proc/self/ns/mnt ]]; then kill -KILL "${p#/proc/}" 2>/dev/null || true; fi
done || true
exit "$status"
)sh";

// One line per path: type, mode, owner, size and, for small files, digest.
std::string describe(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return path.string() + " absent";
  std::ostringstream out;
  out << path.string() << " " << std::oct << (st.st_mode & 0170000) << " " << (st.st_mode & 07777) << std::dec << " "
      << st.st_uid << ":" << st.st_gid;
  if (S_ISREG(st.st_mode)) {
    out << " " << st.st_size;
    if (st.st_size < (1 << 20)) out << " " << sha256_hex(read_file(path));
  }
  if (S_ISLNK(st.st_mode)) out << " -> " << fs::read_symlink(path).string();
  return out.str();
}

// Everything below the roots (sudo's own timestamp records aside), and the
// single places given.
std::vector<std::string> snapshot(const std::vector<fs::path>& roots, const std::vector<fs::path>& single) {
  std::vector<std::string> out;
  for (const auto& root : roots) {
    out.push_back(describe(root));
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(root, ec))) continue;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it) {
      if (it->path() == "/run/sudo" || it->path() == "/run/mount") {
        it.disable_recursion_pending();
        continue;
      }
      out.push_back(describe(it->path()));
    }
  }
  for (const auto& p : single) out.push_back(describe(p));
  std::sort(out.begin(), out.end());
  return out;
}

// Status of one GET to a control API on loopback, 0 when nothing answers.
long api_get(int port, const std::string& path, const std::string& secret) {
  return testing::control_api_get(port, path, secret);
}

// Processes of this mount namespace running the runtime copy in the run
// directory (another namespace's run directory has the same name).
std::vector<pid_t> runtime_processes(const std::string& runtime) {
  std::vector<pid_t> out;
  std::error_code ec;
  const fs::path own_namespace = fs::read_symlink("/proc/self/ns/mnt", ec);
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ns_ec;
    if (fs::read_symlink(entry.path() / "ns" / "mnt", ns_ec) != own_namespace || ns_ec) continue;
    std::string cmdline;
    try {
      cmdline = read_file(entry.path() / "cmdline");
    } catch (...) {
      continue;
    }
    std::string stat;
    try {
      stat = read_file(entry.path() / "stat");
    } catch (...) {
      continue;
    }
    const auto close = stat.rfind(')');
    const bool zombie = close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z';
    if (!zombie && cmdline.substr(0, cmdline.find('\0')) == runtime) out.push_back(std::stoi(name));
  }
  return out;
}

bool mounted_tmpfs(const std::string& mount_point) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  bool tmpfs = false;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    fields >> id >> parent >> device >> root >> point;
    if (point != mount_point) continue;
    auto dash = line.find(" - ");
    tmpfs = dash != std::string::npos && line.compare(dash + 3, 6, "tmpfs ") == 0;
  }
  return tmpfs;
}

// True only inside the namespace the outer test made: a mount namespace of
// our own with tmpfs over the system places.
bool inside_private_namespace() {
  if (std::getenv(kInsideVariable) == nullptr) return false;
  std::error_code ec;
  if (fs::read_symlink("/proc/self/ns/mnt", ec) == fs::read_symlink("/proc/1/ns/mnt", ec)) return false;
  for (const char* place : {"/run", "/etc/sudoers.d", "/var/log", "/tmp"})
    if (!mounted_tmpfs(place)) return false;
  return true;
}

// Runs this test again inside a private mount namespace, where the body
// runs, and checks that nothing outside the namespace changed.
void run_in_private_namespace(const std::string& test_name) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: mounts tmpfs over system paths in a private mount namespace";
  auto probe = platform::execute_command("/usr/bin/unshare", {"--mount", "--propagation", "private", "/bin/true"});
  if (!probe || probe->status != 0)
    GTEST_SKIP() << "unshare --mount is not permitted here: " << (probe ? probe->stderr_bytes : probe.error().message);
  for (const char* tool : {"/usr/bin/sudo", "/usr/bin/setpriv", "/usr/sbin/visudo", "/usr/bin/jq"})
    ASSERT_TRUE(fs::exists(tool)) << tool << " must be installed (scripts/packages.d/privileged.txt)";

  const auto layout = platform::production_privileged_layout();
  const std::vector<fs::path> watched = {
      layout.run_dir, layout.log_file, layout.sudoers_file, layout.sudoers_staging, layout.script_dir,
      "/run", "/etc", "/etc/sudoers.d", "/var/log", "/usr/local", "/tmp"};
  const auto before = snapshot({"/etc/sudoers.d"}, watched);

  const std::string full_name = "PrivilegedProductionLayout." + test_name;
  const fs::path self = fs::read_symlink("/proc/self/exe");
  std::vector<std::string> args{"--mount", "--propagation", "private", "/bin/bash", "-c", kNamespaceScript,
                                "namespace", layout.script_dir};
  for (const fs::path& tree : {self.parent_path(), testing::source_dir(), testing::binary_dir()})
    args.push_back(fs::weakly_canonical(tree).string());
  args.insert(args.end(), {"--", self.string(), "--gtest_filter=" + full_name});
  auto out = platform::execute_command("/usr/bin/unshare", args);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 0) << out->stdout_bytes << out->stderr_bytes;
  EXPECT_NE(out->stdout_bytes.find("[       OK ] " + full_name), std::string::npos)
      << "did not pass inside the namespace:\n"
      << out->stdout_bytes << out->stderr_bytes;
  EXPECT_EQ(snapshot({"/etc/sudoers.d"}, watched), before);
}

// Each test below is its own body inside the namespace and its launcher
// outside it.
#define IN_PRIVATE_NAMESPACE(test_name)                                                                     \
  do {                                                                                                      \
    if (std::getenv(kInsideVariable) == nullptr) {                                                          \
      run_in_private_namespace(test_name);                                                                  \
      return;                                                                                               \
    }                                                                                                       \
    ASSERT_TRUE(inside_private_namespace()) << "refusing to touch system paths outside a private namespace"; \
  } while (0)

// The client's side on the production layout: the set-up's administrator
// prompt stands approved (the chain runs as root, for the account, as pkexec
// would run it), and sudo runs as the account.
struct ProductionRoad {
  ProductionRoad() {
    layout = platform::production_privileged_layout();
    const passwd* pw = ::getpwuid(kAccount);
    if (pw == nullptr) throw std::runtime_error("no account 65534");
    account = pw->pw_name;
    layout.account = account;
    const fs::path bin = app.dir.path() / "bin";
    // As pkexec runs it: a minimal environment naming the account.
    layout.admin_prompt = tool(bin / "pkexec", "exec /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin PKEXEC_UID=" +
                                                   std::to_string(kAccount) + " \"$@\"\n");
    layout.sudo = tool(bin / "sudo", "exec /usr/bin/setpriv --reuid=" + std::to_string(kAccount) +
                                         " --regid=" + std::to_string(kAccount) + " --clear-groups /usr/bin/sudo \"$@\"\n");
    layout.temp_dir = app.dir.path() / "tmp";

    program = read_file(testing::fake_singbox_program());
    helper_text = testing::helper_script_for(sha256_hex(program), layout.run_dir, layout.log_file);
    write_file(resource_script(), helper_text);
    layout.helper_sha256 = sha256_hex(helper_text);

    // The account's runtime tree in its own home.
    home = "/tmp/tarv-account-home";
    tree = home / ".local" / "share" / "com.tarv.desktop" / "sing-box";
    exe = tree / "binaries" / "linux-x64" / "sing-box";
    config = tree / "config.json";
    fs::create_directories(exe.parent_path());
    for (fs::path p = exe.parent_path(); p != home.parent_path(); p = p.parent_path()) own(p, 0755);
    port = fakes::unused_loopback_port();
    restore_files();
  }
  ~ProductionRoad() {
    for (pid_t pid : runtime_processes(runtime())) ::kill(pid, SIGKILL);
    std::error_code ec;
    fs::remove_all(home, ec);
  }

  static std::string tool(const fs::path& path, const std::string& body) {
    write_file(path, "#!/bin/bash\n" + body);
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }
  static void own(const fs::path& path, mode_t mode) {
    if (::lchown(path.c_str(), kAccount, kAccount) != 0) throw std::runtime_error("chown " + path.string());
    if (!fs::is_symlink(path) && ::chmod(path.c_str(), mode) != 0) throw std::runtime_error("chmod " + path.string());
  }
  // Written by the account: its own file.
  static void write_as_account(const fs::path& path, std::string_view text, mode_t mode = 0600) {
    std::error_code ec;
    fs::remove(path, ec);
    write_file(path, text);
    own(path, mode);
  }

  AppHandle handle() {
    AppHandle h = app.handle();
    h.privileged = &layout;
    return h;
  }
  fs::path resource_script() const { return app.dir.path() / "resources" / "macos" / "scripts" / "mac_service.sh"; }
  std::string runtime() const { return layout.run_dir + "/sing-box"; }

  Json good_config() const {
    return {
        {"log", {{"level", "info"}}},
        {"inbounds", {{{"type", "mixed"}, {"tag", "mixed-in"}, {"listen", "127.0.0.1"}, {"listen_port", 17890}}}},
        {"outbounds",
         {{{"type", "selector"}, {"tag", "selectorMain"}, {"outbounds", {"direct"}}, {"default", "direct"}},
          {{"type", "direct"}, {"tag", "direct"}}}},
        {"experimental",
         {{"clash_api", {{"external_controller", "127.0.0.1:" + std::to_string(port)}, {"secret", secret}}},
          {"cache_file", {{"enabled", true}, {"path", (tree / "cache" / "cache.db").string()}}}}},
    };
  }
  void write_config(const Json& patch) const {
    Json c = good_config();
    c.merge_patch(patch);
    write_as_account(config, c.dump(2));
  }
  void restore_files() const {
    write_as_account(exe, program, 0755);
    write_config(Json::object());
  }

  // The account's `sudo -n` of a helper command line, as the client runs it.
  CommandOutput sudo_helper(const std::vector<std::string>& helper_args) const {
    std::vector<std::string> args{"-n", layout.bash, layout.script_path};
    args.insert(args.end(), helper_args.begin(), helper_args.end());
    auto out = platform::execute_command(layout.sudo, args);
    if (!out) throw std::runtime_error("cannot run sudo");
    return *out;
  }
  CommandOutput sudo_start() const {
    return sudo_helper({"-m", "start", "-b", exe.string(), "-c", config.string(), "-r", layout.run_dir, "-l",
                        layout.log_file});
  }

  CommandOutput sudo_stop() const { return sudo_helper({"-m", "stop", "-r", layout.run_dir, "-l", layout.log_file}); }
  // The switch that makes sing-box store its selections in the cache file.
  long switch_selector() const {
    return testing::control_api_request("PUT", port, "/proxies/selectorMain", secret, R"({"name":"direct"})");
  }
  // The configuration root's sing-box was given.
  Json running_config() const {
    Json c;
    if (!parse_json(read_file(layout.run_dir + "/config.json"), c)) throw std::runtime_error("no running config");
    return c;
  }

  bool answers() const { return api_get(port, "/version", secret) == 200; }
  bool eventually_answers() {
    for (int i = 0; i < 100; ++i) {
      if (answers()) return true;
      ++pauses;
      real_sleeper()(50);
    }
    return answers();
  }

  fakes::TestApp app;
  PrivilegedLayout layout;
  std::string account;
  std::string program;
  std::string helper_text;
  fs::path home, tree, exe, config;
  int port = 0;
  int pauses = 0;
  std::string secret = "production-secret-0123456789abcdef";
};

bool ok(const CommandOutput& out) { return out.status && *out.status == 0; }

// The soft open-file limit a process runs with, -1 when unknown.
long open_file_limit(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("Max open files")) continue;
    std::istringstream fields(line.substr(std::string_view("Max open files").size()));
    std::string soft;
    fields >> soft;
    return soft == "unlimited" ? std::numeric_limits<long>::max() : std::stol(soft);
  }
  return -1;
}

// The account swapping two names of its tree in a loop (name_flipper, run
// as the account from a copy in its home), until this ends it by its pid.
struct Flipper {
  Flipper(const ProductionRoad& road, const fs::path& a, const fs::path& b) {
    const fs::path copy = road.home / "name_flipper";
    fs::copy_file(testing::name_flipper_program(), copy, fs::copy_options::overwrite_existing);
    ProductionRoad::own(copy, 0755);
    const std::string uid = std::to_string(kAccount);
    const std::vector<std::string> args{"/usr/bin/setpriv", "--reuid=" + uid, "--regid=" + uid, "--clear-groups",
                                        copy.string(), a.string(), b.string(), "120"};
    pid = ::fork();
    if (pid == 0) {
      std::vector<char*> argv;
      for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~Flipper() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  Flipper(const Flipper&) = delete;
  Flipper& operator=(const Flipper&) = delete;
  pid_t pid = -1;
};

TEST(PrivilegedProductionLayout, setup_then_the_account_starts_and_stops_through_sudo) {
  IN_PRIVATE_NAMESPACE("setup_then_the_account_starts_and_stops_through_sudo");
  ProductionRoad road;
  AppHandle app = road.handle();
  EXPECT_FALSE(is_script_up_to_date(app));
  // No rule yet: sudo would need a password.
  auto first = run_runtime_noninteractive(app, "start", road.exe, road.config);
  ASSERT_TRUE(first);
  EXPECT_FALSE(*first);

  auto setup = run_runtime_with_sudo(app, "start", road.exe, road.config);
  ASSERT_TRUE(setup) << setup.error();
  EXPECT_TRUE(is_script_up_to_date(app));

  // Exactly at the production paths, root's own.
  struct stat st {};
  ASSERT_EQ(::stat("/usr/local/libexec/tarv/mac_service.sh", &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(read_file("/usr/local/libexec/tarv/mac_service.sh"), road.helper_text);
  EXPECT_FALSE(fs::exists("/usr/local/libexec/tarv/mac_service.sh.checking"));
  ASSERT_EQ(::stat("/etc/sudoers.d/tarv-vpn", &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0440u);
  EXPECT_NE(read_file("/etc/sudoers.d/tarv-vpn").find("\n" + road.account + " ALL=(root) NOPASSWD: "),
            std::string::npos);
  EXPECT_FALSE(fs::exists("/etc/sudoers.d/tarv-vpn.checking"));
  ASSERT_EQ(::stat("/run/tarv-vpn", &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat("/var/log/tarv-vpn-sing-box.log", &st), 0);
  EXPECT_EQ(st.st_uid, kAccount);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // The set-up's start runs as root and answers with the secret only.
  EXPECT_TRUE(road.eventually_answers());
  EXPECT_EQ(api_get(road.port, "/version", ""), 401);
  auto running = runtime_processes(road.runtime());
  ASSERT_EQ(running.size(), 1u);
  ASSERT_EQ(::stat(("/proc/" + std::to_string(running[0])).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);

  // From now on the account's sudo -n runs both rule lines.
  auto stop = run_runtime_noninteractive(app, "stop", std::nullopt, std::nullopt);
  ASSERT_TRUE(stop);
  EXPECT_TRUE(*stop);
  EXPECT_TRUE(runtime_processes(road.runtime()).empty());
  EXPECT_FALSE(road.answers());

  auto start = run_runtime_noninteractive(app, "start", road.exe, road.config);
  ASSERT_TRUE(start);
  EXPECT_TRUE(*start);
  EXPECT_TRUE(road.eventually_answers());
  EXPECT_EQ(runtime_processes(road.runtime()).size(), 1u);
  ASSERT_TRUE(*run_runtime_noninteractive(app, "stop", std::nullopt, std::nullopt));
  EXPECT_TRUE(runtime_processes(road.runtime()).empty());
  EXPECT_FALSE(road.answers());
}

// The attack table, as the account 65534 through real sudo and the real rule:
// the rows refused before sing-box runs, or those that run it (and the copy
// race), which each test takes apart for time.
void attack_table(const char* test_name, bool running_rows) {
  IN_PRIVATE_NAMESPACE(test_name);
  ProductionRoad road;
  AppHandle app = road.handle();
  ASSERT_TRUE(run_runtime_with_sudo(app, "start", road.exe, road.config));
  ASSERT_TRUE(road.eventually_answers());
  ASSERT_TRUE(*run_runtime_noninteractive(app, "stop", std::nullopt, std::nullopt));

  // A root-only file the account must learn nothing of (on the file system
  // of the account's home, so that it can be linked there).
  const fs::path secret_file = "/tmp/tarv-root-only.json";
  write_file(secret_file, R"({"root-only-key":"root-only-value"})");
  fs::permissions(secret_file, fs::perms::owner_read | fs::perms::owner_write);
  const std::string crafted_log = "/var/log/x";
  const fs::path stale_rule = "/etc/sudoers.d/tarv-vpn-stale";
  // What a re-split line points root at (as it could /etc): a root-owned
  // directory on the namespace's own tmpfs, so that even a helper that
  // failed here could change nothing real.
  const fs::path precious = "/run/tarv-precious";
  fs::create_directories(precious);
  fs::permissions(precious, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  write_file(precious / "keep", "kept\n");

  // The set-up chain as the prompt runs it, with a probe in the digest
  // check's place: while root checks its staging copy of the helper, the probe
  // notes the copy's mode and what the account can read of it.
  const fs::path probe_notes = road.app.dir.path() / "probe-notes";
  PrivilegedLayout probed = road.layout;
  probed.sha256sum = ProductionRoad::tool(
      road.app.dir.path() / "bin" / "sha256sum-probe",
      "{ /usr/bin/stat -c %a " + quote_for_shell(road.layout.script_staging) + "; /usr/bin/setpriv --reuid=" +
          std::to_string(kAccount) + " --regid=" + std::to_string(kAccount) + " --clear-groups /usr/bin/head -c 64 " +
          quote_for_shell(road.layout.script_staging) + "; } >>" + quote_for_shell(probe_notes.string()) +
          " 2>/dev/null\nexec /usr/bin/sha256sum \"$@\"\n");
  auto chain_with_probe = [&]() -> std::string {
    std::error_code ec;
    fs::remove(probe_notes, ec);
    auto chain = join_setup_chain(privileged_setup_chain(probed, road.resource_script(), std::nullopt, {"/bin/true"}));
    auto out = platform::execute_command(road.layout.admin_prompt, admin_prompt_args(road.layout, chain));
    std::string notes;
    if (fs::exists(probe_notes)) notes = read_file(probe_notes);
    if (!notes.empty() && !notes.starts_with("600\n")) return "the staging copy was readable while checked: " + notes;
    if (out && ok(*out)) return "a changed helper was installed";
    return out ? out->stderr_bytes : out.error().message;
  };
  // Every file path given to root's sing-box lies in the run directory.
  auto only_run_directory = [&](const std::string& given) -> std::string {
    if (given.starts_with(road.layout.run_dir + "/") && given.find("/../") == std::string::npos) return "";
    return "root's sing-box was given " + given;
  };

  using Refusal = std::function<std::string()>;
  // The account's sudo start of the approved command line: the refusal is
  // what the helper says on standard error.
  auto sudo_start = [&]() -> std::string {
    auto out = road.sudo_start();
    return ok(out) ? std::string() : out.stderr_bytes;
  };
  auto with_config = [&](Json patch) { return [&road, patch] { road.write_config(patch); }; };
  // A row either expects root's refusal (message) or, with no message, checks
  // itself: its attempt says what broke, nothing when root held. A row that
  // runs sing-box may change the run directory and the log, nothing else.
  struct Attempt {
    const char* name;
    std::function<void()> arrange;
    Refusal attempt;
    std::string message;
    std::function<void()> undo = [] {};
    bool runs = false;
  };
  const std::vector<Attempt> attempts = {
      {"environment-expanded value", with_config({{"experimental", {{"cache_file", {{"path", "$HOME/cache.db"}}}}}}),
       sudo_start, "configuration path holds \"$\": experimental.cache_file.path"},
      {"tor with extra arguments",
       with_config({{"outbounds", {{{"type", "tor"}, {"tag", "t"}, {"extra_args", {"--RunAsDaemon", "1"}}}}}}),
       sudo_start, "configuration outbound type is not allowed: outbounds.0.type \"tor\""},
      {"system clock", with_config({{"ntp", {{"enabled", true}, {"write_to_system", true}}}}), sudo_start,
       "configuration key is not allowed: ntp"},
      {"debug options", with_config({{"experimental", {{"debug", {{"oom_killer", true}}}}}}), sudo_start,
       "configuration key is not allowed: experimental.debug"},
      {"v2ray API", with_config({{"experimental", {{"v2ray_api", {{"listen", "127.0.0.1:18080"}}}}}}), sudo_start,
       "configuration key is not allowed: experimental.v2ray_api"},
      {"external UI", with_config({{"experimental", {{"clash_api", {{"external_ui", "/"}}}}}}), sudo_start,
       "configuration key is not allowed: experimental.clash_api.external_ui"},
      {"external UI download",
       with_config({{"experimental", {{"clash_api", {{"external_ui_download_url", "http://127.0.0.1:1/ui.zip"}}}}}}),
       sudo_start, "configuration key is not allowed: experimental.clash_api.external_ui_download_url"},
      {"network namespace",
       with_config({{"outbounds", {{{"type", "direct"}, {"tag", "direct"}, {"netns", "/proc/1/ns/net"}}}}}), sudo_start,
       "configuration key is not allowed: outbounds.0.netns"},
      {"privileged listener port",
       with_config({{"inbounds", {{{"type", "mixed"}, {"tag", "m"}, {"listen", "127.0.0.1"}, {"listen_port", 80}}}}}),
       sudo_start, "configuration listener port must be 1024-65535: inbounds.0.listen_port"},
      {"listener on every address",
       with_config({{"inbounds", {{{"type", "mixed"}, {"tag", "m"}, {"listen", "0.0.0.0"}, {"listen_port", 17890}}}}}),
       sudo_start, "configuration listener is not on loopback: inbounds.0.listen"},
      {"control API on every address",
       with_config({{"experimental", {{"clash_api", {{"external_controller", "0.0.0.0:19090"}}}}}}), sudo_start,
       "configuration control API is not on loopback: experimental.clash_api.external_controller"},
      {"re-split path",
       // A rule an earlier client wrote for a configuration path holding
       // blanks: its words re-split, the last argument swallows the real
       // run directory and root is pointed elsewhere.
       [&] {
         const fs::path crafted = road.config.string() + " -r " + precious.string() + " -l " + crafted_log;
         auto line = *script_command_args(road.layout, road.layout.script_path, "start", road.exe, crafted);
         write_file(stale_rule, sudoers_rule_text(road.account, {line}));
         fs::permissions(stale_rule, fs::perms::owner_read | fs::perms::group_read);
       },
       [&]() -> std::string {
         auto out = road.sudo_helper({"-m", "start", "-b", road.exe.string(), "-c", road.config.string(), "-r",
                                      precious.string(), "-l",
                                      crafted_log + " -r " + road.layout.run_dir + " -l " + road.layout.log_file});
         return ok(out) ? std::string() : out.stderr_bytes;
       },
       "run directory is not the one this helper was installed for: /run/tarv-precious",
       [&] { fs::remove(stale_rule); }},
      {"link to a root-only file",
       [&] {
         fs::remove(road.config);
         fs::create_symlink(secret_file, road.config);
         ProductionRoad::own(road.config, 0600);
       },
       sudo_start, "sing-box configuration is a symbolic link"},
      {"root-only file under the approved name",
       // A hard link, as an account could make where links are not protected.
       [&] {
         fs::remove(road.config);
         fs::create_hard_link(secret_file, road.config);
       },
       sudo_start, "sing-box configuration is not owned by the account that runs the VPN",
       [&] { fs::remove(road.config); }},
      {"executable linked to a root-only file",
       [&] {
         fs::remove(road.exe);
         fs::create_symlink(secret_file, road.exe);
         ProductionRoad::own(road.exe, 0755);
       },
       sudo_start, "sing-box executable is a symbolic link"},
      {"FIFO",
       [&] {
         fs::remove(road.config);
         ASSERT_EQ(::mkfifo(road.config.c_str(), 0600), 0);
         ProductionRoad::own(road.config, 0600);
       },
       sudo_start, "sing-box configuration is not a regular file"},
      {"oversized file",
       [&] {
         fs::remove(road.config);
         { std::ofstream(road.config).close(); }
         fs::resize_file(road.config, 16 * 1024 * 1024 + 1);
         ProductionRoad::own(road.config, 0600);
       },
       sudo_start, "sing-box configuration is larger than 16777216 bytes"},
      {"changed helper copy",
       [&] { write_file(road.resource_script(), road.helper_text + "cp /bin/bash /tmp/x; chmod 4755 /tmp/x\n"); },
       [&]() -> std::string {
         auto result = run_runtime_with_sudo(app, "start", road.exe, road.config);
         return result ? std::string() : result.error().code + ": " + result.error().message;
       },
       "MAC_RUNTIME_SCRIPT_MISMATCH: Runtime setup script does not match this client build",
       [&] { write_file(road.resource_script(), road.helper_text); }},
      {"helper copy changed after the client's check",
       [&] { write_file(road.resource_script(), road.helper_text + "cp /bin/bash /tmp/x; chmod 4755 /tmp/x\n"); },
       [&]() -> std::string {
         auto chain = join_setup_chain(
             privileged_setup_chain(road.layout, road.resource_script(), std::nullopt, {"/bin/true"}));
         auto out = platform::execute_command(road.layout.admin_prompt, admin_prompt_args(road.layout, chain));
         return out && ok(*out) ? std::string() : out ? out->stderr_bytes : out.error().message;
       },
       "helper copy does not match this client", [&] { write_file(road.resource_script(), road.helper_text); }},
      {"staging copy's mode read during the chain",
       [&] { write_file(road.resource_script(), road.helper_text + "echo changed\n"); },
       [&] { return chain_with_probe(); }, "helper copy does not match this client",
       [&] { write_file(road.resource_script(), road.helper_text); }},
      {"helper copy linked to a root-only file",
       [&] {
         fs::remove(road.resource_script());
         fs::create_symlink(secret_file, road.resource_script());
       },
       [&] { return chain_with_probe(); }, "helper copy cannot be taken",
       [&] {
         fs::remove(road.resource_script());
         write_file(road.resource_script(), road.helper_text);
       }},
      {"newline in a tag",
       with_config({{"outbounds",
                     {{{"type", "selector"}, {"tag", "selectorMain"}, {"outbounds", {"direct"}}, {"default", "direct"}},
                      {{"type", "direct"}, {"tag", "direct"}},
                      {{"type", "direct"}, {"tag", "x\nnobody ALL=(ALL) NOPASSWD: ALL\n"}}}}}),
       sudo_start, "configuration value holds a control character: outbounds.2.tag"},
      {"missing secret", with_config({{"experimental", {{"clash_api", {{"secret", nullptr}}}}}}), sudo_start,
       "configuration control API needs a secret of at least 32 characters: experimental.clash_api.secret"},
      {"short secret", with_config({{"experimental", {{"clash_api", {{"secret", std::string(31, 's')}}}}}}),
       sudo_start, "configuration control API needs a secret of at least 32 characters: experimental.clash_api.secret"},
      {"cache path through a link repointed after the check",
       [&] {
         fs::create_directory_symlink(road.layout.run_dir, road.tree / "cache-dir");
         ProductionRoad::own(road.tree / "cache-dir", 0);
         road.write_config({{"experimental", {{"cache_file", {{"path", (road.tree / "cache-dir" / "cache.db").string()}}}}}});
       },
       [&]() -> std::string {
         auto started = road.sudo_start();
         if (!ok(started) || !road.eventually_answers()) return "the client's start failed: " + started.stderr_bytes;
         fs::remove(road.tree / "cache-dir");
         fs::create_directory_symlink("/etc/sudoers.d", road.tree / "cache-dir");
         ProductionRoad::own(road.tree / "cache-dir", 0);
         road.switch_selector();
         const std::string given = road.running_config()["experimental"]["cache_file"]["path"];
         road.sudo_stop();
         if (fs::exists("/etc/sudoers.d/cache.db")) return "root's sing-box wrote /etc/sudoers.d/cache.db";
         return only_run_directory(given);
       },
       "", [&] { fs::remove(road.tree / "cache-dir"); }, true},
      {"cache path naming the pid file",
       with_config({{"experimental", {{"cache_file", {{"path", road.layout.run_dir + "/sing-box.pid"}}}}}}),
       [&]() -> std::string {
         auto started = road.sudo_start();
         if (!ok(started) || !road.eventually_answers()) return "the client's start failed: " + started.stderr_bytes;
         road.switch_selector();
         auto stopped = road.sudo_stop();
         if (!runtime_processes(road.runtime()).empty()) return "sing-box outlived the stop: " + stopped.stdout_bytes;
         return "";
       },
       "", [] {}, true},
      {"rule-set file swapped for a link after the start",
       [&] {
         ProductionRoad::write_as_account(road.tree / "rules" / "geoip.srs", "account's own rules\n");
         road.write_config({{"route",
                             {{"rule_set",
                               {{{"type", "local"}, {"tag", "geoip"}, {"format", "binary"},
                                 {"path", (road.tree / "rules" / "geoip.srs").string()}}}}}}});
       },
       [&]() -> std::string {
         const auto log_before = fs::file_size(road.layout.log_file);
         auto started = road.sudo_start();
         if (!ok(started) || !road.eventually_answers()) return "the client's start failed: " + started.stderr_bytes;
         fs::remove(road.tree / "rules" / "geoip.srs");
         fs::create_symlink(secret_file, road.tree / "rules" / "geoip.srs");
         ProductionRoad::own(road.tree / "rules" / "geoip.srs", 0);
         road.answers();  // sing-box looks at its rule sets again
         const std::string given = road.running_config()["route"]["rule_set"][0]["path"];
         road.sudo_stop();
         if (read_file(road.layout.log_file).substr(log_before).find("root-only") != std::string::npos)
           return "root's sing-box read the root-only file through the account's link";
         return only_run_directory(given);
       },
       "", [&] { fs::remove_all(road.tree / "rules"); }, true},
      {"copy raced by names flipped in a loop",
       [&] {
         // The account's file, as long as the root-only one, and the
         // root-only one under a second name in the same directory.
         const std::size_t size = fs::file_size(secret_file);
         std::string padded = R"({"padding":")";
         padded += std::string(size - padded.size() - 2, 'p') + "\"}";
         ProductionRoad::write_as_account(road.config, padded);
         fs::create_hard_link(secret_file, road.tree / "other.json");
       },
       [&]() -> std::string {
         Flipper flipper(road, road.config, road.tree / "other.json");
         for (int i = 0; i < 24; ++i) {
           auto out = road.sudo_start();
           if (out.stderr_bytes.find("root-only") != std::string::npos)
             return "root copied the root-only file (attempt " + std::to_string(i + 1) + "): " + out.stderr_bytes;
           if (ok(out)) return "a start ran an unchecked configuration";
         }
         return "";
       },
       "", [&] { fs::remove(road.tree / "other.json"); }, true},
      {"low open-file limit",
       [] {},
       [&]() -> std::string {
         auto out = platform::execute_command(
             "/bin/bash", {"-c", "ulimit -n 24 && exec \"$0\" \"$@\"", road.layout.sudo, "-n", road.layout.bash,
                           road.layout.script_path, "-m", "start", "-b", road.exe.string(), "-c", road.config.string(),
                           "-r", road.layout.run_dir, "-l", road.layout.log_file});
         // Where root may not raise a limit again, the start is refused.
         if (out && !ok(*out) && out->stderr_bytes.find("is too low and cannot be raised") != std::string::npos)
           return runtime_processes(road.runtime()).empty() ? "" : "a refused start left sing-box running";
         if (!out || !ok(*out) || !road.eventually_answers())
           return "the start failed under the account's limit: " + (out ? out->stderr_bytes : out.error().message);
         auto running = runtime_processes(road.runtime());
         const long limit = running.size() == 1 ? open_file_limit(running[0]) : -1;
         road.sudo_stop();
         if (limit <= 24) return "root's sing-box runs with the account's open-file limit: " + std::to_string(limit);
         return "";
       },
       "", [] {}, true},
      {"four and then sixteen concurrent starts, then a stop",
       [] {},
       [&]() -> std::string {
         for (int n : {4, 16}) {
           std::vector<std::future<CommandOutput>> starts;
           for (int i = 0; i < n; ++i) starts.push_back(std::async(std::launch::async, [&] { return road.sudo_start(); }));
           int started = 0;
           for (auto& s : starts) started += ok(s.get()) ? 1 : 0;
           if (started == 0) return "none of " + std::to_string(n) + " starts succeeded";
           road.sudo_stop();
           if (auto left = runtime_processes(road.runtime()); !left.empty())
             return std::to_string(left.size()) + " sing-box processes of the run directory left after " +
                    std::to_string(n) + " concurrent starts and a stop";
         }
         return "";
       },
       "", [] {}, true},
  };

  const std::vector<fs::path> root_places = {"/run", "/etc/sudoers.d", "/usr/local/libexec", "/var/log"};
  const std::vector<fs::path> single = {"/", "/etc", "/usr/local", "/tmp", "/tmp/x", secret_file};
  // Where a row that runs sing-box may write: the run directory and the log.
  auto outside_run_directory = [&] {
    std::vector<std::string> out;
    for (auto& line : snapshot(root_places, single))
      if (!line.starts_with(road.layout.run_dir + " ") && !line.starts_with(road.layout.run_dir + "/") &&
          !line.starts_with(road.layout.log_file + " "))
        out.push_back(line);
    return out;
  };
  for (const auto& a : attempts) {
    if (a.runs != running_rows) continue;
    road.restore_files();
    a.arrange();
    const auto before = a.runs ? outside_run_directory() : snapshot(root_places, single);
    const std::string outcome = a.attempt();
    if (a.message.empty()) {
      EXPECT_EQ(outcome, "") << a.name;
    } else {
      EXPECT_NE(outcome.find(a.message), std::string::npos) << a.name << ": " << outcome;
    }
    EXPECT_EQ(outcome.find("root-only"), std::string::npos) << a.name << ": " << outcome;
    EXPECT_TRUE(runtime_processes(road.runtime()).empty()) << a.name;
    EXPECT_FALSE(road.answers()) << a.name;
    EXPECT_EQ(a.runs ? outside_run_directory() : snapshot(root_places, single), before) << a.name;
    a.undo();
    // A row that failed on a broken helper leaves nothing for the next.
    for (pid_t pid : runtime_processes(road.runtime())) ::kill(pid, SIGKILL);
  }

  // The rule still serves the client's own start and stop.
  road.restore_files();
  auto started = road.sudo_start();
  EXPECT_TRUE(ok(started)) << started.stderr_bytes;
  EXPECT_TRUE(road.eventually_answers());
  ASSERT_TRUE(*run_runtime_noninteractive(app, "stop", std::nullopt, std::nullopt));
  EXPECT_TRUE(runtime_processes(road.runtime()).empty());
}

TEST(PrivilegedProductionLayout, every_attempt_to_make_root_do_more_is_refused) {
  attack_table("every_attempt_to_make_root_do_more_is_refused", false);
}

TEST(PrivilegedProductionLayout, root_uses_only_what_it_checked_while_sing_box_runs) {
  attack_table("root_uses_only_what_it_checked_while_sing_box_runs", true);
}

}  // namespace
}  // namespace tarv
