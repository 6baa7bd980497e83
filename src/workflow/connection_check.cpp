#include "workflow/connection_check.h"

#include <curl/curl.h>

#include <memory>

namespace launchweave::workflow {

bool CheckConnection(const std::string& url) {
  static constexpr long kConnectTimeoutSeconds = 15;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
  if (!easy) return false;
  curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy.get(), CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(easy.get(), CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  return curl_easy_perform(easy.get()) == CURLE_OK;
}

}  // namespace launchweave::workflow
