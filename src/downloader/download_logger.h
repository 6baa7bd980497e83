// The engine's only ILogger: writes "tag> message" at TRACE level into the installer log. A
// message is cut to 1023 bytes (at a UTF-8 character boundary), after its secrets (download
// tokens) were blanked. With no Logger it writes nothing
// and does not even format, which is how silent checks use the engine.
//
// Thread safety: Log may be called from any thread (the Logger serialises its lines). The Logger
// must outlive every DownloadLogger that points to it; the DownloadLogger does not own it.
#pragma once

#include <cstdarg>
#include <string>

#include "downloader/task.h"
#include "support/logger.h"

namespace launchweave::debug {

class DownloadLogger : public downloader::ILogger {
 public:
  static constexpr int kMessageBufferSize = 1024;

  explicit DownloadLogger(Logger* log) : log_(log) {}

  void Log(const char* tag, const char* format, ...) override __attribute__((format(printf, 3, 4)));

  // The message as Log would write it (formatted, cut to fit the buffer).
  static void FormatMessage(char (&buffer)[kMessageBufferSize], const char* format, va_list args)
      __attribute__((format(printf, 2, 0)));
  // message cut to the buffer at a character boundary.
  static void CutToBuffer(char (&buffer)[kMessageBufferSize], const std::string& message);

 private:
  Logger* log_;
};

// New DownloadLogger (count 1) over log, which may be null; nullptr when memory runs out.
downloader::ILogger* CreateDownloadLogger(Logger* log);

}  // namespace launchweave::debug
