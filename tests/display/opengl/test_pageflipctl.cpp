// The page-flip control of an OpenGL window: refused without the
// capability, while DirectDraw flips or in a state it does not know; a
// refused switch leaves the window as it was; leaving shows the front
// buffer again; and the drawables run in order, a refused step undone.
#include <gtest/gtest.h>

#include "buffers_fixture.h"
#include "oglwindow.h"

namespace {

using displaytest::Buffers;

// A window of the PDEV in a double-buffer mode.
OglWindow Window(PDEV* ppdev, ULONG ulDBMode) {
  OglWindow w{};
  w.ppdev = ppdev;
  w.ulDBMode = ulDBMode;
  return w;
}

TEST_F(Buffers, PageFlippingIsRefusedWithoutTheCapabilityOrWhileDirectDrawFlips) {
  Start("default.json", 32);
  OglWindow w = Window(pdev_, OGLDB_BLIT);
  pdev_->ul3DCaps &= ~CAPS3D_PAGE_FLIPPING;
  EXPECT_EQ(GlintEnablePageFlip(pdev_, &w, TRUE), PAGEFLIP_REFUSED);
  pdev_->ul3DCaps |= CAPS3D_PAGE_FLIPPING;
  pdev_->cDdPrimary = 1;
  EXPECT_EQ(GlintEnablePageFlip(pdev_, &w, TRUE), PAGEFLIP_REFUSED);
  pdev_->cDdPrimary = 0;
  EXPECT_EQ(w.flPending, 0u);
  // A window already flipping only turns the GDI mirroring on; any state
  // other than 1 or 2 is refused.
  w.ulDBMode = 2;
  EXPECT_EQ(GlintEnablePageFlip(pdev_, &w, TRUE), PAGEFLIP_ENABLED);
  EXPECT_EQ(pbs_->ulGdiMirroring & 1, 1u);
  w.ulDBMode = 0;
  EXPECT_EQ(GlintEnablePageFlip(pdev_, &w, TRUE), PAGEFLIP_REFUSED);
  EXPECT_EQ(GlintDisablePageFlip(pdev_, &w), PAGEFLIP_REFUSED);
  w.ulDBMode = 1;
  EXPECT_EQ(GlintDisablePageFlip(pdev_, &w), PAGEFLIP_DISABLED);
  EXPECT_EQ(pbs_->ulGdiMirroring & 1, 0u);
}

TEST_F(Buffers, ARefusedSwitchIntoPageFlippingLeavesTheWindowAsItWas) {
  Start("default.json", 32);
  pdev_->ul3DCaps |= CAPS3D_PAGE_FLIPPING;
  OglWindow w = Window(pdev_, OGLDB_BLIT);
  // The drawables cannot switch double write on yet, nor copy the
  // non-client area: both refusals keep the flip flags.
  for (BOOL keep : {TRUE, FALSE}) {
    w.flPending = keep ? 0u : 1u;
    EXPECT_EQ(GlintEnablePageFlip(pdev_, &w, keep), PAGEFLIP_REFUSED);
    EXPECT_EQ(w.flPending, keep ? 0u : 1u);
    EXPECT_EQ(w.pfnVerifyDB, nullptr);
  }
}

TEST_F(Buffers, LeavingPageFlippingShowsTheFrontBufferAgain) {
  Start("default.json", 32);
  OglWindow w = Window(pdev_, OGLDB_PAGEFLIP);
  w.flPending = 1;
  w.bBackShown = 1;
  ASSERT_EQ(GlintDisablePageFlip(pdev_, &w), PAGEFLIP_DISABLED);
  EXPECT_EQ(w.flPending, 0u);
  EXPECT_EQ(w.bBackShown, 0u);
  EXPECT_EQ(w.pfnVerifyDB, &vVerifyBlitDB);
  EXPECT_EQ(pdev_->psbCurrent, &pdev_->sbFront);
  EXPECT_EQ(pdev_->psbCurrentBack, &pdev_->hb.sbBack);
}

// The page-flip control runs the OpenGL drawables themselves (no layer
// services table is needed): a refusal of the flip step undoes the double
// write switched on before it; the switch in flips the window, keeps its
// pending copy and gives it the blit strategy; the switch out ends double
// write and page flipping and gives the strategy again.
TEST_F(Buffers, PageFlippingRunsTheDrawablesAndUndoesARefusedStep) {
  Start("default.json", 32);
  pdev_->ul3DCaps |= CAPS3D_PAGE_FLIPPING;
  gli()->flFlags |= GLI_DISPLAY_SELECT | GLI_DOUBLE_BUFFERED;
  pdev_->pServices = nullptr;
  OglWindow w = Window(pdev_, OGLDB_BLIT);
  // The client library holds a context: the flip step refuses.
  pdev_->lVxrlibContext = 0;
  EXPECT_EQ(GlintEnablePageFlip(pdev_, &w, TRUE), PAGEFLIP_REFUSED);
  EXPECT_EQ(w.bDoubleWrite, 0u);
  EXPECT_EQ(w.flPending, 0u);
  EXPECT_EQ(w.ulDBMode, static_cast<ULONG>(OGLDB_BLIT));
  EXPECT_EQ(w.pfnVerifyDB, nullptr);

  pdev_->lVxrlibContext = -1;
  ASSERT_EQ(GlintEnablePageFlip(pdev_, &w, TRUE), PAGEFLIP_ENABLED);
  EXPECT_EQ(w.ulDBMode, static_cast<ULONG>(OGLDB_PAGEFLIP));
  EXPECT_EQ(w.bDoubleWrite, 1u);
  EXPECT_EQ(w.flPending & 1, 1u);
  EXPECT_EQ(w.pfnVerifyDB, &vVerifyBlitDB);

  w.pfnVerifyDB = nullptr;
  pdev_->ulExtendedPageFlip = 1;
  ASSERT_EQ(GlintDisablePageFlip(pdev_, &w), PAGEFLIP_DISABLED);
  EXPECT_EQ(w.ulDBMode, static_cast<ULONG>(OGLDB_BLIT));
  EXPECT_EQ(w.bDoubleWrite, 0u);
  EXPECT_EQ(w.flPending, 0u);
  EXPECT_EQ(w.pfnVerifyDB, &vVerifyBlitDB);
  vInstallLayerServices(pdev_);
}

}  // namespace
