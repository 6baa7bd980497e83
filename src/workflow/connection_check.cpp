/*
 * Opens only a connection to the URL's host, with a 15-second connect time-out and no request
 * sent, and reports whether curl_easy_perform returned CURLE_OK.
 */
#include "workflow/connection_check.h"

#include <chrono>

#include "platform/curl_handle.h"

namespace launchweave::workflow {

bool CheckConnection(const std::string& url) {
  platform::CurlPolicy policy;
  policy.connect_timeout = std::chrono::seconds(15);
  platform::CurlEasy easy = platform::OpenCurlHandle(policy);
  if (!easy) return false;
  if (!platform::SetCurlUrl(easy.get(), url)) return false;
  curl_easy_setopt(easy.get(), CURLOPT_CONNECT_ONLY, 1L);
  return curl_easy_perform(easy.get()) == CURLE_OK;
}

}  // namespace launchweave::workflow
