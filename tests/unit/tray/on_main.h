#pragma once
// The status-bar calls run on the main loop, where the desktop runs them.
#include "fakes/test_app.h"
#include "tray/refresh.h"

namespace tarv::tray {

inline Status main_refresh(fakes::TestApp& t, const AppHandle& app) {
  Status out;
  t.shell.run_as_main([&] { out = refresh_tray(app); });
  return out;
}

inline Status main_init(fakes::TestApp& t, const AppHandle& app) {
  Status out;
  t.shell.run_as_main([&] { out = initialize_tray(app); });
  return out;
}

}  // namespace tarv::tray
