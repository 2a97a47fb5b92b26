#pragma once
// The application handle: what every hook, handler and task is given. It owns
// nothing; run() (or a test fixture) owns the pieces and hands out pointers.
#include "core/bridge_state.h"
#include "core/json.h"
#include "core/runtime.h"

#include <functional>

namespace tarv {
namespace platform {
class Shell;
class CredentialVault;
class Autostart;
struct PrivilegedLayout;
}  // namespace platform
struct ApplicationConfig;
namespace checker {
struct FetchLimits;
}  // namespace checker
class HttpClient;

struct AppHandle;

// How a lower layer tells the upper ones that something the page and the
// status bar show has changed. Wired by the composition root; an unset
// observer means nobody listens. Each is called with the reporter's handle.
struct Observers {
  std::function<void(const AppHandle&, const VpnStatusSnapshot&)> vpn_status_changed;
  std::function<void(const AppHandle&, const SingboxDownloadStatus&)> download_status_changed;
  // The selection in its page form.
  std::function<void(const AppHandle&, const Json& selection)> selection_changed;
};

struct AppHandle {
  platform::Shell* shell = nullptr;
  BridgeState* state = nullptr;
  AsyncRuntime* runtime = nullptr;
  HttpClient* http = nullptr;  // the process's one HTTP client
  platform::CredentialVault* vault = nullptr;
  platform::Autostart* autostart = nullptr;
  const ApplicationConfig* config = nullptr;  // the built-in configuration
  const platform::PrivilegedLayout* privileged = nullptr;  // none: the production paths
  const checker::FetchLimits* checker_limits = nullptr;  // none: the production time limit and body cap
  Observers observers;
};

// Tells the observer, when one is wired.
void notify_vpn_status_changed(const AppHandle& app, const VpnStatusSnapshot& snapshot);
void notify_download_status_changed(const AppHandle& app, const SingboxDownloadStatus& status);
void notify_selection_changed(const AppHandle& app, const Json& selection);

}  // namespace tarv
