#pragma once
// Runs this test program again inside its own session bus with a throw-away,
// unlocked keyring in a scratch HOME, so Secret Service cases never meet the
// user's keyring.
#include <string>

namespace tarv::fakes {

// Set inside the child run.
bool inside_throwaway_keyring();

struct ChildRun {
  bool exited = false;
  int exit_status = -1;
  std::string output;  // standard output and error
};

// Empty `missing_tool` when the run happened; else the tool that is not installed.
ChildRun run_self_in_throwaway_keyring(const std::string& gtest_filter, std::string& missing_tool);

}  // namespace tarv::fakes
