// tarv-e2e-fakes [--base-port N] [--singbox PATH] [--resource-version V]
//                [--print-cmake-args]
//
// Every outside service of the client in one process, on fixed loopback
// ports counted from the base port (default 47800):
//   +0  control: GET /__fakes/info, GET /__fakes/log, POST /__fakes/clear,
//       GET|POST /__fakes/mode, POST /__fakes/quit
//   +1  account back end (the demo account)     +2  resource server
//   +3  latency probe and IP lookups            +4  avatar service
//   +9  where the client's fake-singbox serves its control API (not here)
//   +10.. node addresses that accept TCP connects (+19 refuses)
// The resource server hands out the fake-singbox build as the sing-box
// download; --print-cmake-args prints the build settings for a client built
// against these ports, that executable's digest included.
//
// POST /__fakes/mode takes a JSON object of switches, applied at once:
//   "backend": "ok" | "down" | "slow" | "garbage" | "error"
//   "resources": "ok" | "down" | "wrong-digest" | "garbage"
//   "avatar", "lookups", "nodes": "ok" | "down"
//   "slowMs": how long "slow" waits before answering (default 20000)
// "down" closes the port (connects are refused); "slow" answers after
// slowMs; "garbage" answers 200 with a body that is not JSON; "error" 500.
//
// Prints "tarv-e2e-fakes ready <control URL>" once every port listens; ends
// on SIGTERM, SIGINT or /__fakes/quit.
#include "core/build_settings.h"
#include "core/digest.h"
#include "demo_data.h"
#include "fakes/fake_backend.h"
#include "fakes/resource_server.h"
#include "singbox/resources/tree.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;
using tarv::fakes::FakeBackend;
using tarv::fakes::FakeReply;
using tarv::fakes::LoggedRequest;
using tarv::fakes::ResourceReply;
using tarv::fakes::ResourceServer;
namespace demo = tarv::fakes::demo;

// Builds the http origin of a loopback port; every URL handed to the client is made from it.
std::string origin(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

// Strips whitespace at both ends. The casts to unsigned char keep std::isspace defined for bytes
// above 127.
std::string trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

// Lowercases byte by byte. Used with trim, so surrounding spaces or capital letters in the login
// email do not make it fail.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Accepts TCP connects on one loopback port and closes them at once: what
// the client's TCP latency test needs of a node.
class ConnectListener {
 public:
  // Opens, binds and listens before the thread starts, and throws if a step fails, so a
  // constructed listener has its socket and wake pipe ready. SO_REUSEADDR lets a port be bound
  // again soon after an earlier listener on it closed.
  ConnectListener(std::uint16_t port, std::function<void()> on_connect) : on_connect_(std::move(on_connect)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 64) != 0 ||
        ::pipe2(wake_, O_CLOEXEC) != 0) {
      if (fd_ >= 0) ::close(fd_);
      throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
    }
    // The thread starts last and captures this, which is also why copying is deleted below.
    thread_ = std::thread([this] { run(); });
  }
  // One byte on the pipe wakes the poll in run, which then returns. The descriptors are closed
  // only after the join, so the thread never polls a closed one.
  ~ConnectListener() {
    [[maybe_unused]] auto n = ::write(wake_[1], "x", 1);
    thread_.join();
    ::close(fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  ConnectListener(const ConnectListener&) = delete;
  ConnectListener& operator=(const ConnectListener&) = delete;

 private:
  void run() {
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      // The wake pipe is checked before accepting, so shutdown wins when a connect and the wake
      // arrive together.
      if (fds[1].revents & POLLIN) return;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      // A failed accept is skipped. An accepted connection is closed at once and then reported
      // through on_connect, on this listener's thread.
      if (c < 0) continue;
      ::close(c);
      on_connect_();
    }
  }
  int fd_ = -1;
  int wake_[2] = {-1, -1};
  std::function<void()> on_connect_;
  std::thread thread_;
};

