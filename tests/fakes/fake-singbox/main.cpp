// fake-singbox run -c <config.json> [-D <working dir>]
//
// Serves the control API of experimental.clash_api at its external_controller
// (none without that section), requires the configured secret as a bearer
// token, keeps selector choices in memory (GET /proxies/{tag} shows them to
// tests) and reports traffic totals that grow with every read. Logs in
// sing-box's line format on standard output and ends cleanly on SIGTERM or
// SIGINT.
//
// Files, as sing-box touches them: the cache file (experimental.cache_file,
// "cache.db" in the working directory by default) is written by name at start
// and on every selector switch; each local rule set is read by name at start
// and again before every control-API request, and what it holds is logged
// (its first line, as sing-box quotes what it cannot decode) whenever it
// changed.
//
// Faults for tests: a file "fake-singbox.fault" in the working directory
// (the -D directory; root's environment is scrubbed, so no variable would
// reach us) names one, read at start and again for every request:
//   refuse  nothing listens on the control address (read at start only)
//   hang    requests are accepted and get no answer while the file says so
//   500     every request is answered with status 500
// Removing the file (or emptying it) ends "hang" and "500" at once.
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using nlohmann::json;

namespace {

std::mutex log_mutex;
const auto started_at = std::chrono::steady_clock::now();

void log_line(const char* level, const std::string& message) {
  std::lock_guard lock(log_mutex);
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "+0000 %Y-%m-%d %H:%M:%S", &tm);
  std::cout << stamp << ' ' << level << ' ' << message << std::endl;
}

// Start-up failures, written as sing-box writes them.
int fatal(const std::string& message) {
  std::lock_guard lock(log_mutex);
  std::cerr << "FATAL[0000] " << message << std::endl;
  return 1;
}

std::string seconds_since_start() {
  auto d = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_at).count();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2fs", d);
  return buf;
}

struct Selector {
  std::vector<std::string> members;
  std::string now;
};

struct State {
  std::mutex mutex;
  std::map<std::string, std::string> outbound_types;  // tag -> type
  std::map<std::string, Selector> selectors;
  std::uint64_t upload = 0;
  std::uint64_t download = 0;
};

bool split_controller(const std::string& controller, std::string& host, int& port) {
  auto colon = controller.rfind(':');
  if (colon == std::string::npos) return false;
  host = controller.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) host = "127.0.0.1";
  try {
    port = std::stoi(controller.substr(colon + 1));
  } catch (...) {
    return false;
  }
  return port > 0 && port < 65536;
}

void send_json(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

void send_message(httplib::Response& res, int status, const std::string& message) {
  send_json(res, status, json{{"message", message}});
}

// Small stable number per tag, so latency answers differ between nodes.
int delay_for(const std::string& tag) {
  unsigned h = 2166136261u;
  for (unsigned char c : tag) h = (h ^ c) * 16777619u;
  return 20 + static_cast<int>(h % 180);
}

constexpr const char* kFaultFile = "fake-singbox.fault";

struct RuleSet {
  std::string tag;
  std::string path;
  std::string last;
  bool seen = false;
};

void load_rule_sets(std::vector<RuleSet>& rule_sets) {
  for (auto& r : rule_sets) {
    std::ifstream in(r.path, std::ios::binary);
    std::stringstream text;
    if (in) text << in.rdbuf();
    std::string bytes = in ? text.str() : std::string();
    if (r.seen && bytes == r.last) continue;
    r.seen = true;
    r.last = bytes;
    if (!in) {
      log_line("ERROR", "rule-set[" + r.tag + "]: open " + r.path + ": no such file");
      continue;
    }
    std::string first = bytes.substr(0, std::min(bytes.find('\n'), std::size_t{80}));
    for (char& c : first)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    log_line("INFO", "rule-set[" + r.tag + "]: loaded " + std::to_string(bytes.size()) + " bytes from " + r.path +
                         ": " + first);
  }
}

// The selections, written whole by name, as the cache database keeps them.
void write_cache(const std::string& path, const std::map<std::string, Selector>& selectors) {
  if (path.empty()) return;
  json selected = json::object();
  for (const auto& [tag, s] : selectors) selected[tag] = s.now;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << selected.dump() << '\n';
  if (!out) log_line("WARN", "cache-file: cannot write " + path);
}

std::string current_fault() {
  std::ifstream in(kFaultFile);
  std::string word;
  in >> word;
  return word;
}

}  // namespace

