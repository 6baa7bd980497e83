#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace launchweave::platform {
namespace {

constexpr char kRequest[] = "activate\n";

socklen_t FillAddress(const std::string& socket_name, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  // Abstract namespace: a leading NUL, then the name (not NUL-terminated).
  size_t n = std::min(socket_name.size(), sizeof address->sun_path - 1);
  std::memcpy(address->sun_path + 1, socket_name.data(), n);
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

}  // namespace

std::string SingleInstanceLock::SocketName(const std::string& name) {
  std::string out = name + "-" + std::to_string(getuid());
  const char* root = std::getenv("LAUNCHWEAVE_ROOT");
  if (root != nullptr && *root != '\0') {
    out += "-" + std::to_string(std::hash<std::string>{}(root));
  }
  return out;
}

SingleInstanceLock::SingleInstanceLock(int listen_fd, int wake_read, int wake_write)
    : listen_fd_(listen_fd), wake_read_(wake_read), wake_write_(wake_write) {
  listener_ = std::thread([this] { Listen(); });
}

SingleInstanceLock::~SingleInstanceLock() {
  char byte = 1;
  (void)!write(wake_write_, &byte, 1);
  if (listener_.joinable()) listener_.join();
  close(listen_fd_);
  close(wake_read_);
  close(wake_write_);
}

std::unique_ptr<SingleInstanceLock> SingleInstanceLock::Acquire(const std::string& name) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  sockaddr_un address;
  socklen_t length = FillAddress(SocketName(name), &address);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 8) != 0) {
    close(fd);
    return nullptr;
  }
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<SingleInstanceLock>(new SingleInstanceLock(fd, pipe_fds[0], pipe_fds[1]));
}

bool SingleInstanceLock::SignalOwner(const std::string& name) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address;
  socklen_t length = FillAddress(SocketName(name), &address);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            write(fd, kRequest, sizeof kRequest - 1) == static_cast<ssize_t>(sizeof kRequest - 1);
  if (ok) {
    // Wait for the owner's acknowledgement so the request is not lost if we exit at once.
    pollfd p{fd, POLLIN, 0};
    char ack = 0;
    ok = poll(&p, 1, 5000) == 1 && read(fd, &ack, 1) == 1;
  }
  close(fd);
  return ok;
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
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    int client = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    char buffer[32];
    pollfd p{client, POLLIN, 0};
    ssize_t n = poll(&p, 1, 2000) == 1 ? read(client, buffer, sizeof buffer) : -1;
    if (n > 0 && std::strncmp(buffer, kRequest, std::min<size_t>(static_cast<size_t>(n), sizeof kRequest - 1)) == 0) {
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
      char ack = 1;
      (void)!write(client, &ack, 1);
    }
    close(client);
  }
}

}  // namespace launchweave::platform
