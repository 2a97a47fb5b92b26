#include "singbox/render/pipeline.h"

#include "core/log.h"
#include "core/values.h"
#include "singbox/render/common.h"
#include "singbox/render/outbound_checks.h"
#include "singbox/render/outbounds.h"
#include "singbox/render/secure_dns.h"
#include "singbox/render/selectors.h"
#include "singbox/render/tun_rules.h"

#include <algorithm>
#include <set>
#include <unordered_set>

namespace tarv::singbox {
namespace {

// Tags of the groups the renderer creates or fills and of the outbounds they
// list; a node must not take them, whether the template has them or not.
constexpr const char* kReservedTags[] = {"selectorMain", "selectorOther", "selectorAD", "selectorPrivacy",
                                         "auto", "node-select", "direct", "block"};

void skip_warning(std::string_view tag, std::string_view reason) {
  // Quoted: the tag comes from the back end and may hold control characters.
  log::warn(kLogTarget, "[sing-box] Skipped node " + to_compact(Json(std::string(tag))) + ": " + std::string(reason));
}

constexpr const char* kTakenTag = "tag is taken by the template or by a group the renderer fills";

constexpr std::string_view kBuiltTypes[] = {"http",   "socks",  "vmess",     "vless",
                                            "trojan", "anytls", "hysteria2", "shadowsocks"};

bool has_builder(std::string_view type) {
  return std::find(std::begin(kBuiltTypes), std::end(kBuiltTypes), type) != std::end(kBuiltTypes);
}

std::optional<Json> build_outbound(const std::string& type, Credential credential, std::string_view tag,
                                   std::string_view server, std::int64_t port, const Json& node,
                                   const RenderOptions& options) {
  if (type == "http") return build_http(std::move(credential), tag, server, port);
  if (type == "socks") return build_socks(std::move(credential), tag, server, port);
  if (type == "vmess") return build_vmess(std::move(credential), tag, server, port, node);
  if (type == "vless") return build_vless(std::move(credential), tag, server, port, node);
  if (type == "trojan") return build_trojan(std::move(credential), tag, server, port, node);
  if (type == "anytls") return build_anytls(std::move(credential), tag, server, port, node);
  if (type == "hysteria2") return build_hysteria(std::move(credential), tag, server, port, node);
  if (type == "shadowsocks") {
    return build_shadowsocks(std::move(credential), tag, server, port, node, options.current_year,
                             options.server_key_material);
  }
  return std::nullopt;
}

// sing-box refuses a group without members; one the nodes were to fill is
// given "direct" when every node was skipped.
void fill_empty_group(std::vector<Json>& outbounds, std::string_view tag) {
  for (Json& object : outbounds) {
    if (!has_tag(object, tag)) continue;
    Json& members = object["outbounds"];
    if (!members.is_array() || members.empty()) members = Json::array({"direct"});
    return;
  }
}

// Characters of a string in the writer's output, quotes left out.
std::size_t escaped_size(const std::string& text) {
  std::size_t size = text.size();
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '"' || byte == '\\' || byte == '\b' || byte == '\f' || byte == '\n' || byte == '\r' || byte == '\t') {
      size += 1;
    } else if (byte < 0x20) {
      size += 5;  // \u00XX
    }
  }
  return size;
}

std::size_t decimal_digits(std::uint64_t value) {
  std::size_t digits = 1;
  for (; value >= 10; value /= 10) ++digits;
  return digits;
}

// Length of the indented text the writer gives for `value` at `indent`. Only
// a reservation hint: were it off, the text would grow once more, never differ.
std::size_t indented_size(const Json& value, std::size_t indent) {
  const std::size_t inner = indent + 2;
  switch (value.type()) {
    case Json::value_t::object: {
      if (value.empty()) return 2;
      std::size_t size = 2 + (value.size() - 1) * 2 + 1 + indent + 1;  // "{\n", ",\n"s, "\n", "}"
      for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
        size += inner + 1 + escaped_size(key) + 3 + indented_size(member, inner);  // "key": value
      }
      return size;
    }
    case Json::value_t::array: {
      if (value.empty()) return 2;
      std::size_t size = 2 + (value.size() - 1) * 2 + 1 + indent + 1;
      for (const auto& item : value.get_ref<const Json::array_t&>()) size += inner + indented_size(item, inner);
      return size;
    }
    case Json::value_t::string: return 2 + escaped_size(value.get_ref<const std::string&>());
    case Json::value_t::boolean: return value.get<bool>() ? 4 : 5;
    case Json::value_t::null: return 4;
    case Json::value_t::number_unsigned: return decimal_digits(value.get<std::uint64_t>());
    case Json::value_t::number_integer: {
      const auto v = value.get<std::int64_t>();
      return v < 0 ? 1 + decimal_digits(0 - static_cast<std::uint64_t>(v)) : decimal_digits(static_cast<std::uint64_t>(v));
    }
    default: return value.dump().size();  // floats and the rest are rare
  }
}

