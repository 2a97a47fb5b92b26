/*
 * Produces one node's latency figure in one of two ways: sing-box's delay test on an outbound tag
 * through the control API, or a timed TCP connect to the node's own address and port.
 * test_node_latency picks the way by mode. The TCP way reads host and port from the node JSON,
 * then resolves and connects, on the handle's blocking pool when there is one. The control way
 * builds the delay URL, fetches it and takes the first positive figure from the JSON answer. Every
 * failure on either way becomes an empty result, which ends up as a null latencyMs.
 */
#include "runtime/latency.h"

#include "core/build_settings.h"
#include "core/values.h"
#include "net/url.h"
#include "runtime/control_api.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <system_error>

namespace tarv::runtime {

namespace {

// Takes a JSON integer, or a decimal string with surrounding white space and one leading '+'. It
// gives a port only within 1-65535: " +0443 " gives 443, while "-5", "4a", 0, 70000, floats and
// other types give none.
std::optional<std::uint16_t> port_value(const Json* value) {
  if (value == nullptr) return std::nullopt;
  std::uint64_t port = 0;
  if (value->is_number_unsigned() || value->is_number_integer()) {
    // A negative signed value is refused before the unsigned read, which cannot hold it.
    if (value->is_number_integer() && !value->is_number_unsigned() && value->get<std::int64_t>() < 0)
      return std::nullopt;
    port = value->get<std::uint64_t>();
  } else if (value->is_string()) {
    std::string_view text = trim_white_space(value->get_ref<const std::string&>());
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text)
      if (c < '0' || c > '9') return std::nullopt;
    // Any number of leading zeros; a value past 64 bits is refused, not wrapped.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (port < 1 || port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

// One connect with a time-out; true once the handshake completed.
bool connect_within(const addrinfo& address, std::chrono::milliseconds timeout) {
  // Non-blocking, so connect returns at once with EINPROGRESS and poll can bound the wait;
  // close-on-exec keeps the socket out of child processes.
  const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
  if (fd < 0) return false;
  bool ok = false;
  if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0) {
    ok = true;
  } else if (errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int ready;
    do {
      // Only an interrupting signal retries, and each retry waits the full timeout again; a 0
      // (time-out) or another error leaves ok false.
      ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready == 1) {
      int error = 0;
      socklen_t length = sizeof error;
      // POLLOUT only says the connect finished; SO_ERROR holds its outcome, and only a zero there
      // counts as success.
      ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

std::optional<std::pair<std::string, std::uint16_t>> resolve_tcp_test_target(const Json& node) {
  const Json* address = field(node, "address");
  if (address == nullptr || !address->is_string()) return std::nullopt;
  std::string_view host = trim_white_space(address->get_ref<const std::string&>());
  // A bracketed IPv6 literal such as "[::1]" becomes "::1" for getaddrinfo, and the inside is
  // trimmed again.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = trim_white_space(host.substr(1, host.size() - 2));
  }
  if (host.empty()) return std::nullopt;
  std::optional<std::uint16_t> port;
  const Json* type = field(node, "type");
  std::string kind;
  // The type is trimmed and lower-cased first, so " Hysteria2 " also matches.
  if (type != nullptr && type->is_string()) {
    for (char c : trim_white_space(type->get_ref<const std::string&>()))
      kind += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // For hysteria2 the port is always 22 and client_port is not read.
  if (kind == "hysteria2") port = 22;
  else port = port_value(field(node, "client_port"));
  if (!port) return std::nullopt;
  return std::pair{std::string(host), *port};
}

std::optional<std::uint64_t> parse_delay_answer(const Json& body) {
  if (!body.is_object()) return std::nullopt;
  // Keys are tried in this order and a zero figure is skipped, so a zero "delay" falls through to
  // "latency".
  for (const char* key : {"delay", "latency", "value"}) {
    if (auto figure = to_non_negative_u64(field(body, key)); figure && *figure > 0) return figure;
  }
  return std::nullopt;
}

std::string delay_test_url(std::string_view tag) {
  // The tag is trimmed before encoding. The query asks sing-box for an 8000 ms test, while the
  // request itself waits kDelayRequestTimeoutMs, 1500 ms longer.
  return control_api_base_url() + "/proxies/" + net::form_urlencode(trim_white_space(tag)) +
         "/delay?timeout=" + std::to_string(kDelayTestTimeoutMs) + "&url=" + net::form_urlencode(build_settings::delay_test_url());
}

std::optional<std::uint64_t> test_outbound_delay(const AppHandle& app, std::string_view tag) {
  // The whole URL goes in with path_is_url set, so the base is not prepended twice; any status
  // outside 2xx counts as no figure.
  auto response = fetch_control_endpoint(app, "GET", delay_test_url(tag), std::nullopt, kDelayRequestTimeoutMs, true);
  if (!response || response->status < 200 || response->status > 299) return std::nullopt;
  // The body read gets its own deadline, counted from now rather than from the request.
  auto body = response->read_body(net::deadline_after_ms(kDelayRequestTimeoutMs));
  if (!body) return std::nullopt;
  Json answer;
  if (!parse_json(*body, answer)) return std::nullopt;
  return parse_delay_answer(answer);
}

std::optional<std::uint64_t> measure_tcp_latency(const AppHandle& app, const Json& node,
                                                 std::chrono::milliseconds timeout) {
  auto target = resolve_tcp_test_target(node);
  if (!target) return std::nullopt;
  // The clock starts before name resolution, so the figure includes the DNS lookup as well as the
  // handshake.
  const auto started = std::chrono::steady_clock::now();
  auto job = [host = target->first, port = target->second, timeout]() -> bool {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // The hints leave the family open, so IPv4 or IPv6 may come first. Only the first address is
    // tried, and the list is freed whether or not that connect worked.
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || found == nullptr) {
      return false;
    }
    const bool ok = connect_within(*found, timeout);
    ::freeaddrinfo(found);
    return ok;
  };
  // With no runtime the job runs on the calling thread and blocks it for up to the timeout.
  const bool connected = app.runtime != nullptr ? app.runtime->run_blocking(job) : job();
  if (!connected) return std::nullopt;
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  // A sub-millisecond connect reports 1, so a success never comes out as 0.
  return elapsed < 1 ? 1 : static_cast<std::uint64_t>(elapsed);
}

Json test_node_latency(const AppHandle& app, std::string_view node_id, const std::optional<Json>& node,
                       std::string_view mode) {
  std::optional<std::uint64_t> figure;
  // Without a node config neither test runs and the figure stays null; the connect mode uses
  // node_id as the outbound tag.
  if (node) figure = mode == "connect" ? test_outbound_delay(app, node_id) : measure_tcp_latency(app, *node);
  return Json{{"latencyMs", figure ? Json(*figure) : Json(nullptr)}, {"nodeId", std::string(node_id)}};
}

}  // namespace tarv::runtime
