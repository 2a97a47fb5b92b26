/*
 * Connectivity-checker channels: each handler ignores the window and forwards the page's payload,
 * the app's HTTP client and a set of fetch limits to one checker function, returning its result
 * unchanged.
 */
#include "app/bridge/checker.h"

#include "checker/checker.h"

namespace tarv::channels {
namespace {

using Body = Result<Json> (*)(HttpClient&, const Json&, const checker::FetchLimits&);

Result<Json> run(const AppHandle& app, const Json& payload, Body body) {
  // Built once, on first use, and used only when the app carries no limits of its own.
  static const checker::FetchLimits kProduction{};
  return body(*app.http, payload, app.checker_limits ? *app.checker_limits : kProduction);
}

}  // namespace

// Each handler differs from the others only in the checker function it passes to run.
Result<Json> checker_get_config(const AppHandle& app, const WindowRef&, const Json& payload) {
  return run(app, payload, checker::get_config);
}

Result<Json> checker_trace(const AppHandle& app, const WindowRef&, const Json& payload) {
  return run(app, payload, checker::trace);
}

Result<Json> checker_probe(const AppHandle& app, const WindowRef&, const Json& payload) {
  return run(app, payload, checker::probe);
}

Result<Json> checker_lookup_ip(const AppHandle& app, const WindowRef&, const Json& payload) {
  return run(app, payload, checker::lookup_ip);
}

Result<Json> checker_lookup_ipv6(const AppHandle& app, const WindowRef&, const Json& payload) {
  return run(app, payload, checker::lookup_ipv6);
}

}  // namespace tarv::channels
