// The root helper run directly (as the test's own account) in a sandbox: what
// its configuration check refuses and keeps, that concurrent runs each start
// only what they checked, the lock, the log file's reader, the trusted run
// and log locations, and the set-up chain writing the rule text itself.
#include "core/values.h"
#include "fakes/loopback.h"
#include "platform/process.h"
#include "sandbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <regex>

namespace tarv {
namespace {

using testing::read_file;
using testing::sha256_hex;
using testing::write_file;
namespace fs = std::filesystem;

// Fixture: a temporary tree shaped like the user's data directory, holding a copy of the fake as
// the sing-box binary, plus the helper script with the run directory, log and binary digest built
// in. Its methods run that script under bash with the matching options.
struct Helper {
  Helper() {
    tree = dir.path() / "data" / "sing-box";
    exe = tree / "binaries" / "sing-box";
    config = tree / "config.json";
    run = dir.path() / "run" / "tarv-vpn";
    log = dir.path() / "log" / "tarv-vpn-sing-box.log";
    script = dir.path() / "mac_service.sh";
    // The fake's bytes are copied into the tree, so exe is a separate file belonging to the test's
    // account, with mode 0700.
    std::string program = read_file(testing::fake_singbox_program());
    write_file(exe, program);
    fs::permissions(exe, fs::perms::owner_all);
    // The digest is taken from exe as it stands now. Rewriting exe afterwards makes start fail
    // with a digest mismatch, which the swapped-binary test relies on.
    write_helper(run, log);
    // Run directly, the helper takes its caller for the account it serves.
    ::unsetenv("SUDO_UID");
    ::unsetenv("PKEXEC_UID");
  }
  // The helper with these places built in, as the build writes them.
  void write_helper(const fs::path& run_dir, const fs::path& log_file) const {
    write_file(script, testing::helper_script_for(sha256_hex(read_file(exe)), run_dir.string(), log_file.string()));
  }
  // Kills whatever pid the run directory records, so a test that fails before stop leaves no fake
  // running. A missing or unparsable pid file throws, and that is ignored. std::stol stops at the
  // trailing newline.
  ~Helper() {
    try {
      ::kill(static_cast<pid_t>(std::stol(read_file(run / "sing-box.pid"))), SIGKILL);
    } catch (...) {
    }
  }

  // Throws only when bash cannot be run at all. A nonzero exit from the helper comes back in the
  // output for the test to check.
  CommandOutput helper(const std::vector<std::string>& args) const {
    std::vector<std::string> all{script.string()};
    all.insert(all.end(), args.begin(), args.end());
    auto out = platform::execute_command("/bin/bash", all);
    if (!out) throw std::runtime_error("cannot run the helper");
    return *out;
  }
  // Passes the same run directory and log that were built into the helper, so the location checks
  // pass and only the configuration or the binary is under test.
  CommandOutput start(const fs::path& conf) const {
    return helper({"-m", "start", "-b", exe.string(), "-c", conf.string(), "-r", run.string(), "-l", log.string()});
  }
  CommandOutput start_with(const std::string& text) const {
    write_file(config, text);
    return start(config);
  }
  CommandOutput stop() const { return helper({"-m", "stop", "-r", run.string(), "-l", log.string()}); }

  // A run counts as up while the pid file exists.
  bool running() const { return fs::exists(run / "sing-box.pid"); }
  // Live processes running the run directory's copy, the pid file aside.
  std::size_t runtimes() const {
    std::size_t n = 0;
    const std::string copy = (run / "sing-box").string();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      std::error_code link_ec;
      const std::string exe = fs::read_symlink(entry.path() / "exe", link_ec).string();
      if (link_ec || (exe != copy && exe != copy + " (deleted)")) continue;
      std::string stat;
      try {
        stat = read_file(entry.path() / "stat");
      } catch (...) {
        continue;
      }
      // The state letter comes two characters after the last ')', which closes the command name.
      // rfind copes with names that contain ')' themselves. For "123 (sing-box) S ...", close is
      // 13 and stat[15] is 'S'.
      const auto close = stat.rfind(')');
      if (close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z') ++n;
    }
    return n;
  }
  // Nothing of a run is left behind: no staging directory, no lock.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    std::error_code ec;
    if (!fs::exists(run, ec)) return out;
    for (const auto& e : fs::directory_iterator(run)) {
      std::string name = e.path().filename().string();
      // rfind with start position 0 matches only at the beginning, so this is a prefix test.
      if (name.rfind("stage.", 0) == 0) out.push_back(name);
    }
    return out;
  }

