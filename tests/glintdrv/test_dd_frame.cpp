// DirectDraw's enable on a booted 500TX board: the frame time measured over
// the video timing of the chip model (12 frames divided by 13, the stored
// period short of a frame) and the flip alignment of the frame-buffer mode
// select.
#include "ddint.h"
#include "pdev_builder.h"

namespace {

class DdFrame : public pdevtest::EnabledPdev {};

TEST_F(DdFrame, TheFrameTimeIsTwelveThirteenthsOfTheModelsFrame) {
  Boot(false);
  PDEV* p = pdev_;
  ASSERT_TRUE(bDdTxMxClass(p));
  ASSERT_TRUE(p->ulMmioCaps & 0xAu);
  ASSERT_TRUE(bEnableDirectDraw(p));
  const DDSTATE& d = p->DdState;
  EXPECT_TRUE(d.flDirectDraw & DDRAW_ENABLED);
  EXPECT_EQ(d.ulFlipAlign, ulFlipAlignment(p));
  EXPECT_GE(d.ulFlipAlign, 4096u);
  hw::GlintChip* lead = nullptr;
  for (hw::GlintChip* c : hw::GlintModel(hw::M().Glint())->chips)
    if (!c->IsFrontEnd() && !lead) lead = c;
  ASSERT_NE(lead, nullptr);
  LONGLONG freq = 0;
  EngQueryPerformanceFrequency(&freq);
  const long double frame = static_cast<long double>(lead->frame_ns) * freq / 1e9L;
  const long double want = frame * 12 / 13;
  EXPECT_NEAR(static_cast<long double>(d.llFramePeriod), want, 2.0L);
  EXPECT_LT(static_cast<long double>(d.llFramePeriod), frame);
}

}  // namespace
