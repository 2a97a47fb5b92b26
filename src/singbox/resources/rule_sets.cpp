/*
 * Refreshes the remote rule sets named in the current region's template into the runtime root's
 * "rules" directory. refresh_rule_sets loads the settings and the template and walks the route's
 * rule_set entries. For each one, refresh_one takes a file name from the URL and skips files
 * modified within the last day. It then downloads the body into memory, checks that it can be
 * loaded, and only then replaces the file. A missing setting, template or field ends the run with
 * no message, and download problems are logged for each rule set.
 */
#include "singbox/resources/rule_sets.h"

#include "core/json.h"
#include "core/log.h"
#include "core/values.h"
#include "net/http.h"
#include "net/http_status.h"
#include "singbox/render/paths.h"
#include "singbox/render/regenerate.h"
#include "singbox/resources/tree.h"
#include "store/settings.h"
#include "store/store.h"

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
  // The reason is dumped as a JSON string, so quotes and line breaks in it are escaped; e.g.
  // TransferFailure { kind: Timeout, reason: "..." }.
  return std::string("TransferFailure { kind: ") + failure_kind_name(failure.kind) + ", reason: " +
         Json(failure.reason).dump() + " }";
}

bool fresh(const fs::path& path, std::chrono::system_clock::time_point now) {
  struct stat st{};
  // A missing or unreadable file is treated as stale, so it gets downloaded.
  if (::stat(path.c_str(), &st) != 0) return false;
  const auto modified = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  // A modification time in the future counts as stale, not fresh.
  if (modified > now) return false;
  // Fresh means under a day old: a file written 23 hours before `now` is kept, and one written 25
  // hours before is fetched again.
  return std::chrono::duration_cast<std::chrono::seconds>(now - modified).count() < kRuleSetMaxAgeSeconds;
}

// What sing-box can load: a non-empty binary set ("SRS" magic) or a JSON
// object, read through the nesting-limited parser.
std::optional<std::string> content_problem(std::string_view body, std::string_view name) {
  if (body.empty()) return "the downloaded rule set is empty";
  // Files with other extensions are checked only for being non-empty.
  if (name.ends_with(".srs") && !body.starts_with("SRS")) return "the downloaded rule set is not a binary rule set";
  if (name.ends_with(".json")) {
    Json parsed;
    if (!parse_json(body, parsed) || !parsed.is_object()) return "the downloaded rule set is not a JSON object";
  }
  return std::nullopt;
}

void refresh_one(const AppHandle& app, const fs::path& rules_dir, const std::string& url,
                 std::chrono::system_clock::time_point now, std::uint64_t timeout_ms) {
  const auto slash = url.rfind('/');
  const std::string name = slash == std::string::npos ? url : url.substr(slash + 1);
  // A URL that ends in a slash gives an empty name and is dropped with no log line, unlike an
  // unsafe name.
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
  net::HttpRequest request;
  request.url = url;
  request.max_redirects = net::kMaxRedirects;
  // The body is held in memory and touches the disk only once it is whole
  // and loadable, so a failed request still gets its line.
  std::string body;
  const net::ContentReceiver collect = [&body](std::string_view chunk) {
    body.append(chunk);
    // Returning true asks for the rest of the body; the cap passed below limits how much can
    // arrive.
    return true;
  };
  auto result = net::download(*app.http, request, collect, {}, kRuleSetBodyCap, net::deadline_after_ms(timeout_ms));
  if (!result) {
    const auto kind = result.error().kind;
    if (kind == net::FailureKind::Timeout || kind == net::FailureKind::Network ||
        kind == net::FailureKind::Stopped) {
      log::warn(kLogTarget, "[ruleset] Failed to download ruleset " + name + ": " + debug_failure(result.error()));
    }
    // A body over the cap or past the deadline ends this element without a line.
    return;
  }
  if (result->status < 200 || result->status > 299) {
    log::warn(kLogTarget,
              "[ruleset] Failed to download ruleset " + name + ": HTTP " + net::status_with_reason(result->status));
    return;
  }
  if (auto problem = content_problem(body, name)) {
    log::warn(kLogTarget, "[ruleset] Failed to download ruleset " + name + ": " +
                              debug_form(app_error("SINGBOX_RULESET_INVALID", *problem, Json{{"url", url}})));
    return;
  }
  // The folder is never created here; without it the write fails quietly.
  std::error_code ec;
  if (!fs::is_directory(rules_dir, ec)) return;
  // A temporary file of this write's own, so refreshes that overlap never
  // write into each other's file.
  if (store::replace_file(local, body, store::FileKind::Ordinary)) {
    log::info(kLogTarget, "[ruleset] Rule set " + name + " successfully updated");
  }
}

}  // namespace

bool is_safe_rule_set_name(std::string_view name) {
  // This is the same rule as is_plain_file_name: "." and ".." consist of allowed characters, so
  // they are rejected by name.
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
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
    // Only the exact lower-case "remote" matches, so a type spelt in another case is not refreshed
    // here.
    if (type == element.end() || !type->is_string() || type->get<std::string>() != "remote") continue;
    if (url == element.end() || !url->is_string()) continue;
    // Rule sets are fetched one after another, so a run can take up to the timeout once for each
    // entry.
    refresh_one(app, rules_dir, url->get<std::string>(), now, timeout_ms);
  }
}

void spawn_rule_set_refresh(const AppHandle& app) {
  // `now` is read when the task runs, not when it is spawned, and the handle is copied into the
  // task.
  app.runtime->spawn([app] { refresh_rule_sets(app, std::chrono::system_clock::now()); });
}

}  // namespace tarv::singbox
