/*
 * Checks how AppError values render: the debug string with escaped quotes and an optional details
 * part, and the structured details built for failed commands, failed spawns and bridge-state lock
 * failures.
 */
#include "core/app_error.h"

#include <gtest/gtest.h>

namespace tarv {
namespace {

TEST(AppError, DebugForm) {
  EXPECT_EQ(debug_form(app_error("X_Y", "say \"hi\"")),
            R"(AppError { code: "X_Y", message: "say \"hi\"", details: None })");
  EXPECT_EQ(debug_form(app_error("A", "b", Json{{"k", 1}})),
            R"(AppError { code: "A", message: "b", details: Some({"k":1}) })");
}

TEST(AppError, CommandErrorDetails) {
  // There is no status, stdout ends with an invalid byte, and stderr has white space around it.
  // The details show status null, both streams trimmed, and the bad byte replaced by U+FFFD.
  const auto e = command_error("SUDO_FAILED", "failed", "/usr/bin/sudo", {"-n", "x"},
                               CommandOutput{std::nullopt, "  out \xff\n", "\terr "});
  ASSERT_TRUE(e.details);
  // The compact form lists keys in sorted order, not in the order they were inserted.
  EXPECT_EQ(to_compact(*e.details),
            "{\"args\":[\"-n\",\"x\"],\"command\":\"/usr/bin/sudo\",\"status\":null,"
            "\"stderr\":\"err\",\"stdout\":\"out \uFFFD\"}");
  EXPECT_EQ((*e.details)["status"], Json(nullptr));
  EXPECT_EQ((*e.details)["stdout"], "out \uFFFD");
  EXPECT_EQ((*e.details)["stderr"], "err");
  const auto exited = command_error("C", "m", "cmd", {}, CommandOutput{3, "", ""});
  EXPECT_EQ((*exited.details)["status"], 3);
}

TEST(AppError, SpawnAndLockErrors) {
  const auto spawn = command_spawn_error("C", "m", "/bin/x", {"a"}, "No such file");
  EXPECT_EQ(to_compact(*spawn.details), R"({"args":["a"],"command":"/bin/x","reason":"No such file"})");
  const auto lock = bridge_state_lock_error("trayMenu");
  EXPECT_EQ(lock.code, "BRIDGE_STATE_LOCK_FAILED");
  EXPECT_EQ(lock.message, "Failed to access bridge state");
  EXPECT_EQ(to_compact(*lock.details), R"({"state":"trayMenu"})");
}

}  // namespace
}  // namespace tarv
