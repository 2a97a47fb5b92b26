#pragma once
// A fake account back end on 127.0.0.1, on an ephemeral port unless one is given. It answers the
// account API path by the "X-User-Act" header with scripted replies and
// serves avatar pictures under "/avatar/". Every request is logged with its
// headers in the order they came on the wire (which is why this is a small
// socket server of its own: cpp-httplib keeps headers in a sorted map).
#include "core/build_settings.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tarv::fakes {

struct FakeReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Length
  std::string body;
  std::chrono::milliseconds delay_before_head{0};
  // Sends this many body bytes, pauses, then sends the rest.
  std::optional<std::size_t> stall_after_bytes;
  std::chrono::milliseconds stall{0};
  bool drop_before_head = false;  // closes the connection without answering
  bool drop_inside_body = false;  // closes after the stall point instead of finishing

  static FakeReply json(std::string body, int status = 200);
};

struct LoggedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;  // wire order
  std::string body;
  std::optional<std::string> header(std::string_view name) const;
  std::vector<std::string> header_names() const;
};

class FakeBackend {
 public:
  // Port 0 picks a free one; a fixed port is for the standalone fakes program.
  explicit FakeBackend(std::uint16_t port = 0);
  ~FakeBackend();
  FakeBackend(const FakeBackend&) = delete;
  FakeBackend& operator=(const FakeBackend&) = delete;

  std::uint16_t port() const { return port_; }
  std::string base_url() const;   // "http://127.0.0.1:PORT"
  std::string endpoint() const;   // base_url() + the account API path
  std::string avatar_base() const;  // base_url() + "/avatar"

  // Reply for one action; actions without one get {"result":"error","message":"Invalid action"}.
  void set_reply(const std::string& action, FakeReply reply);
  // A reply computed from the request (e.g. checking the credentials sent);
  // takes precedence over set_reply for that action.
  void set_handler(const std::string& action, std::function<FakeReply(const LoggedRequest&)> handler);
  // Reply for any GET below "/avatar/"; without one the answer is 404.
  void set_avatar_reply(FakeReply reply);
  // Reply for one path (the query is ignored), before the avatar and other replies.
  void set_path_reply(const std::string& path, FakeReply reply);
  // Reply for any other path (e.g. the target of a redirect); default 404.
  void set_other_reply(FakeReply reply);

  std::vector<LoggedRequest> requests();
  std::vector<LoggedRequest> requests_for(const std::string& action);
  void clear_log();

 private:
  void accept_loop();
  void serve(int fd);
  FakeReply reply_for(const LoggedRequest& request);
  bool pause(std::chrono::milliseconds ms);  // false when stopping

  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::condition_variable stop_cv_;
  std::condition_variable idle_cv_;
  std::size_t active_ = 0;  // connections being served (detached threads)
  std::map<std::string, FakeReply> replies_;
  std::map<std::string, std::function<FakeReply(const LoggedRequest&)>> handlers_;
  std::optional<FakeReply> avatar_reply_;
  std::map<std::string, FakeReply> path_replies_;
  std::optional<FakeReply> other_reply_;
  std::vector<LoggedRequest> log_;
};

// Points the back-end and avatar build settings at a fake for one scope.
class BuildSettingsScope {
 public:
  explicit BuildSettingsScope(const FakeBackend& backend);
  explicit BuildSettingsScope(const build_settings::Values& values);
  ~BuildSettingsScope();
  BuildSettingsScope(const BuildSettingsScope&) = delete;
  BuildSettingsScope& operator=(const BuildSettingsScope&) = delete;
};

}  // namespace tarv::fakes
