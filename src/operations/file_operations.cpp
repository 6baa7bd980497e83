/*
 * Implements the page's file, folder and disk operations as plain functions plus script handlers
 * that wrap them. Each handler reads its arguments, calls one function, logs, and puts the answer
 * into the result Variant. Every handler returns S_OK: failure is expressed as "0", "" or false,
 * never as an error HRESULT. Size and CRC open files through OpenRegularFile, whose Fd closes the
 * descriptor on every return path. FileOperations captures the configured executable path into the
 * embedded-text handler through WithState.
 */
#include "operations/file_operations.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <filesystem>
#include <utility>
#include <vector>

#include "htmlui/operation.h"
#include "operations/certificate_table.h"
#include "operations/elf_file.h"
#include "operations/pe_file.h"
#include "platform/msi/msi.h"
#include "platform/process.h"
#include "platform/state_root.h"
#include "platform/system_folders.h"
#include "platform/temp_folder.h"
#include "platform/text.h"
#include "platform/trusted_path.h"
#include "support/launch_options.h"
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

// The read buffer for CRC-32, allocated once per FileCrc32 call.
constexpr size_t kCrcBlockBytes = 1024 * 1024;
// This limit is counted in UTF-16 code units, not UTF-8 bytes.
constexpr size_t kMaxVersionChars = 255;

// A file descriptor that closes itself.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The move leaves the source at -1, so only one Fd closes the descriptor. Returning an Fd by
  // value relies on this.
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  // No assignment is allowed, so a held descriptor is never overwritten without being closed.
  Fd& operator=(Fd&&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  // A negative value means no descriptor is held.
  int fd_;
};

// Opens an existing regular file for reading (a folder cannot be opened as a file).
Fd OpenRegularFile(const std::string& path) {
  // O_CLOEXEC keeps the descriptor out of any child process started later.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info;
  // fstat runs on the opened descriptor, so the regular-file check and later reads refer to the
  // same file. On rejection, the local fd closes the original when it goes out of scope.
  if (fd.ok() && (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))) return Fd(-1);
  return fd;
}

}  // namespace

