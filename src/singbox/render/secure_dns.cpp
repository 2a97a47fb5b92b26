/*
 * Validates the user's secureDns text and adds it to the configuration as a DNS-over-TLS server
 * tagged "dns_secure". apply_secure_dns trims the text and splits host and port, requiring
 * brackets for an IPv6 address with a port. It then checks the port and the host. For a host name
 * it picks a resolver tag from the template's DNS servers. The new server goes first in the server
 * list, and any older "dns_secure" entry is dropped. It then adds a DNS rule for each rule set the
 * route sends to "selectorMain" that no secure rule already covers. The DNS object is edited as a
 * copy and stored into the root only at the end. apply_outbound_domain_resolver separately names a
 * resolver on an outbound that has a server but no resolver of its own.
 */
#include "singbox/render/secure_dns.h"

#include "core/values.h"
#include "singbox/render/common.h"

#include <arpa/inet.h>

#include <algorithm>

namespace tarv::singbox {
namespace {

constexpr const char* kSecureTag = "dns_secure";

// Errors in the user's text all share the code SINGBOX_SECURE_DNS_INVALID.
AppError invalid(std::string_view message, std::optional<Json> details = std::nullopt) {
  return app_error("SINGBOX_SECURE_DNS_INVALID", message, std::move(details));
}

constexpr const char* kFormMessage = "secureDns should be host or host:port, without URL scheme";

bool all_digits(std::string_view text) {
  // Empty text is not all digits, so an empty port is rejected like a non-numeric one.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The parser reads up to the first NUL; a text holding one is no address.
bool is_ipv4(const std::string& host) {
  // The buffer only receives the parsed bytes; only the return value is used.
  unsigned char buffer[4];
  return host.find('\0') == std::string::npos && inet_pton(AF_INET, host.c_str(), buffer) == 1;
}

bool is_ipv6(const std::string& host) {
  unsigned char buffer[16];
  return host.find('\0') == std::string::npos && inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

bool is_ip_address(const std::string& host) { return is_ipv4(host) || is_ipv6(host); }

// The names sing-box's resolver looks up: dot-separated labels of 1-63
// letters, digits, "-" or "_", no label beginning with "-" nor ending with
// it, at least one character that is not a digit, an optional final dot.
bool is_host_name(std::string_view name) {
  // A 254-character name is allowed only when it ends in a dot, which keeps names at 253
  // characters without the trailing dot.
  if (name.empty() || name.size() > 254 || (name.size() == 254 && name.back() != '.')) return false;
  char last = '.';
  bool non_numeric = false;
  std::size_t label = 0;
  for (const char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') {
      non_numeric = true;
      ++label;
    } else if (c >= '0' && c <= '9') {
      ++label;
    } else if (c == '-') {
      // A "-" at the start of a label is rejected; `last` starts as '.', so this also covers the
      // first character of the name.
      if (last == '.') return false;
      non_numeric = true;
      ++label;
    } else if (c == '.') {
      // Rejects empty labels, as in "a..b" or ".a", labels ending in "-", and labels over 63
      // characters, all at the dot that closes them.
      if (last == '.' || last == '-' || label == 0 || label > 63) return false;
      label = 0;
    } else {
      return false;
    }
    last = c;
  }
  // The last label has no dot after it, so it is checked here; a trailing dot leaves label at 0,
  // which passes. "dns.example" passes, while "1.2.3" fails for having only digits.
  return last != '-' && label <= 63 && non_numeric;
}

struct HostPort {
  std::string host;
  std::optional<std::string> port;
  // Records that the host was written in brackets, so a bracketed name can be rejected later while
  // a bracketed address is accepted.
  bool bracketed = false;
};

// Host and port text; a port is checked by the caller, so "host:" and
// "host:x" reach it with the text after the colon.
Result<HostPort> split_host_port(std::string_view text) {
  // In bracket form the host is the trimmed text up to the first "]". "[::1]" and "[::1]:" give no
  // port, while "[::1]x" is rejected.
  if (text.starts_with("[")) {
    const auto close = text.find(']');
    if (close == std::string_view::npos) return fail(invalid(kFormMessage));
    HostPort out{std::string(trim_white_space(text.substr(1, close - 1))), std::nullopt, true};
    const auto rest = text.substr(close + 1);
    if (rest.empty() || rest == ":") return out;
    if (!rest.starts_with(":")) return fail(invalid(kFormMessage));
    out.port = std::string(rest.substr(1));
    return out;
  }
  const auto colons = std::count(text.begin(), text.end(), ':');
  const auto last = text.rfind(':');
  // With exactly one colon the text is host:port, so "dns.example:853" gives host "dns.example"
  // and port "853". The port text is not trimmed here.
  if (colons == 1) {
    return HostPort{std::string(trim_white_space(text.substr(0, last))), std::string(text.substr(last + 1))};
  }
  // A whole text that is one IPv6 address has no port.
  if (colons > 1 && !is_ipv6(std::string(text)) && all_digits(text.substr(last + 1))) {
    // For example, "a:b:853" is not an IPv6 address and ends in digits after a colon, so it lands
    // here.
    return fail(invalid("IPv6 with port must use bracket form, e.g. [2001:db8::1]:853"));
  }
  // With no colon, or several colons without a trailing number, the whole already-trimmed text is
  // the host.
  return HostPort{std::string(text), std::nullopt};
}

// Copies the objects of an array, skipping other items; a null or non-array value gives an empty
// list.
std::vector<Json> objects_of(const Json* list) {
  std::vector<Json> out;
  if (list == nullptr || !list->is_array()) return out;
  for (const auto& item : *list) {
    if (item.is_object()) out.push_back(item);
  }
  return out;
}

// True when the rule's outbound is "selectorMain", or is a list containing it, after trimming.
bool names_selector_main(const Json* outbound) {
  if (outbound == nullptr) return false;
  if (outbound->is_string()) return trim_white_space(outbound->get_ref<const std::string&>()) == "selectorMain";
  if (outbound->is_array()) {
    const auto list = trimmed_string_list(*outbound);
    return std::find(list.begin(), list.end(), "selectorMain") != list.end();
  }
  return false;
}

}  // namespace

std::vector<std::string> rule_set_names(const Json& rule) {
  const Json* value = field(rule, "rule_set");
  if (value == nullptr) return {};
  if (value->is_string()) {
    if (auto text = trimmed_string(value)) return {*text};
    return {};
  }
  if (value->is_array()) return trimmed_string_list(*value);
  return {};
}

Status apply_secure_dns(Json& root, const std::optional<std::string>& secure_dns) {
  // An absent setting leaves the configuration untouched, while a present but blank one is an
  // error.
  if (!secure_dns) return {};
  const auto text = trim_white_space(*secure_dns);
  if (text.empty()) return fail(invalid("secureDns is empty"));
  if (text.find("://") != std::string_view::npos) return fail(invalid(kFormMessage));
  auto split = split_host_port(text);
  if (!split) return fail(split.error());
  if (split->host.empty()) return fail(invalid("secureDns server is empty"));

  std::optional<std::int64_t> port;
  if (split->port) {
    std::int64_t value = 0;
    // Accumulation stops once past 65535, so a long digit string cannot overflow. "0", "", "x" and
    // "70000" all end at 0 or above 65535 and fail, while "0853" gives 853.
    if (all_digits(*split->port)) {
      for (char c : *split->port) {
        value = value * 10 + (c - '0');
        if (value > 65535) break;
      }
    }
    if (value == 0 || value > 65535) {
      return fail(invalid("secureDns port must be 1-65535", Json{{"port", *split->port}}));
    }
    port = value;
  }
  // sing-box loads any server text and fails only when it connects: a blank,
  // a path or a name in brackets never resolves.
  const bool is_address = is_ip_address(split->host);
  // Accepts an IP address, bracketed or not, or a valid host name without brackets; anything else
  // is the form error.
  if (!is_address && (split->bracketed || !is_host_name(split->host))) return fail(invalid(kFormMessage));
  const bool is_domain = !is_address;

  // Works on a copy of "dns", so an error return below leaves the root as it was.
  Json dns = root.contains("dns") && root["dns"].is_object() ? root["dns"] : Json::object();
  const std::vector<Json> servers = objects_of(field(dns, "servers"));

  std::optional<std::string> resolver;
  for (const auto& server : servers) {
    // A server tagged "dns_resolver" is preferred wherever it sits in the list.
    if (tag_of(server) == "dns_resolver") resolver = "dns_resolver";
  }
  if (!resolver) {
    for (const auto& server : servers) {
      // Otherwise the first tagged server that is not the secure server itself is used.
      if (auto tag = tag_of(server); tag && *tag != kSecureTag) {
        resolver = *tag;
        break;
      }
    }
  }
  // Only a host name needs a resolver; an IP address is used as it stands.
  if (is_domain && !resolver) {
    return fail(app_error("SINGBOX_SECURE_DNS_RESOLVER_MISSING",
                          "secureDns is a domain but dns.domain_resolver is unavailable in template"));
  }

  Json server = Json::object();
  server["detour"] = "selectorMain";
  if (is_domain) server["domain_resolver"] = *resolver;
  server["server"] = split->host;
  if (port) server["server_port"] = *port;
  server["tag"] = kSecureTag;
  server["tls"] = Json::object();
  server["type"] = "tls";

  // The new server goes first, and the other servers keep their order. An earlier "dns_secure"
  // entry is dropped, so applying this again never duplicates it.
  Json new_servers = Json::array({server});
  for (const auto& existing : servers) {
    if (tag_of(existing) != kSecureTag) new_servers.push_back(existing);
  }

  const Json* rules_value = field(dns, "rules");
  // Records whether the template had a rules array, so rules are rewritten only when there were
  // some or new ones are added.
  const bool had_rules = rules_value != nullptr && rules_value->is_array();
  std::vector<Json> secure_rules;
  std::vector<Json> other_rules;
  for (auto& rule : objects_of(rules_value)) {
    const Json* target = field(rule, "server");
    const bool secure = target != nullptr && target->is_string() &&
                        trim_white_space(target->get_ref<const std::string&>()) == kSecureTag;
    (secure ? secure_rules : other_rules).push_back(std::move(rule));
  }
  // The rule sets whose DNS queries already go to the secure server.
  std::vector<std::string> covered;
  for (const auto& rule : secure_rules) {
    for (auto& name : rule_set_names(rule)) unique_push(covered, std::move(name));
  }

  std::vector<std::string> proxied;
  // Route rules that send to "selectorMain" name the rule sets whose traffic is proxied.
  if (const Json* route = field(root, "route"); route != nullptr && route->is_object()) {
    for (const auto& rule : objects_of(field(*route, "rules"))) {
      if (!names_selector_main(field(rule, "outbound"))) continue;
      for (auto& name : rule_set_names(rule)) unique_push(proxied, std::move(name));
    }
  }
  bool added = false;
  // For example, with route rule sets "geo-a" and "geo-b" sent to "selectorMain", and an existing
  // secure rule for "geo-a", only {"rule_set":"geo-b","server":"dns_secure"} is added.
  for (const auto& name : proxied) {
    if (std::find(covered.begin(), covered.end(), name) != covered.end()) continue;
    secure_rules.push_back(Json{{"rule_set", name}, {"server", kSecureTag}});
    added = true;
  }

  dns["servers"] = std::move(new_servers);
  if (added || had_rules) {
    // Secure rules come ahead of all other rules, and each group keeps its own order.
    Json rules = Json::array();
    for (auto& rule : secure_rules) rules.push_back(std::move(rule));
    for (auto& rule : other_rules) rules.push_back(std::move(rule));
    dns["rules"] = std::move(rules);
  }
  root["dns"] = std::move(dns);
  return {};
}

void apply_outbound_domain_resolver(Json& outbound, const std::optional<std::string>& resolver_tag) {
  if (!resolver_tag) return;
  // A resolver the outbound already names is kept.
  if (string_value_view(outbound, "domain_resolver")) return;
  // Outbounds without a "server" string are left untouched.
  if (!string_value_view(outbound, "server")) return;
  outbound["domain_resolver"] = *resolver_tag;
}

}  // namespace tarv::singbox
