#pragma once
// Values fixed at build time (CMake cache variables compiled into one
// generated unit). They are never read from the environment. Tests point
// them at loopback fakes in-process through override_build_settings_for_tests.
#include <string>

namespace tarv::build_settings {

struct Values {
  // Scheme and authority of the account back end, e.g. "https://api.example.invalid".
  std::string backend_base_url;
  // Avatar service base: "https://" host "/avatar".
  std::string avatar_base_url;
  // Resource server origin followed by "/DeskTop-SingBox", no trailing slash.
  std::string download_prefix;
  // Connectivity probe used by sing-box's delay test (path "/generate_204").
  std::string delay_test_url;
  // IP lookup up to and including the query key ("/ip/?ip=").
  std::string ip_lookup_url_prefix;
  // Public IPv6 echo answering JSON ("/?format=json").
  std::string ipv6_lookup_url;
  // 64 ASCII letters and digits shared with the Shadowsocks-2022 servers.
  std::string server_key_material;
  // Resource tree version, "2026-05-06".
  std::string resource_version;
  // Control API address used when no environment override is set.
  std::string control_api_default_address;
  // SHA-256 (lower-case hex) the sing-box executable must have before it is
  // installed; empty: no executable is accepted.
  std::string singbox_sha256;
  // Readiness probes of the control API after a start; test builds lower it
  // so a sing-box that never answers fails in seconds, not a minute.
  int control_ready_attempts = 200;
};

// The path of the account API below the back-end base URL.
inline constexpr const char* kBackendApiPath =
    "/modules/addons/mirovalink_nodes/api/mirovalink_client.php";

// The values compiled into this build (ignores any test override).
const Values& compiled();

// The values in effect (the compiled ones unless a test replaced them).
Values current();

std::string backend_base_url();
// backend_base_url() + kBackendApiPath.
std::string backend_endpoint();
std::string avatar_base_url();
std::string download_prefix();
std::string delay_test_url();
std::string ip_lookup_url_prefix();
std::string ipv6_lookup_url();
std::string server_key_material();
std::string resource_version();
std::string control_api_default_address();
std::string singbox_sha256();
int control_ready_attempts();

// Test-only: replace the values in effect for this process, e.g. with a fake
// server's ephemeral loopback port. reset_build_settings_for_tests() restores
// the compiled values.
void override_build_settings_for_tests(const Values& values);
void reset_build_settings_for_tests();

}  // namespace tarv::build_settings
