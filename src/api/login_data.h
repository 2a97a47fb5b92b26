#pragma once
// The account object built from the back end's "login" reply (LoginData),
// its packages digest, the node map, and the two session views read back
// from the login cache. Pure functions of their JSON input.
#include "core/app_error.h"
#include "core/json.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarv::api {

// LoginData: {"dynamicRateCases", "packages", "packagesHash",
// "purchasableProducts", "serverTimezone", "user"}. Fails only when the
// reply has no usable "email".
Result<Json> to_login_data(const Json& reply);

// Case key -> case, from any of the forms the back end uses.
Json parse_dynamic_rate_case_map(const Json* value);
// Top-level cases, then each package's own cases over them, in order.
Json normalize_dynamic_rate_cases(const Json* top_level, const std::vector<Json>& packages);

// MD5 of the compact {"dynamicRateCases","packages","serverTimezone"}.
std::string packages_hash(const Json& rate_cases, const std::vector<Json>& packages,
                          const std::optional<std::string>& server_timezone);

// Node id (trimmed, first occurrence wins) -> node, in byte order.
using NodeMap = std::map<std::string, Json>;
NodeMap build_node_map(const Json& login_data);

std::optional<Json> normalize_cached_user(const Json& user);

struct CachedPackagesPayload {
  std::vector<Json> packages;
  Json dynamic_rate_cases = Json::object();
  std::optional<std::string> server_timezone;
  std::string packages_hash;
};
std::optional<CachedPackagesPayload> cached_packages_payload(const Json& cache);

// SessionSummary {"packagesHash","purchasableProducts","serverTimezone","user"}.
std::optional<Json> normalize_cached_session_summary(const Json* cache);
// SessionPackages {"dynamicRateCases","packages","packagesHash","serverTimezone"}.
std::optional<Json> normalize_cached_session_packages(const Json* cache);

}  // namespace tarv::api
