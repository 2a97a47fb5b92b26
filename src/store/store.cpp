/*
 * Whole-file key-value stores under the application-data directory, plus announcement counters
 * kept in one of them. Readers parse the file afresh on every call. Writers hold the per-path
 * recursive lock from `file_lock` across their read and write, then go through `write_store` and
 * `replace_file`. That path writes a new temporary file, syncs it, renames it over the target and
 * syncs the directory. An optional test hook, loaded once per write, can pause a write at its
 * named steps.
 */
#include "store/store.h"

#include "core/files.h"
#include "core/values.h"
#include "platform/shell.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <unordered_map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarv::store {
namespace fs = std::filesystem;

namespace {

std::string errno_text(int err) { return std::strerror(err); }

// Error details for store failures: the path as text and the system's reason.
Json path_details(const fs::path& path, std::string_view reason) {
  return Json{{"path", path_to_string(path)}, {"reason", std::string(reason)}};
}

// Creates every missing ancestor of `dir` (and `dir`) with mode 0700.
std::expected<void, std::string> make_private_dirs(const fs::path& dir) {
  // Walks upward from `dir`, collecting each missing level until an existing ancestor is found. An
  // existing non-directory or any error other than ENOENT stops the walk with an error.
  std::vector<fs::path> missing;
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    struct stat st{};
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return std::unexpected(path_to_string(p) + ": not a directory");
      break;
    }
    if (errno != ENOENT) return std::unexpected(path_to_string(p) + ": " + errno_text(errno));
    missing.push_back(p);
    // The root is its own parent, so the walk ends there even when nothing exists.
    if (p == p.parent_path()) break;
  }
  // Creates the levels outermost first, because `mkdir` needs the parent to exist. EEXIST is
  // accepted because a concurrent creator may have made the level between the walk and this call.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected(path_to_string(*it) + ": " + errno_text(errno));
    }
  }
  return {};
}

// A credential file's directory must not be readable by others. Only a
// directory of our own that is not a shared sticky one (like /tmp) is tightened.
void tighten_dir(const fs::path& dir) {
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0) return;
  // Directories owned by another user, or with the sticky bit set, are left untouched.
  if (st.st_uid != ::geteuid() || (st.st_mode & S_ISVTX) != 0) return;
  // Keeping only the owner bits turns, for example, 0755 into 0700.
  if ((st.st_mode & 077) != 0) ::chmod(dir.c_str(), st.st_mode & 0700);
}

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // A short write returns fewer bytes; the loop continues with the rest. An interrupted call
    // (EINTR) is simply retried.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::expected<std::optional<std::string>, std::string> read_text_file(const fs::path& path) {
  return tarv::read_text_file(path);
}

Result<fs::path> app_data_file(const AppHandle& app, std::string_view file_name) {
  if (app.shell == nullptr) {
    return fail(kStoreReadFailed, "Failed to resolve app data directory", Json{{"reason", "no window shell"}});
  }
  auto dir = app.shell->app_data_dir();
  if (!dir) return fail(kStoreReadFailed, "Failed to resolve app data directory", Json{{"reason", dir.error()}});
  return *dir / fs::path(std::string(file_name));
}

Result<fs::path> app_cache_dir(const AppHandle& app) {
  if (app.shell == nullptr) {
    return fail(kStoreReadFailed, "Failed to resolve app cache directory", Json{{"reason", "no window shell"}});
  }
  auto dir = app.shell->app_cache_dir();
  if (!dir) return fail(kStoreReadFailed, "Failed to resolve app cache directory", Json{{"reason", dir.error()}});
  return *dir;
}

// Example: target "secure-store.json", ms 1000, pid 42, sequence 3 gives
// "secure-store.1000-42-3.tmp".
fs::path temp_path_for(const fs::path& target, std::uint64_t ms) {
  static std::atomic<std::uint64_t> sequence{0};
  // Relaxed order is enough here, since the counter only has to make names within one process
  // distinct.
  const auto seq = sequence.fetch_add(1, std::memory_order_relaxed);
  fs::path temp = target;
  temp.replace_extension("." + std::to_string(ms) + "-" + std::to_string(::getpid()) + "-" +
                         std::to_string(seq) + ".tmp");
  return temp;
}

namespace {
std::atomic<WriteStepHook> write_step_hook{nullptr};
}  // namespace

