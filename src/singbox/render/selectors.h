#pragma once
// The proxy groups of the configuration: node tags into the template's groups,
// and the four selectors with their members and defaults.
#include "core/json.h"

#include <string>
#include <string_view>
#include <vector>

namespace tarv::singbox {

// Appends the node tags to the member list of the first object tagged
// `wanted_tag`; false when there is none.
bool inject_node_ids_by_tag(std::vector<Json>& outbounds, std::string_view wanted_tag,
                            const std::vector<std::string>& node_tags);

// Creates the selector `selector_tag` or completes the existing one with the
// wanted members, and sets its default.
void apply_selector_rule(Json& root, std::string_view selector_tag, std::string_view default_tag,
                         std::vector<std::string> wanted_members);

struct SelectorRule {
  std::string_view tag;
  std::string_view default_tag;
  std::vector<std::string> members;
};
// apply_selector_rule for each rule in order, with one search of the
// outbounds for all of them (they may number thousands).
void apply_selector_rules(Json& root, std::vector<SelectorRule> rules);

}  // namespace tarv::singbox
