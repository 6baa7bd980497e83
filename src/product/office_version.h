// Which Office version is installed: the highest version key under the Click-to-Run base, or,
// when that has none, under the classic base, that has an InstallRoot with a "Path" for one of
// its products. Read from HKLM in the 64-bit or the 32-bit registry view.
//
// Thread safety: any thread.
#pragma once

#include <string>

namespace launchweave::product {

inline constexpr char kOfficeClickToRunBase[] =
    "SOFTWARE\\Microsoft\\Office\\ClickToRun\\REGISTRY\\MACHINE\\Software\\Microsoft\\Office";
inline constexpr char kOfficeClassicBase[] = "SOFTWARE\\Microsoft\\Office";

// The winning key's name as the registry spells it (for example "16.0"), or "none".
std::string GetOfficeVersion(bool view64);

// One base: candidates are compared by their leading integer; a tie keeps the earlier one.
std::string ScanOfficeBase(const std::string& base, bool view64);

}  // namespace launchweave::product
