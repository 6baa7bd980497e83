/*
 * Creates a unique temporary folder, unzips the archive appended to the executable into it, and
 * then reads the DOWNLOAD_URL build parameter and the publisher key from the extracted files. The
 * destructor deletes the folder. When extraction fails, folder_ stays set so the destructor still
 * removes any partial output, while extracted_ stays false and the URL and key stay empty.
 */
#include "htmlui/ui_bundle.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <utility>

#include "htmlui/build_parameters.h"
#include "platform/file_read.h"
#include "platform/temp_folder.h"
#include "platform/unique_fd.h"
#include "support/zip_extract.h"

namespace launchweave::htmlui {

UiBundle::UiBundle(Logger* logger, std::string executable_path)
    : logger_(logger), executable_path_(std::move(executable_path)) {
  std::string why;
  auto folder = platform::CreateUniqueTempFolder(&why);
  if (!folder) {
    if (logger_ != nullptr) {
      logger_->Error("create temporary folder failed!");
      logger_->Error("%s", why.c_str());
    }
    std::fprintf(stderr, "QuillmapInstall: create temporary folder failed: %s\n", why.c_str());
    // folder_ stays empty, which the destructor takes as nothing to delete.
    return;
  }
  folder_ = *folder;
  if (Extract(folder_)) {
    extracted_ = true;
    download_url_ = ReadBuildParameterText(folder_, "DOWNLOAD_URL");
    ReadPublisherKey();
    if (logger_ != nullptr) {
      logger_->Debug("load resource success, temporary folder path : %s", folder_.c_str());
    }
  }
}

UiBundle::~UiBundle() {
  if (folder_.empty()) return;
  if (!platform::DeleteFolderTree(folder_) && logger_ != nullptr) {
    logger_->Error("Delete Temp folder failed!");
  }
}

void UiBundle::ReadPublisherKey() {
  const std::string path = folder_ + kPublisherKeyPath;
  struct stat info {};
  // A missing file leaves publisher_key_ nullopt; lstat does not follow a symbolic link, so a link
  // is not a regular file and gives an empty key.
  if (lstat(path.c_str(), &info) != 0) return;
  std::string key;
  if (!S_ISREG(info.st_mode) || !platform::ReadWholeFile(path, &key)) key.clear();
  publisher_key_ = std::move(key);
  if (logger_ != nullptr) {
    logger_->Debug("The publisher's key is stamped: releases must be signed with it.");
  }
}

bool UiBundle::Extract(const std::string& folder) {
  if (logger_ != nullptr) logger_->Debug("Load Resource from pe.");
  if (executable_path_.empty()) {
    if (logger_ != nullptr) logger_->Error("get current app full path failed!");
    return false;
  }
  platform::UniqueFd file(open(executable_path_.c_str(), O_RDONLY | O_CLOEXEC));
  // A missing or unreadable executable makes ok false, so it is logged as the same failure as a
  // bad archive.
  bool ok = file.valid() &&
            zip::UnzipFileToFolder(file.get(), folder, nullptr, logger_, zip::kBundleLimits);
  if (logger_ != nullptr) {
    if (ok) {
      logger_->Debug("Load Resource from pe finished.");
    } else {
      logger_->Error("Load Resource from pe failed.");
    }
  }
  return ok;
}

}  // namespace launchweave::htmlui
