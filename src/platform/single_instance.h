// The single-instance mutex: a lock file and a socket in a folder that only this user can enter
// (mode 0700, owned by the user, checked on every use). Holding an exclusive lock on the file is
// owning the mutex (the kernel releases it when the process dies); a second instance connects
// to the socket beside it to ask the owner to bring its window to the front. Each side checks
// the other's credentials: only the same user, or root, is listened to.
//
// The folder is /run/launchweave for root and $XDG_RUNTIME_DIR/launchweave for a user; when that
// cannot be had privately, "run" under the state root. The file names carry the mutex name and,
// when LAUNCHWEAVE_ROOT is set, a digest of it: each fake machine has its own mutex, as Windows
// scopes a mutex to the session.
//
// Thread safety: Acquire and SignalOwner from any thread; the bring-forward handler runs on the
// lock's listener thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/unique_fd.h"

namespace launchweave::platform {

class SingleInstanceLock {
 public:
  ~SingleInstanceLock();
  SingleInstanceLock(const SingleInstanceLock&) = delete;
  SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

  // Owns the mutex `name`, or nullptr when another process owns it. When no private folder can
  // be had at all, the instance runs unguarded rather than not at all: the lock returned then
  // owns nothing (guarded() is false) and the reason goes to stderr.
  static std::unique_ptr<SingleInstanceLock> Acquire(const std::string& name);
  // Sends the owner of `name` the bring-forward request; true when an owner of this user (or
  // root) took it.
  static bool SignalOwner(const std::string& name);
  // The folder of the mutex files, made when missing; empty when none can be had privately.
  static std::string Folder();
  // Where the owner of `name` listens for bring-forward requests.
  static std::string SocketPath(const std::string& name);

  bool guarded() const { return lock_file_.valid(); }

  // The handler runs on the lock's listener thread, once per request; requests that arrive
  // before a handler is set are counted and delivered when it is set.
  void SetActivateHandler(std::function<void()> handler);
  int activation_count() const { return activations_.load(); }

 private:
  SingleInstanceLock() = default;
  void Listen();

  UniqueFd folder_;     // the private folder, kept open: names are resolved through it
  UniqueFd lock_file_;  // exclusively locked
  std::string base_;    // file name without extension
  UniqueFd listen_;
  UniqueFd wake_read_;
  UniqueFd wake_write_;
  std::atomic<int> activations_{0};
  int undelivered_ = 0;
  std::mutex handler_mutex_;
  std::function<void()> handler_;
  std::thread listener_;
};

}  // namespace launchweave::platform
