/*
 * Builds the client's fixed configuration and checks it before returning: the version must be
 * three-part semantic versioning, and every window a capability names must be one of the
 * configured windows. Either failure throws std::runtime_error. It also finds a window by label
 * and turns the identifier into the name used for the single-instance rendezvous.
 */
#include "core/app_config.h"

#include <cctype>
#include <stdexcept>

namespace tarv {

namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  // A leading zero is refused unless the part is exactly "0": "0" passes and "01" fails. The cast
  // to unsigned char keeps std::isdigit defined for bytes above 127.
  if (s.size() > 1 && s.front() == '0') return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

bool is_semantic_version(std::string_view text) {
  // Only the text before the first '-' or '+' is checked, so "1.2.0-beta+5" is checked as "1.2.0"
  // and the suffix is never checked.
  auto core = text.substr(0, text.find_first_of("-+"));
  int parts = 0;
  while (true) {
    const auto dot = core.find('.');
    if (!all_digits(core.substr(0, dot))) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    core.remove_prefix(dot + 1);
  }
  // Exactly three dot-separated parts are needed, each made only of digits: "1.2" has two parts,
  // and "1..2" fails at its empty middle part.
  return parts == 3;
}

ApplicationConfig application_config() {
  ApplicationConfig c;
  c.product_name = "TARV";
  c.version = "1.2.0";
  c.identifier = std::string(kAppIdentifier);
  c.package_name = "tarv";
  c.description = "TARV desktop client: a webview shell with a Preact front end driving sing-box";

  WindowSettings w;
  w.label = "main";
  w.url = "index.html";
  w.title = "TARV";
  w.width = 400;
  w.height = 720;
  w.min_width = 400;
  w.min_height = 720;
  c.windows.push_back(w);

  PageCapability cap;
  cap.identifier = "default";
  cap.windows = {"main"};
  cap.permissions = {"core:app:default",   "core:event:default",     "core:image:default",
                     "core:menu:default",  "core:path:default",      "core:resources:default",
                     "core:tray:default",  "core:webview:default",   "core:window:default",
                     "core:window:allow-start-dragging"};
  c.capabilities.push_back(cap);

  // These checks run on every call, after the record is fully built.
  if (!is_semantic_version(c.version)) throw std::runtime_error("invalid version " + c.version);
  for (const auto& grant : c.capabilities)
    for (const auto& label : grant.windows)
      if (find_window_config(c, label) == nullptr) throw std::runtime_error("unknown window " + label);
  return c;
}

const WindowSettings* find_window_config(const ApplicationConfig& config, std::string_view label) {
  for (const auto& w : config.windows)
    if (w.label == label) return &w;
  return nullptr;
}

std::string single_instance_socket_name(std::string_view identifier) {
  std::string name(identifier);
  for (auto& ch : name)
    if (ch == '.' || ch == '-') ch = '_';
  return name + "_si.sock";
}

}  // namespace tarv
