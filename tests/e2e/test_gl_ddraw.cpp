// DirectDraw against OpenGL page flipping, end to end: the first primary
// surface DirectDraw asks for takes a page-flipping window out of page flip
// at once (the chip shows display buffer 0 again), the count stays while
// the primary is destroyed, and only the end of the DirectDraw object
// (DrvDisableDirectDraw) lets the window flip again at its next change. A
// window flips when its swap shows the other display buffer.
#include <memory>

#include "ddsim.h"
#include "engwnd.h"
#include "gl_stack.h"

namespace {

using gltest::GlStack;

class GlDdTest : public GlStack {
 protected:
  void SetUp() override {
    Boot();
    dd_client_ = NewProcess("ddraw client");
  }
  void TearDown() override {
    dd_.reset();
    GlStack::TearDown();
  }

  nt::Process* dd_client_ = nullptr;
  std::unique_ptr<eng::DirectDraw> dd_;
};

TEST_F(GlDdTest, ThePrimaryCountStopsPageFlippingUntilDirectDrawEnds) {
  HWND a = Open(RECTL{100, 100, 300, 250}, Format(true));
  ASSERT_NE(CreateFor(a), 0u);
  ASSERT_TRUE(SwapFlips(a));
  ASSERT_EQ(Shown().buffer, 1u);

  dd_ = std::make_unique<eng::DirectDraw>(*desk_, dd_client_);
  ASSERT_TRUE(dd_->Open());
  // Opening DirectDraw alone changes nothing.
  EXPECT_TRUE(SwapFlips(a, true));
  EXPECT_EQ(Shown().buffer, 1u);
  std::vector<uint32_t> ids;
  eng::DdSurfaceSpec primary;
  primary.caps = DDSCAPS_PRIMARYSURFACE;
  ASSERT_EQ(dd_->Create(primary, &ids).ddRVal, DD_OK);
  // The first primary request takes the window out of page flip at once.
  EXPECT_EQ(Shown().buffer, 0u);
  EXPECT_FALSE(SwapFlips(a));
  // Destroying the primary does not lower the count.
  ASSERT_EQ(dd_->Destroy(ids[0]).ddRVal, DD_OK);
  eng::MoveWindow(a, RECTL{110, 100, 310, 250});
  EXPECT_FALSE(SwapFlips(a));
  // The object's end (DrvDisableDirectDraw) clears the count; the window
  // flips again at its next change.
  dd_->Close();
  EXPECT_FALSE(SwapFlips(a));
  eng::MoveWindow(a, RECTL{120, 100, 320, 250});
  EXPECT_TRUE(SwapFlips(a));
}

}  // namespace
