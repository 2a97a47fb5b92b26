#pragma once
// Owns one of everything an AppHandle points at, with fakes for the platform.
#include "core/app_handle.h"
#include "fakes/fake_shell.h"

#include <filesystem>
#include <memory>

namespace tarv::fakes {

// A scratch directory removed when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct TestApp {
  TestApp();
  TempDir dir;
  FakeShell shell;
  BridgeState state;
  AsyncRuntime runtime{8, 4};

  AppHandle handle() {
    AppHandle h;
    h.shell = &shell;
    h.state = &state;
    h.runtime = &runtime;
    return h;
  }
};

}  // namespace tarv::fakes
