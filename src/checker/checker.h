#pragma once
// The connectivity checker's network work. The page plans and presents; this
// module only fetches: the checker's configuration files from the resource
// server, trace pages, timed probes, the IP lookup and the IPv6 echo. Each
// call is one GET through fetch_response; nothing is cached or logged.
//
// Trace and probe URLs come from the page, so they are held to http(s),
// sent without the URL's user name and password, never redirected (the HTTP
// helper follows no redirect and sends no cookies), and every body read is
// capped and bounded by the request's own time limit.
#include "core/app_error.h"
#include "core/json.h"
#include "net/http.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarv::checker {

struct FetchLimits {
  // Covers the response head and, where a body is read, the body too.
  std::uint64_t timeout_ms = 8000;
  std::size_t max_body_bytes = 1024 * 1024;
};

// One GET with the Accept value and, when no_cache, the cache-defeating
// headers. Any status is a response; the caller checks it.
Result<net::HttpResponse> fetch_response(HttpClient& client, std::string_view url, std::string_view accept,
                                         bool no_cache, const FetchLimits& limits = {});

// The resource-server URL of one of "stun.json", "split.json",
// "reachable.json" (matched exactly).
Result<std::string> config_url(std::string_view file_name);

// {"ip", "loc", "raw"} from key=value lines; never fails.
Json parse_cloudflare_trace(std::string_view text);

// The seven keys of an IP lookup answer, each a text or null.
Json ip_lookup_result(const Json& answer);

// The bodies of the five checker channels.
Result<Json> get_config(HttpClient& client, const Json& payload, const FetchLimits& limits = {});
Result<Json> trace(HttpClient& client, const Json& payload, const FetchLimits& limits = {});
Result<Json> probe(HttpClient& client, const Json& payload, const FetchLimits& limits = {});
Result<Json> lookup_ip(HttpClient& client, const Json& payload, const FetchLimits& limits = {});
Result<Json> lookup_ipv6(HttpClient& client, const Json& payload, const FetchLimits& limits = {});

}  // namespace tarv::checker
