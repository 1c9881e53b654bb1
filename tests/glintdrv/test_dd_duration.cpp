// The overlay chips' frame-time measurement on a booted 500TX board: the
// shortest single frame of the chip model's video timing, plus one tick
// (a whole frame, unlike the 12/13 the TX/MX flips use).
#include "ddint.h"
#include "pdev_builder.h"

namespace {

class DdDuration : public pdevtest::EnabledPdev {};

TEST_F(DdDuration, TheShortestFramePlusOne) {
  Boot(false);
  PDEV* p = pdev_;
  hw::GlintChip* lead = nullptr;
  for (hw::GlintChip* c : hw::GlintModel(hw::M().Glint())->chips)
    if (!c->IsFrontEnd() && !lead) lead = c;
  ASSERT_NE(lead, nullptr);
  LONGLONG freq = 0;
  EngQueryPerformanceFrequency(&freq);
  const long double frame = static_cast<long double>(lead->frame_ns) * freq / 1e9L;
  p->DdState.llFramePeriod = 0;
  vGetDisplayDuration(p);
  EXPECT_NEAR(static_cast<long double>(p->DdState.llFramePeriod), frame + 1, 1.0L) << frame;
  EXPECT_GT(static_cast<long double>(p->DdState.llFramePeriod), frame * 12 / 13 + 2);
}

}  // namespace
