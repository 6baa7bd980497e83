/*
 * Writes and copies files so that the target path always holds either the old content or all of
 * the new, never part of it. The new content goes into a uniquely named file in the same folder,
 * gets its mode, and is then renamed over the target. WriteTemporaryAndRename serves both writers;
 * the durable one also fsyncs the file and its folder. CopyFileAtomically follows the same steps
 * with a copy, and MoveFile falls back on it when a rename crosses file systems. Each failure
 * leaves a message in *error and removes the temporary file.
 */
#include "platform/msi/durable_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/unique_fd.h"

namespace launchweave::platform::msi {
namespace {

namespace fs = std::filesystem;

// Reads errno, so it must be called right after the failing call, before anything else can change
// errno.
std::string Reason(const std::string& what, const fs::path& path) {
  return what + " " + path.string() + ": " + std::strerror(errno);
}

// A new file beside path with a unique name; its name in *temp.
int CreateTemporary(const fs::path& path, fs::path* temp) {
  // The file is created beside the target so the final rename stays on one file system. mkostemp
  // replaces the six X's and creates the file readable and writable by the owner only.
  std::string pattern = path.string() + ".lw-XXXXXX";
  int fd = mkostemp(pattern.data(), O_CLOEXEC);
  // *temp is set only when the file was created.
  if (fd >= 0) *temp = pattern;
  return fd;
}

bool WriteAll(int fd, std::string_view content) {
  size_t done = 0;
  // write may take fewer bytes than asked, so this loops until everything is written and retries a
  // call interrupted by a signal.
  while (done < content.size()) {
    ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool CopyContent(int in, int out) {
  for (;;) {
    // Null offsets use and advance the descriptors' own file offsets, so the read fallback after a
    // partial copy continues where the copy stopped. Each call moves up to 1 GiB, and 0 means the
    // end of the input.
    ssize_t n = copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n == 0) return true;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    // Only these errors mean the kernel cannot copy between these two files; any other error fails
    // the copy.
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    break;
  }
  // File systems without copy_file_range between them: plain reads and writes.
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (!WriteAll(out, std::string_view(buffer, static_cast<size_t>(n)))) return false;
  }
}

bool WriteTemporaryAndRename(const fs::path& path, std::string_view content, int mode, bool durable,
                             std::string* error) {
  fs::path temp;
  UniqueFd fd(CreateTemporary(path, &temp));
  if (!fd) {
    *error = Reason("cannot create a file beside", path);
    return false;
  }
  // The order is content, then mode, then fsync when durable, all before the rename. That way the
  // target never names a file that lacks data or still has mkostemp's owner-only mode.
  bool ok = WriteAll(fd.get(), content) && fchmod(fd.get(), static_cast<mode_t>(mode)) == 0 &&
            (!durable || fsync(fd.get()) == 0);
  if (!ok) *error = Reason("cannot write", temp);
  if (ok && rename(temp.c_str(), path.c_str()) != 0) {
    *error = Reason("cannot rename into", path);
    ok = false;
  }
  if (!ok) {
    // The temporary file is removed on every failure, including a failed rename.
    unlink(temp.c_str());
    return false;
  }
  if (durable) {
    // Syncing the folder makes the rename itself survive a crash. A failure here is ignored
    // because the file is already in place.
    UniqueFd folder(open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder) fsync(folder.get());
  }
  return true;
}

}  // namespace

bool WriteFileDurably(const fs::path& path, std::string_view content, std::string* error) {
  // Install records are the engine's state: private like the rest of the state root.
  return WriteTemporaryAndRename(path, content, 0600, true, error);
}

bool WriteFileAtomically(const fs::path& path, std::string_view content, int mode,
                         std::string* error) {
  return WriteTemporaryAndRename(path, content, mode, false, error);
}

bool CopyFileAtomically(const fs::path& source, const fs::path& target, std::string* error) {
  UniqueFd in(open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) {
    *error = Reason("cannot read", source);
    return false;
  }
  struct stat st {};
  // st starts zeroed and only its permission bits are used. A source whose bits are all zero gets
  // 0644.
  fstat(in.get(), &st);
  fs::path temp;
  UniqueFd out(CreateTemporary(target, &temp));
  if (!out) {
    *error = Reason("cannot create a file beside", target);
    return false;
  }
  bool ok = CopyContent(in.get(), out.get()) &&
            fchmod(out.get(), st.st_mode & 0777 ? st.st_mode & 0777 : 0644) == 0;
  if (!ok) *error = Reason("cannot copy to", temp);
  if (ok && rename(temp.c_str(), target.c_str()) != 0) {
    *error = Reason("cannot rename into", target);
    ok = false;
  }
  if (!ok) unlink(temp.c_str());
  return ok;
}

bool MoveFile(const fs::path& from, const fs::path& to, std::string* error) {
  // A rename within one file system is enough. EXDEV means the paths are on different file
  // systems, so the file is copied and the source unlinked, and a failed unlink is ignored.
  if (rename(from.c_str(), to.c_str()) == 0) return true;
  if (errno != EXDEV) {
    *error = Reason("cannot move " + from.string() + " to", to);
    return false;
  }
  if (!CopyFileAtomically(from, to, error)) return false;
  unlink(from.c_str());
  return true;
}

}  // namespace launchweave::platform::msi
