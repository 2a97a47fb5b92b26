#pragma once
// The application handle: what every hook, handler and task is given. It owns
// nothing; run() (or a test fixture) owns the pieces and hands out pointers.
#include "core/bridge_state.h"
#include "core/runtime.h"

namespace tarv {
namespace platform {
class Shell;
class CredentialVault;
class Autostart;
struct PrivilegedLayout;
}  // namespace platform
namespace app {
struct ApplicationConfig;
}  // namespace app
namespace checker {
struct FetchLimits;
}  // namespace checker

struct AppHandle {
  platform::Shell* shell = nullptr;
  BridgeState* state = nullptr;
  AsyncRuntime* runtime = nullptr;
  platform::CredentialVault* vault = nullptr;
  platform::Autostart* autostart = nullptr;
  const app::ApplicationConfig* config = nullptr;  // the built-in configuration
  const platform::PrivilegedLayout* privileged = nullptr;  // none: the production paths
  const checker::FetchLimits* checker_limits = nullptr;  // none: the production time limit and body cap
};

}  // namespace tarv