  fakes::TempDir dir;
  fs::path tree, exe, config, run, log, script;
};

// A missing status counts as failure, the same as a nonzero one.
bool status_ok(const CommandOutput& out) { return out.status && *out.status == 0; }

TEST(PrivilegedHelperCheck, refuses_what_reaches_other_files_or_hides_from_the_check) {
  Helper h;
  struct Case {
    const char* name;
    std::string config;
    std::string message;
  };
  // Each entry pairs a configuration with a fragment its refusal must carry. Several differ from
  // allowed keys only in letter case or in non-ASCII letters, hold two documents at once, or
  // repeat a key whose later value carries a forbidden field.
  const std::vector<Case> cases = {
      {"upper-case key", R"({"log":{"Output":"/etc/x"}})", "key is not allowed: log.Output"},
      {"upper-case section", R"({"Log":{"output":"/etc/x"}})", "key is not allowed: Log"},
      {"long s folding to s", "{\"log\":{\"output\":\"x\",\"\xc5\xbftuff\":1}}", "key is not allowed"},
      {"kelvin sign folding to k", "{\"route\":{\"rule_set\":[{\"type\":\"local\",\"\xe2\x84\xaa" "ey\":\"/etc/x\"}]}}",
       "key is not allowed"},
      {"two documents", R"({"log":{}} {"log":{"output":"/etc/x"}})", "not a JSON object"},
      {"not JSON", R"({"log":)", "not a JSON object"},
      {"endpoints", R"({"endpoints":[]})", "key is not allowed: endpoints"},
      {"services", R"({"services":[]})", "key is not allowed: services"},
      {"certificate", R"({"certificate":{}})", "key is not allowed: certificate"},
      {"acme in a TLS section", R"({"outbounds":[{"type":"vless","tag":"a","tls":{"acme":{"domain":["a"]}}}]})",
       "key is not allowed: outbounds.0.tls.acme"},
      {"listener other than tun or mixed", R"({"inbounds":[{"type":"http"}]})",
       "inbound type is not allowed: inbounds.0.type \"http\""},
      {"inbounds not a list", R"({"inbounds":{}})", "value has the wrong type: inbounds"},
      {"certificate path", R"({"outbounds":[{"type":"vless","tls":{"certificate_path":"/etc/shadow"}}]})",
       "key is not allowed: outbounds.0.tls.certificate_path"},
      {"working directory", R"({"experimental":{"x":{"directory":"/root"}}})", "key is not allowed: experimental.x"},
      {"path list", R"({"dns":{"hosts_path":["/etc/shadow"]}})", "key is not allowed: dns.hosts_path"},
      {"rule set path in the user's tree is fine, outside is not",
       R"({"route":{"rule_set":[{"type":"local","path":"/etc/shadow"}]}})", "rule set leaves the runtime"},
      {"transport outside an outbound", R"({"inbounds":[{"type":"tun","transport":{"path":"/etc/x"}}]})",
       "key is not allowed: inbounds.0.transport"},
      {"duplicate key's output still checked", R"({"log":{"level":"info"},"log":{"output":"/etc/x"}})",
       "key is not allowed: log.output"},
  };
  // Every refusal must leave no pid file and no staging directory, so the check runs before
  // anything is started or staged.
  for (const auto& c : cases) {
    auto out = h.start_with(c.config);
    EXPECT_FALSE(status_ok(out)) << c.name;
    EXPECT_NE(out.stderr_bytes.find(c.message), std::string::npos) << c.name << ": " << out.stderr_bytes;
    EXPECT_FALSE(h.running()) << c.name;
    EXPECT_EQ(h.leftovers(), std::vector<std::string>{}) << c.name;
  }
}

TEST(PrivilegedHelperCheck, refuses_what_the_client_never_writes) {
  Helper h;
  struct Case {
    const char* name;
    std::string config;
    std::string message;
  };
  // These are configurations the client itself never produces. Each has to be refused by type,
  // key, address, port, secret length or character content, as named in its message.
  const std::vector<Case> cases = {
      {"tor with extra arguments", R"({"outbounds":[{"type":"tor","tag":"t","extra_args":["--RunAsDaemon"]}]})",
       "outbound type is not allowed: outbounds.0.type \"tor\""},
      {"outbound without a type", R"({"outbounds":[{"tag":"t"}]})", "outbound type is not allowed: outbounds.0.type null"},
      {"system clock", R"({"ntp":{"enabled":true,"write_to_system":true}})", "key is not allowed: ntp"},
      {"debug section", R"({"experimental":{"debug":{"oom_killer":true}}})", "key is not allowed: experimental.debug"},
      {"v2ray API", R"({"experimental":{"v2ray_api":{"listen":"0.0.0.0:1"}}})",
       "key is not allowed: experimental.v2ray_api"},
      {"external UI", R"({"experimental":{"clash_api":{"external_controller":"127.0.0.1:9090","external_ui":"ui"}}})",
       "key is not allowed: experimental.clash_api.external_ui"},
      {"external UI download",
       R"({"experimental":{"clash_api":{"external_controller":"127.0.0.1:9090","external_ui_download_url":"x"}}})",
       "key is not allowed: experimental.clash_api.external_ui_download_url"},
      {"network namespace", R"({"outbounds":[{"type":"direct","tag":"d","netns":"/proc/1/ns/net"}]})",
       "key is not allowed: outbounds.0.netns"},
      {"DNS server kind", R"({"dns":{"servers":[{"type":"dhcp","tag":"d"}]}})",
       "DNS server type is not allowed: dns.servers.0.type \"dhcp\""},
      {"rule-set kind", R"({"route":{"rule_set":[{"type":"inline","tag":"r"}]}})",
       "rule set type is not allowed: route.rule_set.0.type \"inline\""},
      {"mixed listener on every address", R"({"inbounds":[{"type":"mixed","listen":"0.0.0.0","listen_port":7890}]})",
       "listener is not on loopback: inbounds.0.listen"},
      {"mixed listener without an address", R"({"inbounds":[{"type":"mixed","listen_port":7890}]})",
       "listener is not on loopback: inbounds.0.listen"},
      {"mixed listener on a privileged port", R"({"inbounds":[{"type":"MIXED","listen":"::1","listen_port":80}]})",
       "listener port must be 1024-65535: inbounds.0.listen_port"},
      {"control API on every address", R"({"experimental":{"clash_api":{"external_controller":"0.0.0.0:9090"}}})",
       "control API is not on loopback: experimental.clash_api.external_controller"},
      {"control API on a privileged port", R"({"experimental":{"clash_api":{"external_controller":"127.0.0.1:443"}}})",
       "control API port must be 1024-65535: experimental.clash_api.external_controller"},
      {"expanded cache path", R"({"experimental":{"cache_file":{"path":"$HOME/cache.db"}}})",
       "path holds \"$\": experimental.cache_file.path"},
      {"expanded rule-set path", R"({"route":{"rule_set":[{"type":"local","tag":"r","path":"${PWD}/x.srs"}]}})",
       "path holds \"$\": route.rule_set.0.path"},
      {"object where a text belongs", R"({"log":{"level":{"a":1}}})", "value has the wrong type: log.level"},
      {"control character in a tag", "{\"outbounds\":[{\"type\":\"direct\",\"tag\":\"a\\u0085b\"}]}",
       "value holds a control character: outbounds.0.tag"},
      {"tag in a rule-set path", R"({"route":{"rule_set":[{"type":"local","tag":"r","path":"/x/{tag}.srs"}]}})",
       "path holds \"{\" or \"}\": route.rule_set.0.path"},
      {"control API without a secret", R"({"experimental":{"clash_api":{"external_controller":"127.0.0.1:9090"}}})",
       "control API needs a secret of at least 32 characters: experimental.clash_api.secret"},
  };
  for (const auto& c : cases) {
    auto out = h.start_with(c.config);
    EXPECT_FALSE(status_ok(out)) << c.name;
    // The helper prefixes these refusals with "configuration ", so the search pins both that
    // prefix and the dotted path of the offending value.
    EXPECT_NE(out.stderr_bytes.find("configuration " + c.message), std::string::npos)
        << c.name << ": " << out.stderr_bytes;
    EXPECT_FALSE(h.running()) << c.name;
    EXPECT_EQ(h.leftovers(), std::vector<std::string>{}) << c.name;
  }
}

TEST(PrivilegedHelperCheck, sing_box_gets_the_checked_serialisation) {
  Helper h;
  // A duplicate key: the field that would merge into the first object is
  // gone from what runs, and what runs is jq's own text.
  auto out = h.start_with(R"({"log":{"output":"/etc/x"},   "log":{"level":"info"}})");
  // The duplicate-key configuration is accepted, so the duplicate is handled by reserialising
  // rather than by refusal.
  ASSERT_TRUE(status_ok(out)) << out.stderr_bytes;
  const std::string running = read_file(h.run / "config.json");
  EXPECT_EQ(running.find("output"), std::string::npos);
  EXPECT_EQ(running.find("/etc/x"), std::string::npos);
  Json parsed;
  ASSERT_TRUE(parse_json(running, parsed));
  // Compared as parsed values, so the layout of the rewritten text does not matter, only that the
  // later log object is all that survives.
  EXPECT_EQ(parsed, Json({{"log", {{"level", "info"}}}}));
  EXPECT_TRUE(status_ok(h.stop()));
  EXPECT_EQ(h.leftovers(), std::vector<std::string>{});
}

TEST(PrivilegedHelperCheck, rendered_configuration_starts) {
  Helper h;
  // Every rendered golden: the allow-list covers all the renderer writes.
  for (const auto& entry : fs::recursive_directory_iterator(testing::source_dir() / "tests" / "fixtures" / "render")) {
    const std::string name = entry.path().filename().string();
    // Only files named expected*.json with a .json extension are goldens; other fixture files are
    // skipped.
    if (!name.starts_with("expected") || entry.path().extension() != ".json") continue;
    std::string text = read_file(entry.path());
    // The @ROOT@ placeholder becomes the fixture's temporary directory, so the rendered paths land
    // inside the user's tree.
    text = std::regex_replace(text, std::regex("@ROOT@"), h.dir.path().string());
    Json golden;
    ASSERT_TRUE(parse_json(text, golden));
    // Each golden gets a fresh unused port, since each one is started and stopped in turn.
    const int port = fakes::unused_loopback_port();
    golden["experimental"]["clash_api"]["external_controller"] = "127.0.0.1:" + std::to_string(port);
    // The install's secret, as the client makes it.
    golden["experimental"]["clash_api"]["secret"] = std::string(64, 'a');
    // The renderer names a local rule set only once the file is there.
    Json expected = golden;
    // With no route or no rule_set, the list is empty and the rule-set loops do nothing.
    const Json rule_sets = golden.contains("route") && golden["route"].contains("rule_set")
                               ? golden["route"]["rule_set"]
                               : Json::array();
    for (std::size_t i = 0; i < rule_sets.size(); ++i) {
      const Json& rule_set = rule_sets[i];
      if (rule_set["type"] != "local") continue;
      // Creates each local rule set's file with text naming its tag. The expected configuration
      // then points at the helper's copy by index: entry i = 2 becomes run/rule-sets/2.srs.
      write_file(rule_set["path"].get<std::string>(), "rules of " + rule_set["tag"].get<std::string>());
      expected["route"]["rule_set"][i]["path"] = (h.run / "rule-sets" / (std::to_string(i) + ".srs")).string();
    }
    // The golden is written indented with dump(2), as the client writes configurations.
    auto out = h.start_with(golden.dump(2));
    ASSERT_TRUE(status_ok(out)) << entry.path() << ": " << out.stderr_bytes;
    Json running;
    ASSERT_TRUE(parse_json(read_file(h.run / "config.json"), running));
    // Every file root's sing-box uses is root's own copy in the run
    // directory; transport paths stay as rendered.
    expected["experimental"]["cache_file"]["path"] = (h.run / "cache.db").string();
    EXPECT_EQ(running, expected) << entry.path();
    // The copies in the run directory must hold exactly what was written at the user's paths.
    for (std::size_t i = 0; i < rule_sets.size(); ++i) {
      if (rule_sets[i]["type"] != "local") continue;
      EXPECT_EQ(read_file(h.run / "rule-sets" / (std::to_string(i) + ".srs")),
                "rules of " + rule_sets[i]["tag"].get<std::string>());
    }
    // Stopped after each golden, so the next one starts from nothing.
    EXPECT_TRUE(status_ok(h.stop()));
  }
}

TEST(PrivilegedHelperCheck, root_sing_box_gets_a_fixed_environment) {
  Helper h;
  // Whatever the caller's environment holds never reaches root's sing-box.
  ::setenv("TARV_CALLER_VARIABLE", "from the caller", 1);
  auto out = h.start_with(R"({"log":{"level":"info"}})");
  ::unsetenv("TARV_CALLER_VARIABLE");
  ASSERT_TRUE(status_ok(out)) << out.stderr_bytes;
  const std::string pid = read_file(h.run / "sing-box.pid");
  // The pid file ends in a newline, so only the text before it names the /proc entry.
  std::string environ_bytes = read_file("/proc/" + pid.substr(0, pid.find('\n')) + "/environ");
  std::vector<std::string> environment;
  // environ is a sequence of NUL-ended entries. A last entry without a NUL is taken up to the end
  // of the buffer.
  for (std::size_t at = 0; at < environ_bytes.size();) {
    const auto end = environ_bytes.find('\0', at);
    environment.push_back(environ_bytes.substr(at, end - at));
    at = end == std::string::npos ? environ_bytes.size() : end + 1;
  }
  // Sorted so the comparison ignores order. Exactly these three variables must be present and
  // nothing else.
  std::sort(environment.begin(), environment.end());
  EXPECT_EQ(environment, (std::vector<std::string>{"HOME=" + h.run.string(), "LANG=C",
                                                   "PATH=/usr/sbin:/usr/bin:/sbin:/bin"}));
  EXPECT_TRUE(status_ok(h.stop()));
}

TEST(PrivilegedHelperLock, concurrent_starts_each_run_what_they_checked) {
  Helper h;
  const fs::path good = h.tree / "good.json";
  const fs::path other = h.tree / "other.json";
  write_file(good, R"({"log":{"level":"info"}})");
  write_file(other, R"({"log":{"level":"warn"}})");
  std::vector<std::future<CommandOutput>> runs;
  for (int i = 0; i < 4; ++i)
    runs.push_back(std::async(std::launch::async, [&, i] { return h.start(i % 2 ? other : good); }));
  for (auto& r : runs) {
    auto out = r.get();
    EXPECT_TRUE(status_ok(out)) << out.stderr_bytes;
  }
  // The last start's configuration runs, whole, and nothing is left over.
  Json running;
  ASSERT_TRUE(parse_json(read_file(h.run / "config.json"), running));
  // Either file may have been the last start. What runs must equal one of them whole, never a mix
  // of the two.
  EXPECT_TRUE(running == Json::parse(read_file(good)) || running == Json::parse(read_file(other)));
  EXPECT_EQ(h.leftovers(), std::vector<std::string>{});
  // However the starts raced, exactly one live runtime remains.
  EXPECT_EQ(h.runtimes(), 1u);
  EXPECT_TRUE(status_ok(h.stop()));
  EXPECT_FALSE(h.running());
  EXPECT_EQ(h.runtimes(), 0u);
}

TEST(PrivilegedHelperLock, lock_of_a_run_that_has_gone_is_taken_over) {
  Helper h;
  fs::create_directories(h.run);
  // The run directory is made beforehand with mode 0700, so the stale lock can be planted in it.
  fs::permissions(h.run, fs::perms::owner_all);
  pid_t child = ::fork();
  // The child leaves through _exit, so none of the test process's exit handlers run in it.
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);  // a pid that no longer runs
  // The lock is a symbolic link whose target is a pid as text. Here it names the reaped child, so
  // the helper must find that pid gone and take the lock over.
  fs::create_symlink(std::to_string(child), h.run / "lock");
  auto out = h.start_with(R"({"log":{"level":"info"}})");
  ASSERT_TRUE(status_ok(out)) << out.stderr_bytes;
  EXPECT_EQ(h.leftovers(), std::vector<std::string>{});
  EXPECT_TRUE(status_ok(h.stop()));
}

