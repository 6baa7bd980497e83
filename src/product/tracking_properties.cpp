/*
 * Works out the tracking fields' start values from facts about the machine, maps
 * setTrackingProperty indexes to fields, and renders the fields as the "|key=value" property
 * string. ReadDeviceFacts gathers release, architecture and UI language, then replaces the two
 * version values with the 32-bit registry view's when they are present. DeviceOsName and
 * DefaultTrackingProperties turn those facts into field values, SetTrackingProperty fills the
 * fields the page sets, and BuildTrackingString walks kAppended to emit them. The two tables are
 * independent: kSettable decides which fields the page can write, and kAppended decides key names
 * and order.
 */
#include "product/tracking_properties.h"

#include <iterator>

#include "platform/registry_hive.h"
#include "platform/text.h"
#include "support/language_table.h"

namespace launchweave::product {
namespace {

constexpr char kCurrentVersionKey[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// One key of the property string and the field it reads; a field may sit under several keys, as
// kInstallLanguage does.
struct AppendedKey {
  const char* key;
  TrackingField field;
};

// The reporting order.
constexpr AppendedKey kAppended[] = {
    {"install.channel", kInstallChannel},
    {"product.build-number", kProductBuildNumber},
    {"install.msi-filename", kInstallMsiFilename},
    {"install.application", kInstallApplication},
    {"install.language", kInstallLanguage},
    {"product.language", kInstallLanguage},
    {"install.stub-version", kInstallStubVersion},
    {"install.license", kInstallLicense},
    {"install.analytics", kInstallAnalytics},
    {"device.bits", kDeviceBits},
    {"device.os", kDeviceOs},
    {"device.os-version", kDeviceOsVersion},
    {"device.lang", kDeviceLang},
    {"office.bits", kOfficeBits},
    {"office.version", kOfficeVersion},
    {"product.major-version", kProductMajorVersion},
    {"install.download-duration", kInstallDownloadDuration},
    {"install.install-duration", kInstallInstallDuration},
    {"install.dotnet-updated", kInstallDotnetUpdated},
    {"install.webview-updated", kInstallWebviewUpdated},
};

// The position in kSettable is the setTrackingProperty index; log_label is used only for the log
// line and can differ from the appended key (index 5 logs "office.bit" but is appended as
// "office.bits").
struct SettableField {
  TrackingField field;
  const char* log_label;
};

// By setTrackingProperty index, with the name its log line gives (historical spellings kept).
constexpr SettableField kSettable[] = {
    {kInstallChannel, "install.channel"},
    {kInstallLanguage, "install.language"},
    {kProductBuildNumber, "product.buildNumber"},
    {kInstallAnalytics, "install.analytics"},
    {kInstallLicense, "install.license"},
    {kOfficeBits, "office.bit"},
    {kOfficeVersion, "office.version"},
    {kProductMajorVersion, "product.major-version"},
    {kInstallDownloadDuration, "install.downlad-duration"},
    {kInstallInstallDuration, "install.install-duration"},
    {kInstallDotnetUpdated, "install.dotnet-updated"},
    {kInstallWebviewUpdated, "install.webview-updated"},
};

// Compares major first, then minor: release 10.0 meets (6, 3) because 10 > 6, while 6.1 fails (6,
// 2).
bool AtLeast(const platform::WindowsRelease& release, int major, int minor) {
  return release.major > major || (release.major == major && release.minor >= minor);
}

// StrToIntW: an optional minus sign and decimal digits; anything else ends the number.
long long StrToInt(const std::string& text) {
  // Example: "22631abc" gives 22631, "x22631" gives 0 because the first character ends the number,
  // and "-" alone gives 0.
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && text[i] == '-') {
    negative = true;
    ++i;
  }
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Once the value passes 2^40 the loop stops, so the result stays below about 11 times 2^40.
    if (value > (1LL << 40)) break;  // far beyond any build number; no overflow
  }
  return negative ? -value : value;
}

}  // namespace

