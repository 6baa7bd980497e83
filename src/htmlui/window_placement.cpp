#include "htmlui/window_placement.h"

#include <algorithm>

namespace launchweave::htmlui {

WindowPlacement ComputeWindowPlacement(int width, int height, int dpi, const ScreenRect& work,
                                       const ScreenRect* owner) {
  WindowPlacement placement;
  // 64-bit intermediate: a large size times the dpi must not overflow.
  placement.width = static_cast<int>(static_cast<long long>(width) * dpi / 96);
  placement.height = static_cast<int>(static_cast<long long>(height) * dpi / 96);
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
