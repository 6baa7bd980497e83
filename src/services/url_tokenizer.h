// Download tokens: a download URL is posted to the token service ("/v1/token" on the service
// base URL) and replaced by the tokenized URL found after the key "tokenizedUrl": in the answer.
// HttpPostAndRead is the plain POST underneath (the system's proxy settings and the browser's
// user agent, no service headers).
//
// Thread safety: any thread (the download workers call TokenizeUrl). Blocks for at most the
// service time-outs.
#pragma once

#include <string>
#include <string_view>

#include "support/logger.h"

namespace launchweave::services {

inline constexpr char kTokenKey[] = "\"tokenizedUrl\":";
inline constexpr char kTokenPath[] = "/v1/token";

// POSTs body to an http or https URL that has a host and a path (anything else is refused
// without network activity) and reads the answer, whatever its status, into response. With
// form set, the body is declared as form data. False (response empty) when a step fails or the
// answer is longer than a service answer can be (kMaxServiceAnswerBytes; said in logger's log).
bool HttpPostAndRead(const std::string& url, std::string_view body, std::string* response,
                     bool form, Logger* logger = nullptr);

// The text between the first two double quotes after the token key; empty without the key or
// either quote. Nothing is unescaped.
std::string ExtractTokenizedUrl(std::string_view answer);

// The token service's answer as TokenizeUrl reads it: the tokenized URL, or empty when the
// answer is not UTF-8 or gives none.
std::string TokenizedUrlFromAnswer(std::string_view answer);

// Replaces url by its tokenized form and registers its token as a log secret; false, with url
// unchanged, when url is empty or not an
// http or https URL (it is then never posted), the post
// fails, the answer is not UTF-8, or the answer gives no (or an empty) tokenized URL.
bool TokenizeUrl(std::string* url, Logger* logger = nullptr);

}  // namespace launchweave::services
