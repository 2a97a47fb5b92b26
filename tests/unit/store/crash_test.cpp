// Kills a process that keeps rewriting the store files at random moments and
// checks that every file it leaves behind holds the old or the new content
// whole: never torn, never lost.
#include "store/store.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <random>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace tarv {
namespace {

// Content whose every part depends on n, so a torn file cannot pass the check.
std::string blob(unsigned long n) {
  std::string out;
  while (out.size() < 4000) out += std::to_string(n * 2654435761u % 1000003) + ",";
  return out;
}

// The forked writer: value n = first, first+1, ... goes into the key-value
// store file, the credential store file and the login-cache file, each
// replaced whole; after the three writes of one value it reports "n\n".
// Runs until it is killed.
[[noreturn]] void run_writer(const std::filesystem::path& dir, unsigned long n, int report) {
  if (::write(report, "ready\n", 6) != 6) ::_exit(6);
  for (;; ++n) {
    const Json value{{"n", n}, {"blob", blob(n)}};
    if (!store::set_store_json(dir / "secure-store.json", "value", value)) ::_exit(3);
    if (!store::write_store(dir / "credential-store.json", {{"auth.login.password", to_compact(value)}},
                            "CREDENTIAL_STORE_WRITE_FAILED", store::FileKind::Credential)) {
      ::_exit(4);
    }
    if (!store::replace_file(dir / "login-cache.json", to_compact(value), store::FileKind::Credential)) ::_exit(5);
    const std::string line = std::to_string(n) + "\n";
    if (::write(report, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(6);
  }
}

// The value a file holds; none when it is missing; a failure text when torn.
struct FileState {
  std::optional<unsigned long> value;
  std::string fault;
};

std::optional<unsigned long> record_value(const std::string& text, std::string& fault) {
  Json v;
  if (!parse_json(text, v) || !v.is_object() || !v.contains("n") || !v["n"].is_number_unsigned()) {
    fault = "not a whole record: " + text.substr(0, 80);
    return std::nullopt;
  }
  const auto n = v["n"].get<unsigned long>();
  if (v.value("blob", std::string()) != blob(n)) {
    fault = "record " + std::to_string(n) + " has a foreign body";
    return std::nullopt;
  }
  return n;
}

FileState inspect(const std::filesystem::path& path, const char* store_key) {
  FileState state;
  auto text = store_tests::slurp(path);
  if (!text) return state;
  if (store_key == nullptr) {
    state.value = record_value(*text, state.fault);
    return state;
  }
  Json outer;
  if (!parse_json(*text, outer) || !outer.is_object() || !outer.contains(store_key) || !outer[store_key].is_string()) {
    state.fault = "not a whole store file: " + text->substr(0, 80);
    return state;
  }
  state.value = record_value(outer[store_key].get<std::string>(), state.fault);
  return state;
}

// A scratch directory on a memory file system when there is one: fsync costs
// milliseconds on a disk, and what SIGKILL may leave behind does not depend on
// the medium, so more kills land in the middle of a write there.
class ScratchDir {
 public:
  ScratchDir() {
    std::error_code ec;
    const bool shm = std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0;
    std::string tmpl = (shm ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path()) / "tarv-crash-XXXXXX";
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Kills and reaps the writer when a failed assertion leaves the round early.
struct ChildGuard {
  pid_t pid = -1;
  ~ChildGuard() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

TEST(StoreCrash, KilledWritersLeaveOldOrNewContent) {
  ScratchDir tmp;
  ASSERT_FALSE(tmp.path().empty());
  const auto dir = tmp.path() / "data";
  struct Tracked {
    const char* file;
    const char* key;  // nullptr: the file is the record itself
    std::optional<unsigned long> last;
  } files[] = {{"secure-store.json", "value", {}},
               {"credential-store.json", "auth.login.password", {}},
               {"login-cache.json", nullptr, {}}};

  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  std::uniform_int_distribution<long> delay_us(0, 4000);
  constexpr int kKills = 250;
  unsigned long next = 1;
  unsigned long progress = 0;
  int mid_value_kills = 0;

  for (int round = 0; round < kKills; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      run_writer(dir, next, fds[1]);
    }
    ChildGuard guard{pid};
    ::close(fds[1]);
    std::string reports;
    char buf[4096];
    // Every other round waits for a first completed value as well, so that
    // kills land deep in the loop however slowly a loaded machine runs it.
    const std::size_t lines_wanted = round % 2 == 0 ? 1 : 2;
    auto lines = [&] { return static_cast<std::size_t>(std::count(reports.begin(), reports.end(), '\n')); };
    while (lines() < lines_wanted) {
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      ASSERT_GT(n, 0) << "the writer stopped early";
      reports.append(buf, static_cast<std::size_t>(n));
    }
    ASSERT_EQ(reports.rfind("ready\n", 0), 0u);
    reports.erase(0, 6);
    const long us = delay_us(rng);
    const timespec pause{0, us * 1000};
    ::nanosleep(&pause, nullptr);
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    guard.pid = -1;
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself, status " << status << " (seed " << seed << ")";

    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) reports.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    std::optional<unsigned long> reported;
    if (auto end = reports.rfind('\n'); end != std::string::npos) {
      auto start = reports.rfind('\n', end - 1);
      start = start == std::string::npos ? 0 : start + 1;
      reported = std::stoul(reports.substr(start, end - start));
      progress += *reported - next + 1;
    }

    unsigned long highest = next - 1;
    for (auto& f : files) {
      const FileState state = inspect(dir / f.file, f.key);
      ASSERT_TRUE(state.fault.empty()) << f.file << ": " << state.fault << " (round " << round << ", seed " << seed << ")";
      if (reported) {
        // Every value up to the last report is complete; the one after may be in flight.
        ASSERT_TRUE(state.value == *reported || state.value == *reported + 1)
            << f.file << " lost the reported value " << *reported << " (round " << round << ", seed " << seed << ")";
      } else {
        ASSERT_TRUE(state.value == f.last || state.value == next)
            << f.file << " neither old nor new (round " << round << ", seed " << seed << ")";
      }
      if (state.value != (reported ? reported : f.last)) ++mid_value_kills;
      f.last = state.value;
      if (state.value) highest = std::max(highest, *state.value);
    }
    next = highest + 1;
  }
  std::cout << kKills << " kills, " << progress << " completed rounds, " << mid_value_kills
            << " files caught between two values, seed " << seed << "\n";
  // The kills must have landed while the writer was working.
  EXPECT_GT(progress, 0u) << "seed " << seed;
  EXPECT_GT(mid_value_kills, 0) << "seed " << seed;
  for (const auto& name : store_tests::entries(dir)) {
    const bool known = name == "secure-store.json" || name == "credential-store.json" || name == "login-cache.json" ||
                       name.ends_with(".tmp");
    EXPECT_TRUE(known) << name;
  }
}

}  // namespace
}  // namespace tarv
