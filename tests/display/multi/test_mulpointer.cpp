// The pointer on the multi-board desktop: after a shape and every move the
// pointer shows on the one board under it (at the board's own position)
// and nowhere else, except that the board it came from may keep it at its
// own right or bottom edge while the pointer stands exactly there (the
// next board's first column or row), on board sets of hand-built PDEVs whose pointer
// hardware is a stand-in per board.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_set_fixture.h"

namespace {

struct Move {
  LONG x, y;  // desktop coordinates; x -1: off the desktop
};
struct PointerCase {
  const char* what;
  std::vector<RECTL> boards;
  std::vector<Move> moves;  // the first is the shape's position
};
void PrintTo(const PointerCase& c, std::ostream* os) { *os << c.what; }

class MulPointer : public multitest::BoardSetTest, public ::testing::WithParamInterface<PointerCase> {
 protected:
  struct Cursor {
    bool shown = false;
    LONG x = -1, y = -1;
  };
  void SetUp() override {
    BoardSetTest::SetUp();
    self_ = this;
  }
  void TearDown() override {
    self_ = nullptr;
    bGlobalGetModesIsRunning = FALSE;
    BoardSetTest::TearDown();
  }
  void BuildWithPointers(const std::vector<RECTL>& rects) {
    Build(rects);
    cursors_.assign(rects.size(), {});
    for (size_t i = 0; i < rects.size(); ++i) {
      PDEV* p = Pdev(i);
      p->fn.pfnInitializePointer = [](PDEV*) -> BOOL { return TRUE; };
      p->fn.pfnEnablePointer = [](PDEV* ppdev, BOOL bShow) { self_->cursors_[ppdev->ulBoard].shown = bShow; };
      p->fn.pfnMovePointer = [](SURFOBJ* pso, LONG x, LONG y, RECTL*) {
        Cursor& c = self_->cursors_[static_cast<PDEV*>(pso->dhpdev)->ulBoard];
        c.shown = x != -1;
        c.x = x;
        c.y = y;
      };
      p->fn.pfnSetPointerShape = [](SURFOBJ* pso, SURFOBJ*, SURFOBJ*, XLATEOBJ*, LONG, LONG, LONG x, LONG y, RECTL*,
                                    FLONG, ULONG, ULONG) -> ULONG {
        Cursor& c = self_->cursors_[static_cast<PDEV*>(pso->dhpdev)->ulBoard];
        c.x = x;
        c.y = y;
        return SPS_ACCEPT_NOEXCLUDE;
      };
    }
  }
  ULONG Shape(LONG x, LONG y) {
    SURFOBJ mask{};
    mask.iType = STYPE_BITMAP;
    mask.sizlBitmap = SIZEL{32, 64};
    mask.pvScan0 = bits_;
    mask.lDelta = 4;
    return MulSetPointerShape(&desktop_, &mask, nullptr, nullptr, 0, 0, x, y, nullptr, SPS_CHANGE);
  }
  // Where the pointer shows: "board: x, y" of every board that shows it,
  // leaving out a board that holds it at its own edge position of m (m on
  // the board's right or bottom edge, inclusive).
  std::string Shown(const Move& m) const {
    std::string s;
    for (size_t i = 0; i < cursors_.size(); ++i) {
      if (!cursors_[i].shown) continue;
      const RECTL& r = boards_[i].pdev->sbFront.rclWork;
      const bool edge = m.x != -1 && (m.x == r.right || m.y == r.bottom) && m.x >= r.left && m.x <= r.right &&
                        m.y >= r.top && m.y <= r.bottom;
      if (edge && cursors_[i].x == m.x - r.left && cursors_[i].y == m.y - r.top) continue;
      s += std::to_string(i) + ": " + std::to_string(cursors_[i].x) + ", " + std::to_string(cursors_[i].y) + "; ";
    }
    return s;
  }
  std::string Expected(const Move& m) const {
    for (size_t i = 0; i < boards_.size(); ++i) {
      const RECTL& r = boards_[i].pdev->sbFront.rclWork;
      if (m.x != -1 && m.x >= r.left && m.x < r.right && m.y >= r.top && m.y < r.bottom)
        return std::to_string(i) + ": " + std::to_string(m.x - r.left) + ", " + std::to_string(m.y - r.top) + "; ";
    }
    return "";
  }

  std::vector<Cursor> cursors_;
  uint8_t bits_[4 * 64] = {};
  static MulPointer* self_;
};
MulPointer* MulPointer::self_ = nullptr;

TEST_P(MulPointer, ThePointerShowsOnTheBoardUnderItAlone) {
  const PointerCase& c = GetParam();
  BuildWithPointers(c.boards);
  current_ = 1;
  ASSERT_EQ(Shape(c.moves[0].x, c.moves[0].y), static_cast<ULONG>(SPS_ACCEPT_NOEXCLUDE));
  EXPECT_EQ(Shown(c.moves[0]), Expected(c.moves[0])) << "after the shape";
  EXPECT_EQ(current_, 0u);
  for (size_t k = 1; k < c.moves.size(); ++k) {
    current_ = 1;
    MulMovePointer(&desktop_, c.moves[k].x, c.moves[k].y, nullptr);
    EXPECT_EQ(Shown(c.moves[k]), Expected(c.moves[k])) << "move " << k << " to " << c.moves[k].x << ", " << c.moves[k].y;
    EXPECT_EQ(current_, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, MulPointer,
                         ::testing::Values(PointerCase{"side by side, across and back",
                                                       {{0, 0, 16, 8}, {16, 0, 32, 8}},
                                                       {{5, 3}, {20, 3}, {3, 4}, {31, 7}, {0, 0}}},
                                           PointerCase{"side by side, over the edge column",
                                                       {{0, 0, 16, 8}, {16, 0, 32, 8}},
                                                       {{14, 3}, {15, 3}, {16, 3}, {17, 3}, {16, 3}, {15, 3}}},
                                           PointerCase{"side by side, off the desktop and back",
                                                       {{0, 0, 16, 8}, {16, 0, 32, 8}},
                                                       {{20, 3}, {-1, 0}, {-1, 0}, {16, 0}}},
                                           PointerCase{"stacked, over the edge row",
                                                       {{0, 0, 16, 8}, {0, 8, 16, 16}},
                                                       {{3, 6}, {3, 7}, {3, 8}, {3, 9}, {3, 8}, {3, 7}}},
                                           PointerCase{"three boards right to left, jumping over one",
                                                       {{32, 0, 48, 8}, {16, 0, 32, 8}, {0, 0, 16, 8}},
                                                       {{40, 1}, {5, 1}, {32, 1}, {31, 1}, {16, 2}, {47, 7}}}));

// While the mode list is made the pointer does not move on any board.
TEST_F(MulPointer, AMoveDuringTheModeListReachesNoBoard) {
  BuildWithPointers({{0, 0, 16, 8}, {16, 0, 32, 8}});
  ASSERT_EQ(Shape(5, 3), static_cast<ULONG>(SPS_ACCEPT_NOEXCLUDE));
  bGlobalGetModesIsRunning = TRUE;
  MulMovePointer(&desktop_, 20, 3, nullptr);
  EXPECT_EQ(Shown({20, 3}), "0: 5, 3; ");
}

}  // namespace
