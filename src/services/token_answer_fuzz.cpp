// Fuzz target: any bytes as the token service's answer. The tokenized URL comes out of the
// answer itself, and only from an answer that is UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "services/url_tokenizer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view answer(reinterpret_cast<const char*>(data), size);
  const std::string url = launchweave::services::TokenizedUrlFromAnswer(answer);
  if (!url.empty() && answer.find(url) == std::string_view::npos) std::abort();
  if (url.find('"') != std::string::npos) std::abort();
  (void)launchweave::services::ExtractTokenizedUrl(answer);
  return 0;
}
