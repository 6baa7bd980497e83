// Message digests (OpenSSL EVP) as lower-case hexadecimal text.
#pragma once

#include <string>
#include <string_view>

namespace launchweave::platform {

std::string Sha256Hex(std::string_view data);
std::string Md5Hex(std::string_view data);

}  // namespace launchweave::platform
