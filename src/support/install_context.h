// What the installer knows about itself and the machine, the settings it keeps in the registry
// under the framework key between runs, the property map and the external-properties map.
//
// Thread safety: the typed settings are used on the UI thread, except the status and identity
// getters, which the report builders may call from other threads (they hold settings_mutex_).
// The property store is safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "support/property_store.h"

namespace launchweave {

inline constexpr char kProductName[] = "Quillmap";
inline constexpr char kProductVersion[] = "24.1.0";
inline constexpr char kClientVersion[] = "1.0";
inline constexpr char kDefaultChannel[] = "test";
inline constexpr int kSelfUpdateExitCode = 197800;
// A Linux parent sees only the low 8 bits of a child's exit code: 197800 arrives as 168. The
// launcher recognises a staged self-update by this status.
inline constexpr int kSelfUpdateExitStatus = kSelfUpdateExitCode & 0xFF;
inline constexpr int32_t kUnsetMarker = 2147483647;
inline constexpr char kRequestTokenPlaceholder[] = "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX";
inline constexpr char kMachineIdPlaceholder[] = "X-XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX";

class InstallContext {
 public:
  // Builds the context in the design's order: identity, passthrough, request token,
  // architecture, default browser, OS name, country, UI language, status 4, framework key,
  // "osbits", and install language row 1 (English).
  InstallContext();

  InstallContext(const InstallContext&) = delete;
  InstallContext& operator=(const InstallContext&) = delete;

  // Registry-backed settings: a getter reads the registry value only while its field is empty
  // (status: while it holds the unset marker).
  std::string GetProductId();
  std::string GetProductionVersion();
  std::string GetChannel();
  std::string GetInstallLanguage();
  std::string GetClientVersion();
  int32_t GetStatus();
  void SetStatus(int32_t status);
  void SetChannel(const std::string& channel);
  // Row of the language table; false (nothing changed) outside it.
  bool SetInstallLanguage(int index);

  // The exit code asked for at shutdown; unset until a self-update sets it.
  int32_t exit_code() const { return exit_code_; }
  void set_exit_code(int32_t code) { exit_code_ = code; }
  // The exit code at shutdown: the field, or while unset the registry value "selfupdate_code".
  int32_t ResolveExitCode();

  // Set at start-up when the installer's own download address (its DOWNLOAD_URL) is https: then
  // no download of the run may go over plain http, whatever the manifest or the page names.
  bool https_downloads_only() const { return https_downloads_only_; }
  void set_https_downloads_only(bool value) { https_downloads_only_ = value; }

  const std::string& framework_key() const { return framework_key_; }
  const std::string& request_token() const { return request_token_; }
  const std::string& country() const { return country_; }
  const std::string& os_name() const { return os_name_; }
  const std::string& architecture() const { return architecture_; }
  const std::string& default_browser() const { return default_browser_; }
  int ui_language_index() const { return ui_language_index_; }
  const std::string& passthrough() const { return passthrough_; }

  // The machine identifier: the placeholder until the identifier is computed and set.
  std::string machine_id() const;
  void set_machine_id(const std::string& id);
  // SHA-256 of the machine identifier in lower-case hexadecimal, computed once.
  std::string GetMachineIdHash();

  PropertyStore& properties() { return properties_; }
  std::map<std::string, std::string, platform::Utf16Order>& external_properties() {
    return external_properties_;
  }

  // "Windows XP" ... "Windows 10" or "Other" for a release.
  static std::string OsNameFor(int major, int minor, int product_type, int architecture);

 private:
  std::string ReadSetting(const char* name);
  // The field, read from the registry value first while it is empty.
  std::string LazySetting(std::string* field, const char* value_name);
  void WriteSetting(const char* name, const std::string& value);

  std::string framework_key_;
  std::string request_token_ = kRequestTokenPlaceholder;
  std::string country_;
  std::string product_id_;
  std::string production_version_;
  std::string channel_;
  std::string install_language_;
  int32_t status_ = kUnsetMarker;
  int32_t exit_code_ = kUnsetMarker;
  std::string os_name_ = "Other";
  int ui_language_index_ = 0;
  std::string architecture_ = "x86";
  std::string default_browser_ = "Other";
  std::string client_version_;
  mutable std::mutex settings_mutex_;
  std::string machine_id_ = kMachineIdPlaceholder;
  std::string machine_id_hash_;
  std::map<std::string, std::string, platform::Utf16Order> external_properties_;
  PropertyStore properties_;
  std::string passthrough_;
  std::atomic<bool> https_downloads_only_{false};
};

}  // namespace launchweave
