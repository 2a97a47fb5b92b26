// Many calls in flight at once over every channel: each is answered exactly
// once, whatever its handler does.
#include "app/bridge/dispatch.h"
#include "fakes/test_app.h"

#include <gtest/gtest.h>

#include <thread>

namespace tarv {
namespace {

TEST(BridgeStress, TenThousandConcurrentCallsEachAnsweredOnce) {
  fakes::TestApp app;
  const auto handle = app.handle();
  const std::function<bool(platform::Invocation)> hook = [&](platform::Invocation inv) {
    return channels::invoke_hook(handle, std::move(inv));
  };
  const auto table = channels::channel_table();
  constexpr std::size_t kCalls = 10'000;
  constexpr std::size_t kSenders = 8;
  std::vector<std::thread> senders;
  for (std::size_t s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      for (std::size_t i = s; i < kCalls; i += kSenders) {
        // Mix both request forms; every third call carries an undecodable
        // argument so rejections race with resolutions too.
        const auto& name = table[i % table.size()].name;
        std::string args;
        if (i % 3 == 0) args = R"({"request":{"channel":)" + to_compact(Json(std::string(name))) + "}}";
        else if (i % 3 == 1) args = R"({"request":[)" + to_compact(Json(std::string(name))) + ",7]}";
        else args = R"({"request":[])" ;
        app.shell.invoke(hook, "ipc_invoke", std::move(args));
      }
    });
  }
  for (auto& t : senders) t.join();
  ASSERT_TRUE(app.shell.wait_answered(kCalls, std::chrono::seconds(240)));
  app.runtime.join();
  const auto calls = app.shell.calls();
  ASSERT_EQ(calls.size(), kCalls);
  std::size_t rejected = 0;
  for (const auto& c : calls) {
    ASSERT_EQ(c.resolutions + c.rejections, 1) << c.args_json;
    if (c.rejections) {
      ++rejected;
    } else {
      const Json envelope = Json::parse(c.answer);
      ASSERT_TRUE(envelope.is_object());
      ASSERT_TRUE(envelope.contains("ok"));
    }
  }
  EXPECT_EQ(rejected, (kCalls + 1) / 3);
}

}  // namespace
}  // namespace tarv
