// GDI drawing while a window page-flips, over the whole stack: the engine's
// drawing calls reach the driver's entry points, which mirror them into both
// screen buffers; every pixel of both buffers is checked against what the
// calls should leave there (the front buffer the whole call, the back
// buffer the call less the flipping window's client area, whose image
// there is the application's next frame).
#include <vector>

#include "engdraw.h"
#include "engwnd.h"
#include "gl_records.h"
#include "gldraw.h"

namespace {

using gltest::GlRecords;

class GlMirrorTest : public GlRecords {
 protected:
  void SetUp() override {
    ASSERT_TRUE(support::Build(support::MachineDesc("default.json")));
    EnableDesktop(1024, 768, 8, 60);
    client_ = NewProcess("gl client");
    double_ = Format(true);
    ASSERT_NE(double_, 0);
  }
  HWND OpenFlipping(const RECTL& client) {
    return OpenWith(client);
  }
  HWND OpenWith(const RECTL& client) {
    HWND h = eng::CreateWindow(*desk_, client, {}, client_);
    EXPECT_TRUE(eng::SetPixelFormat(*desk_, h, double_));
    const ULONG wo = static_cast<ULONG>(reinterpret_cast<uintptr_t>(eng::WindowObject(h)));
    std::vector<uint8_t> out;
    EXPECT_EQ(Cmd(Request(GLINT_CMD_CREATE_CONTEXT, 0, {}, wo), &out, 24), GLS_SUCCESS);
    EXPECT_EQ(Cmd(Request(GLINT_CMD_SET_CONTEXT, Word(out, 0), {}, wo), &out, 4), GLS_SUCCESS);
    return h;
  }
  uint8_t* Fb() { return static_cast<uint8_t*>(Pdev()->pvFrameBuffer); }
  // The pixel (x, y) of display buffer n (8 bits a pixel).
  uint8_t& At(int n, LONG x, LONG y) {
    const LONG bx = n ? static_cast<LONG>(Ext()->xDisplayBuffer1) : 0;
    const LONG by = n ? static_cast<LONG>(Ext()->yDisplayBuffer1) : 0;
    return Fb()[(by + y) * Pdev()->lDelta + bx + x];
  }
  // Pixels of buffer n that differ from the picture: `fill` inside any of
  // the rectangles, 0 elsewhere.
  LONG Differing(int n, const std::vector<RECTL>& rects, uint8_t fill) {
    LONG d = 0;
    for (LONG y = 0; y < 768; ++y)
      for (LONG x = 0; x < 1024; ++x) {
        bool in = false;
        for (const RECTL& r : rects) in = in || (x >= r.left && x < r.right && y >= r.top && y < r.bottom);
        if (At(n, x, y) != (in ? fill : 0)) ++d;
      }
    return d;
  }
  void Clear() {
    for (int n : {0, 1})
      for (LONG y = 0; y < 768; ++y) std::memset(&At(n, 0, y), 0, 1024);
  }
  LONG double_ = 0;
};

TEST_F(GlMirrorTest, AMenuOverAFlippingWindowIsDrawnIntoBothBuffers) {
  const RECTL client{100, 100, 300, 250};
  OpenFlipping(client);
  ASSERT_NE(Ext()->pWindows, nullptr);
  ASSERT_EQ(Ext()->pWindows->ulDBMode, OGLDB_PAGEFLIP);
  ASSERT_EQ(Pdev()->pbs->ulGdiMirroring & 1, 1u);
  ASSERT_GT(Ext()->yDisplayBuffer1 + Ext()->xDisplayBuffer1, 0u);
  SURFOBJ* screen = eng::PeekSurface(Pdev()->pbs->hsurfPrimary);
  ASSERT_NE(screen, nullptr);
  const eng::DrawCalls calls = eng::DrawCalls::OfDriver(driver_);
  struct Case {
    const char* name;
    RECTL rect;
    std::vector<RECTL> back;  // what the back buffer gets
  } cases[] = {
      // A menu dropping over the window's top left: around the client area.
      {"over the window", {50, 60, 180, 200}, {{50, 60, 180, 100}, {50, 100, 100, 200}}},
      // Beside it: both buffers alike.
      {"beside it", {400, 300, 600, 420}, {{400, 300, 600, 420}}},
      // Inside it: the front buffer only.
      {"inside it", {120, 120, 200, 200}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clear();
    eng::Brush brush(0x5A);
    ASSERT_TRUE(calls.BitBlt(screen, nullptr, nullptr, nullptr, c.rect, nullptr, &brush, nullptr, 0xF0F0));
    EXPECT_EQ(Differing(0, {c.rect}, 0x5A), 0);
    EXPECT_EQ(Differing(1, c.back, 0x5A), 0);
    EXPECT_EQ(Pdev()->pbs->ulMirroringGuard, 0u);
  }
  // A paint of the whole screen reaches both, the window left out in the back.
  Clear();
  eng::Brush brush(0x33);
  const RECTL all{0, 0, 1024, 768};
  ASSERT_TRUE(calls.Paint(screen, nullptr, all, brush.get(), 0x0D0D));
  EXPECT_EQ(Differing(0, {all}, 0x33), 0);
  EXPECT_EQ(Differing(1, {{0, 0, 1024, 100}, {0, 100, 100, 250}, {300, 100, 1024, 250}, {0, 250, 1024, 768}}, 0x33),
            0);
}

// After a flip the shown buffer is the front one: the whole call lands
// there, the hidden one gets it around the window.
TEST_F(GlMirrorTest, AfterAFlipTheShownBufferGetsTheWholeCall) {
  HWND a = OpenFlipping(RECTL{100, 100, 300, 250});
  ASSERT_EQ(Ext()->pWindows->ulDBMode, OGLDB_PAGEFLIP);
  ASSERT_TRUE(eng::SwapBuffers(*desk_, a));
  ASSERT_EQ(Ext()->pWindows->bBackShown, 1u);
  SURFOBJ* screen = eng::PeekSurface(Pdev()->pbs->hsurfPrimary);
  Clear();
  eng::Brush brush(0x77);
  const RECTL r{50, 60, 180, 200};
  ASSERT_TRUE(eng::DrawCalls::OfDriver(driver_).BitBlt(screen, nullptr, nullptr, nullptr, r, nullptr, &brush, nullptr,
                                                        0xF0F0));
  EXPECT_EQ(Differing(1, {r}, 0x77), 0);
  EXPECT_EQ(Differing(0, {{50, 60, 180, 100}, {50, 100, 100, 200}}, 0x77), 0);
}

}  // namespace
