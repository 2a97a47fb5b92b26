/*
 * Shared setup for the resource tests. ResourceFixture pairs a fake resource server with a TestApp
 * and derives the on-disk layout (data/sing-box/<resource version>/templatejsons) plus the server
 * paths for template and executable replies. settings_for builds build settings that point
 * downloads at a prefix with a chosen executable digest. LogCapture routes log lines into a list
 * for as long as it lives. A mutex guards that list because refreshes may log from other threads.
 * The file helpers are lenient: reading a missing file gives an empty text.
 */
#pragma once
// A test app pointed at a fake resource server, with log capture.
#include "core/build_settings.h"
#include "core/log.h"
#include "fakes/fake_backend.h"
#include "fakes/resource_server.h"
#include "fakes/test_app.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace tarv::singbox::resources_test {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened yields an empty string, not an exception.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // Parent directories are created, and any earlier content is truncated.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Objects nested `depth` deep: valid JSON, deeper than outside text may go.
inline std::string nested_objects(int depth) {
  std::string text;
  // Example: depth 2 gives {"a":{"a": then {} then }}, which is {"a":{"a":{}}}.
  for (int i = 0; i < depth; ++i) text += "{\"a\":";
  text += "{}";
  return text + std::string(static_cast<std::size_t>(depth), '}');
}

struct LogRecord {
  log::Level level;
  std::string message;
};

class LogCapture {
 public:
  LogCapture() {
    // The callback captures `this`, so the capture must stay in place while logging can happen;
    // the destructor clears it.
    log::set_capture([this](log::Level level, std::string_view, std::string_view message) {
      std::lock_guard guard(lock_);
      lines_.push_back({level, std::string(message)});
    });
  }
  ~LogCapture() { log::set_capture(nullptr); }
  // Returns a copy under the lock, so callers iterate without holding it while other threads keep
  // logging.
  std::vector<LogRecord> lines() {
    std::lock_guard guard(lock_);
    return lines_;
  }
  std::vector<std::string> messages_with(std::string_view part) {
    std::vector<std::string> out;
    for (const auto& l : lines()) {
      if (l.message.find(part) != std::string::npos) out.push_back(l.message);
    }
    return out;
  }

 private:
  std::mutex lock_;
  std::vector<LogRecord> lines_;
};

// Build settings pointing at `prefix`, with the executable digest given.
inline build_settings::Values settings_for(const std::string& prefix, const std::string& sha256 = "") {
  // Starts from the compiled values, so only the download prefix and the digest differ from a
  // normal build.
  auto values = build_settings::compiled();
  values.download_prefix = prefix;
  values.singbox_sha256 = sha256;
  return values;
}

struct ResourceFixture {
  fakes::ResourceServer server;
  fakes::TestApp t;
  // Members are initialised in declaration order, so `app` and every path below are built after
  // `t` exists.
  AppHandle app = t.handle();
  fs::path data = t.dir.path() / "data";
  fs::path runtime_root = data / "sing-box";
  fs::path resource_root = runtime_root / build_settings::resource_version();
  fs::path template_dir = resource_root / "templatejsons";
  fs::path bundle = t.dir.path() / "resources" / "sing-box";

  // Server paths under which tests register replies, keyed by the current resource version.
  std::string template_url_path(std::string_view name) const {
    return "/DeskTop-SingBox/" + build_settings::resource_version() + "/templatejsons/" + std::string(name);
  }
  std::string binary_url_path() const {
    return "/DeskTop-SingBox/" + build_settings::resource_version() + "/binaries/linux-x64/sing-box";
  }
};

}  // namespace tarv::singbox::resources_test
