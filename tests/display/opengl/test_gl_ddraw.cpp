// DirectDraw against OpenGL page flipping, over the whole stack and read
// from the window's record: the first primary
// surface DirectDraw asks for takes a page-flipping window out of page flip
// at once, the count stays while the primary is destroyed, and only the
// end of the DirectDraw object (DrvDisableDirectDraw) lets the window flip
// again at its next change.
#include "ddsim.h"
#include "engwnd.h"
#include "gl_records.h"
#include "gldraw.h"
#include "hw/glint.h"
#include "hw/glint_scanout.h"

namespace {

using gltest::GlRecords;

class GlDdTest : public GlRecords {
 protected:
  void SetUp() override {
    ASSERT_TRUE(support::Build(support::MachineDesc("default.json")));
    EnableDesktop(1024, 768, 8, 60);
    client_ = NewProcess("gl client");
    dd_client_ = NewProcess("ddraw client");
    double_ = Format(true);
    ASSERT_NE(double_, 0);
  }
  void TearDown() override {
    dd_.reset();
    GlRecords::TearDown();
  }
  bool Flipping(HWND h) { return Record(h) && Record(h)->ulDBMode == OGLDB_PAGEFLIP; }

  nt::Process* dd_client_ = nullptr;
  LONG double_ = 0;
  std::unique_ptr<eng::DirectDraw> dd_;
};

TEST_F(GlDdTest, ThePrimaryCountStopsPageFlippingUntilDirectDrawEnds) {
  HWND a = eng::CreateWindow(*desk_, RECTL{100, 100, 300, 250}, {}, client_);
  ASSERT_TRUE(eng::SetPixelFormat(*desk_, a, double_));
  std::vector<uint8_t> out;
  ASSERT_EQ(Cmd(Request(GLINT_CMD_CREATE_CONTEXT, 0, {}, WndWord(a)), &out, 24), GLS_SUCCESS);
  ASSERT_EQ(Cmd(Request(GLINT_CMD_SET_CONTEXT, Word(out, 0), {}, WndWord(a)), &out, 4), GLS_SUCCESS);
  ASSERT_TRUE(Flipping(a));

  dd_ = std::make_unique<eng::DirectDraw>(*desk_, dd_client_);
  ASSERT_TRUE(dd_->Open());
  // Opening DirectDraw alone changes nothing.
  EXPECT_TRUE(Flipping(a));
  std::vector<uint32_t> ids;
  eng::DdSurfaceSpec primary;
  primary.caps = DDSCAPS_PRIMARYSURFACE;
  ASSERT_EQ(dd_->Create(primary, &ids).ddRVal, DD_OK);
  // The first primary request takes the window out of page flip at once.
  EXPECT_FALSE(Flipping(a));
  EXPECT_EQ(hw::GlintScanoutOf(hw::GlintModel(hw::M().Glint())).buffer, 0u);
  // Destroying the primary does not lower the count.
  ASSERT_EQ(dd_->Destroy(ids[0]).ddRVal, DD_OK);
  eng::MoveWindow(a, RECTL{110, 100, 310, 250});
  EXPECT_FALSE(Flipping(a));
  // The object's end (DrvDisableDirectDraw) clears the count; the window
  // flips again at its next change.
  dd_->Close();
  eng::MoveWindow(a, RECTL{120, 100, 320, 250});
  EXPECT_TRUE(Flipping(a));
}

}  // namespace
