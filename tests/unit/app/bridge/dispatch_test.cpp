// The dispatcher behind "ipc_invoke": the channel table, routing, and what
// the page gets for calls that never reach a handler.
#include "app/bridge/dispatch.h"
#include "fakes/test_app.h"

#include <gtest/gtest.h>

#include <set>

namespace tarv {
namespace {

using channels::invoke_hook;

// Every entry must carry exactly one of the two handler kinds, and the names must be distinct,
// since a duplicate would shrink the set below the table's 37 entries.
TEST(ChannelTable, ThirtySevenUniqueNames) {
  const auto table = channels::channel_table();
  ASSERT_EQ(table.size(), 37u);
  std::set<std::string_view> names;
  for (const auto& e : table) {
    names.insert(e.name);
    EXPECT_NE(e.handler == nullptr, e.reply_handler == nullptr) << e.name;
  }
  EXPECT_EQ(names.size(), 37u);
}

class Bridge : public ::testing::Test {
 protected:
  fakes::TestApp app;
  std::function<bool(platform::Invocation)> hook = [this](platform::Invocation inv) {
    return invoke_hook(app.handle(), std::move(inv));
  };

  // Counts the calls before invoking so that the wait covers this call's answer. The record
  // returned is the one for the id the shell gave back.
  fakes::CallRecord call(const std::string& args) {
    const auto before = app.shell.calls().size();
    const auto id = app.shell.invoke(hook, "ipc_invoke", args);
    EXPECT_TRUE(app.shell.wait_answered(before + 1));
    return app.shell.call(id);
  }
};

TEST_F(Bridge, UnknownAndNearMissChannelsAnswerTheStub) {
  // Channel matching is exact. A trailing space or a change of case misses, as do the empty name
  // and an unknown one.
  for (const char* channel : {"vpn:getStatus ", "VPN:GETSTATUS", "vpn:getstatus", "", "nope"}) {
    const Json args = {{"request", {{"channel", channel}, {"payload", {{"k", 1}}}}}};
    const auto c = call(to_compact(args));
    EXPECT_EQ(c.resolutions, 1);
    // A miss still resolves, with ok false and the caller's channel and payload echoed in the
    // error details.
    const Json expected = {{"ok", false},
                           {"data", nullptr},
                           {"error",
                            {{"code", "BRIDGE_COMMAND_STUB"},
                             {"message", "This bridge command is not implemented yet"},
                             {"details", {{"channel", channel}, {"payload", {{"k", 1}}}}}}}};
    EXPECT_EQ(Json::parse(c.answer), expected) << channel;
  }
  // The array form may leave out the payload, which then shows as null in the echo.
  const auto absent = call(R"({"request":["nope"]})");
  EXPECT_EQ(Json::parse(absent.answer)["error"]["details"]["payload"], Json(nullptr));
}

TEST_F(Bridge, UndecodableArgumentsAreRejectedWithoutEnvelope) {
  // None of these decodes into a channel and payload, including trailing text after valid JSON.
  // Such calls are rejected rather than answered with an envelope, and the message names the
  // `request` argument and the command.
  for (const char* args : {R"({"request":{}})", R"({"request":[]})", R"({"request":[1,2,3]})",
                           R"({"request":{"channel":1}})", R"({"request":"x"})", "not json",
                           "", "[[[[", R"({"request":["a"]} trailing)"}) {
    const auto c = call(args);
    EXPECT_EQ(c.resolutions, 0) << args;
    EXPECT_EQ(c.rejections, 1) << args;
    EXPECT_NE(c.answer.find("`request`"), std::string::npos) << c.answer;
    EXPECT_NE(c.answer.find("ipc_invoke"), std::string::npos) << c.answer;
  }
}

TEST_F(Bridge, DeeplyNestedPayloadIsRejectedNotACrash) {
  // A hundred thousand nested arrays inside the payload must hit the parser's depth limit and come
  // back as one rejection.
  std::string deep = R"({"request":["x",)" + std::string(100000, '[') + std::string(100000, ']') + "]}";
  const auto c = call(deep);
  EXPECT_EQ(c.rejections, 1);
  EXPECT_NE(c.answer.find("recursion limit"), std::string::npos);
}

TEST_F(Bridge, OtherCommandsAreNotHandled) {
  // Only the ipc_invoke command is taken; any other name is left for the shell to count as
  // unhandled.
  app.shell.invoke(hook, "plugin:other", "{}");
  EXPECT_EQ(app.shell.unhandled_calls(), 1u);
}

TEST_F(Bridge, DownloadStatusReadsTheSharedState) {
  EXPECT_EQ(call(R"({"request":["singboxDownload:getStatus"]})").answer,
            R"({"ok":true,"data":{"isDownloading":false},"error":null})");
  // The reply reflects the shared download state as it is at each call.
  app.state.singbox_download.set({true});
  EXPECT_EQ(call(R"({"request":["singboxDownload:getStatus"]})").answer,
            R"({"ok":true,"data":{"isDownloading":true},"error":null})");
  // A broken download state still resolves, with a lock error naming the state.
  app.state.singbox_download.mark_broken();
  EXPECT_EQ(call(R"({"request":["singboxDownload:getStatus"]})").answer,
            R"({"ok":false,"data":null,"error":{"code":"BRIDGE_STATE_LOCK_FAILED","message":"Failed to access sing-box download state","details":{"state":"singboxDownload"}}})");
}

}  // namespace
}  // namespace tarv
