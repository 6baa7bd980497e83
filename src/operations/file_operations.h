// The page's file, folder and disk operations: existence, folder creation, free space, sizes,
// CRC-32, file versions, renaming, the well-known folders and the text embedded after the
// program file's certificate. Every failure answers with the operation's neutral value.
//
// Thread safety: the plain functions from any thread; registration and handlers on the UI thread.
#pragma once

#include <optional>
#include <string>

namespace launchweave::htmlui {
class ExternalMethods;
}

namespace launchweave::operations {

bool IsFileExists(const std::string& path);
// True only when the folder (with any missing parents) was created by this call.
bool CreateDirectoryTree(const std::string& path);
// Free bytes of the whole volume (not the caller's quota) as unsigned decimal; "0" on failure.
std::string GetDiskAvailableSpace(const std::string& path);
// Size of a regular file as unsigned decimal; "0" when it cannot be opened.
std::string GetFileSizeText(const std::string& path);
// zlib's CRC-32 of the file, read in 1 MiB blocks; nullopt when it cannot be read.
std::optional<uint32_t> FileCrc32(const std::string& path);
// type ".MSI" or ".EXE" (any case); "" for any other type or any failure. ".EXE" reads a PE
// file's version resource or an ELF program's version note (operations/elf_file.h). Paths inside
// the system folder are redirected as for a 32-bit program (platform/system_folders.h).
std::string GetFileVersion(const std::string& type, const std::string& path);
// Renames or moves within a volume; never replaces an existing file.
bool RenameFileNoReplace(const std::string& old_name, const std::string& new_name);
// TempPath() + name + "/", created when missing (the parent is not); an empty name stands for
// default_name. "" when the folder cannot be made or is not this user's own.
std::string GetTempPathFor(const std::string& name, const std::string& default_name);

struct FileOperationOptions {
  // The program file whose embedded text getEmbeddedDataFromCurrentExe reads; empty: this
  // process's own executable.
  std::string executable_path;
};

// "isFileExists", "createDirectory", "getDiskAvailableSpace", "getFileSize", "getCrc",
// "getFileVersion", "renameFile", "getResourceLocation", "getCurrentPath", "getDesktopPath",
// "getTempPath", "getEmbeddedDataFromCurrentExe".
void RegisterFileOperations(htmlui::ExternalMethods& methods,
                            const FileOperationOptions& options = {});

}  // namespace launchweave::operations