int main(int argc, char** argv) {
  std::string config_path;
  std::string work_dir;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "version") {
    std::cout << "sing-box version 0.0.0-fake" << std::endl;
    return 0;
  }
  if (args.empty() || args[0] != "run") {
    std::cerr << "usage: fake-singbox run -c <config> [-D <dir>]" << std::endl;
    return 2;
  }
  for (std::size_t i = 1; i < args.size(); ++i) {
    if ((args[i] == "-c" || args[i] == "--config") && i + 1 < args.size()) {
      config_path = args[++i];
    } else if ((args[i] == "-D" || args[i] == "--directory") && i + 1 < args.size()) {
      work_dir = args[++i];
    } else {
      std::cerr << "unknown argument: " << args[i] << std::endl;
      return 2;
    }
  }
  if (!work_dir.empty() && ::chdir(work_dir.c_str()) != 0) {
    return fatal("set working directory: " + work_dir);
  }

  json config;
  {
    std::ifstream in(config_path, std::ios::binary);
    if (!in) {
      return fatal("read config at " + config_path + ": no such file");
    }
    std::stringstream text;
    text << in.rdbuf();
    config = json::parse(text.str(), nullptr, false);
    if (config.is_discarded() || !config.is_object()) {
      return fatal("decode config at " + config_path + ": invalid JSON");
    }
  }

  State state;
  std::string controller;
  std::string secret;
  std::string cache_path;
  if (auto exp = config.find("experimental"); exp != config.end() && exp->is_object()) {
    if (auto api = exp->find("clash_api"); api != exp->end() && api->is_object()) {
      controller = api->value("external_controller", controller);
      secret = api->value("secret", std::string());
    }
    if (auto cache = exp->find("cache_file"); cache != exp->end() && cache->is_object() &&
                                              cache->value("enabled", false))
      cache_path = cache->value("path", std::string("cache.db"));
  }
  std::vector<RuleSet> rule_sets;
  if (auto route = config.find("route"); route != config.end() && route->is_object()) {
    if (auto sets = route->find("rule_set"); sets != route->end() && sets->is_array())
      for (const auto& r : *sets)
        if (r.is_object() && r.value("type", std::string()) == "local" && r.contains("path") && r["path"].is_string())
          rule_sets.push_back({r.value("tag", std::string()), r["path"].get<std::string>(), {}, false});
  }
  load_rule_sets(rule_sets);
  if (auto outs = config.find("outbounds"); outs != config.end() && outs->is_array()) {
    for (const auto& out : *outs) {
      if (!out.is_object() || !out.contains("tag") || !out["tag"].is_string()) continue;
      std::string tag = out["tag"];
      std::string type = out.value("type", std::string("unknown"));
      state.outbound_types[tag] = type;
      if (type == "selector" || type == "urltest") {
        Selector sel;
        if (out.contains("outbounds") && out["outbounds"].is_array())
          for (const auto& m : out["outbounds"])
            if (m.is_string()) sel.members.push_back(m);
        sel.now = out.value("default", sel.members.empty() ? std::string() : sel.members.front());
        state.selectors[tag] = sel;
      }
    }
  }

  // Signals are taken by one thread, which stops the server.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  write_cache(cache_path, state.selectors);

  const bool refuse = current_fault() == "refuse";
  if (controller.empty() || refuse) {
    if (refuse) log_line("WARN", "[0000] clash-api: not listening (fault file)");
    log_line("INFO", "[0000] sing-box started (" + seconds_since_start() + ")");
    int sig = 0;
    sigwait(&signals, &sig);
    log_line("INFO", "[0000] sing-box stopped (" + seconds_since_start() + ")");
    return 0;
  }

  std::string host;
  int port = 0;
  if (!split_controller(controller, host, port)) {
    return fatal("start service: invalid external_controller: " + controller);
  }

  httplib::Server server;
  std::atomic<bool> signalled{false};
  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    log_line("DEBUG", "clash-api: " + req.method + " " + req.path);
    {
      std::lock_guard lock(state.mutex);
      load_rule_sets(rule_sets);
    }
    std::string fault = current_fault();
    // A hung request is let go when the fault is cleared, when we stop, or
    // after a minute, so a test that forgets it cannot wedge the process.
    for (int i = 0; fault == "hang" && !signalled && i < 600; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      fault = current_fault();
    }
    if (fault == "hang") {
      send_message(res, 503, "fake fault: hung request released");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (fault == "500") {
      send_message(res, 500, "fake fault: internal error");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!secret.empty() && req.get_header_value("Authorization") != "Bearer " + secret) {
      send_message(res, 401, "Unauthorized");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.Get("/version", [](const httplib::Request&, httplib::Response& res) {
    send_json(res, 200, json{{"meta", true}, {"premium", false}, {"version", "sing-box 0.0.0-fake"}});
  });
  server.Get("/connections", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(state.mutex);
    state.upload += 1024;
    state.download += 4096;
    send_json(res, 200,
              json{{"uploadTotal", state.upload}, {"downloadTotal", state.download},
                   {"connections", json::array()}, {"memory", 0}});
  });
  server.Delete("/connections", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  server.Get("/proxies", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(state.mutex);
    json proxies = json::object();
    for (const auto& [tag, type] : state.outbound_types) {
      json p{{"name", tag}, {"type", type}};
      if (auto s = state.selectors.find(tag); s != state.selectors.end()) {
        p["now"] = s->second.now;
        p["all"] = s->second.members;
      }
      proxies[tag] = p;
    }
    send_json(res, 200, json{{"proxies", proxies}});
  });
  server.Get(R"(/proxies/([^/]+)/delay)", [&](const httplib::Request& req, httplib::Response& res) {
    std::string tag = req.matches[1];
    if (!state.outbound_types.count(tag)) return send_message(res, 404, "Resource not found");
    if (!req.has_param("url")) return send_message(res, 400, "Body invalid");
    send_json(res, 200, json{{"delay", delay_for(tag)}});
  });
  server.Get(R"(/proxies/([^/]+))", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(state.mutex);
    std::string tag = req.matches[1];
    auto type = state.outbound_types.find(tag);
    if (type == state.outbound_types.end()) return send_message(res, 404, "Resource not found");
    json p{{"name", tag}, {"type", type->second}};
    if (auto s = state.selectors.find(tag); s != state.selectors.end()) {
      p["now"] = s->second.now;
      p["all"] = s->second.members;
    }
    send_json(res, 200, p);
  });
  server.Put(R"(/proxies/([^/]+))", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(state.mutex);
    std::string tag = req.matches[1];
    auto sel = state.selectors.find(tag);
    if (sel == state.selectors.end()) return send_message(res, 404, "Resource not found");
    json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("name") || !body["name"].is_string())
      return send_message(res, 400, "Body invalid");
    std::string name = body["name"];
    const auto& members = sel->second.members;
    if (std::find(members.begin(), members.end(), name) == members.end())
      return send_message(res, 409, "Selector update error: not found");
    sel->second.now = name;
    log_line("INFO", "outbound/selector[" + tag + "]: changed to " + name);
    write_cache(cache_path, state.selectors);
    res.status = 204;
  });

  if (!server.bind_to_port(host, port)) {
    return fatal("start service: start clash api server: listen tcp " + controller +
                 ": bind: address already in use");
  }
  std::thread signal_thread([&] {
    int sig = 0;
    sigwait(&signals, &sig);
    signalled = true;
    log_line("WARN", "[0000] received signal, stopping");
    server.stop();
  });
  log_line("INFO", "[0000] clash-api: restful api listening at " + controller);
  log_line("INFO", "[0000] sing-box started (" + seconds_since_start() + ")");
  server.listen_after_bind();
  // The server ended without a signal: wake the signal thread ourselves.
  if (!signalled) ::kill(::getpid(), SIGTERM);
  signal_thread.join();
  log_line("INFO", "[0000] sing-box stopped (" + seconds_since_start() + ")");
  return 0;
}
