#pragma once
// Where everything kept for sing-box lives (the runtime tree under the
// application-data directory) and the per-render inputs that do not come from
// the user. The path functions only compose paths; they touch no file.
#include "core/app_error.h"
#include "core/app_handle.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tarv::singbox {

inline constexpr const char* kLogTarget = "tarv::singbox";
// The platform whose sing-box defaults the renderer applies.
inline constexpr const char* kRenderPlatform = "darwin";
// Owner-only file in the application-data directory holding this install's
// control-API secret.
inline constexpr const char* kControlApiSecretFile = "control-api.secret";

struct RenderOptions {
  std::filesystem::path app_data_dir;
  std::string platform = kRenderPlatform;
  std::optional<std::filesystem::path> resource_dir;
  std::optional<std::string> clash_api_external_controller;
  std::optional<std::string> clash_api_secret;
  std::int32_t current_year = 1970;
  // Build settings, lent to the render so that it is a function of its inputs.
  std::string control_api_default_address = "127.0.0.1:16756";
  std::string server_key_material;
};

// The two control-API environment values, trimmed; blank or not Unicode reads as none.
struct RenderEnvironment {
  std::optional<std::string> external_controller;  // SINGBOX_CLASH_API_EXTERNAL_CONTROLLER
  std::optional<std::string> secret;               // SINGBOX_CLASH_API_SECRET
};
RenderEnvironment read_render_environment();

std::int32_t utc_year(std::chrono::system_clock::time_point when);

Result<std::filesystem::path> runtime_root_path(const AppHandle& app);
Result<std::filesystem::path> resource_root_path(const AppHandle& app);
Result<std::filesystem::path> template_root_path(const AppHandle& app);
Result<std::filesystem::path> template_path(const AppHandle& app, std::string_view file_name);
Result<std::filesystem::path> runtime_binary_path(const AppHandle& app, std::string_view platform_key);
Result<std::filesystem::path> runtime_config_path(const AppHandle& app);

// Options for one render: directories from the shell, the environment, the
// current UTC year, and the build's key material and default address.
Result<RenderOptions> render_options(const AppHandle& app);
// The same from explicit inputs (the environment and the year passed in).
Result<RenderOptions> build_render_options(const std::filesystem::path& app_data_dir,
                                           std::optional<std::filesystem::path> resource_dir,
                                           const RenderEnvironment& env, std::int32_t year);

// This install's random control-API secret, created owner-only on first use.
Result<std::string> load_or_create_install_secret(const std::filesystem::path& app_data_dir);
// The secret sing-box is configured with and the client must send: the
// environment's when set, else this install's.
Result<std::string> control_api_secret(const AppHandle& app);

}  // namespace tarv::singbox
