// The download engine's task interfaces and the values that travel through them.
//
// A task is made by a factory (count 1, references taken on its callback and logger), started
// once by its creator, may be cancelled from any thread at any time, and calls its callback's
// OnComplete exactly once, then releases the callback and the reference it holds on itself.
// Nothing is called on the callback after OnComplete. Callbacks arrive on the engine's threads
// (the HTTP engine thread, a worker-pool thread) or on the thread that called Start; they must not
// assume a thread and must not block it for long. No callback slot returns a value and nothing
// throws across these interfaces.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "downloader/object.h"
#include "platform/com/hresult.h"
#include "platform/win32_error.h"

namespace downloader {

using launchweave::platform::HRESULT;

// A byte block allocated with the C allocator; whoever holds the Buffer owns data.
struct Buffer {
  std::uint8_t* data = nullptr;
  std::uint32_t size = 0;
};

// Completion value of HttpToMemTask. The receiver may move body out (set data to nullptr);
// otherwise the task frees it when it is destroyed.
struct HttpToMemResult {
  HRESULT result = 0;
  Buffer body;
};

enum HashResult : std::int32_t {
  HashCompleted = 0,  // end of file reached, every block reported
  HashCancelled = 1,  // stopped by Cancel
  HashFailed = 2,     // allocation, read or hashing failure, or the worker cannot be queued
};

// What an HttpTask asks for: size 0 means the whole body (no Range header).
struct HttpRange {
  std::int64_t offset = 0;
  std::int64_t size = 0;
  std::string etag;  // as the server sent it, quotes included; empty if none
};

// What OnHeader reports about the final response.
struct HttpHeader {
  std::int32_t status = -1;
  std::string etag;
  std::int64_t offset = 0;    // first byte from Content-Range, else 0
  std::int64_t size = 0;      // range length; without Content-Range the Content-Length if > 0
  std::int64_t total = -1;    // complete length; without Content-Range the Content-Length
  std::string last_modified;  // value of Last-Modified, empty when absent
};

// What identifies the version of a resource in an If-Range header: its ETag when that is a strong
// one (a weak ETag may not guard a range), else its Last-Modified date, else nothing.
inline std::string RangeValidator(const HttpHeader& header) {
  if (!header.etag.empty() && header.etag.rfind("W/", 0) != 0) return header.etag;
  return header.last_modified;
}

// True when header may belong to the version that validator names: the same validator, or a
// response that names none.
inline bool SameVersion(const HttpHeader& header, const std::string& validator) {
  std::string current = RangeValidator(header);
  return validator.empty() || current.empty() || current == validator;
}

class ITask : public IObject {
 public:
  virtual void Start() = 0;
  virtual void Cancel() = 0;

 protected:
  ~ITask() = default;
};

template <class T>
class ITaskCallback : public IObject {
 public:
  virtual void OnComplete(T result) = 0;

 protected:
  ~ITaskCallback() = default;
};

class IHttpCallback : public ITaskCallback<HRESULT> {
 public:
  virtual void OnHeader(const HttpHeader* header) = 0;
  // The buffer is valid only during the call.
  virtual void OnData(const Buffer* buffer) = 0;

 protected:
  ~IHttpCallback() = default;
};

class IHttpToFileCallback : public ITaskCallback<HRESULT> {
 public:
  virtual void OnProgress(std::int64_t position, std::int64_t written) = 0;

 protected:
  ~IHttpToFileCallback() = default;
};

class IDownloadCallback : public ITaskCallback<HRESULT> {
 public:
  virtual void OnProgress(std::int64_t current, std::int64_t total) = 0;

 protected:
  ~IDownloadCallback() = default;
};

using IHttpToMemCallback = ITaskCallback<HttpToMemResult&&>;

class IHashCallback : public ITaskCallback<HashResult> {
 public:
  // 20-byte SHA-1 digest of the next block.
  virtual void OnHash(const std::uint8_t* digest) = 0;

 protected:
  ~IHashCallback() = default;
};

class ILogger : public IObject {
 public:
  // tag: class name, "::", step name ("HttpTask::Connect").
  virtual void Log(const char* tag, const char* format, ...)
      __attribute__((format(printf, 3, 4))) = 0;

 protected:
  ~ILogger() = default;
};

// The HRESULT of a failed Linux call, as HRESULT_FROM_WIN32 of the Win32 error it stands for.
inline HRESULT HresultFromErrno(int error) {
  return launchweave::platform::HresultFromWin32(launchweave::platform::Win32ErrorFromErrno(error));
}

// Cancel codes and the engine's block size.
inline constexpr HRESULT kHttpCancelled =
    launchweave::platform::HRESULT_INTERNET_OPERATION_CANCELLED;
inline constexpr std::int64_t kBlockSize = 1048576;

// Between HttpToFileTask and DownloadSimpleTask only: the server answered a range request with the
// whole, unchanged resource, so it ignores ranges and only a full transfer can be used.
inline constexpr HRESULT kRangesIgnored = launchweave::platform::MakeHresult(0x80040200);

// A transfer whose answers end cleanly without a single body byte this many times in a row fails
// with 0x80072EFE (connection aborted) instead of asking again for ever.
inline constexpr int kMaxEmptyAnswers = 3;

}  // namespace downloader