void set_write_step_hook(WriteStepHook hook) { write_step_hook.store(hook, std::memory_order_release); }

std::expected<void, std::string> replace_file(const fs::path& target, std::string_view bytes, FileKind kind) {
  // The hook is read once, so a single write sees one consistent hook from start to end.
  const WriteStepHook hook = write_step_hook.load(std::memory_order_acquire);
  const fs::path dir = target.parent_path();
  if (auto made = make_private_dirs(dir); !made) return made;
  if (kind == FileKind::Credential) tighten_dir(dir);

  const fs::path temp = temp_path_for(target, now_ms());
  // O_EXCL makes the open fail rather than reuse an existing file of the same name. Mode 0600
  // makes the file private from its creation.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errno_text(errno));
  // Every failure after the open removes the temporary file, so failed writes leave no stray files
  // beside the target.
  auto fail_with = [&](std::string reason) -> std::expected<void, std::string> {
    ::unlink(temp.c_str());
    return std::unexpected(std::move(reason));
  };
  // With a hook, the bytes go in two writes so that it can stop between them.
  const std::size_t first = hook ? bytes.size() / 2 : bytes.size();
  if (auto w = write_all(fd, bytes.substr(0, first)); !w) {
    ::close(fd);
    return fail_with(w.error());
  }
  if (hook) {
    hook(WriteStep::HalfWritten, target);
    if (auto w = write_all(fd, bytes.substr(first)); !w) {
      ::close(fd);
      return fail_with(w.error());
    }
  }
  // Durable before it becomes visible: a crash after the rename must not
  // leave an empty file behind the new name.
  if (::fsync(fd) != 0) {
    // errno is saved first because the `close` that follows may overwrite it.
    const int err = errno;
    ::close(fd);
    return fail_with(errno_text(err));
  }
  if (::close(fd) != 0) return fail_with(errno_text(errno));
  if (hook) hook(WriteStep::Written, target);
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail_with(errno_text(errno));
  if (hook) hook(WriteStep::Renamed, target);
  // Syncing the directory makes the rename itself durable. Its result does not change the return
  // value.
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

std::recursive_mutex& file_lock(const fs::path& path) {
  static std::mutex registry_mutex;
  static std::unordered_map<std::string, std::unique_ptr<std::recursive_mutex>> registry;
  std::error_code ec;
  // The key is absolute and lexically normal, so "a/./b" and "a/b" share one mutex. When the
  // absolute form cannot be built, the path is used as given.
  fs::path key = fs::absolute(path, ec);
  if (ec) key = path;
  std::lock_guard guard(registry_mutex);
  // Each mutex is held by a `unique_ptr` and never erased. The returned reference therefore stays
  // valid across rehashes and for the life of the process.
  auto& slot = registry[key.lexically_normal().string()];
  if (!slot) slot = std::make_unique<std::recursive_mutex>();
  return *slot;
}

Result<StoreMap> read_store(const fs::path& path, std::string_view read_code) {
  auto text = read_text_file(path);
  if (!text) return fail(read_code, "Failed to read store", path_details(path, text.error()));
  StoreMap map;
  // A missing file reads as an empty store, not as an error.
  if (!*text) return map;
  Json root;
  JsonParseError err;
  if (!parse_json(**text, root, &err)) {
    return fail(read_code, "Failed to parse store JSON", path_details(path, err.reason));
  }
  // A root that is valid JSON but not an object also reads as empty. Members whose values are not
  // strings are dropped below.
  if (!root.is_object()) return map;
  for (auto& [key, value] : root.items()) {
    if (value.is_string()) map.emplace(key, value.get<std::string>());
  }
  return map;
}

Status write_store(const fs::path& path, const StoreMap& map, std::string_view write_code, FileKind kind) {
  Json object = Json::object();
  for (const auto& [key, value] : map) object[key] = value;
  const std::string bytes = to_compact(object);
  // `replace_file` needs a parent directory to create and sync, so a bare file name is refused
  // before any write.
  if (path.parent_path().empty()) {
    return fail(write_code, "Store path has no parent directory", Json{{"path", path_to_string(path)}});
  }
  if (auto done = replace_file(path, bytes, kind); !done) {
    return fail(write_code, "Failed to write store", path_details(path, done.error()));
  }
  return {};
}

Result<std::optional<Json>> get_store_json(const fs::path& path, std::string_view key) {
  auto map = read_store(path, kStoreReadFailed);
  if (!map) return std::unexpected(map.error());
  auto it = map->find(std::string(key));
  // An absent key is an empty optional. Text that is present but unparsable fails with
  // kStoreInvalidJson instead.
  if (it == map->end()) return std::optional<Json>();
  Json value;
  JsonParseError err;
  if (!parse_json(it->second, value, &err)) {
    return fail(kStoreInvalidJson, "Store value JSON is invalid",
                Json{{"key", std::string(key)}, {"reason", err.reason}});
  }
  return std::optional<Json>(std::move(value));
}

Status set_store_json(const fs::path& path, std::string_view key, const Json& value) {
  // The lock is held across the read and the write, so another locked writer cannot slip a change
  // in between and have it overwritten.
  std::lock_guard guard(file_lock(path));
  auto map = read_store(path, kStoreReadFailed);
  if (!map) return std::unexpected(map.error());
  (*map)[std::string(key)] = to_compact(value);
  return write_store(path, *map, kStoreWriteFailed);
}

Status delete_store_keys(const fs::path& path, const std::vector<std::string>& keys) {
  std::lock_guard guard(file_lock(path));
  auto map = read_store(path, kStoreReadFailed);
  if (!map) return std::unexpected(map.error());
  bool removed = false;
  // `erase` sits on the left of `||`, so it runs for every key. Written the other way round,
  // short-circuiting would skip the erases once one had succeeded.
  for (const auto& key : keys) removed = map->erase(key) > 0 || removed;
  // Nothing was removed, so the file is not rewritten.
  if (!removed) return {};
  return write_store(path, *map, kStoreWriteFailed);
}

Status delete_store_key(const fs::path& path, std::string_view key) {
  return delete_store_keys(path, {std::string(key)});
}

namespace {

// Takes numbers, or strings that parse as decimals after trimming. For example, "3.7" and 3.7 both
// give 3. Unparsable or non-finite values count as 0.
std::uint64_t count_value(const Json& value) {
  std::optional<double> number;
  if (value.is_number()) {
    number = value.get<double>();
  } else if (value.is_string()) {
    number = parse_decimal(trim_white_space(value.get_ref<const std::string&>()));
  }
  if (!number || !std::isfinite(*number)) return 0;
  return saturating_u64(std::floor(*number));
}

}  // namespace

Result<AnnouncementCounts> load_client_announcement_counts(const AppHandle& app) {
  auto path = app_data_file(app, kSecureStoreFile);
  if (!path) return std::unexpected(path.error());
  auto stored = get_store_json(*path, kAnnouncementCountsKey);
  if (!stored) return std::unexpected(stored.error());
  AnnouncementCounts counts;
  if (!*stored || !(*stored)->is_object()) return counts;
  for (auto& [key, value] : (*stored)->items()) {
    // Keys are trimmed; when two keys trim to the same text, the one iterated last wins.
    counts[std::string(trim_white_space(key))] = count_value(value);
  }
  return counts;
}

Result<std::uint64_t> increment_client_announcement_count(const AppHandle& app, std::string_view id) {
  const std::string trimmed(trim_white_space(id));
  if (trimmed.empty()) return fail("VALIDATION_ERROR", "announcement id must be a non-empty string");
  auto path = app_data_file(app, kSecureStoreFile);
  if (!path) return std::unexpected(path.error());
  // Held across the load and the store so two increments never lose one.
  std::lock_guard guard(file_lock(*path));
  auto counts = load_client_announcement_counts(app);
  if (!counts) return std::unexpected(counts.error());
  auto& slot = (*counts)[trimmed];
  // The counter stops at UINT64_MAX instead of wrapping to 0.
  if (slot != UINT64_MAX) ++slot;
  const std::uint64_t result = slot;
  Json object = Json::object();
  for (const auto& [key, count] : *counts) {
    // A blank stored key trims to the empty string and is dropped on save.
    if (!key.empty()) object[key] = count;
  }
  if (auto saved = set_store_json(*path, kAnnouncementCountsKey, object); !saved) {
    return std::unexpected(saved.error());
  }
  return result;
}

}  // namespace tarv::store