// stat follows links, so a dangling link counts as missing. A folder counts as existing.
bool IsFileExists(const std::string& path) {
  struct stat info;
  return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

bool CreateDirectoryTree(const std::string& path) {
  if (path.empty()) return false;
  struct stat info {};
  // lstat also reports an existing file or link here, so those answer false as well.
  if (::lstat(path.c_str(), &info) == 0) return false;  // nothing to create
  // Never through a link at any folder of the path, nor inside another account's folder: the
  // pages make the download folders with this, and the installer runs as root.
  return platform::CreateTrustedFolder(path).valid();
}

std::string GetDiskAvailableSpace(const std::string& path) {
  struct statvfs volume;
  if (path.empty() || ::statvfs(path.c_str(), &volume) != 0) return "0";
  // The product is taken in 64 bits. For example, 1,000,000 free blocks of 4096 bytes is
  // 4,096,000,000, which is beyond 32 bits.
  unsigned long long free_bytes = static_cast<unsigned long long>(volume.f_bfree) * volume.f_frsize;
  return std::to_string(free_bytes);
}

std::string GetFileSizeText(const std::string& path) {
  Fd fd = OpenRegularFile(path);
  struct stat info;
  // A missing path, a folder or an empty path all give "0", the same as an empty file.
  if (!fd.ok() || ::fstat(fd.get(), &info) != 0) return "0";
  return std::to_string(static_cast<unsigned long long>(info.st_size));
}

std::optional<uint32_t> FileCrc32(const std::string& path) {
  Fd fd = OpenRegularFile(path);
  if (!fd.ok()) return std::nullopt;
  std::vector<unsigned char> block(kCrcBlockBytes);
  // This is zlib's initial value. An empty file returns it unchanged.
  uLong crc = crc32(0L, Z_NULL, 0);
  for (;;) {
    ssize_t count = ::read(fd.get(), block.data(), block.size());
    if (count < 0) {
      // An interrupted read is retried. Any other read error discards the partial CRC.
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (count == 0) break;
    crc = crc32(crc, block.data(), static_cast<uInt>(count));
  }
  return static_cast<uint32_t>(crc);
}

std::string GetFileVersion(const std::string& type, const std::string& path_as_given) {
  // The installer is a 32-bit program: its file access inside the system folder lands in the
  // 32-bit one unless the caller switched redirection off (getFileVersionEx).
  const std::string path = platform::RedirectedSystemPath(path_as_given);
  // The type must include the dot, so "MSI" without it falls through to "".
  if (platform::EqualsIgnoreCase(type, ".MSI")) {
    auto version = platform::msi::MsiReadPackageProperty(path, "ProductVersion");
    // The value is read into 256 characters: a longer one is a failure, not a shorter version.
    if (!version || platform::Utf8ToUtf16(*version).size() > kMaxVersionChars) return "";
    return *version;
  }
  if (platform::EqualsIgnoreCase(type, ".EXE")) {
    // The PE version resource is tried first. The ELF note is read only when that fails.
    if (auto version = ReadPeFileVersion(path)) return *version;
    return ReadElfFileVersion(path).value_or("");
  }
  return "";
}

bool RenameFileNoReplace(const std::string& old_name, const std::string& new_name) {
  if (old_name.empty() || new_name.empty()) return false;
  // An existing target makes this fail with EEXIST and return false.
  if (::renameat2(AT_FDCWD, old_name.c_str(), AT_FDCWD, new_name.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  // Only a file system that lacks the flag takes the fallback. Other errors, such as moving across
  // volumes, fail here.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without RENAME_NOREPLACE: a hard link fails on an existing name, atomically.
  struct stat info;
  // lstat so that a link is not followed. The fallback moves only regular files.
  if (::lstat(old_name.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (::link(old_name.c_str(), new_name.c_str()) != 0) return false;
  // If the old name cannot be removed, the new link is dropped so the file keeps a single name.
  if (::unlink(old_name.c_str()) != 0) {
    ::unlink(new_name.c_str());
    return false;
  }
  return true;
}

std::string GetTempPathFor(const std::string& name, const std::string& default_name) {
  // An empty name takes the default, and a failure to make the folder becomes "".
  return platform::GetNamedTempFolder(name.empty() ? default_name : name).value_or("");
}

namespace {

HRESULT OnIsFileExists(OperationContext& context, const ScriptArgs& args, Variant* result) {
  bool exists = IsFileExists(args.Text(0));
  context.Debug("args: %s, Result: %s", args.Text(0).c_str(), exists ? "exist" : "not exist");
  *result = Variant::Bool(exists);
  return platform::S_OK;
}

HRESULT OnCreateDirectory(OperationContext&, const ScriptArgs& args, Variant* result) {
  *result = Variant::Bool(CreateDirectoryTree(args.Text(0)));
  return platform::S_OK;
}

HRESULT OnGetDiskAvailableSpace(OperationContext& context, const ScriptArgs& args,
                                Variant* result) {
  std::string space = GetDiskAvailableSpace(args.Text(0));
  // The free-space value itself is not logged.
  context.Debug("EMGetDiskAvailableSpace args: %s, Result", args.Text(0).c_str());
  *result = Variant::Bstr(space);
  return platform::S_OK;
}

HRESULT OnGetFileSize(OperationContext& context, const ScriptArgs& args, Variant* result) {
  std::string size = GetFileSizeText(args.Text(0));
  context.Debug("EMGetFileSize %s", size.c_str());
  *result = Variant::Bstr(size);
  return platform::S_OK;
}

HRESULT OnGetCrc(OperationContext& context, const ScriptArgs& args, Variant* result) {
  auto crc = FileCrc32(args.Text(0));
  // A file that cannot be read and an empty file both answer "0".
  std::string text = crc ? std::to_string(*crc) : "0";
  context.Debug("EMGetCRC args %s, Result %s", args.Text(0).c_str(), text.c_str());
  *result = Variant::Bstr(text);
  return platform::S_OK;
}

HRESULT OnGetFileVersion(OperationContext& context, const ScriptArgs& args, Variant* result) {
  std::string version = GetFileVersion(args.Text(0), args.Text(1));
  // The log name says MSI even for ".EXE" and records only the path argument.
  context.Debug("EMGetMSIFileVersion args %s, Result %s", args.Text(1).c_str(), version.c_str());
  *result = Variant::Bstr(version);
  return platform::S_OK;
}

HRESULT OnRenameFile(OperationContext& context, const ScriptArgs& args, Variant* result) {
  bool renamed = RenameFileNoReplace(args.Text(0), args.Text(1));
  // The log records 0 for success and -1 for failure.
  context.Debug("EMRenameFile args oldFileName:%s, newFileName:%s, Result: %d",
                args.Text(0).c_str(), args.Text(1).c_str(), renamed ? 0 : -1);
  *result = Variant::Bool(renamed);
  return platform::S_OK;
}

HRESULT OnGetResourceLocation(OperationContext& context, const ScriptArgs&, Variant* result) {
  *result = Variant::Bstr(context.properties().GetProperty("resourceLocation"));
  return platform::S_OK;
}

HRESULT OnGetCurrentPath(OperationContext& context, const ScriptArgs&, Variant* result) {
  std::string folder = launch::CurrentFolder();
  context.Debug("EMGetCurrentPath %s", folder.c_str());
  *result = Variant::Bstr(folder);
  return platform::S_OK;
}

HRESULT OnGetDesktopPath(OperationContext& context, const ScriptArgs&, Variant* result) {
  std::string folder = platform::DesktopFolder().string();
  context.Debug("EMGetDesktopPath %s", folder.c_str());
  *result = Variant::Bstr(folder);
  return platform::S_OK;
}

HRESULT OnGetTempPath(OperationContext& context, const ScriptArgs& args, Variant* result) {
  // When the page passes an empty name, the folder is named after the product id.
  std::string folder = GetTempPathFor(args.Text(0), context.install().GetProductId());
  context.Debug("EMGetTempPath %s", folder.c_str());
  *result = Variant::Bstr(folder);
  return platform::S_OK;
}

// executable comes from WithState ahead of the usual handler arguments.
HRESULT OnGetEmbeddedDataFromCurrentExe(const std::string& executable, OperationContext& context,
                                        const ScriptArgs& args, Variant* result) {
  context.Debug("EMGetEmbeddedDataFromCurrentExe size : %d", args.Int(0));
  std::string text;
  // A size of zero or less answers "" without reading any file.
  if (args.Int(0) > 0) {
    text = EmbeddedTextPrefix(
        ReadEmbeddedText(executable.empty() ? platform::ExecutablePath() : executable),
        args.Int(0));
  }
  context.Debug("EMGetEmbeddedDataFromCurrentExe Result : %s", text.c_str());
  *result = Variant::Bstr(text);
  return platform::S_OK;
}

}  // namespace

OperationTable FileOperations(const FileOperationOptions& options) {
  using platform::VT_BSTR;
  using platform::VT_I4;

  // An empty path makes the handler read this process's own executable at call time.
  const std::string executable = options.executable_path;

  return {
      {"isFileExists", kMethodGet, {VT_BSTR}, nullptr, OnIsFileExists},
      {"createDirectory", kMethodGet, {VT_BSTR}, nullptr, OnCreateDirectory},
      {"getDiskAvailableSpace",
       kMethodGet,
       {VT_BSTR},
       "EMGetDiskAvailableSpace",
       OnGetDiskAvailableSpace},
      {"getFileSize", kMethodGet, {VT_BSTR}, "EMGetFileSize", OnGetFileSize},
      {"getCrc", kMethodGet, {VT_BSTR}, "EMGetCRC", OnGetCrc},
      {"getFileVersion", kMethodGet, {VT_BSTR, VT_BSTR}, "EMGetMSIFileVersion", OnGetFileVersion},
      {"renameFile", kMethodGet, {VT_BSTR, VT_BSTR}, "EMRenameFile", OnRenameFile},
      {"getResourceLocation", kMethod, {}, nullptr, OnGetResourceLocation},
      {"getCurrentPath", kMethod, {}, "EMGetCurrentPath", OnGetCurrentPath},
      {"getDesktopPath", kMethod, {}, "EMGetDesktopPath", OnGetDesktopPath},
      {"getTempPath", kMethodGet, {VT_BSTR}, "EMGetTempPath", OnGetTempPath},
      {"getEmbeddedDataFromCurrentExe",
       kMethodGet,
       {VT_I4},
       nullptr,
       WithState(executable, OnGetEmbeddedDataFromCurrentExe)},
  };
}

}  // namespace launchweave::operations
