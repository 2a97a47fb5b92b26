/*
 * Checks a rendered sing-box configuration and returns every structural problem as a readable
 * line, or an empty list when none is found. structural_problems first gathers the tags of
 * outbounds and endpoints, DNS servers and rule sets into sets. It then checks each reference
 * against them: selector and urltest members, detours, domain resolvers, DNS rules and finals,
 * route rules and rule_set names. Each outbound also gets checks on its port, transport, REALITY
 * fields and Shadowsocks method and key sizes, with the base64 helpers decoding keys through
 * OpenSSL to count their bytes. Apart from a root that is not an object, a problem is only
 * recorded and the scan goes on.
 */
#include "support/render_check.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>
#include <sstream>

namespace tarv::render_test {
namespace fs = std::filesystem;

namespace {

// True when every character of text is in alphabet; an empty text passes.
bool all_in(const std::string& text, const std::string& alphabet) {
  return text.find_first_not_of(alphabet) == std::string::npos;
}

// Letters and digits shared by both base64 alphabets; each caller appends its own two extra
// characters.
const std::string kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Bytes of standard, padded base64 text; 0 when it is not that.
std::size_t base64_decoded_size(const std::string& text) {
  // Padded base64 comes in groups of four characters, so any other length, or an empty text, is
  // refused here.
  if (text.empty() || text.size() % 4 != 0) return 0;
  const std::size_t pad = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  // Only the part before the padding is checked, so an "=" anywhere else is refused.
  if (!all_in(text.substr(0, text.size() - pad), kAlnum + "+/")) return 0;
  std::string out(text.size(), '\0');
  // EVP_DecodeBlock writes three bytes for every four characters, padding groups included, and
  // returns that count or a negative value on bad input.
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return 0;
  // The padding characters decoded to zero bytes, so they are taken off. For example, 24
  // characters ending in "==" give 18, minus 2 is 16; 44 characters ending in "=" give 33, minus 1
  // is 32.
  return static_cast<std::size_t>(n) - pad;
}

// Bytes of unpadded base64url text; 0 when it is not that.
std::size_t raw_url_base64_decoded_size(std::string text) {
  // A length of 1 modulo 4 can never be valid base64, and only the base64url alphabet without
  // padding is accepted.
  if (text.empty() || text.size() % 4 == 1 || !all_in(text, kAlnum + "-_")) return 0;
  // The text is mapped to the standard alphabet and padded to a multiple of four, so the padded
  // decoder does the counting. For example, a 43-character key becomes 44 characters with one "=",
  // which decodes to 32 bytes.
  for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (text.size() % 4 != 0) text.push_back('=');
  return base64_decoded_size(text);
}

// A missing key and a value that is not a string both read as "", so checks on an empty tag or
// type cover both cases.
std::string string_or_empty(const Json& object, const char* key) {
  const Json* v = field(object, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// A missing server_port is allowed; a present one must be an integer from 1 to 65535, else a
// problem naming where it was found is added.
void check_port(const Json& object, const std::string& where, std::vector<std::string>& problems) {
  const Json* port = field(object, "server_port");
  if (port == nullptr) return;
  if (!port->is_number_integer() || port->get<std::int64_t>() < 1 || port->get<std::int64_t>() > 65535) {
    problems.push_back(where + ": server_port " + to_compact(*port) + " out of range");
  }
}

}  // namespace

std::vector<std::string> structural_problems(const Json& config) {
  std::vector<std::string> problems;
  // Nothing below can be checked without an object root, so this is the only early return.
  if (!config.is_object()) return {"root is not an object"};

  // Outbound (and endpoint) tags share one namespace and must be unique.
  std::set<std::string> outbound_tags;
  // Copied before the loops so the per-outbound checks further down run over the same list.
  const Json outbounds = config.value("outbounds", Json::array());
  // Endpoints go into the same tag set as outbounds, so a detour or member may name either, and an
  // endpoint that reuses an outbound's tag counts as a duplicate.
  for (const char* section : {"outbounds", "endpoints"}) {
    for (const auto& o : config.value(section, Json::array())) {
      const std::string tag = string_or_empty(o, "tag");
      if (tag.empty()) problems.push_back(std::string(section) + ": entry without tag");
      else if (!outbound_tags.insert(tag).second) problems.push_back("duplicate outbound tag " + tag);
    }
  }
  // DNS servers without a tag are allowed and are not recorded, so nothing can name them.
  std::set<std::string> dns_tags;
  const Json dns = config.value("dns", Json::object());
  for (const auto& s : dns.value("servers", Json::array())) {
    const std::string tag = string_or_empty(s, "tag");
    if (!tag.empty() && !dns_tags.insert(tag).second) problems.push_back("duplicate dns server tag " + tag);
  }
  const Json route = config.value("route", Json::object());
  std::set<std::string> rule_set_tags;
  for (const auto& r : route.value("rule_set", Json::array())) {
    const std::string tag = string_or_empty(r, "tag");
    // Unlike the other sections, an empty rule-set tag is still inserted, so two rule sets without
    // tags are reported as duplicates.
    if (!rule_set_tags.insert(tag).second) problems.push_back("duplicate rule set tag " + tag);
    const std::string type = string_or_empty(r, "type");
    if (type != "" && type != "inline" && type != "local" && type != "remote") {
      problems.push_back("rule set " + tag + ": unknown rule-set type " + type);
    }
    if (type == "local") {
      std::error_code ec;
      // The path must name an existing regular file on this machine; the error code keeps a
      // filesystem failure from throwing and makes it count as missing.
      if (!fs::is_regular_file(string_or_empty(r, "path"), ec)) {
        problems.push_back("rule set " + tag + ": local path missing: " + string_or_empty(r, "path"));
      }
    } else if (type == "remote") {
      if (string_or_empty(r, "url").empty()) problems.push_back("rule set " + tag + ": remote without url");
      // This check relies on outbound_tags being complete, which is why all outbounds and
      // endpoints are gathered above before any rule set is read.
      const Json* d = field(r, "download_detour");
      if (d && (!d->is_string() || !outbound_tags.contains(d->get<std::string>()))) {
        problems.push_back("rule set " + tag + ": download_detour names no outbound");
      }
    }
  }

  // Every reference to an outbound must be a string naming a collected outbound or endpoint tag;
  // any other JSON value is reported in its compact form.
  const auto need_outbound = [&](const Json& value, const std::string& where) {
    if (!value.is_string() || !outbound_tags.contains(value.get<std::string>())) {
      problems.push_back(where + " names no outbound: " + to_compact(value));
    }
  };
  // A DNS reference is either a bare server tag or an object whose "server" member is that tag; an
  // object without one yields null and is reported.
  const auto need_dns = [&](const Json& value, const std::string& where) {
    const Json& name = value.is_object() ? value.value("server", Json()) : value;
    if (!name.is_string() || !dns_tags.contains(name.get<std::string>())) {
      problems.push_back(where + " names no dns server: " + to_compact(value));
    }
  };
  // A rule without rule_set is fine; a single value is checked as a one-item list, so "rule_set":
  // "x" and "rule_set": ["x"] are treated alike.
  const auto need_rule_sets = [&](const Json& rule, const std::string& where) {
    const Json* rs = field(rule, "rule_set");
    if (rs == nullptr) return;
    const Json list = rs->is_array() ? *rs : Json::array({*rs});
    for (const auto& name : list) {
      if (!name.is_string() || !rule_set_tags.contains(name.get<std::string>())) {
        problems.push_back(where + " names no rule set: " + to_compact(name));
      }
    }
  };

  for (const auto& o : outbounds) {
    const std::string tag = string_or_empty(o, "tag");
    const std::string type = string_or_empty(o, "type");
    check_port(o, "outbound " + tag, problems);
    if (type == "selector" || type == "urltest") {
      const Json members = o.value("outbounds", Json::array());
      // A selector or urltest with no members is reported, and each member must name a known
      // outbound.
      if (members.empty()) problems.push_back(type + " " + tag + " has no members");
      for (const auto& m : members) need_outbound(m, type + " " + tag + " member");
      // A default is compared as JSON with the member values, so it must match one of the listed
      // entries exactly.
      if (const Json* d = field(o, "default")) {
        if (std::find(members.begin(), members.end(), *d) == members.end()) {
          problems.push_back(type + " " + tag + " default is not a member");
        }
      }
    }
    if (const Json* r = field(o, "domain_resolver")) need_dns(*r, "outbound " + tag + " domain_resolver");
    if (const Json* d = field(o, "detour")) need_outbound(*d, "outbound " + tag + " detour");
    if (const Json* t = field(o, "transport")) {
      static const std::set<std::string> kTransports = {"http", "ws", "quic", "grpc", "httpupgrade"};
      if (!t->is_object() || !kTransports.contains(string_or_empty(*t, "type"))) {
        problems.push_back("outbound " + tag + ": unknown transport type: " + to_compact(*t));
      }
    }
    // REALITY is checked only when tls is an object that has a reality member.
    if (const Json* tls = field(o, "tls"); tls && tls->is_object()) {
      if (const Json* reality = field(*tls, "reality")) {
        const std::string key = string_or_empty(*reality, "public_key");
        const std::string short_id = string_or_empty(*reality, "short_id");
        if (key.empty()) {
          problems.push_back("outbound " + tag + ": REALITY without public_key");
        } else if (raw_url_base64_decoded_size(key) != 32) {
          problems.push_back("outbound " + tag + ": REALITY public_key is not 32 bytes of unpadded base64url");
        }
        // An empty short_id passes; otherwise it must be an even count of at most 16 hex digits,
        // for example "0a1b" passes and "abc" fails.
        if (short_id.size() % 2 != 0 || short_id.size() > 16 || !all_in(short_id, "0123456789abcdefABCDEF")) {
          problems.push_back("outbound " + tag + ": REALITY short_id is not hex of at most 8 bytes");
        }
      }
    }
    if (type == "shadowsocks") {
      const std::string method = string_or_empty(o, "method");
      static const std::set<std::string> kMethods = {
          "none", "aes-128-gcm", "aes-192-gcm", "aes-256-gcm", "chacha20-ietf-poly1305", "xchacha20-ietf-poly1305",
          "2022-blake3-aes-128-gcm", "2022-blake3-aes-256-gcm", "2022-blake3-chacha20-poly1305", "aes-128-ctr",
          "aes-192-ctr", "aes-256-ctr", "aes-128-cfb", "aes-192-cfb", "aes-256-cfb", "rc4-md5", "chacha20-ietf",
          "xchacha20"};
      if (!kMethods.contains(method)) problems.push_back("outbound " + tag + ": unknown Shadowsocks method " + method);
      // Only the three 2022 methods set a key size; 16 bytes for the 128-bit AES one and 32 for
      // the other two, while n stays 0 for older methods, whose passwords are not checked.
      const bool chacha = method == "2022-blake3-chacha20-poly1305";
      const std::size_t n = method == "2022-blake3-aes-128-gcm" ? 16
                            : method == "2022-blake3-aes-256-gcm" || chacha ? 32
                                                                           : 0;
      if (n != 0) {
        // One key, or for the AES methods a ":"-joined list; each exactly n bytes.
        std::vector<std::string> keys;
        // The added ":" makes an empty password yield one empty key, which then fails the size
        // check; without it getline would yield no keys and all_of would pass. For example "k1:k2"
        // yields "k1" and "k2".
        std::istringstream parts(string_or_empty(o, "password") + ":");
        for (std::string key; std::getline(parts, key, ':');) keys.push_back(key);
        const bool sized = std::all_of(keys.begin(), keys.end(),
                                       [&](const std::string& key) { return base64_decoded_size(key) == n; });
        // Every key must decode to n bytes, and the chacha method takes exactly one key, while the
        // AES methods may list several.
        if (!sized || (chacha && keys.size() != 1)) {
          problems.push_back("outbound " + tag + ": Shadowsocks-2022 keys are not " + std::to_string(n) + " bytes");
        }
      }
    }
  }

  // DNS server references are checked only after all outbound and DNS tags are known, so a server
  // may name a detour or resolver defined anywhere in the configuration.
  for (const auto& s : dns.value("servers", Json::array())) {
    const std::string tag = string_or_empty(s, "tag");
    check_port(s, "dns server " + tag, problems);
    if (const Json* d = field(s, "detour")) need_outbound(*d, "dns server " + tag + " detour");
    if (const Json* r = field(s, "domain_resolver")) need_dns(*r, "dns server " + tag + " domain_resolver");
  }
  for (const auto& r : dns.value("rules", Json::array())) {
    if (const Json* s = field(r, "server")) need_dns(*s, "dns rule server");
    need_rule_sets(r, "dns rule");
  }
  if (const Json* f = field(dns, "final")) need_dns(*f, "dns final");

  for (const auto& r : route.value("rules", Json::array())) {
    if (const Json* o = field(r, "outbound")) need_outbound(*o, "route rule outbound");
    need_rule_sets(r, "route rule");
  }
  if (const Json* f = field(route, "final")) need_outbound(*f, "route final");
  if (const Json* r = field(route, "default_domain_resolver")) need_dns(*r, "route default_domain_resolver");

  // Inbounds are checked only for duplicate non-empty tags; nothing in this check refers to them.
  std::set<std::string> inbound_tags;
  for (const auto& i : config.value("inbounds", Json::array())) {
    const std::string tag = string_or_empty(i, "tag");
    if (!tag.empty() && !inbound_tags.insert(tag).second) problems.push_back("duplicate inbound tag " + tag);
  }
  return problems;
}

}  // namespace tarv::render_test
