#pragma once
// Reading the region template and writing the runtime configuration and its
// cached copy, each only when its bytes change.
#include "core/app_error.h"
#include "core/app_handle.h"
#include "core/json.h"
#include "singbox/render/pipeline.h"
#include "store/settings.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tarv::singbox {

struct RuntimeConfigBuildResult {
  std::optional<std::int64_t> sid;
  std::filesystem::path config_path;
  std::filesystem::path cache_path;
  std::string region;
  std::optional<std::string> secure_dns;
  std::string ad_block;
  std::string privacy;
  std::size_t node_count = 0;
};

// "mainland-china.json", "russia.json", "iran.json", or "other.json".
std::string template_file_for_region(std::string_view region);
// runtime-sid-{sid|unknown}-{region}-{ad}-{privacy}-v2.json
std::string cache_file_name(const RenderedRuntimeConfig& rendered);

Result<std::pair<std::filesystem::path, Json>> read_template_for_region(const AppHandle& app,
                                                                        std::string_view region);
// Same, from an explicit template root.
Result<std::pair<std::filesystem::path, Json>> read_template_in(const std::filesystem::path& template_root,
                                                                std::string_view region);

// The configuration the current state renders to; none without a package.
Result<std::optional<std::string>> render_config_from_state(const AppHandle& app, const Json& login_data,
                                                            const store::Settings& settings,
                                                            const store::UserSelection& selection);
// The text of "config.json"; none when the file does not exist.
Result<std::optional<std::string>> read_current_runtime_config(const AppHandle& app);
// Renders and writes; none when the login data holds no package.
Result<std::optional<RuntimeConfigBuildResult>> regenerate_config_from_state(
    const AppHandle& app, const Json& login_data, const store::Settings& settings,
    const store::UserSelection& selection);

// Writes the rendered text as the runtime configuration below `runtime_root`
// and as its cached copy, each owner-only and only when its bytes differ.
Result<RuntimeConfigBuildResult> write_rendered_config(const std::filesystem::path& runtime_root,
                                                       const RenderedRuntimeConfig& rendered);

Result<bool> file_matches_contents(const std::filesystem::path& path, std::string_view expected);

}  // namespace tarv::singbox
