// TCP latency of 100 nodes against local listeners, five probes at a time as
// the latency channel runs them: the whole run's wall time against the
// slowest single probe. With groups of five the ratio stays near the number
// of groups (20) when probes do not slow each other down.
#include "fakes/test_app.h"
#include "runtime/latency.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <vector>

namespace {

using namespace tarv;

// With 100 nodes and groups of 5 the run has 20 sequential groups.
constexpr int kNodes = 100;
constexpr int kGroup = 5;

// Opens kNodes loopback TCP listeners on system-chosen ports and builds one node description per
// listener; the fds are closed in the destructor.
struct Listeners {
  Listeners() {
    for (int i = 0; i < kNodes; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      // The port stays 0 so bind picks a free one; getsockname then reads it back for client_port.
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
      ::listen(fd, 64);
      socklen_t length = sizeof address;
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
      fds.push_back(fd);
      // ntohs converts the port to host order for the JSON.
      nodes.push_back(Json{{"address", "127.0.0.1"}, {"client_port", ntohs(address.sin_port)}});
    }
  }
  ~Listeners() {
    for (int fd : fds) ::close(fd);
  }
  std::vector<int> fds;
  std::vector<Json> nodes;
};

void BM_TcpLatency100Nodes(benchmark::State& state) {
  fakes::TestApp test;
  const AppHandle app = test.handle();
  Listeners listeners;
  double worst_ratio = 0;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    std::chrono::nanoseconds slowest{0};
    // Each group starts five probes on their own threads and waits for all of them before the next
    // group, so at most five run at once.
    for (int first = 0; first < kNodes; first += kGroup) {
      std::vector<std::future<std::chrono::nanoseconds>> group;
      for (int i = first; i < first + kGroup; ++i) {
        // i is captured by value because the loop variable moves on before the task runs.
        group.push_back(std::async(std::launch::async, [&, i] {
          const auto t0 = std::chrono::steady_clock::now();
          auto result = runtime::test_node_latency(app, "n" + std::to_string(i), listeners.nodes[i], "tcp");
          benchmark::DoNotOptimize(result);
          return std::chrono::steady_clock::now() - t0;
        }));
      }
      // get blocks until each probe ends; slowest becomes the longest single probe of the whole
      // run.
      for (auto& g : group) slowest = std::max(slowest, g.get());
    }
    const auto whole = std::chrono::steady_clock::now() - started;
    // The max with 1 guards against dividing by zero. E.g. 20 groups of about 2 ms each, against a
    // slowest probe of 2 ms, give 40 / 2 = 20.
    const double ratio = static_cast<double>(whole.count()) / static_cast<double>(std::max<long>(slowest.count(), 1));
    // Keeps the highest ratio of the five iterations, the worst case.
    worst_ratio = std::max(worst_ratio, ratio);
  }
  state.counters["whole_over_slowest_probe"] = worst_ratio;
  std::printf("100-node TCP latency: whole run / slowest probe = %.1f (groups of %d: %d groups)\n", worst_ratio,
              kGroup, kNodes / kGroup);
}
BENCHMARK(BM_TcpLatency100Nodes)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
