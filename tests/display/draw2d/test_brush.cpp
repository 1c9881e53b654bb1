// Brushes and the pattern cache on a hand-built PDEV: what realization
// accepts and the records it builds, the cache rows a download takes (hits,
// round-robin replacement, invalidation, loader failures, the per-alignment
// rows of boards without a GLINT chip) with the loaders replaced by
// recorders, the 24-bpp refusal of the colour loader, and the hatch bitmaps.
#include <cstring>
#include <vector>

#include "brush.h"
#include "draw2d.h"
#include "hw/machine.h"
#include "hw/s3engine.h"
#include "pdev_builder.h"

namespace displaytest {

using namespace pdevtest;

namespace {

// What the recording loaders were handed.
struct Load {
  ULONG entry;  // loader table entry
  PatternCacheEntry* row;
  ULONG fore, back, arg;  // arg: row bytes (monochrome) or bits per pixel
  BYTE first;             // the first byte of the bits
};
// The loader signature has no room for test context, so the recorders share this list and the
// result below. Make() clears both, otherwise the counts of one test would run into the next.
std::vector<Load> gLoads;
BOOL gLoadResult = TRUE;

// The call is recorded before the result is returned, so a load that is told to fail still counts
// in gLoads. The failure test relies on this when it expects two entries after one failure and one
// success.
BOOL RecordMono(PDEV*, PatternCacheEntry* pce, BYTE* pj, ULONG fore, ULONG back, ULONG cj) {
  gLoads.push_back({0, pce, fore, back, cj, pj[0]});
  return gLoadResult;
}
// The arguments of a colour load do not say which table entry was used. Each table entry therefore
// gets its own instantiation, and E puts its index into the record.
template <ULONG E>
BOOL RecordColor(PDEV*, PatternCacheEntry* pce, BYTE* pj, ULONG bpp) {
  gLoads.push_back({E, pce, 0, 0, bpp, pj[0]});
  return gLoadResult;
}

// An X: bit 7 is the leftmost pixel, so 0x81 sets both outer pixels and 0x18 the two in the
// middle. The first byte, 0x81, is what RecordMono should see.
const uint8_t kRows[8] = {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81};

class Brushes : public HandPdev {
 protected:
  // A 500TX PDEV with its pattern strip, the loaders recording, and a
  // device bitmap in video memory as the target.
  void Make(ULONG bpp = 8, ULONG flChipClass = CC_500TX) {
    Build(kTx500, {1024, 1024, 1024, 768, bpp});
    PDEV* p = P();
    // The shift turns pixels into bytes: 8 bpp gives 0, 16 bpp gives 1 (two bytes), 32 bpp gives 2
    // (four bytes).
    p->lPixelShift = bpp == 8 ? 0 : bpp == 16 ? 1 : 2;
    p->flChipClass = flChipClass;
    CalcOffScreenSizes(p);
    ASSERT_TRUE(T_AssertModePattern(p, TRUE));
    // Several tests expect rows 0 to 2 to be handed out, and one sets the count to exactly three,
    // so a shorter strip would make their results meaningless.
    ASSERT_GE(p->hb.cPatternRows, 3u);
    p->fn.pfnBrushRealize = bBrushRealize_S3;
    // The table holds untyped function pointers, so the compiler no longer checks the signature. A
    // recorder must keep exactly the parameters that its table entry is called with, monochrome
    // with two colours and a row size, colour with a depth.
    p->fn.apfnPatCacheLoad[0] = reinterpret_cast<PFN>(&RecordMono);
    p->fn.apfnPatCacheLoad[1] = reinterpret_cast<PFN>(&RecordColor<1>);
    p->fn.apfnPatCacheLoad[2] = reinterpret_cast<PFN>(&RecordColor<2>);
    p->fn.apfnPatCacheLoad[3] = reinterpret_cast<PFN>(&RecordColor<3>);
    p->fn.apfnPatCacheLoad[4] = reinterpret_cast<PFN>(&RecordColor<4>);
    gLoads.clear();
    gLoadResult = TRUE;
    HBITMAP h = Bitmap(64, 32, 1);
    ASSERT_NE(h, nullptr);
    // The target must really have an off-screen place: the alignment test reads its x and y from
    // the heap node, and they enter the expected phase.
    ASSERT_EQ(Dfb(h)->ulLocation, static_cast<ULONG>(DFB_IN_VIDEO_MEMORY));
    target_ = eng::PeekSurface(h);
  }
  // The brushes go first, while the PDEV they were realized on still exists, then the pattern
  // strip, then the PDEV. The check on pdev_ covers a test that ends without one.
  void TearDown() override {
    for (auto& b : brushes_) b.reset();
    if (pdev_) T_AssertModePattern(P(), FALSE);
    HandPdev::TearDown();
  }
  // A brush realized through the entry point on the target.
  RealizedBrush* Realize(std::unique_ptr<eng::Brush> b) {
    b->SetRealizer(&DrvRealizeBrush);
    b->SetTarget(target_);
    auto* prb = static_cast<RealizedBrush*>(BRUSHOBJ_pvGetRbrush(b->get()));
    brushes_.push_back(std::move(b));
    return prb;
  }
  RealizedBrush* Mono() { return Realize(std::make_unique<eng::Brush>(kRows, 5, 9)); }
  // Pixel i is (seed * 37 + i * 5) mod 256, so different seeds start with different bytes: seed 1
  // with 37, seed 2 with 74. Values stay within one byte, which lets the same pattern be compared
  // unchanged at 8, 16 and 32 bpp.
  RealizedBrush* Color(ULONG seed) {
    std::vector<ULONG> px(64);
    for (ULONG i = 0; i < 64; ++i) px[i] = (seed * 37 + i * 5) & 0xFF;
    return Realize(std::make_unique<eng::Brush>(P()->iBitmapFormat, px));
  }
  // The row a download hands out, or -1 when it fails.
  LONG Download(RealizedBrush* prb, POINTL org = {0, 0}) {
    // Both coordinates must match a row exactly. This suits rows that are handed out at their
    // origin; where a y phase is added the result would be -2, so the test without a GLINT chip
    // compares positions itself.
    LONG x = -1, y = -1;
    if (!TAVO_DownLoadBrushIntoPatternCache(target_, &x, &y, prb, &org)) return -1;
    const PatternCacheEntry* rows = P()->hb.aPattern;
    for (LONG r = 0; r < static_cast<LONG>(P()->hb.cPatternRows); ++r)
      if (rows[r].x == x && rows[r].y == y) return r;
    return -2;  // a position that is no row's
  }
  SURFOBJ* target_ = nullptr;
  std::vector<std::unique_ptr<eng::Brush>> brushes_;
};

TEST_F(Brushes, RealizedRecordsOfMonochromeAndColourBrushes) {
  struct Case {
    ULONG bpp;
    ULONG cjRow;
  } cases[] = {{8, 8}, {16, 16}, {32, 32}};
  // A colour row is 8 pixels of bpp / 8 bytes, so its byte count equals the depth: 16 bpp gives 8
  // * 2 = 16 bytes a row and 128 for the pattern.
  for (const Case& c : cases) {
    Make(c.bpp);
    RealizedBrush* m = Mono();
    ASSERT_NE(m, nullptr) << c.bpp;
    EXPECT_EQ(m->ulSize, RB_HEADER_BYTES + 32);
    EXPECT_EQ(m->flBrush, RB_MONOCHROME);
    EXPECT_EQ(m->ulForeColor, 5u);
    EXPECT_EQ(m->ulBackColor, 9u);
    EXPECT_EQ(m->iBitmapFormat, static_cast<ULONG>(BMF_1BPP));
    // One byte of pattern is padded to a 32-bit row, so eight rows take the 32 bytes counted above
    // and row y starts at byte 4 * y.
    EXPECT_EQ(m->cjRow, 4u);
    for (ULONG y = 0; y < 8; ++y) EXPECT_EQ(m->ajBits[4 * y], kRows[y]) << y;
    // Realization only builds the record. A slot is filled in by the first download, so none may
    // be set here.
    for (USHORT s : m->ausSlot) EXPECT_EQ(s, RB_NO_SLOT);

    RealizedBrush* k = Color(3);
    ASSERT_NE(k, nullptr) << c.bpp;
    EXPECT_EQ(k->ulSize, RB_HEADER_BYTES + 8 * c.cjRow);
    EXPECT_EQ(k->flBrush, RB_COLOR);
    EXPECT_EQ(k->iBitmapFormat, P()->iBitmapFormat);
    EXPECT_EQ(k->cjRow, c.cjRow);
    const ULONG cjPixel = c.bpp / 8;
    for (ULONG i = 0; i < 64; ++i) {
      ULONG v = 0;
      // Only cjPixel bytes are copied into a zeroed value, low byte first. At 16 bpp pixel 10 lies
      // at 1 * 16 + 2 * 2 = 20 and must read 111 + 50 = 161.
      std::memcpy(&v, k->ajBits + (i / 8) * c.cjRow + (i % 8) * cjPixel, cjPixel);
      EXPECT_EQ(v, (3 * 37 + i * 5) & 0xFF) << c.bpp << " pixel " << i;
    }
    EXPECT_EQ(k->ulUnique, m->ulUnique + 1);  // every realization a new unique
    // The next depth needs a fresh PDEV, so the loop does the work of TearDown() itself and in the
    // same order: brushes, strip, PDEV.
    for (auto& b : brushes_) b.reset();
    brushes_.clear();
    T_AssertModePattern(P(), FALSE);
    Teardown();
  }
}

TEST_F(Brushes, TheSamePatternRealizedTwiceGetsTwoUniques) {
  Make();
  RealizedBrush* a = Mono();
  RealizedBrush* b = Mono();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->ulUnique, b->ulUnique);
  EXPECT_EQ(std::memcmp(a->ajBits, b->ajBits, 32), 0);
  // The counter never hands out the mark of an empty row.
  P()->ulBrushUnique = PATTERN_ROW_EMPTY - 1;
  RealizedBrush* c = Mono();
  ASSERT_NE(c, nullptr);
  // A brush numbered with the mark would look like the owner of every emptied row and could be
  // taken for loaded.
  EXPECT_NE(c->ulUnique, PATTERN_ROW_EMPTY);
}

TEST_F(Brushes, RealizationDeclinesWhatTheCacheCannotHold) {
  Make();
  // Two tables: this one supplies the two colours a monochrome pattern needs, the trivial one
  // supplies none. The last case differs from an accepted call only in that.
  eng::Xlate table(std::vector<ULONG>{0, 1});
  eng::Xlate trivial;
  eng::Brush owner(kRows, 1, 0);
  struct Case {
    const char* what;
    ULONG format;
    LONG cx, cy;
    bool other_mask, bitmap_target, no_rows, no_table;
  } cases[] = {
      {"4 bpp", BMF_4BPP, 8, 8, false, false, false, false},
      {"8 x 4", BMF_8BPP, 8, 4, false, false, false, false},
      {"16 x 8", BMF_1BPP, 16, 8, false, false, false, false},
      {"a mask of another surface", BMF_1BPP, 8, 8, true, false, false, false},
      {"an engine bitmap target", BMF_8BPP, 8, 8, false, true, false, false},
      {"no cache rows", BMF_8BPP, 8, 8, false, false, true, false},
      {"monochrome without a table", BMF_1BPP, 8, 8, false, false, false, true},
  };
  HBITMAP hother = EngCreateBitmap(SIZEL{8, 8}, 0, BMF_1BPP, BMF_TOPDOWN, nullptr);
  SURFOBJ* other = EngLockSurface(hother);
  HBITMAP hdib = EngCreateBitmap(SIZEL{8, 8}, 0, BMF_8BPP, BMF_TOPDOWN, nullptr);
  SURFOBJ* dib = EngLockSurface(hdib);
  // Each case breaks one condition and is tried twice, on the realizer directly and through the
  // driver entry point, so that neither path accepts what the other declines.
  for (const Case& c : cases) {
    HBITMAP h = EngCreateBitmap(SIZEL{c.cx, c.cy}, 0, c.format, BMF_TOPDOWN, nullptr);
    SURFOBJ* pat = EngLockSurface(h);
    const ULONG rows = P()->hb.cPatternRows;
    if (c.no_rows) P()->hb.cPatternRows = 0;
    SURFOBJ* trg = c.bitmap_target ? dib : target_;
    XLATEOBJ* pxlo = c.no_table ? trivial.get() : table.get();
    EXPECT_FALSE(bBrushRealize_S3(owner.get(), trg, pat, c.other_mask ? other : nullptr, pxlo, 0)) << c.what;
    EXPECT_FALSE(DrvRealizeBrush(owner.get(), trg, pat, c.other_mask ? other : nullptr, pxlo, 0)) << c.what;
    // The row count is put back at once, or the cases after "no cache rows" would be declined for
    // the wrong reason.
    P()->hb.cPatternRows = rows;
    EngUnlockSurface(pat);
    EngDeleteSurface(h);
  }
  // The pattern itself as its mask is accepted.
  HBITMAP h = EngCreateBitmap(SIZEL{8, 8}, 0, BMF_1BPP, BMF_TOPDOWN, nullptr);
  SURFOBJ* pat = EngLockSurface(h);
  eng::Brush b(kRows, 1, 0);
  EXPECT_TRUE(bBrushRealize_S3(b.get(), target_, pat, pat, table.get(), 0));
  EngUnlockSurface(pat);
  EngDeleteSurface(h);
  EngUnlockSurface(other);
  EngDeleteSurface(hother);
  EngUnlockSurface(dib);
  EngDeleteSurface(hdib);
}

TEST_F(Brushes, AColourBrushLoadsOnceAndAgainAfterInvalidation) {
  Make();
  RealizedBrush* k = Color(1);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(Download(k), 0);
  EXPECT_EQ(Download(k, {3, 5}), 0);  // one 16 x 16 copy serves every alignment
  ASSERT_EQ(gLoads.size(), 1u);
  EXPECT_EQ(gLoads[0].entry, 1u);
  EXPECT_EQ(gLoads[0].arg, 8u);
  EXPECT_EQ(gLoads[0].row, &P()->hb.aPattern[0]);
  EXPECT_EQ(gLoads[0].first, k->ajBits[0]);
  EXPECT_EQ(k->ausSlot[0], 0);
  // Invalidation empties the rows but does not rewind the rotation. The brush may still remember
  // row 0, yet that row no longer carries its unique, so the download loads again and takes row 1.
  vPatCacheInvalidate(P());
  EXPECT_EQ(Download(k), 1);  // the next rotating row
  EXPECT_EQ(gLoads.size(), 2u);
  EXPECT_EQ(P()->hb.aPattern[0].ulBrushUnique, PATTERN_ROW_EMPTY);
  EXPECT_EQ(P()->hb.aPattern[1].ulBrushUnique, k->ulUnique);
}

TEST_F(Brushes, WithThreeRowsTheFourthBrushReplacesRowZero) {
  Make();
  // Downloads go to rows 0, 1, 2 and then 0 again, so the fourth brush evicts the first. Reloading
  // the first then evicts the second from row 1 and leaves the fourth in row 0: five loads for six
  // downloads.
  P()->hb.cPatternRows = P()->hb.cPatternUsable = 3;
  RealizedBrush* k[4] = {Color(1), Color(2), Color(3), Color(4)};
  for (LONG i = 0; i < 4; ++i) {
    ASSERT_NE(k[i], nullptr);
    EXPECT_EQ(Download(k[i]), i % 3) << i;
  }
  EXPECT_EQ(P()->hb.aPattern[0].ulBrushUnique, k[3]->ulUnique);
  // The first brush misses now, gives up its stale row number and takes
  // the next row.
  EXPECT_EQ(Download(k[0]), 1);
  EXPECT_EQ(gLoads.size(), 5u);
  EXPECT_EQ(Download(k[3]), 0);  // still a hit
  EXPECT_EQ(gLoads.size(), 5u);
}

TEST_F(Brushes, AMonochromeBrushTakesANewRowAtEachUse) {
  Make(16);
  RealizedBrush* m = Mono();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(Download(m), 0);
  // The same brush with the same origin still misses the second time, unlike a colour brush. The
  // row size stays 4 at 16 bpp because the bits remain one per pixel.
  EXPECT_EQ(Download(m), 1);
  ASSERT_EQ(gLoads.size(), 2u);
  for (const Load& l : gLoads) {
    EXPECT_EQ(l.entry, 0u);
    EXPECT_EQ(l.fore, 5u);
    EXPECT_EQ(l.back, 9u);
    EXPECT_EQ(l.arg, 4u);
    EXPECT_EQ(l.first, kRows[0]);
  }
}

TEST_F(Brushes, WithOneRowEveryMissReusesIt) {
  Make();
  P()->hb.cPatternRows = 1;
  P()->hb.cPatternUsable = 0;
  RealizedBrush* a = Color(1);
  RealizedBrush* b = Color(2);
  EXPECT_EQ(Download(a), 0);
  EXPECT_EQ(Download(b), 0);
  EXPECT_EQ(Download(a), 0);
  EXPECT_EQ(gLoads.size(), 3u);
  // With a single row the rotation has to wrap to 0 after each miss; any other index would lie
  // outside the rows in use.
  EXPECT_EQ(P()->hb.iPatternNext, 0u);
}

TEST_F(Brushes, AFailedLoadLeavesNoRowClaimingTheBrush) {
  Make();
  RealizedBrush* k = Color(1);
  gLoadResult = FALSE;
  EXPECT_EQ(Download(k), -1);
  // The row must not keep the unique of a pattern that was not written, nor the brush a slot
  // number, or the next download would be a hit on wrong pixels.
  EXPECT_EQ(P()->hb.aPattern[0].ulBrushUnique, PATTERN_ROW_EMPTY);
  EXPECT_EQ(k->ausSlot[0], RB_NO_SLOT);
  gLoadResult = TRUE;
  EXPECT_EQ(Download(k), 1);  // loaded this time (the rotation moved on)
  EXPECT_EQ(gLoads.size(), 2u);
  // An empty loader entry fails without a call.
  P()->fn.apfnPatCacheLoad[1] = nullptr;
  // Without this the brush would hit in row 1, and the empty loader entry would not be reached.
  vPatCacheInvalidate(P());
  EXPECT_EQ(Download(k), -1);
  EXPECT_EQ(gLoads.size(), 2u);
}

TEST_F(Brushes, FormatsAndTheirLoaders) {
  Make();
  RealizedBrush* k = Color(1);
  struct Case {
    ULONG format;
    LONG entry;  // -1: refused without a load
    ULONG bpp;
  } cases[] = {{BMF_4BPP, -1, 0}, {BMF_8BPP, 1, 8}, {BMF_16BPP, 2, 16}, {BMF_24BPP, 3, 24},
               {BMF_32BPP, 4, 32}, {7, -1, 0},     {0, -1, 0}};
  for (const Case& c : cases) {
    gLoads.clear();
    // The brush keeps its unique while its format is changed, so a row left from the previous case
    // would be a hit and hide which loader is chosen.
    vPatCacheInvalidate(P());
    // Only the format field changes; the bits stay those of an 8-bpp pattern. That is enough
    // because the recorders read just the first byte.
    k->iBitmapFormat = c.format;
    const LONG r = Download(k);
    if (c.entry < 0) {
      EXPECT_EQ(r, -1) << c.format;
      EXPECT_TRUE(gLoads.empty()) << c.format;
    } else {
      EXPECT_GE(r, 0) << c.format;
      ASSERT_EQ(gLoads.size(), 1u) << c.format;
      EXPECT_EQ(gLoads[0].entry, static_cast<ULONG>(c.entry));
      EXPECT_EQ(gLoads[0].arg, c.bpp);
    }
  }
}

TEST_F(Brushes, WithoutAGlintChipEachAlignmentHasItsRowAndTheYPhase) {
  Make(8, 0);
  RealizedBrush* k = Color(1);
  const OH* poh = Dfb(reinterpret_cast<HBITMAP>(target_->hsurf))->poh;
  const LONG nx = poh->x, ny = poh->y;
  struct Case {
    POINTL org;
    LONG row;
    size_t loads;
  } cases[] = {
      {{0, 0}, 0, 1}, {{0, 3}, 0, 1}, {{1, 0}, 1, 2}, {{8, 0}, 0, 2}, {{1, 0}, 1, 2}, {{2, 0}, 2, 3},
  };
  // The x alignment is (origin + bitmap position) & 7, so origins 0 and 8 share a row while 1 and
  // 2 each need a load. The y origin costs no load: it only moves the returned y within the row.
  // If ny is a multiple of 8, origin y 3 gives e.y + 5 and origin y 0 gives e.y + 8.
  for (const Case& c : cases) {
    LONG x = -1, y = -1;
    POINTL org = c.org;
    ASSERT_TRUE(TAVO_DownLoadBrushIntoPatternCache(target_, &x, &y, k, &org));
    const PatternCacheEntry& e = P()->hb.aPattern[c.row];
    EXPECT_EQ(x, e.x) << c.org.x << "," << c.org.y;
    EXPECT_EQ(y, e.y + 8 - ((c.org.y + ny) & 7)) << c.org.x << "," << c.org.y;
    EXPECT_EQ(e.ulXAlign, static_cast<ULONG>((c.org.x + nx) & 7));
    EXPECT_EQ(gLoads.size(), c.loads) << c.org.x << "," << c.org.y;
  }
  // The brush remembers one row per alignment, indexed by the same value from 0 to 7 that the row
  // stores as ulXAlign.
  EXPECT_EQ(k->ausSlot[(1 + nx) & 7], 1);
}

TEST_F(Brushes, TheColourLoaderDeclinesWhatItCannotFetch) {
  Make(32);
  BYTE bits[8 * 32] = {};
  // 3-byte pixels are not fetched as 32-bit words; without a strip there is
  // no slot; both before any word is written.
  EXPECT_FALSE(T_PatCacheLoadBMF_GLINT(P(), &P()->hb.aPattern[0], bits, 24));
  EXPECT_FALSE(T_PatCacheLoadBMF_GLINT(P(), &P()->hb.aPattern[0], bits, 8));
  OH* strip = P()->hb.pohPattern;
  P()->hb.pohPattern = nullptr;
  EXPECT_FALSE(T_PatCacheLoadBMF_GLINT(P(), &P()->hb.aPattern[0], bits, 32));
  // The strip has to be back before TearDown(), which switches the pattern mode off on this PDEV.
  P()->hb.pohPattern = strip;
}

TEST_F(Brushes, TheSixHatchBitmaps) {
  Build(kTx500, {1024, 1024, 1024, 768, 8});
  PDEV* p = P();
  ASSERT_TRUE(bInitPatterns(p, 9));  // at most six
  EXPECT_EQ(p->cPatterns, 6u);
  // One byte per row with bit 7 leftmost: horizontal, vertical, diagonal falling to the right,
  // diagonal rising to the right, cross and diagonal cross.
  const BYTE expect[6][8] = {{0, 0, 0, 0xFF, 0, 0, 0, 0},
                             {8, 8, 8, 8, 8, 8, 8, 8},
                             {0x80, 0x40, 0x20, 0x10, 8, 4, 2, 1},
                             {1, 2, 4, 8, 0x10, 0x20, 0x40, 0x80},
                             {8, 8, 8, 0xFF, 8, 8, 8, 8},
                             {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81}};
  for (ULONG i = 0; i < 6; ++i) {
    SURFOBJ* so = EngLockSurface(p->ahbmPat[i]);
    ASSERT_NE(so, nullptr);
    EXPECT_EQ(so->iBitmapFormat, static_cast<ULONG>(BMF_1BPP));
    EXPECT_EQ(so->sizlBitmap.cx, 8);
    // Bitmap rows are padded to 32 bits, so row y is found through lDelta and not at byte y.
    for (LONG y = 0; y < 8; ++y)
      EXPECT_EQ(static_cast<const BYTE*>(so->pvScan0)[y * so->lDelta], expect[i][y]) << i << " row " << y;
    EngUnlockSurface(so);
  }
  // The vertical hatch: its line in the fifth pixel column.
  EXPECT_EQ(gaajPat[1][0], 0x80 >> 4);
  // Disabling clears the count and every handle, which lets the patterns be set up again with a
  // smaller count; the handles beyond that count then stay null.
  vDisablePatterns(p);
  EXPECT_EQ(p->cPatterns, 0u);
  for (HBITMAP h : p->ahbmPat) EXPECT_EQ(h, nullptr);
  ASSERT_TRUE(bInitPatterns(p, 2));
  EXPECT_EQ(p->cPatterns, 2u);
  EXPECT_EQ(p->ahbmPat[2], nullptr);
  vDisablePatterns(p);
}

// The S3 loaders (which nothing installs) draw the slot through the S3
// engine: one rectangle of 8 by 16 pixels at the row's place, fed by the
// processor; the stubs do nothing and succeed.
TEST(S3PatternLoaders, OneCpuRectanglePerSlotByPortsAndNoneWithoutRegisters) {
  hw::MachineDesc d;
  // Command value 3 turns on the PCI function's I/O and memory decoding; the loaders here reach
  // the engine through ports.
  d.AddDevice(hw::BoardKind::kS3, "s3", 0, 3).AddFunction(0, 0x5333, 0x8811, 0x030000).command = 3;
  ASSERT_TRUE(hw::BuildMachine(d));
  hw::S3Engine* engine = hw::S3EngineModel(hw::M().boards.at(0).get());
  ASSERT_NE(engine, nullptr);
  auto p = std::make_unique<PDEV>();
  std::memset(p.get(), 0, sizeof(PDEV));  // ports by number, no register mapping
  // The last two values are the row's x and y, which must come back as the engine's current
  // position.
  PatternCacheEntry row{5, 3, 0, 40, 768};
  // Large enough for the deepest case, 8 rows of 8 pixels at 4 bytes. For the monochrome load the
  // second pattern row starts at byte 4, hence 0x42 there.
  BYTE bits[8 * 32] = {0x81, 0, 0, 0, 0x42};
  EXPECT_TRUE(T_PatCacheLoadBMF1BPP_S3(p.get(), &row, bits, 0x123456, 0x9A, 4));
  ASSERT_EQ(engine->commands.size(), 1u);
  const auto& c = engine->commands[0];
  EXPECT_EQ(c.cur_x, 40);
  EXPECT_EQ(c.cur_y, 768);
  // The engine takes sizes less one: 7 stands for 8 pixels across and 15 for 16 lines down.
  EXPECT_EQ(c.major, 7);
  EXPECT_EQ(c.minor, 15);
  EXPECT_EQ(c.foreground, 0x123456u);
  EXPECT_EQ(engine->background, 0x9Au);
  for (ULONG bpp : {8u, 16u, 24u, 32u}) {
    // Simulated time moves on by the engine's busy period, so that each load starts with the
    // previous rectangle finished.
    hw::Advance(engine->busy_ns);
    BOOL (*load)(PDEV*, PatternCacheEntry*, BYTE*, ULONG) =
        bpp == 8 ? T_PatCacheLoadBMF8BPP_S3 : bpp == 16 ? T_PatCacheLoadBMF16BPP_S3
                                            : bpp == 24 ? T_PatCacheLoadBMF24BPP_S3 : T_PatCacheLoadBMF32BPP_S3;
    EXPECT_TRUE(load(p.get(), &row, bits, bpp)) << bpp;
  }
  // One monochrome rectangle and four colour ones. The count must still be 5 at the end, which
  // shows that the refused load, the stubs and the S3 pattern expansion issue no command.
  EXPECT_EQ(engine->commands.size(), 5u);
  EXPECT_FALSE(T_PatCacheLoadBMF1BPP_S3ALT(p.get(), &row, bits, 1, 0, 4));  // no memory-mapped registers
  EXPECT_EQ(engine->commands.size(), 5u);
  EXPECT_TRUE(T_PatCacheLoadBMF1BPP_NOP(p.get(), &row, bits, 1, 0, 4));
  for (auto nop : {T_PatCacheLoadBMF8BPP_NOP, T_PatCacheLoadBMF16BPP_NOP, T_PatCacheLoadBMF24BPP_NOP,
                   T_PatCacheLoadBMF32BPP_NOP})
    EXPECT_TRUE(nop(p.get(), &row, bits, 8));
  EXPECT_TRUE(T_ExpandStdPatternToOffScreen_NOP(p.get()));
  EXPECT_TRUE(T_ExpandStdPatternToOffScreen_S3(p.get()));
  // The stub succeeds with null for every pointer, so it cannot be reading its arguments.
  EXPECT_TRUE(bBrushRealize_NOP(nullptr, nullptr, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(engine->commands.size(), 5u);
  // The simulated machine is global, so it is taken down here and not left for the next test.
  hw::ResetMachine();
}

}  // namespace
}  // namespace displaytest
