// The browser's user-agent string: the same text the installer's web view sends, so that the
// download host sees one client whether the page or the native side asks.
#pragma once

#include <string>

namespace launchweave::platform {

std::string BrowserUserAgent();

}  // namespace launchweave::platform
