// fake-singbox answers the control API the way the client relies on, and
// ends cleanly on SIGTERM; the runtime and end-to-end tests build on it.
#include "core/values.h"
#include "platform/process.h"
#include "sandbox.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include "fakes/loopback.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <optional>

// Declared here so posix_spawn can pass the test's own environment on to the child unchanged.
extern char** environ;

namespace tarv {
namespace {

using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;

// libcurl write callback: appends each chunk to the std::string given through CURLOPT_WRITEDATA.
// It returns the full byte count, because returning any other count makes libcurl abort the
// transfer.
size_t append_body(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// Result of one HTTP exchange. status stays 0 when no HTTP answer came back at all, such as a
// refused connection or a timeout. That lets the tests tell "nothing answered" apart from an HTTP
// error code.
struct Answer {
  long status = 0;
  std::string body;
};

// Sends one request and collects its status and body. An empty secret sends no Authorization
// header. An empty body sends neither POSTFIELDS nor the JSON content type. The method goes
// through CURLOPT_CUSTOMREQUEST, so DELETE and PUT go out under their own names.
Answer request(const std::string& method, const std::string& url, const std::string& secret,
               const std::string& body = "") {
  CURL* curl = curl_easy_init();
  Answer answer;
  curl_slist* headers = nullptr;
  if (!secret.empty()) headers = curl_slist_append(headers, ("Authorization: Bearer " + secret).c_str());
  if (!body.empty()) {
    headers = curl_slist_append(headers, "Content-Type: application/json");
    // libcurl keeps this pointer rather than the text, so body must outlive curl_easy_perform. It
    // does, as a reference held by the caller for the whole call.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // This cap bounds every call the tests make. A server that never answers yields status 0 after
  // 1.5 s instead of blocking the test, and the fault test's "hang" checks rely on this limit.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 1500L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  // The response code is read only after a completed transfer; on any curl error, status keeps its
  // 0.
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return answer;
}

// fake-singbox as a child of the test, output to a log file.
struct FakeSingbox {
  // Spawns the fake as `run -c <config>`, adding `-D <work_dir>` when one is given. stdin comes
  // from /dev/null, and stdout and stderr both go to the log, which is truncated and created with
  // mode 0600.
  FakeSingbox(const fs::path& config, const fs::path& log, const std::optional<fs::path>& work_dir = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // File actions run in order, so fd 2 becomes a copy of the log already opened on fd 1.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::string program = testing::fake_singbox_program().string();
    std::string config_text = config.string();
    // These strings stay alive as locals because argv holds raw pointers into them until
    // posix_spawn returns.
    std::string work_text = work_dir ? work_dir->string() : std::string();
    std::vector<char*> argv{program.data(), const_cast<char*>("run"), const_cast<char*>("-c"),
                            config_text.data()};
    if (work_dir) {
      argv.push_back(const_cast<char*>("-D"));
      argv.push_back(work_text.data());
    }
    // posix_spawn needs argv ended by a null pointer.
    argv.push_back(nullptr);
    ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
  }
  // Kills and reaps only a child this object still owns. terminate() sets pid to -1, so a child
  // already stopped is not signalled or waited for twice.
  ~FakeSingbox() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  // Exit status after SIGTERM, -1 when it did not exit normally.
  int terminate() {
    ::kill(pid, SIGTERM);
    // waitpid blocks until the child exits, so terminate() returns only once the fake is gone.
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    // WIFEXITED is true only for a normal exit. A child that dies from the SIGTERM itself, without
    // handling it, gives -1, so a result of 0 proves it caught the signal and exited cleanly.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  pid_t pid = -1;
};

TEST(FakeSingbox, serves_the_control_api_of_its_configuration) {
  fakes::TempDir dir;
  const int port = fakes::unused_loopback_port();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const std::string secret = "let-me-in";
  // A selector selectorMain over auto, direct and 7, defaulting to auto, plus the outbounds it
  // names. The selector checks below test membership against exactly this list.
  write_file(dir.path() / "config.json", Json({
      {"experimental", {{"clash_api", {{"external_controller", "127.0.0.1:" + std::to_string(port)}, {"secret", secret}}}}},
      {"outbounds", {{{"type", "selector"}, {"tag", "selectorMain"}, {"outbounds", {"auto", "direct", "7"}}, {"default", "auto"}},
                     {{"type", "urltest"}, {"tag", "auto"}, {"outbounds", {"7"}}},
                     {{"type", "direct"}, {"tag", "direct"}},
                     {{"type", "vmess"}, {"tag", "7"}}}},
  }).dump());
  FakeSingbox fake(dir.path() / "config.json", dir.path() / "sing-box.log");

  Answer version;
  // The child needs time to bind its port, so this polls up to 200 times, 20 ms apart, until
  // /version answers 200. That gives at least about 4 s before the assertion gives up.
  for (int i = 0; i < 200 && version.status != 200; ++i) {
    version = request("GET", base + "/version", secret);
    if (version.status != 200) real_sleeper()(20);
  }
  ASSERT_EQ(version.status, 200);
  EXPECT_TRUE(Json::parse(version.body)["version"].is_string());

  // With a secret configured, both a missing and a wrong bearer token must give 401.
  EXPECT_EQ(request("GET", base + "/version", "").status, 401);
  EXPECT_EQ(request("GET", base + "/version", "wrong").status, 401);

  // Two reads in a row must show strictly rising upload and download totals, so the fake's
  // counters must advance between calls.
  auto first = Json::parse(request("GET", base + "/connections", secret).body);
  auto second = Json::parse(request("GET", base + "/connections", secret).body);
  EXPECT_LT(first["uploadTotal"].get<std::uint64_t>(), second["uploadTotal"].get<std::uint64_t>());
  EXPECT_LT(first["downloadTotal"].get<std::uint64_t>(), second["downloadTotal"].get<std::uint64_t>());
  EXPECT_EQ(request("DELETE", base + "/connections", secret).status, 204);

  // Selector state: it starts at its default, auto. Choosing member 7 gives 204 and is then
  // reported as now. Choosing 8, which is not a member, gives 409. An unknown selector gives 404,
  // and a body without a name gives 400.
  EXPECT_EQ(Json::parse(request("GET", base + "/proxies/selectorMain", secret).body)["now"], "auto");
  EXPECT_EQ(request("PUT", base + "/proxies/selectorMain", secret, R"({"name":"7"})").status, 204);
  EXPECT_EQ(Json::parse(request("GET", base + "/proxies/selectorMain", secret).body)["now"], "7");
  EXPECT_EQ(request("PUT", base + "/proxies/selectorMain", secret, R"({"name":"8"})").status, 409);
  EXPECT_EQ(request("PUT", base + "/proxies/selectorNone", secret, R"({"name":"7"})").status, 404);
  EXPECT_EQ(request("PUT", base + "/proxies/selectorMain", secret, "{}").status, 400);

  // The test URL is percent-encoded as a client would send it. Outbound 7 exists in the
  // configuration and gets a positive delay; 99 does not, so it gets 404.
  auto delay = request("GET", base + "/proxies/7/delay?timeout=8000&url=https%3A%2F%2Fwww.gstatic.com%2Fgenerate_204", secret);
  EXPECT_EQ(delay.status, 200);
  EXPECT_GT(Json::parse(delay.body)["delay"].get<int>(), 0);
  EXPECT_EQ(request("GET", base + "/proxies/99/delay?timeout=8000&url=x", secret).status, 404);

  // After SIGTERM the exit status must be 0, and the log must hold both the started and the
  // stopped line. The port is then closed, so a request gets no HTTP answer and status stays 0.
  EXPECT_EQ(fake.terminate(), 0);
  const std::string log = read_file(dir.path() / "sing-box.log");
  EXPECT_NE(log.find(" INFO [0000] sing-box started ("), std::string::npos);
  EXPECT_NE(log.find(" INFO [0000] sing-box stopped ("), std::string::npos);
  EXPECT_EQ(request("GET", base + "/version", secret).status, 0);
}

// The fault file in the working directory: read per request for "500" and
// "hang", at start for "refuse"; clearing it restores normal answers.
TEST(FakeSingbox, fault_file_breaks_the_control_api_until_cleared) {
  fakes::TempDir dir;
  const int port = fakes::unused_loopback_port();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  write_file(dir.path() / "config.json",
             Json({{"experimental", {{"clash_api", {{"external_controller", "127.0.0.1:" + std::to_string(port)}}}}}})
                 .dump());
  // The fake looks for this name in the directory passed with -D.
  const fs::path fault = dir.path() / "fake-singbox.fault";
  auto wait_for_version = [&] {
    Answer version;
    // Loops while status is 0, meaning until any HTTP answer at all. No secret is configured here,
    // so requests without one are accepted.
    for (int i = 0; i < 200 && version.status == 0; ++i) {
      version = request("GET", base + "/version", "");
      if (version.status == 0) real_sleeper()(20);
    }
    return version;
  };
  {
    // The working directory is given, so this instance watches the fault file.
    FakeSingbox fake(dir.path() / "config.json", dir.path() / "sing-box.log", dir.path());
    ASSERT_EQ(wait_for_version().status, 200);
    write_file(fault, "500\n");
    EXPECT_EQ(request("GET", base + "/version", "").status, 500);
    // The fault answer wins over normal routing. An unknown proxy, which would otherwise give 404,
    // still gets 500.
    EXPECT_EQ(request("PUT", base + "/proxies/x", "", R"({"name":"y"})").status, 500);
    write_file(fault, "hang\n");
    EXPECT_EQ(request("GET", base + "/version", "").status, 0);  // no head within the request's 1500 ms
    // The file is read per request, so removing it restores normal answers on the very next call.
    fs::remove(fault);
    EXPECT_EQ(request("GET", base + "/version", "").status, 200);
    // Written without a trailing newline, to show the fault word is recognised either way.
    write_file(fault, "hang");
    EXPECT_EQ(request("GET", base + "/version", "").status, 0);  // still held when the stop comes
    EXPECT_EQ(fake.terminate(), 0) << "a hung request must not keep it from stopping";
  }
  {
    // Written before the start, since "refuse" is read only when the fake starts.
    write_file(fault, "refuse");
    FakeSingbox fake(dir.path() / "config.json", dir.path() / "sing-box.log", dir.path());
    // Gives the child time in which it would have started listening if it were going to.
    real_sleeper()(300);
    EXPECT_EQ(request("GET", base + "/version", "").status, 0);
    fs::remove(fault);
    EXPECT_EQ(request("GET", base + "/version", "").status, 0) << "refuse holds for the whole run";
    EXPECT_EQ(fake.terminate(), 0);
  }
}

// The fake is run directly and waited for. Unparsable JSON must give exit status 1 and the FATAL
// decode line on stderr, as sing-box does.
TEST(FakeSingbox, unreadable_configuration_fails_like_sing_box) {
  fakes::TempDir dir;
  write_file(dir.path() / "config.json", "{not json");
  auto out = platform::execute_command(testing::fake_singbox_program().string(),
                                       {"run", "-c", (dir.path() / "config.json").string()});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 1);
  EXPECT_NE(out->stderr_bytes.find("FATAL[0000] decode config at"), std::string::npos) << out->stderr_bytes;
}

}  // namespace
}  // namespace tarv
