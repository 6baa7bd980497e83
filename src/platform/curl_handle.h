// How every HTTP client of the installer sets up a curl easy handle, and the handles' owners.
// One place holds the rules that all of them share: TLS verification always on, with the CA
// bundle named by SSL_CERT_FILE when it is set (libcurl's OpenSSL back end does not read that
// variable by itself, and tests and private publishers rely on it); no signals; the protocols a
// transfer and its redirects may use; the time-outs; and which proxy settings apply.
//
// Thread safety: any thread; a handle is used by one thread at a time.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <memory>

namespace launchweave::platform {

struct CurlEasyDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlHeadersDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHeaders = std::unique_ptr<curl_slist, CurlHeadersDeleter>;

// Appends a header line; false (the list unchanged) when memory runs out.
bool AppendHeader(CurlHeaders& headers, const char* line);

enum class CurlProxy {
  // The system's settings, as a browser's transfer uses them: libcurl reads http_proxy,
  // https_proxy, all_proxy and no_proxy.
  kSystem,
  // Only the user's manual proxy for secure posts: https_proxy (or HTTPS_PROXY) with no_proxy
  // (or NO_PROXY); without one the request goes direct, whatever else the environment says.
  kManualHttps,
};

struct CurlPolicy {
  const char* user_agent = nullptr;      // none when null
  const char* protocols = "http,https";  // for the request and for redirects
  bool follow_redirects = false;
  long max_redirects = 20;
  std::chrono::milliseconds connect_timeout{0};  // TCP and TLS; 0: libcurl's default
  std::chrono::milliseconds total_timeout{0};    // the whole request; 0: none
  // Fail when less than one byte per second arrives for this long; 0: no such limit.
  std::chrono::seconds low_speed_time{0};
  CurlProxy proxy = CurlProxy::kSystem;
};

// curl's process-wide set-up, once.
void CurlGlobalInit();

// Applies the shared rules and the policy; false when curl refuses an option.
bool SetUpCurlHandle(CURL* curl, const CurlPolicy& policy);

// A fresh handle set up by SetUpCurlHandle; null on failure.
CurlEasy OpenCurlHandle(const CurlPolicy& policy);

}  // namespace launchweave::platform
