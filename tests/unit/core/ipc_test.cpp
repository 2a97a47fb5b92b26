#include "app/bridge/dispatch.h"
#include "core/ipc.h"
#include "fakes/test_app.h"

#include <gtest/gtest.h>

#include <set>

namespace tarv {
namespace {

using channels::invoke_hook;

TEST(DecodeInvokeArgs, BothFormsAndRejections) {
  struct Case {
    const char* args;
    const char* channel;  // nullptr: rejected
    const char* payload;
  } cases[] = {
      {R"({"request":{"channel":"app:consumeStartupAutoRefresh"}})", "app:consumeStartupAutoRefresh", "null"},
      {R"({"request":["app:consumeStartupAutoRefresh"]})", "app:consumeStartupAutoRefresh", "null"},
      {R"({"request":["vpn:start",{"profileId":"p"}]})", "vpn:start", R"({"profileId":"p"})"},
      {R"({"request":{"channel":"x","payload":[1,2],"extra":true}})", "x", "[1,2]"},
      {R"({"request":{"channel":"x","payload":null}})", "x", "null"},
      {R"({"request":{}})", nullptr, nullptr},
      {R"({"request":[]})", nullptr, nullptr},
      {R"({"request":["a","b","c"]})", nullptr, nullptr},
      {R"({"request":{"channel":5}})", nullptr, nullptr},
      {R"({"request":[5]})", nullptr, nullptr},
      {R"({"request":"vpn:start"})", nullptr, nullptr},
      {R"({"request":null})", nullptr, nullptr},
      {R"({"req":{"channel":"x"}})", nullptr, nullptr},
      {R"([{"channel":"x"}])", nullptr, nullptr},
      {R"("x")", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    std::string reason;
    const auto request = decode_invoke_args(Json::parse(c.args), reason);
    if (c.channel == nullptr) {
      EXPECT_FALSE(request) << c.args;
      EXPECT_FALSE(reason.empty()) << c.args;
    } else {
      ASSERT_TRUE(request) << c.args << ": " << reason;
      EXPECT_EQ(request->channel, c.channel);
      EXPECT_EQ(to_compact(request->payload), c.payload);
    }
  }
}

TEST(Envelope, Goldens) {
  EXPECT_EQ(envelope_json(Json{{"shouldRefresh", false}}),
            R"({"ok":true,"data":{"shouldRefresh":false},"error":null})");
  EXPECT_EQ(envelope_json(Json(nullptr)), R"({"ok":true,"data":null,"error":null})");
  EXPECT_EQ(envelope_json(ack()), R"({"ok":true,"data":{"ok":true},"error":null})");
  EXPECT_EQ(envelope_json(std::unexpected(validation_error("payload is required"))),
            R"({"ok":false,"data":null,"error":{"code":"VALIDATION_ERROR","message":"payload is required"}})");
  EXPECT_EQ(envelope_json(std::unexpected(app_error("E", "m", Json{{"z", 1}, {"a", nullptr}}))),
            R"({"ok":false,"data":null,"error":{"code":"E","message":"m","details":{"a":null,"z":1}}})");
  // Data objects keep sorted keys; invalid UTF-8 never throws.
  EXPECT_EQ(envelope_json(Json{{"b", 1}, {"a", std::string("\xff")}}),
            "{\"ok\":true,\"data\":{\"a\":\"\xEF\xBF\xBD\",\"b\":1},\"error\":null}");
}

TEST(Events, PayloadForms) {
  VpnStatusSnapshot s;
  EXPECT_EQ(to_compact(vpn_status_event(s, 5)),
            R"({"connectedAtMs":null,"detail":null,"state":"disconnected","ts":5})");
  s = VpnStatusSnapshot{"connected", "up", 9};
  EXPECT_EQ(to_compact(vpn_status_event(s, 10)),
            R"({"connectedAtMs":9,"detail":"up","state":"connected","ts":10})");
  EXPECT_EQ(to_compact(download_status_event(true, 3)), R"({"isDownloading":true,"ts":3})");
  EXPECT_EQ(to_compact(selection_change_event(Json{{"modeKey", "mode.smart"}}, 4)),
            R"({"selection":{"modeKey":"mode.smart"},"ts":4})");
  EXPECT_EQ(to_compact(maximize_change_event(false)), R"({"isMaximized":false})");
}

TEST(ChannelTable, ThirtySevenUniqueNames) {
  const auto table = channels::channel_table();
  ASSERT_EQ(table.size(), 37u);
  std::set<std::string_view> names;
  for (const auto& e : table) {
    names.insert(e.name);
    EXPECT_NE(e.handler, nullptr);
  }
  EXPECT_EQ(names.size(), 37u);
}

class Bridge : public ::testing::Test {
 protected:
  fakes::TestApp app;
  std::function<bool(platform::Invocation)> hook = [this](platform::Invocation inv) {
    return invoke_hook(app.handle(), std::move(inv));
  };

  fakes::CallRecord call(const std::string& args) {
    const auto before = app.shell.calls().size();
    const auto id = app.shell.invoke(hook, "ipc_invoke", args);
    EXPECT_TRUE(app.shell.wait_answered(before + 1));
    return app.shell.call(id);
  }
};

TEST_F(Bridge, UnknownAndNearMissChannelsAnswerTheStub) {
  for (const char* channel : {"vpn:getStatus ", "VPN:GETSTATUS", "vpn:getstatus", "", "nope"}) {
    const Json args = {{"request", {{"channel", channel}, {"payload", {{"k", 1}}}}}};
    const auto c = call(to_compact(args));
    EXPECT_EQ(c.resolutions, 1);
    const Json expected = {{"ok", false},
                           {"data", nullptr},
                           {"error",
                            {{"code", "BRIDGE_COMMAND_STUB"},
                             {"message", "This bridge command is not implemented yet"},
                             {"details", {{"channel", channel}, {"payload", {{"k", 1}}}}}}}};
    EXPECT_EQ(Json::parse(c.answer), expected) << channel;
  }
  const auto absent = call(R"({"request":["nope"]})");
  EXPECT_EQ(Json::parse(absent.answer)["error"]["details"]["payload"], Json(nullptr));
}

TEST_F(Bridge, UndecodableArgumentsAreRejectedWithoutEnvelope) {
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
  std::string deep = R"({"request":["x",)" + std::string(100000, '[') + std::string(100000, ']') + "]}";
  const auto c = call(deep);
  EXPECT_EQ(c.rejections, 1);
  EXPECT_NE(c.answer.find("recursion limit"), std::string::npos);
}

TEST_F(Bridge, OtherCommandsAreNotHandled) {
  app.shell.invoke(hook, "plugin:other", "{}");
  EXPECT_EQ(app.shell.unhandled_calls(), 1u);
}

TEST_F(Bridge, DownloadStatusReadsTheSharedState) {
  EXPECT_EQ(call(R"({"request":["singboxDownload:getStatus"]})").answer,
            R"({"ok":true,"data":{"isDownloading":false},"error":null})");
  app.state.singbox_download.set({true});
  EXPECT_EQ(call(R"({"request":["singboxDownload:getStatus"]})").answer,
            R"({"ok":true,"data":{"isDownloading":true},"error":null})");
  app.state.singbox_download.mark_broken();
  EXPECT_EQ(call(R"({"request":["singboxDownload:getStatus"]})").answer,
            R"({"ok":false,"data":null,"error":{"code":"BRIDGE_STATE_LOCK_FAILED","message":"Failed to access sing-box download state","details":{"state":"singboxDownload"}}})");
}

}  // namespace
}  // namespace tarv
