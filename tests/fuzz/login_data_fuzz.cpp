// Feeds arbitrary JSON to the login-data conversion as a back-end login reply
// and as a stored login cache. Whatever the input, nothing throws; a reply is
// refused only for its e-mail; and the login data, stored and read back,
// gives the same user, digest, time zone, packages and rate cases.
#include "api/login_data.h"
#include "core/values.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void require(bool ok, const char* what, const tarv::Json& input) {
  if (ok) return;
  std::fprintf(stderr, "login data: %s\ninput: %s\n", what, tarv::to_compact(input).c_str());
  std::abort();
}

bool lower_hex(const tarv::Json& value, std::size_t size) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return text.size() == size && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Rate-case keys a stored object gives a meaning of their own when it is read
// back, so a case stored under one of them is not expected to survive as is.
bool has_reread_key(const tarv::Json& cases) {
  for (const char* key : {"cases", "dynamic_rate_case", "timezone", "server_timezone"}) {
    if (cases.contains(key)) return true;
  }
  return false;
}

void check_reply(const tarv::Json& reply) {
  using tarv::Json;
  auto data = tarv::api::to_login_data(reply);
  const bool has_email = tarv::trimmed_string(tarv::field(reply, "email")).has_value();
  require(data.has_value() == has_email, "refused or accepted against its e-mail", reply);
  if (!data) {
    require(data.error().code == "API_INVALID_RESPONSE", "wrong refusal code", reply);
    return;
  }
  const Json& d = *data;
  for (const char* key : {"dynamicRateCases", "packages", "packagesHash", "purchasableProducts", "serverTimezone",
                          "user"}) {
    require(d.contains(key), "a key is missing", reply);
  }
  require(d.size() == 6, "unexpected keys", reply);
  require(d["dynamicRateCases"].is_object() && d["packages"].is_array() && d["user"].is_object(),
          "wrong member types", reply);
  require(lower_hex(d["packagesHash"], 32), "digest is not 32 lower-case hex digits", reply);
  const Json* sent = tarv::field(reply, "package");
  require(d["packages"] == (sent && sent->is_array() ? *sent : Json::array()), "packages changed", reply);
  // Member names of an object form are kept as they are, the empty one too.
  for (const auto& [key, value] : d["dynamicRateCases"].items()) {
    require(value.is_object(), "a rate case is not an object", reply);
  }

  // The user is stable through its own normaliser.
  auto user = tarv::api::normalize_cached_user(d["user"]);
  require(user && *user == d["user"], "user changes when normalised again", reply);

  // Stored as the login cache, the login data reads back unchanged.
  auto summary = tarv::api::normalize_cached_session_summary(&d);
  auto packages = tarv::api::normalize_cached_session_packages(&d);
  require(summary && packages, "stored login data is unusable", reply);
  require((*summary)["user"] == d["user"], "summary user differs", reply);
  require((*summary)["packagesHash"] == d["packagesHash"], "summary digest differs", reply);
  require((*summary)["serverTimezone"] == d["serverTimezone"], "summary time zone differs", reply);
  require((*summary)["purchasableProducts"] == d["purchasableProducts"], "summary products differ", reply);
  require((*packages)["packages"] == d["packages"], "packages view differs", reply);
  if (!has_reread_key(d["dynamicRateCases"])) {
    require((*packages)["dynamicRateCases"] == d["dynamicRateCases"], "rate cases differ when read back", reply);
  }

  // Node map keys are trimmed, non-empty, and name their node.
  for (const auto& [id, node] : tarv::api::build_node_map(d)) {
    require(!id.empty() && tarv::trim_white_space(id) == id, "node id not trimmed", reply);
    require(tarv::trimmed_string(tarv::field(node, "id")) == id, "node map entry under another id", reply);
  }
}

// The input taken as a login cache: both views agree on whether it is usable.
void check_cache(const tarv::Json& cache) {
  auto summary = tarv::api::normalize_cached_session_summary(&cache);
  auto packages = tarv::api::normalize_cached_session_packages(&cache);
  require(summary.has_value() == packages.has_value(), "views disagree on a usable cache", cache);
  if (summary) {
    const tarv::Json& digest = (*summary)["packagesHash"];
    require(digest.is_string() && !digest.get<std::string>().empty(), "blank digest accepted", cache);
    require((*summary)["packagesHash"] == (*packages)["packagesHash"], "views disagree on the digest", cache);
  }
  (void)tarv::api::build_node_map(cache);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tarv::Json input;
  if (!tarv::parse_json(std::string_view(reinterpret_cast<const char*>(data), size), input)) return 0;
  check_reply(input);
  check_cache(input);
  return 0;
}
