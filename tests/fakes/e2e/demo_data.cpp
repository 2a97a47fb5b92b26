/*
 * Builds the canned replies the standalone fakes serve, all pointing at loopback ports counted
 * from a base port. node_ports is the one table of node ids and ports: login_reply looks node
 * ports up in it, and the fakes use it to decide which ports accept connects. The template's
 * rule-set URLs, rule_set_names and rule_set_body must agree, because the resource server
 * publishes one body at each /rules/ path the template names.
 */
#include "demo_data.h"

namespace tarv::fakes::demo {

using nlohmann::json;

// With base 47800, the listening nodes get 47810 to 47813 and the offline one 47819.
std::vector<NodePort> node_ports(std::uint16_t base_port) {
  return {
      {"demo-tokyo-1", static_cast<std::uint16_t>(base_port + 10), true},
      {"demo-frankfurt-1", static_cast<std::uint16_t>(base_port + 11), true},
      {"demo-newyork-1", static_cast<std::uint16_t>(base_port + 12), true},
      {"demo-london-1", static_cast<std::uint16_t>(base_port + 13), true},
      // Nothing listens here: the node that never answers.
      {"demo-offline-1", static_cast<std::uint16_t>(base_port + 19), false},
  };
}

namespace {

// Every node gets the common fields. vmess and vless add a uuid, plain TCP and no TLS; trojan adds
// TLS with a server name; any other type carries only the common fields.
json node(const std::string& id, const std::string& name, const std::string& country, const std::string& type,
          std::uint16_t port) {
  json n{{"id", id},          {"name", name},         {"country", country}, {"type", type},
         {"address", "127.0.0.1"}, {"client_port", port}, {"traffic_rate", "1"}};
  if (type == "vmess" || type == "vless") {
    n["uuid"] = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
    n["tls"] = "none";
    n["network"] = "tcp";
  } else if (type == "trojan") {
    n["tls"] = "tls";
    n["snidomain"] = "demo.tarv.test";
  }
  return n;
}

}  // namespace

json login_reply(std::uint16_t base_port) {
  auto ports = node_ports(base_port);
  // Looks a node's port up by id in the same table and gives 0 for an id it does not hold, so a
  // misspelled id below would point at port 0.
  auto port_of = [&](const std::string& id) {
    for (const auto& p : ports) if (p.id == id) return p.port;
    return std::uint16_t{0};
  };
  json standard{
      {"sid", 101},
      {"uuid", "demo-package-standard"},
      {"package_name", "Demo Standard"},
      {"service_remark_name", "Demo plan for trying the client"},
      // Traffic figures in GB, as the back end sends them.
      {"all_traffic", 100},
      {"remaining_traffic", 75},
      {"transfer_enable", 100},
      {"days_to_traffic_reset", 12},
      {"node",
       json::array({node("demo-tokyo-1", "Tokyo 1", "JP", "vmess", port_of("demo-tokyo-1")),
                    node("demo-frankfurt-1", "Frankfurt 1", "DE", "trojan", port_of("demo-frankfurt-1")),
                    node("demo-newyork-1", "New York 1", "US", "vless", port_of("demo-newyork-1")),
                    node("demo-offline-1", "Offline 1", "FR", "vmess", port_of("demo-offline-1"))})},
  };
  // The second package omits service_remark_name and transfer_enable and holds only the London
  // node, so each listening node appears in exactly one package.
  json extra{
      {"sid", 202},
      {"uuid", "demo-package-extra"},
      {"package_name", "Demo Extra"},
      {"all_traffic", 10},
      {"remaining_traffic", 1},
      {"days_to_traffic_reset", 3},
      {"node", json::array({node("demo-london-1", "London 1", "GB", "vmess", port_of("demo-london-1"))})},
  };
  // The purchasable products are taken from products_reply, so the login reply and the product
  // list always name the same products.
  return json{
      {"result", "success"},
      {"email", kEmail},
      {"name", "Demo User"},
      {"balance", 12.5},
      {"currency", "USD"},
      {"client_detail",
       {{"client", {{"client_id", 4242}}},
        {"stats", {{"numdueinvoices", 0}, {"numoverdueinvoices", 0}, {"numactivetickets", 1}}}}},
      {"affiliate", {{"id", 7}, {"balance", "0.00"}, {"visitors", 3}}},
      {"package", json::array({standard, extra})},
      {"purchasable_products", {{"products", products_reply()["products"]}}},
      {"server_timezone", "UTC"},
  };
}

json products_reply() {
  return json{{"result", "success"},
              {"totalresults", 1},
              {"products",
               json::array({{{"pid", 7},
                             {"name", "Demo Monthly"},
                             {"description", "<p>100 GB a month on every demo node.</p>"},
                             {"pricing", {{"average_monthly_price", 4.5}}}}})}};
}

// The portal address points at base+1, the account back end's own port.
json autoauth_reply(std::uint16_t base_port) {
  return json{{"result", "success"},
              {"client_id", 4242},
              {"access_token", "demo-portal-token"},
              {"autoauth_url", "http://127.0.0.1:" + std::to_string(base_port + 1) + "/portal"},
              {"redirect_path", "clientarea.php"}};
}

// The minimum and the latest version hold the same value.
json version_control_reply() {
  return json{{"result", "success"},
              {"data", {{"min_version", "1.0.0"}, {"latest_version", "1.0.0"},
                        {"download_url", "http://127.0.0.1/download"}}}};
}

std::vector<std::string> rule_set_names() { return {"geosite-ads.srs", "geosite-cn.srs", "geoip-cn.srs"}; }

// Not a parsed format: each name gets a distinct body that begins with the same fixed prefix.
std::string rule_set_body(const std::string& name) { return "SRS\x01 demo rule set " + name; }

// The tag is the file name up to its first dot, so "geosite-ads.srs" becomes "geosite-ads", the
// name the DNS and route rules below refer to. Each URL is origin + "/rules/" + name, the paths
// the resource server fills.
std::string template_text(const std::string& origin) {
  json rule_sets = json::array();
  for (const auto& name : rule_set_names()) {
    const std::string tag = name.substr(0, name.find('.'));
    rule_sets.push_back({{"type", "remote"}, {"tag", tag}, {"format", "binary"},
                         {"url", origin + "/rules/" + name}, {"download_detour", "direct"}});
  }
  json t{
      {"log", {{"level", "info"}, {"timestamp", true}}},
      {"dns",
       {{"servers", json::array({{{"type", "udp"}, {"tag", "local"}, {"server", "127.0.0.1"}},
                                 {{"type", "udp"}, {"tag", "dns_resolver"}, {"server", "127.0.0.1"}},
                                 {{"type", "https"}, {"tag", "dns_proxy"}, {"server", "127.0.0.1"},
                                  {"detour", "selectorMain"}}})},
        {"rules", json::array({{{"rule_set", "geosite-cn"}, {"server", "local"}}})},
        {"final", "dns_proxy"},
        {"strategy", "prefer_ipv4"}}},
      {"inbounds", json::array({{{"type", "mixed"}, {"tag", "mixed-in"}, {"listen", "127.0.0.1"},
                                 {"listen_port", 7890}}})},
      {"outbounds", json::array({{{"type", "direct"}, {"tag", "direct"}},
                                 {{"type", "block"}, {"tag", "block"}},
                                 {{"type", "urltest"}, {"tag", "auto"}, {"outbounds", json::array()},
                                  {"url", "http://127.0.0.1/generate_204"}, {"interval", "5m"}},
                                 {{"type", "selector"}, {"tag", "selectorMain"},
                                  {"outbounds", json::array({"auto", "direct"})}}})},
      {"route",
       {{"rules", json::array({{{"action", "sniff"}},
                               {{"protocol", "dns"}, {"action", "hijack-dns"}},
                               {{"rule_set", "geosite-ads"}, {"outbound", "selectorAD"}},
                               {{"rule_set", json::array({"geosite-cn", "geoip-cn"})}, {"outbound", "direct"}}})},
        {"rule_set", rule_sets},
        {"final", "selectorOther"}}},
      {"experimental", {{"clash_api", {{"external_controller", "127.0.0.1:9090"}, {"default_mode", "rule"}}}}},
  };
  // Serialized with a two-space indent.
  return t.dump(2);
}

std::string avatar_png() {
  // 16x16 opaque teal square.
  static const unsigned char kPng[] = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00,
      0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x10, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x91, 0x68, 0x36, 0x00,
      0x00, 0x00, 0x16, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0x90, 0x9f, 0xd7, 0x49, 0x12, 0x62, 0x18,
      0xd5, 0x30, 0xaa, 0x61, 0xf8, 0x6a, 0x00, 0x00, 0xe6, 0x3e, 0x46, 0x10, 0x6b, 0x56, 0xe2, 0xf8, 0x00,
      0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  // The length comes from the array's size, so every byte is copied, embedded zero bytes included,
  // and no terminator is added.
  return std::string(reinterpret_cast<const char*>(kPng), sizeof kPng);
}

}  // namespace tarv::fakes::demo
