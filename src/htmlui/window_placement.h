// Where the main window goes for a content size given in 96-dpi pixels: scaled by the screen's
// dots per inch, no smaller than kMinimumWindowSize (scaled) each way, no larger than the work
// area, centred on the owner (or on the work area when there is none) and kept inside the work
// area. Pure arithmetic in device pixels; divisions truncate toward zero.
#pragma once

namespace launchweave::htmlui {

struct ScreenRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

struct WindowPlacement {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The smallest width and height a page can ask for, in 96-dpi pixels.
inline constexpr int kMinimumWindowSize = 100;

// owner: the owner window's rectangle, or null to centre on the work area.
WindowPlacement ComputeWindowPlacement(int width, int height, int dpi, const ScreenRect& work,
                                       const ScreenRect* owner);

}  // namespace launchweave::htmlui
