#include "htmlui/window_placement.h"

#include <algorithm>
#include <limits>

namespace launchweave::htmlui {

WindowPlacement ComputeWindowPlacement(int width, int height, int dpi, const ScreenRect& work,
                                       const ScreenRect* owner) {
  WindowPlacement placement;
  // 64-bit intermediate: a large size times the dpi must not overflow.
  placement.width = static_cast<int>(std::clamp<long long>(static_cast<long long>(width) * dpi / 96,
                                                           0, std::numeric_limits<int>::max()));
  placement.height = static_cast<int>(std::clamp<long long>(
      static_cast<long long>(height) * dpi / 96, 0, std::numeric_limits<int>::max()));
  // No smaller than a window a person can still see and close (a negative or zero size from a
  // page made a window of one pixel), and no larger than the work area: the window system cannot
  // show more, and an enormous window stops the page from drawing at all.
  const int minimum = static_cast<int>(static_cast<long long>(kMinimumWindowSize) * dpi / 96);
  placement.width =
      std::clamp(std::max(placement.width, minimum), 0, std::max(0, work.right - work.left));
  placement.height =
      std::clamp(std::max(placement.height, minimum), 0, std::max(0, work.bottom - work.top));
  const ScreenRect& reference = owner != nullptr ? *owner : work;
  placement.x = std::min(work.right, (reference.left + reference.right + placement.width) / 2) -
                placement.width;
  placement.x = std::max(placement.x, work.left);
  placement.y = std::min(work.bottom, (reference.top + reference.bottom + placement.height) / 2) -
                placement.height;
  placement.y = std::max(placement.y, work.top);
  return placement;
}

}  // namespace launchweave::htmlui
