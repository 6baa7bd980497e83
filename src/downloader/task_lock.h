// The run-state protocol shared by every cancellable task. T (the task, deriving from
// TaskLock<T>) supplies `SetResult(R)` and `CloseAction()`; the close action is the only way a task
// ends: it runs once, when the task is finishing and nobody is inside it any more, with the
// task's mutex held.
//
// Run state: -1 created; 0..0x7FFFFFFF running, counting the entries inside (the starting call,
// handlers); bit 31 set: finishing, result fixed, low bits still count the entries.
//
// Thread safety: every operation may run on any thread; all take the task's re-entrant mutex,
// which the task also uses for its own fields. Lock order: an outer task's mutex before an inner
// task's, never the reverse.
#pragma once

#include <cstdint>
#include <mutex>

namespace downloader {

template <class T, class R = std::int32_t>
class TaskLock {
 protected:
  // First statement of Start: -1 becomes 1 (the starting call is one entry).
  void Begin() {
    std::lock_guard lock(mutex_);
    if (state_ == kCreated) state_ = 1;
  }

  // Entry of a completion or continuation handler; false when the task is finishing (or was
  // never started), in which case the handler skips its work.
  bool Enter() {
    std::lock_guard lock(mutex_);
    if ((state_ & kFinishing) != 0) return false;
    ++state_;
    return true;
  }

  // End of Start and of every entered handler that did not end the task.
  void Leave() {
    std::lock_guard lock(mutex_);
    std::uint32_t previous = state_--;
    if (previous == (kFinishing | 1u)) static_cast<T*>(this)->CloseAction();
  }

  // Fixes the result if none is fixed yet; closes at once when nobody is inside.
  void Finish(R result) {
    std::lock_guard lock(mutex_);
    std::uint32_t previous = state_;
    state_ = previous | kFinishing;
    if ((previous & kFinishing) == 0) {
      static_cast<T*>(this)->SetResult(result);
      if (previous == 0) static_cast<T*>(this)->CloseAction();
    }
  }

  std::recursive_mutex& task_mutex() { return mutex_; }

  // For tests and log lines only: the raw run state.
  std::int32_t run_state() {
    std::lock_guard lock(mutex_);
    return static_cast<std::int32_t>(state_);
  }

 private:
  static constexpr std::uint32_t kCreated = 0xFFFFFFFFu;
  static constexpr std::uint32_t kFinishing = 0x80000000u;

  std::recursive_mutex mutex_;
  std::uint32_t state_ = kCreated;
};

}  // namespace downloader
