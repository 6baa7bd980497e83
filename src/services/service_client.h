// The installer-service client: HTTPS posts of XML documents to fixed paths on one service base
// URL, send-only (reports) or send-and-read (the region check). Each call opens its own curl
// handle, makes one request and closes it; nothing is kept between calls.
//
// Thread safety: any thread. The base URL is set once before the page runs and only read later;
// it is nevertheless guarded, so tests may change it.
// Blocking: every call blocks its thread for at most the service time-outs below.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/curl_handle.h"
#include "support/logger.h"

namespace launchweave::services {

inline constexpr char kServiceUserAgent[] = "Norvane Message Client/1.0";
inline constexpr char kServiceContentHeader[] = "Content-Type:application/xml";

// The compiled-in base URL, or LAUNCHWEAVE_SERVICE_URL when set (e.g. "https://127.0.0.1:8443").
std::string DefaultServiceBaseUrl();
// The process-wide base URL: DefaultServiceBaseUrl() until SetServiceBaseUrl is called.
std::string ServiceBaseUrl();
void SetServiceBaseUrl(const std::string& url);

// Bounds of every request (service posts and HttpPostAndRead): connecting (TCP and TLS), and
// the whole request including the answer.
struct ServiceTimeouts {
  std::chrono::milliseconds connect{10000};
  std::chrono::milliseconds total{30000};
};
ServiceTimeouts GetServiceTimeouts();
void SetServiceTimeouts(const ServiceTimeouts& timeouts);

// How a service request sets up its handle (platform/curl_handle.h): the service's user agent,
// https only, the user's manual proxy (https_proxy/no_proxy) and none otherwise, the time-outs.
platform::CurlPolicy ServicePolicy();
platform::CurlEasy OpenServiceHandle();

// Sends verb + path (query included) with the body to the service. True once the whole request
// has been sent; the answer is not awaited and never read.
bool PostServiceXml(std::string_view body, const std::string& path, const std::string& verb);

// The most a service answer (a region verdict, a tokenized URL) can legitimately be.
inline constexpr size_t kMaxServiceAnswerBytes = 64 * 1024;

// POSTs the body and reads the whole answer, whatever its status, into response: every byte
// becomes one UTF-16 unit, sign-extended (no UTF-8 decoding), kept here as UTF-8 text. False
// (response untouched) when the request or the answer fails, or when the answer is longer than
// kMaxServiceAnswerBytes (said in logger's log when one is given).
bool ExchangeServiceXml(std::string_view body, const std::string& path, std::string* response,
                        Logger* logger = nullptr);

// The byte-to-unit widening of ExchangeServiceXml, as UTF-8 text.
std::string WidenSignedBytes(std::string_view bytes);

}  // namespace launchweave::services
