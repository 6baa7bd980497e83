// ZIP packages: an archive holding a setup program ("setup.exe", at the top or in a subfolder).
// UnzipPackage extracts one into a fresh private temporary folder and finds the setup program;
// InstallZip runs it like an executable package and removes the folder afterwards. Extraction
// progress reaches the page through the external object's ZipReporter side.
//
// Blocking; runs on the download or install worker thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace launchweave::workflow {

class WorkflowHost;

inline constexpr char kSetupProgram[] = "setup.exe";
inline constexpr char kExtractInDownload[] = "__Extract_In_Download__";
inline constexpr char kUnzipFolderSuffix[] = "__ZIP_Unzip_Folder__";
inline constexpr char kExePathSuffix[] = "__ZIP_EXE_Path__";

struct UnzipResult {
  int32_t code = 0;          // kNoError, kFileNotExist (no setup program), kDiskFull or kFailure
  std::string folder;        // extraction folder (with its trailing "/"); empty before creation
  std::string setup_folder;  // folder that holds the setup program; empty unless code is 0
};

// A package that is not ".zip" (any case) gives 4 without touching the disk. A failed
// extraction leaves what was written; a traversing entry name fails the extraction. The archive
// is read from archive_path when given (the install's private copy), else from package_path,
// through trusted folders only (platform/trusted_path.h).
UnzipResult UnzipPackage(WorkflowHost& host, const std::string& package_path,
                         const std::string& archive_path = "");

// The folder holding name: folder itself when it has the file, else the first subfolder (depth
// first, names in byte order) that does. Names match exactly (the file is then run by that
// name). Links are not followed.
std::optional<std::string> FindFileRecursive(const std::string& folder, const std::string& name);

// Extracts (unless the download did) and runs the setup program with command_line; the
// extraction counts as the first tenth of the progress. Deletes the extraction folder.
// archive_path: as for UnzipPackage.
int32_t InstallZip(WorkflowHost& host, const std::string& package_path,
                   const std::string& command_line, int64_t estimated_seconds,
                   const std::string& archive_path = "");

}  // namespace launchweave::workflow
