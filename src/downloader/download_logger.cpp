/*
 * Formats a printf-style message in full, blanks its secrets, cuts it to the fixed buffer without
 * splitting a UTF-8 character, and traces it after its tag. FormatMessage gives the same cut text
 * without redaction or writing. Log returns before formatting when there is no Logger.
 */
#include "downloader/download_logger.h"

#include <cstdio>
#include <string>

#include "support/log_redaction.h"

namespace launchweave::debug {

namespace {

std::string Format(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
std::string Format(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  // The measuring pass walks a copy, since a va_list can be walked only once; the real pass below
  // uses args itself.
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // A formatting error (negative count) and an empty result both give an empty string.
  if (n <= 0) return {};
  std::string text(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(n));
  return text;
}

}  // namespace

void DownloadLogger::FormatMessage(char (&buffer)[kMessageBufferSize], const char* format,
                                   va_list args) {
  CutToBuffer(buffer, Format(format, args));
}

void DownloadLogger::CutToBuffer(char (&buffer)[kMessageBufferSize], const std::string& message) {
  int n = static_cast<int>(message.size());
  std::snprintf(buffer, sizeof buffer, "%s", message.c_str());
  if (n >= kMessageBufferSize) {
    // Cut at a character boundary: drop continuation bytes and the lead byte they belong to.
    int end = kMessageBufferSize - 1;
    // Example: bytes 1021 and 1022 are E2 82, the start of a three-byte character; lead stops at
    // 1022, the character needs 1021 to 1023 but only two bytes fit before end, so the text ends
    // at 1021.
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
  va_list args;
  va_start(args, format);
  std::string full = Format(format, args);
  va_end(args);
  // Redacted before the cut: a token cut in half would no longer be recognised.
  char message[kMessageBufferSize];
  CutToBuffer(message, RedactSecrets(std::move(full)));
  // The message goes in as an argument, not as the format, so a % inside it is printed as it
  // stands.
  log_->Trace("%s> %s", tag, message);
}

downloader::ILogger* CreateDownloadLogger(Logger* log) {
  return downloader::details::Create<DownloadLogger>(log);
}

}  // namespace launchweave::debug
