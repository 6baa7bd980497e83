/*
 * Helpers for writing files that will be served, and for running a helper program. Each write goes
 * to TemporaryName(path) and reaches path only through rename in Finish, so path holds either its
 * old contents or the complete new ones, and a failed step unlinks the temporary.
 * WriteFileAtomically does both steps in one call, and WriteTemporary with MoveIntoPlace lets a
 * caller split them. CopyFileAtomically streams a file and sets the exec bits to match the source.
 * RunCapturing spawns a program with stdin from /dev/null, collects its stdout and stderr, and
 * returns its status.
 */
#include "publish_files.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/inherited_descriptors.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace launchweave::publish {
namespace {

// Reads errno when called, so it must come before any call that can change errno, such as the
// unlink in Finish.
std::string Reason(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Moves a finished temporary file into place, or removes it.
bool Finish(const std::string& temporary, const std::string& path, std::string* error) {
  // The temporary sits beside path, so both are on the same file system and rename replaces path
  // in one step.
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    *error = Reason("cannot rename into", path);
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace

// For example, "out.mst" in process 123 becomes "out.mst.tmp-123", so runs in different processes
// do not collide.
std::string TemporaryName(const std::string& path) {
  return path + ".tmp-" + std::to_string(getpid());
}

bool MakeFolders(const std::string& folder, std::string* error) {
  // An empty folder means the current directory, which needs nothing.
  if (folder.empty()) return true;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // create_directories reports no error when the path already exists, so is_directory catches a
  // path that is a plain file.
  if (ec || !std::filesystem::is_directory(folder)) {
    *error = "cannot create folder " + folder + ": " + (ec ? ec.message() : "not a folder");
    return false;
  }
  return true;
}

bool WriteTemporary(const std::string& temporary, std::string_view bytes, mode_t mode,
                    std::string* error) {
  // O_TRUNC empties a leftover temporary from an earlier run with the same process id.
  platform::UniqueFd out(open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!out.valid()) {
    *error = Reason("cannot create", temporary);
    return false;
  }
  // The umask must not narrow what the file is meant to be (an installer stays executable).
  if (!WriteAll(out.get(), bytes.data(), bytes.size()) || fchmod(out.get(), mode) != 0 ||
      fsync(out.get()) != 0 || out.Close() != 0) {
    *error = Reason("cannot write", temporary);
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

bool MoveIntoPlace(const std::string& temporary, const std::string& path, std::string* error) {
  return Finish(temporary, path, error);
}

bool WriteFileAtomically(const std::string& path, std::string_view bytes, mode_t mode,
                         std::string* error) {
  const std::string temporary = TemporaryName(path);
  return WriteTemporary(temporary, bytes, mode, error) && Finish(temporary, path, error);
}

bool CopyFileAtomically(const std::string& from, const std::string& path, std::string* error) {
  platform::UniqueFd in(open(from.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (!in.valid() || fstat(in.get(), &info) != 0) {
    *error = Reason("cannot read", from);
    return false;
  }
  const std::string temporary = TemporaryName(path);
  // Created 0644 at first. The mode is set after the copy from the source's exec bits.
  platform::UniqueFd out(open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!out.valid()) {
    *error = Reason("cannot create", temporary);
    return false;
  }
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = read(in.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = Reason("cannot read", from);
      unlink(temporary.c_str());
      return false;
    }
    if (n == 0) break;
    if (!WriteAll(out.get(), buffer, static_cast<size_t>(n))) {
      *error = Reason("cannot write", temporary);
      unlink(temporary.c_str());
      return false;
    }
  }
  // What a host serves is public: readable by all, runnable when the package was.
  const mode_t mode = (info.st_mode & 0111) != 0 ? 0755 : 0644;
  if (fchmod(out.get(), mode) != 0 || fsync(out.get()) != 0) {
    *error = Reason("cannot write", temporary);
    unlink(temporary.c_str());
    return false;
  }
  if (out.Close() != 0) {
    *error = Reason("cannot write", temporary);
    unlink(temporary.c_str());
    return false;
  }
  return Finish(temporary, path, error);
}

// Returns -1 when the pipes, the spawn or waitpid fail. Otherwise it returns the exit code, or 128
// plus the signal number for a child that was killed, so SIGKILL gives 137.
int RunCapturing(const std::string& program, const std::vector<std::string>& args, std::string* out,
                 std::string* err) {
  int out_pipe[2];
  int err_pipe[2];
  // O_CLOEXEC keeps the parent's pipe ends out of other children. The child's descriptors 1 and 2
  // are made with dup2, which does not carry the flag over.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return -1;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return -1;
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With /dev/null as stdin, the child gets end-of-file at once and cannot wait for input.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  pid_t pid = 0;
  // When AddCloseInheritedDescriptors fails, the spawn is not tried and the call fails.
  int rc = platform::AddCloseInheritedDescriptors(&actions) ? 0 : ENOMEM;
  // posix_spawnp looks the program up in PATH, so a bare "node" works.
  if (rc == 0) rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must close its write ends. Otherwise read never returns 0 after the child exits,
  // and the drain loop never ends.
  close(out_pipe[1]);
  close(err_pipe[1]);
  // The read ends get their owners before the early return, so they are closed on that path too.
  platform::UniqueFd out_fd(out_pipe[0]);
  platform::UniqueFd err_fd(err_pipe[0]);
  if (rc != 0) return -1;

  // Both pipes are drained together so that neither can fill up and stall the child.
  pollfd fds[2] = {{out_fd.get(), POLLIN, 0}, {err_fd.get(), POLLIN, 0}};
  std::string* sinks[2] = {out, err};
  int open_pipes = 2;
  char buffer[4096];
  while (open_pipes > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      // When a pipe hangs up, poll reports it, and read then returns 0, which closes that pipe.
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // A negative fd makes poll ignore this entry from now on. UniqueFd still closes the
        // descriptor when the function returns.
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  int status = 0;
  // Waiting reaps the child and is retried when a signal interrupts it.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace launchweave::publish
