// The connection test made after a download failed for good: can a connection to the URL's
// server be opened now (a forced connection, not a cached state)? Distinguishes a missing
// network from a missing file.
// Blocking (at most the connect time-out); any thread.
#pragma once

#include <string>

namespace launchweave::workflow {

// True when a TCP (and, for https, TLS) connection to the URL's host and port succeeds.
// False for a URL that cannot be parsed.
bool CheckConnection(const std::string& url);

}  // namespace launchweave::workflow
