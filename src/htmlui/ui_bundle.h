// The installer's user interface (pages, scripts, configuration) travels as a ZIP archive
// appended to the executable. UiBundle extracts it into a fresh private temporary folder when it
// is created and deletes that folder when it is destroyed.
//
// Owned by the framework; created and destroyed on the main thread. The logger must outlive it.
#pragma once

#include <optional>
#include <string>

#include "platform/process.h"
#include "support/logger.h"

namespace launchweave::htmlui {

// Where a publisher that signs its releases stamps its Ed25519 public key into the bundle
// (lw-publish stub --public-key).
inline constexpr char kPublisherKeyPath[] = "config/publisher_key.pem";

class UiBundle {
 public:
  // Makes the folder and extracts the archive appended to executable_path into it. Logs
  // "create temporary folder failed!" when no folder can be made, and
  // "load resource success, temporary folder path : %s" on success.
  explicit UiBundle(Logger* logger, std::string executable_path = platform::ExecutablePath());
  // Deletes the folder, logging "Delete Temp folder failed!" when that fails.
  ~UiBundle();
  UiBundle(const UiBundle&) = delete;
  UiBundle& operator=(const UiBundle&) = delete;

  // Extracts the executable's archive into folder; true when every entry was extracted.
  bool Extract(const std::string& folder);

  bool extracted() const { return extracted_; }
  // The extraction folder with a trailing "/"; empty when none was made.
  const std::string& folder() const { return folder_; }
  // The build parameter DOWNLOAD_URL as extracted, read once before any page runs (a page
  // cannot change what the native side holds); empty when the bundle names none.
  const std::string& download_url() const { return download_url_; }
  // The publisher's public key as the bundle carries it, read once right after extraction (a
  // later change to the extracted file changes nothing); nullopt when the bundle carries none.
  // A key file that cannot be read gives an empty key, which verifies nothing.
  const std::optional<std::string>& publisher_key() const { return publisher_key_; }
  // The page the main window opens first.
  std::string StartPage() const { return folder_ + "Load.html"; }

 private:
  void ReadPublisherKey();

  bool extracted_ = false;
  std::string folder_;
  std::string download_url_;
  std::optional<std::string> publisher_key_;
  Logger* logger_;
  std::string executable_path_;
};

}  // namespace launchweave::htmlui
