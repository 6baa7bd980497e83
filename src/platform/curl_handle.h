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
#include <string>
#include <string_view>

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

// Whether the URL's scheme is https (in any case).
bool IsHttpsUrl(std::string_view url);

// Sets the request's URL. A transfer that starts on https stays on https: it and every redirect
// it follows are limited to https, so a Location that points to plain http ends the transfer
// (CURLE_UNSUPPORTED_PROTOCOL) instead of handing it to whoever sits on the plain leg. Every
// client sets its URL through this; false when curl refuses an option.
bool SetCurlUrl(CURL* curl, const std::string& url);

// An answer read into memory, never beyond what it can legitimately be: a server that announces
// or sends more ends the transfer (CURLE_WRITE_ERROR or CURLE_FILESIZE_EXCEEDED) with exceeded
// set, instead of taking the process's memory.
struct BoundedAnswer {
  explicit BoundedAnswer(size_t limit_bytes) : limit(limit_bytes) {}
  // Whether the transfer that ended with code went beyond the bound.
  bool Exceeded(CURLcode code) const { return exceeded || code == CURLE_FILESIZE_EXCEEDED; }
  std::string text;
  size_t limit;
  bool exceeded = false;
};

// Makes the handle write its answer into answer (which must outlive the transfer), and refuse
// an announced length beyond the bound before any byte is read.
bool CollectBoundedAnswer(CURL* curl, BoundedAnswer* answer);

// A fresh handle set up by SetUpCurlHandle; null on failure.
CurlEasy OpenCurlHandle(const CurlPolicy& policy);

}  // namespace launchweave::platform
