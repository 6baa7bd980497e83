/*
 * Implements the service client: the base URL and time-outs are process-wide settings behind one
 * mutex, every request opens a fresh handle from ServicePolicy and is set up by PrepareRequest,
 * after which PostServiceXml stops the transfer from a progress callback once the request is out,
 * and ExchangeServiceXml reads a size-bounded answer and widens its bytes.
 */
#include "services/service_client.h"

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>

#include "platform/curl_handle.h"
#include "platform/text.h"

#ifndef LW_SERVICE_BASE_URL
// Used only when the build does not define LW_SERVICE_BASE_URL; DefaultServiceBaseUrl still
// prefers the environment variable.
#define LW_SERVICE_BASE_URL "https://installer.aldmere.example"
#endif

namespace launchweave::services {
namespace {

// Guards the three settings below; g_base_url_set, not emptiness, marks the URL as chosen, so
// SetServiceBaseUrl("") stays empty instead of falling back to the default.
std::mutex g_settings_mutex;
std::string g_base_url;
bool g_base_url_set = false;
ServiceTimeouts g_timeouts;

std::string ServiceUrl(const std::string& path) {
  std::string base = ServiceBaseUrl();
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + path;
}

// Request line and target, headers, body. The content header goes out only with a body on the
// exchange; the send-only post always carries it.
bool PrepareRequest(CURL* curl, platform::CurlHeaders* headers, std::string_view body,
                    const std::string& url, const std::string& verb, bool content_header) {
  // WinHTTP sends neither Accept nor Expect unless asked to.
  if (!platform::AppendHeader(*headers, "Accept:") ||
      !platform::AppendHeader(*headers, "Expect:")) {
    // A failed header append stops before any option is set, and the caller returns false without
    // a transfer.
    return false;
  }
  if (content_header && !platform::AppendHeader(*headers, kServiceContentHeader)) return false;
  // Setting POSTFIELDS, to "" for an empty body, makes curl send the body from memory;
  // CUSTOMREQUEST only swaps the method word, so another verb still carries this body.
  return platform::SetCurlUrl(curl, url) &&
         curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers->get()) == CURLE_OK &&
         curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                          static_cast<curl_off_t>(body.size())) == CURLE_OK &&
         curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data()) == CURLE_OK &&
         curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, verb.c_str()) == CURLE_OK;
}

// The send-only post ends the transfer as soon as the request has left: once every body byte
// is out (and, for an empty body, once the request head is).
struct SendProgress {
  // Handle queried for the request size; body_size is the target for the uploaded count; sent
  // records that the abort was deliberate.
  CURL* curl = nullptr;
  curl_off_t body_size = 0;
  bool sent = false;
};

// Curl calls this repeatedly during the transfer; the request size turns positive once the head is
// out and ulnow counts body bytes sent. With a 120-byte body it returns 0 until ulnow reaches 120,
// then 1, which makes curl_easy_perform end with an abort error.
int StopWhenSent(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
  auto* progress = static_cast<SendProgress*>(data);
  long request_size = 0;
  curl_easy_getinfo(progress->curl, CURLINFO_REQUEST_SIZE, &request_size);
  if (request_size > 0 && ulnow >= progress->body_size) {
    progress->sent = true;
    return 1;  // abort: the answer is not awaited
  }
  return 0;
}

// Claiming every byte keeps answer bytes that arrive before the abort from failing the transfer.
size_t DiscardAnswer(char*, size_t size, size_t count, void*) { return size * count; }

}  // namespace

// An empty variable counts as unset.
std::string DefaultServiceBaseUrl() {
  const char* env = std::getenv("LAUNCHWEAVE_SERVICE_URL");
  if (env != nullptr && *env != '\0') return env;
  return LW_SERVICE_BASE_URL;
}

// Resolved lazily on first read; the environment is consulted once, so later changes to it are not
// seen.
std::string ServiceBaseUrl() {
  std::lock_guard lock(g_settings_mutex);
  if (!g_base_url_set) {
    g_base_url = DefaultServiceBaseUrl();
    g_base_url_set = true;
  }
  return g_base_url;
}

