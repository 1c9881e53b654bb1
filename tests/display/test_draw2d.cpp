// The drawing entry points' helpers: the rectangle difference, the clip
// walks (batches, clipping, the order of overlapping self-copies), the ROP
// tables and the early answers of the entry points.
#include <gtest/gtest.h>

#include <vector>

#include "draw2d.h"
#include "engsim.h"

namespace {

bool operator==(const RECTL& a, const RECTL& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(RectMinusRect, PiecesAndTheZeroMinusOneAndOneAnswers) {
  const RECTL a{0, 0, 10, 10};
  struct Case {
    RECTL b;
    bool absent;
    LONG result;
    std::vector<RECTL> pieces;
  } cases[] = {
      {{2, 2, 5, 5}, false, 4, {{0, 0, 10, 2}, {0, 2, 2, 10}, {5, 2, 10, 10}, {2, 5, 5, 10}}},
      {{}, true, 1, {{0, 0, 10, 10}}},
      {{3, 3, 3, 8}, false, 1, {{0, 0, 10, 10}}},       // empty B within A
      {{-1, -1, 11, 11}, false, -1, {{0, 0, 10, 10}}},  // A inside B
      {{20, 0, 30, 10}, false, 0, {{0, 0, 10, 10}}},    // apart
      {{10, 0, 20, 10}, false, 0, {{0, 0, 10, 10}}},    // touching only
      {{-5, -5, 5, 5}, false, 2, {{5, 0, 10, 10}, {0, 5, 5, 10}}},
      {{-5, 4, 15, 6}, false, 2, {{0, 0, 10, 4}, {0, 6, 10, 10}}},
      {{8, -5, 15, 15}, false, 1, {{0, 0, 8, 10}}},
  };
  for (const Case& c : cases) {
    RECTL out[4] = {};
    const LONG n = lRectMinusRect(out, &a, c.absent ? nullptr : &c.b);
    EXPECT_EQ(n, c.result) << c.b.left << "," << c.b.top << "," << c.b.right << "," << c.b.bottom;
    for (size_t i = 0; i < c.pieces.size(); ++i) EXPECT_TRUE(out[i] == c.pieces[i]) << "piece " << i;
  }
}

// Records the rectangles and source points a walk hands out.
std::vector<RECTL> gRects;
std::vector<POINTL> gPoints;
BOOL RecordBlit(SURFOBJ*, SURFOBJ*, XLATEOBJ*, RECTL* prcl, POINTL* pptl, PVOID, PVOID, ULONG) {
  gRects.push_back(*prcl);
  gPoints.push_back(*pptl);
  return TRUE;
}
BOOL RecordFill(SURFOBJ*, RECTL* prcl, BRUSHOBJ*, POINTL*, ULONG) {
  gRects.push_back(*prcl);
  return TRUE;
}

// A 4 x 3 grid of 10 x 10 cells with 5-pixel gaps: 12 rectangles, more
// than one batch.
std::vector<RECTL> Grid() {
  std::vector<RECTL> v;
  for (LONG y = 0; y < 3; ++y)
    for (LONG x = 0; x < 4; ++x) v.push_back(RECTL{x * 15, y * 15, x * 15 + 10, y * 15 + 10});
  return v;
}

TEST(ClipWalk, OverlappingSelfCopiesWalkAwayFromTheirSource) {
  eng::Clip clip(Grid());
  CLIPOBJ* pco = clip.get();
  ASSERT_EQ(pco->iDComplexity, DC_COMPLEX);
  SURFOBJ surface{}, other{};
  RECTL trg{0, 0, 55, 40};
  struct Case {
    SURFOBJ* src;
    POINTL from;
    ULONG direction;
  } cases[] = {
      {&surface, {10, 0}, CD_RIGHTDOWN}, {&surface, {0, 5}, CD_RIGHTDOWN}, {&surface, {-3, 2}, CD_LEFTDOWN},
      {&surface, {10, -5}, CD_RIGHTUP},  {&surface, {-1, -1}, CD_LEFTUP},  {&other, {10, -5}, CD_ANY},
      {&surface, {100, 0}, CD_ANY},
  };
  const RECTL bounds = pco->rclBounds;
  const BYTE options = pco->fjOptions;
  for (const Case& c : cases) {
    EXPECT_EQ(ulBlitDirection(&surface, c.src, &trg, &c.from), c.direction);
    gRects.clear();
    gPoints.clear();
    POINTL from = c.from;
    ASSERT_TRUE(bBlitsEnum(RecordBlit, pco, &surface, c.src, nullptr, &trg, &from, nullptr, nullptr, 0xCCCC));
    // Every cell that meets the target, clipped to it, each once.
    ASSERT_EQ(gRects.size(), 12u);
    for (size_t i = 0; i < gRects.size(); ++i) {
      const RECTL& r = gRects[i];
      EXPECT_TRUE(r.left >= trg.left && r.top >= trg.top && r.right <= trg.right && r.bottom <= trg.bottom);
      EXPECT_EQ(gPoints[i].x - c.from.x, r.left - trg.left);
      EXPECT_EQ(gPoints[i].y - c.from.y, r.top - trg.top);
      if (i == 0) continue;
      const RECTL& p = gRects[i - 1];
      // Rows in the walk's vertical order, cells in its horizontal order.
      const bool down = c.direction == CD_RIGHTDOWN || c.direction == CD_LEFTDOWN || c.direction == CD_ANY;
      const bool right = c.direction == CD_RIGHTDOWN || c.direction == CD_RIGHTUP || c.direction == CD_ANY;
      if (p.top == r.top) {
        EXPECT_EQ(r.left > p.left, right) << "cell " << i;
      } else {
        EXPECT_EQ(r.top > p.top, down) << "row at " << i;
      }
    }
    EXPECT_TRUE(pco->rclBounds == bounds);
    EXPECT_EQ(pco->fjOptions, options);
  }
}

TEST(ClipWalk, FillsAreClippedToTheTargetAndEmptyFunctionsAreNeverCalled) {
  eng::Clip clip(Grid());
  CLIPOBJ* pco = clip.get();
  SURFOBJ surface{};
  RECTL trg{5, 5, 32, 12};  // meets cells (0,0), (1,0) and (2,0)
  gRects.clear();
  ASSERT_TRUE(bRectsEnum(RecordFill, pco, &surface, &trg, nullptr, nullptr, 0xF0F0));
  ASSERT_EQ(gRects.size(), 3u);
  EXPECT_TRUE(gRects[0] == (RECTL{5, 5, 10, 10}));
  EXPECT_TRUE(gRects[1] == (RECTL{15, 5, 25, 10}));
  EXPECT_TRUE(gRects[2] == (RECTL{30, 5, 32, 10}));
  // A target that misses the clip: nothing to do.
  RECTL away{100, 100, 110, 110};
  gRects.clear();
  EXPECT_TRUE(bRectsEnum(RecordFill, pco, &surface, &away, nullptr, nullptr, 0xF0F0));
  EXPECT_TRUE(gRects.empty());
  EXPECT_FALSE(bRectsEnum(nullptr, pco, &surface, &trg, nullptr, nullptr, 0xF0F0));
  POINTL from{0, 0};
  EXPECT_FALSE(bBlitsEnum(nullptr, pco, &surface, &surface, nullptr, &trg, &from, nullptr, nullptr, 0xCCCC));
}

TEST(RopTables, MixesAndTwoOperandRopsMapToTheirLogicOps) {
  // ROP3 and logic op of every mix agree: a mix's ROP3 maps to its op.
  for (int mix = 1; mix <= 16; ++mix) EXPECT_EQ(Rop3_2_GLRop2[Rop2_2_Rop3[mix]], Rop2_2_GLRop2[mix]) << mix;
  const struct {
    BYTE rop3, cls, op;
  } rows[] = {{0xCC, 2, 3}, {0x66, 2, 6}, {0x88, 2, 1}, {0xF0, 1, 3}, {0x5A, 1, 6}, {0x55, 0, 10},
              {0xAA, 0, 5}, {0x00, 0, 0}, {0xFF, 0, 15}, {0x33, 2, 12}, {0xE2, 8, 0}};
  for (const auto& r : rows) {
    EXPECT_EQ(ropTable[r.rop3][0], r.cls) << int(r.rop3);
    EXPECT_EQ(ropTable[r.rop3][1], r.op) << int(r.rop3);
    if (r.cls <= 2) {
      EXPECT_EQ(Rop3_2_GLRop2[r.rop3], r.op) << int(r.rop3);
    }
  }
  int counts[3] = {};
  for (int r = 0; r < 256; ++r)
    if (ropTable[r][0] <= 2) ++counts[ropTable[r][0]];
  EXPECT_EQ(counts[0], 4);
  EXPECT_EQ(counts[1], 12);
  EXPECT_EQ(counts[2], 12);
  EXPECT_TRUE(bRopNeedsSource(0xCCCC) && !bRopNeedsPattern(0xCCCC));
  EXPECT_TRUE(bRopNeedsPattern(0xF0F0) && !bRopNeedsSource(0xF0F0));
  EXPECT_TRUE(bRopNeedsSource(0xB8B8) && bRopNeedsPattern(0xB8B8));
}

TEST(DrawEntry, EarlyAnswersNeedNoDevice) {
  SURFOBJ dib{};
  RECTL r{0, 0, 4, 4};
  // The destination unchanged, and the no-op mix: TRUE at once.
  EXPECT_TRUE(DrvBitBlt(&dib, nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr, nullptr, nullptr, 0xAAAA));
  EXPECT_TRUE(DrvPaint(&dib, nullptr, nullptr, nullptr, 0x0B0B));
  // A brush is realized only from an 8 x 8 bitmap pattern for a device.
  SURFOBJ pattern{};
  pattern.iType = STYPE_BITMAP;
  pattern.sizlBitmap = SIZEL{8, 16};
  BRUSHOBJ bo{};
  EXPECT_FALSE(DrvRealizeBrush(&bo, &dib, &pattern, nullptr, nullptr, 0));
  pattern.sizlBitmap = SIZEL{8, 8};
  EXPECT_FALSE(DrvRealizeBrush(&bo, &dib, &pattern, nullptr, nullptr, 0));  // not a device target
}

}  // namespace
