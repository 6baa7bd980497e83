#include "services/url_tokenizer.h"

#include <curl/curl.h>

#include <memory>

#include "platform/user_agent.h"
#include "services/service_client.h"
#include "support/log_redaction.h"

namespace launchweave::services {
namespace {

struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlFree {
  void operator()(char* text) const { curl_free(text); }
};

std::string UrlPart(CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr) return {};
  std::unique_ptr<char, CurlFree> owned(raw);
  return raw;
}

std::unique_ptr<CURLU, UrlFree> ParseUrl(const std::string& text) {
  std::unique_ptr<CURLU, UrlFree> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return nullptr;
  return url;
}

bool HasHttpScheme(CURLU* url) {
  std::string scheme = UrlPart(url, CURLUPART_SCHEME);
  return scheme == "http" || scheme == "https";
}

// Only http and https URLs with a host and a path are posted at all.
bool IsPostableUrl(const std::string& text) {
  auto url = ParseUrl(text);
  if (!url || !HasHttpScheme(url.get()) || UrlPart(url.get(), CURLUPART_HOST).empty()) {
    return false;
  }
  // curl_url reports "/" for a URL without a path; look at the text after the authority.
  size_t authority = text.find("://");
  return authority != std::string::npos &&
         text.find_first_of("/?", authority + 3) != std::string::npos;
}

bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    size_t extra = 0;
    char32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

}  // namespace

bool HttpPostAndRead(const std::string& url, std::string_view body, std::string* response,
                     bool form, Logger* logger) {
  response->clear();
  if (!IsPostableUrl(url)) return false;
  // Not a service post: the system's proxy settings, the browser's user agent, plain http
  // allowed, no service headers; the service's time-outs.
  const std::string agent = platform::BrowserUserAgent();
  platform::CurlPolicy policy = ServicePolicy();
  policy.user_agent = agent.empty() ? nullptr : agent.c_str();
  policy.protocols = "http,https";
  policy.proxy = platform::CurlProxy::kSystem;
  platform::CurlEasy handle = platform::OpenCurlHandle(policy);
  if (!handle) return false;
  CURL* curl = handle.get();
  platform::CurlHeaders headers;
  // libcurl would declare every POST body as form data; only the form flag does here.
  for (const char* header :
       {"Accept:", "Expect:",
        form ? "Content-type: application/x-www-form-urlencoded" : "Content-Type:"}) {
    if (!platform::AppendHeader(headers, header)) return false;
  }
  platform::BoundedAnswer answer(kMaxServiceAnswerBytes);
  if (!platform::SetCurlUrl(curl, url) ||
      curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get()) != CURLE_OK ||
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) !=
          CURLE_OK ||
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data()) != CURLE_OK ||
      !platform::CollectBoundedAnswer(curl, &answer)) {
    return false;
  }
  const CURLcode code = curl_easy_perform(curl);
  if (answer.Exceeded(code) && logger != nullptr) {
    logger->Error("Answer of %s refused: longer than the %zu bytes an answer can be",
                  RedactUrlQuery(url).c_str(), kMaxServiceAnswerBytes);
  }
  if (code != CURLE_OK) return false;
  *response = std::move(answer.text);
  return true;
}

std::string ExtractTokenizedUrl(std::string_view answer) {
  size_t key = answer.find(kTokenKey);
  if (key == std::string_view::npos) return {};
  std::string_view rest = answer.substr(key + sizeof kTokenKey - 1);
  size_t open = rest.find('"');
  if (open == std::string_view::npos) return {};
  size_t close = rest.find('"', open + 1);
  if (close == std::string_view::npos) return {};
  return std::string(rest.substr(open + 1, close - open - 1));
}

std::string TokenizedUrlFromAnswer(std::string_view answer) {
  // An answer that is not UTF-8 cannot carry a usable URL.
  if (!IsValidUtf8(answer)) return {};
  return ExtractTokenizedUrl(answer);
}

bool TokenizeUrl(std::string* url, Logger* logger) {
  if (url == nullptr || url->empty()) return false;
  // Only http and https downloads carry tokens; anything else is never sent to the service.
  auto parsed = ParseUrl(*url);
  if (!parsed || !HasHttpScheme(parsed.get())) return false;
  std::string base = ServiceBaseUrl();
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::string answer;
  // The URL's own bytes are the body: no form encoding, no JSON wrapping.
  if (!HttpPostAndRead(base + kTokenPath, *url, &answer, false, logger)) return false;
  std::string tokenized = TokenizedUrlFromAnswer(answer);
  if (tokenized.empty()) return false;
  // Whatever logs the tokenized URL from now on shows it without its token.
  AddUrlTokenSecrets(*url, tokenized);
  *url = std::move(tokenized);
  return true;
}

}  // namespace launchweave::services
