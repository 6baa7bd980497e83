/*
 * Zips the listed log files into a temporary archive and PUTs its bytes to the error-report path,
 * with the request token and machine-id hash in the query. ZipLogFiles creates the archive only
 * when the first readable file is found. SendErrorReport caches its outcome in error_report_sent_,
 * so only the first call that has log files does any work.
 */
#include "services/error_report.h"

#include <fcntl.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <memory>

#include "platform/file_read.h"
#include "platform/temp_folder.h"
#include "services/analytics.h"
#include "services/service_client.h"
#include "support/install_context.h"

namespace launchweave::services {
namespace {

// Lets the unique_ptr close a partly written archive on every early return.
struct ZipFileCloser {
  void operator()(void* zip) const { zipClose(static_cast<zipFile>(zip), nullptr); }
};

// Splits on '/' only; a name holding '\\' stays whole and is then refused by
// IsAcceptableEntryName.
std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

zip_fileinfo EntryInfoNow() {
  zip_fileinfo info{};
  time_t now = time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
  info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
  info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
  info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
  info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
  info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
  return info;
}

bool AddEntry(zipFile zip, const std::string& name, const std::string& data) {
  zip_fileinfo info = EntryInfoNow();
  // Deflate at level 9; the zip64 flag is set only for data of 4 GiB or more.
  if (zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                            9, data.size() >= 0xFFFFFFFFu ? 1 : 0) != ZIP_OK) {
    return false;
  }
  // Empty data skips the write, but the entry is still closed, so an empty log gives an empty
  // entry.
  bool written = data.empty() || zipWriteInFileInZip(zip, data.data(),
                                                     static_cast<unsigned>(data.size())) == ZIP_OK;
  return zipCloseFileInZip(zip) == ZIP_OK && written;
}

}  // namespace

std::string ErrorReportPath(const std::string& request_token, const std::string& machine_id) {
  return std::string(kReportErrorPath) + "?token=" + request_token + "&machineId=" + machine_id;
}

// Refuses empty names, names starting with '/', and any name containing '\\' or ':'.
bool IsAcceptableEntryName(const std::string& name) {
  return !name.empty() && name.front() != '/' && name.find_first_of("\\:") == std::string::npos;
}

bool ZipLogFiles(const std::vector<std::string>& files, const std::string& archive_path) {
  std::unique_ptr<void, ZipFileCloser> zip;
  for (const std::string& path : files) {
    struct stat st {};
    // A package log removed since it was listed must not cost the report its other logs.
    if (stat(path.c_str(), &st) != 0 && errno == ENOENT) continue;
    std::string name = BaseName(path);
    std::string data;
    if (!IsAcceptableEntryName(name) || !platform::ReadWholeFile(path, &data)) return false;
    if (!zip) {
      zip.reset(zipOpen64(archive_path.c_str(), APPEND_STATUS_CREATE));
      if (!zip) return false;
    }
    if (!AddEntry(static_cast<zipFile>(zip.get()), name, data)) return false;
  }
  // No archive means every listed file was missing, which counts as failure.
  if (!zip) return false;
  return zipClose(static_cast<zipFile>(zip.release()), nullptr) == ZIP_OK;
}

bool Analytics::SendErrorReport() {
  if (error_report_sent_) return *error_report_sent_;
  std::vector<std::string> files = log_files();
  // An empty list returns before caching, so a later call made after logs are added can still
  // send.
  if (files.empty()) return false;
  // Marked false before the work begins, so a failure along any path is remembered and not
  // retried.
  error_report_sent_ = false;
  auto folder = platform::CreateUniqueTempFolder();
  if (!folder) return false;
  std::string archive_path = *folder + "log.zip";
  bool sent = false;
  std::string archive;
  if (ZipLogFiles(files, archive_path) && platform::ReadWholeFile(archive_path, &archive)) {
    sent = PostServiceXml(
        archive, ErrorReportPath(context_->request_token(), context_->GetMachineIdHash()), "PUT");
  }
  // The temporary folder is removed whether or not the upload succeeded.
  platform::DeleteFolderTree(*folder);
  error_report_sent_ = sent;
  return sent;
}

}  // namespace launchweave::services
