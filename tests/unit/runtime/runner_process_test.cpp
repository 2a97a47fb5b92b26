// Real processes: execute_command itself, then the whole road in a sandbox:
// the set-up chain through fake pkexec installs the real helper and a rule
// that real visudo checked; the helper starts fake-singbox as sing-box; fake
// sudo then runs exactly the command lines the rule names. And the root side
// refuses a swapped executable and a configuration that writes elsewhere.
#include "core/values.h"
#include "platform/process.h"
#include "sandbox.h"

#include <arpa/inet.h>
#include "fakes/loopback.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

namespace tarv {
namespace {

using testing::read_file;
using testing::Sandbox;
using testing::sha256_hex;
using testing::write_file;
namespace fs = std::filesystem;

TEST(ExecuteCommand, passes_arguments_verbatim_without_a_shell) {
  auto out = platform::execute_command("/usr/bin/printf", {"[%s]", "a b", "$HOME", "'q'", "*", ""});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 0);
  EXPECT_EQ(out->stdout_bytes, "[a b][$HOME]['q'][*][]");
  EXPECT_EQ(out->stderr_bytes, "");
}

TEST(ExecuteCommand, standard_input_is_empty) {
  auto out = platform::execute_command("/bin/cat", {});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 0);
  EXPECT_EQ(out->stdout_bytes, "");
}

TEST(ExecuteCommand, reads_both_pipes_while_the_child_writes) {
  // Far more than a pipe holds, on both streams, error stream first: reading
  // one pipe to its end before the other would never finish.
  auto out = platform::execute_command(
      "/bin/bash", {"-c", "head -c 3000000 /dev/zero | tr '\\0' e >&2; head -c 2000000 /dev/zero | tr '\\0' o; "
                          "exit 3"});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 3);
  EXPECT_EQ(out->stdout_bytes, std::string(2000000, 'o'));
  EXPECT_EQ(out->stderr_bytes, std::string(3000000, 'e'));
}

TEST(ExecuteCommand, killed_by_a_signal_has_no_status) {
  auto out = platform::execute_command("/bin/bash", {"-c", "echo before; kill -TERM $$"});
  ASSERT_TRUE(out);
  EXPECT_FALSE(out->status.has_value());
  EXPECT_EQ(out->stdout_bytes, "before\n");
}

TEST(ExecuteCommand, program_that_cannot_start) {
  auto out = platform::execute_command("/nonexistent/tool", {"-x", "y"});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().code, "PRIVILEGED_COMMAND_FAILED");
  EXPECT_EQ(out.error().message, "Failed to execute command");
  EXPECT_EQ(*out.error().details,
            Json({{"command", "/nonexistent/tool"}, {"args", {"-x", "y"}}, {"reason", "No such file or directory"}}));
}

// Status of one GET to the fake's control API, 0 when nothing answers.
long api_get(int port, const std::string& path, const std::string& secret, std::string* body = nullptr) {
  return testing::control_api_get(port, path, secret, body);
}

// A bounded wait for a started process; each pause is counted.
bool eventually(const std::function<bool()>& condition, const Sleeper& pause, int attempts = 100) {
  for (int i = 0; i < attempts; ++i) {
    if (condition()) return true;
    pause(50);
  }
  return condition();
}

bool process_alive(pid_t pid) {
  std::string stat;
  try {
    stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  } catch (...) {
    return false;
  }
  auto close = stat.rfind(')');
  return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
}

// The sandbox of the real road, with a configuration that keeps a cache
// file and a rule set in the runtime tree.
struct RealRoad : testing::SingboxSandbox {
  RealRoad() {
    secret = "s3cr3t-0123456789abcdef-0123456789";
    write_file(tree / "rules" / "geoip-cn.srs", "rules\n");
    write_config(config, Json::object());
  }

  void write_config(const fs::path& path, const Json& extra) const {
    Json c = {
        {"log", {{"level", "info"}}},
        {"experimental",
         {{"clash_api", {{"external_controller", "127.0.0.1:" + std::to_string(port)}, {"secret", secret}}},
          {"cache_file", {{"enabled", true}, {"path", (tree / "cache" / "cache.db").string()}}}}},
        {"route", {{"rule_set", {{{"tag", "geoip-cn"}, {"type", "local"}, {"path", (tree / "rules" / "geoip-cn.srs").string()}}}}}},
        {"outbounds",
         {{{"type", "selector"}, {"tag", "selectorMain"}, {"outbounds", {"auto", "direct", "101"}}},
          {{"type", "urltest"}, {"tag", "auto"}, {"outbounds", {"101"}}},
          {{"type", "direct"}, {"tag", "direct"}},
          {{"type", "vless"}, {"tag", "101"}}}},
    };
    c.merge_patch(extra);
    write_file(path, c.dump(2));
  }