// Headers become an array of [name, value] pairs rather than an object, which keeps their order
// and any repeated names.
json headers_json(const std::vector<std::pair<std::string, std::string>>& headers) {
  json out = json::array();
  for (const auto& [n, v] : headers) out.push_back(json::array({n, v}));
  return out;
}

// The account action comes from the X-User-Act header and is empty when the request has none.
json backend_entry(const LoggedRequest& r) {
  return json{{"method", r.method},
              {"target", r.target},
              {"action", r.header("X-User-Act").value_or("")},
              {"headers", headers_json(r.headers)},
              {"body", r.body}};
}

// Owns every fake service and its current mode. apply_locked, called under mutex_, starts,
// reconfigures or tears down the server behind each switch. A running server keeps its own request
// log, and a server being retired copies that log into saved_, so log() can merge both into one
// history per service.
class Fakes {
 public:
  Fakes(std::uint16_t base, std::string singbox_bytes, std::string version)
      : base_(base), singbox_(std::move(singbox_bytes)), version_(std::move(version)) {
    // Every switch starts at "ok" and is applied at once, so all services are up when construction
    // returns. A listener that cannot bind throws out of here.
    modes_ = {{"backend", "ok"}, {"resources", "ok"}, {"avatar", "ok"}, {"lookups", "ok"}, {"nodes", "ok"}};
    std::lock_guard lock(mutex_);
    for (const auto& [name, mode] : modes_) apply_locked(name, mode);
  }

  // Offsets follow the port map: 0 control, 1 back end, 2 resources, 3 lookups, 4 avatar, 9 the
  // client's control API, 10 and up the nodes.
  std::uint16_t port(int offset) const { return static_cast<std::uint16_t>(base_ + offset); }
  std::string singbox_sha256() const { return tarv::sha256_hex(singbox_); }

  json info() {
    std::lock_guard lock(mutex_);
    return json{
        {"basePort", base_},
        {"ports",
         {{"control", port(0)}, {"backend", port(1)}, {"resources", port(2)}, {"lookups", port(3)},
          {"avatar", port(4)}, {"singboxControl", port(9)}}},
        {"demo", {{"email", demo::kEmail}, {"password", demo::kPassword}}},
        {"nodes", nodes_json()},
        {"resourceVersion", version_},
        {"singboxSha256", singbox_sha256()},
        {"settings", cmake_settings()},
        {"modes", modes_json()},
    };
  }

  // Must match the flags main prints for --print-cmake-args, which builds the same nine values
  // without constructing Fakes.
  json cmake_settings() const {
    return json{
        {"TARV_BACKEND_BASE_URL", origin(port(1))},
        {"TARV_AVATAR_BASE_URL", origin(port(4)) + "/avatar"},
        {"TARV_DOWNLOAD_PREFIX", origin(port(2)) + "/DeskTop-SingBox"},
        {"TARV_DELAY_TEST_URL", origin(port(3)) + "/generate_204"},
        {"TARV_IP_LOOKUP_URL_PREFIX", origin(port(3)) + "/ip/?ip="},
        {"TARV_IPV6_LOOKUP_URL", origin(port(3)) + "/ipv6"},
        {"TARV_CONTROL_API_DEFAULT_ADDRESS", "127.0.0.1:" + std::to_string(port(9))},
        {"TARV_RESOURCE_VERSION", version_},
        {"TARV_SINGBOX_SHA256", singbox_sha256()},
    };
  }