DeviceFacts ReadDeviceFacts() {
  DeviceFacts facts;
  facts.native_architecture = platform::NativeProcessorArchitecture();
  facts.release = platform::GetWindowsRelease();
  facts.ui_language_id = platform::UserDefaultUiLanguage();
  // Fallbacks from the emulated release, so both optional values are always set on return; the
  // hive can only replace them.
  facts.current_major_version_number = static_cast<uint32_t>(facts.release.major);
  facts.current_build_number = std::to_string(facts.release.build);
  // The installer is a 32-bit program: it sees HKLM\SOFTWARE through the 32-bit view.
  if (auto hive = platform::RegistryHive::Default()) {
    platform::RegValue value;
    if (hive->QueryValue(platform::RegRoot::kLocalMachine, kCurrentVersionKey,
                         platform::RegView::k32, "CurrentMajorVersionNumber",
                         &value) == platform::kErrorSuccess &&
        value.type == platform::kRegDword && value.data.size() >= 4) {
      // Assembles the DWORD little-endian: bytes {10, 0, 0, 0} give 10.
      facts.current_major_version_number = value.data[0] | (value.data[1] << 8) |
                                           (value.data[2] << 16) |
                                           (static_cast<uint32_t>(value.data[3]) << 24);
    }
    // A missing value, or a value of any other type, leaves the release-derived build text in
    // place.
    if (hive->QueryValue(platform::RegRoot::kLocalMachine, kCurrentVersionKey,
                         platform::RegView::k32, "CurrentBuildNumber",
                         &value) == platform::kErrorSuccess &&
        (value.type == platform::kRegSz || value.type == platform::kRegExpandSz)) {
      facts.current_build_number = platform::RegDataAsString(value.data);
    }
  }
  return facts;
}

// Windows 11 needs both registry-derived values, a major above 9 and a build above 21999; a
// missing value falls through to the release chain.
std::string DeviceOsName(const DeviceFacts& facts) {
  if (facts.current_major_version_number && *facts.current_major_version_number > 9 &&
      facts.current_build_number && StrToInt(*facts.current_build_number) > 21999) {
    return "Windows 11";
  }
  // The checks run in this order and stop at the first one that fails.
  static constexpr int kChain[][2] = {{5, 1}, {6, 0}, {6, 1}, {6, 2}, {6, 3}, {10, 0}};
  // Counts the thresholds met in a row. A 6.1 release passes (5,1), (6,0) and (6,1) and fails
  // (6,2), so passed is 3 and the result is "Windows 8"; 6.0 stops at 2, giving "Other"; 11.0
  // passes all six.
  size_t passed = 0;
  while (passed < std::size(kChain) &&
         AtLeast(facts.release, kChain[passed][0], kChain[passed][1])) {
    ++passed;
  }
  if (passed == std::size(kChain)) return "Windows 10";
  if (passed >= 3) return "Windows 8";  // 6.1 and above: Windows 7 and 8.x
  return "Other";
}

// Fills only the six start fields; the rest stay empty, so BuildTrackingString leaves them out
// until they are set.
TrackingProperties DefaultTrackingProperties(const DeviceFacts& facts) {
  TrackingProperties properties;
  properties[kInstallApplication] = "Quillmap";
  properties[kInstallStubVersion] = "24.1.0.2";
  const int arch = facts.native_architecture;
  properties[kDeviceBits] = arch == 9 || arch == 6 ? "64" : "32";  // AMD64 or IA64
  properties[kDeviceOs] = DeviceOsName(facts);
  properties[kDeviceOsVersion] = std::to_string(facts.release.major) + "." +
                                 std::to_string(facts.release.minor) + "." +
                                 std::to_string(facts.release.build);
  // A UI language with no row gives "other".
  const LanguageRow* row = LanguageAt(LanguageIndexForLangId(facts.ui_language_id));
  properties[kDeviceLang] = row != nullptr ? row->code : "other";
  return properties;
}

// Every emitted key is preceded by "|", so a non-empty result always begins with "|". Empty values
// are skipped, so setting a field to "" removes its key.
std::string BuildTrackingString(const TrackingProperties& properties) {
  std::string text;
  for (const AppendedKey& entry : kAppended) {
    const std::string& value = properties[entry.field];
    if (value.empty()) continue;
    text += "|";
    text += entry.key;
    text += "=";
    text += value;
  }
  return text;
}

const char* SetTrackingProperty(TrackingProperties& properties, int32_t index,
                                const std::string& value) {
  // The sign check comes before the unsigned cast, so negative and too-large indexes both return
  // nullptr without writing; valid indexes are 0 to 11.
  if (index < 0 || static_cast<size_t>(index) >= std::size(kSettable)) return nullptr;
  properties[kSettable[index].field] = value;
  return kSettable[index].log_label;
}

// With page data, the property string's leading "|" serves as the separator. Without page data
// that "|" is dropped; the empty check is needed because substr(1) on an empty string throws
// std::out_of_range.
std::string CompleteEventData(const std::string& data, const std::string& tracking_string) {
  if (!data.empty()) return data + tracking_string;
  return tracking_string.empty() ? std::string() : tracking_string.substr(1);
}

std::string ClosingStatusText(bool crashed) {
  return crashed ? "install.completed=NOK|install.fail-reason=UnknowError"
                 : "install.completed=CNX|install.fail-reason=UserCanceled";
}

}  // namespace launchweave::product
