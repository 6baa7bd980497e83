// Progress and error receiver of the ZIP extractor. The page-facing external object implements
// it to turn extraction into install progress; the UI bundle passes none.
//
// Called on the extracting thread, synchronously, in entry order.
#pragma once

#include <cstdint>

namespace launchweave::zip {

class ZipReporter {
 public:
  virtual ~ZipReporter() = default;
  // done entries of total; (total, total) once at the end, whatever the outcome.
  virtual void Progress(uint32_t done, uint32_t total) = 0;
  // Win32 error code of a failed read or write (112 when the disk is full).
  virtual void Error(int32_t code) = 0;
};

}  // namespace launchweave::zip
