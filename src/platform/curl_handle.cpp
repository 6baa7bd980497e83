/*
 * Sets up curl easy handles with shared rules: a one-time curl_global_init, peer and host
 * verification, protocol limits, redirects, time-outs and a proxy choice from CurlPolicy. Per
 * request, SetCurlUrl keeps https transfers on https, and CollectBoundedAnswer installs a write
 * callback that stops once the answer passes its byte bound. OpenCurlHandle combines the global
 * init and the set-up and returns an owned handle, or null.
 */
#include "platform/curl_handle.h"

#include <strings.h>

#include <cstdlib>
#include <mutex>

namespace launchweave::platform {
namespace {

const char* Environment(const char* lower, const char* upper) {
  const char* value = std::getenv(lower);
  // The lower-case name wins, and an empty value counts as unset, so an empty https_proxy falls
  // through to HTTPS_PROXY.
  if (value == nullptr || *value == '\0') value = std::getenv(upper);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

bool SetProxy(CURL* curl, CurlProxy rule) {
  if (rule == CurlProxy::kSystem) {
    // Unset options leave the choice to libcurl's reading of the environment.
    return curl_easy_setopt(curl, CURLOPT_PROXY, nullptr) == CURLE_OK &&
           curl_easy_setopt(curl, CURLOPT_NOPROXY, nullptr) == CURLE_OK;
  }
  const char* proxy = Environment("https_proxy", "HTTPS_PROXY");
  if (proxy == nullptr) {
    // An empty proxy also keeps libcurl from picking up other proxy variables.
    return curl_easy_setopt(curl, CURLOPT_PROXY, "") == CURLE_OK;
  }
  const char* bypass = Environment("no_proxy", "NO_PROXY");
  return curl_easy_setopt(curl, CURLOPT_PROXY, proxy) == CURLE_OK &&
         curl_easy_setopt(curl, CURLOPT_NOPROXY, bypass != nullptr ? bypass : "") == CURLE_OK;
}

}  // namespace

bool AppendHeader(CurlHeaders& headers, const char* line) {
  curl_slist* grown = curl_slist_append(headers.get(), line);
  if (grown == nullptr) return false;
  (void)headers.release();
  headers.reset(grown);
  return true;
}

void CurlGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool SetUpCurlHandle(CURL* curl, const CurlPolicy& policy) {
  if (curl == nullptr) return false;
  // The && chain stops at the first option curl refuses, leaving later options unset and returning
  // false.
  bool ok = curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
            curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
            curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, policy.protocols) == CURLE_OK &&
            curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, policy.protocols) == CURLE_OK &&
            curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, policy.follow_redirects ? 1L : 0L) ==
                CURLE_OK &&
            curl_easy_setopt(curl, CURLOPT_MAXREDIRS, policy.max_redirects) == CURLE_OK &&
            curl_easy_setopt(curl, CURLOPT_USERAGENT, policy.user_agent) == CURLE_OK &&
            SetProxy(curl, policy.proxy);
  // SSL_CERT_FILE replaces the CA bundle only when it is set and non-empty.
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ok && ca != nullptr && *ca != '\0') {
    ok = curl_easy_setopt(curl, CURLOPT_CAINFO, ca) == CURLE_OK;
  }
  // A zero or negative duration leaves the option unset, so libcurl's default applies.
  if (ok && policy.connect_timeout.count() > 0) {
    ok = curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                          static_cast<long>(policy.connect_timeout.count())) == CURLE_OK;
  }
  if (ok && policy.total_timeout.count() > 0) {
    ok = curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                          static_cast<long>(policy.total_timeout.count())) == CURLE_OK;
  }
  if (ok && policy.low_speed_time.count() > 0) {
    // At a limit of 1 byte per second, a transfer that stalls for low_speed_time seconds is
    // aborted.
    ok = curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
         curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                          static_cast<long>(policy.low_speed_time.count())) == CURLE_OK;
  }
  return ok;
}

namespace {

size_t AppendBounded(char* data, size_t size, size_t count, void* user) {
  auto* answer = static_cast<BoundedAnswer*>(user);
  const size_t n = size * count;
  // text never grows past limit, so limit - size cannot wrap. With limit 10 and 8 bytes held, a
  // 3-byte chunk is refused and the transfer ends.
  if (n > answer->limit - answer->text.size()) {
    answer->exceeded = true;
    return CURL_WRITEFUNC_ERROR;
  }
  answer->text.append(data, n);
  return n;
}

}  // namespace

bool CollectBoundedAnswer(CURL* curl, BoundedAnswer* answer) {
  // MAXFILESIZE refuses an announced length beyond limit before any body arrives; the callback
  // still bounds answers that announce no length.
  return curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &AppendBounded) == CURLE_OK &&
         curl_easy_setopt(curl, CURLOPT_WRITEDATA, answer) == CURLE_OK &&
         curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                          static_cast<curl_off_t>(answer->limit)) == CURLE_OK;
}

bool IsHttpsUrl(std::string_view url) {
  constexpr std::string_view kScheme = "https:";
  return url.size() >= kScheme.size() &&
         strncasecmp(url.data(), kScheme.data(), kScheme.size()) == 0;
}

bool SetCurlUrl(CURL* curl, const std::string& url) {
  if (curl_easy_setopt(curl, CURLOPT_URL, url.c_str()) != CURLE_OK) return false;
  // Other URLs keep the policy's protocols; only https narrows them.
  if (!IsHttpsUrl(url)) return true;
  return curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
         curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK;
}

CurlEasy OpenCurlHandle(const CurlPolicy& policy) {
  CurlGlobalInit();
  CurlEasy curl(curl_easy_init());
  // A handle that fails set-up is freed by CurlEasy when it goes out of scope, and null is
  // returned.
  if (!curl || !SetUpCurlHandle(curl.get(), policy)) return nullptr;
  return curl;
}

}  // namespace launchweave::platform