  // Everything received since the last clear, per service, oldest first.
  json log() {
    std::lock_guard lock(mutex_);
    // Starts from the logs of retired servers and appends what the live ones hold, so a service
    // switched down and up again lists its earlier requests before its new ones.
    json out = saved_;
    auto append = [&](const char* key, const std::unique_ptr<FakeBackend>& server) {
      if (!server) return;
      for (const auto& r : server->requests()) out[key].push_back(backend_entry(r));
    };
    append("backend", backend_);
    append("avatar", avatar_);
    append("lookups", lookups_);
    if (resources_) {
      auto all = resources_->requests();
      // The resource server's log is never emptied, so entries before index resources_seen_ belong
      // to the time before the last clear and are skipped.
      for (std::size_t i = resources_seen_; i < all.size(); ++i) {
        out["resources"].push_back(
            json{{"method", all[i].method}, {"path", all[i].path}, {"headers", headers_json(all[i].headers)}});
      }
    }
    // Taken while mutex_ is held, in the same order clear uses.
    std::lock_guard counts(counts_mutex_);
    // Each node id with its connect count; a node with no connect since the last clear is absent.
    for (const auto& [id, count] : node_connects_) out["nodes"][id] = count;
    return out;
  }

  void clear() {
    std::lock_guard lock(mutex_);
    saved_ = empty_log();
    for (auto* s : {&backend_, &avatar_, &lookups_})
      if (*s) (*s)->clear_log();
    // The resource server is not emptied; its current request count is kept instead, as the start
    // index for log().
    resources_seen_ = resources_ ? resources_->requests().size() : 0;
    std::lock_guard counts(counts_mutex_);
    node_connects_.clear();
  }

  json modes() { return modes_json(); }

  // Checks every switch first, so a bad request changes nothing.
  std::string set_modes(const json& request) {
    static const std::map<std::string, std::set<std::string>> kAllowed = {
        {"backend", {"ok", "down", "slow", "garbage", "error"}},
        {"resources", {"ok", "down", "wrong-digest", "garbage"}},
        {"avatar", {"ok", "down"}},
        {"lookups", {"ok", "down"}},
        {"nodes", {"ok", "down"}},
    };
    // Validation returns a message at the first bad key. An empty string means success, which main
    // answers with the new modes.
    if (!request.is_object()) return "the body must be a JSON object";
    for (const auto& [key, value] : request.items()) {
      if (key == "slowMs") {
        // slowMs must be an unsigned JSON integer, so a negative or fractional value is refused.
        if (!value.is_number_unsigned()) return "slowMs must be a non-negative integer";
        continue;
      }
      auto allowed = kAllowed.find(key);
      if (allowed == kAllowed.end()) return "unknown switch: " + key;
      if (!value.is_string() || !allowed->second.count(value.get<std::string>()))
        return "unknown mode for " + key + ": " + value.dump();
    }
    // Servers are touched only now, after the whole request has been checked.
    std::lock_guard lock(mutex_);
    {
      std::lock_guard modes(modes_mutex_);
      if (request.contains("slowMs")) slow_ms_ = request["slowMs"].get<std::uint64_t>();
    }
    // Each listed switch is applied again even when its mode is unchanged. backend, avatar and
    // lookups keep their running server, nodes rebinds its listeners, and resources refills its
    // files.
    for (const auto& [key, value] : request.items()) {
      if (key == "slowMs") continue;
      const std::string mode = value.get<std::string>();
      {
        std::lock_guard modes(modes_mutex_);
        modes_[key] = mode;
      }
      apply_locked(key, mode);
    }
    return {};
  }

 private:
  // The empty log: an array per HTTP service and an object of connect counts for nodes.
  static json empty_log() {
    return json{{"backend", json::array()}, {"avatar", json::array()}, {"lookups", json::array()},
                {"resources", json::array()}, {"nodes", json::object()}};
  }

  // Locks only modes_mutex_, so modes() answers without waiting on mutex_.
  json modes_json() {
    std::lock_guard modes(modes_mutex_);
    json out(modes_);
    out["slowMs"] = slow_ms_;
    return out;
  }

  json nodes_json() const {
    json out = json::array();
    for (const auto& n : demo::node_ports(base_))
      out.push_back(json{{"id", n.id}, {"port", n.port}, {"listening", n.listening}});
    return out;
  }

