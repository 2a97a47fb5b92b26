#pragma once
// What one VPN start needs on disk, made ready in order: the four region
// templates, the sing-box executable for this platform, then the rendered
// runtime configuration. Runs inside a VPN operation.
#include "core/app_error.h"
#include "core/app_handle.h"
#include "core/json.h"
#include "singbox/render/regenerate.h"
#include "store/settings.h"

#include <filesystem>
#include <stop_token>
#include <string_view>

namespace tarv::singbox {

struct RuntimeStartFiles {
  std::filesystem::path binary_path;
  RuntimeConfigBuildResult build;
};

Result<RuntimeStartFiles> prepare_runtime_start_files(const AppHandle& app, const Json& login_data,
                                                      const store::Settings& settings,
                                                      const store::UserSelection& selection,
                                                      std::stop_token stop = {});

// The executable step alone: a usable, digest-checked executable at the
// platform's path (resource copy first, else a download shown through the
// download status). Returns its path.
Result<std::filesystem::path> ensure_runtime_binary_ready(const AppHandle& app, std::stop_token stop = {});

// Downloads the executable to "<binary>.download", checks its digest and
// moves it onto `binary_path` with mode 755. Emits nothing.
Result<std::filesystem::path> download_runtime_binary(HttpClient& client, std::string_view prefix,
                                                      std::string_view platform,
                                                      const std::filesystem::path& binary_path,
                                                      std::stop_token stop = {});

}  // namespace tarv::singbox
