#pragma once
// The application handle: what every hook, handler and task is given. It owns
// nothing; run() (or a test fixture) owns the pieces and hands out pointers.
#include "core/bridge_state.h"
#include "core/json.h"
#include "core/runtime.h"
#include "core/values.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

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
class SerialExecutor;

struct AppHandle;

// How a lower layer tells the upper ones that something the page and the
// status bar show has changed. Wired by the composition root; an unset
// observer means nobody listens. Each is called with the reporter's handle.
struct Observers {
  std::function<void(const AppHandle&, const VpnStatusSnapshot&)> vpn_status_changed;
  std::function<void(const AppHandle&, const SingboxDownloadStatus&)> download_status_changed;
  // The selection in its page form.
  std::function<void(const AppHandle&, const Json& selection)> selection_changed;
  // Removes the traffic figures from the status-bar title.
  std::function<void(const AppHandle&)> clear_traffic_title;
  // The native text of a message key in a language ("" for the system's).
  std::function<std::string(std::string_view language, std::string_view key)> native_message;
  // Brings the main window forward, or re-creates it (the status bar's window item).
  std::function<void(const AppHandle&)> reveal_main_window;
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
  // Where VPN operations run one after another; none: on the caller's thread.
  SerialExecutor* vpn_operations = nullptr;
  // The pauses of readiness waits and retries; unset: real pauses.
  Sleeper pause;
  // The wait of the exit for its VPN stop; unset: a real pause.
  Sleeper exit_deadline_pause;
  // The status-bar traffic title's poll period; unset: the product's own.
  std::optional<std::chrono::milliseconds> traffic_title_period;
  Observers observers;
};

// Tells the observer, when one is wired.
void notify_vpn_status_changed(const AppHandle& app, const VpnStatusSnapshot& snapshot);
void notify_download_status_changed(const AppHandle& app, const SingboxDownloadStatus& status);
void notify_selection_changed(const AppHandle& app, const Json& selection);
void notify_clear_traffic_title(const AppHandle& app);
// The observer's text, else the key itself.
std::string native_message(const AppHandle& app, std::string_view language, std::string_view key);
// The handle's pauses, else real ones.
Sleeper pause_of(const AppHandle& app);
Sleeper exit_deadline_pause_of(const AppHandle& app);

}  // namespace tarv
