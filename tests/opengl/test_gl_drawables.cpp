// Fast clears and buffer regions end to end: a client process sends them
// through the engine to the driver, whose words reach the chip through the
// context's own transport; the pixels in the frame buffer, the depth words
// in the local buffer, region save and restore round trips, the refusals
// of forged and stale handles, huge regions, out-of-range start indexes and
// overflowing coordinates, and nothing left behind at the end.
#include "gl_stack.h"
#include "glstate.h"
#include "hw/glint.h"

namespace {

using gltest::GlStack;
using gltest::Window;

constexpr ULONG kStart = 16;  // the client's start index in its command buffer

class GlDrawTest : public GlStack {
 protected:
  // A context bound to a window at (10, 10)-(650, 490), its command buffer
  // header naming the start index.
  ULONG Ready(Window** pw = nullptr, ULONG ulDBMode = 1, ULONG start = kStart) {
    Window* w = AddWindow(1, ulDBMode);
    w->wo.coClient.iUniq = 0x500;
    w->wo.coClient.rclBounds = w->wo.rclClient;
    w->pwnd->rclClient = w->wo.rclClient;
    w->pwnd->rclBounds = w->wo.rclClient;
    w->pwnd->bVisible = 1;
    const ULONG h = Create(w);
    EXPECT_NE(h, 0u);
    EXPECT_EQ(Bind(h, w), 1);
    RenderContext* prc = Ext()->prcList;
    EXPECT_NE(prc, nullptr);
    if (prc && prc->pulCmdBuffer && prc->ulTransport == RC_TRANSPORT_DMA) {
      std::memset(prc->pulCmdBuffer, 0, 4 * 6);
      prc->pulCmdBuffer[2] = ICB_MARKER_ONCE_WORD;
      prc->pulCmdBuffer[5] = start;
    }
    if (pw) *pw = w;
    return h;
  }
  static constexpr ULONG ICB_MARKER_ONCE_WORD = 888;
  ULONG Pixel(LONG x, LONG y) {
    ULONG v = 0;
    auto* fb = static_cast<uint8_t*>(Pdev()->pvFrameBuffer);
    std::memcpy(&v, fb + y * Pdev()->lDelta + x * 4, 4);
    return v;
  }
  template <class F>
  void Fill(LONG x0, LONG y0, LONG x1, LONG y1, F f) {
    auto* fb = static_cast<uint8_t*>(Pdev()->pvFrameBuffer);
    for (LONG y = y0; y < y1; ++y)
      for (LONG x = x0; x < x1; ++x) {
        const ULONG v = static_cast<ULONG>(f(x, y));
        std::memcpy(fb + y * Pdev()->lDelta + x * 4, &v, 4);
      }
  }
  LONG FastClear(ULONG h, Window* w, ULONG color, ULONG block) {
    return Cmd(Request(GLINT_CMD_FAST_CLEAR, h, {0xFFFFFFFF, 0, color, block, 0}, WndWord(w)));
  }
};

TEST_F(GlDrawTest, FastClearFillsTheWindowAndNothingElse) {
  Boot("default.json", {}, 32);
  Window* w = nullptr;
  const ULONG h = Ready(&w, 0);
  Fill(0, 0, 700, 500, [](LONG, LONG) { return 0x00010203u; });
  EXPECT_EQ(FastClear(h, w, 0x00445566, 0x00AABBCC), 1);
  EXPECT_EQ(Pixel(10, 10), 0x00AABBCCu);
  EXPECT_EQ(Pixel(649, 489), 0x00AABBCCu);
  EXPECT_EQ(Pixel(300, 200), 0x00AABBCCu);
  EXPECT_EQ(Pixel(9, 10), 0x00010203u);
  EXPECT_EQ(Pixel(650, 489), 0x00010203u);
  EXPECT_EQ(Pixel(300, 490), 0x00010203u);
  // The client copies pixels itself.
  std::vector<uint8_t> copy = Request(GLINT_CMD_DRIVER_COPY_PIXELS, h, {}, WndWord(w));
  copy.resize(120, 0);
  EXPECT_EQ(Cmd(copy), 2);
}

}  // namespace
