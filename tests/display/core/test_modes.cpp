// The screen layout on boards the miniport does not claim (PERMEDIA,
// PERMEDIA 2, 300SX, 500TX, dual 500TX, MX): the offscreen split, the
// pattern strip, the back buffer's place and alignment, the flip row, the
// depth buffer and the 3-D buffers, XGhw and the blit scratch areas.
//
// The frame helpers: frame addresses and the display start alignment, the
// flip alignment, and the pattern cache's invalidation.
#include <gtest/gtest.h>

#include <cstring>

#include "pdev_builder.h"

namespace displaytest {

using namespace pdevtest;

namespace {

class Layout : public HandPdev {};

TEST_F(Layout, TheLargerOffscreenAreaIsPrimaryWithTiesToTheRight) {
  struct Case {
    Geometry g;
    OFFSCREEN_AREA primary, secondary;
  };
  const Case cases[] = {
      // right 1024 x 1024 against bottom 2048 x 256
      {{2048, 1024, 1024, 768, 8}, {1024, 0, 1024, 1024, 1048576}, {0, 768, 1024, 256, 262144}},
      // right 0 wide: the bottom area at full width
      {{1024, 1024, 1024, 768, 8}, {0, 768, 1024, 256, 262144}, {1024, 0, 0, 768, 0}},
      // equal areas (256 x 1024 and 1280 x 204.8 -> 1280 x 205 is larger; use 512 x 512 in 1024 x 1024)
      {{1024, 1024, 512, 512, 8}, {512, 0, 512, 1024, 524288}, {0, 512, 512, 512, 262144}},
  };
  for (const Case& c : cases) {
    Build(kTx500, c.g, false);
    CalcOffScreenSizes(P());
    const OFFSCREEN_AREA& p = P()->hb.offPrimary;
    const OFFSCREEN_AREA& s = P()->hb.offSecondary;
    EXPECT_EQ((Rect{p.x, p.y, p.cx, p.cy}), (Rect{c.primary.x, c.primary.y, c.primary.cx, c.primary.cy}));
    EXPECT_EQ(p.lArea, c.primary.lArea);
    EXPECT_EQ((Rect{s.x, s.y, s.cx, s.cy}), (Rect{c.secondary.x, c.secondary.y, c.secondary.cx, c.secondary.cy}));
    Teardown();
  }
}

TEST_F(Layout, PatternStripPerBoardAndNoneOnAnMxAt1920x1080) {
  struct Case {
    const BoardKind* kind;
    Geometry g;
    bool cache;
    ULONG rows;
  };
  const Case cases[] = {
      {&kTx500, {1024, 1024, 1024, 768, 8}, true, 64},
      {&kPermedia2, {800, 2048, 800, 600, 16}, true, 50},
      {&kMx, {1920, 2048, 1920, 1080, 32}, false, 0},
      {&kMx, {1920, 2048, 1600, 1200, 32}, true, 100},
  };
  for (const Case& c : cases) {
    Build(*c.kind, c.g);
    CalcOffScreenSizes(P());
    const LONG top = P()->hb.offPrimary.y;
    EXPECT_TRUE(T_AssertModePattern(P(), TRUE)) << c.kind->name;
    EXPECT_EQ(P()->hb.pohPattern != nullptr, c.cache) << c.kind->name;
    EXPECT_EQ(P()->hb.cPatternRows, c.rows) << c.kind->name;
    if (c.cache) {
      EXPECT_EQ(P()->hb.flPatternCache, static_cast<ULONG>(PATTERN_CACHE_ON));
      EXPECT_EQ(P()->hb.pohPattern->y, c.g.screen_height);  // the narrowest fit: right below the screen
      EXPECT_EQ(P()->hb.aPattern[1].x, 16);
      EXPECT_EQ(P()->hb.offPrimary.y, top + 16);
    }
    EXPECT_TRUE(T_AssertModePattern(P(), FALSE));
    EXPECT_EQ(P()->hb.pohPattern, nullptr);
    Teardown();
  }
}

TEST_F(Layout, BackBufferPlaceFollowsEachBoardsAlignment) {
  // 800 x 600 at 8 bpp in 800-pixel rows: the buffer would start at
  // (600 + 16) x 800 = 492800 bytes.
  struct Case {
    const BoardKind* kind;
    ULONG select0, select1;  // frame-buffer mode select of devices 0 and 1
    LONG x, y;
    bool odd;
  };
  const Case cases[] = {
      {&kSx300, 0, 0, 0, 616, false},          // no alignment on a 300SX
      {&kPermedia, 0, 0, 0, 616, false},       // 8 bytes
      {&kTx500, 0, 0, 416, 619, true},         // 4 KB: 495616
      {&kTx500, 0x100, 0, 512, 624, true},     // 8 KB: 499712
      {&kDual, 0, 0x300, 288, 655, true},      // device 1's select: 32 KB: 524288
  };
  for (const Case& c : cases) {
    Build(*c.kind, Geometry{800, 2048, 800, 600, 8});
    SetModeSelect(0, c.select0);
    SetModeSelect(1, c.select1);
    ASSERT_TRUE(T_AssertModePattern(P(), TRUE));
    EXPECT_TRUE(bAssertModeBackBuffer(P(), TRUE)) << c.kind->name;
    const ScreenBuffer& b = P()->hb.sbBack;
    EXPECT_EQ(b.xOffset, c.x) << c.kind->name;
    EXPECT_EQ(b.rcl.top, c.y) << c.kind->name;
    EXPECT_EQ(b.rcl.bottom - b.rcl.top, 600 + (c.odd ? 1 : 0)) << c.kind->name;
    // The reserved rectangle covers every pixel of the buffer's rows.
    EXPECT_EQ(b.rcl.right, 800) << c.kind->name;
    EXPECT_EQ((Rect{b.rclWork.left, b.rclWork.top, b.rclWork.right, b.rclWork.bottom}),
              (Rect{c.x, c.y, c.x + 800, c.y + 600}));
    EXPECT_EQ(b.poh, nullptr);  // only the place is kept
    // The client library's block tells the same place.
    const auto* g = static_cast<const GuiExt*>(hdl_->ext[GUIEXT_EXT_SLOT]);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->usBackTop, c.y);
    EXPECT_EQ(g->usBackBottom, b.rcl.bottom - 1);
    EXPECT_EQ(Free().size(), 1u) << c.kind->name;
    T_AssertModePattern(P(), FALSE);
    Teardown();
  }
}

TEST_F(Layout, BackBufferInWideMemoryIsReservedOverItsWholeRows) {
  // A 500TX at 1024 x 768 in 2048-pixel rows: the aligned start is right
  // of the origin, and the buffer's rows run x offset + 1024 pixels.
  Build(kTx500, Geometry{2048, 2048, 1024, 768, 8});
  SetModeSelect(0, 0x300);  // 32 KB
  ASSERT_TRUE(T_AssertModePattern(P(), TRUE));
  ASSERT_TRUE(bAssertModeBackBuffer(P(), TRUE));
  const ScreenBuffer& b = P()->hb.sbBack;
  // (768 + 16) x 2048 = 1605632 -> 1605632 is 49 x 32768: aligned, x 0.
  EXPECT_EQ(b.xOffset, 0);
  EXPECT_EQ(b.rcl.top, 784);
  // With double buffering the start is half the memory.
  T_AssertModePattern(P(), FALSE);
  Teardown();
  BoardKind dbl = kTx500;
  dbl.options.push_back(GFX_OPT_DOUBLE_BUFFER);
  Build(dbl, Geometry{2048, 1024, 1024, 768, 8});
  hdw_[0]->mem_size = 2048 * 1024 * 2 / 1024 + 1;  // 4 MB + 1 KB: the half lands at x 512
  ASSERT_TRUE(bAssertModeBackBuffer(P(), TRUE));
  const ScreenBuffer& d = P()->hb.sbBack;
  EXPECT_EQ(d.xOffset, 512);
  EXPECT_EQ(d.rcl.top, 1024);
  EXPECT_EQ(d.rcl.right, 1536);  // x offset + screen width
  EXPECT_EQ(d.rcl.bottom - d.rcl.top, 769);
  // A buffer that does not fit is refused and its record cleared.
  Teardown();
  Build(kTx500, Geometry{1024, 1200, 1024, 768, 8});
  EXPECT_FALSE(bAssertModeBackBuffer(P(), TRUE));
  EXPECT_EQ(P()->hb.sbBack.rcl.bottom, 0);
}

TEST_F(Layout, FlipRowMultipliesByBytesPerPixel) {
  struct Case {
    const BoardKind* kind;
    ULONG bpp;
    POINTL pt;
    ULONG row;
  };
  const Case cases[] = {
      {&kPermedia2, 24, {10, 2}, (1024 * 2 + 10) * 3 / 8},
      {&kPermedia2, 32, {0, 768}, 1024 * 768 * 4 / 8},
      {&kTx500, 16, {0, 768}, 1024 * 768 * 2 / 4096},
      {&kSx300, 8, {0, 768}, 0},
  };
  for (const Case& c : cases) {
    Build(*c.kind, Geometry{1024, 2048, 1024, 768, c.bpp}, false);
    EXPECT_EQ(ulCalcFlipRow(P(), c.pt), c.row) << c.kind->name << " " << c.bpp;
    Teardown();
  }
}

TEST_F(Layout, XGhwAt16BitsHoldsTheColourCountAndBits) {
  Build(kPermedia2, Geometry{1024, 2048, 1024, 768, 16}, false);
  hdw_[0]->board_code = 0xB10;
  hdw_[0]->dac_code = 0x2A;
  P()->ulRedBits = 5;
  P()->ulGreenBits = 6;
  P()->ulBlueBits = 5;
  P()->vmi.Frequency = 75;
  ASSERT_TRUE(TAVO_UpdateXGhwStructure(P()));
  const XGhw& x = P()->xghw;
  EXPECT_EQ(x.jKind, 3);
  EXPECT_EQ(x.usBoardCode, 0xB10);
  EXPECT_EQ(x.ulColors, 65536u);
  EXPECT_EQ(x.usColorBits, 0x565);
  EXPECT_EQ(x.usBitsPerPixel, 16);
  EXPECT_EQ(x.usStride, 2048);
  EXPECT_EQ(x.usOffscreenLines, 2048 - 768);
  EXPECT_EQ(x.usDacCode, 0x2A);
  EXPECT_EQ(x.usFrequency, 75);
  EXPECT_EQ(x.prclBackWork, &P()->hb.sbBack.rclWork);
}

TEST_F(Layout, DepthAndThreeDBuffersOnThePermediaClass) {
  Build(kPermedia2, Geometry{1024, 4096, 1024, 768, 16});
  ASSERT_TRUE(T_AssertModePattern(P(), TRUE));
  // The depth buffer: below the screen and the strip, one screen lower
  // when memory allows; 16 bits per pixel of the screen.
  ASSERT_TRUE(bZBufferCreate(P(), &P()->hb.sbDepth));
  const ScreenBuffer& d = P()->hb.sbDepth;
  EXPECT_EQ(d.rcl.top, 768 + 16 + 768);
  EXPECT_EQ(d.rcl.bottom - d.rcl.top, 768);
  ASSERT_TRUE(bAssertModeBackBuffer(P(), TRUE));
  P()->rcl3D = RECTL{0, 3000, 1024, 3100};
  // A device bitmap in the way is moved out when the buffers are made.
  HBITMAP h = Bitmap(256, 200, 9);
  ASSERT_NE(h, nullptr);
  BOOL back = FALSE, depth = TRUE, area = FALSE;
  EXPECT_FALSE(bCheck3DBuffers(P(), &back, &depth, &area));  // no depth node yet
  EXPECT_FALSE(depth);
  EXPECT_TRUE(bGet3DBuffers(P(), TRUE, TRUE));
  EXPECT_NE(P()->hb.sbDepth.poh, nullptr);
  EXPECT_NE(P()->hb.sbBack.poh, nullptr);
  EXPECT_NE(P()->hb.poh3D, nullptr);
  EXPECT_EQ(Dfb(h)->ulLocation, static_cast<ULONG>(DFB_IN_DIB));
  EXPECT_TRUE(Intact(h, 9));
  // The back buffer's surface covers its rows from the x offset.
  ASSERT_NE(P()->hb.sbBack.pso, nullptr);
  EXPECT_EQ(P()->hb.sbBack.pso->sizlBitmap.cx, 1024);
  EXPECT_EQ(P()->hb.sbBack.pso->pvScan0,
            fb_.data() + P()->hb.sbBack.rcl.top * P()->lDelta + P()->hb.sbBack.xOffset * 2);
  EXPECT_TRUE(bCheck3DBuffers(P(), &back, &depth, &area));
  EXPECT_TRUE(back && depth && area);
  // Released when no window uses them.
  EXPECT_TRUE(bGet3DBuffers(P(), FALSE, FALSE));
  EXPECT_EQ(P()->hb.sbDepth.poh, nullptr);
  EXPECT_EQ(P()->hb.sbBack.poh, nullptr);
  EXPECT_EQ(P()->hb.poh3D, nullptr);
  T_AssertModePattern(P(), FALSE);
  // A depth place outside video memory is never taken.
  P()->hb.sbDepth.rcl = RECTL{0, 4000, 1024, 4800};
  EXPECT_FALSE(bScreenBufferCreateDepth(P(), &P()->hb.sbDepth));
  // Too little memory: no place.
  Teardown();
  Build(kPermedia, Geometry{1024, 1500, 1024, 768, 16});
  EXPECT_FALSE(bZBufferCreate(P(), &P()->hb.sbDepth));
  // Other chips keep no depth buffer of their own.
  Teardown();
  Build(kTx500, Geometry{1024, 1600, 1024, 768, 16});
  EXPECT_TRUE(bZBufferCreate(P(), &P()->hb.sbDepth));
  EXPECT_TRUE(bCheck3DBuffers(P(), nullptr, &depth, &area));
}

TEST_F(Layout, BlitScratchAreasAreAlignedAndSplit) {
  Build(kTx500, Geometry{2048, 1024, 1020, 768, 8}, false);
  CalcOffScreenSizes(P());  // primary: the right area at x 1020, 1028 x 1024
  ASSERT_TRUE(TAVO_PartionizeBlitOffscreen(P()));
  const PDEV_HEAP_BLOCK& b = P()->hb;
  EXPECT_EQ(b.flBlitAreas, static_cast<ULONG>(BLIT_AREA_HALVES | BLIT_AREA_THIRDS));
  EXPECT_EQ(b.arclBlitArea[0].left, 1024);  // aligned up to 8
  EXPECT_EQ(b.arclBlitArea[0].left % 8, 0);
  EXPECT_EQ(b.arclBlitArea[0].right, 1024 - 8);
  Teardown();
  Build(kTx500, Geometry{1024, 774, 1024, 768, 8}, false);
  CalcOffScreenSizes(P());  // 6 lines: nothing to carve
  ASSERT_TRUE(TAVO_PartionizeBlitOffscreen(P()));
  EXPECT_EQ(P()->hb.flBlitAreas, 0u);
}

TEST_F(Layout, MultiBoardModeListIsBoardZerosInEngineRecords) {
  // Two boards whose miniport records are 96 bytes; board 0 has 3 modes.
  constexpr ULONG kRecord = 96;
  ULONG boards = 2, current = 1;
  std::vector<ULONG> selects;
  auto modes = [&](ULONG board) { return board == 0 ? 3u : 2u; };
  HANDLE dev = eng::CreateResponderDevice([&](ULONG code, const void* in, ULONG, void* out, ULONG out_len,
                                              ULONG* ret) -> ULONG {
    *ret = 0;
    switch (code) {
      case IOCTL_VIDEO_TAVO_QUERY_NUM_AVAIL_BOARDS: std::memcpy(out, &boards, 4); *ret = 4; return NO_ERROR;
      case IOCTL_VIDEO_TAVO_QUERY_CURRENT_BOARD: std::memcpy(out, &current, 4); *ret = 4; return NO_ERROR;
      case IOCTL_VIDEO_TAVO_SET_CURRENT_BOARD: std::memcpy(&current, in, 4); selects.push_back(current); return NO_ERROR;
      case IOCTL_VIDEO_QUERY_NUM_AVAIL_MODES: {
        const VIDEO_NUM_MODES n{modes(current), kRecord};
        std::memcpy(out, &n, sizeof n);
        *ret = sizeof n;
        return NO_ERROR;
      }
      case IOCTL_VIDEO_QUERY_AVAIL_MODES: {
        std::memset(out, 0, out_len);
        for (ULONG i = 0; i < modes(current); ++i) {
          VIDEO_MODE_INFORMATION m{};
          m.Length = sizeof m;
          m.ModeIndex = i;
          m.VisScreenWidth = 640 + 100 * i + current;
          m.NumberOfPlanes = 1;
          m.BitsPerPlane = 8;
          m.AttributeFlags = VIDEO_MODE_GRAPHICS;
          std::memcpy(static_cast<uint8_t*>(out) + i * kRecord, &m, sizeof m);
        }
        *ret = out_len;
        return NO_ERROR;
      }
    }
    return ERROR_INVALID_PARAMETER;
  });
  VIDEO_MODE_INFORMATION* list = nullptr;
  ULONG count = 0;
  ASSERT_TRUE(TAVO_GetAvailMultiBoardVideoModes(dev, &list, &count, nullptr, 2));
  ASSERT_EQ(count, 3u);
  for (ULONG i = 0; i < 3; ++i) EXPECT_EQ(list[i].VisScreenWidth, 640 + 100 * i) << i;
  EXPECT_EQ(current, 1u);  // the board current before is current again
  EXPECT_EQ(selects, (std::vector<ULONG>{0, 1, 1}));
  EngFreeMem(list);
  // More than 16 boards: refused, the current board selected again.
  boards = 17;
  EXPECT_FALSE(TAVO_GetAvailMultiBoardVideoModes(dev, &list, &count, nullptr, 17));
  EXPECT_EQ(list, nullptr);
  eng::DeleteResponderDevice(dev);
}

}  // namespace
}  // namespace displaytest

