#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "platform/state_root.h"

namespace launchweave::platform {
namespace {

constexpr char kRequest[] = "activate\n";
constexpr int kConnectAttempts = 20;  // the owner may be between taking the lock and listening
constexpr auto kConnectPause = std::chrono::milliseconds(50);

bool Trusted(uid_t uid) { return uid == geteuid() || uid == 0; }

bool PeerTrusted(int socket) {
  ucred peer{};
  socklen_t length = sizeof peer;
  return getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && Trusted(peer.uid);
}

// Makes the missing folders above path, each only for this user.
void MakeParents(const std::filesystem::path& path) {
  std::filesystem::path prefix;
  for (const auto& part : path.parent_path()) {
    prefix /= part;
    if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return;
  }
}

// Opens path as a folder only this user can enter: made (0700) when missing; refused when it is
// a link, not a folder, or someone else's; a folder of ours open to others is closed to them.
UniqueFd OpenPrivateFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return {};
  UniqueFd folder(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return {};
  struct stat info {};
  if (fstat(folder.get(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) {
    return {};
  }
  if ((info.st_mode & 077) != 0 && fchmod(folder.get(), 0700) != 0) return {};
  return folder;
}

// A runtime folder is used only when it is this user's alone.
bool PrivateRuntimeFolder(const char* path) {
  struct stat info {};
  return path != nullptr && path[0] == '/' && lstat(path, &info) == 0 && S_ISDIR(info.st_mode) &&
         info.st_uid == geteuid() && (info.st_mode & 077) == 0;
}

UniqueFd OpenFolder(std::string* path) {
  std::vector<std::string> candidates;
  if (geteuid() == 0) {
    candidates.push_back("/run/launchweave");
  } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); PrivateRuntimeFolder(runtime)) {
    candidates.push_back(std::string(runtime) + "/launchweave");
  }
  candidates.push_back((StateRoot() / "run").string());
  for (const std::string& candidate : candidates) {
    MakeParents(candidate);
    if (UniqueFd folder = OpenPrivateFolder(candidate)) {
      if (path != nullptr) *path = candidate;
      return folder;
    }
  }
  return {};
}

std::string BaseName(const std::string& name) {
  std::string base = name;
  const char* root = std::getenv("LAUNCHWEAVE_ROOT");
  if (root != nullptr && *root != '\0') {
    char digest[17];
    std::snprintf(digest, sizeof digest, "%016zx", std::hash<std::string>{}(root));
    base += std::string("-") + digest;
  }
  return base;
}

// The address of a file in the open folder, named through the folder's descriptor: the name is
// looked up in the folder that was checked, and a long folder path still fits.
socklen_t FillAddress(int folder, const std::string& file, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  const std::string path = "/proc/self/fd/" + std::to_string(folder) + "/" + file;
  if (path.size() >= sizeof address->sun_path) return 0;
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
}

std::unique_ptr<SingleInstanceLock> Unguarded(std::unique_ptr<SingleInstanceLock> lock,
                                              const char* why) {
  std::fprintf(stderr,
               "launchweave: the single-instance lock needs a folder only this user can enter "
               "(%s); running without it\n",
               why);
  return lock;
}

}  // namespace

std::string SingleInstanceLock::Folder() {
  std::string path;
  return OpenFolder(&path) ? path : std::string();
}

std::string SingleInstanceLock::SocketPath(const std::string& name) {
  const std::string folder = Folder();
  return folder.empty() ? std::string() : folder + "/" + BaseName(name) + ".sock";
}

std::unique_ptr<SingleInstanceLock> SingleInstanceLock::Acquire(const std::string& name) {
  std::unique_ptr<SingleInstanceLock> lock(new SingleInstanceLock());
  lock->folder_ = OpenFolder(nullptr);
  if (!lock->folder_) return Unguarded(std::move(lock), "none can be made");
  const int folder = lock->folder_.get();
  lock->base_ = BaseName(name);
  const std::string lock_name = lock->base_ + ".lock";
  for (int attempt = 0; attempt < 8 && !lock->lock_file_; ++attempt) {
    UniqueFd file(
        openat(folder, lock_name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) return Unguarded(std::move(lock), std::strerror(errno));
    if (flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return nullptr;
      return Unguarded(std::move(lock), std::strerror(errno));
    }
    // An owner that was ending may have removed the name meanwhile: the lock counts only on
    // the file that has the name.
    struct stat held {
    }, named{};
    if (fstat(file.get(), &held) == 0 &&
        fstatat(folder, lock_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      lock->lock_file_ = std::move(file);
    }
  }
  if (!lock->lock_file_) return Unguarded(std::move(lock), "the lock file keeps changing");

  // The bring-forward socket; one left by an owner that died goes first. Without it the mutex is
  // still owned, only a second instance cannot reach this one.
  const std::string socket_name = lock->base_ + ".sock";
  unlinkat(folder, socket_name.c_str(), 0);
  UniqueFd listen_fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address;
  const socklen_t length = FillAddress(folder, socket_name, &address);
  int pipe_fds[2];
  if (listen_fd && length != 0 &&
      bind(listen_fd.get(), reinterpret_cast<sockaddr*>(&address), length) == 0 &&
      listen(listen_fd.get(), 8) == 0 && pipe2(pipe_fds, O_CLOEXEC) == 0) {
    lock->listen_ = std::move(listen_fd);
    lock->wake_read_ = UniqueFd(pipe_fds[0]);
    lock->wake_write_ = UniqueFd(pipe_fds[1]);
    SingleInstanceLock* self = lock.get();
    lock->listener_ = std::thread([self] { self->Listen(); });
  }
  return lock;
}

SingleInstanceLock::~SingleInstanceLock() {
  if (listener_.joinable()) {
    char byte = 1;
    (void)!write(wake_write_.get(), &byte, 1);
    listener_.join();
  }
  if (lock_file_) {
    // Removed while still locked; an instance that opened the old file meanwhile sees that its
    // file lost the name and tries again.
    unlinkat(folder_.get(), (base_ + ".sock").c_str(), 0);
    unlinkat(folder_.get(), (base_ + ".lock").c_str(), 0);
  }
}

bool SingleInstanceLock::SignalOwner(const std::string& name) {
  UniqueFd folder = OpenFolder(nullptr);
  if (!folder) return false;
  sockaddr_un address;
  const socklen_t length = FillAddress(folder.get(), BaseName(name) + ".sock", &address);
  if (length == 0) return false;
  UniqueFd fd;
  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    fd = UniqueFd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return false;
    if (connect(fd.get(), reinterpret_cast<sockaddr*>(&address), length) == 0) break;
    if (errno != ECONNREFUSED && errno != ENOENT) return false;
    fd.Reset();
    std::this_thread::sleep_for(kConnectPause);
  }
  if (!fd || !PeerTrusted(fd.get())) return false;
  if (send(fd.get(), kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) !=
      static_cast<ssize_t>(sizeof kRequest - 1)) {
    return false;
  }
  // Wait for the owner's acknowledgement so the request is not lost if we exit at once.
  pollfd p{fd.get(), POLLIN, 0};
  char ack = 0;
  return poll(&p, 1, 5000) == 1 && read(fd.get(), &ack, 1) == 1;
}

void SingleInstanceLock::SetActivateHandler(std::function<void()> handler) {
  int pending;
  {
    std::lock_guard lock(handler_mutex_);
    handler_ = std::move(handler);
    pending = undelivered_;
    undelivered_ = 0;
  }
  for (int i = 0; i < pending; ++i) {
    std::function<void()> h;
    {
      std::lock_guard lock(handler_mutex_);
      h = handler_;
    }
    if (h) h();
  }
}

void SingleInstanceLock::Listen() {
  for (;;) {
    pollfd fds[2] = {{listen_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    UniqueFd client(accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!client || !PeerTrusted(client.get())) continue;  // another account is not listened to
    char buffer[32];
    pollfd p{client.get(), POLLIN, 0};
    ssize_t n = poll(&p, 1, 2000) == 1 ? read(client.get(), buffer, sizeof buffer) : -1;
    if (n > 0 && std::strncmp(buffer, kRequest,
                              std::min<size_t>(static_cast<size_t>(n), sizeof kRequest - 1)) == 0) {
      activations_.fetch_add(1);
      std::function<void()> handler;
      {
        std::lock_guard lock(handler_mutex_);
        if (handler_) {
          handler = handler_;
        } else {
          ++undelivered_;
        }
      }
      if (handler) handler();
      // The asker may be gone already: no SIGPIPE for that.
      char ack = 1;
      (void)!send(client.get(), &ack, 1, MSG_NOSIGNAL);
    }
  }
}

}  // namespace launchweave::platform
