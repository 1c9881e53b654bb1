// The general path fill against the engine's own fill: the spans DrvFillPath
// hands to the rectangle list fills (recorded by stand-in slots) must cover
// exactly the pixels EngFillPath fills, each once, for polygons of every
// kind in both fill modes, with and without a clip rectangle; and the
// decisions before any drawing (what returns TRUE at once, what is handed
// back to the engine, and edge storage that never overflows).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "engsim.h"
#include "fillpath.h"
#include "rectfill.h"

namespace {

constexpr LONG kW = 96, kH = 80;

// What the stand-in list slots saw.
struct Recorder {
  std::vector<uint8_t> hits;  // per pixel: how often a rectangle covered it
  ULONG setups = 0, cleanups = 0, batches = 0, rects = 0;
  ULONG max_batch = 0;
  bool two_pass = false;
  bool setup_fails = false;
};
Recorder* gRec = nullptr;

BOOL FakeSetup(SURFOBJ*, BRUSHOBJ*, POINTL*, ULONG, RectFillState* prfs) {
  ULONG* flags = &prfs->flags;
  ++gRec->setups;
  if (gRec->setup_fails) return FALSE;
  *flags = (gRec->two_pass && !(*flags & 0x10) && gRec->setups == 1) ? 0x11 : 0x01;
  return TRUE;
}
VOID FakeList(SURFOBJ*, BRUSHOBJ*, POINTL*, ULONG, ULONG c, RECTL* prcl, RectFillState*) {
  ++gRec->batches;
  gRec->max_batch = std::max<ULONG>(gRec->max_batch, c);
  for (ULONG i = 0; i < c; ++i) {
    const RECTL& r = prcl[i];
    ++gRec->rects;
    for (LONG y = r.top; y < r.bottom; ++y)
      for (LONG x = r.left; x < r.right; ++x) {
        ASSERT_TRUE(x >= 0 && x < kW && y >= 0 && y < kH) << "rectangle off the surface: " << x << "," << y;
        ++gRec->hits[static_cast<size_t>(y) * kW + x];
      }
  }
}
VOID FakeCleanup(SURFOBJ*, RectFillState*) { ++gRec->cleanups; }

class FillPathGeneral : public ::testing::Test {
 protected:
  void SetUp() override {
    gRec = &rec_;
    rec_.hits.assign(static_cast<size_t>(kW) * kH, 0);
    std::memset(&pdev_, 0, sizeof pdev_);
    std::memset(&dsurf_, 0, sizeof dsurf_);
    pdev_.flColorMaskUnion = 0xFF;
    pdev_.ulBitsPerPixel = 8;
    pdev_.fn.pfnRectSetup = &FakeSetup;
    pdev_.fn.pfnRectListDrawSolid = &FakeList;
    pdev_.fn.pfnRectListDrawPattern = &FakeList;
    pdev_.fn.pfnRectCleanup = &FakeCleanup;
    dsurf_.ppdev = &pdev_;
    dsurf_.ulLocation = DFB_IN_VIDEO_MEMORY;
    std::memset(&so_, 0, sizeof so_);
    so_.dhpdev = reinterpret_cast<DHPDEV>(&pdev_);
    so_.dhsurf = reinterpret_cast<DHSURF>(&dsurf_);
    so_.iType = STYPE_DEVICE;
    so_.iBitmapFormat = BMF_8BPP;
    so_.sizlBitmap = SIZEL{kW, kH};
    ref_bits_.assign(static_cast<size_t>(kW) * kH, 0);
    ref_ = EngCreateBitmap(SIZEL{kW, kH}, kW, BMF_8BPP, BMF_TOPDOWN, ref_bits_.data());
    ASSERT_NE(ref_, nullptr);
    ref_so_ = EngLockSurface(ref_);
    pool_ = eng::PoolStatistics();
  }
  void TearDown() override {
    EngUnlockSurface(ref_so_);
    EngDeleteSurface(ref_);
    EXPECT_EQ(eng::PoolStatistics().live_blocks, pool_.live_blocks);
    gRec = nullptr;
  }