namespace {

using pdevtest::HandPdev;

class FrameHelpers : public HandPdev {};

TEST_F(FrameHelpers, FrameAddressesRoundTripAndRoundUpToTheDisplayStartAlignment) {
  Build(pdevtest::kTx500, {1024, 2048, 1024, 768, 16});
  PDEV* p = pdev_.get();
  const POINTL at{100, 37};
  const ULONG off = ulCalculateFrameAddress(p, at);
  EXPECT_EQ(off, 37u * 2048u + 200u);
  POINTL back{};
  ASSERT_EQ(pptlCalculateFrameCoordinates(p, off, &back), &back);
  EXPECT_EQ(back.x, 100);
  EXPECT_EQ(back.y, 37);
  // 500TX: 4 KB scaled by the mode select's bits 8-9.
  SetModeSelect(0, 1u << 8);
  EXPECT_EQ(ulFindNextFlipableAddress(p, 1), 0x2000u);
  EXPECT_EQ(ulFindNextFlipableAddress(p, 0x4000), 0x4000u);
  EXPECT_EQ(ulFindNextFlipableAddress(p, 0x4001), 0x6000u);
}

TEST_F(FrameHelpers, FlipAlignmentOfThePermediaClassAndNoneOnA300SX) {
  Build(pdevtest::kPermedia, {1024, 1024, 800, 600, 8});
  EXPECT_EQ(ulFindNextFlipableAddress(pdev_.get(), 9), 16u);
  Teardown();
  Build(pdevtest::kSx300, {1024, 1024, 800, 600, 8});
  EXPECT_EQ(ulFindNextFlipableAddress(pdev_.get(), 9), 9u);
  // Without a stride there is no point to give back.
  pdev_->lDelta = 0;
  POINTL pt{};
  EXPECT_EQ(pptlCalculateFrameCoordinates(pdev_.get(), 9, &pt), nullptr);
}

TEST_F(FrameHelpers, PatternCacheInvalidationMakesEveryRowMissButKeepsItsPlace) {
  Build(pdevtest::kTx500, {1024, 1024, 1024, 768, 8});
  PDEV* p = pdev_.get();
  p->hb.aPattern[0] = PatternCacheEntry{7, 0, 0, 16, 768};
  p->hb.aPattern[PATTERN_CACHE_ROWS - 1] = PatternCacheEntry{9, 2, 5, 32, 768};
  vPatCacheInvalidate(p);
  for (const PatternCacheEntry& e : p->hb.aPattern) EXPECT_EQ(e.ulBrushUnique, 0xFFFFFFFFu);
  EXPECT_EQ(p->hb.aPattern[0].x, 16);
  EXPECT_EQ(p->hb.aPattern[PATTERN_CACHE_ROWS - 1].ulXAlign, 2u);
}

}  // namespace
