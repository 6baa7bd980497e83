/*
 * Opens folders and files by walking the path from "/" one part at a time with openat and
 * O_NOFOLLOW, judging each folder's owner and mode before going into it. Walk holds one O_PATH
 * descriptor and moves it down part by part. FolderProblem decides at each step whether the walk
 * goes on. OpenTrustedFile walks to the parent, then opens and checks the leaf relative to that
 * descriptor, so no folder is resolved by name a second time. Every failure goes through Fail,
 * which fills the optional message and sets errno.
 */
#include "platform/trusted_path.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace launchweave::platform {
namespace {

// Empty and "." parts are dropped, while ".." is kept so that Walk can refuse it. For example,
// "/a//./b/" gives {"a", "b"}. The loop runs through start == size so that a last part with no
// slash after it is read.
std::vector<std::string> Parts(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

std::string Describe(const struct stat& st) {
  char text[64];
  std::snprintf(text, sizeof text, "owner uid %u, mode %04o", static_cast<unsigned>(st.st_uid),
                static_cast<unsigned>(st.st_mode & 07777));
  return text;
}

bool TrustedOwner(uid_t uid) { return uid == 0 || uid == geteuid(); }

// Why a folder cannot be trusted, or "" when it can. last: the folder that holds the file.
std::string FolderProblem(const struct stat& st, bool last) {
  if (!S_ISDIR(st.st_mode)) return "is not a folder";
  if (!TrustedOwner(st.st_uid)) return "belongs to another account (" + Describe(st) + ")";
  const bool others_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  const bool sticky = (st.st_mode & S_ISVTX) != 0;
  // The sticky exemption applies only to folders on the way. The folder at the end of a
  // kHoldsFiles walk is refused as soon as group or others can write it.
  if (others_write && (last || !sticky)) {
    return "can be written by other accounts (" + Describe(st) + ")";
  }
  return "";
}

bool Fail(std::string* why, const std::string& text, int error) {
  if (why != nullptr) *why = text;
  // errno is set last, after the message has been built and copied, because those steps may change
  // errno.
  errno = error;
  return false;
}

// Walks the path from "/" (or the current folder), one part at a time, never through a link.
UniqueFd Walk(const std::string& folder, bool create, std::string* why, FolderUse use) {
  // An empty folder means the current one. A relative path is joined to getcwd's result so that
  // the walk still starts at "/".
  std::string path = folder.empty() ? "." : folder;
  if (path.front() != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) {
      Fail(why, std::string("the current folder is unknown: ") + std::strerror(errno), errno);
      return UniqueFd();
    }
    path = std::string(cwd) + "/" + path;
  }
  const std::vector<std::string> parts = Parts(path);
  UniqueFd current(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!current) {
    Fail(why, std::string("/ cannot be opened: ") + std::strerror(errno), errno);
    return UniqueFd();
  }
  std::string shown;  // the folders opened so far, for the messages
  // Step i checks the folder opened so far before going into parts[i]. When i reaches
  // parts.size(), the checked folder is the target, and only then does the end-of-walk rule apply.
  for (size_t i = 0;; ++i) {
    struct stat st {};
    if (fstat(current.get(), &st) != 0) {
      Fail(why, (shown.empty() ? "/" : shown) + ": " + std::strerror(errno), errno);
      return UniqueFd();
    }
    const std::string problem =
        FolderProblem(st, i == parts.size() && use == FolderUse::kHoldsFiles);
    if (!problem.empty()) {
      Fail(why, "the folder " + (shown.empty() ? "/" : shown) + " " + problem, EPERM);
      return UniqueFd();
    }
    if (i == parts.size()) return current;
    const std::string& part = parts[i];
    shown += "/" + part;
    // ".." is refused rather than resolved, so the path cannot climb back out of a folder that has
    // already been checked.
    if (part == "..") {
      Fail(why, "the path " + folder + " goes up a folder (\"..\")", EPERM);
      return UniqueFd();
    }
    // An existing entry is accepted here. The openat below still refuses it if it is a link or not
    // a folder, and a newly made folder is checked at the next step.
    if (create && mkdirat(current.get(), part.c_str(), 0755) != 0 && errno != EEXIST) {
      Fail(why, "the folder " + shown + " cannot be created: " + std::strerror(errno), errno);
      return UniqueFd();
    }
    UniqueFd next(
        openat(current.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      const int error = errno;
      // An open with O_NOFOLLOW fails on a link with an unclear error. A look that does not follow
      // links tells that case apart, so it gets its own message and ELOOP.
      struct stat link {};
      if (fstatat(current.get(), part.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(link.st_mode)) {
        Fail(why, "the folder " + shown + " is a symbolic link; it is not followed", ELOOP);
      } else {
        Fail(why, "the folder " + shown + " cannot be opened: " + std::strerror(error), error);
      }
      return UniqueFd();
    }
    current = std::move(next);
  }
}

}  // namespace

UniqueFd OpenTrustedFolder(const std::string& folder, std::string* why, FolderUse use) {
  return Walk(folder, false, why, use);
}

UniqueFd CreateTrustedFolder(const std::string& folder, std::string* why) {
  return Walk(folder, true, why, FolderUse::kHoldsFiles);
}

UniqueFd OpenTrustedFile(const std::string& path, int flags, mode_t mode, std::string* why) {
  const std::string leaf = LastPart(path);
  // Paths such as "/" or "dir/.." name no file.
  if (leaf.empty() || leaf == "." || leaf == "..") {
    Fail(why, "the path " + path + " names no file", EINVAL);
    return UniqueFd();
  }
  UniqueFd folder = OpenTrustedFolder(ParentFolder(path), why);
  if (!folder) return UniqueFd();
  // Whether the file was there before: a file we create now is ours by construction.
  struct stat before {};
  const bool existed = fstatat(folder.get(), leaf.c_str(), &before, AT_SYMLINK_NOFOLLOW) == 0;
  UniqueFd file(openat(folder.get(), leaf.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!file) {
    const int error = errno;
    // before comes from a look that does not follow links, so a link at the leaf gets the clearer
    // message.
    if (existed && S_ISLNK(before.st_mode)) {
      Fail(why, path + " is a symbolic link; it is not followed", ELOOP);
    } else {
      Fail(why, path + " cannot be opened: " + std::strerror(error), error);
    }
    return UniqueFd();
  }
  struct stat st {};
  // fstat runs on the opened descriptor, so the checks apply to the very file that was opened.
  if (fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    Fail(why, path + " is not a regular file", EINVAL);
    return UniqueFd();
  }
  if (existed && (!TrustedOwner(st.st_uid) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)) {
    Fail(why, path + " can be changed by another account (" + Describe(st) + ")", EPERM);
    return UniqueFd();
  }
  return file;
}

std::string ParentFolder(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  // After trimming, "a/b/" gives "a", "/x" gives "/" and "name" gives ".".
  const size_t slash = trimmed.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return trimmed.substr(0, slash);
}

std::string LastPart(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const size_t slash = trimmed.find_last_of('/');
  // "a/b/" gives "b". "/" trims to itself and gives "".
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

}  // namespace launchweave::platform