  // Fills the path both ways and compares: every pixel the engine fills is
  // covered exactly once by the driver's rectangles, no other pixel at all.
  void Compare(eng::Path& path, FLONG mode, CLIPOBJ* pco, const char* what) {
    eng::Brush brush(1);
    std::fill(ref_bits_.begin(), ref_bits_.end(), 0);
    rec_.hits.assign(rec_.hits.size(), 0);
    ASSERT_TRUE(DrvFillPath(&so_, path.get(), pco, brush.get(), nullptr, 0x0D0D, mode)) << what;
    PATHOBJ_vEnumStart(path.get());
    ASSERT_TRUE(EngFillPath(ref_so_, path.get(), pco, brush.get(), nullptr, 0x0D0D, mode)) << what;
    ULONG differ = 0, overlaps = 0;
    for (size_t i = 0; i < ref_bits_.size(); ++i) {
      differ += (rec_.hits[i] != 0) != (ref_bits_[i] != 0);
      overlaps += rec_.hits[i] > 1;
    }
    EXPECT_EQ(differ, 0u) << what << (mode == FP_WINDINGMODE ? " (winding)" : " (alternate)");
    EXPECT_EQ(overlaps, 0u) << what;
  }

  static void Polygon(eng::Path& p, std::initializer_list<POINTFIX> pts, bool pixels = true) {
    bool first = true;
    for (POINTFIX q : pts) {
      if (pixels) q = POINTFIX{q.x * 16, q.y * 16};
      if (first)
        p.MoveTo(q);
      else
        p.LineTo(q);
      first = false;
    }
    p.Close();
  }

