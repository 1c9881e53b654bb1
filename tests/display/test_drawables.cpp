// The OpenGL drawables while no OpenGL window exists: a mirroring call
// that reaches no screen surface lets the caller draw (flag bit 0, FALSE)
// and leaves the re-entry guard clear, the pixel-format entries decline, no
// window uses a back or depth buffer, and the screen-to-screen copy moves
// overlapping rows right.
#include "pdev_fixture.h"

namespace displaytest {
namespace {

class Drawables : public PdevTest {};

TEST_F(Drawables, MirroringLeavesMemoryOnlyCallsToTheCallerAndClearsTheGuard) {
  Build(kTx500, Geometry{64, 64, 64, 32, 8});
  ASSERT_TRUE(bSurfaceCreateFront(P()));
  SURFOBJ* screen = P()->sbFront.pso;
  SURFOBJ dib{};
  dib.iType = STYPE_BITMAP;
  for (SURFOBJ* target : {&dib}) {
    ULONG fl = 0;
    auto check = [&](BOOL r) {
      EXPECT_FALSE(r);
      EXPECT_EQ(fl & SWBC_NOT_MIRRORED, SWBC_NOT_MIRRORED);
      EXPECT_EQ(pbs_->ulMirroringGuard, 0u);
      fl = 0;
    };
    check(bSWBC_DrvBitBlt(P(), DC_TRIVIAL, &fl, target, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, 0xF0F0));
    check(bSWBC_DrvCopyBits(P(), DC_TRIVIAL, &fl, target, &dib, nullptr, nullptr, nullptr, nullptr));
    check(bSWBC_DrvFillPath(P(), DC_RECT, &fl, target, nullptr, nullptr, nullptr, nullptr, 0x0D0D, 0));
    check(bSWBC_DrvLineTo(P(), DC_RECT, &fl, target, nullptr, nullptr, 0, 0, 5, 5, nullptr, 0x0D0D));
    check(bSWBC_DrvPaint(P(), DC_COMPLEX, &fl, target, nullptr, nullptr, nullptr, 0x0D0D));
    check(bSWBC_DrvStretchBlt(P(), DC_TRIVIAL, &fl, nullptr, target, &dib, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr, 3));
    check(bSWBC_DrvStrokePath(P(), 0, &fl, nullptr, target, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x0D0D));
    check(bSWBC_DrvTextOut(P(), DC_TRIVIAL, &fl, target, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, 0x0D0D));
  }
  EXPECT_EQ(DrvDescribePixelFormat(P(), 1, 40, nullptr), 0);
  EXPECT_FALSE(DrvSetPixelFormat(screen, 1, nullptr));
  EXPECT_FALSE(DrvSwapBuffers(screen, nullptr));
  EXPECT_FALSE(bBackBufferUsed(P()));
  EXPECT_FALSE(bZBufferUsed(P()));
  EXPECT_FALSE(bEnableDoubleWrite(P(), nullptr));
  EXPECT_FALSE(bEnablePageflipMode(nullptr));
  bSurfaceDestroyFront(P());
}

TEST_F(Drawables, ScreenToScreenCopyHandlesOverlapAndRefusesOutsideMemory) {
  Build(kTx500, Geometry{16, 16, 16, 8, 8});
  for (size_t i = 0; i < fb_.size(); ++i) fb_[i] = static_cast<uint8_t>(i);
  const std::vector<uint8_t> before = fb_;
  // Down by one line over itself: every row gets the row above's old bytes.
  RECTL r{0, 1, 16, 9};
  POINTL p{0, 0};
  vGlintCopyScrn2Scrn(P(), &r, &p);
  for (LONG y = 1; y < 9; ++y)
    for (LONG x = 0; x < 16; ++x) ASSERT_EQ(fb_[y * 16 + x], before[(y - 1) * 16 + x]) << x << "," << y;
  const std::vector<uint8_t> after = fb_;
  RECTL out{0, 10, 16, 17};
  vCopyScrn2Scrn_HW(P(), &out, &p);
  EXPECT_EQ(fb_, after);
}

}  // namespace
}  // namespace displaytest
