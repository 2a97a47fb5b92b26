// URL validation (ASCII and IDNA hosts) and one account-API round trip on
// loopback through the shared client.
#include "api/api.h"
#include "fakes/fake_backend.h"
#include "net/url.h"

#include <benchmark/benchmark.h>

namespace {

// The input mixes surrounding spaces, upper-case scheme and host, user info, an explicit port, dot
// segments, a space in the query and a fragment, all inside the timed call.
void BM_ValidateAsciiUrl(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(tarv::net::validate_http_url("  HTTPS://User@Portal.Example.COM:443/a/./b/../c?q=1 2#f  "));
  }
}
BENCHMARK(BM_ValidateAsciiUrl);

void BM_ValidateIdnaUrl(benchmark::State& state) {
  for (auto _ : state) {
    // Non-ASCII host labels plus non-ASCII path, query and fragment characters.
    benchmark::DoNotOptimize(tarv::net::validate_http_url("https://münchen.例え.テスト/ü?ä#ö"));
  }
}
BENCHMARK(BM_ValidateIdnaUrl);

// Each iteration posts one getproducts request to the local fake backend; clear_log keeps the
// backend's record from growing across iterations.
void BM_ApiRoundTrip(benchmark::State& state) {
  tarv::fakes::FakeBackend server;
  server.set_reply("getproducts", tarv::fakes::FakeReply::json(R"({"result":"success","products":[]})"));
  tarv::HttpClient client;
  tarv::api::RequestOptions options;
  options.endpoint = server.endpoint();
  for (auto _ : state) {
    auto r = tarv::api::request(client, "getproducts", std::nullopt, std::nullopt, std::nullopt, std::nullopt, options);
    if (!r) state.SkipWithError("request failed");
    server.clear_log();
  }
}
BENCHMARK(BM_ApiRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
