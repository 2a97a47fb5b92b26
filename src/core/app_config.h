#pragma once
// The application's built-in configuration: identity, the one window, the
// page's security settings and what the page may call. Constant data, built
// once at start-up.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarv {

// The bundle identifier: names the per-user directories and the
// single-instance rendezvous.
inline constexpr std::string_view kAppIdentifier = "com.tarv.desktop";

struct WindowSettings {
  std::string label;
  bool create_at_start = true;
  std::string url;  // page path inside the embedded origin
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  std::optional<int> max_width;
  std::optional<int> max_height;
  bool centered = true;
  bool visible = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool shadow = true;
  bool focus = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool hidden_title = true;
  bool overlay_title_bar = true;
  int traffic_light_x = 18;
  int traffic_light_y = 20;
  bool accept_first_mouse = false;
  bool drag_drop_enabled = true;
  bool zoom_hotkeys_enabled = false;
  bool incognito = false;
  bool javascript_enabled = true;
  bool skip_taskbar = false;
};

// One grant: the windows and the origin it covers, and the permission sets.
struct PageCapability {
  std::string identifier;
  std::vector<std::string> windows;
  bool local_only = true;  // pages from a remote address are granted nothing
  std::vector<std::string> permissions;
};

struct SecuritySettings {
  std::optional<std::string> content_security_policy;  // none
  bool freeze_prototype = false;
  bool asset_protocol_enabled = false;
  bool isolation = false;
};

struct ApplicationConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::string description;
  std::vector<WindowSettings> windows;
  SecuritySettings security;
  std::vector<PageCapability> capabilities;
};

// The constant record. Throws when one of its parsed values does not parse
// (it cannot with the stored values).
ApplicationConfig application_config();

// The configured window with this label, if any.
const WindowSettings* find_window_config(const ApplicationConfig& config, std::string_view label);

// The single-instance rendezvous name derived from the identifier: every "."
// and "-" turned into "_", then "_si.sock".
std::string single_instance_socket_name(std::string_view identifier);

// "major.minor.patch" with optional pre-release/build suffixes.
bool is_semantic_version(std::string_view text);

}  // namespace tarv
