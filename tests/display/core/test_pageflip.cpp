// The display buffer switches on PDEVs over the library's records of
// simulated boards with the chip models behind them: the buffer, colour-
// space and depth switches, the overlay planes with their palette, and the
// host processor's family.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "buffers_fixture.h"
#include "hw/cpu.h"

namespace {

using displaytest::Buffers;

// ---- Host processor ----

TEST_F(Buffers, TheHostCpuFamilyComesFromCpuidUnderExceptionHandling) {
  Start("sx300.json");
  struct Case {
    ULONG family;
    bool toggles, faults;
    ULONG want_family, want_flag;
  };
  for (const Case& k : {Case{6, true, false, 6, 1}, Case{5, true, false, 5, 1}, Case{15, true, false, 5, 1},
                        Case{4, true, false, 0, 0}, Case{6, false, false, 0, 0}, Case{6, true, true, 0, 0}}) {
    hw::Cpu().family = k.family;
    hw::Cpu().id_toggles = k.toggles;
    hw::Cpu().cpuid_faults = k.faults;
    gli()->ulHostCpuFamily = gli()->ulCpuIdFlag = 77;
    vGetHostCpuId(pdev_);
    EXPECT_EQ(gli()->ulHostCpuFamily, k.want_family) << k.family << k.toggles << k.faults;
    EXPECT_EQ(gli()->ulCpuIdFlag, k.want_flag) << k.family << k.toggles << k.faults;
  }
  // Without the ID flag CPUID is never executed.
  hw::Cpu() = hw::CpuModel{};
  hw::Cpu().id_toggles = false;
  vGetHostCpuId(pdev_);
  EXPECT_EQ(hw::Cpu().cpuid_calls, 0u);
}

// ---- Display buffers ----

TEST_F(Buffers, ABufferThatDoesNotExistIsRefusedWithNothingChanged) {
  Start("delta_500tx.json");
  hw::GlintChip* c = RenderChip();
  gli()->aulDisplayBufferOffset[1] = 0;
  const hw::u32 before = Core(c, GLTAG_SUSPEND_UNTIL_FRAME_BLANK);
  EXPECT_FALSE(bGlintSelectHWBuffer(pdev_, 1, TRUE));
  EXPECT_FALSE(bGlintSelectHWBuffer(pdev_, 2, TRUE));
  EXPECT_EQ(Core(c, GLTAG_SUSPEND_UNTIL_FRAME_BLANK), before);
  EXPECT_EQ(pdev_->ulDisplayBuffer, 0u);
  // The colour-space halves are never available here.
  pdev_->ulColorSpaceBuffer = 0;
  EXPECT_FALSE(bGlintSelectCSBuffer(pdev_, 1));
  EXPECT_EQ(pdev_->ulColorSpaceBuffer, 0u);
}

// A back buffer of the screen's size gives the 500TX boards, one chip or
// two, a second display buffer that they can show; the front stays
// selectable.
TEST_F(Buffers, GlintBoardsShowTheSecondBufferTheSetUpReports) {
  for (const char* file : {"delta_500tx.json", "dual_500tx.json"}) {
    SCOPED_TRACE(file);
    Start(file, 8, true);
    EXPECT_EQ(written_["ICDInterface.MaxNumberOfDisplayBuffers"], 2u);
    ASSERT_TRUE(gli()->flFlags & GLI_SECOND_BUFFER);
    EXPECT_EQ(gli()->aulDisplayBufferOffset[0], 0u);
    EXPECT_EQ(gli()->aulDisplayBufferOffset[1], static_cast<ULONG>(kWidth * (kHeight + kStrip)));
    EXPECT_TRUE(bGlintSelectHWBuffer(pdev_, 1, TRUE));
    EXPECT_EQ(pdev_->ulDisplayBuffer, 1u);
    EXPECT_TRUE(bGlintSelectHWBuffer(pdev_, 0, TRUE));
    EXPECT_EQ(pdev_->ulDisplayBuffer, 0u);
    TearDown();
    SetUp();
  }
}

// On the PERMEDIA class the second display buffer, the local buffer and the
// 3-D area lie below the pattern strip, the local buffer where the driver
// puts its depth buffer; buffer 0 is the front at offset 0.
TEST_F(Buffers, PermediaBuffersLieBelowThePatternStrip) {
  struct Case {
    const char* file;
    ULONG bpp;
  };
  for (const Case& k : {Case{"permedia_delta.json", 8}, Case{"permedia2.json", 16}}) {
    SCOPED_TRACE(k.file);
    Start(k.file, k.bpp, true);
    const ULONG s = static_cast<ULONG>(pdev_->lPixelShift);
    const ULONG W = kWidth, H = kHeight, lb_lines = (2 * H) >> s;
    ASSERT_EQ(gli()->flFlags & GLI_PERMEDIA_BACK, GLI_PERMEDIA_BACK);
    EXPECT_EQ(gli()->aulDisplayBufferOffset[0], 0u);
    EXPECT_EQ(gli()->aulDisplayBufferOffset[1], (H + kStrip) * W);
    const ULONG lb_line = H + kStrip + H;
    EXPECT_EQ(gli()->ulLBOffset, (lb_line * W / 2) << s);
    EXPECT_EQ(pdev_->rcl3D.top, static_cast<LONG>(lb_line + lb_lines));
    EXPECT_EQ(gli()->ul3DOffset, ((lb_line + lb_lines) * W) >> (2 - s));
    ScreenBuffer depth{};
    ASSERT_TRUE(bZBufferCreate(pdev_, &depth));
    EXPECT_EQ(depth.rcl.top, static_cast<LONG>(lb_line));
    // The chip is given the front's base for buffer 0, the back's for 1.
    hw::GlintChip* c = RenderChip();
    ASSERT_TRUE(bGlintSelectHWBuffer(pdev_, 1, TRUE));
    EXPECT_EQ(Core(c, GLTAG_SUSPEND_UNTIL_FRAME_BLANK), ((H + kStrip) * W) >> (3 - s));
    ASSERT_TRUE(bGlintSelectHWBuffer(pdev_, 0, TRUE));
    EXPECT_EQ(Core(c, GLTAG_SUSPEND_UNTIL_FRAME_BLANK), 0u);
    EXPECT_EQ(pdev_->ulDisplayBuffer, 0u);
    TearDown();
    SetUp();
  }
}

TEST_F(Buffers, PermediaBoardsTakeTheScreenBaseInEightByteUnits) {
  Start("permedia_delta.json", 16);
  hw::GlintChip* c = RenderChip();
  gli()->aulDisplayBufferOffset[1] = 1024 * 768;
  // With the wait flag the chip switches at the frame blank (tag 0x18F).
  ASSERT_TRUE(bGlintSelectHWBuffer(pdev_, 1, TRUE));
  EXPECT_EQ(Core(c, GLTAG_SUSPEND_UNTIL_FRAME_BLANK), (1024u * 768) >> 2);
  EXPECT_EQ(pdev_->ulDisplayBuffer, 1u);
  // Without it the screen base register is written at once.
  ASSERT_TRUE(bGlintSelectHWBuffer(pdev_, 0, FALSE));
  EXPECT_EQ(c->Peek(GLINT_VTG_BASE, 4), gli()->aulDisplayBufferOffset[0] >> 2);
  EXPECT_EQ(pdev_->ulDisplayBuffer, 0u);
  // A pixel of no power-of-two size has no such offset.
  pdev_->lPixelShift = -1;
  EXPECT_FALSE(bGlintSelectHWBuffer(pdev_, 1, TRUE));
  EXPECT_EQ(pdev_->ulDisplayBuffer, 0u);
}

TEST_F(Buffers, GlintBoardsSelectTheScanOutByTagOrRegister) {
  Start("delta_500tx.json");
  hw::GlintChip* c = RenderChip();
  gli()->aulDisplayBufferOffset[1] = 0x1000;
  // Double-buffered scan-out: the frame-blank tag with the wait code.
  gli()->flFlags |= GLI_DOUBLE_BUFFERED2;
  ASSERT_TRUE(bGlintSelectHWBuffer(pdev_, 1, TRUE));
  EXPECT_EQ(Core(c, GLTAG_SUSPEND_UNTIL_FRAME_BLANK), (1u | 2u << 21) << 9);
  ASSERT_TRUE(bGlintSelectHWBuffer(pdev_, 0, FALSE));
  EXPECT_EQ(Core(c, GLTAG_SUSPEND_UNTIL_FRAME_BLANK), (0u | 3u << 21) << 9);
  // Without a double-buffered mode the second buffer needs a flip row of
  // the back buffer; a board without one cannot show it.
  gli()->flFlags &= ~GLI_DOUBLE_BUFFERED2;
  EXPECT_FALSE(bGlintSelectHWBuffer(pdev_, 1, TRUE));
  ASSERT_TRUE(bGlintSelectHWBuffer(pdev_, 0, TRUE));
  EXPECT_EQ(Core(c, GLTAG_SUSPEND_UNTIL_FRAME_BLANK), 0x80000000u);
  EXPECT_EQ(pdev_->ulDisplayBuffer, 0u);
  // With a back buffer below the screen the chip is given its row.
  pdev_->hb.sbBack.rcl = RECTL{0, 784, 1024, 784 + 768};
  const ULONG row = ulCalcFlipRow(pdev_, POINTL{0, 784});
  ASSERT_NE(row, 0u);
  ASSERT_TRUE(bGlintSelectHWBuffer(pdev_, 1, TRUE));
  EXPECT_EQ(Core(c, GLTAG_SUSPEND_UNTIL_FRAME_BLANK), row | 0x80000000u);
  EXPECT_EQ(pdev_->ulDisplayBuffer, 1u);
}

TEST_F(Buffers, A300SXSwitchesTheDisplayDirectlyOrThroughTheRetraceAction) {
  Start("sx300.json");
  hw::GlintChip* c = RenderChip();
  gli()->aulDisplayBufferOffset[1] = 0x1000;
  gli()->flFlags |= GLI_DOUBLE_BUFFERED2;
  ASSERT_TRUE(bGlintSelectHWBuffer(pdev_, 1, FALSE));
  EXPECT_EQ(c->Peek(GLINT_VTG_SERIAL_CLK, 4) & 8, 8u);
  ASSERT_TRUE(bGlintSelectHWBuffer(pdev_, 0, FALSE));
  EXPECT_EQ(c->Peek(GLINT_VTG_SERIAL_CLK, 4) & 8, 0u);

  // With the DMA queue the interrupt routine switches at the next retrace.
  InterruptCmdBuf icb{};
  gli()->pInterruptCmdBuf = &icb;
  *pdev_->pulBoardStatus |= GBS_QUEUE;
  c->Poke(GLINT_INT_ENABLE, 4, 0x1);
  ASSERT_TRUE(bGlintSelectHWBuffer(pdev_, 1, FALSE));
  EXPECT_EQ(icb.ulAction, static_cast<ULONG>(ICB_ACTION_SHOW_BUFFER_1));
  EXPECT_TRUE(icb.lFlags & ICB_FLAG_ACTION);
  EXPECT_EQ(c->Peek(GLINT_INT_ENABLE, 4), 0x11u);
  // A second change in the same frame neither overwrites nor loses the
  // first: it waits for it, and is refused when the retrace never comes.
  EXPECT_FALSE(bGlintSelectHWBuffer(pdev_, 0, FALSE));
  EXPECT_EQ(icb.ulAction, static_cast<ULONG>(ICB_ACTION_SHOW_BUFFER_1));
  EXPECT_EQ(pdev_->ulDisplayBuffer, 1u);
  // Once the routine has run it, the next change is queued.
  icb.lFlags = icb.lFlags & ~ICB_FLAG_ACTION;
  ASSERT_TRUE(bGlintSelectHWBuffer(pdev_, 0, FALSE));
  EXPECT_EQ(icb.ulAction, static_cast<ULONG>(ICB_ACTION_SHOW_BUFFER_0));
  gli()->pInterruptCmdBuf = nullptr;
}

TEST_F(Buffers, TheFrameBufferDepthGoesToEachChipsOwnRegister) {
  Start("delta_500tx.json");
  vGlintChangeFBDepth(pdev_, 1);
  EXPECT_EQ(Core(RenderChip(), GLTAG_PIXEL_SIZE), 1u);
  EXPECT_EQ(gli()->ulDepthShift, 1u);
  EXPECT_EQ(gli()->ulReadMode, gli()->aulDepth[1][0]);
  TearDown();
  Start("permedia_delta.json");
  vGlintChangeFBDepth(pdev_, 2);
  EXPECT_EQ(Core(RenderChip(), GLTAG_FB_READ_PIXEL), 2u);
  TearDown();
  Start("sx300.json");
  vGlintChangeFBDepth(pdev_, 0);
  EXPECT_EQ(RenderChip()->Peek(GLINT_FB_MODE_SEL, 4) & 6, gli()->aulDepth[0][1]);
}

TEST_F(Buffers, LeavingTheModeRestoresTheDepthOfTheMode) {
  Start("delta_500tx.json");
  ASSERT_TRUE(pdev_->ul3DCaps & CAPS3D_PRESENT);
  // Something (OpenGL) left the chip reading 32-bit pixels.
  vGlintChangeFBDepth(pdev_, 2);
  ASSERT_EQ(Core(RenderChip(), GLTAG_PIXEL_SIZE), 0u);
  vAssertModeGlint(pdev_, FALSE);
  EXPECT_EQ(gli()->ulDepthShift, 0u);
  EXPECT_EQ(Core(RenderChip(), GLTAG_PIXEL_SIZE), 2u);
  EXPECT_EQ(gli()->ulReadMode, gli()->aulDepth[0][0]);
}

// ---- Overlay planes ----

struct FillLog {
  std::vector<RECTL> rects;
  std::vector<ULONG> colors;
};
FillLog g_fills;
BOOL bRecordFill(SURFOBJ*, RECTL* prcl, BRUSHOBJ* pbo, POINTL*, ULONG) {
  g_fills.rects.push_back(*prcl);
  g_fills.colors.push_back(pbo ? pbo->iSolidColor : 0);
  return TRUE;
}

TEST_F(Buffers, TheOverlayNeedsTrueColourAndARamdacThatSwitchesIt) {
  // 8 bits per pixel: nothing changes.
  Start("sx300.json");
  EXPECT_EQ(bGlintSetOverlayMode(pdev_, 1, 0x5A), 0u);
  EXPECT_FALSE(Dac()->Overlay().on);
  EXPECT_EQ(gli()->ulOverlayMode, 0u);
  TearDown();
  // True colour, but without the overlay fill: refused with nothing
  // changed.
  Start("sx300.json", 32);
  pdev_->fn.pfnRectDrawSingle = nullptr;
  const ULONG mask = gli()->ulGdiWriteMask;
  EXPECT_EQ(bGlintSetOverlayMode(pdev_, 1, 0x5A), 0u);
  EXPECT_FALSE(Dac()->Overlay().on);
  EXPECT_EQ(gli()->ulGdiWriteMask, mask);
  EXPECT_TRUE(cluts_.empty());
  TearDown();
  // The RGB640's overlay slot cannot switch the planes on.
  Start("dual_500tx.json", 32);
  pdev_->fn.pfnRectDrawSingle = bRecordFill;
  g_fills = {};
  EXPECT_EQ(bGlintSetOverlayMode(pdev_, 1, 0x5A), 0u);
  EXPECT_TRUE(g_fills.rects.empty());
}

TEST_F(Buffers, SwitchingTheOverlayOnFillsTheKeyLoadsWhiteAndMasksTheTopByte) {
  Start("sx300.json", 32);
  pdev_->fn.pfnRectDrawSingle = bRecordFill;
  g_fills = {};
  hw::GlintChip* c = RenderChip();
  ASSERT_EQ(bGlintSetOverlayMode(pdev_, 1, 0x5A), static_cast<ULONG>(TRUE));
  ASSERT_EQ(g_fills.rects.size(), 1u);
  const RECTL& r = g_fills.rects[0];
  EXPECT_EQ(r.right, pdev_->rclMemory.right - pdev_->rclMemory.left);
  EXPECT_EQ(r.bottom, pdev_->rclMemory.bottom - pdev_->rclMemory.top);
  EXPECT_EQ(g_fills.colors[0], 0x5A000000u);
  const hw::Ramdac::OverlayState o = Dac()->Overlay();
  EXPECT_TRUE(o.on);
  EXPECT_EQ(o.key, 0x5A);
  EXPECT_EQ(o.mask, 0xFF);
  EXPECT_EQ(o.misc, 3);
  EXPECT_EQ(gli()->ulOverlayMode, 1u);
  EXPECT_EQ(pdev_->ulOverlayFlag, 1u);
  // GDI keeps off the overlay byte from now on.
  EXPECT_EQ(gli()->ulGdiWriteMask, 0x00FFFFFFu);
  EXPECT_EQ(c->Peek(GLINT_FB_GC_COLOR_MASK, 4), 0x00FFFFFFu);
  EXPECT_EQ(Core(c, GLTAG_FB_HW_WRITE_MASK), 0x00FFFFFFu);
  // The overlay palette: 256 white entries.
  ASSERT_EQ(cluts_.size(), 1u);
  ASSERT_EQ(cluts_[0].size(), 4u + 4 * 256);
  const auto* clut = reinterpret_cast<const VIDEO_CLUT*>(cluts_[0].data());
  EXPECT_EQ(clut->NumEntries, 256);
  EXPECT_EQ(clut->FirstEntry, 0);
  for (ULONG i = 0; i < 256; ++i) {
    ULONG e;
    std::memcpy(&e, cluts_[0].data() + 4 + 4 * i, 4);
    ASSERT_EQ(e, 0x00FFFFFFu) << i;
  }

  // Switching off succeeds and gives GDI every plane again.
  EXPECT_EQ(bGlintSetOverlayMode(pdev_, 0, 0x5A), static_cast<ULONG>(TRUE));
  EXPECT_FALSE(Dac()->Overlay().on);
  EXPECT_EQ(pdev_->ulOverlayFlag, 0u);
  EXPECT_EQ(gli()->ulGdiWriteMask, 0xFFFFFFFFu);
  EXPECT_EQ(c->Peek(GLINT_FB_GC_COLOR_MASK, 4), 0xFFFFFFFFu);
}

TEST_F(Buffers, AnOverlayPaletteRequestMustLieInTheRecordAndThePalette) {
  Start("sx300.json", 32);
  std::vector<ULONG> buf(1 + 256, 0x00112233);
  auto* clut = reinterpret_cast<VIDEO_CLUT*>(buf.data());
  struct Case {
    USHORT n, first;
    ULONG cj;
    BOOL ok;
  };
  for (const Case& k : {Case{256, 0, 1028, TRUE}, Case{16, 240, 68, TRUE}, Case{257, 0, 1032, FALSE},
                        Case{17, 240, 72, FALSE}, Case{16, 256, 68, FALSE}, Case{16, 0, 67, FALSE},
                        Case{0, 0, 4, FALSE}, Case{1, 0, 3, FALSE}}) {
    clut->NumEntries = k.n;
    clut->FirstEntry = k.first;
    cluts_.clear();
    EXPECT_EQ(bGlintLoadOverlayPalette(pdev_, clut, k.cj), k.ok) << k.n << " " << k.first << " " << k.cj;
    if (k.ok) {
      ASSERT_EQ(cluts_.size(), 1u);
      EXPECT_EQ(cluts_[0].size(), 4u + 4 * k.n);
    } else {
      EXPECT_TRUE(cluts_.empty());
    }
  }
  // Only in true-colour modes.
  pdev_->flColorMaskUnion = 0xFF;
  clut->NumEntries = 1;
  clut->FirstEntry = 0;
  EXPECT_FALSE(bGlintLoadOverlayPalette(pdev_, clut, 8));
}

}  // namespace
