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

#include "app/launch_options.h"
#include "app/property_store.h"
#include "htmlui/external_methods.h"
#include "operations/certificate_table.h"
#include "operations/context_access.h"
#include "operations/elf_file.h"
#include "operations/operation.h"
#include "operations/pe_file.h"
#include "platform/msi/msi.h"
#include "platform/process.h"
#include "platform/state_root.h"
#include "platform/system_folders.h"
#include "platform/temp_folder.h"
#include "platform/text.h"

namespace launchweave::operations {

using platform::HRESULT;
using platform::Variant;

namespace {

constexpr size_t kCrcBlockBytes = 1024 * 1024;
constexpr size_t kMaxVersionChars = 255;

// A file descriptor that closes itself.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Opens an existing regular file for reading (a folder cannot be opened as a file).
Fd OpenRegularFile(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info;
  if (fd.ok() && (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))) return Fd(-1);
  return fd;
}

}  // namespace

bool IsFileExists(const std::string& path) {
  struct stat info;
  return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

bool CreateDirectoryTree(const std::string& path) {
  if (path.empty()) return false;
  std::error_code error;
  return std::filesystem::create_directories(path, error) && !error;
}

std::string GetDiskAvailableSpace(const std::string& path) {
  struct statvfs volume;
  if (path.empty() || ::statvfs(path.c_str(), &volume) != 0) return "0";
  unsigned long long free_bytes = static_cast<unsigned long long>(volume.f_bfree) * volume.f_frsize;
  return std::to_string(free_bytes);
}

std::string GetFileSizeText(const std::string& path) {
  Fd fd = OpenRegularFile(path);
  struct stat info;
  if (!fd.ok() || ::fstat(fd.get(), &info) != 0) return "0";
  return std::to_string(static_cast<unsigned long long>(info.st_size));
}

std::optional<uint32_t> FileCrc32(const std::string& path) {
  Fd fd = OpenRegularFile(path);
  if (!fd.ok()) return std::nullopt;
  std::vector<unsigned char> block(kCrcBlockBytes);
  uLong crc = crc32(0L, Z_NULL, 0);
  for (;;) {
    ssize_t count = ::read(fd.get(), block.data(), block.size());
    if (count < 0) {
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
  if (platform::EqualsIgnoreCase(type, ".MSI")) {
    auto version = platform::msi::MsiReadPackageProperty(path, "ProductVersion");
    // The value is read into 256 characters: a longer one is a failure, not a shorter version.
    if (!version || platform::Utf8ToUtf16(*version).size() > kMaxVersionChars) return "";
    return *version;
  }
  if (platform::EqualsIgnoreCase(type, ".EXE")) {
    if (auto version = ReadPeFileVersion(path)) return *version;
    return ReadElfFileVersion(path).value_or("");
  }
  return "";
}

bool RenameFileNoReplace(const std::string& old_name, const std::string& new_name) {
  if (old_name.empty() || new_name.empty()) return false;
  if (::renameat2(AT_FDCWD, old_name.c_str(), AT_FDCWD, new_name.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without RENAME_NOREPLACE: a hard link fails on an existing name, atomically.
  struct stat info;
  if (::lstat(old_name.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (::link(old_name.c_str(), new_name.c_str()) != 0) return false;
  if (::unlink(old_name.c_str()) != 0) {
    ::unlink(new_name.c_str());
    return false;
  }
  return true;
}

std::string GetTempPathFor(const std::string& name, const std::string& default_name) {
  return platform::GetNamedTempFolder(name.empty() ? default_name : name).value_or("");
}

void RegisterFileOperations(htmlui::ExternalMethods& methods, const FileOperationOptions& options) {
  using platform::VT_BSTR;
  using platform::VT_I4;
  htmlui::ExternalMethods* owner = &methods;

  AddOperation(methods, {"isFileExists", kMethodGet, {VT_BSTR}},
               [owner](const ScriptArgs& args, Variant* result) {
                 bool exists = IsFileExists(args.Text(0));
                 owner->Debug("args: %s, Result: %s", args.Text(0).c_str(),
                              exists ? "exist" : "not exist");
                 *result = Variant::Bool(exists);
                 return platform::S_OK;
               });
  AddOperation(methods, {"createDirectory", kMethodGet, {VT_BSTR}},
               [](const ScriptArgs& args, Variant* result) {
                 *result = Variant::Bool(CreateDirectoryTree(args.Text(0)));
                 return platform::S_OK;
               });
  AddOperation(methods, {"getDiskAvailableSpace", kMethodGet, {VT_BSTR}, "EMGetDiskAvailableSpace"},
               [owner](const ScriptArgs& args, Variant* result) {
                 std::string space = GetDiskAvailableSpace(args.Text(0));
                 owner->Debug("EMGetDiskAvailableSpace args: %s, Result", args.Text(0).c_str());
                 *result = Variant::Bstr(space);
                 return platform::S_OK;
               });
  AddOperation(methods, {"getFileSize", kMethodGet, {VT_BSTR}, "EMGetFileSize"},
               [owner](const ScriptArgs& args, Variant* result) {
                 std::string size = GetFileSizeText(args.Text(0));
                 owner->Debug("EMGetFileSize %s", size.c_str());
                 *result = Variant::Bstr(size);
                 return platform::S_OK;
               });
  AddOperation(methods, {"getCrc", kMethodGet, {VT_BSTR}, "EMGetCRC"},
               [owner](const ScriptArgs& args, Variant* result) {
                 auto crc = FileCrc32(args.Text(0));
                 std::string text = crc ? std::to_string(*crc) : "0";
                 owner->Debug("EMGetCRC args %s, Result %s", args.Text(0).c_str(), text.c_str());
                 *result = Variant::Bstr(text);
                 return platform::S_OK;
               });
  AddOperation(methods, {"getFileVersion", kMethodGet, {VT_BSTR, VT_BSTR}, "EMGetMSIFileVersion"},
               [owner](const ScriptArgs& args, Variant* result) {
                 std::string version = GetFileVersion(args.Text(0), args.Text(1));
                 owner->Debug("EMGetMSIFileVersion args %s, Result %s", args.Text(1).c_str(),
                              version.c_str());
                 *result = Variant::Bstr(version);
                 return platform::S_OK;
               });
  AddOperation(methods, {"renameFile", kMethodGet, {VT_BSTR, VT_BSTR}, "EMRenameFile"},
               [owner](const ScriptArgs& args, Variant* result) {
                 bool renamed = RenameFileNoReplace(args.Text(0), args.Text(1));
                 owner->Debug("EMRenameFile args oldFileName:%s, newFileName:%s, Result: %d",
                              args.Text(0).c_str(), args.Text(1).c_str(), renamed ? 0 : -1);
                 *result = Variant::Bool(renamed);
                 return platform::S_OK;
               });
  AddOperation(methods, {"getResourceLocation", kMethod, {}},
               [owner](const ScriptArgs&, Variant* result) {
                 *result = Variant::Bstr(owner->properties().GetProperty("resourceLocation"));
                 return platform::S_OK;
               });
  AddOperation(methods, {"getCurrentPath", kMethod, {}, "EMGetCurrentPath"},
               [owner](const ScriptArgs&, Variant* result) {
                 std::string folder = launch::CurrentFolder();
                 owner->Debug("EMGetCurrentPath %s", folder.c_str());
                 *result = Variant::Bstr(folder);
                 return platform::S_OK;
               });
  AddOperation(methods, {"getDesktopPath", kMethod, {}, "EMGetDesktopPath"},
               [owner](const ScriptArgs&, Variant* result) {
                 std::string folder = platform::DesktopFolder().string();
                 owner->Debug("EMGetDesktopPath %s", folder.c_str());
                 *result = Variant::Bstr(folder);
                 return platform::S_OK;
               });
  AddOperation(methods, {"getTempPath", kMethodGet, {VT_BSTR}, "EMGetTempPath"},
               [owner](const ScriptArgs& args, Variant* result) {
                 std::string folder = GetTempPathFor(args.Text(0), ProductIdOf(*owner));
                 owner->Debug("EMGetTempPath %s", folder.c_str());
                 *result = Variant::Bstr(folder);
                 return platform::S_OK;
               });
  std::string executable = options.executable_path;
  AddOperation(
      methods, {"getEmbeddedDataFromCurrentExe", kMethodGet, {VT_I4}},
      [owner, executable](const ScriptArgs& args, Variant* result) {
        owner->Debug("EMGetEmbeddedDataFromCurrentExe size : %d", args.Int(0));
        std::string text;
        if (args.Int(0) > 0) {
          text = EmbeddedTextPrefix(
              ReadEmbeddedText(executable.empty() ? platform::ExecutablePath() : executable),
              args.Int(0));
        }
        owner->Debug("EMGetEmbeddedDataFromCurrentExe Result : %s", text.c_str());
        *result = Variant::Bstr(text);
        return platform::S_OK;
      });
}

}  // namespace launchweave::operations
