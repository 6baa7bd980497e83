#include "downloader/download_logger.h"

#include <cstdio>

namespace launchweave::debug {

void DownloadLogger::FormatMessage(char (&buffer)[kMessageBufferSize], const char* format,
                                   va_list args) {
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  if (n < 0) {
    buffer[0] = '\0';
    return;
  }
  if (n >= kMessageBufferSize) {
    // Cut at a character boundary: drop continuation bytes and the lead byte they belong to.
    int end = kMessageBufferSize - 1;
    int lead = end;
    while (lead > 0 && (static_cast<unsigned char>(buffer[lead - 1]) & 0xC0) == 0x80) --lead;
    if (lead > 0 && static_cast<unsigned char>(buffer[lead - 1]) >= 0xC0) {
      unsigned char c = static_cast<unsigned char>(buffer[lead - 1]);
      int length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      if (end - (lead - 1) < length) end = lead - 1;
    }
    buffer[end] = '\0';
  }
}

void DownloadLogger::Log(const char* tag, const char* format, ...) {
  if (log_ == nullptr) return;
  char message[kMessageBufferSize];
  va_list args;
  va_start(args, format);
  FormatMessage(message, format, args);
  va_end(args);
  log_->Trace("%s> %s", tag, message);
}

downloader::ILogger* CreateDownloadLogger(Logger* log) {
  return downloader::details::Create<DownloadLogger>(log);
}

}  // namespace launchweave::debug
