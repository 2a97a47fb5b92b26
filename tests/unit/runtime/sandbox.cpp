/*
 * Gives the runtime tests whole-file I/O, SHA-256 in hex, the source and build trees, a filled-in
 * copy of the shipped helper script and libcurl requests to a control API on loopback. Sandbox
 * builds a PrivilegedLayout whose paths all lie under the test app's temporary directory, with the
 * fake privileged tools copied into bin/. Tests script each fake through <tool>.exit and
 * <tool>.stderr files and read its recorded calls back from bin/calls. SingboxSandbox adds
 * fake-singbox as the runtime executable and a helper script pinned to its digest. Its destructor
 * kills whatever process the pid file names and undoes the build-settings override that
 * provide_start_resources makes.
 */
#include "sandbox.h"

#include "core/build_settings.h"
#include "fakes/loopback.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <csignal>
#include <cstdlib>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tarv::testing {

// Reads in binary mode so the bytes come back unchanged, with no newline translation; an empty
// file gives an empty string and a file that cannot be opened throws.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Creates the parent directories first, so callers can write into a tree that does not exist yet.
// A single stream check after the write catches both a failed open and a failed write.
void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Each digest byte becomes two lowercase hex digits, high nibble first, so a byte 0xA7 gives "a7"
// and SHA-256's 32 bytes give 64 characters.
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

namespace {

// The variable wins only when it is set and non-empty; an empty value falls back to the
// compiled-in path.
fs::path dir_from(const char* variable, const char* built_in) {
  const char* given = std::getenv(variable);
  return given != nullptr && *given != '\0' ? fs::path(given) : fs::path(built_in);
}

}  // namespace

fs::path source_dir() { return dir_from("TARV_TEST_SOURCE_DIR", TARV_SOURCE_DIR); }
fs::path binary_dir() { return dir_from("TARV_TEST_BINARY_DIR", TARV_BINARY_DIR); }

// Reads mac_service.sh from the source tree, not from a sandbox, and substitutes the three
// placeholders in the order listed. If any placeholder is absent it throws and names that
// placeholder, so a renamed placeholder fails the test instead of leaving a marker in the script.
std::string helper_script_for(std::string_view digest, std::string_view run_dir, std::string_view log_file) {
  std::string text = read_file(source_dir() / "resources" / "macos" / "scripts" / "mac_service.sh");
  const std::pair<std::string, std::string_view> values[] = {
      {"@TARV_SINGBOX_SHA256@", digest},
      {"@TARV_PRIVILEGED_RUN_DIR@", run_dir},
      {"@TARV_PRIVILEGED_LOG_FILE@", log_file},
  };
  // Only the first occurrence of each placeholder is replaced; any further copy stays as written.
  for (const auto& [placeholder, value] : values) {
    auto at = text.find(placeholder);
    if (at == std::string::npos) throw std::runtime_error("helper has no placeholder " + placeholder);
    text.replace(at, placeholder.size(), value);
  }
  return text;
}

// Paths in the build tree where the built fake programs are placed.
fs::path fake_singbox_program() { return binary_dir() / "tests" / "fakes" / "fake-singbox" / "fake-singbox"; }
fs::path name_flipper_program() { return binary_dir() / "tests" / "fakes" / "privileged" / "name_flipper"; }

namespace {

// libcurl write callback: it appends size*count bytes to the std::string passed through
// CURLOPT_WRITEDATA and reports them all as taken. A smaller return value would make libcurl abort
// the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

}  // namespace

long control_api_get(int port, const std::string& path, const std::string& secret, std::string* body) {
  return control_api_request("GET", port, path, secret, std::nullopt, body);
}

