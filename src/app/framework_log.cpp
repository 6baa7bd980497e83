/*
 * Sends printf-style messages to the framework's logger at debug or error level. Both functions
 * return without writing when the framework is null or has no logger.
 */
#include <cstdarg>

#include "app/framework.h"

namespace launchweave {

void FrameworkDebug(Framework* framework, const char* format, ...) {
  if (framework == nullptr || !framework->logger) return;
  va_list args;
  va_start(args, format);
  framework->logger->WriteV(kLogDebug, format, args);
  va_end(args);
}

void FrameworkError(Framework* framework, const char* format, ...) {
  if (framework == nullptr || !framework->logger) return;
  va_list args;
  va_start(args, format);
  framework->logger->WriteV(kLogError, format, args);
  va_end(args);
}

}  // namespace launchweave
