// The single-instance mutex: an abstract UNIX socket named after the mutex. Binding the name is
// owning the mutex (the kernel releases it when the process dies); a second instance connects
// to it to ask the owner to bring its window to the front.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace launchweave::platform {

class SingleInstanceLock {
 public:
  ~SingleInstanceLock();
  SingleInstanceLock(const SingleInstanceLock&) = delete;
  SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

  // Owns the mutex `name`, or nullptr when another process owns it (or the socket fails).
  static std::unique_ptr<SingleInstanceLock> Acquire(const std::string& name);
  // Sends the owner of `name` the bring-forward request; true when an owner took it.
  static bool SignalOwner(const std::string& name);
  // The socket name for a mutex name: scoped to the user and, when LAUNCHWEAVE_ROOT is set, to
  // that state root, as Windows scopes a mutex to the session.
  static std::string SocketName(const std::string& name);

  // The handler runs on the lock's listener thread, once per request; requests that arrive
  // before a handler is set are counted and delivered when it is set.
  void SetActivateHandler(std::function<void()> handler);
  int activation_count() const { return activations_.load(); }

 private:
  SingleInstanceLock(int listen_fd, int wake_fd_read, int wake_fd_write);
  void Listen();

  int listen_fd_;
  int wake_read_;
  int wake_write_;
  std::atomic<int> activations_{0};
  int undelivered_ = 0;
  std::mutex handler_mutex_;
  std::function<void()> handler_;
  std::thread listener_;
};

}  // namespace launchweave::platform
