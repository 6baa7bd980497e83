/*
 * Extracts a ZIP package into a new temporary folder, finds the setup program in it and runs that
 * program through InstallExe. FindFileRecursive searches the top folder first and then its
 * subfolders depth first, in sorted name order. InstallZip first tries the folders that an
 * extraction during the download recorded in the property store. It calls UnzipPackage only when
 * those folders do not lead to an existing setup program. The install context's zip error is
 * cleared before each extraction and read afterwards, so that a full disk gets its own result
 * code.
 */
#include "workflow/zip_package.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "platform/temp_folder.h"
#include "platform/text.h"
#include "platform/trusted_path.h"
#include "platform/unique_fd.h"
#include "platform/win32_error.h"
#include "support/problem_report.h"
#include "support/property_store.h"
#include "support/zip_extract.h"
#include "workflow/exe_install.h"
#include "workflow/result_codes.h"
#include "workflow/workflow_host.h"

namespace launchweave::workflow {
namespace {

namespace fs = std::filesystem;

// Avoids a doubled slash when folder already ends in "/": "/tmp/x/" with "setup.exe" gives
// "/tmp/x/setup.exe". An empty folder gives "/name".
std::string JoinPath(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// symlink_status does not follow links, so a link to a file does not count. A status error also
// yields false.
bool IsRegularFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(path, ec));
}

bool HasExtension(const std::string& path, const char* extension) {
  const fs::path p(path);
  return platform::EqualsIgnoreCase(p.extension().string(), extension);
}

}  // namespace

// Gives the shallowest match under the first sorted subfolder, not the shallowest match overall.
// With "z/setup.exe" and "a/deep/setup.exe", "a" is searched first and "a/deep" is returned.
std::optional<std::string> FindFileRecursive(const std::string& folder, const std::string& name) {
  if (IsRegularFile(JoinPath(folder, name))) return folder;
  std::vector<std::string> subfolders;
  std::error_code ec;
  // The first listing error ends the scan quietly. Subfolders collected before it are still
  // searched.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_directory(status)) subfolders.push_back(it->path().filename().string());
  }
  // Sorting makes the chosen folder independent of the order in which the file system lists
  // entries.
  std::sort(subfolders.begin(), subfolders.end());
  for (const std::string& subfolder : subfolders) {
    if (auto found = FindFileRecursive(JoinPath(folder, subfolder), name)) return found;
  }
  return std::nullopt;
}

UnzipResult UnzipPackage(WorkflowHost& host, const std::string& package_path,
                         const std::string& archive_path) {
  UnzipResult result;
  if (!HasExtension(package_path, ".zip")) {
    result.code = kFailure;
    return result;
  }
  std::string why;
  std::optional<std::string> folder = platform::CreateUniqueTempFolder(&why);
  bool extracted = false;
  if (!folder) host.context().Debug("create temporary folder failed: %s", why.c_str());
  if (folder) {
    result.folder = *folder;
    // An error left from an earlier extraction must not decide this one's code.
    host.context().ClearZipError();
    std::string unsafe;
    platform::UniqueFd fd = platform::OpenTrustedFile(
        archive_path.empty() ? package_path : archive_path, O_RDONLY, 0, &unsafe);
    // A missing archive (ENOENT) is not reported as a problem. Any other open failure reports the
    // text that OpenTrustedFile filled in.
    if (!fd && errno != ENOENT) ReportProblem(host.logger(), unsafe);
    extracted = fd.valid() && zip::UnzipFileToFolder(fd.get(), result.folder,
                                                     &host.context().zip_reporter(), host.logger());
  }
  if (!extracted) {
    host.context().Debug("Unzip failed, package_path: %s, unzip to: %s\n", package_path.c_str(),
                         result.folder.c_str());
    // Only a zip error equal to the disk-full code maps to kDiskFull. Every other failure,
    // including a failed temp folder or a missing archive, gives kFailure.
    result.code = host.context().zip_error() == static_cast<int32_t>(platform::kErrorDiskFull)
                      ? kDiskFull
                      : kFailure;
    return result;
  }
  std::optional<std::string> setup = FindFileRecursive(result.folder, kSetupProgram);
  // A clean extraction with no setup program gives kFileNotExist and leaves the extracted files in
  // place.
  if (!setup) {
    host.context().Debug("Can not find setup.exe, unzip path : %s", result.folder.c_str());
    result.code = kFileNotExist;
    return result;
  }
  result.setup_folder = *setup;
  result.code = kNoError;
  return result;
}

int32_t InstallZip(WorkflowHost& host, const std::string& package_path,
                   const std::string& command_line, int64_t estimated_seconds,
                   const std::string& archive_path) {
  PropertyStore& properties = host.properties();
  std::string folder;
  std::string setup_folder;
  // The recorded folders are used only when the download marked extraction as its own job.
  if (properties.GetProperty(kExtractInDownload) == "true") {
    folder = properties.GetProperty(package_path + kUnzipFolderSuffix);
    setup_folder = properties.GetProperty(package_path + kExePathSuffix);
  }
  // The download may not have extracted this package (a download-only run, a failed or removed
  // extraction): a path is never built from an empty or vanished folder, the package is
  // extracted here instead.
  if (setup_folder.empty() || !IsRegularFile(JoinPath(setup_folder, kSetupProgram))) {
    UnzipResult unzip = UnzipPackage(host, package_path, archive_path);
    if (unzip.code != kNoError) return unzip.code;
    folder = unzip.folder;
    setup_folder = unzip.setup_folder;
    // The extraction has already added its entries to the install total. Adding estimated_seconds
    // × 10 and setting current to a tenth of the total makes the extraction the first tenth.
    // Example: 21 + 30 × 10 = 321, and current becomes 32.
    const int64_t total = properties.GetInstallTotal() + estimated_seconds * 10;
    properties.SetInstallTotal(static_cast<uint32_t>(total));
    properties.SetInstallCurrent(static_cast<uint32_t>(total / 10));
  }
  const int32_t result = InstallExe(host, JoinPath(setup_folder, kSetupProgram), command_line, 0);
  // Runs whatever InstallExe returned. Folder paths of 260 characters or more are not deleted.
  if (!folder.empty() && folder.size() < 260) platform::DeleteFolderTree(folder);
  return result;
}

}  // namespace launchweave::workflow