// The configuration as indented JSON and one "\n", in a text sized once: a
// text of megabytes grown by doubling touches about twice its pages, and
// fresh pages cost more than the walk that sizes it.
std::string indented_text(const Json& root) {
  std::string text;
  text.reserve(indented_size(root, 0) + 1);
  nlohmann::detail::serializer<Json>(nlohmann::detail::output_adapter<char, std::string>(text), ' ',
                                     Json::error_handler_t::strict)
      .dump(root, true, false, 2);
  text.push_back('\n');
  return text;
}

// The package's "node" array, object entries only, in package order.
std::vector<const Json*> package_nodes(const Json& package) {
  std::vector<const Json*> nodes;
  if (const Json* list = field(package, "node"); list != nullptr && list->is_array()) {
    for (const auto& node : *list) {
      if (node.is_object()) nodes.push_back(&node);
    }
  }
  return nodes;
}

// The selection's node when the package has it, else the package's first id.
std::optional<std::string> chosen_node_id(const std::vector<const Json*>& nodes,
                                          const store::UserSelection& selection) {
  if (selection.node_id) {
    const std::string wanted(trim_white_space(*selection.node_id));
    if (!wanted.empty()) {
      for (const Json* node : nodes) {
        if (get_string_value(*node, "id") == wanted) return wanted;
      }
    }
  }
  for (const Json* node : nodes) {
    if (auto id = get_string_value(*node, "id")) return id;
  }
  return std::nullopt;
}

using TagSet = std::set<std::string, std::less<>>;

// Tags of the template's object outbounds.
TagSet outbound_tags(const Json& root) {
  TagSet tags;
  if (const Json* list = field(root, "outbounds"); list != nullptr && list->is_array()) {
    for (const auto& outbound : *list) {
      if (!outbound.is_object()) continue;
      if (auto tag = tag_of(outbound)) tags.insert(std::move(*tag));
    }
  }
  return tags;
}

// Tags no node may take: the renderer's groups and builtins, the template's
// outbounds and endpoints.
TagSet taken_tags(const Json& root, const TagSet& template_outbound_tags) {
  TagSet blocked(std::begin(kReservedTags), std::end(kReservedTags));
  blocked.insert(template_outbound_tags.begin(), template_outbound_tags.end());
  if (const Json* endpoints = field(root, "endpoints"); endpoints != nullptr && endpoints->is_array()) {
    for (const auto& endpoint : *endpoints) {
      if (auto tag = tag_of(endpoint)) blocked.insert(std::move(*tag));
    }
  }
  return blocked;
}

struct NodeOutbounds {
  std::vector<Json> outbounds;  // in emission order
  std::vector<std::string> tags;
  std::unordered_set<std::string> emitted;
  std::vector<std::pair<std::string, std::string>> skipped;  // (tag, reason) worth a warning
  // Why the chosen node left no outbound. Nothing of the node's credential goes into it.
  std::optional<std::string> chosen_dropped;
};