  Recorder rec_;
  PDEV pdev_;
  DFBSURF dsurf_;
  SURFOBJ so_;
  std::vector<uint8_t> ref_bits_;
  HBITMAP ref_ = nullptr;
  SURFOBJ* ref_so_ = nullptr;
  eng::PoolStats pool_;
};

struct Shape {
  const char* name;
  std::vector<POINTFIX> pts;  // pixels unless fix
  bool fix;
};

TEST_F(FillPathGeneral, PolygonsCoverWhatTheEngineFillsInBothModesAndUnderAClipRectangle) {
  const Shape shapes[] = {
      {"triangle", {{10, 10}, {60, 20}, {30, 70}}, false},
      {"concave arrow", {{10, 10}, {80, 40}, {10, 70}, {35, 40}}, false},
      {"star", {{48, 2}, {62, 75}, {5, 28}, {90, 28}, {33, 75}}, false},
      {"bow tie", {{5, 5}, {90, 70}, {90, 5}, {5, 70}}, false},
      {"steep and flat", {{40, 0}, {41, 79}, {95, 78}, {0, 1}}, false},
      {"fractions", {{167, 40}, {903, 233}, {511, 1101}, {90, 700}}, true},
      {"odd sixteenths", {{1, 1}, {1279, 15}, {1535, 1263}, {17, 1249}, {640, 641}}, true},
      {"rectangle", {{16, 16}, {80, 16}, {80, 48}, {16, 48}}, true},
      {"rectangle with fractions", {{17, 9}, {807, 9}, {807, 333}, {17, 333}}, true},
      {"rectangle closed on its first point", {{3, 4}, {50, 4}, {50, 40}, {3, 40}, {3, 4}}, false},
      {"spikes", {{0, 40}, {20, 0}, {25, 79}, {45, 0}, {50, 79}, {70, 0}, {95, 40}}, false},
  };
  eng::Clip one({RECTL{20, 15, 70, 60}});
  for (const Shape& s : shapes) {
    for (FLONG mode : {FP_ALTERNATEMODE, FP_WINDINGMODE}) {
      for (CLIPOBJ* pco : {static_cast<CLIPOBJ*>(nullptr), one.get()}) {
        eng::Path path;
        for (size_t i = 0; i < s.pts.size(); ++i) {
          POINTFIX q = s.fix ? s.pts[i] : POINTFIX{s.pts[i].x * 16, s.pts[i].y * 16};
          if (i == 0)
            path.MoveTo(q);
          else
            path.LineTo(q);
        }
        path.Close();
        Compare(path, mode, pco, s.name);
      }
    }
  }
}

TEST_F(FillPathGeneral, RandomPathsOfSeveralSubpathsMatchTheEngine) {
  std::mt19937 rng(12);
  std::uniform_int_distribution<LONG> x(-40, kW * 16 + 40), y(-40, kH * 16 + 40), n(3, 12), subs(1, 3);
  eng::Clip one({RECTL{7, 9, 83, 61}});
  for (int trial = 0; trial < 150; ++trial) {
    eng::Path path;
    for (int s = subs(rng); s > 0; --s) {
      const int count = n(rng);
      for (int i = 0; i < count; ++i) {
        const POINTFIX q{x(rng), y(rng)};
        if (i == 0)
          path.MoveTo(q);
        else
          path.LineTo(q);
      }
      path.Close();
    }
    // Paths that leave the surface are clipped to it, trivial clip or not.
    Compare(path, trial & 1 ? FP_WINDINGMODE : FP_ALTERNATEMODE, trial % 3 == 0 ? one.get() : nullptr, "random");
  }
}

TEST_F(FillPathGeneral, RectanglesTakeTheShortCutAndSpansMergeIntoBatchesOfFifty) {
  eng::Brush brush(1);
  {
    eng::Path path;  // 5 points closing on the first: one rectangle
    Polygon(path, {{3, 4}, {50, 4}, {50, 40}, {3, 40}, {3, 4}});
    ASSERT_TRUE(DrvFillPath(&so_, path.get(), nullptr, brush.get(), nullptr, 0x0D0D, FP_ALTERNATEMODE));
    EXPECT_EQ(rec_.rects, 1u);
    EXPECT_EQ(rec_.batches, 1u);
  }
  {
    eng::Path path;  // 5 points whose last differs: the edge tables (a trapezoid strip)
    rec_ = Recorder{std::vector<uint8_t>(rec_.hits.size(), 0)};
    Polygon(path, {{3, 4}, {50, 4}, {50, 40}, {3, 40}, {4, 5}});
    ASSERT_TRUE(DrvFillPath(&so_, path.get(), nullptr, brush.get(), nullptr, 0x0D0D, FP_ALTERNATEMODE));
    EXPECT_GT(rec_.rects, 1u);
  }
  {
    // A wedge: every scan line a span of its own width, 79 rectangles.
    eng::Path path;
    rec_ = Recorder{std::vector<uint8_t>(rec_.hits.size(), 0)};
    Polygon(path, {{0, 0}, {90, 79}, {0, 79}});
    ASSERT_TRUE(DrvFillPath(&so_, path.get(), nullptr, brush.get(), nullptr, 0x0D0D, FP_ALTERNATEMODE));
    EXPECT_EQ(rec_.batches, 2u);
    EXPECT_EQ(rec_.max_batch, static_cast<ULONG>(FILL_BATCH_RECTS));
    EXPECT_EQ(rec_.setups, 1u);
    EXPECT_EQ(rec_.cleanups, 1u);
  }
  {
    // A set-up that asks for a second pass draws the same spans again.
    eng::Path path;
    rec_ = Recorder{std::vector<uint8_t>(rec_.hits.size(), 0)};
    rec_.two_pass = true;
    Polygon(path, {{10, 10}, {60, 20}, {30, 70}});
    ASSERT_TRUE(DrvFillPath(&so_, path.get(), nullptr, brush.get(), nullptr, 0x0D0D, FP_ALTERNATEMODE));
    EXPECT_EQ(rec_.setups, 2u);
    EXPECT_EQ(rec_.cleanups, 2u);
    for (uint8_t h : rec_.hits) ASSERT_TRUE(h == 0 || h == 2);
  }
}

TEST_F(FillPathGeneral, EdgeStorageIsOnTheStackUpTo55CurvesAndNeverOverflows) {
  eng::Brush brush(1);
  auto zigzag = [](eng::Path& p, int n) {
    for (int i = 0; i < n; ++i) {
      const POINTFIX q{(i * 90 / n) * 16, (i & 1 ? 70 : 10) * 16};
      if (i == 0)
        p.MoveTo(q);
      else
        p.LineTo(q);
    }
    p.Close();
  };
  {
    eng::Path path;
    zigzag(path, 55);
    const uint32_t before = eng::PoolStatistics().allocations;
    ASSERT_TRUE(DrvFillPath(&so_, path.get(), nullptr, brush.get(), nullptr, 0x0D0D, FP_ALTERNATEMODE));
    EXPECT_EQ(eng::PoolStatistics().allocations, before);
  }
  {
    eng::Path path;
    zigzag(path, 60);
    const uint32_t before = eng::PoolStatistics().allocations;
    ASSERT_TRUE(DrvFillPath(&so_, path.get(), nullptr, brush.get(), nullptr, 0x0D0D, FP_ALTERNATEMODE));
    EXPECT_EQ(eng::PoolStatistics().allocations, before + 1);
    EXPECT_EQ(eng::PoolStatistics().live_blocks, pool_.live_blocks);
  }
  // A path whose curve count understates its edges: more edges than the
  // storage holds is declined before anything is set up, and nothing is
  // written past the storage.
  for (ULONG claimed : {10u, 55u, 58u}) {
    eng::Path path;
    zigzag(path, claimed < 55 ? 70 : 90);
    path.get()->cCurves = claimed;
    rec_ = Recorder{std::vector<uint8_t>(rec_.hits.size(), 0)};
    EXPECT_FALSE(DrvFillPath(&so_, path.get(), nullptr, brush.get(), nullptr, 0x0D0D, FP_ALTERNATEMODE)) << claimed;
    EXPECT_EQ(rec_.setups, 0u);
  }
}

TEST_F(FillPathGeneral, EarlyAnswersAndDeclines) {
  eng::Brush brush(1), black(0);
  eng::Clip complex({RECTL{0, 0, 10, 10}, RECTL{20, 20, 30, 30}});
  struct Case {
    const char* what;
    BRUSHOBJ* pbo;
    MIX mix;
    CLIPOBJ* pco;
    int points;
    FLONG punt;
    ULONG location;
    BOOL result;
    bool draws;
  };
  const Case cases[] = {
      {"fill", brush.get(), 0x0D0D, nullptr, 3, 0, DFB_IN_VIDEO_MEMORY, TRUE, true},
      {"two curves", brush.get(), 0x0D0D, nullptr, 2, 0, DFB_IN_VIDEO_MEMORY, TRUE, false},
      {"no-op mix", brush.get(), 0x0B0B, nullptr, 3, 0, DFB_IN_VIDEO_MEMORY, TRUE, false},
      {"XOR with black", black.get(), 0x0707, nullptr, 3, 0, DFB_IN_VIDEO_MEMORY, TRUE, false},
      {"OR with black", black.get(), 0x0F0F, nullptr, 3, 0, DFB_IN_VIDEO_MEMORY, TRUE, false},
      {"AND with white", nullptr, 0x0909, nullptr, 3, 0, DFB_IN_VIDEO_MEMORY, FALSE, false},
      {"mix bytes differ", brush.get(), 0x0D0C, nullptr, 3, 0, DFB_IN_VIDEO_MEMORY, FALSE, false},
      {"unknown mix", brush.get(), 0x1111, nullptr, 3, 0, DFB_IN_VIDEO_MEMORY, FALSE, false},
      {"complex clip", brush.get(), 0x0D0D, complex.get(), 3, 0, DFB_IN_VIDEO_MEMORY, FALSE, false},
      {"punt bit", brush.get(), 0x0D0D, nullptr, 3, PUNT_FILLPATH, DFB_IN_VIDEO_MEMORY, FALSE, false},
      {"device bitmap in a DIB", brush.get(), 0x0D0D, nullptr, 3, 0, DFB_IN_DIB, FALSE, false},
  };
  for (const Case& c : cases) {
    eng::Path path;
    path.MoveTo(eng::Path::Px(10, 10));
    path.LineTo(eng::Path::Px(60, 20));
    if (c.points > 2) path.LineTo(eng::Path::Px(30, 70));
    path.Close();
    pdev_.flPunt = c.punt;
    dsurf_.ulLocation = c.location;
    rec_ = Recorder{std::vector<uint8_t>(rec_.hits.size(), 0)};
    EXPECT_EQ(DrvFillPath(&so_, path.get(), c.pco, c.pbo, nullptr, c.mix, FP_ALTERNATEMODE), c.result) << c.what;
    EXPECT_EQ(rec_.rects > 0, c.draws) << c.what;
    EXPECT_EQ(rec_.setups, rec_.cleanups) << c.what;
  }
  // AND with white leaves the destination: no brush needed to know it.
  eng::Brush white(0xFF);
  eng::Path path;
  Polygon(path, {{10, 10}, {60, 20}, {30, 70}});
  rec_ = Recorder{std::vector<uint8_t>(rec_.hits.size(), 0)};
  pdev_.flPunt = 0;
  dsurf_.ulLocation = DFB_IN_VIDEO_MEMORY;
  EXPECT_TRUE(DrvFillPath(&so_, path.get(), nullptr, white.get(), nullptr, 0x0909, FP_ALTERNATEMODE));
  EXPECT_EQ(rec_.setups, 0u);
  // A failed set-up hands the fill back.
  rec_.setup_fails = true;
  PATHOBJ_vEnumStart(path.get());
  EXPECT_FALSE(DrvFillPath(&so_, path.get(), nullptr, brush.get(), nullptr, 0x0D0D, FP_ALTERNATEMODE));
  // So do empty list slots: they are never called.
  rec_ = Recorder{std::vector<uint8_t>(rec_.hits.size(), 0)};
  pdev_.fn.pfnRectListDrawSolid = nullptr;
  PATHOBJ_vEnumStart(path.get());
  EXPECT_FALSE(DrvFillPath(&so_, path.get(), nullptr, brush.get(), nullptr, 0x0D0D, FP_ALTERNATEMODE));
  EXPECT_EQ(rec_.setups, 0u);
}

// The engine's fill on the device surface's own bits (nothing calls it; it
// is the fill of a device surface that the CPU draws on).
TEST_F(FillPathGeneral, ThePuntFillsTheDeviceSurfacesBitsWithTheEnginesFill) {
  std::vector<uint8_t> bits(static_cast<size_t>(kW) * kH, 0);
  so_.pvScan0 = bits.data();
  so_.pvBits = bits.data();
  so_.lDelta = kW;
  so_.cjBits = static_cast<ULONG>(bits.size());
  eng::Brush brush(1);
  eng::Path path;
  Polygon(path, {{48, 2}, {62, 75}, {5, 28}, {90, 28}, {33, 75}});
  ASSERT_TRUE(TAVO_PuntFillPath(&so_, path.get(), nullptr, brush.get(), nullptr, 0x0D0D, FP_WINDINGMODE));
  EXPECT_EQ(so_.iType, static_cast<USHORT>(STYPE_DEVICE));  // put back
  std::fill(ref_bits_.begin(), ref_bits_.end(), 0);
  ASSERT_TRUE(EngFillPath(ref_so_, path.get(), nullptr, brush.get(), nullptr, 0x0D0D, FP_WINDINGMODE));
  EXPECT_EQ(bits, ref_bits_);
  EXPECT_EQ(rec_.setups, 0u);
  so_.pvScan0 = nullptr;
  EXPECT_FALSE(TAVO_PuntFillPath(&so_, path.get(), nullptr, brush.get(), nullptr, 0x0D0D, FP_WINDINGMODE));
}

}  // namespace
