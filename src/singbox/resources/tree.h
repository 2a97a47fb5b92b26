#pragma once
// The sing-box resource tree: names, download addresses on the resource
// server and the small file tests the installers share.
#include "core/app_error.h"
#include "net/url.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarv::singbox {

inline constexpr const char* kResourcesLogTarget = "tarv::singbox::resources";

// Always walked in this order.
inline constexpr std::array<std::string_view, 4> kTemplateFiles = {"mainland-china.json", "russia.json",
                                                                   "iran.json", "other.json"};
inline constexpr std::string_view kBinaryFileName = "sing-box";

// Largest body accepted per kind of download; a larger one is a failed download.
inline constexpr std::uint64_t kTemplateBodyCap = 4ull << 20;
inline constexpr std::uint64_t kBinaryBodyCap = 256ull << 20;
inline constexpr std::uint64_t kRuleSetBodyCap = 32ull << 20;

// "<os>-<arch>" naming the executable's directory locally and on the server.
std::string platform_dir();

// The build's download prefix trimmed of white space.
std::string trimmed_download_prefix();

// <prefix>/<version>/templatejsons/<file>
Result<std::string> build_template_download_url(std::string_view prefix, std::string_view file_name);
// <prefix>/<version>/binaries/<platform>/<file>
Result<std::string> build_binary_download_url(std::string_view prefix, std::string_view platform,
                                              std::string_view file_name);

// An absolute http(s) URL, or the caller's error with {"url"}; another
// scheme gets the fixed message with {"url", "protocol"}.
Result<net::Url> parse_http_url(std::string_view address, std::string_view error_code,
                                std::string_view error_message);

// Metadata readable, links followed.
bool path_exists(const std::filesystem::path& path);
// A regular file (links followed) with an execute bit set.
bool binary_accessible(const std::filesystem::path& path);

// Lower-case hex SHA-256 of the file's bytes; none when it cannot be read.
std::optional<std::string> file_sha256(const std::filesystem::path& path);

// `path` with its extension replaced ("a.json" -> "a.<ext>", "a" -> "a.<ext>").
std::filesystem::path with_extension(const std::filesystem::path& path, std::string_view ext);

}  // namespace tarv::singbox
