#pragma once
// Helpers of the renderer tests: fixture inputs, golden files and a
// structural check of a rendered configuration against the sing-box rules the
// client depends on.
#include "core/json.h"
#include "singbox/render/paths.h"
#include "singbox/render/pipeline.h"
#include "store/settings.h"
#include "support/render_check.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarv::render_test {

std::filesystem::path fixture_dir();
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& text);
Json read_json(const std::filesystem::path& path);

// Settings and selection from their stored JSON form (the keys the renderer reads).
store::Settings settings_from(const Json& json);
store::UserSelection selection_from(const Json& json);

// A 64-character key material for tests.
inline constexpr const char* kTestKeyMaterial = "Ab3dEf6hIj9lMn2pQr5tUv8xYz1bCd4fGh7jKl0nOp3rSt6vWx9zAb2dEf5hIj8l";

// Options for a render into `app_data_dir` with no environment values.
singbox::RenderOptions test_options(const std::filesystem::path& app_data_dir, std::int32_t year = 2026);

// One golden case: input.json in its fixture folder. The files it names are
// laid out below `root` ("data" = application data, "resources" = bundle).
struct FixtureRender {
  std::optional<singbox::RenderedRuntimeConfig> rendered;
  std::string text;  // the rendered text with `root` written as "@ROOT@"
};
FixtureRender render_fixture(const std::string& name, const std::filesystem::path& root,
                             std::optional<std::int32_t> year_override = std::nullopt);

// Compares with (or, when TARV_UPDATE_GOLDENS is set, rewrites) the golden file.
// Returns an empty text when equal, else a description of the first difference.
std::string compare_golden(const std::filesystem::path& golden, const std::string& actual);

}  // namespace tarv::render_test
