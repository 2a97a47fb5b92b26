#pragma once
// Adapting a region template to this machine: one TUN inbound with the
// platform defaults, and remote rule sets turned into local files.
#include "core/json.h"
#include "singbox/render/paths.h"

#include <string_view>

namespace tarv::singbox {

void apply_tun_inbound(Json& root, const RenderOptions& options);

// A rule-set file name is a plain name: [A-Za-z0-9._-]+, not "." or "..".
bool is_plain_file_name(std::string_view name);

// Rewrites each remote rule set to its local copy in the rules directory,
// copying it from the bundle when missing; one without any copy stays remote.
void localize_rule_sets(Json& root, const RenderOptions& options);

}  // namespace tarv::singbox
