/*
 * Builds the browser user-agent from uname's machine name, falling back to a fixed machine name
 * when uname fails.
 */
#include "platform/user_agent.h"

#include <sys/utsname.h>

namespace launchweave::platform {

std::string BrowserUserAgent() {
  utsname info{};
  std::string machine = uname(&info) == 0 ? info.machine : "x86_64";
  return "Mozilla/5.0 (X11; Linux " + machine +
         ") AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15 "
         "QuillmapInstall/24.1.0";
}

}  // namespace launchweave::platform
