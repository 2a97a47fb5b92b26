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
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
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
// ever made on the real file system).
constexpr const char* kNamespaceScript = R"sh(set -euo pipefail
install_dir=$1
shift
for d in /run /etc/sudoers.d /var/log; do mount -t tmpfs -o mode=0755 tarv-namespace "$d"; done
mount -t tmpfs -o mode=1777 tarv-namespace /tmp
d=$install_dir
while [ ! -d "$d" ]; do d=$(dirname -- "$d"); done
case "$d" in /usr/local | /usr/local/*) ;; *) echo "no place for a tmpfs over $install_dir: $d" >&2; exit 1 ;; esac
mount -t tmpfs -o mode=0755 tarv-namespace "$d"
status=0
TMPDIR=/tmp TARV_PRIVATE_MOUNT_NAMESPACE=1 "$@" || status=$?
# A runtime a failed test left behind ends here, by its pid.
if [ -f /run/tarv-vpn/sing-box.pid ]; then kill -KILL "$(cat /run/tarv-vpn/sing-box.pid)" 2>/dev/null || true; fi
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
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  auto out = platform::execute_command(
      "/usr/bin/unshare", {"--mount", "--propagation", "private", "/bin/bash", "-c", kNamespaceScript, "namespace",
                           layout.script_dir, self, "--gtest_filter=" + full_name});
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
  std::string secret = "production-secret";
};

bool ok(const CommandOutput& out) { return out.status && *out.status == 0; }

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

TEST(PrivilegedProductionLayout, every_attempt_to_make_root_do_more_is_refused) {
  IN_PRIVATE_NAMESPACE("every_attempt_to_make_root_do_more_is_refused");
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

  using Refusal = std::function<std::string()>;
  // The account's sudo start of the approved command line: the refusal is
  // what the helper says on standard error.
  auto sudo_start = [&]() -> std::string {
    auto out = road.sudo_start();
    return ok(out) ? std::string() : out.stderr_bytes;
  };
  auto with_config = [&](Json patch) { return [&road, patch] { road.write_config(patch); }; };
  struct Attempt {
    const char* name;
    std::function<void()> arrange;
    Refusal attempt;
    std::string message;
    std::function<void()> undo = [] {};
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
  };

  const std::vector<fs::path> root_places = {"/run", "/etc/sudoers.d", "/usr/local/libexec", "/var/log"};
  const std::vector<fs::path> single = {"/", "/etc", "/usr/local", "/tmp", "/tmp/x", secret_file};
  for (const auto& a : attempts) {
    road.restore_files();
    a.arrange();
    const auto before = snapshot(root_places, single);
    const std::string refusal = a.attempt();
    EXPECT_NE(refusal.find(a.message), std::string::npos) << a.name << ": " << refusal;
    EXPECT_EQ(refusal.find("root-only"), std::string::npos) << a.name << ": " << refusal;
    EXPECT_TRUE(runtime_processes(road.runtime()).empty()) << a.name;
    EXPECT_FALSE(road.answers()) << a.name;
    EXPECT_EQ(snapshot(root_places, single), before) << a.name;
    a.undo();
  }

  // The rule still serves the client's own start and stop.
  road.restore_files();
  auto started = road.sudo_start();
  EXPECT_TRUE(ok(started)) << started.stderr_bytes;
  EXPECT_TRUE(road.eventually_answers());
  ASSERT_TRUE(*run_runtime_noninteractive(app, "stop", std::nullopt, std::nullopt));
  EXPECT_TRUE(runtime_processes(road.runtime()).empty());
}

}  // namespace
}  // namespace tarv
