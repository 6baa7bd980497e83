// Facts about the machine that the design reads from Windows.
#pragma once

#include <string>

namespace launchweave::platform {

// PROCESSOR_ARCHITECTURE_* numbers: 0 x86, 9 AMD64, 12 ARM64, 6 IA64.
int NativeProcessorArchitecture();

// The Windows release this machine reports. Emulated: 10.0 workstation, unless
// LAUNCHWEAVE_WINDOWS_VERSION ("major.minor[.build]") and LAUNCHWEAVE_WINDOWS_PRODUCT_TYPE
// (1 workstation, 2 domain controller, 3 server) name another, for tests.
struct WindowsRelease {
  int major = 10;
  int minor = 0;
  int build = 19045;
  int product_type = 1;
};
WindowsRelease GetWindowsRelease();

// The user's UI language as a Windows language identifier (LANGID), from LC_ALL, LC_MESSAGES or
// LANG; 0 when the locale names no language we know ("C" and "POSIX" give English, 1033).
int UserDefaultUiLanguage();
int LanguageIdForLocale(const std::string& locale);

// The user's country as a Windows geographic id (GEOID) from the locale's territory;
// -1 (GEOID_NOT_AVAILABLE) when it has none we know.
int UserGeoId();
int GeoIdForLocale(const std::string& locale);

}  // namespace launchweave::platform
