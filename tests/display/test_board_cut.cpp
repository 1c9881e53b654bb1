// The part of a desktop rectangle that one board of a board set holds.
#include <gtest/gtest.h>

#include <memory>

#include "trovad.h"
#include "glext.h"

namespace {

struct Cut {
  const char* what;
  RECTL rcl;
  BOOL bMeets;
  LONG left, right, bottom, top;  // the edge values after the call, from 0
};

TEST(BoardCut, EdgesMoveInByWhatTheBoardCutsOff) {
  auto pdev = std::make_unique<PDEV>();
  pdev->sbFront.rclWork = RECTL{100, 50, 300, 250};  // the board's part of the desktop
  pdev->rclDesktop = RECTL{0, 0, 400, 300};          // the whole desktop
  const Cut cases[] = {
      {"inside", {120, 60, 200, 100}, TRUE, 0, 0, 0, 0},
      {"left and top cut", {80, 40, 200, 100}, TRUE, 20, 0, 0, -10},
      {"right and bottom cut", {200, 100, 320, 280}, TRUE, 0, -20, 30, 0},
      {"covers the board", {0, 0, 400, 400}, TRUE, 100, -100, 150, -50},
      {"left of the board", {0, 60, 100, 100}, FALSE, 0, 0, 0, 0},
      {"below the board", {120, 250, 200, 260}, FALSE, 0, 0, 0, 0},
      {"empty", {150, 60, 150, 100}, FALSE, 0, 0, 0, 0},
  };
  for (const Cut& c : cases) {
    SCOPED_TRACE(c.what);
    LONG l = 0, r = 0, b = 0, t = 0;
    EXPECT_EQ(bCheckBoardIntersection(pdev.get(), &c.rcl, &l, &r, &b, &t), c.bMeets);
    EXPECT_EQ(l, c.left);
    EXPECT_EQ(r, c.right);
    EXPECT_EQ(b, c.bottom);
    EXPECT_EQ(t, c.top);
  }
  LONG v = 0;
  EXPECT_FALSE(bCheckBoardIntersection(pdev.get(), nullptr, &v, &v, &v, &v));
  EXPECT_FALSE(bCheckBoardIntersection(nullptr, &cases[0].rcl, &v, &v, &v, &v));
}

}  // namespace