// sing-box refuses a whole configuration over one bad outbound (a repeated
// tag, a tag of a group, or what outbound_refusal names), so such nodes are
// left out; the first node with a tag wins.
NodeOutbounds build_node_outbounds(const Json& package, const std::vector<const Json*>& nodes, const TagSet& blocked,
                                   const std::optional<std::string>& chosen,
                                   const std::optional<std::string>& local_resolver, const RenderOptions& options) {
  NodeOutbounds out;
  const auto dropped = [&](const std::string& tag, std::string reason) {
    if (!out.chosen_dropped && chosen && tag == *chosen) out.chosen_dropped = std::move(reason);
  };
  // compare_node_ids order, with each id read once instead of per comparison.
  std::vector<std::pair<std::string, const Json*>> keyed;
  keyed.reserve(nodes.size());
  for (const Json* node : nodes) keyed.emplace_back(get_string_value(*node, "id").value_or(""), node);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const auto package_uuid = get_string_value(package, "uuid");
  for (const auto& [tag, node] : keyed) {
    if (tag.empty()) continue;
    const auto raw_type = string_value_view(*node, "type");
    if (!raw_type) {
      dropped(tag, "it has no type");
      continue;
    }
    const std::string type = lower_case(*raw_type);
    Credential credential = get_string_value(*node, "uuid");
    if (!credential) credential = package_uuid;
    const bool has_credential = credential.has_value();
    const auto server = string_value_view(*node, "address");
    if (!server) {
      dropped(tag, "it has no address");
      continue;
    }
    const auto port = integer_value(field(*node, "client_port"));
    if (!port) {
      dropped(tag, "its port is not a number");
      continue;
    }
    if (!has_credential && type != "vmess" && type != "vless") {
      dropped(tag, "it has no credential");
      continue;
    }
    auto outbound = build_outbound(type, std::move(credential), tag, *server, *port, *node, options);
    if (!outbound) {
      if (!has_builder(type)) {
        dropped(tag, "type " + to_compact(Json(type)) + " is not supported");
      } else {
        dropped(tag, has_credential ? "its " + type + " settings are incomplete" : "it has no credential");
      }
      continue;
    }

    if (blocked.contains(tag)) {
      dropped(tag, kTakenTag);
      out.skipped.emplace_back(tag, kTakenTag);
      continue;
    }
    if (out.emitted.contains(tag)) {
      out.skipped.emplace_back(tag, "tag is already used by another node");
      continue;
    }
    if (auto reason = outbound_refusal(*outbound)) {
      dropped(tag, *reason);
      out.skipped.emplace_back(tag, std::move(*reason));
      continue;
    }
    out.emitted.insert(tag);

    apply_outbound_domain_resolver(*outbound, local_resolver);
    out.tags.push_back(tag);  // the outbound's tag, as the builder wrote it
    out.outbounds.push_back(std::move(*outbound));
  }
  return out;
}

// Split and global send traffic to a node outbound that was emitted: the
// chosen node's, else the package's first one; a group or "direct"/"block"
// of the same name would make the VPN circular, a block or a bypass.
std::optional<std::string> emitted_node_target(const std::optional<std::string>& chosen,
                                               const std::vector<const Json*>& nodes,
                                               const std::unordered_set<std::string>& emitted) {
  if (chosen && emitted.contains(*chosen)) return chosen;
  for (const Json* node : nodes) {
    if (auto id = get_string_value(*node, "id"); id && emitted.contains(*id)) return id;
  }
  return std::nullopt;
}

}  // namespace

ConnectionMode connection_mode_from_key(std::string_view mode_key) {
  if (mode_key == "mode.direct") return ConnectionMode::Direct;
  if (mode_key == "mode.split") return ConnectionMode::Split;
  if (mode_key == "mode.global") return ConnectionMode::Global;
  return ConnectionMode::Smart;
}

const char* connection_mode_key(ConnectionMode mode) {
  switch (mode) {
    case ConnectionMode::Direct: return "mode.direct";
    case ConnectionMode::Split: return "mode.split";
    case ConnectionMode::Global: return "mode.global";
    case ConnectionMode::Smart: break;
  }
  return "mode.smart";
}

const Json* resolve_package_from_login_data(const Json& login_data, std::optional<std::int64_t> product_sid) {
  const Json* packages = field(login_data, "packages");
  if (packages == nullptr || !packages->is_array()) return nullptr;
  if (product_sid) {
    for (const auto& package : *packages) {
      if (package.is_object() && integer_value(field(package, "sid")) == product_sid) return &package;
    }
  }
  for (const auto& package : *packages) {
    if (!package.is_object()) continue;
    const Json* nodes = field(package, "node");
    if (nodes != nullptr && nodes->is_array() && !nodes->empty()) return &package;
  }
  for (const auto& package : *packages) {
    if (package.is_object()) return &package;
  }
  return nullptr;
}

std::string render_region(std::string_view usage_region) {
  if (usage_region == "mainland-china" || usage_region == "russia" || usage_region == "iran" ||
      usage_region == "other") {
    return std::string(usage_region);
  }
  return "other";
}

