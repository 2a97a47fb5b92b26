// One contract for every credential vault. The Secret Service run needs a
// session bus and an unlocked keyring: the driver test below re-executes this
// program inside `dbus-run-session` with a throw-away keyring in a scratch
// HOME, where the Secret Service instances of the suite get registered.
#include "fakes/keyring_session.h"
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


struct VaultKind {
  std::string name;
  std::function<std::unique_ptr<platform::CredentialVault>()> make;
};

std::vector<VaultKind> memory_kinds() {
  return {{"Memory", [] { return std::make_unique<fakes::MemoryVault>(); }}};
}

std::vector<VaultKind> secret_service_kinds() {
  if (!fakes::inside_throwaway_keyring()) return {};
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

TEST(SecretServiceVault, ContractUnderAThrowAwayKeyring) {
  if (fakes::inside_throwaway_keyring()) GTEST_SKIP() << "already inside the keyring session";
  std::string missing;
  const auto run = fakes::run_self_in_throwaway_keyring("SecretService/*", missing);
  ASSERT_TRUE(missing.empty()) << missing << " is missing; scripts/install-deps.sh installs it";
  ASSERT_TRUE(run.exited) << run.output;
  EXPECT_EQ(run.exit_status, 0) << run.output;
  const std::string& output = run.output;
  // The child must really have run the Secret Service cases, not zero tests.
  for (const char* name : {"MissingItemIsNoneNotAnError", "SecretsComeBackExactly", "AccountsAreIndependentAndRemovable"}) {
    const std::string line = std::string("[       OK ] SecretService/VaultContract.") + name + "/SecretService";
    EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
  }
}

}  // namespace
}  // namespace tarv
