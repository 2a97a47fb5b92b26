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

#include <csignal>
#include <cstdlib>
#include <future>
#include <regex>

namespace tarv {
namespace {

using testing::read_file;
using testing::sha256_hex;
using testing::write_file;
namespace fs = std::filesystem;

struct Helper {
  Helper() {
    tree = dir.path() / "data" / "sing-box";
    exe = tree / "binaries" / "sing-box";
    config = tree / "config.json";
    run = dir.path() / "run" / "tarv-vpn";
    log = dir.path() / "log" / "tarv-vpn-sing-box.log";
    script = dir.path() / "mac_service.sh";
    std::string program = read_file(testing::fake_singbox_program());
    write_file(exe, program);
    fs::permissions(exe, fs::perms::owner_all);
    write_file(script, testing::helper_script_with_digest(sha256_hex(program)));
  }
  ~Helper() {
    try {
      ::kill(static_cast<pid_t>(std::stol(read_file(run / "sing-box.pid"))), SIGKILL);
    } catch (...) {
    }
  }

  CommandOutput helper(const std::vector<std::string>& args) const {
    std::vector<std::string> all{script.string()};
    all.insert(all.end(), args.begin(), args.end());
    auto out = platform::execute_command("/bin/bash", all);
    if (!out) throw std::runtime_error("cannot run the helper");
    return *out;
  }
  CommandOutput start(const fs::path& conf) const {
    return helper({"-m", "start", "-b", exe.string(), "-c", conf.string(), "-r", run.string(), "-l", log.string()});
  }
  CommandOutput start_with(const std::string& text) const {
    write_file(config, text);
    return start(config);
  }
  CommandOutput stop() const { return helper({"-m", "stop", "-r", run.string(), "-l", log.string()}); }

  bool running() const { return fs::exists(run / "sing-box.pid"); }
  // Nothing of a run is left behind: no staging directory, no lock.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    std::error_code ec;
    if (!fs::exists(run, ec)) return out;
    for (const auto& e : fs::directory_iterator(run)) {
      std::string name = e.path().filename().string();
      if (name.rfind("stage.", 0) == 0 || name == "lock") out.push_back(name);
    }
    return out;
  }

  fakes::TempDir dir;
  fs::path tree, exe, config, run, log, script;
};

bool status_ok(const CommandOutput& out) { return out.status && *out.status == 0; }

TEST(PrivilegedHelperCheck, refuses_what_reaches_other_files_or_hides_from_the_check) {
  Helper h;
  struct Case {
    const char* name;
    std::string config;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"upper-case key", R"({"log":{"Output":"/etc/x"}})", "key is not allowed: \"Output\""},
      {"upper-case section", R"({"Log":{"output":"/etc/x"}})", "key is not allowed: \"Log\""},
      {"long s folding to s", "{\"log\":{\"output\":\"x\",\"\xc5\xbftuff\":1}}", "key is not allowed"},
      {"kelvin sign folding to k", "{\"route\":{\"rule_set\":[{\"\xe2\x84\xaa" "ey\":\"/etc/x\"}]}}",
       "key is not allowed"},
      {"two documents", R"({"log":{}} {"log":{"output":"/etc/x"}})", "not a JSON object"},
      {"not JSON", R"({"log":)", "not a JSON object"},
      {"endpoints", R"({"endpoints":[]})", "section is not allowed: endpoints"},
      {"services", R"({"services":[]})", "section is not allowed: services"},
      {"certificate", R"({"certificate":{}})", "section is not allowed: certificate"},
      {"acme anywhere", R"({"inbounds":[{"type":"tun","tls":{"acme":{"domain":["a"]}}}]})", "acme"},
      {"listener other than tun or mixed", R"({"inbounds":[{"type":"http"}]})", "inbound type is not allowed: http"},
      {"inbounds not a list", R"({"inbounds":{}})", "inbounds are not a list"},
      {"certificate path", R"({"outbounds":[{"type":"vless","tls":{"certificate_path":"/etc/shadow"}}]})",
       "leaves the run directory (outbounds.0.tls.certificate_path)"},
      {"working directory", R"({"experimental":{"x":{"directory":"/root"}}})", "leaves the run directory"},
      {"path list", R"({"dns":{"hosts_path":["/etc/shadow"]}})", "leaves the run directory (dns.hosts_path.0)"},
      {"rule set path in the user's tree is fine, outside is not",
       R"({"route":{"rule_set":[{"type":"local","path":"/etc/shadow"}]}})", "rule set leaves the runtime"},
      {"transport path outside an outbound is a file", R"({"inbounds":[{"type":"tun","transport":{"path":"/etc/x"}}]})",
       "leaves the run directory"},
      {"duplicate key's output still checked", R"({"log":{"level":"info"},"log":{"output":"/etc/x"}})",
       "log output leaves the run directory"},
  };
  for (const auto& c : cases) {
    auto out = h.start_with(c.config);
    EXPECT_FALSE(status_ok(out)) << c.name;
    EXPECT_NE(out.stderr_bytes.find(c.message), std::string::npos) << c.name << ": " << out.stderr_bytes;
    EXPECT_FALSE(h.running()) << c.name;
    EXPECT_EQ(h.leftovers(), std::vector<std::string>{}) << c.name;
  }
}

