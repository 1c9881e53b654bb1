// GDI mirroring while a window page-flips, over the whole stack and read
// from the records: the page-flipping window turns the board set's
// mirroring on, display buffer 1 lies away from buffer 0, and the
// mirroring guard is down again after every mirrored call. (The pixels
// both buffers get are tested end to end, tests/e2e/test_gl_mirror.cpp.)
#include <vector>

#include "engdraw.h"
#include "engwnd.h"
#include "gl_records.h"
#include "gldraw.h"

namespace {

using gltest::GlRecords;

class GlMirrorTest : public GlRecords {
 protected:
  void SetUp() override { Boot(); }
};

TEST_F(GlMirrorTest, AFlippingWindowMirrorsAndEveryCallPutsTheGuardDown) {
  HWND h = Open(RECTL{100, 100, 300, 250}, Format(true));
  ASSERT_NE(CreateFor(h), 0u);
  ASSERT_NE(Ext()->pWindows, nullptr);
  ASSERT_EQ(Ext()->pWindows->ulDBMode, OGLDB_PAGEFLIP);
  ASSERT_EQ(Pdev()->pbs->ulGdiMirroring & 1, 1u);
  ASSERT_GT(Ext()->yDisplayBuffer1 + Ext()->xDisplayBuffer1, 0u);
  SURFOBJ* screen = eng::PeekSurface(Pdev()->pbs->hsurfPrimary);
  ASSERT_NE(screen, nullptr);
  const eng::DrawCalls calls = eng::DrawCalls::OfDriver(driver_);
  // Over the window, beside it, inside it; then the whole screen.
  for (const RECTL& r : {RECTL{50, 60, 180, 200}, RECTL{400, 300, 600, 420}, RECTL{120, 120, 200, 200}}) {
    eng::Brush brush(0x5A);
    ASSERT_TRUE(calls.BitBlt(screen, nullptr, nullptr, nullptr, r, nullptr, &brush, nullptr, 0xF0F0));
    EXPECT_EQ(Pdev()->pbs->ulMirroringGuard, 0u) << r.left;
  }
  eng::Brush brush(0x33);
  ASSERT_TRUE(calls.Paint(screen, nullptr, RECTL{0, 0, 1024, 768}, brush.get(), 0x0D0D));
  EXPECT_EQ(Pdev()->pbs->ulMirroringGuard, 0u);
  // A swap shows the back buffer: the window's record says so.
  ASSERT_TRUE(eng::SwapBuffers(*desk_, h));
  EXPECT_EQ(Ext()->pWindows->bBackShown, 1u);
}

}  // namespace
