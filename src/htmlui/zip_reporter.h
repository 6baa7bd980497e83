// ZipReporter: the progress receiver of the ZIP extractor. The page-facing external object
// implements it, so extraction progress reaches the page's progress properties.
//
// Thread safety: called on the extracting thread; implementations must be thread-safe.
#pragma once

#include <cstdint>

namespace launchweave::zip {

class ZipReporter {
 public:
  virtual ~ZipReporter() = default;
  virtual void Progress(uint32_t done, uint32_t total) = 0;
  // A system error code (errno) of a failed write.
  virtual void Error(int32_t code) = 0;
};

}  // namespace launchweave::zip
