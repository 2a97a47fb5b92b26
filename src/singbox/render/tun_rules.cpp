/*
 * Adapts a rendered configuration to this machine. apply_tun_inbound makes sure the inbounds hold
 * a TUN entry and fills in its defaults only where the template left a field missing or of the
 * wrong type. localize_rule_sets turns each remote rule set into a local entry when its file name
 * is plain and a local or bundled copy exists, and it corrects the casing of rule-set types.
 */
#include "singbox/render/tun_rules.h"

#include "core/values.h"
#include "singbox/render/common.h"

#include <algorithm>
#include <filesystem>

namespace tarv::singbox {
namespace fs = std::filesystem;

namespace {

// Any filesystem error counts as "not a regular file", so a missing or unreadable path simply
// takes the fallback branch.
bool is_regular(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace

void apply_tun_inbound(Json& root, const RenderOptions& /*options*/) {
  // Only object entries are copied, so anything else in the template's list is dropped when the
  // list is written back.
  std::vector<Json> inbounds;
  if (const Json* list = field(root, "inbounds"); list != nullptr && list->is_array()) {
    for (const auto& item : *list) {
      if (item.is_object()) inbounds.push_back(item);
    }
  }
  // The first entry whose type matches without regard to case is used; e.g. "TUN" qualifies and is
  // rewritten as "tun" below.
  auto tun = std::find_if(inbounds.begin(), inbounds.end(), [](const Json& inbound) {
    const auto type = get_string_value(inbound, "type");
    return type && lower_case(*type) == "tun";
  });
  if (tun == inbounds.end()) {
    // With no TUN entry, a new empty one is placed first in the list and filled by the steps
    // below.
    inbounds.insert(inbounds.begin(), Json::object());
    tun = inbounds.begin();
  }
  Json& in = *tun;
  in["type"] = "tun";
  if (!get_string_value(in, "tag")) in["tag"] = "tun-in";
  // An empty array counts as missing, so "address": [] also gets the default.
  if (const Json* address = field(in, "address"); address == nullptr || !address->is_array() || address->empty()) {
    in["address"] = Json::array({"172.18.0.1/30"});
  }
  for (const char* key : {"auto_route", "strict_route"}) {
    if (const Json* value = field(in, key); value == nullptr || !value->is_boolean()) in[key] = true;
  }
  if (!get_string_value(in, "stack")) in["stack"] = "system";
  if (const Json* value = field(in, "sniff"); value == nullptr || !value->is_boolean()) in["sniff"] = true;
  root["inbounds"] = std::move(inbounds);

  Json route = root.contains("route") && root["route"].is_object() ? root["route"] : Json::object();
  // This is set every time, so it replaces a false in the template.
  route["auto_detect_interface"] = true;
  root["route"] = std::move(route);
}

bool is_plain_file_name(std::string_view name) {
  // "." and ".." are made only of allowed characters, so they need their own test; e.g.
  // "geoip-cn.srs" passes, while "a/b" or "x?y=1" fail.
  if (name.empty() || name == "." || name == "..") return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

void localize_rule_sets(Json& root, const RenderOptions& options) {
  if (!root.contains("route") || !root["route"].is_object()) return;
  Json& route = root["route"];
  if (!route.contains("rule_set") || !route["rule_set"].is_array()) return;

  const fs::path rules_dir = options.app_data_dir / "sing-box" / "rules";
  std::error_code ec;
  fs::create_directories(rules_dir, ec);  // a failure only leaves entries remote

  for (Json& entry : route["rule_set"]) {
    if (!entry.is_object()) continue;
    const Json* type = field(entry, "type");
    const Json* url = field(entry, "url");
    if (type == nullptr || !type->is_string()) continue;
    if (const std::string& spelt = type->get_ref<const std::string&>(); spelt != "remote" && spelt != "local") {
      // sing-box knows these types in lower case only and refuses the whole
      // configuration over any other spelling; only the spelling is mended,
      // so such an entry is not localised.
      if (std::string lower = lower_case(spelt); lower == "remote" || lower == "local") entry["type"] = std::move(lower);
      continue;
    }
    // Only "remote" or "local" reach this point, and a local entry needs no change.
    if (type->get_ref<const std::string&>() != "remote") continue;
    if (url == nullptr || !url->is_string()) continue;
    const std::string& text = url->get_ref<const std::string&>();
    const auto slash = text.rfind('/');
    // The file name is the text after the last slash; e.g. ".../rules/geosite-cn.srs" gives
    // "geosite-cn.srs". A URL that ends in a slash gives an empty name, which the check below
    // rejects.
    const std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
    // The name comes from outside; anything but a plain name could leave the rules directory.
    if (!is_plain_file_name(name)) continue;

    const fs::path local = rules_dir / name;
    // A copy already in the rules directory is used first; the bundle is read only when it is
    // missing. Copy errors are ignored because the check below decides.
    if (!is_regular(local) && options.resource_dir) {
      const fs::path bundled = *options.resource_dir / "sing-box" / "rules" / name;
      if (is_regular(bundled)) {
        std::error_code copy_ec;
        fs::copy_file(bundled, local, fs::copy_options::skip_existing, copy_ec);
      }
    }
    // Without any copy sing-box would fail to load a local path; keep the download.
    if (!is_regular(local)) continue;

    // The fields that only a download uses are removed along with the URL.
    entry["type"] = "local";
    entry["path"] = path_to_string(local);
    entry.erase("url");
    entry.erase("download_detour");
    entry.erase("update_interval");
  }
}

}  // namespace tarv::singbox