TEST(PrivilegedHelperCheck, sing_box_gets_the_checked_serialisation) {
  Helper h;
  // A duplicate key: the field that would merge into the first object is
  // gone from what runs, and what runs is jq's own text.
  auto out = h.start_with(R"({"log":{"output":"/etc/x"},   "log":{"level":"info"}})");
  ASSERT_TRUE(status_ok(out)) << out.stderr_bytes;
  const std::string running = read_file(h.run / "config.json");
  EXPECT_EQ(running.find("output"), std::string::npos);
  EXPECT_EQ(running.find("/etc/x"), std::string::npos);
  Json parsed;
  ASSERT_TRUE(parse_json(running, parsed));
  EXPECT_EQ(parsed, Json({{"log", {{"level", "info"}}}}));
  EXPECT_TRUE(status_ok(h.stop()));
  EXPECT_EQ(h.leftovers(), std::vector<std::string>{});
}

TEST(PrivilegedHelperCheck, rendered_configuration_starts) {
  Helper h;
  std::string text = read_file(fs::path(TARV_SOURCE_DIR) / "tests" / "fixtures" / "render" / "smart_every_protocol" /
                               "expected.json");
  text = std::regex_replace(text, std::regex("@ROOT@"), h.dir.path().string());
  Json golden;
  ASSERT_TRUE(parse_json(text, golden));
  const int port = fakes::unused_loopback_port();
  golden["experimental"]["clash_api"]["external_controller"] = "127.0.0.1:" + std::to_string(port);
  auto out = h.start_with(golden.dump(2));
  ASSERT_TRUE(status_ok(out)) << out.stderr_bytes;
  Json running;
  ASSERT_TRUE(parse_json(read_file(h.run / "config.json"), running));
  // Only the cache file moves into the run directory; transport paths and
  // rule sets in the runtime tree stay as rendered.
  Json expected = golden;
  expected["experimental"]["cache_file"]["path"] = (h.run / "cache.db").string();
  EXPECT_EQ(running, expected);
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
  EXPECT_TRUE(running == Json::parse(read_file(good)) || running == Json::parse(read_file(other)));
  EXPECT_EQ(h.leftovers(), std::vector<std::string>{});
  EXPECT_TRUE(status_ok(h.stop()));
  EXPECT_FALSE(h.running());
}

TEST(PrivilegedHelperLock, lock_of_a_run_that_has_gone_is_taken_over) {
  Helper h;
  fs::create_directories(h.run);
  fs::permissions(h.run, fs::perms::owner_all);
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);  // a pid that no longer runs
  fs::create_symlink(std::to_string(child), h.run / "lock");
  auto out = h.start_with(R"({"log":{"level":"info"}})");
  ASSERT_TRUE(status_ok(out)) << out.stderr_bytes;
  EXPECT_EQ(h.leftovers(), std::vector<std::string>{});
  EXPECT_TRUE(status_ok(h.stop()));
}

