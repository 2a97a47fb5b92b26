#include "net/http_client.h"

#include <curl/curl.h>

namespace tarv {
namespace {
// curl_global_init is not thread-safe; run it once before the first handle.
struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};
}  // namespace

HttpClient::HttpClient() {
  static CurlGlobal global;
  share_ = curl_share_init();
  curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &HttpClient::lock_cb);
  curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &HttpClient::unlock_cb);
  curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  // The connection cache is not shared: libcurl does not support sharing it
  // between transfers running on different threads at once.
}

HttpClient::~HttpClient() { curl_share_cleanup(share_); }

void HttpClient::lock_cb(void*, int data, int, void* user) {
  static_cast<HttpClient*>(user)->locks_[static_cast<std::size_t>(data) % 8].lock();
}

void HttpClient::unlock_cb(void*, int data, void* user) {
  static_cast<HttpClient*>(user)->locks_[static_cast<std::size_t>(data) % 8].unlock();
}

}  // namespace tarv
