#include "singbox/render/selectors.h"

#include "core/values.h"
#include "singbox/render/common.h"

#include <algorithm>

namespace tarv::singbox {

bool inject_node_ids_by_tag(std::vector<Json>& outbounds, std::string_view wanted_tag,
                            const std::vector<std::string>& node_tags) {
  for (Json& object : outbounds) {
    if (!has_tag(object, wanted_tag)) continue;
    const Json* current = field(object, "outbounds");
    std::vector<std::string> members =
        current != nullptr && current->is_array() ? trimmed_string_list(*current) : std::vector<std::string>{};
    append_unique(members, node_tags);
    object["outbounds"] = std::move(members);
    return true;
  }
  return false;
}

void apply_selector_rule(Json& root, std::string_view selector_tag, std::string_view default_tag,
                         std::vector<std::string> wanted_members) {
  std::vector<std::string> trimmed_members;
  trimmed_members.reserve(wanted_members.size());
  for (auto& member : wanted_members) {
    const auto trimmed = trim_white_space(member);
    if (!trimmed.empty()) trimmed_members.emplace_back(trimmed);
  }
  std::vector<std::string> wanted;
  append_unique(wanted, trimmed_members);
  const std::string wanted_default(trim_white_space(default_tag));
  if (!wanted_default.empty()) unique_push(wanted, wanted_default);

  // Taken out of the configuration and put back, never copied.
  std::vector<Json> outbounds;
  if (root.is_object() && root.contains("outbounds") && root["outbounds"].is_array()) {
    Json& list = root["outbounds"];
    outbounds.reserve(list.size());
    for (auto& item : list) {
      if (item.is_object()) outbounds.push_back(std::move(item));
    }
  }

  auto found = std::find_if(outbounds.begin(), outbounds.end(),
                            [&](const Json& o) { return has_tag(o, selector_tag); });
  std::vector<std::string> members;
  if (found != outbounds.end()) {
    const Json* current = field(*found, "outbounds");
    if (current != nullptr && current->is_array()) members = trimmed_string_list(*current);
    append_unique(members, wanted);
    (*found)["outbounds"] = members;
  } else {
    members = wanted;
    Json selector = Json::object();
    selector["tag"] = std::string(selector_tag);
    selector["type"] = "selector";
    selector["outbounds"] = members;
    outbounds.push_back(std::move(selector));
    found = std::prev(outbounds.end());
  }

  std::string chosen;
  if (!wanted_default.empty() && std::find(members.begin(), members.end(), wanted_default) != members.end()) {
    chosen = wanted_default;
  } else if (!members.empty()) {
    chosen = members.front();
  } else {
    chosen = "direct";
  }
  (*found)["default"] = chosen;
  root["outbounds"] = Json::array_t(std::move(outbounds));
}

}  // namespace tarv::singbox
