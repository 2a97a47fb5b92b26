#include "singbox/resources/rule_sets.h"

namespace tarv::singbox {

void spawn_rule_set_refresh(const AppHandle&) {}

}  // namespace tarv::singbox
