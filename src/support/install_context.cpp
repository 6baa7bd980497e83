/*
 * Collects the installer's identity and machine facts once in the constructor and keeps a few
 * settings in registry values under the framework key. Typed getters fill an empty field from the
 * registry on first use, and setters write the field and the registry together, both under
 * settings_mutex_. The constructor computes framework_key_ before anything that reads or writes
 * settings, which is why the update hand-off cleanup and the install language come last.
 */
#include "support/install_context.h"

#include "platform/digest.h"
#include "platform/guid.h"
#include "platform/registry_hive.h"
#include "platform/sysinfo.h"
#include "support/install_status.h"
#include "support/language_table.h"
#include "support/launch_options.h"
#include "support/registry.h"

namespace launchweave {
namespace {

constexpr int kArchitectureAmd64 = 9;
constexpr int kArchitectureIa64 = 6;

// The default value of the StartMenuInternet key: HKCU first; HKLM only when HKCU's key is absent.
std::string ReadDefaultBrowser() {
  auto hive = platform::RegistryHive::Default();
  if (!hive) return "Other";
  struct Source {
    platform::RegRoot root;
    const char* path;
  };
  for (const Source& source :
       {Source{platform::RegRoot::kCurrentUser, "Software\\Clients\\StartMenuInternet"},
        Source{platform::RegRoot::kLocalMachine, "SOFTWARE\\Clients\\StartMenuInternet"}}) {
    if (hive->KeyExists(source.root, source.path, platform::RegView::k64) !=
        platform::kErrorSuccess) {
      continue;
    }
    platform::RegValue value;
    // Once the HKCU key exists its answer is final: a failed query or a DWORD default value gives
    // "Other", and HKLM is not consulted.
    if (hive->QueryValue(source.root, source.path, platform::RegView::k64, "", &value) ==
            platform::kErrorSuccess &&
        value.type != platform::kRegDword) {
      return platform::RegDataAsString(value.data);
    }
    return "Other";
  }
  return "Other";
}

}  // namespace

std::string InstallContext::OsNameFor(int major, int minor, int product_type, int architecture) {
  // Release 5.1 is always XP; 5.2 counts as XP only for product type 1 on architecture 9, so
  // (5,2,1,0) gives "Other".
  if (major == 5) {
    if (minor == 1) return "Windows XP";
    if (minor == 2 && product_type == 1 && architecture == kArchitectureAmd64) return "Windows XP";
    return "Other";
  }
  // From release 6 on, any product type other than 1 is "Other", so (10,0,3,9) does not become
  // "Windows 10".
  if (product_type != 1) return "Other";
  if (major == 6) {
    switch (minor) {
      case 0:
        return "Windows Vista";
      case 1:
        return "Windows 7";
      case 2:
      case 3:
        return "Windows 8";
      // Release 6.4 is reported as "Windows 10", as is every 10.x; 6.5 and later 6.x minors fall
      // to "Other".
      case 4:
        return "Windows 10";
      default:
        return "Other";
    }
  }
  if (major == 10) return "Windows 10";
  return "Other";
}

InstallContext::InstallContext() {
  product_id_ = kProductName;
  production_version_ = kProductVersion;
  client_version_ = kClientVersion;
  channel_ = kDefaultChannel;
  passthrough_ = launch::PassthroughText();
  // If no GUID is produced, request_token_ keeps its placeholder.
  if (auto guid = platform::NewGuid()) request_token_ = *guid;
  // The machine identifier is set by the framework once it is computed.
  int arch = platform::NativeProcessorArchitecture();
  // Any other architecture leaves the default "x86", which makes "osbits" "32" below.
  if (arch == kArchitectureAmd64 || arch == kArchitectureIa64) architecture_ = "x64";
  default_browser_ = ReadDefaultBrowser();
  auto release = platform::GetWindowsRelease();
  os_name_ = OsNameFor(release.major, release.minor, release.product_type, arch);
  country_ = std::to_string(platform::UserGeoId());
  ui_language_index_ = LanguageIndexForLangId(platform::UserDefaultUiLanguage());
  // Stored directly rather than through SetStatus, so GetStatus does not read an earlier run's
  // registry status unless status_ is set back to kUnsetMarker.
  status_ = kStatusEnvironmentNotSupported;
  framework_key_ = registry::FrameworkKey(product_id_, production_version_);
  // The new version ("update=0") takes over the hand-off of the run that staged it. Left in
  // place, the code would end this run too with 197800, skipping the product's teardown and its
  // closing event.
  if (launch::IsUpdateRun()) registry::DeleteValue(framework_key_, "selfupdate_code", false);
  properties_.SetProperty("osbits", architecture_ == "x64" ? "64" : "32");
  // Must follow framework_key_, since it writes install_language to the registry; it also adds
  // "lang", the second property after "osbits".
  SetInstallLanguage(1);
}

std::string InstallContext::ReadSetting(const char* name) {
  return registry::ReadText(framework_key_, name).value_or("");
}

void InstallContext::WriteSetting(const char* name, const std::string& value) {
  registry::WriteText(framework_key_, name, value, false);
}

std::string InstallContext::LazySetting(std::string* field, const char* value_name) {
  std::lock_guard lock(settings_mutex_);
  // A registry value that is missing or empty leaves the field empty, so the read is repeated on
  // every later call.
  if (field->empty()) *field = ReadSetting(value_name);
  return *field;
}

std::string InstallContext::GetProductId() { return LazySetting(&product_id_, "product_id"); }
std::string InstallContext::GetProductionVersion() {
  return LazySetting(&production_version_, "production_version");
}
std::string InstallContext::GetChannel() { return LazySetting(&channel_, "channel"); }
std::string InstallContext::GetInstallLanguage() {
  return LazySetting(&install_language_, "install_language");
}
std::string InstallContext::GetClientVersion() {
  return LazySetting(&client_version_, "client_version");
}

int32_t InstallContext::GetStatus() {
  std::lock_guard lock(settings_mutex_);
  if (status_ == kUnsetMarker) {
    if (auto text = registry::ReadText(framework_key_, "status")) {
      status_ = static_cast<int32_t>(platform::ParseLeadingInteger(*text));
    }
  }
  return status_;
}

void InstallContext::SetStatus(int32_t status) {
  std::lock_guard lock(settings_mutex_);
  status_ = status;
  WriteSetting("status", std::to_string(status));
}

void InstallContext::SetChannel(const std::string& channel) {
  std::lock_guard lock(settings_mutex_);
  channel_ = channel;
  WriteSetting("channel", channel);
}

bool InstallContext::SetInstallLanguage(int index) {
  const LanguageRow* row = LanguageAt(index);
  if (row == nullptr) return false;
  std::lock_guard lock(settings_mutex_);
  install_language_ = row->name;
  properties_.SetProperty("lang", row->code);
  WriteSetting("install_language", row->name);
  return true;
}

int32_t InstallContext::ResolveExitCode() {
  // A missing registry value leaves the marker in place, so a value written later is still picked
  // up on the next call.
  if (exit_code_ == kUnsetMarker) {
    if (auto text = registry::ReadText(framework_key_, "selfupdate_code")) {
      exit_code_ = static_cast<int32_t>(platform::ParseLeadingInteger(*text));
    }
  }
  return exit_code_;
}

std::string InstallContext::machine_id() const {
  std::lock_guard lock(settings_mutex_);
  return machine_id_;
}

void InstallContext::set_machine_id(const std::string& id) {
  std::lock_guard lock(settings_mutex_);
  machine_id_ = id;
  // Clearing the cached hash makes the next GetMachineIdHash hash the new identifier.
  machine_id_hash_.clear();
}

std::string InstallContext::GetMachineIdHash() {
  std::lock_guard lock(settings_mutex_);
  // The placeholder is non-empty, so a hash taken before set_machine_id is the placeholder's hash;
  // an empty identifier yields an empty string each time.
  if (machine_id_hash_.empty() && !machine_id_.empty()) {
    machine_id_hash_ = platform::Sha256Hex(machine_id_);
  }
  return machine_id_hash_;
}

}  // namespace launchweave
