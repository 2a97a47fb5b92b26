// Rendering a package of 2,000 nodes (every protocol, region template with
// rule sets) against the cost of serialising the same output document; the
// ratio shows how much the render adds on top of writing the JSON text.
#include "core/json.h"
#include "fakes/test_app.h"
#include "singbox/render/pipeline.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>

namespace {

using tarv::Json;

// Builds a login reply with one package of count nodes, cycling through eight types by i % 8, so
// 2,000 nodes give 250 of each; ids count down from count to 1.
Json make_login(int count) {
  static const char* kTypes[] = {"vless", "vmess", "trojan", "shadowsocks", "hysteria2", "anytls", "http", "socks"};
  Json nodes = Json::array();
  for (int i = 0; i < count; ++i) {
    const std::string type = kTypes[i % 8];
    // Appended rather than "literal" + string: g++ 12 at -O3 warns falsely on that form.
    std::string id = "node-";
    id += std::to_string(count - i);
    std::string address = "n";
    address += std::to_string(i);
    address += ".example.net";
    // client_port runs from 443 to 1442 and repeats every 1,000 nodes.
    Json node = {{"id", id}, {"type", type}, {"address", address},
                 {"client_port", 443 + (i % 1000)}, {"uuid", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"}};
    if (type == "vless") {
      node["tls"] = i % 2 ? "reality" : "tls";
      node["network"] = i % 3 ? "grpc" : "ws";
      node["encryption"] = "GzLCjLOMBUgOzMG9YP-XAptXoFyWcYuW2tfp2EiU9Uk";
      // The vless settings are a JSON text, while vmess and trojan get an object below, so both
      // forms reach the renderer.
      node["network_settings_json"] =
          R"({"path":"/p","serviceName":"svc","realitySettings":{"serverNames":["www.example.com"],"shortIds":["ab"]}})";
    } else if (type == "vmess" || type == "trojan") {
      node["tls"] = "tls";
      node["network"] = "ws";
      node["snidomain"] = "cdn.example.net";
      node["network_settings_json"] = {{"path", "/ray"}, {"headers", {{"Host", "cdn.example.net"}}}};
    } else if (type == "shadowsocks") {
      node["encryption"] = i % 2 ? "2022-blake3-aes-256-gcm" : "aes-128-gcm";
    } else if (type == "hysteria2") {
      node["encryption"] = "obfs";
    }
    nodes.push_back(std::move(node));
  }
  // One package, sid 1, holding every node under "node".
  return Json{{"packages", Json::array({Json{{"sid", 1}, {"uuid", "pkg"}, {"node", nodes}}})}};
}

// Template with two DNS servers, four outbounds whose urltest and selector lists start empty, and
// two remote rule sets.
Json make_template() {
  return Json::parse(R"({
    "dns":{"servers":[{"type":"udp","tag":"local","server":"223.5.5.5"},{"type":"udp","tag":"dns_resolver","server":"1.1.1.1"}],
           "rules":[{"rule_set":"geosite-cn","server":"local"}]},
    "outbounds":[{"type":"direct","tag":"direct"},{"type":"block","tag":"block"},
                 {"type":"urltest","tag":"auto","outbounds":[]},{"type":"selector","tag":"selectorMain","outbounds":[]}],
    "route":{"rules":[{"rule_set":"geosite-proxy","outbound":"selectorMain"}],
             "rule_set":[{"type":"remote","tag":"geosite-cn","url":"https://r.example.invalid/geosite-cn.srs"},
                         {"type":"remote","tag":"geosite-proxy","url":"https://r.example.invalid/geosite-proxy.srs"}]}})");
}

// Built once and shared; the TempDir supplies app_data_dir for the whole run.
struct Inputs {
  tarv::fakes::TempDir dir;
  Json login = make_login(2000);
  Json tmpl = make_template();
  tarv::store::Settings settings;
  tarv::store::UserSelection selection;
  tarv::singbox::RenderOptions options;
  // Ad blocking and secure DNS are switched on so the render takes those paths too; the key
  // material is 64 'k' characters.
  Inputs() {
    settings.ad_block_primary_enabled = true;
    settings.secure_dns = "dns.example.net:853";
    options.app_data_dir = dir.path();
    options.current_year = 2026;
    options.server_key_material = std::string(64, 'k');
    options.clash_api_secret = "secret";
  }
};

// A function-local static builds the 2,000-node inputs on first use only, so neither benchmark
// times their construction and both use the same data.
Inputs& inputs() {
  static Inputs in;
  return in;
}

// Times the whole render from login, settings, selection and template.
void BM_Render(benchmark::State& state) {
  auto& in = inputs();
  for (auto _ : state) {
    auto out = tarv::singbox::render_runtime_config_from_template(in.login, in.settings, in.selection, in.tmpl, in.options);
    benchmark::DoNotOptimize(out);
  }
}
// Five repetitions with only aggregates reported; the median feeds the closing ratio.
BENCHMARK(BM_Render)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Baseline: renders once outside the loop and parses its config text, then times only dumping it
// with two-space indent and a newline.
void BM_SerialiseOutput(benchmark::State& state) {
  auto& in = inputs();
  auto out = tarv::singbox::render_runtime_config_from_template(in.login, in.settings, in.selection, in.tmpl, in.options);
  const Json document = Json::parse((*out)->config_text);
  for (auto _ : state) {
    std::string text = document.dump(2) + "\n";
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_SerialiseOutput)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Keeps each benchmark's CPU time per iteration for the closing ratio: CPU
// time, as other work on a shared machine stretches wall time unevenly.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : benchmark::ConsoleReporter(OO_None) {}  // plain text: the figure line is grepped
  // Keyed by function name for aggregates and by benchmark name for single runs; main looks up
  // "BM_Render" and "BM_SerialiseOutput".
  std::map<std::string, double> per_iteration;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      // With repetitions the median stands for the benchmark, else the one run.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        // Both benchmarks report in milliseconds, so the two stored times share a unit.
        per_iteration[run.run_name.function_name] = run.GetAdjustedCPUTime();
      } else if (run.run_type == Run::RT_Iteration && run.iterations > 0 && run.repetitions <= 1) {
        per_iteration[run.benchmark_name()] = run.GetAdjustedCPUTime();
      }
    }
    // Passes the runs on so the console still prints its usual table.
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

// Prints the ratio only when both times exist and the divisor is positive, e.g. 6 ms over 3 ms
// prints 2.00; filtering out either benchmark drops the line.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto render = reporter.per_iteration.find("BM_Render");
  const auto serialise = reporter.per_iteration.find("BM_SerialiseOutput");
  if (render != reporter.per_iteration.end() && serialise != reporter.per_iteration.end() && serialise->second > 0) {
    std::printf("figure: rendering 2000 nodes/serialising the result: %.2f (goal <= 3; retired)\n", render->second / serialise->second);
  }
  benchmark::Shutdown();
  return 0;
}
