#pragma once
// What the standalone fakes serve: one demo account with two packages, the
// product list, the configuration template and the rule sets it names.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace tarv::fakes::demo {

inline constexpr const char* kEmail = "demo@tarv.test";
inline constexpr const char* kPassword = "demo-password";

struct NodePort {
  std::string id;
  std::uint16_t port;
  bool listening;  // false: connects are refused, so its TCP latency is null
};

// Node ids and the loopback ports their addresses name.
std::vector<NodePort> node_ports(std::uint16_t base_port);

// The "login" reply for the demo account.
nlohmann::json login_reply(std::uint16_t base_port);
nlohmann::json products_reply();
nlohmann::json autoauth_reply(std::uint16_t base_port);
nlohmann::json version_control_reply();

// One template serves every region; rule sets are fetched from `origin`.
std::string template_text(const std::string& origin);
std::vector<std::string> rule_set_names();
std::string rule_set_body(const std::string& name);

// A small PNG for the avatar service.
std::string avatar_png();

}  // namespace tarv::fakes::demo
