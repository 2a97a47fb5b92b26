#include "sandbox.h"

#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tarv::testing {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

std::string helper_script_for(std::string_view digest, std::string_view run_dir, std::string_view log_file) {
  std::string text = read_file(fs::path(TARV_SOURCE_DIR) / "resources" / "macos" / "scripts" / "mac_service.sh");
  const std::pair<std::string, std::string_view> values[] = {
      {"@TARV_SINGBOX_SHA256@", digest},
      {"@TARV_PRIVILEGED_RUN_DIR@", run_dir},
      {"@TARV_PRIVILEGED_LOG_FILE@", log_file},
  };
  for (const auto& [placeholder, value] : values) {
    auto at = text.find(placeholder);
    if (at == std::string::npos) throw std::runtime_error("helper has no placeholder " + placeholder);
    text.replace(at, placeholder.size(), value);
  }
  return text;
}

fs::path fake_singbox_program() {
  return fs::path(TARV_BINARY_DIR) / "tests" / "fakes" / "fake-singbox" / "fake-singbox";
}

Sandbox::Sandbox() : root(app.dir.path()), bin(root / "bin") {
  fs::create_directories(bin);
  const fs::path fakes = fs::path(TARV_SOURCE_DIR) / "tests" / "fakes" / "privileged";
  for (const char* name : {"sudo", "pkexec", "install", "record.sh"})
    fs::copy_file(fakes / name, bin / name);

  layout.sudo = (bin / "sudo").string();
  layout.admin_prompt = (bin / "pkexec").string();
  layout.install = (bin / "install").string();
  layout.script_dir = (root / "libexec" / "tarv").string();
  layout.script_path = layout.script_dir + "/mac_service.sh";
  layout.script_staging = layout.script_path + ".checking";
  layout.sudoers_dir = (root / "sudoers.d").string();
  layout.sudoers_file = layout.sudoers_dir + "/tarv-vpn";
  layout.sudoers_staging = layout.sudoers_file + ".checking";
  layout.run_dir = (root / "run" / "tarv-vpn").string();
  layout.log_file = (root / "log" / "tarv-vpn-sing-box.log").string();
  layout.temp_dir = root / "tmp";
  write_file(bin / "sudo.rule", layout.sudoers_file);
}

void Sandbox::script(const std::string& tool, int status, std::string_view stderr_text) const {
  write_file(bin / (tool + ".exit"), std::to_string(status));
  write_file(bin / (tool + ".stderr"), stderr_text);
}

std::vector<std::vector<std::string>> Sandbox::calls(const std::string& tool) const {
  std::vector<std::vector<std::string>> out;
  for (int n = 0;; ++n) {
    fs::path file = bin / "calls" / (tool + "-" + std::to_string(n));
    if (!fs::exists(file)) break;
    std::string bytes = read_file(file);
    std::vector<std::string> args;
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] == '\0') {
        args.push_back(bytes.substr(start, i - start));
        start = i + 1;
      }
    }
    out.push_back(std::move(args));
  }
  return out;
}

std::vector<fs::path> Sandbox::temp_entries() const {
  std::vector<fs::path> out;
  std::error_code ec;
  if (!fs::exists(layout.temp_dir, ec)) return out;
  for (const auto& entry : fs::directory_iterator(layout.temp_dir)) out.push_back(entry.path());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tarv::testing
