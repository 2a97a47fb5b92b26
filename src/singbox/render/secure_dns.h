#pragma once
// The user's DNS-over-TLS server as the configuration's "dns_secure" server,
// and the DNS server that resolves node server names.
#include "core/app_error.h"
#include "core/json.h"

#include <optional>
#include <string>
#include <vector>

namespace tarv::singbox {

// The rule's "rule_set" as a list of names (a string or an array of strings).
std::vector<std::string> rule_set_names(const Json& rule);

// Adds the secure DNS server and routes the DNS queries of every rule set sent
// to "selectorMain" through it. On error the configuration is unchanged.
Status apply_secure_dns(Json& root, const std::optional<std::string>& secure_dns);

// Names `resolver_tag` as the outbound's "domain_resolver" unless it has one.
void apply_outbound_domain_resolver(Json& outbound, const std::optional<std::string>& resolver_tag);

}  // namespace tarv::singbox
