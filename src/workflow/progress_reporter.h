// The progress side of the download and install workers: the state a worker shares with its
// reporter thread, the two reporters that poll the progress properties every 2 ms and call the
// page back with result 10, and the worker's one final call.
//
// Threads: a worker owns its ReporterContext and runs one reporter at a time on a ReporterThread.
// The status changes only under context.lock; the reporter calls the page only while holding the
// lock and after seeing status 10, and the final call is made under the lock after the status
// left 10, so no progress call can follow the final one. A reporter reads nothing before it
// holds the lock and has seen status 10, so after the final call it touches only the context
// (the properties may be gone by then).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/com/script_function.h"

namespace launchweave {
class PropertyStore;
}

namespace launchweave::workflow {

struct ProgressState {
  int64_t current = 0;  // last current count reported
  int64_t total = 0;    // last total count reported
  int32_t status = 10;  // a result code; 10 while the work goes on
};

struct ReporterContext {
  ReporterContext(PropertyStore& properties, platform::ScriptFunction* callback,
                  std::string package)
      : properties(properties), callback(callback), package(std::move(package)) {}

  PropertyStore& properties;
  platform::ScriptFunction* callback;  // may be null: then nobody is told anything
  std::string package;                 // package path or URL
  std::recursive_mutex lock;           // shared by the worker and its reporter
  ProgressState state;

  // Under the lock.
  void SetStatus(int32_t status);
  int32_t status();
  // Polls every millisecond until the reporter moved the status from 10 to 0; gives up when the
  // status is anything else.
  void WaitForCompletion();
};

inline constexpr char kExtractInDownloadProgress[] = "__Extract_ZIP_In_Download_Progress__";

// Both end when the status is no longer 10 (at once without a callback).
void DownloadProgressReporter(ReporterContext& context);
void InstallProgressReporter(ReporterContext& context);

// A byte count as the page receives it: an I4 while it fits in 32 bits (as always below 2 GiB),
// else an R8, which a script number holds exactly up to 2^53.
platform::Variant CountVariant(int64_t count);

// Under the lock: status = result, the counters of the kind reset (current 0, total 1), and one
// call (result, total, current) with the last reported counts.
enum class CounterKind { kDownload, kInstall };
void FinalCallback(ReporterContext& context, int32_t result, CounterKind kind);

// A reporter on a thread of its own. Join() waits for it to see the status leave 10. The
// destructor, reached with the reporter still running only when the worker is unwinding, first
// ends the run (status 4) so that the wait cannot last forever.
class ReporterThread {
 public:
  ReporterThread() = default;
  ReporterThread(const ReporterThread&) = delete;
  ReporterThread& operator=(const ReporterThread&) = delete;
  ~ReporterThread();

  // False when no thread can be started (the work then runs without progress calls).
  bool Start(void (*reporter)(ReporterContext&), ReporterContext& context);
  void Join();

 private:
  std::thread thread_;
  ReporterContext* context_ = nullptr;
};

}  // namespace launchweave::workflow
