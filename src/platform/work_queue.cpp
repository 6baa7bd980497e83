#include "platform/work_queue.h"

#include <openssl/crypto.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace launchweave::platform {
namespace {

// Never destroyed: a pool thread may report while the process's statics are torn down.
auto* const g_failure_mutex = new std::mutex();
auto* const g_failure_handler = new std::function<void(const char*)>();

void ReportFailure(const char* what) {
  std::fprintf(stderr, "launchweave: a work item failed: %s\n", what);
  std::lock_guard lock(*g_failure_mutex);
  if (!*g_failure_handler) return;
  try {
    (*g_failure_handler)(what);
  } catch (...) {
    // The report is best effort; the pool goes on.
  }
}

class WorkQueue {
 public:
  static constexpr int kMaxThreads = 16;

  ~WorkQueue() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (auto& t : threads_) t.join();
  }

  bool Queue(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    if (idle_ <= static_cast<int>(queue_.size()) &&
        static_cast<int>(threads_.size()) < kMaxThreads) {
      try {
        threads_.emplace_back([this] { Run(); });
      } catch (...) {
        if (threads_.empty()) return false;
      }
    }
    queue_.push_back(std::move(work));
    ready_.notify_one();
    return true;
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (queue_.empty()) {  // stopping
        lock.unlock();
        ReleaseThreadState();
        return;
      }
      auto work = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      try {
        work();
      } catch (const std::exception& e) {
        ReportFailure(e.what());
      } catch (...) {
        ReportFailure("unknown exception");
      }
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  int idle_ = 0;
  bool stopping_ = false;
};

WorkQueue& Instance() {
  // Work items hash with OpenSSL. Initialising it here, configuration included, keeps that
  // one-time work (and the per-thread state it allocates) off the pool threads, and registers
  // OpenSSL's exit-time clean-up before the pool, so the pool's threads are joined first.
  static const bool crypto_ready = OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr) == 1;
  (void)crypto_ready;
  static WorkQueue queue;
  return queue;
}

}  // namespace

bool QueueWorkItem(std::function<void()> work) { return Instance().Queue(std::move(work)); }

void ReleaseThreadState() { OPENSSL_thread_stop(); }

void SetWorkItemFailureHandler(std::function<void(const char* what)> handler) {
  std::lock_guard lock(*g_failure_mutex);
  *g_failure_handler = std::move(handler);
}

}  // namespace launchweave::platform
