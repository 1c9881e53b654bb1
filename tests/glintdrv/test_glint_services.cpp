// The services the core calls on the OpenGL side, with their least
// behaviour: the MX clock select, the hand-over on every board, and the
// refusals of a mode change while OpenGL or the client library holds the
// chip.
#include "glext.h"
#include "ddi.h"
#include "pdev_fixture.h"

namespace {

using glintdrv::LibPdev;

TEST_F(LibPdev, MxClockSelectAsksTheMiniportOnlyForAChange) {
  Open("default.json");
  Init();
  const GlintInfo* gli = pdev_->pGLInfo;
  EXPECT_EQ(gli->ulMXClock, 0x10000u);
  EXPECT_TRUE(bSetMXClockSelect_GL(pdev_, 0, 0x10000));  // the mode the board has
  EXPECT_EQ(Sent(IOCTL_VIDEO_TAVO_MX_CLOCK_SELECT), 0u);
  EXPECT_TRUE(bSetMXClockSelect_GL(pdev_, 0, 0x20000));
  EXPECT_EQ(Sent(IOCTL_VIDEO_TAVO_MX_CLOCK_SELECT), 1u);
  EXPECT_EQ(last_word_, 0x20000u);
  EXPECT_EQ(gli->ulMXClock, 0x20000u);
  EXPECT_FALSE(bSetMXClockSelect_GL(pdev_, 0, 0x30000));  // not a clock mode
  EXPECT_EQ(Sent(IOCTL_VIDEO_TAVO_MX_CLOCK_SELECT), 1u);
}

TEST_F(LibPdev, MxClockSelectIsForTheMxOnly) {
  Open("sx300.json");
  Init();
  EXPECT_FALSE(bSetMXClockSelect_GL(pdev_, 0, 0x20000));
  EXPECT_EQ(Sent(IOCTL_VIDEO_TAVO_MX_CLOCK_SELECT), 0u);
}

TEST_F(LibPdev, ModeChangeWaitsForOpenGLAndTheClientLibrary) {
  Open("sx300.json");
  Init();
  PDEV other{};
  BOARDSET other_set{};
  other.pbs = &other_set;
  ASSERT_TRUE(bEnableGlintExt(pdev_));
  pdev_->pGlintExt->cActiveWindows = 1;
  EXPECT_FALSE(DrvResetPDEV(pdev_, &other));
  pdev_->pGlintExt->cActiveWindows = 0;
  OGLWINDOW window{};
  window.ppdev = pdev_;
  pdev_->pGlintExt->pWindows = &window;
  pdev_->lVxrlibContext = lAllocateVOXARlibCtxt_GL(pdev_);
  ASSERT_GE(pdev_->lVxrlibContext, 0);
  EXPECT_FALSE(DrvResetPDEV(pdev_, &other));
  EXPECT_EQ(window.ppdev, nullptr);  // the windows no longer point at the old PDEV
  lFreeVOXARlibCtxt_GL(pdev_);
  EXPECT_TRUE(DrvResetPDEV(pdev_, &other));
  EXPECT_EQ(other_set.ulDisplayUniqueness, pbs_->ulDisplayUniqueness + 1);
  pdev_->pGlintExt->pWindows = nullptr;
}

// An OpenGL escape without a surface names no board: not handled.
TEST_F(LibPdev, OpenGLEscapesAreDeclined) {
  Open("sx300.json");
  ULONG in = 0, out = 0;
  EXPECT_EQ(GlEscape(nullptr, 0x1100, 4, &in, 4, &out), 0u);
  EXPECT_EQ(pdev_->fn.pfnOpenGLEscape, &GlEscape);
}

}  // namespace

namespace {

using glintdrv::EnabledPdev;

// The viewable scanline sets the display start outright: the line at or
// above the one asked that starts on the scan-out's 4 KB alignment (4
// lines of 1024 bytes at 1024x768x8 on the default machine's MX), never
// past the last start that keeps the screen in the 8 MB frame (line 7424).
TEST_F(EnabledPdev, ViewableScanlineSetsTheDisplayStartOnTheScanOutAlignment) {
  Boot(true, {}, false);
  auto* reg = reinterpret_cast<PULONG>(static_cast<uint8_t*>(pdev_->pvCtrlRegs0) + GLINT_VTG_FRAME_ROW_ADDR);
  struct Case {
    ULONG line;
    ULONG base;
    LONG kept;
  };
  for (const Case& c : {Case{100, 25, 100}, Case{103, 25, 103}, Case{16, 4, 16}, Case{0, 0, 0}, Case{3, 0, 3},
                        Case{7423, 1855, 7423}, Case{7424, 1856, 7424}, Case{0xFFFFFFFF, 1856, 7424}}) {
    WRITE_REGISTER_ULONG(reg, 0x55);
    vSetViewableScanline(pdev_, c.line);
    EXPECT_EQ(READ_REGISTER_ULONG(reg), c.base) << c.line;
    EXPECT_EQ(pdev_->lDisplayStartLine, c.kept) << c.line;
  }
}

}  // namespace
