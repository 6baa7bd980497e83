// The build parameters the bundle carries in config/installparams.js ("DOWNLOAD_URL: \"...\"",
// as lw-publish stub writes them), read on the native side where it must not depend on the
// page: whether the installer came over https decides what it will download.
// Any thread; pure except ReadBuildParameterText.
#pragma once

#include <string>
#include <string_view>

namespace launchweave::htmlui {

// The text of the string parameter `name` in the script (a JSON string literal after "NAME:");
// empty when it is absent or not a string.
std::string BuildParameterText(std::string_view script, std::string_view name);

// The same from bundle_folder + "config/installparams.js" (bundle_folder ends with "/").
std::string ReadBuildParameterText(const std::string& bundle_folder, std::string_view name);

}  // namespace launchweave::htmlui
