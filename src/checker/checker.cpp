/*
 * Performs the checker's GET requests. Each public call checks its input (a config file name, a
 * page URL or an IP), builds and validates a URL, sets a Budget, sends the request through
 * fetch_response, accepts only a 2xx status and then reads a body capped by FetchLimits. JSON
 * bodies pass through json_body. The trace body is read as key=value lines. The probe reads no
 * body and reports only the elapsed time. IP lookup answers are reduced to seven keys:
 * first_present picks the first source that exists, and a per-key rule shapes its value.
 */
#include "checker/checker.h"

#include "core/build_settings.h"
#include "core/ipc.h"
#include "core/values.h"
#include "net/url.h"

#include <charconv>
#include <chrono>
#include <optional>
#include <utility>

namespace tarv::checker {
namespace {

using SteadyClock = std::chrono::steady_clock;

// One request's time limit, shared by its head and its body.
struct Budget {
  SteadyClock::time_point start = SteadyClock::now();
  // The deadline for reading the body; the head's time limit is passed to the request separately.
  net::Deadline deadline;
};

Budget budget_for(const FetchLimits& limits) {
  Budget b;
  // The deadline counts from this call, and callers make the Budget before sending the request, so
  // the time spent on the head also comes out of the body's time.
  b.deadline = net::deadline_after_ms(limits.timeout_ms);
  return b;
}

Result<net::HttpResponse> fetch_within(HttpClient& client, std::string_view url, std::string_view accept,
                                       bool no_cache, std::uint64_t timeout_ms) {
  std::vector<net::Header> headers{{"Accept", std::string(accept)}};
  if (no_cache) {
    // With no_cache, four extra headers ask every cache along the way to skip stored copies and
    // ask the server to close the connection afterwards.
    headers.emplace_back("Cache-Control", "no-store, no-cache, max-age=0, must-revalidate");
    headers.emplace_back("Pragma", "no-cache");
    headers.emplace_back("Expires", "0");
    headers.emplace_back("Connection", "close");
  }
  // The two code pairs are the errors the helper reports when the request times out and when it
  // fails on the network.
  return net::request_json(client, "GET", url, headers, std::nullopt, timeout_ms,
                           {"API_REQUEST_TIMEOUT", "Connectivity test request timed out"},
                           {"API_NETWORK_ERROR", "Connectivity test request failed"});
}

Status check_status(const net::HttpResponse& response, std::string_view message, const std::string& url) {
  // Only 200 to 299 inclusive pass; a 304 or 404, for example, fails with API_HTTP_ERROR and
  // carries the status and the URL.
  if (response.status >= 200 && response.status <= 299) return {};
  return fail("API_HTTP_ERROR", message, Json{{"status", response.status}, {"url", url}});
}

// The whole body, or why it could not be had: the read failed, ran out of
// the request's time or passed the size cap.
std::expected<std::string, std::string> read_capped_body(net::HttpResponse& response, const Budget& budget,
                                                         const FetchLimits& limits) {
  const std::string too_big = "response body exceeds " + std::to_string(limits.max_body_bytes) + " bytes";
  // A declared length over the cap is refused before anything is read.
  if (auto declared = response.header("Content-Length")) {
    std::uint64_t length = 0;
    const auto* end = declared->data() + declared->size();
    auto [ptr, ec] = std::from_chars(declared->data(), end, length);
    if (ec == std::errc::result_out_of_range || (ec == std::errc() && ptr == end && length > limits.max_body_bytes)) {
      return std::unexpected(too_big);
    }
  }
  // The read stops at the Budget's deadline; a failed read returns its reason text, which callers
  // report as API_INVALID_RESPONSE.
  auto body = response.read_body(budget.deadline);
  if (!body) return std::unexpected(body.error().reason);
  // The size is checked again after the read, because a missing, malformed or understated
  // Content-Length gets past the first check.
  if (body->size() > limits.max_body_bytes) return std::unexpected(too_big);
  return std::move(*body);
}

AppError invalid_response(std::string_view message, std::string reason, const std::string& url) {
  return app_error("API_INVALID_RESPONSE", message, Json{{"reason", std::move(reason)}, {"url", url}});
}

// The body parsed as JSON, or API_INVALID_RESPONSE with `message`.
Result<Json> json_body(net::HttpResponse& response, const Budget& budget, const FetchLimits& limits,
                       std::string_view message, const std::string& url) {
  auto body = read_capped_body(response, budget, limits);
  if (!body) return fail(invalid_response(message, body.error(), url));
  Json value;
  JsonParseError error;
  // A parse failure is reported with the parser's reason text, under the same code and message as
  // a failed read.
  if (!parse_json(*body, value, &error)) return fail(invalid_response(message, error.reason, url));
  return value;
}

// "url" of the payload as a normalised http(s) URL, without user name or
// password so that no credentials leave with a page-chosen request.
Result<std::string> page_url(const Json& payload) {
  const Json* value = field(payload, "url");
  if (!value || !value->is_string()) return fail(validation_error("url must be a string"));
  // validate_http_url decides the scheme and the normal form; the parse that follows only removes
  // credentials.
  auto validated = net::validate_http_url(value->get_ref<const std::string&>());
  if (!validated) return fail(validated.error());
  auto parsed = net::parse_url(*validated);
  // When the URL cannot be parsed again or has no user name and no password, the validated text is
  // returned as it is; otherwise both parts are cleared and the URL is rebuilt with href.
  if (!parsed || (parsed->username.empty() && parsed->password.empty())) return validated;
  parsed->username.clear();
  parsed->password.clear();
  return parsed->href();
}

// A string or number as the "AS…" text; null for anything else or empty.
Json asn_text(const Json& value) {
  std::string text;
  if (value.is_string()) {
    text = std::string(trim_white_space(value.get_ref<const std::string&>()));
  } else if (value.is_number()) {
    text = to_compact(value);
  } else {
    return nullptr;
  }
  if (text.empty()) return nullptr;
  // The prefix check ignores case: "as13335" stays as it is, " 13335 " becomes "AS13335", and the
  // number 13335 becomes "AS13335" through its compact JSON text.
  const bool has_prefix = text.size() >= 2 && (text[0] == 'A' || text[0] == 'a') && (text[1] == 'S' || text[1] == 's');
  return has_prefix ? text : "AS" + text;
}

Json trimmed_non_empty(const Json& value) {
  if (!value.is_string()) return nullptr;
  auto text = trim_white_space(value.get_ref<const std::string&>());
  if (text.empty()) return nullptr;
  return std::string(text);
}

Json string_or_null(const Json& value) { return value.is_string() ? value : Json(nullptr); }

// The first source present decides, whatever its type; a later source is
// read only when every earlier one is absent.
const Json* first_present(const Json& answer, std::initializer_list<std::string_view> pointers) {
  // Each pointer is split at '/' after the leading one: "/as/number" looks up "as" and then
  // "number" in it. A missing field at any step ends that pointer, and the next one is tried.
  for (std::string_view pointer : pointers) {
    const Json* at = &answer;
    std::size_t start = 1;
    while (at && start <= pointer.size()) {
      std::size_t end = pointer.find('/', start);
      if (end == std::string_view::npos) end = pointer.size();
      at = field(*at, pointer.substr(start, end - start));
      start = end + 1;
    }
    // A field that holds null still counts as present, so the rule receives null and the sources
    // after it are skipped.
    if (at) return at;
  }
  return nullptr;
}

Json from_sources(const Json& answer, std::initializer_list<std::string_view> pointers, Json (*rule)(const Json&)) {
  const Json* value = first_present(answer, pointers);
  return value ? rule(*value) : Json(nullptr);
}

}  // namespace

Result<net::HttpResponse> fetch_response(HttpClient& client, std::string_view url, std::string_view accept,
                                         bool no_cache, const FetchLimits& limits) {
  return fetch_within(client, url, accept, no_cache, limits.timeout_ms);
}

Result<std::string> config_url(std::string_view file_name) {
  // Only the three names, matched exactly, are accepted, so the page cannot request any other path
  // on the resource server.
  if (file_name != "stun.json" && file_name != "split.json" && file_name != "reachable.json") {
    return fail(validation_error("Invalid connectivity test config filename"));
  }
  const std::string configured = build_settings::download_prefix();
  std::string_view prefix = trim_white_space(configured);
  while (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
  if (prefix.empty()) {
    return fail("CHECKER_CONFIG_PREFIX_MISSING", "Connectivity test config prefix is not configured");
  }
  return net::validate_http_url(std::string(prefix) + "/json/" + std::string(file_name));
}

Json parse_cloudflare_trace(std::string_view text) {
  Json ip = nullptr;
  Json loc = nullptr;
  std::string_view rest = text;
  while (true) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (const std::size_t eq = line.find('='); eq != std::string_view::npos) {
      const std::string_view key = trim_white_space(line.substr(0, eq));
      const std::string_view value = trim_white_space(line.substr(eq + 1));
      if (!value.empty()) {
        if (key == "ip") ip = std::string(value);
        if (key == "loc") loc = std::string(value);
      }
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return Json{{"ip", std::move(ip)}, {"loc", std::move(loc)}, {"raw", std::string(text)}};
}

Json ip_lookup_result(const Json& answer) {
  const Json none = nullptr;
  // An answer that is not a JSON object is replaced with null before any field is looked up.
  const Json& a = answer.is_object() ? answer : none;
  // "isp" falls back to "organization", so "isp" and "organization" can hold the same text.
  return Json{
      {"asn", from_sources(a, {"/asn", "/as/number"}, asn_text)},
      {"asnOrganization", from_sources(a, {"/asn_organization", "/as/organization"}, trimmed_non_empty)},
      {"isp", from_sources(a, {"/isp", "/organization"}, string_or_null)},
      {"organization", from_sources(a, {"/organization"}, string_or_null)},
      {"country", from_sources(a, {"/country"}, string_or_null)},
      {"countryCode", from_sources(a, {"/country_code", "/countryCode"}, string_or_null)},
      {"region", from_sources(a, {"/region", "/region_name", "/regionName"}, string_or_null)},
  };
}

Result<Json> get_config(HttpClient& client, const Json& payload, const FetchLimits& limits) {
  const Json* filename = field(payload, "filename");
  if (!filename || !filename->is_string()) return fail(validation_error("filename must be a string"));
  auto url = config_url(filename->get_ref<const std::string&>());
  if (!url) return fail(url.error());
  // The Budget is made before the request, so the head and the body share one time limit; config
  // files are fetched without the no-cache headers.
  const Budget budget = budget_for(limits);
  auto response = fetch_response(client, *url, "application/json", false, limits);
  if (!response) return fail(response.error());
  if (auto ok = check_status(*response, "Connectivity test config response is not successful", *url); !ok) {
    return fail(ok.error());
  }
  return json_body(*response, budget, limits, "Connectivity test config response is not valid JSON", *url);
}

Result<Json> trace(HttpClient& client, const Json& payload, const FetchLimits& limits) {
  auto url = page_url(payload);
  if (!url) return fail(url.error());
  const Budget budget = budget_for(limits);
  auto response = fetch_response(client, *url, "text/plain", true, limits);
  if (!response) return fail(response.error());
  if (auto ok = check_status(*response, "Connectivity test trace response is not successful", *url); !ok) {
    return fail(ok.error());
  }
  auto body = read_capped_body(*response, budget, limits);
  if (!body) return fail(invalid_response("Connectivity test trace response is not valid text", body.error(), *url));
  // Bytes that are not valid UTF-8 are decoded lossily, so a binary or mis-encoded body still
  // parses rather than failing.
  return parse_cloudflare_trace(utf8_lossy(*body));
}

Result<Json> probe(HttpClient& client, const Json& payload, const FetchLimits& limits) {
  auto url = page_url(payload);
  if (!url) return fail(url.error());
  // The time runs from before the request until the head arrives, and it is measured before the
  // status check, so it does not include any body transfer.
  const auto start = SteadyClock::now();
  auto response = fetch_response(client, *url, "*/*", true, limits);
  if (!response) return fail(response.error());
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count();
  if (auto ok = check_status(*response, "Connectivity test probe response is not successful", *url); !ok) {
    return fail(ok.error());
  }
  // The body is never read; dropping the response ends the transfer.
  return Json{{"durationMs", static_cast<std::uint64_t>(elapsed < 0 ? 0 : elapsed)}};
}

Result<Json> lookup_ip(HttpClient& client, const Json& payload, const FetchLimits& limits) {
  const Json* ip = field(payload, "ip");
  auto address = ip ? trimmed_string(ip) : std::nullopt;
  // The value must be a string, and trimmed_string must give a value; otherwise one validation
  // error is returned.
  if (!ip || !ip->is_string() || !address) return fail(validation_error("ip must be a non-empty string"));
  const std::string configured = build_settings::ip_lookup_url_prefix();
  const std::string_view prefix = trim_white_space(configured);
  if (prefix.empty()) {
    return fail("CHECKER_IP_LOOKUP_URL_PREFIX_MISSING", "Connectivity test IP lookup URL prefix is not configured");
  }
  // The encoded address is appended right after the trimmed prefix with nothing in between, so the
  // prefix must end where the address belongs.
  auto url = net::validate_http_url(std::string(prefix) + net::form_urlencode(*address));
  if (!url) return fail(url.error());
  const Budget budget = budget_for(limits);
  auto response = fetch_response(client, *url, "application/json", false, limits);
  if (!response) return fail(response.error());
  if (auto ok = check_status(*response, "Connectivity test IP lookup response is not successful", *url); !ok) {
    return fail(ok.error());
  }
  auto answer = json_body(*response, budget, limits, "Connectivity test IP lookup response is not valid JSON", *url);
  if (!answer) return fail(answer.error());
  return ip_lookup_result(*answer);
}

// The payload is not read; the single configured URL decides what is fetched.
Result<Json> lookup_ipv6(HttpClient& client, const Json&, const FetchLimits& limits) {
  const std::string configured = build_settings::ipv6_lookup_url();
  const std::string_view setting = trim_white_space(configured);
  if (setting.empty()) {
    return fail("CHECKER_IPV6_LOOKUP_URL_MISSING", "Connectivity test IPv6 lookup URL is not configured");
  }
  auto url = net::validate_http_url(setting);
  if (!url) return fail(url.error());
  const Budget budget = budget_for(limits);
  auto response = fetch_response(client, *url, "application/json", true, limits);
  if (!response) return fail(response.error());
  if (auto ok = check_status(*response, "Connectivity test IPv6 lookup response is not successful", *url); !ok) {
    return fail(ok.error());
  }
  auto answer = json_body(*response, budget, limits, "Connectivity test IPv6 lookup response is not valid JSON", *url);
  if (!answer) return fail(answer.error());
  const Json* ip = field(*answer, "ip");
  if (ip && ip->is_string()) {
    const std::string_view text = trim_white_space(ip->get_ref<const std::string&>());
    if (!text.empty() && text.find(':') != std::string_view::npos) return Json{{"ip", std::string(text)}};
  }
  return Json{{"ip", nullptr}};
}

}  // namespace tarv::checker
