#include "singbox/resources/rule_sets.h"

#include "core/log.h"
#include "core/values.h"
#include "net/http.h"
#include "singbox/render/paths.h"
#include "singbox/render/regenerate.h"
#include "singbox/resources/tree.h"
#include "store/settings.h"

#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <system_error>

namespace tarv::singbox {

namespace fs = std::filesystem;

namespace {

const char* failure_kind_name(net::FailureKind kind) {
  switch (kind) {
    case net::FailureKind::Timeout: return "Timeout";
    case net::FailureKind::Network: return "Network";
    case net::FailureKind::Stopped: return "Stopped";
    case net::FailureKind::BodyTimeout: return "BodyTimeout";
    case net::FailureKind::TooLarge: return "TooLarge";
    case net::FailureKind::Cancelled: return "Cancelled";
    case net::FailureKind::Sink: return "Sink";
  }
  return "Unknown";
}

std::string debug_failure(const net::TransferFailure& failure) {
  return std::string("TransferFailure { kind: ") + failure_kind_name(failure.kind) + ", reason: " +
         Json(failure.reason).dump() + " }";
}

bool fresh(const fs::path& path, std::chrono::system_clock::time_point now) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return false;
  const auto modified = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  if (modified > now) return false;
  return std::chrono::duration_cast<std::chrono::seconds>(now - modified).count() < kRuleSetMaxAgeSeconds;
}

// What sing-box can load: a non-empty binary set ("SRS" magic) or a JSON object.
std::optional<std::string> content_problem(const fs::path& path, std::string_view name) {
  std::ifstream in(path, std::ios::binary);
  const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (body.empty()) return "the downloaded rule set is empty";
  if (name.ends_with(".srs") && !body.starts_with("SRS")) return "the downloaded rule set is not a binary rule set";
  if (name.ends_with(".json")) {
    auto parsed = Json::parse(body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return "the downloaded rule set is not a JSON object";
  }
  return std::nullopt;
}

void refresh_one(const AppHandle& app, const fs::path& rules_dir, const std::string& url,
                 std::chrono::system_clock::time_point now, std::uint64_t timeout_ms) {
  const auto slash = url.rfind('/');
  const std::string name = slash == std::string::npos ? url : url.substr(slash + 1);
  if (name.empty()) return;
  if (!is_safe_rule_set_name(name)) {
    log::warn(kLogTarget, "[ruleset] Skipping rule set with unusable file name: " + Json(name).dump());
    return;
  }
  const fs::path local = rules_dir / name;
  if (fresh(local, now)) {
    log::info(kLogTarget, "[ruleset] Rule set " + name + " is up-to-date, skipping background download");
    return;
  }
  log::info(kLogTarget, "[ruleset] Starting background ruleset download: " + url);
  const fs::path temp = with_extension(local, "tmp");
  net::HttpRequest request;
  request.url = url;
  request.max_redirects = net::kMaxRedirects;
  auto result = net::download_file(*app.http, request, temp, {}, kRuleSetBodyCap, net::deadline_after_ms(timeout_ms));
  if (!result) {
    const auto kind = result.error().kind;
    if (kind == net::FailureKind::Timeout || kind == net::FailureKind::Network ||
        kind == net::FailureKind::Stopped) {
      log::warn(kLogTarget, "[ruleset] Failed to download ruleset " + name + ": " + debug_failure(result.error()));
    }
    // Body and write failures end this element without a line.
    return;
  }
  if (result->status < 200 || result->status > 299) {
    log::warn(kLogTarget, "[ruleset] Failed to download ruleset " + name + ": HTTP " + status_with_reason(result->status));
    return;
  }
  if (auto problem = content_problem(temp, name)) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    log::warn(kLogTarget, "[ruleset] Failed to download ruleset " + name + ": " +
                              debug_form(app_error("SINGBOX_RULESET_INVALID", *problem, Json{{"url", url}})));
    return;
  }
  std::error_code ec;
  fs::rename(temp, local, ec);
  if (!ec) log::info(kLogTarget, "[ruleset] Rule set " + name + " successfully updated");
}

}  // namespace

bool is_safe_rule_set_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string status_with_reason(long status) {
  static const std::pair<long, const char*> kPhrases[] = {
      {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
      {304, "Not Modified"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {403, "Forbidden"}, {404, "Not Found"},
      {405, "Method Not Allowed"}, {408, "Request Timeout"}, {410, "Gone"}, {429, "Too Many Requests"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}};
  for (const auto& [code, phrase] : kPhrases) {
    if (code == status) return std::to_string(status) + " " + phrase;
  }
  return std::to_string(status);
}

void refresh_rule_sets(const AppHandle& app, std::chrono::system_clock::time_point now, std::uint64_t timeout_ms) {
  auto settings = store::load_settings(app);
  if (!settings) return;
  auto tmpl = read_template_for_region(app, settings->usage_region);
  if (!tmpl) return;
  const Json& value = tmpl->second;
  if (!value.is_object()) return;
  auto route = value.find("route");
  if (route == value.end() || !route->is_object()) return;
  auto rule_set = route->find("rule_set");
  if (rule_set == route->end() || !rule_set->is_array()) return;
  auto root = runtime_root_path(app);
  if (!root) return;
  const fs::path rules_dir = *root / "rules";
  for (const auto& element : *rule_set) {
    if (!element.is_object()) continue;
    auto type = element.find("type");
    auto url = element.find("url");
    if (type == element.end() || !type->is_string() || type->get<std::string>() != "remote") continue;
    if (url == element.end() || !url->is_string()) continue;
    refresh_one(app, rules_dir, url->get<std::string>(), now, timeout_ms);
  }
}

void spawn_rule_set_refresh(const AppHandle& app) {
  app.runtime->spawn([app] { refresh_rule_sets(app, std::chrono::system_clock::now()); });
}

}  // namespace tarv::singbox
