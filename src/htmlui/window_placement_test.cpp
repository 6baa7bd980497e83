/*
 * Table-driven test of ComputeWindowPlacement. Each case gives a requested size, a DPI, a work
 * area and an optional owner rectangle. The test checks the resulting position and size field by
 * field, and labels each failure with the case's description.
 */
#include "htmlui/window_placement.h"

#include <gtest/gtest.h>

namespace launchweave::htmlui {
namespace {

TEST(WindowPlacement, ScalesCentresAndKeepsInsideTheWorkArea) {
  // At 144 dpi the size scales by 144 / 96, so 655 x 513 becomes 982.5 x 769.5, expected as 982 x
  // 769 and centred at 469, 135.
  const ScreenRect work{0, 0, 1920, 1040};
  // A work area left of the primary one, 1921 pixels wide. A 982-wide window centres to -1921 +
  // (1921 - 982) / 2 = -1451.5, expected as -1451.
  const ScreenRect left_monitor{-1921, 0, 0, 1040};
  // Rectangles read as left, top, right, bottom, so this owner is 401 x 201. A 200 x 100 window
  // centred on it starts at 100 + 100.5 and 100 + 50.5, expected as 200, 150.
  const ScreenRect owner{100, 100, 501, 301};
  struct Case {
    const char* what;
    int width, height, dpi;
    ScreenRect work;
    const ScreenRect* owner;
    WindowPlacement expected;
  } cases[] = {
      {"144 dpi scales 655 x 513 to 982 x 769, centred",
       655,
       513,
       144,
       work,
       nullptr,
       {469, 135, 982, 769}},
      {"96 dpi keeps the size", 400, 200, 96, work, nullptr, {760, 420, 400, 200}},
      {"truncates toward zero", 101, 101, 120, work, nullptr, {897, 457, 126, 126}},
      {"larger than the work area fills it from its left and top",
       3000,
       2000,
       96,
       work,
       nullptr,
       {0, 0, 1920, 1040}},
      {"an enormous size at 192 dpi is the work area",
       100000,
       100000,
       192,
       left_monitor,
       nullptr,
       {-1921, 0, 1921, 1040}},
      {"a negative size is the smallest window", -5, -5, 96, work, nullptr, {910, 470, 100, 100}},
      {"a zero size is the smallest window, scaled",
       -5,
       0,
       144,
       work,
       nullptr,
       {885, 445, 150, 150}},
      {"a tiny size is the smallest window", 1, 1, 96, work, nullptr, {910, 470, 100, 100}},
      {"the smallest window no larger than a tiny work area",
       0,
       0,
       96,
       ScreenRect{0, 0, 60, 40},
       nullptr,
       {0, 0, 60, 40}},
      {"negative coordinates truncate toward zero",
       982,
       100,
       96,
       left_monitor,
       nullptr,
       {-1451, 470, 982, 100}},
      {"centred on the owner", 200, 100, 96, work, &owner, {200, 150, 200, 100}},
  };
  for (const Case& c : cases) {
    const WindowPlacement p = ComputeWindowPlacement(c.width, c.height, c.dpi, c.work, c.owner);
    EXPECT_EQ(p.x, c.expected.x) << c.what;
    EXPECT_EQ(p.y, c.expected.y) << c.what;
    EXPECT_EQ(p.width, c.expected.width) << c.what;
    EXPECT_EQ(p.height, c.expected.height) << c.what;
  }
}

}  // namespace
}  // namespace launchweave::htmlui
