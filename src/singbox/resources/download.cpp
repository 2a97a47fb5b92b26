/*
 * Downloads one resource URL to a file. The URL is checked with the caller's invalid-URL code and
 * the destination's directory is created. The body is then streamed to disk under the caller's
 * size cap, deadline and stop token, and the outcome is mapped to an error. Transfer failures use
 * codes of the family picked from the caller's HTTP code, while a non-2xx reply uses that HTTP
 * code itself.
 */
#include "singbox/resources/download.h"

#include "core/values.h"
#include "net/http.h"
#include "singbox/resources/tree.h"

#include <string>
#include <system_error>

namespace tarv::singbox {

Status download_to_file(HttpClient& client, std::string_view url, const std::filesystem::path& destination,
                        const DownloadErrors& errors, const DownloadLimits& limits) {
  auto parsed = parse_http_url(url, errors.invalid_code, errors.invalid_message);
  if (!parsed) return fail(parsed.error());

  // E.g. "SINGBOX_TEMPLATE_DOWNLOAD_HTTP_ERROR" selects the TEMPLATE codes, while
  // "SINGBOX_BINARY_DOWNLOAD_HTTP_ERROR" or any other code selects BINARY.
  const bool template_family = errors.http_code.find("TEMPLATE") != std::string_view::npos;
  const std::string timeout_code =
      template_family ? "SINGBOX_TEMPLATE_DOWNLOAD_TIMEOUT" : "SINGBOX_BINARY_DOWNLOAD_TIMEOUT";
  const std::string failed_code =
      template_family ? "SINGBOX_TEMPLATE_DOWNLOAD_FAILED" : "SINGBOX_BINARY_DOWNLOAD_FAILED";

  // The body is streamed to the file, so its directory is made ready first.
  const auto parent = destination.parent_path();
  // A bare file name has no parent directory to prepare, so it is refused before any request is
  // sent.
  if (parent.empty()) {
    return fail(failed_code, "Download destination has no parent directory",
                Json{{"path", path_to_string(destination)}});
  }
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) {
    return fail(failed_code, "Failed to prepare download destination",
                Json{{"path", path_to_string(parent)}, {"reason", ec.message()}});
  }

  net::HttpRequest request;
  // The request uses the parsed form of the URL, while errors report the text the caller gave.
  request.url = parsed->href();
  request.headers = {{"User-Agent", kDownloadUserAgent}};
  request.max_redirects = net::kMaxRedirects;
  auto result = net::download_file(client, request, destination, {}, limits.body_cap,
                                   net::deadline_after_ms(limits.timeout_ms), limits.stop);
  if (!result) {
    const auto& failure = result.error();
    switch (failure.kind) {
      case net::FailureKind::Timeout:
        return fail(timeout_code, errors.http_message, Json{{"reason", failure.reason}, {"url", std::string(url)}});
      case net::FailureKind::Sink:
        return fail(failed_code, "Failed to write downloaded file",
                    Json{{"path", path_to_string(destination)}, {"reason", failure.reason}});
      // Every other kind, including a stop or an oversized body, is reported as a failed download
      // with the transfer's reason.
      default:
        return fail(failed_code, errors.http_message, Json{{"reason", failure.reason}, {"url", std::string(url)}});
    }
  }
  if (result->status < 200 || result->status > 299) {
    // E.g. with the binary's messages, a 404 reads "Failed to download sing-box binary (HTTP 404)"
    // with statusCode 404.
    return fail(errors.http_code, std::string(errors.http_message) + " (HTTP " + std::to_string(result->status) + ")",
                Json{{"statusCode", result->status}, {"url", std::string(url)}});
  }
  return {};
}

}  // namespace tarv::singbox
