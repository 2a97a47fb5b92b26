#pragma once
// A loopback stand-in for the resource server: each path answers in its own
// mode (a file, a bare status, an empty 204, a head then silence, no answer
// at all, a body cut in two by a wait, a redirect, or a body longer than a
// cap), and every request is recorded with its headers. Other paths answer 404.
#include "fakes/loopback.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tarv::fakes {

struct ResourceReply {
  enum class Mode { Body, HeadThenStall, NeverAnswer, SplitBody };
  Mode mode = Mode::Body;
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Declared "Content-Length"; none: the real length. The connection closes
  // after `body` whatever was declared.
  std::optional<std::uint64_t> declared_length;
  // SplitBody: bytes sent before the wait for `end_stalls`.
  std::size_t split_at = 0;

  static ResourceReply file(std::string body);
  static ResourceReply status_only(int status);
  static ResourceReply empty_204();
  static ResourceReply head_then_stall(std::uint64_t declared_length = 1024);
  static ResourceReply never_answer();
  static ResourceReply redirect(std::string location, int status = 302);
  // A head declaring `declared_length` bytes, then a short body.
  static ResourceReply over_cap(std::uint64_t declared_length);
  // The head and the first `split_at` bytes of `body`, then the rest once
  // `end_stalls` is called.
  static ResourceReply split_body(std::string body, std::size_t split_at);
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;  // as received, in order

  // The first header of that name (case-insensitive).
  std::optional<std::string> header(const std::string& name) const;
};

class ResourceServer {
 public:
  // Port 0 picks a free one; a fixed port is for the standalone fakes program.
  explicit ResourceServer(std::uint16_t port = 0);
  ~ResourceServer();
  ResourceServer(const ResourceServer&) = delete;
  ResourceServer& operator=(const ResourceServer&) = delete;

  std::string origin() const;                   // "http://127.0.0.1:PORT"
  std::string url(const std::string& path) const;
  std::string prefix() const;                   // origin() + "/DeskTop-SingBox"
  // A prefix on a loopback port nothing listens on: connections are refused.
  static std::string refused_prefix();

  void set(const std::string& path, ResourceReply reply);
  std::vector<RecordedRequest> requests();
  std::size_t count(const std::string& path);
  // Blocks until `path` has been asked for `n` times in all.
  void wait_for_requests(const std::string& path, std::size_t n = 1);
  // Every connection held so far goes on: a stalled one closes, a split body
  // sends its rest. Later requests stall again.
  void end_stalls();

 private:
  void serve(int fd);

  std::mutex mutex_;
  std::condition_variable stop_cv_;
  std::condition_variable request_cv_;
  bool stopping_ = false;
  std::uint64_t stall_round_ = 0;
  std::map<std::string, ResourceReply> replies_;
  std::vector<RecordedRequest> requests_;
  // Last, so it starts serving once everything it serves from exists.
  LoopbackListener listener_;
};

}  // namespace tarv::fakes
