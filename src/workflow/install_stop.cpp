/*
 * Shares one mutex-guarded stop state between the thread that requests a stop and the install
 * workers, each holding a Running while its package runs; WaitUntilIdle blocks until the last
 * Running is gone.
 */
#include "workflow/install_stop.h"

namespace launchweave::workflow {

void InstallStop::Request(int signal_number) {
  std::lock_guard lock(mutex_);
  requested_ = true;
  signal_number_ = signal_number;
}

bool InstallStop::requested() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

int InstallStop::signal_number() const {
  std::lock_guard lock(mutex_);
  return signal_number_;
}

InstallStop::Running::Running(InstallStop& stop) : stop_(stop) {
  std::lock_guard lock(stop_.mutex_);
  ++stop_.running_;
}

InstallStop::Running::~Running() {
  std::lock_guard lock(stop_.mutex_);
  // Only the last worker to finish wakes the waiters.
  if (--stop_.running_ == 0) stop_.idle_.notify_all();
}

void InstallStop::Running::Ended(int32_t result) {
  std::lock_guard lock(stop_.mutex_);
  // A result that comes before any Request is dropped; after one, each ending overwrites it, so
  // the last to end wins.
  if (stop_.requested_) stop_.stopped_result_ = result;
}

bool InstallStop::WaitUntilIdle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, limit, [this] { return running_ == 0; });
}

std::optional<int32_t> InstallStop::stopped_result() const {
  std::lock_guard lock(mutex_);
  return stopped_result_;
}

}  // namespace launchweave::workflow