TEST(PrivilegedHelperLog, only_the_clients_account_reads_the_log) {
  Helper h;
  // Root may hand the log to any uid; another account can only keep its own.
  // The files it starts from are that account's own.
  const uid_t reader = ::getuid() == 0 ? 4321 : ::getuid();
  write_file(h.config, R"({"log":{"level":"info"}})");
  // The binary and configuration must belong to the account being served; a gid of -1 leaves their
  // group unchanged.
  ASSERT_EQ(::chown(h.exe.c_str(), reader, static_cast<gid_t>(-1)), 0);
  ASSERT_EQ(::chown(h.config.c_str(), reader, static_cast<gid_t>(-1)), 0);
  ::setenv("SUDO_UID", std::to_string(reader).c_str(), 1);
  auto out = h.start(h.config);
  ::unsetenv("SUDO_UID");
  ASSERT_TRUE(status_ok(out)) << out.stderr_bytes;
  struct stat st {};
  ASSERT_EQ(::stat(h.log.c_str(), &st), 0);
  // The log must end with mode 0600 and belong to the account the helper serves.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, reader);
  EXPECT_TRUE(status_ok(h.stop()));

  // Without the privilege tool's word, the caller is the account.
  ASSERT_EQ(::chown(h.exe.c_str(), ::getuid(), static_cast<gid_t>(-1)), 0);
  ASSERT_EQ(::chown(h.config.c_str(), ::getuid(), static_cast<gid_t>(-1)), 0);
  out = h.start_with(R"({"log":{"level":"info"}})");
  ASSERT_TRUE(status_ok(out)) << out.stderr_bytes;
  ASSERT_EQ(::stat(h.log.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::getuid());
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(status_ok(h.stop()));
}

TEST(PrivilegedHelperLocation, run_directory_and_log_only_where_others_cannot_swap_them) {
  Helper h;
  const fs::path open_dir = h.dir.path() / "open";
  fs::create_directories(open_dir);
  // fs::perms::all is 0777 with no sticky bit.
  fs::permissions(open_dir, fs::perms::all);  // 0777, not sticky
  const std::string log = h.log.string();
  const std::string run = h.run.string();
  struct Case {
    const char* name;
    std::string run, log, message;
  };
  // Each place is built into the helper, as a build would; the check still
  // refuses it at run time.
  const std::vector<Case> cases = {
      {"relative run directory", "run/tarv", log, "no run directory and log file were fixed"},
      {"relative log", run, "x.log", "no run directory and log file were fixed"},
      {"climbing run directory", h.dir.path().string() + "/run/../x", log, "run directory is not in a place"},
      {"climbing log", run, h.dir.path().string() + "/log/./x.log", "log file is not in a place"},
      {"run directory under a world-writable directory", (open_dir / "run").string(), log,
       "run directory is not in a place"},
      {"log under a world-writable directory", run, (open_dir / "x.log").string(), "log file is not in a place"},
  };
  // The helper is rebuilt with each case's places and called with the same ones, so only the
  // location check itself can refuse them.
  for (const auto& c : cases) {
    h.write_helper(c.run, c.log);
    auto out = h.helper({"-m", "stop", "-r", c.run, "-l", c.log});
    EXPECT_FALSE(status_ok(out)) << c.name;
    EXPECT_NE(out.stderr_bytes.find(c.message), std::string::npos) << c.name << ": " << out.stderr_bytes;
  }
  // No run directory may have been created under the open directory.
  EXPECT_FALSE(fs::exists(open_dir / "run"));
  // With the proper places restored, stop succeeds even though nothing is running.
  h.write_helper(h.run, h.log);
  EXPECT_TRUE(status_ok(h.stop()));
}

TEST(PrivilegedHelperLocation, only_the_built_in_run_directory_and_log) {
  Helper h;
  const fs::path elsewhere = h.dir.path() / "elsewhere";
  fs::create_directories(elsewhere);
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-m", "stop", "-r", elsewhere.string(), "-l", h.log.string()}, "run directory is not the one this helper"},
      {{"-m", "stop", "-r", h.run.string() + "/", "-l", h.log.string()}, "run directory is not the one this helper"},
      {{"-m", "stop", "-r", h.run.string(), "-l", (elsewhere / "x.log").string()}, "log file is not the one"},
      // A later option wins in getopts, so a re-split line could try this.
      {{"-m", "stop", "-r", h.run.string(), "-l", h.log.string(), "-r", elsewhere.string()},
       "run directory is not the one this helper"},
  };
  // The mode is recorded first: refusal must come before any change to the other directory's mode
  // or contents, and before the real run directory is created.
  const auto mode_before = fs::status(elsewhere).permissions();
  for (const auto& c : cases) {
    auto out = h.helper(c.args);
    // Each case is labelled by the value passed after its first -r.
    EXPECT_FALSE(status_ok(out)) << c.args.at(3);
    EXPECT_NE(out.stderr_bytes.find(c.message), std::string::npos) << out.stderr_bytes;
  }
  EXPECT_EQ(fs::status(elsewhere).permissions(), mode_before);
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_FALSE(fs::exists(h.run));
}

