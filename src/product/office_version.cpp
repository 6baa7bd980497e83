/*
 * Finds the installed Office version. It enumerates the version subkeys of an HKLM base in the
 * chosen registry view and keeps the one with the highest leading integer among those whose
 * InstallRoot, for one of seven products, has a readable Path. GetOfficeVersion tries the
 * Click-to-Run base first and looks at the classic base only when that gives "none".
 */
#include "product/office_version.h"

#include <vector>

#include "platform/registry_hive.h"
#include "platform/text.h"

namespace launchweave::product {
namespace {

constexpr char kNone[] = "none";
constexpr size_t kMaxKeyNameChars = 255;
constexpr size_t kPathBufferChars = 260;
constexpr const char* kProducts[] = {"Common",  "Word",       "Excel",    "Access",
                                     "Outlook", "PowerPoint", "Publisher"};

// _wtoi: leading blanks, a sign, digits; 0 without digits.
long long LeadingInteger(const std::string& text) { return platform::ParseLeadingInteger(text); }

// Only the value's size is checked, at two bytes per character, so 260 characters or fewer pass.
bool HasInstallPath(platform::RegistryHive& hive, platform::RegView view, const std::string& key) {
  platform::RegValue value;
  if (hive.QueryValue(platform::RegRoot::kLocalMachine, key, view, "Path", &value) !=
      platform::kErrorSuccess) {
    return false;
  }
  // The value is read into 260 characters; a longer one fails to read.
  return value.data.size() <= kPathBufferChars * 2;
}

}  // namespace

std::string ScanOfficeBase(const std::string& base, bool view64) {
  std::string result = kNone;
  auto hive = platform::RegistryHive::Default();
  if (!hive) return result;
  const platform::RegView view = view64 ? platform::RegView::k64 : platform::RegView::k32;
  std::vector<std::string> versions;
  if (hive->EnumSubkeys(platform::RegRoot::kLocalMachine, base, view, &versions) !=
      platform::kErrorSuccess) {
    return result;
  }
  for (const std::string& name : versions) {
    // Names longer than 255 UTF-16 units are skipped.
    if (platform::Utf8ToUtf16(name).size() > kMaxKeyNameChars) continue;
    bool candidate = false;
    for (const char* product : kProducts) {
      if (HasInstallPath(*hive, view, base + "\\" + name + "\\" + product + "\\InstallRoot")) {
        candidate = true;
        break;
      }
    }
    if (!candidate) continue;
    // Only a strictly greater number replaces the result, so equal leading numbers keep the
    // earlier name; for example, "16.0" compares as 16.
    if (result == kNone || LeadingInteger(name) > LeadingInteger(result)) result = name;
  }
  return result;
}

std::string GetOfficeVersion(bool view64) {
  std::string result = ScanOfficeBase(kOfficeClickToRunBase, view64);
  if (result == kNone) result = ScanOfficeBase(kOfficeClassicBase, view64);
  return result;
}

}  // namespace launchweave::product
