#pragma once
// Owns one of everything an AppHandle points at, with fakes for the platform.
#include "app/hooks.h"
#include "core/app_handle.h"
#include "core/serial_executor.h"
#include "fakes/fake_shell.h"
#include "net/http_client.h"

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
  // Ends status-bar pollers, joins the task pool, then ends the shell's loop.
  ~TestApp();
  TempDir dir;
  FakeShell shell;
  BridgeState state;
  HttpClient http;
  AsyncRuntime runtime{8, 4};
  SerialExecutor vpn_operations{runtime};

  // Wired as the client wires it: reports reach the fake shell's events and
  // the status-bar item.
  AppHandle handle() {
    AppHandle h;
    h.shell = &shell;
    h.state = &state;
    h.runtime = &runtime;
    h.http = &http;
    h.vpn_operations = &vpn_operations;
    h.observers = hooks::make_observers();
    return h;
  }
};

}  // namespace tarv::fakes
