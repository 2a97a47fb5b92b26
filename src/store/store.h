#pragma once
// The key-value store files of the application-data directory: one JSON
// object whose members are strings holding the compact JSON text of each
// stored value. Every operation reads the file afresh; a file is only ever
// replaced whole by a rename, so readers see the old or the new content.
// Read-modify-write operations on one file are serialised within the process
// so concurrent callers never lose each other's change.
#include "core/app_error.h"
#include "core/app_handle.h"
#include "core/json.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarv::store {

inline constexpr std::string_view kSecureStoreFile = "secure-store.json";
inline constexpr std::string_view kCredentialStoreFile = "credential-store.json";
inline constexpr std::string_view kLoginCacheFile = "login-cache.json";

inline constexpr std::string_view kAnnouncementCountsKey = "app.clientAnnouncementCounts";

inline constexpr std::string_view kStoreReadFailed = "APP_STORE_READ_FAILED";
inline constexpr std::string_view kStoreWriteFailed = "APP_STORE_WRITE_FAILED";
inline constexpr std::string_view kStoreInvalidJson = "APP_STORE_INVALID_JSON";
inline constexpr std::string_view kCredentialReadFailed = "CREDENTIAL_STORE_READ_FAILED";
inline constexpr std::string_view kCredentialWriteFailed = "CREDENTIAL_STORE_WRITE_FAILED";

// key -> JSON text of the value, in byte order of the keys.
using StoreMap = std::map<std::string, std::string>;
// announcement id -> times shown.
using AnnouncementCounts = std::map<std::string, std::uint64_t>;

// How a whole-file replacement treats permissions: credential files are 0600
// inside a 0700 directory.
enum class FileKind { Ordinary, Credential };

// Path of `file_name` in the application-data directory (resolved afresh, not created).
Result<std::filesystem::path> app_data_file(const AppHandle& app, std::string_view file_name);
Result<std::filesystem::path> app_cache_dir(const AppHandle& app);

Result<StoreMap> read_store(const std::filesystem::path& path, std::string_view read_code);
Status write_store(const std::filesystem::path& path, const StoreMap& map, std::string_view write_code,
                   FileKind kind = FileKind::Ordinary);

Result<std::optional<Json>> get_store_json(const std::filesystem::path& path, std::string_view key);
Status set_store_json(const std::filesystem::path& path, std::string_view key, const Json& value);
Status delete_store_key(const std::filesystem::path& path, std::string_view key);
Status delete_store_keys(const std::filesystem::path& path, const std::vector<std::string>& keys);

// Announcement shown-counters under "app.clientAnnouncementCounts" of "secure-store.json".
Result<AnnouncementCounts> load_client_announcement_counts(const AppHandle& app);
Result<std::uint64_t> increment_client_announcement_count(const AppHandle& app, std::string_view id);

// --- Low-level pieces shared with the login state ---------------------------

// The temporary name of one write of `target`: "<stem>.<ms>-<pid>-<seq>.tmp"
// beside it, unique per write within and across processes.
std::filesystem::path temp_path_for(const std::filesystem::path& target, std::uint64_t ms);

// Replaces `target` whole: missing directories are created 0700, the bytes go
// to a fresh temporary file that is fsynced and renamed over the target.
// Failures carry the system's reason text.
std::expected<void, std::string> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                              FileKind kind);

// A whole file as UTF-8 text; none when it does not exist. Failures (no
// permission, a directory, bytes that are not UTF-8) carry the reason text.
std::expected<std::optional<std::string>, std::string> read_text_file(const std::filesystem::path& path);

// Steps inside one `replace_file`: half the bytes are in the temporary file;
// all are (synced, not yet renamed); renamed (directory not yet synced).
enum class WriteStep { HalfWritten, Written, Renamed };
// Test-only: called at each step, so a crash test can kill a writer inside
// the window it names. Inert unless set; set it before any write starts.
using WriteStepHook = void (*)(WriteStep step, const std::filesystem::path& target);
void set_write_step_hook(WriteStepHook hook);

// The lock that serialises read-modify-write cycles on one file path
// (recursive: an increment holds it across its own get and set).
std::recursive_mutex& file_lock(const std::filesystem::path& path);

}  // namespace tarv::store
