#include "runtime/selectors.h"

#include "core/log.h"

#include <string>

namespace tarv::runtime {

Status apply_selectors_from_state(const AppHandle& app, std::string_view reason) {
  if (app.state == nullptr || !app.state->runtime_active.load()) return {};
  // Nothing in this build starts sing-box yet, so an active runtime has no
  // control API to switch through.
  log::warn("tarv::runtime::selectors",
            "[sing-box] Skip selector switch after " + std::string(reason) + ": runtime control is not available");
  return {};
}

}  // namespace tarv::runtime
