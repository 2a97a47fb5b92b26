#include "fakes/test_app.h"

#include "tray/traffic_title.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace tarv::fakes {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tarv-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

TestApp::TestApp() : shell(dir.path()) {}

TestApp::~TestApp() {
  tray::stop_traffic_title_pollers(state);
  // Pool tasks may still wait for the shell's loop: it runs until they end,
  // and ends before anything it could run goes away.
  runtime.join();
  shell.stop_loop();
}

}  // namespace tarv::fakes
