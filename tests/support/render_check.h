#pragma once
// The structural check of a rendered sing-box configuration: the rules
// sing-box enforces when it loads one (unique tags, references that resolve,
// ports in range, key sizes), shared by the renderer tests and its fuzzer.
#include "core/json.h"

#include <string>
#include <vector>

namespace tarv::render_test {

// Every rule broken by the configuration, as readable lines; empty when sound.
std::vector<std::string> structural_problems(const Json& config);

}  // namespace tarv::render_test