Result<std::optional<RenderedRuntimeConfig>> render_runtime_config_from_template(
    const Json& login_data, const store::Settings& settings, const store::UserSelection& selection,
    Json root, const RenderOptions& options) {
  // 1-3: package, template, nodes.
  const Json* package = resolve_package_from_login_data(login_data, selection.product_sid);
  if (package == nullptr) return std::optional<RenderedRuntimeConfig>{};
  if (!root.is_object()) return fail("SINGBOX_TEMPLATE_INVALID", "Template root must be a JSON object");
  const std::vector<const Json*> nodes = package_nodes(*package);

  // 4-6: mode, chosen node, the facts reported with the text.
  RenderedRuntimeConfig result;
  result.mode = connection_mode_from_key(selection.mode_key);
  result.node_count = nodes.size();
  result.node_id = chosen_node_id(nodes, selection);
  result.region = render_region(settings.usage_region);
  result.ad_block = settings.ad_block_primary_enabled ? "on" : "off";
  result.privacy = settings.privacy_protection_enabled ? "on" : "off";
  if (const auto dns = trim_white_space(settings.secure_dns); !dns.empty()) result.secure_dns = std::string(dns);

  // 7: TUN inbound.
  apply_tun_inbound(root, options);

  // 8-9: template outbounds and the local resolver.
  std::vector<Json> outbounds;
  if (const Json* list = field(root, "outbounds"); list != nullptr && list->is_array()) {
    outbounds.reserve(list->size() + nodes.size() + 2);  // and the nodes and builtins to come
    for (const auto& item : *list) {
      if (item.is_object()) outbounds.push_back(item);
    }
  }
  std::optional<std::string> local_resolver;
  if (const Json* dns = field(root, "dns"); dns != nullptr) {
    if (const Json* servers = field(*dns, "servers"); servers != nullptr && servers->is_array()) {
      for (const auto& server : *servers) {
        if (!server.is_object()) continue;
        const auto type = get_string_value(server, "type");
        auto tag = tag_of(server);
        if (type && lower_case(*type) == "udp" && tag) {
          local_resolver = std::move(tag);
          break;
        }
      }
    }
  }

  // 10: node outbounds, each skip worth a warning logged.
  TagSet template_outbound_tags = outbound_tags(root);
  NodeOutbounds built = build_node_outbounds(*package, nodes, taken_tags(root, template_outbound_tags),
                                             result.node_id, local_resolver, options);
  for (const auto& [tag, reason] : built.skipped) skip_warning(tag, reason);
  const std::unordered_set<std::string>& emitted = built.emitted;
  const std::vector<std::string>& node_tags = built.tags;
  outbounds.insert(outbounds.end(), std::make_move_iterator(built.outbounds.begin()),
                   std::make_move_iterator(built.outbounds.end()));

  // 11-12: node tags into the template's groups.
  const bool in_main = inject_node_ids_by_tag(outbounds, "selectorMain", node_tags);
  const bool in_auto = inject_node_ids_by_tag(outbounds, "auto", node_tags);
  if (in_auto) fill_empty_group(outbounds, "auto");
  if (!in_main && !in_auto && inject_node_ids_by_tag(outbounds, "node-select", node_tags)) {
    fill_empty_group(outbounds, "node-select");
  }

  // Selectors list "direct" and "block"; sing-box refuses a member that names
  // no outbound, so a template without them gets the plain ones.
  TagSet& tags = template_outbound_tags;  // and the builtins added here
  for (const char* builtin : {"direct", "block"}) {
    if (!tags.contains(builtin)) {
      outbounds.push_back(Json{{"tag", builtin}, {"type", builtin}});
      tags.insert(builtin);
    }
  }
  const auto has_outbound = [&](const std::string& tag) { return tags.contains(tag) || emitted.contains(tag); };
  root["outbounds"] = Json::array_t(std::move(outbounds));

  // 13: selector groups.
  const auto target = emitted_node_target(result.node_id, nodes, emitted);
  const std::string node_target = target.value_or("direct");
  if (result.node_id && target != result.node_id &&
      (result.mode == ConnectionMode::Split || result.mode == ConnectionMode::Global)) {
    log::warn(kLogTarget, "[sing-box] Chosen node " + to_compact(Json(*result.node_id)) + " was not rendered (" +
                              built.chosen_dropped.value_or("it was left out") + "); using " +
                              to_compact(Json(node_target)) + " instead");
  }
  const bool has_auto = has_outbound("auto");
  const std::string smart_default = has_auto ? "auto" : "direct";
  std::string main_default = "direct";
  std::string other_default = "direct";
  switch (result.mode) {
    case ConnectionMode::Direct: break;
    case ConnectionMode::Split: main_default = node_target; break;
    case ConnectionMode::Smart: main_default = smart_default; break;
    case ConnectionMode::Global:
      main_default = node_target;
      other_default = node_target;
      break;
  }
  // "auto" is only listed when it exists, for the same reason as above.
  std::vector<std::string> main_members;
  if (has_auto) main_members.push_back("auto");
  main_members.push_back("direct");
  main_members.insert(main_members.end(), node_tags.begin(), node_tags.end());
  std::vector<std::string> other_members{"selectorMain"};
  if (has_auto) other_members.push_back("auto");
  other_members.push_back("direct");
  other_members.insert(other_members.end(), node_tags.begin(), node_tags.end());
  std::vector<SelectorRule> rules;
  rules.push_back({"selectorMain", main_default, std::move(main_members)});
  rules.push_back({"selectorOther", other_default, std::move(other_members)});
  rules.push_back({"selectorAD", settings.ad_block_primary_enabled ? "block" : "direct", {"direct", "block"}});
  rules.push_back({"selectorPrivacy", settings.privacy_protection_enabled ? "block" : "direct", {"direct", "block"}});
  apply_selector_rules(root, std::move(rules));

  // 14: DNS servers, object entries only.
  if (root.contains("dns") && root["dns"].is_object()) {
    Json& dns = root["dns"];
    if (dns.contains("servers") && dns["servers"].is_array()) {
      Json objects = Json::array();
      for (const auto& server : dns["servers"]) {
        if (server.is_object()) objects.push_back(server);
      }
      if (!objects.empty()) dns["servers"] = std::move(objects);
    }
  }

  // 15-16: secure DNS, rule sets.
  if (auto applied = apply_secure_dns(root, result.secure_dns); !applied) return fail(applied.error());
  localize_rule_sets(root, options);

  // 17-18: cache file and control API.
  Json experimental =
      root.contains("experimental") && root["experimental"].is_object() ? root["experimental"] : Json::object();
  Json cache_file = experimental.contains("cache_file") && experimental["cache_file"].is_object()
                        ? experimental["cache_file"]
                        : Json::object();
  cache_file["enabled"] = true;
  cache_file["path"] = path_to_string(options.app_data_dir / "sing-box" / "cache" / "cache.db");
  experimental["cache_file"] = std::move(cache_file);
  Json clash_api = experimental.contains("clash_api") && experimental["clash_api"].is_object()
                       ? experimental["clash_api"]
                       : Json::object();
  clash_api["external_controller"] =
      options.clash_api_external_controller.value_or(options.control_api_default_address);
  if (options.clash_api_secret) {
    clash_api["secret"] = *options.clash_api_secret;
  } else {
    clash_api.erase("secret");
  }
  experimental["clash_api"] = std::move(clash_api);
  root["experimental"] = std::move(experimental);

  // 19-20: text and facts.
  try {
    result.config_text = indented_text(root);
  } catch (const Json::exception& e) {
    return fail("SINGBOX_TEMPLATE_INVALID", "Failed to encode rendered sing-box config",
                Json{{"reason", e.what()}});
  }
  result.sid = integer_value(field(*package, "sid"));
  return std::optional<RenderedRuntimeConfig>(std::move(result));
}

std::optional<std::string> render_node_target(const Json& login_data, const store::UserSelection& selection,
                                              const Json& template_root, const RenderOptions& options) {
  const Json* package = resolve_package_from_login_data(login_data, selection.product_sid);
  if (package == nullptr) return std::nullopt;
  const std::vector<const Json*> nodes = package_nodes(*package);
  const auto chosen = chosen_node_id(nodes, selection);
  const NodeOutbounds built = build_node_outbounds(
      *package, nodes, taken_tags(template_root, outbound_tags(template_root)), chosen, std::nullopt, options);
  return emitted_node_target(chosen, nodes, built.emitted);
}

}  // namespace tarv::singbox
