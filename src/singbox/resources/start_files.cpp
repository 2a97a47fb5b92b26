#include "singbox/resources/start_files.h"

namespace tarv::singbox {

Result<RuntimeStartFiles> prepare_runtime_start_files(const AppHandle&, const Json&, const store::Settings&,
                                                      const store::UserSelection&) {
  return std::unexpected(app_error("INTERNAL_ERROR", "sing-box start files are not available yet"));
}

Result<std::filesystem::path> ensure_runtime_binary_ready(const AppHandle&, std::stop_token) {
  return std::unexpected(app_error("INTERNAL_ERROR", "sing-box start files are not available yet"));
}

}  // namespace tarv::singbox
