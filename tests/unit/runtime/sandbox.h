#pragma once
// A sandbox for the privileged runner: every root-side path of the layout
// lives under one temporary directory, and sudo, pkexec and install are the
// fakes of tests/fakes/privileged copied into its bin/ directory.
#include "fakes/test_app.h"
#include "runtime/privileged_runner.h"

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarv::testing {

namespace fs = std::filesystem;

// The source and build trees: the built-in paths unless TARV_TEST_SOURCE_DIR
// and TARV_TEST_BINARY_DIR name copies of them elsewhere.
fs::path source_dir();
fs::path binary_dir();

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, std::string_view text);
std::string sha256_hex(std::string_view bytes);
// The helper script as shipped, with the sing-box digest, the run directory
// and the log file put where the build puts them.
std::string helper_script_for(std::string_view digest, std::string_view run_dir, std::string_view log_file);
fs::path fake_singbox_program();
fs::path name_flipper_program();
// Status of one GET to a control API on loopback, 0 when nothing answers; the
// bearer secret goes along unless it is empty.
long control_api_get(int port, const std::string& path, const std::string& secret, std::string* body = nullptr);
// The same with any method and an optional JSON body.
long control_api_request(const std::string& method, int port, const std::string& path, const std::string& secret,
                         const std::optional<std::string>& request_body, std::string* body = nullptr);

struct Sandbox {
  Sandbox();

  fakes::TestApp app;
  fs::path root;
  fs::path bin;
  PrivilegedLayout layout;

  AppHandle handle() {
    AppHandle h = app.handle();
    h.privileged = &layout;
    return h;
  }
  fs::path resource_script() const { return root / "resources" / "macos" / "scripts" / "mac_service.sh"; }
  // Also makes this text the helper copy the layout accepts.
  void write_resource_script(std::string_view text) {
    write_file(resource_script(), text);
    layout.helper_sha256 = sha256_hex(text);
  }
  // The shipped helper for this sandbox's run directory and log file.
  std::string helper_script(std::string_view digest) const {
    return helper_script_for(digest, layout.run_dir, layout.log_file);
  }

  // Scripted outcome of a fake: exit status and standard error; the command is not run.
  void script(const std::string& tool, int status, std::string_view stderr_text = "") const;
  // The argument lists of every call of a fake, in call order.
  std::vector<std::vector<std::string>> calls(const std::string& tool) const;
  // Entries of the layout's temporary directory (none when it does not exist).
  std::vector<fs::path> temp_entries() const;
};

// The sandbox with fake-singbox where the runtime tree keeps sing-box, the
// helper's resource copy pinned to its digest, and a free loopback port for
// the control API. A runtime the helper left running is killed at the end.
struct SingboxSandbox : Sandbox {
  SingboxSandbox();
  ~SingboxSandbox();

  // The runtime the helper started, while its pid file names one.
  std::optional<pid_t> pid() const;
  long api_get(const std::string& path, std::string* body = nullptr) const {
    return control_api_get(port, path, secret, body);
  }
  // What a fresh start prepares from: fake-singbox as the application's
  // bundled sing-box (its digest pinned in the build settings until the
  // sandbox goes) and four region templates without remote rule sets.
  void provide_start_resources();

  fs::path tree, exe, config;
  std::string program;  // fake-singbox's bytes
  int port = 0;
  std::string secret;  // the control API's, as the configuration names it

 private:
  bool pinned_ = false;
};

}  // namespace tarv::testing