  // Keeps a server's log when the server goes away.
  void retire(const char* key, std::unique_ptr<FakeBackend>& server) {
    if (!server) return;
    for (const auto& r : server->requests()) saved_[key].push_back(backend_entry(r));
    server.reset();
  }

  // The caller holds mutex_. "down" retires a server; any other mode starts it if it is missing.
  // Switching backend between ok, slow, garbage and error therefore keeps the same server, and
  // shaped() alters its replies per request.
  void apply_locked(const std::string& name, const std::string& mode) {
    // saved_ starts out null; the first call, from the constructor, gives it the empty shape.
    if (saved_.is_null()) saved_ = empty_log();
    if (name == "backend") {
      if (mode == "down") return retire("backend", backend_);
      if (!backend_) start_backend();
    } else if (name == "avatar") {
      if (mode == "down") return retire("avatar", avatar_);
      if (!avatar_) {
        avatar_ = std::make_unique<FakeBackend>(port(4));
        FakeReply picture;
        picture.headers = {{"Content-Type", "image/png"}};
        picture.body = demo::avatar_png();
        avatar_->set_avatar_reply(picture);
      }
    } else if (name == "lookups") {
      if (mode == "down") return retire("lookups", lookups_);
      if (!lookups_) start_lookups();
    } else if (name == "nodes") {
      // Listeners are always rebuilt. The old ones are destroyed first, which frees their ports
      // before the new ones bind. The offline node never gets a listener, so connects to it are
      // refused.
      node_listeners_.clear();
      if (mode == "down") return;
      for (const auto& n : demo::node_ports(base_)) {
        if (!n.listening) continue;
        const std::string id = n.id;
        // Runs on the listener's own thread, so it takes only counts_mutex_.
        node_listeners_.push_back(std::make_unique<ConnectListener>(n.port, [this, id] {
          std::lock_guard counts(counts_mutex_);
          ++node_connects_[id];
        }));
      }
    } else if (name == "resources") {
      // "down" saves the whole request list and resets the seen index, since a new server starts
      // with an empty log.
      if (mode == "down") {
        if (resources_) {
          for (const auto& r : resources_->requests())
            saved_["resources"].push_back(json{{"method", r.method}, {"path", r.path}, {"headers", headers_json(r.headers)}});
        }
        resources_.reset();
        resources_seen_ = 0;
        return;
      }
      if (!resources_) {
        resources_ = std::make_unique<ResourceServer>(port(2));
        resources_seen_ = 0;
      }
      // Runs for every resource mode but "down". It replaces the files, so ok, wrong-digest and
      // garbage take effect on the existing server.
      fill_resources(mode);
    }
  }

  // The answer for one account action, shaped by the back end's mode.
  FakeReply shaped(FakeReply reply) {
    // The mode is read per request, so a switch applies to the next call without a restart.
    std::string mode;
    std::uint64_t slow = 0;
    {
      std::lock_guard modes(modes_mutex_);
      mode = modes_["backend"];
      slow = slow_ms_;
    }
    // garbage drops the prepared reply for an HTML body that is not JSON. error answers 500 with a
    // JSON message. slow keeps the reply but delays its head by the slowMs read at this point.
    if (mode == "garbage") {
      reply = FakeReply{};
      reply.headers = {{"Content-Type", "text/html"}};
      reply.body = "<html><body>Service temporarily unavailable</body>";
    } else if (mode == "error") {
      reply = FakeReply::json(R"({"message":"Internal Server Error"})", 500);
    } else if (mode == "slow") {
      reply.delay_before_head = std::chrono::milliseconds(slow);
    }
    return reply;
  }

