// Kills a process that keeps rewriting the store files, inside a replacement
// or at random moments, and checks that every file it leaves behind holds the
// old or the new content whole: never torn, never lost.
#include "fakes/killed_writer.h"
#include "store/store.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <random>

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
// replaced whole (three replacements per value, in this order); after the
// three writes of one value it reports "n\n". It is killed long before it
// runs out of its `count` values.
void run_writer(const std::filesystem::path& dir, unsigned long n, unsigned long count, int report) {
  if (::write(report, "ready\n", 6) != 6) ::_exit(6);
  for (const unsigned long end = n + count; n < end; ++n) {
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

// Most rounds kill the writer inside a replacement by construction: half
// written, written but not renamed, or renamed; the rest kill it at a random
// moment, wherever it happens to be. Eight lanes, each a directory of its
// own, run side by side.
TEST(StoreCrash, KilledWritersLeaveOldOrNewContent) {
  ScratchDir tmp;
  ASSERT_FALSE(tmp.path().empty());
  constexpr int kFiles = 3;
  struct Tracked {
    const char* file;
    const char* key;  // nullptr: the file is the record itself
    std::optional<unsigned long> last;
  };
  struct Lane {
    std::filesystem::path dir;
    Tracked files[kFiles] = {{"secure-store.json", "value", {}},
                             {"credential-store.json", "auth.login.password", {}},
                             {"login-cache.json", nullptr, {}}};
    unsigned long next = 1;
  };
  constexpr int kLanes = 8;
  constexpr int kBatches = 150;
  std::vector<Lane> lanes(kLanes);
  for (int l = 0; l < kLanes; ++l) lanes[l].dir = tmp.path() / ("data-" + std::to_string(l));

  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  std::uniform_int_distribution<long> delay_us(0, 4000);
  std::uniform_int_distribution<int> replacement(0, 3 * kFiles - 1);  // within the first three values
  std::uniform_int_distribution<int> step(0, 2);
  unsigned long progress = 0;
  int kills = 0;
  int held_kills = 0;
  int mid_value_kills = 0;

  for (int batch = 0; batch < kBatches; ++batch) {
    std::vector<fakes::WriterRound> rounds;
    for (int l = 0; l < kLanes; ++l) {
      fakes::WriterRound round;
      if ((batch + l) % 6 != 5) round.at = fakes::StopAt{replacement(rng), static_cast<store::WriteStep>(step(rng))};
      // A held writer stops within three values: one that runs past ten
      // never reached its replacement.
      const unsigned long count = round.at ? 10 : 100000;
      round.writer = [dir = lanes[l].dir, next = lanes[l].next, count](int report) {
        run_writer(dir, next, count, report);
      };
      // Random kills wait for one or two reports, so they land deep in the
      // loop however slowly a loaded machine runs it.
      round.ready_lines = (batch + l) % 2 == 0 ? 1 : 2;
      round.delay = std::chrono::microseconds(delay_us(rng));
      rounds.push_back(std::move(round));
    }
    const auto results = fakes::kill_writers(rounds);

    for (int l = 0; l < kLanes; ++l) {
      Lane& lane = lanes[l];
      const auto& at = rounds[l].at;
      const std::string where = " (batch " + std::to_string(batch) + ", lane " + std::to_string(l) + ", seed " +
                                std::to_string(seed) + ")";
      ASSERT_TRUE(results[l]) << results[l].error() << where;
      std::string reports = *results[l];
      ASSERT_EQ(reports.rfind("ready\n", 0), 0u) << where;
      reports.erase(0, 6);
      ++kills;
      if (at) ++held_kills;

      std::optional<unsigned long> reported;
      if (auto end = reports.rfind('\n'); end != std::string::npos) {
        auto start = reports.rfind('\n', end - 1);
        start = start == std::string::npos ? 0 : start + 1;
        reported = std::stoul(reports.substr(start, end - start));
        progress += *reported - lane.next + 1;
      }

      unsigned long highest = lane.next - 1;
      for (int i = 0; i < kFiles; ++i) {
        auto& f = lane.files[i];
        const FileState state = inspect(lane.dir / f.file, f.key);
        ASSERT_TRUE(state.fault.empty()) << f.file << ": " << state.fault << where;
        if (reported) {
          // Every value up to the last report is complete; the one after may be in flight.
          ASSERT_TRUE(state.value == *reported || state.value == *reported + 1)
              << f.file << " lost the reported value " << *reported << where;
        } else {
          ASSERT_TRUE(state.value == f.last || state.value == lane.next) << f.file << " neither old nor new" << where;
        }
        if (at) {
          // Held in replacement k: value next + k / 3 of file k % 3. Files
          // before it hold that value, files after it the one before; the
          // file itself holds the new value only once renamed.
          const unsigned long value = lane.next + static_cast<unsigned long>(at->replacement / kFiles);
          const int in_flight = at->replacement % kFiles;
          const bool has_new = i < in_flight || (i == in_flight && at->step == store::WriteStep::Renamed);
          const std::optional<unsigned long> old = value == lane.next ? f.last : std::optional(value - 1);
          EXPECT_EQ(state.value, has_new ? std::optional(value) : old)
              << f.file << ", held at step " << static_cast<int>(at->step) << " of replacement " << at->replacement
              << where;
        }
        if (state.value != (reported ? reported : f.last)) ++mid_value_kills;
        f.last = state.value;
        if (state.value) highest = std::max(highest, *state.value);
      }
      lane.next = highest + 1;
    }
  }
  std::cout << kills << " kills (" << held_kills << " inside a replacement by construction), " << progress
            << " completed values, " << mid_value_kills << " files caught between two values, seed " << seed << "\n";
  EXPECT_GE(held_kills, 1000);
  EXPECT_GT(progress, 0u) << "seed " << seed;
  EXPECT_GT(mid_value_kills, 0) << "seed " << seed;
  for (const auto& lane : lanes) {
    for (const auto& name : store_tests::entries(lane.dir)) {
      const bool known = name == "secure-store.json" || name == "credential-store.json" ||
                         name == "login-cache.json" || name.ends_with(".tmp");
      EXPECT_TRUE(known) << name;
    }
  }
}

}  // namespace
}  // namespace tarv
