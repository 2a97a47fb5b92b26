#pragma once
// One resource download to a transient file. The caller's two code/message
// pairs choose the error family of the routine's own failures: TEMPLATE when
// the HTTP-error code contains "TEMPLATE", else BINARY.
#include "core/app_error.h"
#include "net/http_client.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string_view>

namespace tarv::singbox {

inline constexpr std::uint64_t kDownloadTimeoutMs = 45'000;
inline constexpr const char* kDownloadUserAgent = "TarvDesktop/1.0";

struct DownloadErrors {
  std::string_view invalid_code;
  std::string_view invalid_message;
  std::string_view http_code;
  std::string_view http_message;
};

struct DownloadLimits {
  std::uint64_t body_cap;
  std::uint64_t timeout_ms = kDownloadTimeoutMs;  // the whole exchange, head and body
  std::stop_token stop = {};
};

// GET `url` with at most five redirects (never https to http) and store the
// 2xx body at `destination`. A failed transfer leaves no file there.
Status download_to_file(HttpClient& client, std::string_view url, const std::filesystem::path& destination,
                        const DownloadErrors& errors, const DownloadLimits& limits);

}  // namespace tarv::singbox
