// Feeds arbitrary bytes to the bridge as the page's arguments object: every
// input must end in exactly one resolution or rejection, and any resolution
// must be a well-formed envelope.
#include "app/bridge/dispatch.h"
#include "fakes/fake_shell.h"
#include "net/http_client.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

struct Harness {
  tarv::fakes::FakeShell shell;  // no directories: store access fails fast
  tarv::BridgeState state;
  tarv::AsyncRuntime runtime{1, 1};
  // Channels that fetch get a real client, as in the application; scripts/fuzz.sh
  // runs the target without a network, so nothing leaves the machine.
  tarv::HttpClient http;
  tarv::AppHandle handle() {
    tarv::AppHandle h;
    h.shell = &shell;
    h.state = &state;
    h.runtime = &runtime;
    h.http = &http;
    return h;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Harness harness;
  int answers = 0;
  std::string answer;
  bool resolved = false;
  tarv::platform::Invocation inv;
  inv.command = "ipc_invoke";
  inv.args_json.assign(reinterpret_cast<const char*>(data), size);
  inv.window = {"main"};
  inv.resolve = [&](std::string json) {
    ++answers;
    resolved = true;
    answer = std::move(json);
  };
  inv.reject = [&](std::string) { ++answers; };
  tarv::channels::ipc_request_task(harness.handle(), inv);
  if (answers != 1) std::abort();
  if (resolved) {
    tarv::Json envelope;
    if (!tarv::parse_json(answer, envelope) || !envelope.is_object() || !envelope.contains("ok")) {
      std::abort();
    }
  }
  return 0;
}