  void start_backend() {
    backend_ = std::make_unique<FakeBackend>(port(1));
    const std::uint16_t base = base_;
    backend_->set_handler("login", [this](const LoggedRequest& r) {
      // The email is trimmed and lowercased before the comparison; the password is compared
      // exactly. An email that is empty after trimming, or a missing password header, gives the
      // missing-fields error.
      const std::string email = lower(trim(r.header("X-User-Email").value_or("")));
      const auto password = r.header("X-User-Password");
      if (email.empty() || !password) {
        return shaped(FakeReply::json(R"({"result":"error","message":"Missing required fields"})"));
      }
      if (email != demo::kEmail || *password != demo::kPassword) {
        return shaped(FakeReply::json(R"({"result":"error","message":"Email or Password Invalid"})"));
      }
      // Every outcome, errors included, passes through shaped, so the back end's mode also applies
      // to failed logins.
      return shaped(FakeReply::json(demo::login_reply(base_).dump()));
    });
    backend_->set_handler("getproducts",
                          [this](const LoggedRequest&) { return shaped(FakeReply::json(demo::products_reply().dump())); });
    backend_->set_handler("getautoauth", [this, base](const LoggedRequest&) {
      return shaped(FakeReply::json(demo::autoauth_reply(base).dump()));
    });
    backend_->set_handler("getversioncontrol", [this](const LoggedRequest&) {
      return shaped(FakeReply::json(demo::version_control_reply().dump()));
    });
    backend_->set_handler("uploadnodelatency",
                          [this](const LoggedRequest&) { return shaped(FakeReply::json(R"({"result":"success"})")); });
    // Other actions (announcements among them) get the back end's "Invalid action".
    backend_->set_handler("getclientannouncement", [this](const LoggedRequest&) {
      return shaped(FakeReply::json(R"({"result":"error","message":"Invalid action"})"));
    });
  }

  // Answers by path: 204 for the delay test, fixed JSON for the IPv4 and IPv6 lookups, and a
  // plain-text trace.
  void start_lookups() {
    lookups_ = std::make_unique<FakeBackend>(port(3));
    FakeReply no_content;
    no_content.status = 204;
    lookups_->set_path_reply("/generate_204", no_content);
    lookups_->set_path_reply("/ip/", FakeReply::json(R"({"ip":"127.0.0.1","asn":64500,"asn_organization":"Demo Network",
      "isp":"Demo ISP","organization":"Demo Org","country":"Japan","country_code":"JP","region":"Tokyo"})"));
    lookups_->set_path_reply("/ipv6", FakeReply::json(R"({"ip":"::1"})"));
    FakeReply trace;
    trace.headers = {{"Content-Type", "text/plain"}};
    trace.body = "fl=1\nip=127.0.0.1\nloc=JP\nhttp=http/1.1\n";
    lookups_->set_path_reply("/cdn-cgi/trace", trace);
  }

  // Every template file name gets the same template text. wrong-digest appends bytes to the binary
  // so its digest no longer matches TARV_SINGBOX_SHA256. garbage spoils the template and the rule
  // sets but leaves the binary intact.
  void fill_resources(const std::string& mode) {
    // Versioned files sit under /DeskTop-SingBox/<version>, which matches TARV_DOWNLOAD_PREFIX
    // followed by the resource version.
    const std::string root = "/DeskTop-SingBox/" + version_;
    const std::string template_body =
        mode == "garbage" ? std::string("<html>not a template</html>") : demo::template_text(origin(port(2)));
    for (auto name : tarv::singbox::kTemplateFiles)
      resources_->set(root + "/templatejsons/" + std::string(name), ResourceReply::file(template_body));
    std::string binary = singbox_;
    if (mode == "wrong-digest") binary += "\n# not the pinned build\n";
    resources_->set(root + "/binaries/" + tarv::singbox::platform_dir() + "/" +
                        std::string(tarv::singbox::kBinaryFileName),
                    ResourceReply::file(binary));
    for (const auto& name : demo::rule_set_names())
      resources_->set("/rules/" + name, ResourceReply::file(mode == "garbage" ? "garbage" : demo::rule_set_body(name)));
    // These JSON lists sit under the unversioned prefix and are the same in every mode.
    resources_->set("/DeskTop-SingBox/json/stun.json", ResourceReply::file(R"(["stun:127.0.0.1:3478"])"));
    resources_->set("/DeskTop-SingBox/json/split.json", ResourceReply::file("[]"));
    resources_->set("/DeskTop-SingBox/json/reachable.json", ResourceReply::file("[]"));
  }