  long version() const { return api_get("/version"); }

  int pauses = 0;
  Sleeper pause = [this](std::uint64_t ms) {
    ++pauses;
    real_sleeper()(ms);
  };
};

TEST(PrivilegedRoad, setup_starts_fake_singbox_and_sudo_runs_the_rule_lines) {
  RealRoad road;
  AppHandle app = road.handle();
  EXPECT_FALSE(is_script_up_to_date(app));
  // No rule yet: sudo would need a password.
  auto first = run_runtime_noninteractive(app, "start", road.exe, road.config);
  ASSERT_TRUE(first);
  EXPECT_FALSE(*first);

  auto setup = run_runtime_with_sudo(app, "start", road.exe, road.config);
  ASSERT_TRUE(setup) << setup.error();
  EXPECT_TRUE(road.temp_entries().empty());
  EXPECT_TRUE(is_script_up_to_date(app));
  EXPECT_EQ(read_file(road.layout.script_path), read_file(road.resource_script()));
  EXPECT_FALSE(fs::exists(road.layout.sudoers_staging));
  const std::string rule = read_file(road.layout.sudoers_file);
  EXPECT_NE(rule.find("\n" + *real_user_name() + " ALL=(root) NOPASSWD: "), std::string::npos);
  auto visudo = platform::execute_command("/usr/sbin/visudo", {"-c", "-f", road.layout.sudoers_file});
  ASSERT_TRUE(visudo);
  EXPECT_EQ(visudo->status, 0);
  EXPECT_EQ(fs::status(road.layout.sudoers_file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::group_read);

  // The helper returned with sing-box running from its own copy.
  EXPECT_TRUE(eventually([&] { return road.version() == 200; }, road.pause));
  EXPECT_EQ(api_get(road.port, "/version", ""), 401);
  const fs::path run = road.layout.run_dir;
  EXPECT_EQ(sha256_hex(read_file(run / "sing-box")), sha256_hex(read_file(road.exe)));
  EXPECT_EQ(fs::status(run).permissions() & fs::perms::all, fs::perms::owner_all);
  Json running;
  ASSERT_TRUE(parse_json(read_file(run / "config.json"), running));
  // sing-box writes its cache as root, so it lives in the run directory.
  EXPECT_EQ(running["experimental"]["cache_file"]["path"], (run / "cache.db").string());
  auto first_pid = road.pid();
  ASSERT_TRUE(first_pid);
  EXPECT_TRUE(process_alive(*first_pid));

  // The traffic totals grow between reads.
  std::string a, b;
  EXPECT_EQ(api_get(road.port, "/connections", road.secret, &a), 200);
  EXPECT_EQ(api_get(road.port, "/connections", road.secret, &b), 200);
  EXPECT_LT(Json::parse(a)["uploadTotal"].get<std::uint64_t>(), Json::parse(b)["uploadTotal"].get<std::uint64_t>());

  // From now on sudo -n covers both lines of the rule.
  auto stop = run_runtime_noninteractive(app, "stop", std::nullopt, std::nullopt);
  ASSERT_TRUE(stop);
  EXPECT_TRUE(*stop);
  EXPECT_FALSE(process_alive(*first_pid));  // stop waited for the exit
  EXPECT_EQ(road.version(), 0);
  EXPECT_FALSE(fs::exists(run / "sing-box.pid"));
  EXPECT_NE(read_file(road.layout.log_file).find("sing-box stopped"), std::string::npos);

  auto again = run_runtime_noninteractive(app, "stop", std::nullopt, std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_TRUE(*again);  // stopping what is not running is fine

  auto start = run_runtime_noninteractive(app, "start", road.exe, road.config);
  ASSERT_TRUE(start);
  EXPECT_TRUE(*start);
  EXPECT_TRUE(eventually([&] { return road.version() == 200; }, road.pause));
  auto restart = run_runtime_noninteractive(app, "start", road.exe, road.config);
  ASSERT_TRUE(restart);
  EXPECT_TRUE(*restart);  // a second start replaces the first runtime
  EXPECT_TRUE(eventually([&] { return road.version() == 200; }, road.pause));

  // A configuration path the rule does not name needs the set-up again.
  const fs::path other = road.tree / "other.json";
  road.write_config(other, Json::object());
  auto elsewhere = run_runtime_noninteractive(app, "start", road.exe, other);
  ASSERT_TRUE(elsewhere);
  EXPECT_FALSE(*elsewhere);

  ASSERT_TRUE(*run_runtime_noninteractive(app, "stop", std::nullopt, std::nullopt));
  EXPECT_EQ(road.version(), 0);
}

TEST(PrivilegedRoad, swapped_binary_refused_and_nothing_starts) {
  RealRoad road;
  AppHandle app = road.handle();
  ASSERT_TRUE(run_runtime_with_sudo(app, "start", road.exe, road.config));
  ASSERT_TRUE(*run_runtime_noninteractive(app, "stop", std::nullopt, std::nullopt));

  // The user's own file is replaced with a program of its choosing.
  write_file(road.exe, "#!/bin/bash\ntouch " + (road.root / "owned").string() + "\nsleep 60\n");
  auto sudo_start = run_runtime_noninteractive(app, "start", road.exe, road.config);
  ASSERT_TRUE(sudo_start);
  EXPECT_FALSE(*sudo_start);
  auto prompted = run_runtime_with_sudo(app, "start", road.exe, road.config);
  ASSERT_FALSE(prompted);
  EXPECT_EQ(prompted.error().message, "macOS privileged runtime command failed");
  EXPECT_NE(prompted.error().details->at("stderr").get<std::string>().find("digest mismatch"), std::string::npos);

  EXPECT_FALSE(road.pid().has_value());
  EXPECT_FALSE(fs::exists(road.root / "owned"));
  EXPECT_FALSE(fs::exists(fs::path(road.layout.run_dir) / "sing-box.staged"));
  EXPECT_EQ(road.version(), 0);
}

TEST(PrivilegedRoad, configuration_writing_outside_the_run_directory_refused) {
  RealRoad road;
  AppHandle app = road.handle();
  const fs::path outside = road.root / "elsewhere" / "sing-box.log";
  struct Case {
    const char* name;
    Json patch;
  };
  const std::vector<Case> cases = {
      {"log output outside", {{"log", {{"output", outside.string()}}}}},
      {"log output climbing out", {{"log", {{"output", "logs/../../../elsewhere/sing-box.log"}}}}},
      {"log output in the user's tree", {{"log", {{"output", (road.tree / "sing-box.log").string()}}}}},
      {"rule set outside", {{"route", {{"rule_set", {{{"type", "local"}, {"path", "/etc/shadow"}}}}}}}},
      {"external ui outside", {{"experimental", {{"clash_api", {{"external_ui", "/"}}}}}}},
      {"external ui in the user's tree", {{"experimental", {{"clash_api", {{"external_ui", road.tree.string()}}}}}}},
  };
  // The set-up runs for each case, so the rule always names this start.
  for (const auto& c : cases) {
    road.write_config(road.config, c.patch);
    auto result = run_runtime_with_sudo(app, "start", road.exe, road.config);
    ASSERT_FALSE(result) << c.name;
    EXPECT_NE(result.error().details->at("stderr").get<std::string>().find("configuration"), std::string::npos)
        << c.name << ": " << result.error().details->at("stderr");
    auto sudo_start = run_runtime_noninteractive(app, "start", road.exe, road.config);
    ASSERT_TRUE(sudo_start);
    EXPECT_FALSE(*sudo_start) << c.name;
    EXPECT_FALSE(road.pid().has_value()) << c.name;
    EXPECT_EQ(road.version(), 0) << c.name;
    EXPECT_FALSE(fs::exists(outside.parent_path())) << c.name;
  }

  // Whatever cache path the configuration names, root's sing-box gets the
  // run directory's own, even through a link the run directory holds.
  fs::create_directories(outside.parent_path());
  fs::create_symlink(outside.parent_path(), fs::path(road.layout.run_dir) / "logs");
  for (const std::string& given : {outside.string(), std::string("logs/cache.db"), std::string("cache.db")}) {
    road.write_config(road.config, {{"experimental", {{"cache_file", {{"path", given}}}}}});
    ASSERT_TRUE(run_runtime_with_sudo(app, "start", road.exe, road.config)) << given;
    EXPECT_TRUE(eventually([&] { return road.version() == 200; }, road.pause));
    Json running;
    ASSERT_TRUE(parse_json(read_file(fs::path(road.layout.run_dir) / "config.json"), running));
    EXPECT_EQ(running["experimental"]["cache_file"]["path"], road.layout.run_dir + "/cache.db") << given;
    EXPECT_TRUE(fs::is_empty(outside.parent_path())) << given;
  }
  ASSERT_TRUE(*run_runtime_noninteractive(app, "stop", std::nullopt, std::nullopt));
}

}  // namespace
}  // namespace tarv
