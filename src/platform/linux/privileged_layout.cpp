/*
 * Builds the fixed places the privileged helper uses, all named from a slug of the app name: its
 * script and sudoers entry (each with a ".checking" staging path beside it), plus run, log and
 * temporary directories.
 */
#include "platform/privileged_layout.h"

#include "platform/privileged_settings.h"

#include <system_error>

namespace tarv::platform {

// Keeps ASCII letters and digits and turns each run of other characters into one dash, never a
// leading or trailing one; "My App!" gives "My-App".
std::string name_slug(std::string_view name) {
  std::string out;
  bool pending_dash = false;
  for (char c : name) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!keep) {
      pending_dash = true;
      continue;
    }
    if (pending_dash && !out.empty()) out += '-';
    pending_dash = false;
    out += c;
  }
  return out;
}

std::string app_name_slug() { return name_slug("tarv"); }

PrivilegedLayout production_privileged_layout() {
  const std::string slug = app_name_slug();
  PrivilegedLayout layout;
  layout.script_dir = "/usr/local/libexec/" + slug;
  layout.script_path = layout.script_dir + "/mac_service.sh";
  layout.script_staging = layout.script_path + ".checking";
  layout.sudoers_dir = "/etc/sudoers.d";
  layout.sudoers_file = layout.sudoers_dir + "/" + slug + "-vpn";
  layout.sudoers_staging = layout.sudoers_file + ".checking";
  // /var/run is a link to /run here; the helper wants the real place.
  layout.run_dir = "/run/" + slug + "-vpn";
  layout.log_file = "/var/log/" + slug + "-vpn-sing-box.log";
  layout.helper_sha256 = TARV_HELPER_SHA256;
  std::error_code ec;
  layout.temp_dir = std::filesystem::temp_directory_path(ec);
  if (ec) layout.temp_dir = "/tmp";
  return layout;
}

}  // namespace tarv::platform
