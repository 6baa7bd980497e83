// The page's questions about the environment (Windows release and bitness, languages) and the
// framework values it hands over (install language, channel, install status).
//
// Thread safety: the plain functions from any thread; registration and handlers on the UI thread.
#pragma once

#include <string>
#include <string_view>

#include "htmlui/operation.h"
#include "support/install_status.h"

namespace launchweave::operations {

struct OsVersion {
  int major = 0;
  int minor = 0;
};

// The version a release name requires ("Windows 8.1" 6.3, ...; any other name 6.1).
OsVersion RequiredVersionFor(std::string_view release_name);
// The release check alone: running >= required (major, then minor).
bool MeetsRelease(OsVersion running, std::string_view release_name);
// Whether the bitness excludes this machine: "x64" wanted (any case) on an "x86" machine.
bool BitnessExcludes(std::string_view minimum_bitness, std::string_view architecture);

// "major.minor" of the Windows release this machine reports.
std::string OsVersionText();

// The highest status the page may set; codes above it are the native side's own.
inline constexpr int kMaxPageStatus = kStatusModifyBase;

// "getOSLang", "getLanguageByID", "getParsedInstallLanguage", "setLang", "setChannel",
// "setInstallStatus", "checkOS", "getOSVersion".
htmlui::OperationTable EnvironmentOperations();

}  // namespace launchweave::operations
