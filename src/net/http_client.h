#pragma once
// The process's one HTTP client: a curl share handle (DNS cache, TLS
// sessions) that every request's easy handle attaches to.
// Handles to it are shared, never copied into new clients.
#include <array>
#include <memory>
#include <mutex>

typedef void CURLSH;

namespace tarv {

class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Attach with curl_easy_setopt(easy, CURLOPT_SHARE, share()).
  CURLSH* share() const { return share_; }

 private:
  static void lock_cb(void* handle, int data, int access, void* user);
  static void unlock_cb(void* handle, int data, void* user);

  CURLSH* share_ = nullptr;
  std::array<std::mutex, 8> locks_;
};

}  // namespace tarv