TEST(PrivilegedHelperLocation, a_linked_parent_counts_where_it_really_is) {
  Helper h;
  // As /var/run -> /run: the real parent decides.
  const fs::path real = h.dir.path() / "real-run";
  fs::create_directories(real);
  fs::create_directory_symlink(real, h.dir.path() / "var-run");
  const fs::path linked_run = h.dir.path() / "var-run" / "tarv-vpn";
  h.write_helper(linked_run, h.log);
  auto out = h.helper({"-m", "stop", "-r", linked_run.string(), "-l", h.log.string()});
  EXPECT_TRUE(status_ok(out)) << out.stderr_bytes;
  // The run directory is created under the link's real target, as a real directory rather than a
  // link.
  EXPECT_TRUE(fs::is_directory(real / "tarv-vpn"));
  EXPECT_FALSE(fs::is_symlink(real / "tarv-vpn"));

  // A link into a directory anyone may write is refused, however it is reached.
  const fs::path open_dir = h.dir.path() / "open";
  fs::create_directories(open_dir);
  fs::permissions(open_dir, fs::perms::all);
  // This link's real target is world-writable, so the run directory reached through it must be
  // refused.
  fs::create_directory_symlink(open_dir, h.dir.path() / "tidy");
  const fs::path open_run = h.dir.path() / "tidy" / "tarv-vpn";
  h.write_helper(open_run, h.log);
  out = h.helper({"-m", "stop", "-r", open_run.string(), "-l", h.log.string()});
  EXPECT_FALSE(status_ok(out));
  EXPECT_NE(out.stderr_bytes.find("run directory is not in a place only root controls"), std::string::npos)
      << out.stderr_bytes;
  // Nothing may be created in the open directory.
  EXPECT_TRUE(fs::is_empty(open_dir));
}

