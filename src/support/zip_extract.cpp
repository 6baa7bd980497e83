#include "support/zip_extract.h"

#include <fcntl.h>
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "platform/unique_fd.h"
#include "platform/win32_error.h"
#include "support/zip_locator.h"

namespace launchweave::zip {
namespace {

using platform::UniqueFd;

constexpr size_t kMaxNameBytes = 259;
constexpr size_t kCopyBlock = 64 * 1024;
constexpr unsigned kHostUnix = 3;
constexpr unsigned long kDosDirectory = 0x10;

constexpr size_t kReadAhead = 64 * 1024;

// The archive as minizip sees it (its I/O callbacks never throw): the bytes from the archive's
// first byte to the end of its end record, read with positioned reads, so every stored offset is
// relative to the archive and the locator's checks decide where the archive is. minizip parses
// headers a few bytes at a time, so small reads are served from read-ahead buffers: two, as it
// goes back and forth between the central directory and each entry's local header and data.
struct ReadAhead {
  std::vector<uint8_t> bytes;  // the view's bytes from start on
  uint64_t start = 0;
  bool Holds(uint64_t position, size_t size) const {
    return position >= start && position + size <= start + bytes.size();
  }
};

struct ArchiveView {
  int fd = -1;
  uint64_t base = 0;
  uint64_t size = 0;
  uint64_t position = 0;
  bool failed = false;
  ZipReporter* reporter = nullptr;
  ReadAhead buffers[2];
  size_t last_used = 0;
};

// minizip accepts only disk numbers 0 in the end record; an archive that says "disk 1 of 1" is
// just as whole, so those two fields read as 0.
void HideDiskNumbers(const ArchiveView& view, uint64_t position, uint8_t* data, size_t size) {
  const uint64_t first = view.size - kEndRecordSize + 4;
  for (uint64_t at = std::max(first, position); at < first + 4 && at < position + size; ++at) {
    data[at - position] = 0;
  }
}

voidpf ZCALLBACK ViewOpen(voidpf, const void* view, int) noexcept {
  return const_cast<void*>(view);
}

// Reads up to size bytes of the view at position into out; fewer at the view's end or on an
// error (which is reported and remembered).
size_t ReadView(ArchiveView* view, uint64_t position, uint8_t* out, size_t size) {
  uint64_t left = position < view->size ? view->size - position : 0;
  size_t wanted = static_cast<size_t>(std::min<uint64_t>(size, left));
  size_t got = 0;
  while (got < wanted) {
    ssize_t n =
        pread(view->fd, out + got, wanted - got, static_cast<off_t>(view->base + position + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      view->failed = true;
      if (view->reporter != nullptr) {
        view->reporter->Error(static_cast<int32_t>(platform::Win32ErrorFromErrno(errno)));
      }
      break;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

uLong ZCALLBACK ViewRead(voidpf, voidpf stream, void* buffer, uLong size) noexcept {
  auto* view = static_cast<ArchiveView*>(stream);
  auto* out = static_cast<uint8_t*>(buffer);
  const uint64_t position = view->position;
  size_t got = 0;
  ReadAhead* hit = nullptr;
  for (size_t i = 0; i < 2; ++i) {
    if (view->buffers[i].Holds(position, size)) {
      hit = &view->buffers[i];
      view->last_used = i;
    }
  }
  if (hit != nullptr) {
    std::memcpy(out, hit->bytes.data() + (position - hit->start), size);
    got = size;
  } else if (size >= kReadAhead) {
    got = ReadView(view, position, out, size);  // large reads (entry data) go straight through
  } else {
    // Refill the buffer used less recently.
    view->last_used = 1 - view->last_used;
    ReadAhead& fill = view->buffers[view->last_used];
    fill.bytes.resize(kReadAhead);
    fill.bytes.resize(ReadView(view, position, fill.bytes.data(), kReadAhead));
    fill.start = position;
    got = std::min<size_t>(size, fill.bytes.size());
    std::memcpy(out, fill.bytes.data(), got);
  }
  HideDiskNumbers(*view, position, out, got);
  view->position += got;
  return static_cast<uLong>(got);
}

uLong ZCALLBACK ViewWrite(voidpf, voidpf, const void*, uLong) noexcept { return 0; }

ZPOS64_T ZCALLBACK ViewTell(voidpf, voidpf stream) noexcept {
  return static_cast<ArchiveView*>(stream)->position;
}

long ZCALLBACK ViewSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) noexcept {
  auto* view = static_cast<ArchiveView*>(stream);
  uint64_t from = origin == ZLIB_FILEFUNC_SEEK_SET   ? 0
                  : origin == ZLIB_FILEFUNC_SEEK_CUR ? view->position
                                                     : view->size;
  if (offset > view->size || from > view->size - offset) return -1;
  view->position = from + offset;
  return 0;
}

int ZCALLBACK ViewClose(voidpf, voidpf) noexcept { return 0; }

int ZCALLBACK ViewError(voidpf, voidpf stream) noexcept {
  return static_cast<ArchiveView*>(stream)->failed ? 1 : 0;
}

struct UnzCloser {
  void operator()(void* archive) const { unzClose(archive); }
};
using UnzHandle = std::unique_ptr<void, UnzCloser>;

// Extraction of one archive: reporter, logger and the open target folder.
class Extractor {
 public:
  Extractor(unzFile archive, int target, ZipReporter* reporter, Logger* logger)
      : archive_(archive), target_(target), reporter_(reporter), logger_(logger) {}

  bool ExtractCurrent(const EntryExtent& extent) {
    unz_file_info64 info{};
    char name_buffer[kMaxNameBytes + 1] = {};
    if (unzGetCurrentFileInfo64(archive_, &info, name_buffer, sizeof name_buffer, nullptr, 0,
                                nullptr, 0) != UNZ_OK) {
      return Fail("entry information unreadable", "");
    }
    if (info.size_filename > kMaxNameBytes) return Fail("entry name too long", "");
    std::string name(name_buffer, info.size_filename);
    if (name.find('\0') != std::string::npos) return Fail("NUL in entry name", "");

    // Unix-made archives keep the file type and mode in the high half of the attributes.
    const unsigned long unix_mode = (info.version >> 8) == kHostUnix ? info.external_fa >> 16 : 0;
    const unsigned long type = unix_mode & S_IFMT;
    if (type != 0 && type != S_IFREG && type != S_IFDIR) {
      return Fail("link or special file refused", name);
    }
    auto relative = SafeRelativePath(name);
    if (!relative) return Fail("entry name leaves the target folder", name);

    const bool directory = (!name.empty() && (name.back() == '/' || name.back() == '\\')) ||
                           (info.external_fa & kDosDirectory) != 0 || type == S_IFDIR;
    if (directory) {
      return OpenFolder(*relative).valid() || Fail("cannot create folder", name);
    }
    if (relative->empty()) return Fail("file entry without a name", name);

    size_t slash = relative->rfind('/');
    std::string parent_path = slash == std::string::npos ? "" : relative->substr(0, slash);
    std::string leaf = slash == std::string::npos ? *relative : relative->substr(slash + 1);
    // Entries of one folder usually follow each other: keep the last folder open. Nothing an
    // archive can do replaces a folder we made, so the descriptor stays the folder of that path.
    if (!parent_ || parent_path != parent_path_) {
      parent_ = OpenFolder(parent_path);
      parent_path_ = parent_path;
      if (!parent_) return Fail("cannot create parent folder", name);
    }
    const UniqueFd& parent = parent_;

    struct statvfs volume {};
    if (fstatvfs(parent.get(), &volume) == 0 &&
        extent.uncompressed > static_cast<uint64_t>(volume.f_bavail) * volume.f_frsize) {
      ReportError(platform::kErrorDiskFull);
      return Fail("entry larger than the free space", name);
    }
    // minizip on 64-bit Linux does not read the 64-bit sizes of a zip64 extra field, so such an
    // entry would be decompressed with the marker for its sizes.
    if (extent.zip64) return Fail("zip64 entry not supported", name);
    if (info.uncompressed_size != extent.uncompressed ||
        info.compressed_size != extent.compressed) {
      return Fail("entry sizes read differently", name);
    }

    if (unzOpenCurrentFile(archive_) != UNZ_OK) return Fail("entry cannot be opened", name);
    mode_t mode = (unix_mode & 0777) != 0 ? static_cast<mode_t>(unix_mode & 0755) : 0644;
    UniqueFd file(openat(parent.get(), leaf.c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                         mode | S_IRUSR | S_IWUSR));
    if (!file) {
      ReportError(platform::Win32ErrorFromErrno(errno));
      unzCloseCurrentFile(archive_);
      return Fail("cannot create file", name);
    }
    bool written = CopyCurrent(file.get(), extent.uncompressed, name);
    if (written && file.Close() != 0) {
      ReportError(platform::Win32ErrorFromErrno(errno));
      written = Fail("cannot close file", name);
    }
    if (!written) unlinkat(parent.get(), leaf.c_str(), 0);
    return written;
  }

 private:
  // Decompresses the current entry into fd. minizip stops at the stored size and checks the CRC
  // only when it got there, so the byte count is checked here too: a short stream is a failure.
  bool CopyCurrent(int fd, uint64_t expected, const std::string& name) {
    std::vector<uint8_t> block(kCopyBlock);
    uint64_t total = 0;
    for (;;) {
      int n = unzReadCurrentFile(archive_, block.data(), static_cast<unsigned>(block.size()));
      if (n < 0) {
        unzCloseCurrentFile(archive_);
        return Fail("entry cannot be decompressed", name);
      }
      if (n == 0) break;
      if (!WriteAll(fd, block.data(), static_cast<size_t>(n))) {
        ReportError(platform::Win32ErrorFromErrno(errno));
        unzCloseCurrentFile(archive_);
        return Fail("write failed", name);
      }
      total += static_cast<uint64_t>(n);
    }
    if (unzCloseCurrentFile(archive_) != UNZ_OK) return Fail("entry checksum mismatch", name);
    if (total != expected) return Fail("entry shorter than its stored size", name);
    return true;
  }

  static bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
      ssize_t n = write(fd, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) {
        errno = ENOSPC;
        return false;
      }
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  // Opens (creating where missing) a folder below the target, one component at a time, never
  // following a link: an entry cannot be steered out of the target by a link planted inside it.
  UniqueFd OpenFolder(const std::string& relative) {
    UniqueFd current(fcntl(target_, F_DUPFD_CLOEXEC, 0));
    size_t start = 0;
    while (current && start < relative.size()) {
      size_t end = relative.find('/', start);
      if (end == std::string::npos) end = relative.size();
      std::string component = relative.substr(start, end - start);
      start = end + 1;
      if (mkdirat(current.get(), component.c_str(), 0755) != 0 && errno != EEXIST) {
        ReportError(platform::Win32ErrorFromErrno(errno));
        return UniqueFd();
      }
      current = UniqueFd(openat(current.get(), component.c_str(),
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return current;
  }

  void ReportError(uint32_t code) {
    if (reporter_ != nullptr) reporter_->Error(static_cast<int32_t>(code));
  }

  bool Fail(const char* reason, const std::string& name) {
    if (logger_ != nullptr) logger_->Trace("zip > %s: %s", reason, name.c_str());
    return false;
  }

  unzFile archive_;
  int target_;
  ZipReporter* reporter_;
  Logger* logger_;
  UniqueFd parent_;
  std::string parent_path_;
};

}  // namespace

std::optional<std::string> SafeRelativePath(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  if (!name.empty() && (name[0] == '/' || name[0] == '\\')) return std::nullopt;
  if (name.size() >= 2 && name[1] == ':') return std::nullopt;  // a drive: "C:x", "C:\x"
  std::string relative;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view component = name.substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == ".") continue;
    if (component == "..") return std::nullopt;
    if (!relative.empty()) relative += '/';
    relative += component;
  }
  return relative;
}

std::optional<std::string> ExpansionBeyondLimits(const std::vector<EntryExtent>& entries,
                                                 uint64_t archive_size,
                                                 const ExtractLimits& limits) {
  auto beyond_ratio = [&limits](uint64_t expanded, uint64_t compressed) {
    return expanded > limits.ratio_floor && expanded / limits.max_ratio > compressed;
  };
  uint64_t total = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const EntryExtent& entry = entries[i];
    if (beyond_ratio(entry.uncompressed, entry.compressed)) {
      return "entry " + std::to_string(i) + " expands " + std::to_string(entry.compressed) +
             " bytes to " + std::to_string(entry.uncompressed);
    }
    total += entry.uncompressed;  // at most 65,535 entries of at most 4 GiB: no overflow
  }
  if (total > limits.max_total) {
    return "entries hold " + std::to_string(total) + " bytes, more than " +
           std::to_string(limits.max_total);
  }
  // Entries that share their compressed data pass the per-entry check; the archive's own size
  // catches them.
  if (beyond_ratio(total, archive_size)) {
    return "a " + std::to_string(archive_size) + "-byte archive expands to " +
           std::to_string(total) + " bytes";
  }
  return std::nullopt;
}

bool UnzipFileToFolder(int fd, const std::string& folder, ZipReporter* reporter, Logger* logger,
                       const ExtractLimits& limits) {
  auto trace = [logger](const char* reason, const std::string& detail) {
    if (logger != nullptr) logger->Trace("zip > %s: %s", reason, detail.c_str());
    return false;
  };

  std::string why;
  auto location = LocateArchive(fd, &why);
  if (!location) return trace("no archive", why);

  ArchiveView view;
  view.fd = fd;
  view.base = location->base;
  view.size = location->end_record + kEndRecordSize - location->base;
  view.reporter = reporter;
  zlib_filefunc64_def functions{};
  functions.zopen64_file = ViewOpen;
  functions.zread_file = ViewRead;
  functions.zwrite_file = ViewWrite;
  functions.ztell64_file = ViewTell;
  functions.zseek64_file = ViewSeek;
  functions.zclose_file = ViewClose;
  functions.zerror_file = ViewError;
  UnzHandle archive(unzOpen2_64(&view, &functions));
  if (!archive) return trace("archive cannot be opened", folder);

  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  UniqueFd target(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

  const uint32_t count = location->entry_count;
  bool ok = target.valid() || trace("target folder cannot be created", folder);
  if (ok) {
    // An entry the disk cannot hold is a full disk, whatever else is wrong with the archive.
    uint64_t largest = 0;
    for (const auto& entry : location->entries) largest = std::max(largest, entry.uncompressed);
    struct statvfs volume {};
    if (fstatvfs(target.get(), &volume) == 0 &&
        largest > static_cast<uint64_t>(volume.f_bavail) * volume.f_frsize) {
      if (reporter != nullptr) reporter->Error(static_cast<int32_t>(platform::kErrorDiskFull));
      ok = trace("entry larger than the free space", folder);
    }
  }
  if (ok) {
    if (auto bomb = ExpansionBeyondLimits(location->entries, view.size, limits)) {
      ok = trace("archive expands beyond the limits", *bomb);
    }
  }
  Extractor extractor(archive.get(), target.get(), reporter, logger);
  for (uint32_t i = 0; ok && i < count; ++i) {
    if (reporter != nullptr) reporter->Progress(i, count);
    int moved = i == 0 ? unzGoToFirstFile(archive.get()) : unzGoToNextFile(archive.get());
    ok = (moved == UNZ_OK || trace("central directory entry unreadable", folder)) &&
         extractor.ExtractCurrent(location->entries[i]);
  }
  if (reporter != nullptr) reporter->Progress(count, count);
  return ok;
}

}  // namespace launchweave::zip