long control_api_request(const std::string& method, int port, const std::string& path, const std::string& secret,
                         const std::optional<std::string>& request_body, std::string* body) {
  CURL* curl = curl_easy_init();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
  std::string sink;
  curl_slist* headers = nullptr;
  // An empty secret sends no Authorization header at all, not an empty bearer token.
  if (!secret.empty()) headers = curl_slist_append(headers, ("Authorization: Bearer " + secret).c_str());
  if (request_body) headers = curl_slist_append(headers, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  // libcurl keeps only a pointer to POSTFIELDS data; request_body outlives curl_easy_perform, so
  // the pointer stays valid.
  if (request_body) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request_body->c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // The 1.5 s cap keeps a port that accepts connections but never answers from stalling the test.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 1500L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  long status = 0;
  // Any transport failure, such as a refused connection or a timeout, leaves status 0. HTTP error
  // codes such as 401 still arrive with CURLE_OK and are returned as they are.
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // The header list is freed only after the transfer, because the handle refers to it until then.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // The body is handed over even when the request failed, so it may be empty or partial.
  if (body) *body = sink;
  return status;
}

// root is initialised from app, which relies on app being declared before root and bin in the
// struct.
Sandbox::Sandbox() : root(app.dir.path()), bin(root / "bin") {
  fs::create_directories(bin);
  const fs::path fakes = source_dir() / "tests" / "fakes" / "privileged";
  // copy_file with default options throws if a source is missing or the target already exists;
  // bin/ is fresh, so only a missing fake can throw.
  for (const char* name : {"sudo", "pkexec", "install", "record.sh"})
    fs::copy_file(fakes / name, bin / name);

  layout.sudo = (bin / "sudo").string();
  layout.admin_prompt = (bin / "pkexec").string();
  layout.install = (bin / "install").string();
  layout.script_dir = (root / "libexec" / "tarv").string();
  layout.script_path = layout.script_dir + "/mac_service.sh";
  // Each staging name is the final path with ".checking" appended, next to the final file.
  layout.script_staging = layout.script_path + ".checking";
  layout.sudoers_dir = (root / "sudoers.d").string();
  layout.sudoers_file = layout.sudoers_dir + "/tarv-vpn";
  layout.sudoers_staging = layout.sudoers_file + ".checking";
  layout.run_dir = (root / "run" / "tarv-vpn").string();
  layout.log_file = (root / "log" / "tarv-vpn-sing-box.log").string();
  layout.temp_dir = root / "tmp";
  // write_file stores the path exactly as given, with no trailing newline.
  write_file(bin / "sudo.rule", layout.sudoers_file);
}

// For example, script("sudo", 1, "denied") writes "1" to bin/sudo.exit and "denied" to
// bin/sudo.stderr. Calling it again replaces both files, because write_file truncates.
void Sandbox::script(const std::string& tool, int status, std::string_view stderr_text) const {
  write_file(bin / (tool + ".exit"), std::to_string(status));
  write_file(bin / (tool + ".stderr"), stderr_text);
}

// Reads bin/calls/<tool>-0, -1, … and stops at the first number with no file, so a gap in the
// numbering ends the list.
std::vector<std::vector<std::string>> Sandbox::calls(const std::string& tool) const {
  std::vector<std::vector<std::string>> out;
  for (int n = 0;; ++n) {
    fs::path file = bin / "calls" / (tool + "-" + std::to_string(n));
    if (!fs::exists(file)) break;
    std::string bytes = read_file(file);
    std::vector<std::string> args;
    std::size_t start = 0;
    // Each argument must end in a NUL byte. "a\0b\0" gives {"a","b"}, while "a\0b" gives only
    // {"a"} because bytes after the last NUL are dropped.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] == '\0') {
        // Two NULs in a row produce an empty argument.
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
  // The error_code overload of exists treats a path that cannot be checked as absent instead of
  // throwing. The directory_iterator that follows can still throw.
  if (!fs::exists(layout.temp_dir, ec)) return out;
  for (const auto& entry : fs::directory_iterator(layout.temp_dir)) out.push_back(entry.path());
  // Sorting makes the result independent of the order in which the file system lists the entries.
  std::sort(out.begin(), out.end());
  return out;
}

// Members are initialised in their header order: tree, exe, config, program, port. tree can use
// root because the base Sandbox is already built, and program throws if the fake-singbox build
// output is missing.
SingboxSandbox::SingboxSandbox()
    : tree(root / "data" / "sing-box"),
      exe(tree / "binaries" / "linux-x64" / "sing-box"),
      config(tree / "config.json"),
      program(read_file(fake_singbox_program())),
      port(fakes::unused_loopback_port()) {
  write_file(exe, program);
  // owner_all gives the owner read, write and execute and removes every other permission.
  fs::permissions(exe, fs::perms::owner_all);
  // The helper gets fake-singbox's digest, and write_resource_script then records the helper's own
  // digest in the layout.
  write_resource_script(helper_script(sha256_hex(program)));
}

SingboxSandbox::~SingboxSandbox() {
  // Only a pid that pid() manages to read is killed, and with SIGKILL, so the runtime gets no
  // chance to clean up.
  if (auto p = pid()) ::kill(*p, SIGKILL);
  // pinned_ is set only by provide_start_resources, so build settings are reset only when this
  // sandbox changed them.
  if (pinned_) build_settings::reset_build_settings_for_tests();
}

std::optional<pid_t> SingboxSandbox::pid() const {
  try {
    // std::stol skips leading whitespace and ignores trailing text, so "1234\n" gives 1234. A
    // missing file or non-numeric text throws, and the catch turns that into nullopt.
    return static_cast<pid_t>(std::stol(read_file(fs::path(layout.run_dir) / "sing-box.pid")));
  } catch (...) {
    return std::nullopt;
  }
}

void SingboxSandbox::provide_start_resources() {
  const fs::path resources = root / "resources" / "sing-box";
  write_file(resources / "bin" / "linux-x64" / "sing-box", program);
  // No remote rule sets: the refresh after a connect then has nothing to fetch.
  const std::string region = R"({"log":{"level":"info"},"inbounds":[],"outbounds":[],"route":{"rules":[],"rule_set":[]}})";
  // All four region templates get the same minimal configuration.
  for (const char* name : {"mainland-china.json", "russia.json", "iran.json", "other.json"})
    write_file(resources / "templates" / name, region);
  // The override starts from the current settings, so only the sing-box digest changes.
  auto values = build_settings::current();
  values.singbox_sha256 = sha256_hex(program);
  build_settings::override_build_settings_for_tests(values);
  pinned_ = true;
}

}  // namespace tarv::testing
