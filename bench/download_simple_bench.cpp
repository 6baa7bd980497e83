// lw-download-bench URL META_URL FILE: runs one DownloadSimpleTask with a silent logger and
// prints "seconds=S result=0xHR" for the bench script. Exit code 0 on S_OK.
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "downloader/download_logger.h"
#include "downloader/download_simple_task.h"
#include "downloader/testing/recorders.h"

namespace {

// LW_BENCH_LOG=1: the task's log lines on stderr with milliseconds since start, to see the phases.
class StderrLogger : public downloader::testing::StackObject<downloader::ILogger> {
 public:
  // Formats into a fixed 1024-byte buffer, so vsnprintf cuts longer messages short; each line
  // starts with the milliseconds since this logger was built, nine wide with one decimal (for
  // example "   1234.5 tag> text").
  void Log(const char* tag, const char* format, ...) override
      __attribute__((format(printf, 3, 4))) {
    char message[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_)
                    .count();
    std::fprintf(stderr, "%9.1f %s> %s\n", ms, tag, message);
  }

 private:
  // Set when the StderrLogger is constructed in main, just before the clock for "seconds" starts,
  // so both timings share almost the same origin.
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: lw-download-bench URL META_URL FILE\n");
    return 2;
  }
  downloader::testing::RecordingDownloadCallback callback;
  downloader::Ref<downloader::ILogger> logger = downloader::Ref<downloader::ILogger>::Adopt(
      launchweave::debug::CreateDownloadLogger(nullptr));
  // Lives on main's stack until main returns, which is after the wait for the task's completion.
  StderrLogger stderr_logger;
  // Only the first character is checked, so any value starting with '1' (such as "10") turns the
  // stderr log on.
  if (const char* log = std::getenv("LW_BENCH_LOG"); log != nullptr && *log == '1') {
    logger = downloader::Ref<downloader::ILogger>(&stderr_logger);
  }
  // Taken before the task is created, so the printed seconds include its creation as well as the
  // transfer.
  auto start = std::chrono::steady_clock::now();
  downloader::ITask* task =
      downloader::CreateDownloadSimpleTask(argv[1], argv[2], argv[3], &callback, logger.get());
  if (task == nullptr) return 1;
  task->Start();
  // After this, main holds no task pointer; the outcome is known only through callback.done and
  // callback.result.
  task->Release();
  // A task still unfinished after ten minutes ends the run with exit code 1 and prints no result
  // line.
  if (!callback.done.Wait(std::chrono::minutes(10))) return 1;
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The result is printed as eight hex digits (S_OK as 0x00000000), and the exit code is 0 only
  // for that value.
  std::printf("seconds=%.4f result=0x%08X\n", seconds, static_cast<unsigned>(callback.result));
  return callback.result == 0 ? 0 : 1;
}
