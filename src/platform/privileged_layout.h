#pragma once
// Every path the privileged runner names: the tools it starts, the installed
// helper script, the sudoers rule, the helper's run directory and log file,
// and the place of the short-lived set-up directory. Production code uses
// production_privileged_layout(); tests point every field into a sandbox so
// that nothing outside it is touched.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarv::platform {

struct PrivilegedLayout {
  // Tools, always by absolute path.
  std::string bash = "/bin/bash";
  std::string sudo = "/usr/bin/sudo";
  // The administrator prompt: runs `bash -c <chain>` as root after asking.
  std::string admin_prompt = "/usr/bin/pkexec";
  std::string install = "/usr/bin/install";
  std::string visudo = "/usr/sbin/visudo";
  std::string mv = "/bin/mv";
  std::string sha256sum = "/usr/bin/sha256sum";

  // Owner and group of everything the set-up installs.
  std::string owner = "root";
  std::string group = "root";

  // Root-owned files.
  std::string script_dir;       // installed helper's directory
  std::string script_path;      // installed helper script
  std::string script_staging;   // root-owned copy checked against helper_sha256 before it is moved in
  std::string sudoers_dir;      // directory sudo reads rule files from
  std::string sudoers_file;     // our rule file
  std::string sudoers_staging;  // root-owned check copy; sudo skips names with a '.'

  // The helper's own state (options -r and -l). The helper text holds the
  // same two paths and refuses any other.
  std::string run_dir;
  std::string log_file;

  // SHA-256 (hex) of the only helper copy the set-up installs: the build's
  // configured resource copy.
  std::string helper_sha256;

  // Where the set-up directory is made.
  std::filesystem::path temp_dir;

  // The account named in the rule; none means the name of the real user id.
  std::optional<std::string> account;
};

// The product's name reduced to ASCII letters and digits joined by single
// "-" (case kept): "tarv" for "tarv", "My-App" for "My App!".
std::string name_slug(std::string_view name);
std::string app_name_slug();

// "/usr/local/libexec/tarv/...", "/etc/sudoers.d/tarv-vpn", "/run/tarv-vpn",
// "/var/log/tarv-vpn-sing-box.log", the build's helper digest and the
// process's temporary directory.
PrivilegedLayout production_privileged_layout();

}  // namespace tarv::platform
