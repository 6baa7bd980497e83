/*
 * Polls the download or install counters on a reporter thread and forwards them to a page callback
 * as (result, total, current). It stops when the counters reach their total or the worker makes
 * the final call. ReporterContext's lock guards its state, and each property read happens under
 * that lock while status is 10. FinalCallback sets the final status under the same lock, after
 * which no reporter touches the properties. ReporterThread owns the std::thread; on destruction it
 * turns a status still at 10 into 4 before joining, so the loop ends.
 */
#include "workflow/progress_reporter.h"

#include <chrono>
#include <climits>
#include <system_error>

#include "app/property_store.h"

namespace launchweave::workflow {
namespace {

constexpr auto kReporterPoll = std::chrono::milliseconds(2);
constexpr auto kCompletionPoll = std::chrono::milliseconds(1);

bool ZipMode(PropertyStore& properties) {
  return properties.GetProperty(kExtractInDownloadProgress) == "true";
}

void Report(ReporterContext& context, int32_t result) {
  // (result, total, current), reversed as DISPPARAMS wants.
  platform::DispParams params;
  // CountVariant keeps counts that fit in 32 bits as integers and sends larger ones as doubles.
  params.args = {CountVariant(context.state.current), CountVariant(context.state.total),
                 platform::Variant::I4(result)};
  context.callback->Invoke(params);
}

}  // namespace

// For example, 3,000,000,000 exceeds INT32_MAX (2,147,483,647) and goes as R8. A double holds
// every integer up to 2^53 exactly.
platform::Variant CountVariant(int64_t count) {
  if (count >= INT32_MIN && count <= INT32_MAX) {
    return platform::Variant::I4(static_cast<int32_t>(count));
  }
  return platform::Variant::R8(static_cast<double>(count));
}

void ReporterContext::SetStatus(int32_t value) {
  std::lock_guard guard(lock);
  state.status = value;
}

int32_t ReporterContext::status() {
  std::lock_guard guard(lock);
  return state.status;
}

// Polls every millisecond, taking the lock each time, until a reporter or the final call moves
// status off 10.
void ReporterContext::WaitForCompletion() {
  while (status() == 10) std::this_thread::sleep_for(kCompletionPoll);
}

void DownloadProgressReporter(ReporterContext& context) {
  if (context.callback == nullptr) return;
  PropertyStore& properties = context.properties;
  // Nothing is read before the lock and the status test: once the final call is made, the
  // properties may be gone with the page's session.
  std::unique_lock guard(context.lock);
  const bool zip_mode = context.state.status == 10 && ZipMode(properties);
  while (context.state.status == 10) {
    const int64_t current = properties.GetDownloadCurrent();
    const int64_t total = properties.GetDownloadTotal();
    // While a ZIP package is extracted during the download, the transfer fills 95 %.
    context.state.current = zip_mode ? static_cast<int64_t>(current * 0.95) : current;
    context.state.total = total;
    Report(context, 10);
    // Once the transfer reaches its total, current is clamped to it and the loop ends with status
    // 0. A later final call still reports the worker's own result.
    if (total <= current) {
      properties.SetDownloadCurrent(total);
      context.state.status = 0;
    }
    // Unlocked for the sleep so FinalCallback can take the lock. Status is tested again right
    // after relocking.
    guard.unlock();
    std::this_thread::sleep_for(kReporterPoll);
    guard.lock();
  }
}

void InstallProgressReporter(ReporterContext& context) {
  if (context.callback == nullptr) return;
  PropertyStore& properties = context.properties;
  std::unique_lock guard(context.lock);
  // If the final call came before this thread got the lock, the properties must not be read at
  // all.
  if (context.state.status != 10) return;
  const bool zip_mode = ZipMode(properties);
  // Read once: it is the base of the extraction share of the download bar.
  const int64_t download_total = properties.GetDownloadTotal();
  while (context.state.status == 10) {
    const int32_t current = properties.GetInstallCurrent();
    const int32_t total = properties.GetInstallTotal();
    context.state.current = current;
    context.state.total = total;
    if (zip_mode) {
      // Extraction fills the last 5 % of the download bar. An archive without entries has
      // nothing to extract: the bar stays at 95 % rather than dividing by zero.
      const double d = static_cast<double>(download_total);
      const double shown = total == 0 ? d * 0.95 : d * 0.95 + d * 0.05 * (current * 10.0 / total);
      // Adding 0.5 before truncating rounds to nearest. The value is read back so that what is
      // reported is what was stored.
      properties.SetDownloadCurrent(static_cast<int64_t>(shown + 0.5));
      context.state.current = properties.GetDownloadCurrent();
      context.state.total = download_total;
    }
    Report(context, 10);
    // Same ending as the download loop: current is clamped to total and status 0 stops polling.
    if (total <= current) {
      properties.SetInstallCurrent(static_cast<uint32_t>(total));
      context.state.status = 0;
    }
    guard.unlock();
    std::this_thread::sleep_for(kReporterPoll);
    guard.lock();
  }
}

// Sets the final status first, under the lock, so a reporter waking from its sleep sees it and
// stops. The counters are then reset to 0 of 1 for the next operation of that kind.
void FinalCallback(ReporterContext& context, int32_t result, CounterKind kind) {
  std::lock_guard guard(context.lock);
  context.state.status = result;
  if (kind == CounterKind::kDownload) {
    context.properties.SetDownloadCurrent(0);
    context.properties.SetDownloadTotal(1);
  } else {
    context.properties.SetInstallCurrent(0);
    context.properties.SetInstallTotal(1);
  }
  if (context.callback != nullptr) Report(context, result);
}

ReporterThread::~ReporterThread() {
  if (thread_.joinable() && context_ != nullptr) {
    std::lock_guard guard(context_->lock);
    // Forces a reporter still in its loop out with status 4, so the join below cannot wait
    // forever. A status already set by the final call is kept.
    if (context_->state.status == 10) context_->state.status = 4;
  }
  Join();
}

bool ReporterThread::Start(void (*reporter)(ReporterContext&), ReporterContext& context) {
  // Joins any earlier thread first, since assigning to a joinable std::thread would terminate the
  // program.
  Join();
  context_ = &context;
  try {
    // noexcept with a catch-all: an exception leaving a thread function would otherwise terminate
    // the process.
    thread_ = std::thread([reporter, &context]() noexcept {
      try {
        reporter(context);
      } catch (...) {
        // A reporter that fails stops reporting; the worker still makes the final call.
      }
    });
  } catch (const std::system_error&) {
    // Thread creation failed. context_ still points at context, so the destructor's status test
    // stays valid.
    return false;
  }
  return true;
}

void ReporterThread::Join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace launchweave::workflow