TEST(PrivilegedHelperLog, only_the_clients_account_reads_the_log) {
  Helper h;
  // Root may hand the log to any uid; another account can only keep its own.
  const uid_t reader = ::getuid() == 0 ? 4321 : ::getuid();
  ::setenv("SUDO_UID", std::to_string(reader).c_str(), 1);
  auto out = h.start_with(R"({"log":{"level":"info"}})");
  ::unsetenv("SUDO_UID");
  ASSERT_TRUE(status_ok(out)) << out.stderr_bytes;
  struct stat st {};
  ASSERT_EQ(::stat(h.log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, reader);
  EXPECT_TRUE(status_ok(h.stop()));

  // Without the privilege tool's word, the configuration's owner reads it.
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
  fs::permissions(open_dir, fs::perms::all);  // 0777, not sticky
  const std::string log = h.log.string();
  const std::string run = h.run.string();
  struct Case {
    const char* name;
    std::string run, log, message;
  };
  const std::vector<Case> cases = {
      {"relative run directory", "run/tarv", log, "absolute run directory"},
      {"relative log", run, "x.log", "absolute log file"},
      {"climbing run directory", h.dir.path().string() + "/run/../x", log, "run directory is not in a place"},
      {"climbing log", run, h.dir.path().string() + "/log/./x.log", "log file is not in a place"},
      {"run directory under a world-writable directory", (open_dir / "run").string(), log,
       "run directory is not in a place"},
      {"log under a world-writable directory", run, (open_dir / "x.log").string(), "log file is not in a place"},
  };
  for (const auto& c : cases) {
    auto out = h.helper({"-m", "stop", "-r", c.run, "-l", c.log});
    EXPECT_FALSE(status_ok(out)) << c.name;
    EXPECT_NE(out.stderr_bytes.find(c.message), std::string::npos) << c.name << ": " << out.stderr_bytes;
  }
  EXPECT_FALSE(fs::exists(open_dir / "run"));
  EXPECT_TRUE(status_ok(h.stop()));
}

TEST(PrivilegedSetupChain, root_writes_the_rule_text_it_carries) {
  testing::Sandbox box;
  box.write_resource_script("#!/bin/bash\n");
  const std::string rule = "# it's \"managed\"\n" + *real_user_name() + " ALL=(root) NOPASSWD: /bin/true a\\\\\\\\b\n";
  // A file planted under the check name is replaced, not written through.
  fs::create_directories(box.layout.sudoers_dir);
  write_file(box.layout.sudoers_staging, "planted ALL=(ALL) NOPASSWD: ALL\n");
  auto chain = join_setup_chain(privileged_setup_chain(box.layout, box.resource_script(), rule, {"/bin/true"}));
  auto out = platform::execute_command("/bin/bash", {"-c", chain});
  ASSERT_TRUE(out);
  ASSERT_EQ(out->status, 0) << out->stderr_bytes;
  EXPECT_EQ(read_file(box.layout.sudoers_file), rule);
  EXPECT_EQ(fs::status(box.layout.sudoers_file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::group_read);
  EXPECT_FALSE(fs::exists(box.layout.sudoers_staging));

  // A rule visudo refuses is never moved into place.
  fs::remove(box.layout.sudoers_file);
  chain = join_setup_chain(privileged_setup_chain(box.layout, box.resource_script(), "not a rule\n", {"/bin/true"}));
  out = platform::execute_command("/bin/bash", {"-c", chain});
  ASSERT_TRUE(out);
  EXPECT_NE(out->status, 0);
  EXPECT_FALSE(fs::exists(box.layout.sudoers_file));
}

}  // namespace
}  // namespace tarv
