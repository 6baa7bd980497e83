// Test doubles for the engine's interfaces: a logger that keeps every line, callbacks that record
// what they receive and let the test wait for the one OnComplete (with a time limit).
//
// Threads: every method may be called from any thread; the recorded data is read by the test
// after Wait returned. The doubles are stack objects: AddRef/Release only count, so a test can
// check that the engine gave back every reference it took.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "downloader/task.h"

namespace downloader::testing {

// Counts references without owning anything.
template <class I>
class StackObject : public I {
 public:
  void AddRef() override { ++refs_; }
  void Release() override { --refs_; }
  int extra_refs() const { return refs_; }

  // A task gives back its references just after OnComplete; a double on the stack must not go
  // away before that. Derived doubles call this first thing in their destructors.
  void WaitReleased() const {
    for (int i = 0; i < 1000 && refs_ != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  std::atomic<int> refs_{0};
};

class RecordingLogger : public StackObject<ILogger> {
 public:
  ~RecordingLogger() { WaitReleased(); }
  void Log(const char* tag, const char* format, ...) override
      __attribute__((format(printf, 3, 4))) {
    char message[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    std::lock_guard lock(mutex_);
    lines_.push_back(std::string(tag) + "> " + message);
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  int Count(const std::string& line) {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& l : lines_) n += l == line;
    return n;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// One-shot completion signal.
class Completion {
 public:
  void Signal() {
    std::lock_guard lock(mutex_);
    ++count_;
    cv_.notify_all();
  }
  bool Wait(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [this] { return count_ > 0; });
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int count_ = 0;
};

class RecordingHttpCallback : public StackObject<IHttpCallback> {
 public:
  ~RecordingHttpCallback() { WaitReleased(); }
  void OnHeader(const HttpHeader* header) override {
    std::lock_guard lock(mutex);
    headers.push_back(*header);
    if (done.count() != 0) calls_after_complete++;
  }
  void OnData(const Buffer* buffer) override {
    std::lock_guard lock(mutex);
    body.append(reinterpret_cast<const char*>(buffer->data), buffer->size);
    ++chunks;
    if (done.count() != 0) calls_after_complete++;
  }
  void OnComplete(HRESULT hr) override {
    {
      std::lock_guard lock(mutex);
      result = hr;
    }
    done.Signal();
  }

  std::mutex mutex;
  std::vector<HttpHeader> headers;
  std::string body;
  int chunks = 0;
  int calls_after_complete = 0;
  HRESULT result = 1234;
  Completion done;
};

class RecordingDownloadCallback : public StackObject<IDownloadCallback> {
 public:
  ~RecordingDownloadCallback() { WaitReleased(); }
  void OnProgress(std::int64_t current, std::int64_t total) override {
    std::lock_guard lock(mutex);
    last_current = current;
    last_total = total;
    ++progress_calls;
  }
  void OnComplete(HRESULT hr) override {
    {
      std::lock_guard lock(mutex);
      result = hr;
    }
    done.Signal();
  }

  std::mutex mutex;
  std::int64_t last_current = -1;
  std::int64_t last_total = -1;
  int progress_calls = 0;
  HRESULT result = 1234;
  Completion done;
};

}  // namespace downloader::testing
