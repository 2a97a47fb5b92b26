// One contract for every credential vault. The Secret Service run needs a
// session bus and an unlocked keyring: the driver test below re-executes this
// program inside `dbus-run-session` with a throw-away keyring in a scratch
// HOME, where the Secret Service instances of the suite get registered.
#include "fakes/memory_vault.h"
#include "fakes/test_app.h"
#include "platform/linux/vault_secret.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarv {
namespace {

constexpr const char* kSessionFlag = "TARV_KEYRING_SESSION";

struct VaultKind {
  std::string name;
  std::function<std::unique_ptr<platform::CredentialVault>()> make;
};

std::vector<VaultKind> memory_kinds() {
  return {{"Memory", [] { return std::make_unique<fakes::MemoryVault>(); }}};
}

std::vector<VaultKind> secret_service_kinds() {
  if (std::getenv(kSessionFlag) == nullptr) return {};
  return {{"SecretService", [] { return std::make_unique<platform::SecretServiceVault>(); }}};
}

void PrintTo(const VaultKind& kind, std::ostream* out) { *out << kind.name; }

class VaultContract : public ::testing::TestWithParam<VaultKind> {
 protected:
  void SetUp() override {
    vault = GetParam().make();
    // Start from a clean slate even when a keyring is reused.
    for (auto* account : {"auth.login.password", "contract.other"}) ASSERT_TRUE(vault->remove(account));
  }
  std::unique_ptr<platform::CredentialVault> vault;
};

TEST_P(VaultContract, MissingItemIsNoneNotAnError) {
  auto got = vault->read("auth.login.password");
  ASSERT_TRUE(got) << got.error();
  EXPECT_FALSE(*got);
  EXPECT_TRUE(vault->remove("auth.login.password"));
}

TEST_P(VaultContract, SecretsComeBackExactly) {
  for (std::string secret : {"pw", "  blanks kept  ", "\xe5\xaf\x86\xe7\xa0\x81 \xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c",
                             "quote\" back\\slash $x `y`"}) {
    ASSERT_TRUE(vault->write("auth.login.password", secret));
    auto got = vault->read("auth.login.password");
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, secret);
  }
}

TEST_P(VaultContract, AccountsAreIndependentAndRemovable) {
  ASSERT_TRUE(vault->write("auth.login.password", "one"));
  ASSERT_TRUE(vault->write("contract.other", "two"));
  ASSERT_TRUE(vault->write("auth.login.password", "three"));
  EXPECT_EQ(**vault->read("contract.other"), "two");
  EXPECT_EQ(**vault->read("auth.login.password"), "three");
  ASSERT_TRUE(vault->remove("auth.login.password"));
  EXPECT_FALSE(*vault->read("auth.login.password"));
  EXPECT_EQ(**vault->read("contract.other"), "two");
  ASSERT_TRUE(vault->remove("contract.other"));
}

std::string kind_name(const ::testing::TestParamInfo<VaultKind>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Memory, VaultContract, ::testing::ValuesIn(memory_kinds()), kind_name);
INSTANTIATE_TEST_SUITE_P(SecretService, VaultContract, ::testing::ValuesIn(secret_service_kinds()), kind_name);

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(SecretServiceVault, ContractUnderAThrowAwayKeyring) {
  if (std::getenv(kSessionFlag) != nullptr) GTEST_SKIP() << "already inside the keyring session";
  for (const char* tool : {"dbus-run-session", "gnome-keyring-daemon"}) {
    ASSERT_TRUE(on_path(tool)) << tool << " is missing; scripts/install-deps.sh installs it";
  }
  fakes::TempDir home;
  const auto& root = home.path();
  for (const char* sub : {"data", "config", "cache", "run"}) {
    std::filesystem::create_directories(root / sub);
    ::chmod((root / sub).c_str(), 0700);
  }
  const auto log = root / "child.log";

  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // The keyring gets a password on stdin, which creates and unlocks a fresh
  // login collection inside the scratch HOME.
  const std::string script =
      "printf '%s' throwaway | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 90; "
      "exec \"$0\" --gtest_filter='SecretService/*'";
  std::vector<std::string> env_strings = {
      "HOME=" + root.string(),
      "XDG_DATA_HOME=" + (root / "data").string(),
      "XDG_CONFIG_HOME=" + (root / "config").string(),
      "XDG_CACHE_HOME=" + (root / "cache").string(),
      "XDG_RUNTIME_DIR=" + (root / "run").string(),
      "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
      std::string(kSessionFlag) + "=1",
  };
  // Sanitizer runs carry on into the child, with GLib's own threads and
  // process-lifetime allocations left out.
  const std::string supp_dir = std::string(TARV_SOURCE_DIR) + "/tests/unit/platform/linux/";
  for (auto [name, supp] : {std::pair{"TSAN_OPTIONS", "secret-service.tsan.supp"},
                            std::pair{"LSAN_OPTIONS", "secret-service.lsan.supp"}}) {
    const char* old = std::getenv(name);
    env_strings.push_back(std::string(name) + "=" + (old ? std::string(old) + " " : "") + "suppressions=" + supp_dir + supp);
  }
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env_strings.push_back(std::string(name) + "=" + value);
  }
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_strings = {"timeout", "120", "dbus-run-session", "--", "/bin/sh", "-c", script, self};
  std::vector<char*> argv;
  for (auto& a : arg_strings) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    FILE* out = std::fopen(log.c_str(), "w");
    if (out != nullptr) {
      ::dup2(::fileno(out), 1);
      ::dup2(::fileno(out), 2);
    }
    ::execvpe("timeout", argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  const std::string output = read_all(log);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  // The child must really have run the Secret Service cases, not zero tests.
  for (const char* name : {"MissingItemIsNoneNotAnError", "SecretsComeBackExactly", "AccountsAreIndependentAndRemovable"}) {
    const std::string line = std::string("[       OK ] SecretService/VaultContract.") + name + "/SecretService";
    EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
  }
}

}  // namespace
}  // namespace tarv
