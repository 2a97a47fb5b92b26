#pragma once
// Renders one region template, the login data's chosen package, the user's
// settings and selection into the complete sing-box configuration text.
#include "core/app_error.h"
#include "core/json.h"
#include "singbox/render/paths.h"
#include "store/settings.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tarv::singbox {

enum class ConnectionMode { Direct = 0, Split = 1, Smart = 2, Global = 3 };

ConnectionMode connection_mode_from_key(std::string_view mode_key);
const char* connection_mode_key(ConnectionMode mode);

struct RenderedRuntimeConfig {
  std::optional<std::int64_t> sid;
  std::string config_text;
  std::string region;
  std::optional<std::string> secure_dns;
  std::optional<std::string> node_id;
  std::string ad_block;
  std::string privacy;
  std::size_t node_count = 0;
  ConnectionMode mode = ConnectionMode::Smart;
};

// The package to render: by product sid, else the first with nodes, else the
// first object. Borrowed from `login_data`; nullptr when there is none.
const Json* resolve_package_from_login_data(const Json& login_data, std::optional<std::int64_t> product_sid);

// The region the render uses ("other" for anything outside the four names).
std::string render_region(std::string_view usage_region);

// None when the login data holds no package.
Result<std::optional<RenderedRuntimeConfig>> render_runtime_config_from_template(
    const Json& login_data, const store::Settings& settings, const store::UserSelection& selection,
    Json template_root, const RenderOptions& options);

// The node outbound split and global modes route to when these inputs are
// rendered: the chosen node's when the render emits it, else the package's
// first emitted node in package order; none when it emits no node outbound
// or there is no package. Logs nothing.
std::optional<std::string> render_node_target(const Json& login_data, const store::UserSelection& selection,
                                              const Json& template_root, const RenderOptions& options);

}  // namespace tarv::singbox
