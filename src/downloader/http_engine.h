// The engine thread that drives every HttpTask's transfer through one curl multi handle. It plays
// the part of the system HTTP stack's worker threads: transfers, their header and data callbacks
// and their completions all run on this one thread.
//
// Thread safety: Post may be called from any thread, also from the engine thread itself; the work
// runs later on the engine thread, in posting order, with no engine lock held. Everything else is
// for the engine thread only. The engine lives until the process ends.
#pragma once

#include <curl/curl.h>

#include <functional>

#include "platform/com/hresult.h"

namespace downloader::details {

// Receives the end of a transfer that was added with HttpEngine::Add.
class ITransferSink {
 public:
  virtual void OnTransferDone(CURLcode code) = 0;

 protected:
  ~ITransferSink() = default;
};

class HttpEngine {
 public:
  static HttpEngine& Instance();

  // Queues work for the engine thread and wakes it. False when the engine cannot run (thread or
  // curl could not be started); the work is then dropped.
  bool Post(std::function<void()> work);

  // Engine thread only. Add returns false when curl refuses the handle.
  bool Add(CURL* easy, ITransferSink* sink);
  void Remove(CURL* easy);

  HttpEngine(const HttpEngine&) = delete;
  HttpEngine& operator=(const HttpEngine&) = delete;

 private:
  HttpEngine();
  ~HttpEngine();
  struct State;
  State* state_;
};

// curl's process-wide set-up, once; any thread.
void GlobalInit();

// Options every request of the engine shares: browser user agent, redirects followed, HTTP/1.1,
// no cache, TLS verification on with the CA bundle from SSL_CERT_FILE when set, connect timeout
// 60 s, receive timeout 30 s.
void ApplyCommonOptions(CURL* easy, const char* user_agent);

// The HRESULT a failed transfer stands for, in the HTTP stack's terms (cancelled 0x80072EF1,
// invalid URL 0x80072EE5, name not resolved 0x80072EE7, cannot connect 0x80072EFD, timeout
// 0x80072EE2, ...). CURLE_OK and a body cut short (CURLE_PARTIAL_FILE) give S_OK: like the
// system stack, the engine reports a connection that ends early as the end of the data, and the
// transfers compare what arrived with what they expect.
launchweave::platform::HRESULT HresultFromCurl(CURLcode code);

}  // namespace downloader::details
