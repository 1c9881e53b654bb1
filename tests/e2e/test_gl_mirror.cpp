// GDI drawing while a window page-flips, end to end: the engine's drawing
// calls reach the driver's entry points, which mirror them into both
// screen buffers; every pixel of both buffers is checked against what the
// calls should leave there (the front buffer the whole call, the back
// buffer the call less the flipping window's client area, whose image
// there is the application's next frame). Display buffer 1 is where the
// chip shows it.
#include <cstring>
#include <vector>

#include "engdraw.h"
#include "engwnd.h"
#include "gl_stack.h"

namespace {

using gltest::GlStack;

class GlMirrorFlow : public GlStack {
 protected:
  void SetUp() override { Boot(); }
  // A page-flipping window with a context bound to it. Two swaps show
  // display buffer 1 (where it starts is read from the chip) and then
  // buffer 0 again.
  HWND OpenFlipping(const RECTL& client) {
    HWND h = Open(client, Format(true));
    EXPECT_NE(CreateFor(h), 0u);
    EXPECT_TRUE(eng::SwapBuffers(*desk_, h));
    const hw::GlintScanoutState s = Shown();
    EXPECT_EQ(s.buffer, 1u);
    EXPECT_TRUE(s.base_known);
    base1_ = s.base_bytes;
    EXPECT_GT(base1_, 0u);
    EXPECT_TRUE(eng::SwapBuffers(*desk_, h));
    EXPECT_EQ(Shown().buffer, 0u);
    return h;
  }
  // The pixel (x, y) of display buffer n (8 bits a pixel).
  uint8_t& At(int n, LONG x, LONG y) {
    uint8_t* fb = hw::M().Glint()->frame_buffer->host();
    return fb[(n ? base1_ : 0) + static_cast<size_t>(y * desk_->primary()->lDelta + x)];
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
  hw::u64 base1_ = 0;
};

TEST_F(GlMirrorFlow, AMenuOverAFlippingWindowIsDrawnIntoBothBuffers) {
  OpenFlipping(RECTL{100, 100, 300, 250});
  SURFOBJ* screen = desk_->primary();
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
  }
  // A paint of the whole screen reaches both, the window left out in the back.
  Clear();
  eng::Brush brush(0x33);
  const RECTL all{0, 0, 1024, 768};
  ASSERT_TRUE(calls.Paint(screen, nullptr, all, brush.get(), 0x0D0D));
  EXPECT_EQ(Differing(0, {all}, 0x33), 0);
  EXPECT_EQ(Differing(1, {{0, 0, 1024, 100}, {0, 100, 100, 250}, {300, 100, 1024, 250}, {0, 250, 1024, 768}}, 0x33), 0);
}

// After a flip the shown buffer is the front one: the whole call lands
// there, the hidden one gets it around the window.
TEST_F(GlMirrorFlow, AfterAFlipTheShownBufferGetsTheWholeCall) {
  HWND a = OpenFlipping(RECTL{100, 100, 300, 250});
  ASSERT_TRUE(eng::SwapBuffers(*desk_, a));
  ASSERT_EQ(Shown().buffer, 1u);
  Clear();
  eng::Brush brush(0x77);
  const RECTL r{50, 60, 180, 200};
  ASSERT_TRUE(eng::DrawCalls::OfDriver(driver_).BitBlt(desk_->primary(), nullptr, nullptr, nullptr, r, nullptr, &brush,
                                                       nullptr, 0xF0F0));
  EXPECT_EQ(Differing(1, {r}, 0x77), 0);
  EXPECT_EQ(Differing(0, {{50, 60, 180, 100}, {50, 100, 100, 200}}, 0x77), 0);
}

}  // namespace