  const std::uint16_t base_;
  const std::string singbox_;
  const std::string version_;
  // Three locks, so that a server being stopped under mutex_ never waits on
  // one of its own connections that needs the modes or the counters.
  std::mutex mutex_;        // the servers and the saved logs
  std::mutex modes_mutex_;  // modes_, slow_ms_
  std::mutex counts_mutex_; // node_connects_
  // Guarded by modes_mutex_; it is written without that lock only in the constructor, before any
  // server starts.
  std::map<std::string, std::string> modes_;
  std::uint64_t slow_ms_ = 20000;
  std::unique_ptr<FakeBackend> backend_, avatar_, lookups_;
  std::unique_ptr<ResourceServer> resources_;
  std::size_t resources_seen_ = 0;  // requests before the last clear
  std::vector<std::unique_ptr<ConnectListener>> node_listeners_;
  std::map<std::string, int> node_connects_;
  // Requests of servers switched down since the last clear, in the empty_log shape.
  json saved_;
};

void send_json(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(2), "application/json");
}

int usage() {
  std::cerr << "usage: tarv-e2e-fakes [--base-port N] [--singbox PATH] [--resource-version V] [--print-cmake-args]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint16_t base = 47800;
  std::string singbox_path = TARV_FAKE_SINGBOX_PATH;
  std::string version = tarv::build_settings::resource_version();
  bool print_cmake = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A flag that needs a value but comes last falls through to usage.
    const bool has_value = i + 1 < argc;
    if (arg == "--base-port" && has_value) {
      // atoi gives 0 for text that is not a number, and the range check turns that into usage. The
      // upper bound 65500 keeps base+19 at no more than 65519, inside 16 bits.
      const int n = std::atoi(argv[++i]);
      if (n < 1024 || n > 65500) return usage();
      base = static_cast<std::uint16_t>(n);
    } else if (arg == "--singbox" && has_value) {
      singbox_path = argv[++i];
    } else if (arg == "--resource-version" && has_value) {
      version = argv[++i];
    } else if (arg == "--print-cmake-args") {
      print_cmake = true;
    } else {
      return usage();
    }
  }
  // The executable to serve is read whole in binary mode. Both paths need it: one for the digest,
  // the other for the download.
  std::ifstream in(singbox_path, std::ios::binary);
  if (!in) {
    std::cerr << "tarv-e2e-fakes: cannot read the sing-box stand-in at " << singbox_path << "\n";
    return 1;
  }
  std::string singbox((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  if (print_cmake) {
    // The digest and addresses only; nothing listens.
    const std::string sha = tarv::sha256_hex(singbox);
    // The same nine values as Fakes::cmake_settings; the two must stay in step.
    const std::string o1 = origin(static_cast<std::uint16_t>(base + 1)), o2 = origin(static_cast<std::uint16_t>(base + 2)),
                      o3 = origin(static_cast<std::uint16_t>(base + 3)), o4 = origin(static_cast<std::uint16_t>(base + 4));
    std::cout << "-DTARV_BACKEND_BASE_URL=" << o1 << "\n"
              << "-DTARV_AVATAR_BASE_URL=" << o4 << "/avatar\n"
              << "-DTARV_DOWNLOAD_PREFIX=" << o2 << "/DeskTop-SingBox\n"
              << "-DTARV_DELAY_TEST_URL=" << o3 << "/generate_204\n"
              << "-DTARV_IP_LOOKUP_URL_PREFIX=" << o3 << "/ip/?ip=\n"
              << "-DTARV_IPV6_LOOKUP_URL=" << o3 << "/ipv6\n"
              << "-DTARV_CONTROL_API_DEFAULT_ADDRESS=127.0.0.1:" << (base + 9) << "\n"
              << "-DTARV_RESOURCE_VERSION=" << version << "\n"
              << "-DTARV_SINGBOX_SHA256=" << sha << "\n";
    return 0;
  }

  // Signals are taken by one thread, which stops the control server.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  // Blocked before any thread exists, so every thread inherits the mask and only sigwait below
  // takes these signals. SIGPIPE is ignored next, so writing to a client that hung up fails
  // instead of ending the process.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  std::unique_ptr<Fakes> fakes;
  try {
    // Constructing Fakes opens every service port. If a bind fails, the error is reported and the
    // process exits with status 1.
    fakes = std::make_unique<Fakes>(base, std::move(singbox), version);
  } catch (const std::exception& e) {
    std::cerr << "tarv-e2e-fakes: " << e.what() << " (is another instance running?)\n";
    return 1;
  }

  httplib::Server control;
  // The handlers capture fakes by reference; it is reset only after the control server has stopped
  // and the signal thread has joined.
  control.Get("/__fakes/info", [&](const httplib::Request&, httplib::Response& res) { send_json(res, 200, fakes->info()); });
  control.Get("/__fakes/log", [&](const httplib::Request&, httplib::Response& res) { send_json(res, 200, fakes->log()); });
  control.Post("/__fakes/clear", [&](const httplib::Request&, httplib::Response& res) {
    fakes->clear();
    send_json(res, 200, json{{"ok", true}});
  });
  control.Get("/__fakes/mode", [&](const httplib::Request&, httplib::Response& res) { send_json(res, 200, fakes->modes()); });
  control.Post("/__fakes/mode", [&](const httplib::Request& req, httplib::Response& res) {
    // Parsing without exceptions yields a discarded value for a body that is not JSON.
    const json body = json::parse(req.body, nullptr, false);
    std::string problem;
    try {
      problem = body.is_discarded() ? "the body must be JSON" : fakes->set_modes(body);
    } catch (const std::exception& e) {
      problem = e.what();  // e.g. a port that cannot be bound again yet
    }
    // A refused request gets 400 with the reason; a valid one gets 200 with the modes now in
    // force.
    if (!problem.empty()) return send_json(res, 400, json{{"error", problem}});
    send_json(res, 200, fakes->modes());
  });
  control.Post("/__fakes/quit", [&](const httplib::Request&, httplib::Response& res) {
    // The reply is filled before the signal is raised; the signal thread then stops the server.
    send_json(res, 200, json{{"ok", true}});
    ::kill(::getpid(), SIGTERM);
  });

  // Binding apart from listening lets a taken port be reported, and lets the ready line appear
  // only once the control port is bound.
  if (!control.bind_to_port("127.0.0.1", base)) {
    std::cerr << "tarv-e2e-fakes: cannot listen on 127.0.0.1:" << base << " (is another instance running?)\n";
    return 1;
  }
  // Waits for SIGTERM or SIGINT, whether from outside or from /__fakes/quit, then stops the
  // control server so that listen_after_bind returns.
  std::thread signal_thread([&] {
    int sig = 0;
    sigwait(&signals, &sig);
    control.stop();
  });
  // std::endl flushes, so a parent reading stdout sees the ready line at once.
  std::cout << "tarv-e2e-fakes ready " << origin(base) << std::endl;
  control.listen_after_bind();
  // Stopped without a signal: wake the signal thread ourselves.
  ::kill(::getpid(), SIGTERM);
  signal_thread.join();
  // The fakes are torn down only after the join: each listener thread is joined and each server
  // destroyed.
  fakes.reset();
  return 0;
}
