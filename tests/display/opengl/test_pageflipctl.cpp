// The page-flip control of an OpenGL window: refused without the
// capability, while DirectDraw flips or in a state it does not know; a
// refused switch leaves the window as it was; leaving shows the front
// buffer again; and the drawables run through the PDEV's layer services.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// The core reaches the drawables only through the PDEV's layer services:
// a table of its own shows each control called in its order and the
// strategy installed from the table; without a table the flip is refused
// and the window left as it was.
std::vector<std::string> gCalls;
VOID FakeStrategy(PDEV*, OglWindow*) {}
const LAYERSERVICES kRecording = {
    .pfnBackBufferUsed = nullptr,
    .pfnZBufferUsed = nullptr,
    .pfnInitKTXExtension = nullptr,
    .pfnCopyNonClientScreenBuffer = [](PDEV*, WNDOBJ*, ULONG) -> BOOL { return gCalls.push_back("copy"), TRUE; },
    .pfnEnableDoubleWrite = [](PDEV*, OglWindow*) -> BOOL { return gCalls.push_back("double on"), TRUE; },
    .pfnDisableDoubleWrite = [](PDEV*, OglWindow*) { gCalls.push_back("double off"); },
    .pfnEnablePageflipMode = [](OglWindow*) -> BOOL { return gCalls.push_back("flip on"), TRUE; },
    .pfnDisablePageflipMode = [](OglWindow*) { gCalls.push_back("flip off"); },
    .pfnExchangeBuffers = [](PDEV*, ULONG) -> BOOL { return gCalls.push_back("exchange"), TRUE; },
    .pfnUpdateNegBackbufferRects = [](PDEV*, OglWindow*, RECTL*, ULONG) -> BOOL {
      return gCalls.push_back("rects"), TRUE;
    },
    .pfnVerifyBlitDB = FakeStrategy,
    .pfnSetMXClockSelect = nullptr,
    .pfnGetDoubleWrite = nullptr,
    .pfnSetDoubleWrite = nullptr,
    .pfnPageFlipModeUpdate = nullptr,
    .pfnDdEscape = nullptr,
    .pReplay = nullptr,
    .pfnPixelFormatsChanged = nullptr,
};

TEST_F(Buffers, PageFlippingRunsTheDrawablesThroughTheLayerServices) {
  Start("default.json", 32);
  pdev_->ul3DCaps |= CAPS3D_PAGE_FLIPPING;
  OglWindow w = Window(pdev_, OGLDB_BLIT);
  pdev_->pServices = nullptr;
  EXPECT_EQ(GlintEnablePageFlip(pdev_, &w, FALSE), PAGEFLIP_REFUSED);
  EXPECT_EQ(w.pfnVerifyDB, nullptr);
  w.ulDBMode = 2;
  w.bBackShown = 1;
  EXPECT_EQ(GlintDisablePageFlip(pdev_, &w), PAGEFLIP_REFUSED);
  EXPECT_EQ(w.bBackShown, 1u);

  gCalls.clear();
  pdev_->pServices = &kRecording;
  w.ulDBMode = 1;
  ASSERT_EQ(GlintEnablePageFlip(pdev_, &w, FALSE), PAGEFLIP_ENABLED);
  EXPECT_EQ(w.pfnVerifyDB, &FakeStrategy);
  w.ulDBMode = 2;
  w.bDoubleWrite = 1;
  pdev_->ulExtendedPageFlip = 1;
  w.pfnVerifyDB = nullptr;
  ASSERT_EQ(GlintDisablePageFlip(pdev_, &w), PAGEFLIP_DISABLED);
  EXPECT_EQ(w.pfnVerifyDB, &FakeStrategy);
  // The covered parts go from the shown buffer to the hidden one before the
  // exchange brings the shown picture to display buffer 0.
  EXPECT_EQ(gCalls, (std::vector<std::string>{"copy", "double on", "flip on", "rects", "exchange", "double off",
                                              "flip off"}));
  vInstallLayerServices(pdev_);
}

}  // namespace