TEST(PrivilegedHelperFiles, user_files_read_only_as_the_accounts_own_plain_files) {
  Helper h;
  write_file(h.config, R"({"log":{"level":"info"}})");
  const fs::path secret = h.dir.path() / "secret.json";
  write_file(secret, R"({"root-only-key":1})");
  const fs::path big = h.tree / "big.json";
  { std::ofstream(big).close(); }
  // 16 MiB plus one is 16777217 bytes, one past the 16777216-byte limit in the message.
  fs::resize_file(big, 16 * 1024 * 1024 + 1);  // sparse: cheap to make, too large to take
  const fs::path fifo = h.tree / "fifo.json";
  // A FIFO has to be refused by its file type before any read, since opening it for reading would
  // wait for a writer.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // link.json points outside the tree at a file holding a key that must never be echoed.
  fs::create_symlink(secret, h.tree / "link.json");
  // alias points at the tree, so alias/config.json reaches the real configuration through a
  // directory link.
  fs::create_directory_symlink(h.tree, h.dir.path() / "alias");
  const fs::path exe_link = h.tree / "exe-link";
  fs::create_symlink(h.exe, exe_link);
  struct Case {
    const char* name;
    fs::path exe, config;
    std::string message;
  };
  std::vector<Case> cases = {
      {"configuration linked to another file", h.exe, h.tree / "link.json", "configuration is a symbolic link"},
      {"configuration reached through a linked directory", h.exe, h.dir.path() / "alias" / "config.json",
       "configuration is reached through a symbolic link"},
      {"FIFO", h.exe, fifo, "configuration is not a regular file"},
      {"oversized configuration", h.exe, big, "configuration is larger than 16777216 bytes"},
      {"missing configuration", h.exe, h.tree / "none.json", "configuration not found"},
      {"climbing path", h.exe, h.tree / ".." / "sing-box" / "config.json", "configuration path is not plain"},
      {"executable linked", exe_link, h.config, "executable is a symbolic link"},
  };
  if (::getuid() == 0) {
    // Only root can make another account's file.
    const fs::path foreign = h.tree / "foreign.json";
    write_file(foreign, R"({"log":{}})");
    // Needs root: the file is handed to uid 4321, another account.
    ASSERT_EQ(::chown(foreign.c_str(), 4321, static_cast<gid_t>(-1)), 0);
    cases.push_back({"another account's file", h.exe, foreign, "configuration is not owned by the account that runs the VPN"});
  }
  // Root could read them all; each is refused without a word of what the
  // file holds.
  for (const auto& c : cases) {
    auto out = h.helper({"-m", "start", "-b", c.exe.string(), "-c", c.config.string(), "-r", h.run.string(), "-l",
                         h.log.string()});
    EXPECT_FALSE(status_ok(out)) << c.name;
    EXPECT_NE(out.stderr_bytes.find(c.message), std::string::npos) << c.name << ": " << out.stderr_bytes;
    // No refusal may echo the linked file's content.
    EXPECT_EQ(out.stderr_bytes.find("root-only-key"), std::string::npos) << c.name;
    EXPECT_FALSE(h.running()) << c.name;
    EXPECT_EQ(h.leftovers(), std::vector<std::string>{}) << c.name;
  }
}