void SetServiceBaseUrl(const std::string& url) {
  std::lock_guard lock(g_settings_mutex);
  g_base_url = url;
  g_base_url_set = true;
}

ServiceTimeouts GetServiceTimeouts() {
  std::lock_guard lock(g_settings_mutex);
  return g_timeouts;
}

void SetServiceTimeouts(const ServiceTimeouts& timeouts) {
  std::lock_guard lock(g_settings_mutex);
  g_timeouts = timeouts;
}

// Time-outs are read on each call, so SetServiceTimeouts affects handles opened afterwards only.
platform::CurlPolicy ServicePolicy() {
  const ServiceTimeouts timeouts = GetServiceTimeouts();
  platform::CurlPolicy policy;
  policy.user_agent = kServiceUserAgent;
  policy.protocols = "https";
  policy.connect_timeout = timeouts.connect;
  policy.total_timeout = timeouts.total;
  policy.proxy = platform::CurlProxy::kManualHttps;
  return policy;
}

platform::CurlEasy OpenServiceHandle() { return platform::OpenCurlHandle(ServicePolicy()); }

bool PostServiceXml(std::string_view body, const std::string& path, const std::string& verb) {
  platform::CurlEasy handle = OpenServiceHandle();
  if (!handle) return false;
  CURL* curl = handle.get();
  platform::CurlHeaders headers;
  // Lives on the stack for the whole perform, which is why its address can serve as XFERINFODATA.
  SendProgress progress{curl, static_cast<curl_off_t>(body.size()), false};
  if (!PrepareRequest(curl, &headers, body, ServiceUrl(path), verb, true) ||
      curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L) != CURLE_OK ||
      curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &StopWhenSent) != CURLE_OK ||
      curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &progress) != CURLE_OK ||
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &DiscardAnswer) != CURLE_OK) {
    return false;
  }
  CURLcode result = curl_easy_perform(curl);
  // sent is tested first because the deliberate abort makes perform report an error; a connect
  // failure or time-out before the abort gives false.
  return progress.sent || result == CURLE_OK;
}

bool ExchangeServiceXml(std::string_view body, const std::string& path, std::string* response,
                        Logger* logger) {
  platform::CurlEasy handle = OpenServiceHandle();
  if (!handle) return false;
  CURL* curl = handle.get();
  platform::CurlHeaders headers;
  platform::BoundedAnswer answer(kMaxServiceAnswerBytes);
  if (!PrepareRequest(curl, &headers, body, ServiceUrl(path), "POST", !body.empty()) ||
      !platform::CollectBoundedAnswer(curl, &answer)) {
    return false;
  }
  // A failure after the answer has begun only ends the reading, as a failing read does.
  const CURLcode code = curl_easy_perform(curl);
  // Tested before the status check so an overlong answer is refused even when the transfer
  // otherwise completed.
  if (answer.Exceeded(code)) {
    // Not an answer of the service: nothing of it is used.
    if (logger != nullptr) {
      logger->Error("Service answer to %s refused: longer than the %zu bytes an answer can be",
                    path.c_str(), kMaxServiceAnswerBytes);
    }
    return false;
  }
  if (code != CURLE_OK) {
    // The status stays 0 until a status line arrives; once one has, the bytes read so far count as
    // the answer.
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status == 0) return false;
  }
  *response = WidenSignedBytes(answer.text);
  return true;
}

std::string WidenSignedBytes(std::string_view bytes) {
  std::u16string units;
  units.reserve(bytes.size());
  for (char byte : bytes) {
    // The signed-char cast makes bytes of 0x80 and above negative: 0xFF gives -1, then unit
    // 0xFFFF, three UTF-8 bytes; 0x41 stays U+0041.
    units.push_back(static_cast<char16_t>(static_cast<int16_t>(static_cast<signed char>(byte))));
  }
  return platform::Utf16ToUtf8(units);
}

}  // namespace launchweave::services
