/*
 * Answers the page's questions about the running Windows release, bitness and languages, and
 * stores the install language, channel and status the page sets. A release name is looked up in a
 * fixed table to get the minimum major.minor version, and the running version is compared against
 * it. checkOS looks at bitness first. When bitness excludes the machine, it records the
 * OSBitNotSupport property and answers false without reading the release. The language operations
 * turn a LANGID or a language code into a row index of the language table. EnvironmentOperations
 * binds each script name to its call kind, argument types, optional log name and handler.
 */
#include "operations/environment_operations.h"

#include "htmlui/operation.h"
#include "platform/sysinfo.h"
#include "platform/text.h"
#include "support/install_context.h"
#include "support/language_table.h"
#include "support/property_store.h"

namespace launchweave::operations {

using htmlui::ArgumentCheck;
using htmlui::kMethod;
using htmlui::kMethodGet;
using htmlui::OperationContext;
using htmlui::OperationTable;
using htmlui::ScriptArgs;
using htmlui::SuccessText;
using htmlui::WithState;
using platform::HRESULT;
using platform::Variant;

namespace {

// One release name and the lowest version that satisfies it.
struct ReleaseRow {
  const char* name;
  OsVersion version;
};

// "Windows 7" and "Windows 7 SP1" both require 6.1, so the service pack level is never checked.
// The lookup keeps the first name that matches.
constexpr ReleaseRow kReleases[] = {
    {"Windows XP", {5, 1}},    {"Windows Vista", {6, 0}}, {"Windows 7", {6, 1}},
    {"Windows 7 SP1", {6, 1}}, {"Windows 8", {6, 2}},     {"Windows 8.1", {6, 3}},
    {"Windows 10", {10, 0}},
};

}  // namespace

// The match is exact and case-sensitive. "windows 10" finds no row and falls to the default.
OsVersion RequiredVersionFor(std::string_view release_name) {
  for (const ReleaseRow& row : kReleases) {
    if (release_name == row.name) return row.version;
  }
  // Any unknown name, including an empty one, requires 6.1.
  return {6, 1};
}

// Compares major first, then minor. Running 6.2 against "Windows 8.1" (6.3): the majors are equal
// and 2 < 3, so false. Running 10.0 against 6.3 passes on the major alone.
bool MeetsRelease(OsVersion running, std::string_view release_name) {
  OsVersion required = RequiredVersionFor(release_name);
  return running.major > required.major ||
         (running.major == required.major && running.minor >= required.minor);
}

// Only this pair excludes. Other spellings such as "amd64" never exclude, and neither does an
// empty architecture.
bool BitnessExcludes(std::string_view minimum_bitness, std::string_view architecture) {
  return platform::EqualsIgnoreCase(minimum_bitness, "x64") &&
         platform::EqualsIgnoreCase(architecture, "x86");
}

std::string OsVersionText() {
  platform::WindowsRelease release = platform::GetWindowsRelease();
  return std::to_string(release.major) + "." + std::to_string(release.minor);
}

namespace {

HRESULT OnGetOSLang(OperationContext&, const ScriptArgs&, Variant* result) {
  *result = Variant::I4(LanguageIndexForLangId(platform::UserDefaultUiLanguage()));
  return platform::S_OK;
}

// Only the low 16 bits are kept, so 0x10409 is looked up as 0x0409.
HRESULT OnGetLanguageByID(OperationContext&, const ScriptArgs& args, Variant* result) {
  *result = Variant::I4(LanguageIndexForLangId(args.Int(0) & 0xFFFF));
  return platform::S_OK;
}

HRESULT OnGetParsedInstallLanguage(OperationContext&, const ScriptArgs& args, Variant* result) {
  *result = Variant::I4(LanguageIndexForCode(args.Text(0)));
  return platform::S_OK;
}

// Returns before touching anything else when the index is outside the table, so the previous
// install language stays in force.
HRESULT OnSetLang(OperationContext& context, const ScriptArgs& args, Variant*) {
  // There is no row outside the table to make the install language.
  if (!context.install().SetInstallLanguage(args.Int(0))) {
    return platform::STG_E_INVALIDPARAMETER;
  }
  return platform::S_OK;
}

// The channel is logged and then stored as given, with no check of its value.
HRESULT OnSetChannel(OperationContext& context, const ScriptArgs& args, Variant*) {
  context.Debug("EMSetChannel: %s", args.Text(0).c_str());
  context.install().SetChannel(args.Text(0));
  return platform::S_OK;
}

HRESULT OnSetInstallStatus(OperationContext& context, const ScriptArgs& args, Variant*) {
  int32_t status = args.Int(0);
  // Logging happens before the range check, so rejected values are logged too.
  context.Debug("EMSetInstallStatus: %d", status);
  // The range is 0 to kMaxPageStatus inclusive. A rejected value leaves the stored status
  // unchanged.
  if (status < 0 || status > kMaxPageStatus) return platform::STG_E_INVALIDPARAMETER;
  context.install().SetStatus(status);
  return platform::S_OK;
}

// Argument 0 is the release name and argument 1 the minimum bitness.
HRESULT OnCheckOS(OperationContext& context, const ScriptArgs& args, Variant* result) {
  bool valid = false;
  if (BitnessExcludes(args.Text(1), context.install().architecture())) {
    // Set only on exclusion and never cleared here. valid stays false and the release is never
    // read.
    context.properties().SetProperty("OSBitNotSupport", "true");
  } else {
    platform::WindowsRelease release = platform::GetWindowsRelease();
    valid = MeetsRelease({release.major, release.minor}, args.Text(0));
  }
  context.Debug("EMCheckOS Result : %s", valid ? "OS valid" : "OS invalid");
  *result = Variant::Bool(valid);
  return platform::S_OK;
}

HRESULT OnGetOSVersion(OperationContext&, const ScriptArgs&, Variant* result) {
  *result = Variant::Bstr(OsVersionText());
  return platform::S_OK;
}

}  // namespace

// The fourth column is a log name, and only checkOS has one.
OperationTable EnvironmentOperations() {
  using platform::VT_BSTR;
  using platform::VT_I4;

  return {
      {"getOSLang", kMethod, {}, nullptr, OnGetOSLang},
      {"getLanguageByID", kMethodGet, {VT_I4}, nullptr, OnGetLanguageByID},
      {"getParsedInstallLanguage", kMethodGet, {VT_BSTR}, nullptr, OnGetParsedInstallLanguage},
      {"setLang", kMethod, {VT_I4}, nullptr, OnSetLang},
      {"setChannel", kMethod, {VT_BSTR}, nullptr, OnSetChannel},
      {"setInstallStatus", kMethod, {VT_I4}, nullptr, OnSetInstallStatus},
      {"checkOS", kMethodGet, {VT_BSTR, VT_BSTR}, "EMCheckOS", OnCheckOS},
      {"getOSVersion", kMethod, {}, nullptr, OnGetOSVersion},
  };
}

}  // namespace launchweave::operations