TEST(PrivilegedHelperFiles, swapped_binary_digest_is_not_shown) {
  Helper h;
  write_file(h.config, R"({"log":{"level":"info"}})");
  // The bytes are replaced after the helper was built with the old digest, so the check must fail.
  write_file(h.exe, "#!/bin/bash\necho owned\n");
  auto out = h.start(h.config);
  EXPECT_FALSE(status_ok(out));
  EXPECT_NE(out.stderr_bytes.find("digest mismatch"), std::string::npos) << out.stderr_bytes;
  // The digest of the replaced file must not appear in the error.
  EXPECT_EQ(out.stderr_bytes.find(sha256_hex(read_file(h.exe))), std::string::npos) << out.stderr_bytes;
}

TEST(PrivilegedSetupChain, root_writes_the_rule_text_it_carries) {
  testing::Sandbox box;
  box.write_resource_script("#!/bin/bash\n");
  // The rule text carries quotes, an apostrophe and runs of backslashes, so any shell requoting
  // along the chain would change it. The file must match byte for byte.
  const std::string rule = "# it's \"managed\"\n" + *real_user_name() + " ALL=(root) NOPASSWD: /bin/true a\\\\\\\\b\n";
  // A file planted under the check name is replaced, not written through.
  fs::create_directories(box.layout.sudoers_dir);
  // The file planted at the staging path must not be written through; the chain must replace it.
  write_file(box.layout.sudoers_staging, "planted ALL=(ALL) NOPASSWD: ALL\n");
  // join_setup_chain joins the steps into one string that bash -c runs.
  auto chain = join_setup_chain(privileged_setup_chain(box.layout, box.resource_script(), rule, {"/bin/true"}));
  auto out = platform::execute_command("/bin/bash", {"-c", chain});
  ASSERT_TRUE(out);
  ASSERT_EQ(out->status, 0) << out->stderr_bytes;
  EXPECT_EQ(read_file(box.layout.sudoers_file), rule);
  // The installed rule must end with mode 0440: read by owner and group only.
  EXPECT_EQ(fs::status(box.layout.sudoers_file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::group_read);
  EXPECT_FALSE(fs::exists(box.layout.sudoers_staging));

  // A rule visudo refuses is never moved into place.
  fs::remove(box.layout.sudoers_file);
  // Run with a rule visudo rejects: the chain must fail, and no file appears in place.
  chain = join_setup_chain(privileged_setup_chain(box.layout, box.resource_script(), "not a rule\n", {"/bin/true"}));
  out = platform::execute_command("/bin/bash", {"-c", chain});
  ASSERT_TRUE(out);
  EXPECT_NE(out->status, 0);
  EXPECT_FALSE(fs::exists(box.layout.sudoers_file));
}

TEST(PrivilegedSetupChain, installs_only_the_built_helper_in_a_root_controlled_place) {
  testing::Sandbox box;
  box.write_resource_script("#!/bin/bash\necho built\n");
  write_file(box.layout.script_path, "#!/bin/bash\necho installed before\n");
  // Builds and runs the chain without a rule text, throwing only when bash cannot be run.
  auto run_chain = [&] {
    auto chain = join_setup_chain(privileged_setup_chain(box.layout, box.resource_script(), std::nullopt, {"/bin/true"}));
    auto out = platform::execute_command("/bin/bash", {"-c", chain});
    if (!out) throw std::runtime_error("cannot run the chain");
    return *out;
  };

  // The copy changed after the client checked it: root's own copy is
  // checked again, and nothing is installed.
  write_file(box.resource_script(), "#!/bin/bash\necho changed\n");
  auto out = run_chain();
  EXPECT_NE(out.status, 0);
  EXPECT_NE(out.stderr_bytes.find("helper copy does not match this client"), std::string::npos) << out.stderr_bytes;
  EXPECT_EQ(read_file(box.layout.script_path), "#!/bin/bash\necho installed before\n");
  EXPECT_FALSE(fs::exists(box.layout.script_staging));

  // An install directory below a directory others may write.
  box.write_resource_script("#!/bin/bash\necho built\n");
  const fs::path open_dir = box.root / "open";
  fs::create_directories(open_dir);
  fs::permissions(open_dir, fs::perms::all);
  // script_dir, script_path and script_staging are changed together, so all three lie under the
  // open directory.
  box.layout.script_dir = (open_dir / "libexec" / "tarv").string();
  box.layout.script_path = box.layout.script_dir + "/mac_service.sh";
  box.layout.script_staging = box.layout.script_path + ".checking";
  out = run_chain();
  EXPECT_NE(out.status, 0);
  EXPECT_NE(out.stderr_bytes.find("helper install directory is not in a place only root controls"), std::string::npos)
      << out.stderr_bytes;
  // Nothing may be created under the open directory.
  EXPECT_TRUE(fs::is_empty(open_dir));

  // Reached through a link, the real place counts.
  fs::create_directory_symlink(box.root / "libexec", box.root / "linked");
  box.layout.script_dir = (box.root / "linked" / "tarv").string();
  box.layout.script_path = box.layout.script_dir + "/mac_service.sh";
  box.layout.script_staging = box.layout.script_path + ".checking";
  out = run_chain();
  EXPECT_EQ(out.status, 0) << out.stderr_bytes;
  EXPECT_EQ(read_file(box.root / "libexec" / "tarv" / "mac_service.sh"), "#!/bin/bash\necho built\n");
}

}  // namespace
}  // namespace tarv
