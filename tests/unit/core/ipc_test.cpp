/*
 * Checks the IPC layer: decoding invoke arguments in object or array form, the exact JSON of
 * success and error envelopes, and the payloads of events sent to the web view.
 */
#include "core/ipc.h"

#include <gtest/gtest.h>

namespace tarv {
namespace {

TEST(DecodeInvokeArgs, BothFormsAndRejections) {
  // A missing payload decodes as null in either form, and extra object keys are ignored. These are
  // refused: an array of zero or three items, a non-string channel, a bare string, null, a wrong
  // top-level key and a non-object top level.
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
    // On failure decode_invoke_args returns an empty result and writes the cause into reason,
    // which the test requires to be non-empty.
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
  // The envelope always carries ok, data and error in that order, and a null payload still gives
  // ok true.
  EXPECT_EQ(envelope_json(Json(nullptr)), R"({"ok":true,"data":null,"error":null})");
  EXPECT_EQ(envelope_json(ack()), R"({"ok":true,"data":{"ok":true},"error":null})");
  // An error without details leaves out the details key altogether. One with details includes them
  // with sorted keys, so a comes before z.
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
  // Unlike the other event payloads, the maximize change carries no ts field.
  EXPECT_EQ(to_compact(maximize_change_event(false)), R"({"isMaximized":false})");
}

}  // namespace
}  // namespace tarv
