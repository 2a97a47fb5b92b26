// Leaves the state of a signed-in user in the client's data directory and
// the session's credential vault, so that the client starts on home from its
// cached session: seed_signed_in DATA_DIR LOGIN_REPLY.json EMAIL PASSWORD
#include "api/login_data.h"
#include "core/json.h"
#include "core/app_error.h"
#include "fakes/fake_shell.h"
#include "fakes/test_app.h"
#include "platform/linux/vault_secret.h"
#include "store/login_state.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: seed_signed_in DATA_DIR LOGIN_REPLY.json EMAIL PASSWORD\n";
    return 2;
  }
  namespace fs = std::filesystem;
  std::ifstream in(argv[2]);
  std::stringstream text;
  text << in.rdbuf();
  tarv::Json reply;
  if (!tarv::parse_json(text.str(), reply)) {
    std::cerr << "seed_signed_in: the login reply is not JSON\n";
    return 1;
  }
  auto login = tarv::api::to_login_data(reply);
  if (!login) {
    std::cerr << "seed_signed_in: " << tarv::debug_form(login.error()) << "\n";
    return 1;
  }
  // The fake shell keeps its data under ROOT/data: a link puts that on DATA_DIR.
  tarv::fakes::TempDir root;
  fs::create_directories(argv[1]);
  fs::create_directory_symlink(fs::absolute(argv[1]), root.path() / "data");
  tarv::fakes::TestApp test;
  tarv::fakes::FakeShell shell(root.path());
  tarv::platform::SecretServiceVault vault;
  tarv::AppHandle app = test.handle();
  app.shell = &shell;
  app.vault = &vault;
  if (auto stored = tarv::store::persist_login_state(app, argv[3], argv[4], *login); !stored) {
    std::cerr << "seed_signed_in: " << tarv::debug_form(stored.error()) << "\n";
    return 1;
  }
  return 0;
}
