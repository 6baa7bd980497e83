// Secrets that must never reach a log line, since the logs are uploaded with error reports: the
// tokens of tokenized download URLs. The Logger passes every line through RedactSecrets; whoever
// obtains a token registers it (TokenizeUrl does, for each URL it tokenizes).
//
// Thread safety: any thread. Secrets are kept for the life of the process.
#pragma once

#include <string>
#include <string_view>

namespace launchweave {

inline constexpr char kRedacted[] = "[redacted]";

// Registers the parts of tokenized that carry its token, compared with the URL it was made from:
// its user information, its query, its fragment and each path segment that original lacks. Parts
// shorter than 6 characters are not registered (a token is longer, and a short part would blank
// ordinary words of unrelated lines).
void AddUrlTokenSecrets(std::string_view original, std::string_view tokenized);

// text with every registered secret replaced by "[redacted]".
std::string RedactSecrets(std::string text);

// url with its query and fragment replaced by "[redacted]": for URLs that may carry a token
// nobody registered (a redirect target).
std::string RedactUrlQuery(std::string_view url);

}  // namespace launchweave
