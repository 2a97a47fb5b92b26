#pragma once
// A loopback HTTP server for streamed bodies: each path answers a scripted
// reply whose body goes out in parts, with or without a declared length, and
// may hang before the head or after a part until the server goes away.
#include "fakes/loopback.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tarv::fakes {

struct StreamReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::string> parts;  // body parts, each sent on its own
  bool declare_length = true;      // "Content-Length"; else the body ends with the connection
  bool hang_before_head = false;
  bool hang_after_first_part = false;

  static StreamReply body(std::vector<std::string> parts, bool declare_length = true);
  static StreamReply status_only(int status, std::vector<std::pair<std::string, std::string>> headers = {});
  static StreamReply hanging_before_head();
  static StreamReply hanging_after_first(std::vector<std::string> parts);
};

class StreamServer {
 public:
  StreamServer();
  ~StreamServer();
  StreamServer(const StreamServer&) = delete;
  StreamServer& operator=(const StreamServer&) = delete;

  std::string url(const std::string& path) const;  // "http://127.0.0.1:PORT" + path
  void set(const std::string& path, StreamReply reply);  // other paths answer 404
  std::vector<std::string> paths_requested();
  // Waits until a connection hangs as its reply says (counted pauses).
  bool wait_for_hang();

 private:
  void serve(int fd);

  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  int hanging_ = 0;
  std::map<std::string, StreamReply> replies_;
  std::vector<std::string> requested_;
  // Last, so it starts serving once everything it serves from exists.
  LoopbackListener listener_;
};

}  // namespace tarv::fakes
