#include "operations/environment_operations.h"

#include "app/install_context.h"
#include "app/property_store.h"
#include "htmlui/external_methods.h"
#include "operations/context_access.h"
#include "operations/operation.h"
#include "platform/sysinfo.h"
#include "platform/text.h"
#include "support/language_table.h"

namespace launchweave::operations {

using platform::HRESULT;
using platform::Variant;

namespace {

struct ReleaseRow {
  const char* name;
  OsVersion version;
};

constexpr ReleaseRow kReleases[] = {
    {"Windows XP", {5, 1}},    {"Windows Vista", {6, 0}}, {"Windows 7", {6, 1}},
    {"Windows 7 SP1", {6, 1}}, {"Windows 8", {6, 2}},     {"Windows 8.1", {6, 3}},
    {"Windows 10", {10, 0}},
};

std::string ArchitectureOf(htmlui::ExternalMethods& methods) {
  if (InstallContext* context = ContextOf(methods)) return context->architecture();
  return platform::NativeProcessorArchitecture() == 0 ? "x86" : "x64";
}

}  // namespace

OsVersion RequiredVersionFor(std::string_view release_name) {
  for (const ReleaseRow& row : kReleases) {
    if (release_name == row.name) return row.version;
  }
  return {6, 1};
}

bool MeetsRelease(OsVersion running, std::string_view release_name) {
  OsVersion required = RequiredVersionFor(release_name);
  return running.major > required.major ||
         (running.major == required.major && running.minor >= required.minor);
}

bool BitnessExcludes(std::string_view minimum_bitness, std::string_view architecture) {
  return platform::EqualsIgnoreCase(minimum_bitness, "x64") &&
         platform::EqualsIgnoreCase(architecture, "x86");
}

std::string OsVersionText() {
  platform::WindowsRelease release = platform::GetWindowsRelease();
  return std::to_string(release.major) + "." + std::to_string(release.minor);
}

void RegisterEnvironmentOperations(htmlui::ExternalMethods& methods) {
  using platform::VT_BSTR;
  using platform::VT_I4;
  htmlui::ExternalMethods* owner = &methods;

  AddOperation(methods, {"getOSLang", kMethod, {}}, [](const ScriptArgs&, Variant* result) {
    *result = Variant::I4(LanguageIndexForLangId(platform::UserDefaultUiLanguage()));
    return platform::S_OK;
  });
  AddOperation(methods, {"getLanguageByID", kMethodGet, {VT_I4}},
               [](const ScriptArgs& args, Variant* result) {
                 *result = Variant::I4(LanguageIndexForLangId(args.Int(0) & 0xFFFF));
                 return platform::S_OK;
               });
  AddOperation(methods, {"getParsedInstallLanguage", kMethodGet, {VT_BSTR}},
               [](const ScriptArgs& args, Variant* result) {
                 *result = Variant::I4(LanguageIndexForCode(args.Text(0)));
                 return platform::S_OK;
               });
  AddOperation(methods, {"setLang", kMethod, {VT_I4}},
               [owner](const ScriptArgs& args, Variant*) -> HRESULT {
                 InstallContext* context = ContextOf(*owner);
                 if (context == nullptr) return platform::E_UNEXPECTED;
                 // There is no row outside the table to make the install language.
                 if (!context->SetInstallLanguage(args.Int(0))) {
                   return platform::STG_E_INVALIDPARAMETER;
                 }
                 return platform::S_OK;
               });
  AddOperation(methods, {"setChannel", kMethod, {VT_BSTR}},
               [owner](const ScriptArgs& args, Variant*) -> HRESULT {
                 owner->Debug("EMSetChannel: %s", args.Text(0).c_str());
                 InstallContext* context = ContextOf(*owner);
                 if (context == nullptr) return platform::E_UNEXPECTED;
                 context->SetChannel(args.Text(0));
                 return platform::S_OK;
               });
  AddOperation(methods, {"setInstallStatus", kMethod, {VT_I4}},
               [owner](const ScriptArgs& args, Variant*) -> HRESULT {
                 int32_t status = args.Int(0);
                 owner->Debug("EMSetInstallStatus: %d", status);
                 if (status < 0 || status > kMaxPageStatus) return platform::STG_E_INVALIDPARAMETER;
                 InstallContext* context = ContextOf(*owner);
                 if (context == nullptr) return platform::E_UNEXPECTED;
                 context->SetStatus(status);
                 return platform::S_OK;
               });
  AddOperation(methods, {"checkOS", kMethodGet, {VT_BSTR, VT_BSTR}, "EMCheckOS"},
               [owner](const ScriptArgs& args, Variant* result) {
                 bool valid = false;
                 if (BitnessExcludes(args.Text(1), ArchitectureOf(*owner))) {
                   owner->properties().SetProperty("OSBitNotSupport", "true");
                 } else {
                   platform::WindowsRelease release = platform::GetWindowsRelease();
                   valid = MeetsRelease({release.major, release.minor}, args.Text(0));
                 }
                 owner->Debug("EMCheckOS Result : %s", valid ? "OS valid" : "OS invalid");
                 *result = Variant::Bool(valid);
                 return platform::S_OK;
               });
  AddOperation(methods, {"getOSVersion", kMethod, {}}, [](const ScriptArgs&, Variant* result) {
    *result = Variant::Bstr(OsVersionText());
    return platform::S_OK;
  });
}

}  // namespace launchweave::operations
