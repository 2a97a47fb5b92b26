/*
 * Fills the configuration's selector outbounds. inject_node_ids_by_tag appends node tags to an
 * existing group's member list. apply_selector_rules, which apply_selector_rule wraps for a single
 * rule, first drops non-object outbounds and finds each rule's selector in one pass. For each rule
 * it then merges existing and wanted members, creates a missing selector at the end of the list,
 * and picks the default: the wanted default if it is a member, else the first member, else
 * "direct". Rules run in order and see selectors that earlier rules created.
 */
#include "singbox/render/selectors.h"

#include "core/values.h"
#include "singbox/render/common.h"

#include <algorithm>
#include <unordered_set>

namespace tarv::singbox {

bool inject_node_ids_by_tag(std::vector<Json>& outbounds, std::string_view wanted_tag,
                            const std::vector<std::string>& node_tags) {
  // Only the first outbound with the tag is changed. Its existing members are trimmed and kept
  // first, and the node tags are added after them through append_unique.
  for (Json& object : outbounds) {
    if (!has_tag(object, wanted_tag)) continue;
    const Json* current = field(object, "outbounds");
    std::vector<std::string> members =
        current != nullptr && current->is_array() ? trimmed_string_list(*current) : std::vector<std::string>{};
    append_unique(members, node_tags);
    // A missing or non-array member list is replaced. The result is true even when node_tags is
    // empty.
    object["outbounds"] = std::move(members);
    return true;
  }
  return false;
}

namespace {

// The wanted members trimmed, without blanks and repeats, then the default.
std::vector<std::string> wanted_list(std::vector<std::string>& members, const std::string& wanted_default) {
  // The views in `seen` stay valid: the reserve rules out reallocation.
  std::vector<std::string> wanted;
  wanted.reserve(members.size() + 1);
  std::unordered_set<std::string_view> seen;
  for (auto& member : members) {
    const auto trimmed = trim_white_space(member);
    // Blank members and repeats after trimming are skipped.
    if (trimmed.empty() || seen.contains(trimmed)) continue;
    // Moves the string when trimming removed nothing, which avoids a copy; the caller's vector is
    // left holding moved-from strings.
    wanted.push_back(trimmed.size() == member.size() ? std::move(member) : std::string(trimmed));
    seen.insert(wanted.back());
  }
  // The default goes last unless already listed. For example, members " a", "b", "a" with default
  // "c" give "a", "b", "c".
  if (!wanted_default.empty() && !seen.contains(wanted_default)) wanted.push_back(wanted_default);
  return wanted;
}

}  // namespace

void apply_selector_rule(Json& root, std::string_view selector_tag, std::string_view default_tag,
                         std::vector<std::string> wanted_members) {
  std::vector<SelectorRule> rules;
  rules.push_back({selector_tag, default_tag, std::move(wanted_members)});
  apply_selector_rules(root, std::move(rules));
}

void apply_selector_rules(Json& root, std::vector<SelectorRule> rules) {
  // Worked on in place: non-objects are dropped, the rest is never copied.
  Json& list = root["outbounds"];
  // A missing or non-array "outbounds" becomes an empty array.
  if (!list.is_array()) list = Json::array();
  Json::array_t& outbounds = list.get_ref<Json::array_t&>();
  outbounds.erase(std::remove_if(outbounds.begin(), outbounds.end(), [](const Json& o) { return !o.is_object(); }),
                  outbounds.end());

  // The first outbound with each rule's tag, found in one walk.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> at(rules.size(), kNone);
  std::size_t unresolved = rules.size();
  // The walk stops early once every rule has found its selector.
  for (std::size_t i = 0; i < outbounds.size() && unresolved != 0; ++i) {
    const auto own = string_value_view(outbounds[i], "tag");
    if (!own) continue;
    for (std::size_t r = 0; r < rules.size(); ++r) {
      // The first outbound with the tag wins; later outbounds with the same tag are never touched.
      if (at[r] == kNone && *own == rules[r].tag) {
        at[r] = i;
        --unresolved;
      }
    }
  }

  for (std::size_t r = 0; r < rules.size(); ++r) {
    SelectorRule& rule = rules[r];
    const std::string wanted_default(trim_white_space(rule.default_tag));
    std::vector<std::string> wanted = wanted_list(rule.members, wanted_default);
    std::vector<std::string> members;
    if (at[r] != kNone) {
      const Json* current = field(outbounds[at[r]], "outbounds");
      if (current != nullptr && current->is_array()) members = trimmed_string_list(*current);
      // Existing members are kept first and trimmed, and the wanted ones follow.
      append_unique(members, wanted);
    } else {
      members = std::move(wanted);
      Json selector = Json::object();
      selector["tag"] = std::string(rule.tag);
      selector["type"] = "selector";
      outbounds.push_back(std::move(selector));
      // A later rule for the same tag completes this selector.
      for (std::size_t later = r; later < rules.size(); ++later) {
        // `later` starts at r, so this also records the new index for the current rule.
        if (at[later] == kNone && rules[later].tag == rule.tag) at[later] = outbounds.size() - 1;
      }
    }
    // Indexes stay valid because outbounds only gain entries at the end here, and the reference is
    // taken after the push.
    Json& selector = outbounds[at[r]];

    std::string chosen;
    // The wanted default is used only when it is actually a member.
    if (!wanted_default.empty() && std::find(members.begin(), members.end(), wanted_default) != members.end()) {
      chosen = wanted_default;
    } else if (!members.empty()) {
      chosen = members.front();
    } else {
      chosen = "direct";
    }
    selector["default"] = std::move(chosen);
    Json::array_t member_values;
    member_values.reserve(members.size());
    for (auto& member : members) member_values.emplace_back(std::move(member));
    selector["outbounds"] = std::move(member_values);
  }
}

}  // namespace tarv::singbox
