#include "singbox/render/selectors.h"

#include "core/values.h"
#include "singbox/render/common.h"

#include <algorithm>
#include <unordered_set>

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
  // The wanted members trimmed, without blanks and repeats, then the default.
  // The views in `seen` stay valid: the reserve rules out reallocation.
  std::vector<std::string> wanted;
  wanted.reserve(wanted_members.size() + 1);
  std::unordered_set<std::string_view> seen;
  for (auto& member : wanted_members) {
    const auto trimmed = trim_white_space(member);
    if (trimmed.empty() || seen.contains(trimmed)) continue;
    wanted.push_back(trimmed.size() == member.size() ? std::move(member) : std::string(trimmed));
    seen.insert(wanted.back());
  }
  const std::string wanted_default(trim_white_space(default_tag));
  if (!wanted_default.empty() && !seen.contains(wanted_default)) wanted.push_back(wanted_default);

  // Worked on in place: non-objects are dropped, the rest is never copied.
  Json& list = root["outbounds"];
  if (!list.is_array()) list = Json::array();
  Json::array_t& outbounds = list.get_ref<Json::array_t&>();
  outbounds.erase(std::remove_if(outbounds.begin(), outbounds.end(), [](const Json& o) { return !o.is_object(); }),
                  outbounds.end());

  auto found = std::find_if(outbounds.begin(), outbounds.end(),
                            [&](const Json& o) { return has_tag(o, selector_tag); });
  std::vector<std::string> members;
  if (found != outbounds.end()) {
    const Json* current = field(*found, "outbounds");
    if (current != nullptr && current->is_array()) members = trimmed_string_list(*current);
    append_unique(members, wanted);
  } else {
    members = std::move(wanted);
    Json selector = Json::object();
    selector["tag"] = std::string(selector_tag);
    selector["type"] = "selector";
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
  (*found)["default"] = std::move(chosen);
  Json::array_t member_values;
  member_values.reserve(members.size());
  for (auto& member : members) member_values.emplace_back(std::move(member));
  (*found)["outbounds"] = std::move(member_values);
}

}  // namespace tarv::singbox
