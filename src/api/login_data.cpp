/*
 * Turns a back-end "login" reply into the LoginData object, and rebuilds the same views from the
 * login cache. to_login_data collects the packages and merges their rate cases through
 * normalize_dynamic_rate_cases, which calls parse_dynamic_rate_case_map on each source. It digests
 * the result with packages_hash and builds the user record with build_user. The cache readers
 * share usable_cache: the cache must be an object, its "user" must be an object with an email, and
 * it must have a "packagesHash" before either session view is built. build_node_map indexes the
 * nodes of every package by id.
 */
#include "api/login_data.h"

#include "core/digest.h"
#include "core/values.h"

#include <limits>

namespace tarv::api {
namespace {

// Yields the field only when it is itself an object. A null parent gives null, so lookups can be
// chained, as build_user does through a possibly missing "client_detail".
const Json* object_field(const Json* object, std::string_view key) {
  if (!object) return nullptr;
  const Json* v = field(*object, key);
  return (v && v->is_object()) ? v : nullptr;
}

// Whatever trimmed_string rejects becomes JSON null; otherwise the result is the trimmed text.
Json trimmed_or_null(const Json* value) {
  auto t = trimmed_string(value);
  return t ? Json(*t) : Json(nullptr);
}

// Unlike trimmed_or_null, this keeps the string exactly as sent, surrounding blanks included.
Json string_or_null(const Json* value) {
  return (value && value->is_string()) ? *value : Json(nullptr);
}

// Copies the elements. A missing or non-array value gives an empty vector.
std::vector<Json> array_elements(const Json* value) {
  if (!value || !value->is_array()) return {};
  return std::vector<Json>(value->begin(), value->end());
}

// Keys already in target are overwritten, so the last source to supply a key wins.
void merge_into(Json& target, const Json& entries) {
  for (auto it = entries.begin(); it != entries.end(); ++it) target[it.key()] = it.value();
}

// The key text of a rate-case array element: from the first key field
// present, when it holds a string or a 64-bit signed integer.
std::optional<std::string> case_key(const Json& element) {
  // Only the first field present decides. If it holds anything other than a string or a fitting
  // integer, the element gets no key, even when a later field would qualify; for example, {"id":
  // 1.5, "key": "a"} is dropped.
  static const char* kKeyFields[] = {"id", "key", "case_id", "case", "dynamic_rate_case", "value"};
  for (const char* name : kKeyFields) {
    const Json* v = field(element, name);
    if (!v) continue;
    if (v->is_string()) return std::string(trim_white_space(v->get_ref<const std::string&>()));
    if (v->is_number_integer() && !v->is_number_unsigned()) return std::to_string(v->get<std::int64_t>());
    // Unsigned values above INT64_MAX are refused, so 2^63 yields no key while 2^63-1 is kept.
    if (v->is_number_unsigned() && v->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
      return std::to_string(v->get<std::uint64_t>());
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// The client id is read from "client_detail.client", or else from "client_detail.client_detail".
// The first of the four key names that is present wins whatever its value holds, and the affiliate
// "clientid" is used only when none of them is present.
Json build_user(const Json& reply, const std::string& email) {
  const Json* affiliate = object_field(&reply, "affiliate");
  const Json* detail = object_field(&reply, "client_detail");
  const Json* client = object_field(detail, "client");
  if (!client) client = object_field(detail, "client_detail");
  const Json* stats = object_field(detail, "stats");

  Json client_id = nullptr;
  bool found = false;
  if (client) {
    for (const char* key : {"client_id", "clientid", "userid", "id"}) {
      if (const Json* v = field(*client, key)) {
        client_id = number_or_null(v, true);
        found = true;
        break;
      }
    }
  }
  if (!found) client_id = number_or_null(affiliate ? field(*affiliate, "clientid") : nullptr, true);

  // Reads a number from a record that may be null; a missing record gives whatever number_or_null
  // yields for a null field.
  auto from = [](const Json* record, const char* key) {
    return number_or_null(record ? field(*record, key) : nullptr, true);
  };
  Json user = Json::object();
  user["email"] = email;
  user["name"] = trimmed_or_null(field(reply, "name"));
  user["clientId"] = client_id;
  user["balance"] = number_or_null(field(reply, "balance"), false);
  user["currency"] = string_or_null(field(reply, "currency"));
  user["numDueInvoices"] = from(stats, "numdueinvoices");
  user["numOverdueInvoices"] = from(stats, "numoverdueinvoices");
  user["numActiveTickets"] = from(stats, "numactivetickets");
  user["affiliateId"] = from(affiliate, "id");
  user["affiliateBalance"] = from(affiliate, "balance");
  user["affiliateVisitors"] = from(affiliate, "visitors");
  return user;
}

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

// Accepts three forms. JSON text is parsed and handled again. Arrays of case objects are keyed
// through case_key. Objects have their "cases" and "dynamic_rate_case" members merged in
// recursively, skip the timezone keys, keep object members under their own name, and wrap
// non-blank strings. Example: {"fast":" Fast ","cases":[{"id":7}]} gives
// {"7":{"id":7},"fast":{"name":"Fast"}}. Numbers, booleans and null are dropped.
Json parse_dynamic_rate_case_map(const Json* value) {
  Json out = Json::object();
  if (!value) return out;
  if (value->is_string()) {
    std::string_view text = trim_white_space(value->get_ref<const std::string&>());
    Json parsed;
    // Blank or unparsable text gives an empty map rather than a failure.
    if (!text.empty() && parse_json(text, parsed)) return parse_dynamic_rate_case_map(&parsed);
    return out;
  }
  if (value->is_array()) {
    for (const Json& element : *value) {
      if (!element.is_object()) continue;
      auto key = case_key(element);
      // A later element with the same key replaces an earlier one, and elements whose key trims to
      // empty are skipped.
      if (key && !key->empty()) out[*key] = element;
    }
    return out;
  }
  if (value->is_object()) {
    for (auto it = value->begin(); it != value->end(); ++it) {
      const std::string& name = it.key();
      const Json& member = it.value();
      if (name == "cases" || name == "dynamic_rate_case") {
        merge_into(out, parse_dynamic_rate_case_map(&member));
      } else if (name == "timezone" || name == "server_timezone") {
        continue;
      } else if (member.is_object()) {
        out[name] = member;
      } else if (member.is_string()) {
        std::string_view t = trim_white_space(member.get_ref<const std::string&>());
        if (!t.empty()) out[name] = Json{{"name", std::string(t)}};
      }
    }
  }
  return out;
}

// The package maps are merged after the top-level map, so a package's case replaces a top-level
// case with the same key, and later packages override earlier ones.
Json normalize_dynamic_rate_cases(const Json* top_level, const std::vector<Json>& packages) {
  Json merged = parse_dynamic_rate_case_map(top_level);
  for (const Json& package : packages) {
    merge_into(merged, parse_dynamic_rate_case_map(field(package, "dynamic_rate_case")));
  }
  return merged;
}

std::string packages_hash(const Json& rate_cases, const std::vector<Json>& packages,
                          const std::optional<std::string>& server_timezone) {
  // The digest changes whenever the rate cases, the package list or the timezone change; an absent
  // timezone is digested as null.
  Json digest_input = Json::object();
  digest_input["dynamicRateCases"] = rate_cases;
  digest_input["packages"] = Json(packages);
  digest_input["serverTimezone"] = optional_text(server_timezone);
  // Forces an empty list to be written as an empty array, the same form LoginData stores for
  // "packages".
  if (packages.empty()) digest_input["packages"] = Json::array();
  return md5_hex(to_compact(digest_input));
}

// Only "email" is required. Missing packages, products, cases or timezone degrade to empty or
// null, and the hash is computed from exactly the values stored beside it.
Result<Json> to_login_data(const Json& reply) {
  auto email = trimmed_string(field(reply, "email"));
  if (!email) return fail("API_INVALID_RESPONSE", "Login response is missing email");
  std::vector<Json> packages = array_elements(field(reply, "package"));
  const Json* products_holder = field(reply, "purchasable_products");
  const Json* products = products_holder ? field(*products_holder, "products") : nullptr;
  Json rate_cases = normalize_dynamic_rate_cases(field(reply, "dynamic_rate_case"), packages);
  std::optional<std::string> timezone = trimmed_string(field(reply, "server_timezone"));

  Json data = Json::object();
  data["dynamicRateCases"] = rate_cases;
  data["packages"] = packages.empty() ? Json::array() : Json(packages);
  data["packagesHash"] = packages_hash(rate_cases, packages, timezone);
  // Products are kept only when "purchasable_products.products" is an array; anything else becomes
  // null.
  data["purchasableProducts"] = (products && products->is_array()) ? *products : Json(nullptr);
  data["serverTimezone"] = optional_text(timezone);
  data["user"] = build_user(reply, *email);
  return data;
}

// Packages without a "node" array and nodes without a usable id are skipped.
NodeMap build_node_map(const Json& login_data) {
  NodeMap map;
  const Json* packages = field(login_data, "packages");
  if (!packages || !packages->is_array()) return map;
  for (const Json& package : *packages) {
    const Json* nodes = field(package, "node");
    if (!nodes || !nodes->is_array()) continue;
    for (const Json& node : *nodes) {
      auto id = trimmed_string(field(node, "id"));
      if (id) map.emplace(*id, node);  // emplace keeps the first
    }
  }
  return map;
}

// Rebuilds the record in the shape that build_user produces, but from its camelCase keys. A user
// without a usable email is rejected.
std::optional<Json> normalize_cached_user(const Json& user) {
  auto email = trimmed_string(field(user, "email"));
  if (!email) return std::nullopt;
  Json out = Json::object();
  out["email"] = *email;
  out["name"] = trimmed_or_null(field(user, "name"));
  out["clientId"] = number_or_null(field(user, "clientId"), true);
  out["balance"] = number_or_null(field(user, "balance"), false);
  out["currency"] = string_or_null(field(user, "currency"));
  for (const char* key : {"numDueInvoices", "numOverdueInvoices", "numActiveTickets", "affiliateId",
                          "affiliateBalance", "affiliateVisitors"}) {
    out[key] = number_or_null(field(user, key), true);
  }
  return out;
}

// The rate cases are normalized again from the stored map plus each package's own cases. The
// stored hash is returned as found, not recomputed, and a missing hash makes the whole payload
// unusable.
std::optional<CachedPackagesPayload> cached_packages_payload(const Json& cache) {
  CachedPackagesPayload payload;
  payload.packages = array_elements(field(cache, "packages"));
  payload.dynamic_rate_cases = normalize_dynamic_rate_cases(field(cache, "dynamicRateCases"), payload.packages);
  payload.server_timezone = trimmed_string(field(cache, "serverTimezone"));
  auto hash = trimmed_string(field(cache, "packagesHash"));
  if (!hash) return std::nullopt;
  payload.packages_hash = *hash;
  return payload;
}

namespace {

struct UsableCache {
  CachedPackagesPayload payload;
  Json user;
};

// Every check must pass, and a failing one yields no cache. The session views therefore never
// expose a user or package set coming from a cache that lacks the other.
std::optional<UsableCache> usable_cache(const Json* cache) {
  if (!cache || !cache->is_object()) return std::nullopt;
  const Json* user = field(*cache, "user");
  if (!user || !user->is_object()) return std::nullopt;
  auto payload = cached_packages_payload(*cache);
  if (!payload) return std::nullopt;
  auto normalized = normalize_cached_user(*user);
  if (!normalized) return std::nullopt;
  return UsableCache{std::move(*payload), std::move(*normalized)};
}

}  // namespace

std::optional<Json> normalize_cached_session_summary(const Json* cache) {
  auto usable = usable_cache(cache);
  if (!usable) return std::nullopt;
  // "purchasableProducts" is read straight from the cache, because usable_cache does not check it;
  // it is kept only when it is an array.
  const Json* products = field(*cache, "purchasableProducts");
  Json summary = Json::object();
  summary["packagesHash"] = usable->payload.packages_hash;
  summary["purchasableProducts"] = (products && products->is_array()) ? *products : Json(nullptr);
  summary["serverTimezone"] = optional_text(usable->payload.server_timezone);
  summary["user"] = usable->user;
  return summary;
}

std::optional<Json> normalize_cached_session_packages(const Json* cache) {
  auto usable = usable_cache(cache);
  if (!usable) return std::nullopt;
  Json view = Json::object();
  view["dynamicRateCases"] = usable->payload.dynamic_rate_cases;
  // An empty package list is written as an empty array, matching the form to_login_data produces.
  view["packages"] = usable->payload.packages.empty() ? Json::array() : Json(usable->payload.packages);
  view["packagesHash"] = usable->payload.packages_hash;
  view["serverTimezone"] = optional_text(usable->payload.server_timezone);
  return view;
}

}  // namespace tarv::api
