// The drawing entry points' group: the rectangle difference, the clip walks
// (batches, clipping, the order of overlapping self-copies), the early
// answers of the entry points; and the functions of the group that nothing
// installs: the ROP split and its passes, the list walks and list stubs,
// the separate punts, and the CPU rectangle moves.
#include <gtest/gtest.h>

#include <cstring>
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

namespace {

constexpr LONG kW = 24, kH = 8;

struct Dib {
  HBITMAP h;
  SURFOBJ* so;
  explicit Dib(uint32_t seed) {
    h = EngCreateBitmap(SIZEL{kW, kH}, 0, BMF_8BPP, BMF_TOPDOWN, nullptr);
    so = EngLockSurface(h);
    auto* p = static_cast<uint8_t*>(so->pvBits);
    for (ULONG i = 0; i < so->cjBits; ++i) p[i] = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
  }
  ~Dib() {
    EngUnlockSurface(so);
    EngDeleteSurface(h);
  }
  std::vector<uint8_t> Bits() const {
    const auto* p = static_cast<const uint8_t*>(so->pvBits);
    return std::vector<uint8_t>(p, p + so->cjBits);
  }
};

// Every ROP3 that splits gives, pass by pass through the engine's own
// drawing, what the engine draws for the ROP3 at once; among them the five
// the pattern-and-source fallback decomposes.
TEST(RopSplit, ThePassesOfEverySplitRopGiveTheRopItself) {
  const uint8_t rows[8] = {0x81, 0x42, 0x24, 0x18, 0xF0, 0x0F, 0xAA, 0x55};
  eng::Brush brush(rows, 0x3C, 0xC3);
  int split = 0;
  for (int rop3 = 0; rop3 < 256; ++rop3) {
    const USHORT* steps = gaRopSplit[rop3];
    if (steps[0] & ROPSPLIT_NONE) continue;
    ++split;
    Dib src(7), once(11), passes(11);
    RECTL r{0, 0, kW, kH};
    POINTL at{0, 0}, org{3, 1};
    const ULONG rop4 = static_cast<ULONG>(rop3 << 8 | rop3);
    ASSERT_TRUE(EngBitBlt(once.so, src.so, nullptr, nullptr, nullptr, &r, &at, nullptr, brush.get(), &org, rop4));
    int n = 0;
    for (; n < 4; ++n) {
      const ULONG step = steps[n], s3 = step & 0xFF;
      // Each pass combines one operand with the destination.
      ASSERT_TRUE(bRopNeedsSource(s3 << 8 | s3) ? (step & ROPSPLIT_SOURCE) : !bRopNeedsPattern(s3 << 8 | s3) ||
                                                                                  (step & ROPSPLIT_PATTERN))
          << rop3;
      ASSERT_FALSE(bRopNeedsSource(s3 << 8 | s3) && bRopNeedsPattern(s3 << 8 | s3)) << rop3;
      ASSERT_TRUE(EngBitBlt(passes.so, src.so, nullptr, nullptr, nullptr, &r, &at, nullptr, brush.get(), &org,
                            s3 << 8 | s3));
      if (step & ROPSPLIT_LAST) break;
    }
    ASSERT_LT(n, 4) << "no last step for " << rop3;
    EXPECT_EQ(once.Bits(), passes.Bits()) << "ROP3 " << rop3;
  }
  EXPECT_GT(split, 100);
  for (int rop3 : {0x69, 0xAC, 0xB8, 0xC0, 0xE2, 0xCC, 0xF0, 0x00}) EXPECT_FALSE(gaRopSplit[rop3][0] & ROPSPLIT_NONE);
}

TEST(RopSplit, WithoutADeviceThereIsNoScratchAndNothingIsDrawn) {
  Dib src(3), trg(5);
  const std::vector<uint8_t> was = trg.Bits();
  RECTL r{2, 1, 20, 7};
  POINTL at{0, 0};
  eng::Brush brush(0x11);
  BOOL drew = TRUE;
  EXPECT_FALSE(bBlitR3simul(trg.so, src.so, nullptr, nullptr, &r, &at, brush.get(), nullptr, 0xE2E2, &drew));
  EXPECT_FALSE(drew);
  EXPECT_FALSE(bBlitR3simul(trg.so, src.so, nullptr, nullptr, &r, &at, brush.get(), nullptr, 0xE2B8, &drew));
  EXPECT_EQ(trg.Bits(), was);
  // A ROP without the source needs no scratch: its passes are punted to
  // the engine like any DrvBitBlt on a DIB.
  Dib ref(5);
  ASSERT_TRUE(EngBitBlt(ref.so, nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr, brush.get(), nullptr, 0x5A5A));
  EXPECT_TRUE(bBlitR3simul(trg.so, nullptr, nullptr, nullptr, &r, nullptr, brush.get(), nullptr, 0x5A5A, &drew));
  EXPECT_TRUE(drew);
  EXPECT_EQ(trg.Bits(), ref.Bits());
}

// The list walks: batches of at most 16 rectangles cut to the target, the
// direction from the pass flags, the clip's bounds put back.
std::vector<std::vector<RECTL>> gBatches;
VOID RecordBlitList(SURFOBJ*, SURFOBJ*, XLATEOBJ*, RECTL*, POINTL*, BRUSHOBJ*, POINTL*, ULONG, ULONG c, RECTL* prcl,
                    ULONG*) {
  gBatches.emplace_back(prcl, prcl + c);
}
VOID RecordRectList(SURFOBJ*, BRUSHOBJ*, POINTL*, ULONG, ULONG c, RECTL* prcl, struct _RectFillState*) {
  gBatches.emplace_back(prcl, prcl + c);
}

TEST(ListWalk, BatchesOfSixteenCutToTheTargetInThePassDirection) {
  std::vector<RECTL> cells;  // 5 rows of 4 cells: 20 rectangles
  for (LONG y = 0; y < 5; ++y)
    for (LONG x = 0; x < 4; ++x) cells.push_back(RECTL{x * 20, y * 20, x * 20 + 15, y * 20 + 15});
  eng::Clip clip(cells);
  CLIPOBJ* pco = clip.get();
  const RECTL bounds = pco->rclBounds;
  SURFOBJ so{};
  RECTL trg{5, 0, 200, 200};
  POINTL at{0, 0};
  ULONG flags = CD_LEFTUP << LIST_PASS_DIRECTION_SHIFT;
  gBatches.clear();
  vBlitListDraw(RecordBlitList, pco, &so, &so, nullptr, &trg, &at, nullptr, nullptr, 0xCCCC, &flags);
  ASSERT_EQ(gBatches.size(), 2u);
  EXPECT_EQ(gBatches[0].size(), 16u);
  EXPECT_EQ(gBatches[1].size(), 4u);
  EXPECT_EQ(gBatches[0][0].top, 80);   // bottom row first
  EXPECT_EQ(gBatches[0][0].left, 60);  // right cell first
  EXPECT_EQ(gBatches[1][3].left, 5);   // the first column cut to the target
  EXPECT_EQ(pco->rclBounds.left, bounds.left);
  EXPECT_EQ(pco->fjOptions, clip.get()->fjOptions);
  gBatches.clear();
  RECTL small{0, 0, 10, 10};
  vRectListDraw(RecordRectList, pco, &so, &small, nullptr, nullptr, 0xF0F0, nullptr);
  ASSERT_EQ(gBatches.size(), 1u);
  ASSERT_EQ(gBatches[0].size(), 1u);
  EXPECT_EQ(gBatches[0][0].right, 10);
  // No clip: the target itself; a missing function is never called.
  gBatches.clear();
  vRectListDraw(RecordRectList, nullptr, &so, &trg, nullptr, nullptr, 0xF0F0, nullptr);
  vRectListDraw(nullptr, nullptr, &so, &trg, nullptr, nullptr, 0xF0F0, nullptr);
  ASSERT_EQ(gBatches.size(), 1u);
  EXPECT_EQ(gBatches[0][0].right, 200);
}

TEST(ListStubs, AcceptDeclineAndStopThePasses) {
  ULONG flags = LIST_PASS_AGAIN | 1;
  EXPECT_TRUE(T_BlitSetup_NOP(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0xCCCC, &flags));
  EXPECT_FALSE(T_BlitSetup_REJECT(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0xCCCC, &flags));
  T_BlitSSList_NOP(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0xCCCC, 0, nullptr, &flags);
  EXPECT_EQ(flags, LIST_PASS_AGAIN | 1);
  T_BlitSSList_REJECT(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0xCCCC, 0, nullptr, &flags);
  EXPECT_EQ(flags, 1u);
}

// The separate punts draw what the engine draws (on DIBs the shadows are
// the surfaces themselves).
TEST(SeparatePunts, PaintAndStretchDrawAsTheEngine) {
  Dib a(9), b(9), src(4);
  eng::Clip clip(std::vector<RECTL>{RECTL{1, 1, 10, 7}, RECTL{12, 0, 22, 5}});
  eng::Brush brush(0x42);
  ASSERT_TRUE(EngPaint(a.so, clip.get(), brush.get(), nullptr, 0x0707));
  ASSERT_TRUE(bDrvPaint_Punt(b.so, clip.get(), brush.get(), nullptr, 0x0707));
  EXPECT_EQ(a.Bits(), b.Bits());
  RECTL t{20, 7, 2, 1}, s{0, 0, 9, 4};  // flipped and stretched
  ASSERT_TRUE(EngStretchBlt(a.so, src.so, nullptr, clip.get(), nullptr, nullptr, nullptr, &t, &s, nullptr, COLORONCOLOR));
  ASSERT_TRUE(PuntStretchBlt(b.so, src.so, nullptr, clip.get(), nullptr, nullptr, nullptr, &t, &s, nullptr, COLORONCOLOR));
  EXPECT_EQ(a.Bits(), b.Bits());
  EXPECT_FALSE(PuntStretchBlt(b.so, src.so, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &s, nullptr, 3));
}

TEST(RectMov, DwordsWhenAlignedBytesOtherwiseAndBoundedTranslation) {
  alignas(4) uint8_t src[4][12], dst[4][12];
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 12; ++x) src[y][x] = static_cast<uint8_t>(y * 16 + x);
  struct Case {
    int dx, sx;
    ULONG width;
  } cases[] = {{0, 0, 8}, {1, 0, 8}, {0, 2, 7}, {3, 1, 9}};
  for (const Case& c : cases) {
    std::memset(dst, 0xEE, sizeof dst);
    T_RectMov_SW(&dst[0][c.dx], 12, &src[0][c.sx], 12, c.width, 3);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 12; ++x) {
        const bool in = y < 3 && x >= c.dx && x < c.dx + static_cast<int>(c.width);
        EXPECT_EQ(dst[y][x], in ? src[y][x - c.dx + c.sx] : 0xEE) << c.dx << " " << x << "," << y;
      }
  }
  const ULONG table[3] = {0x11223344, 0x55667788, 0x99AABBCC};
  const uint8_t idx[2][3] = {{0, 1, 2}, {2, 200, 0}};  // 200 lies beyond the table
  for (ULONG bytes : {1u, 2u, 4u}) {
    uint8_t out[2][16];
    std::memset(out, 0xEE, sizeof out);
    T_RectMovXlate8ToX_SW(&out[0][1], 16, bytes, &idx[0][0], 3, 3, 2, table, 3);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) {
        const ULONG want = idx[y][x] < 3 ? table[idx[y][x]] : 0;
        for (ULONG b = 0; b < bytes; ++b)
          EXPECT_EQ(out[y][1 + x * bytes + b], static_cast<uint8_t>(want >> (8 * b))) << bytes << " " << x;
      }
    EXPECT_EQ(out[0][0], 0xEE);
    EXPECT_EQ(out[0][1 + 3 * bytes], 0xEE);
  }
}

}  // namespace
