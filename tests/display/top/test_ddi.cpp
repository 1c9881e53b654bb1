// The DDI's refusal of a mode change while OpenGL or the client library
// holds the chip, and the windows let go of the old PDEV.
#include <gtest/gtest.h>

#include "ddi.h"
#include "glext.h"
#include "pdev_builder.h"

namespace {

using pdevtest::LibPdev;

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

}  // namespace
