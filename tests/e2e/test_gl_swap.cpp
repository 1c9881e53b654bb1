// Buffer swaps and page flipping end to end: windows from the engine with
// a double-buffered format, swaps by page flip with the shown display
// buffer read from the chip model, the picture kept when page flipping
// ends, a swap by blit, and the copy of a moved window's buffers on the
// chip.
#include <algorithm>

#include "engwnd.h"
#include "gl_stack.h"
#include "glintregs.h"

namespace {

using gltest::GlStack;

class GlSwapFlow : public GlStack {
 protected:
  void SetUp() override { Boot(); }
  HWND Flipper(const RECTL& client) {
    HWND h = Open(client, Format(true));
    EXPECT_NE(CreateFor(h), 0u);
    return h;
  }
};

TEST_F(GlSwapFlow, TheOnlyWindowFlipsAndEverySwapShowsTheOtherBuffer) {
  HWND a = Flipper(RECTL{100, 100, 300, 250});
  EXPECT_EQ(Shown().buffer, 0u);
  for (hw::u32 expect : {1u, 0u, 1u}) {
    ASSERT_TRUE(eng::SwapBuffers(*desk_, a));
    EXPECT_EQ(Shown().buffer, expect);
  }
  // Leaving page flipping (a second visible double-buffered window) shows
  // buffer 0 again and leaves both windows swapping by blit.
  HWND b = Open(RECTL{400, 100, 500, 200}, Format(true));
  EXPECT_EQ(Shown().buffer, 0u);
  EXPECT_FALSE(SwapFlips(a));
  EXPECT_FALSE(SwapFlips(b));
  // Once the second window goes, the first flips again.
  ASSERT_TRUE(eng::DestroyWindow(b));
  EXPECT_TRUE(SwapFlips(a));
}

TEST_F(GlSwapFlow, LeavingPageFlipKeepsTheShownPictureOnEveryLine) {
  HWND a = Flipper(RECTL{100, 100, 300, 250});
  ASSERT_TRUE(eng::SwapBuffers(*desk_, a));  // buffer 1 is shown now
  const hw::GlintScanoutState shown = Shown();
  ASSERT_EQ(shown.buffer, 1u);
  ASSERT_TRUE(shown.base_known);
  ASSERT_GT(shown.base_bytes, 0u);
  hw::MemoryRegion* fb = hw::M().Glint()->frame_buffer;
  const LONG pitch = desk_->primary()->lDelta;  // 8 bits a pixel
  auto at = [&](LONG x, LONG y) { return static_cast<hw::u32>(y * pitch + x); };
  const hw::u32 base = static_cast<hw::u32>(shown.base_bytes);
  // What buffer 1 shows: a pattern on every line, the last ones included.
  for (LONG y = 0; y < 768; ++y)
    for (LONG x = 0; x < 1024; x += 7) fb->Write(base + at(x, y), 1, static_cast<hw::u8>(y * 3 + x) | 1);
  Open(RECTL{500, 400, 600, 500}, Format(false));  // page flipping ends: the buffers are exchanged back
  EXPECT_EQ(Shown().buffer, 0u);
  Shown();  // the chip finishes what it was given
  for (LONG y = 0; y < 768; ++y) {
    if (y >= 400 && y < 500) continue;  // the new window's area may be drawn over
    for (LONG x = 0; x < 1024; x += 7)
      ASSERT_EQ(fb->Read(at(x, y), 1), static_cast<hw::u8>(y * 3 + x) | 1u) << x << "," << y;
  }
  EXPECT_FALSE(SwapFlips(a));
}

// A blit swap copies the back buffer (where display buffer 1 lies, as the
// chip showed it while the window flipped) into the window's client area
// and nothing around it.
TEST_F(GlSwapFlow, ABlitSwapCopiesTheBackBufferIntoTheWindowOnly) {
  HWND a = Flipper(RECTL{100, 100, 164, 132});
  ASSERT_TRUE(eng::SwapBuffers(*desk_, a));
  const hw::GlintScanoutState flipped = Shown();
  ASSERT_EQ(flipped.buffer, 1u);
  ASSERT_TRUE(flipped.base_known);
  ASSERT_GT(flipped.base_bytes, 0u);
  ASSERT_TRUE(eng::SwapBuffers(*desk_, a));
  Open(RECTL{600, 400, 700, 500}, Format(false));  // a visible single-buffered window: no page flip
  ASSERT_EQ(Shown().buffer, 0u);
  hw::MemoryRegion* fb = hw::M().Glint()->frame_buffer;
  const LONG pitch = desk_->primary()->lDelta;  // 8 bits a pixel
  auto at = [&](LONG x, LONG y) { return static_cast<hw::u32>(y * pitch + x); };
  const hw::u32 back = static_cast<hw::u32>(flipped.base_bytes);
  // A pattern in the back buffer over and around the window.
  for (LONG y = 90; y < 142; ++y)
    for (LONG x = 90; x < 174; ++x) fb->Write(back + at(x, y), 1, static_cast<hw::u8>(x ^ y) | 1);
  for (LONG y = 90; y < 142; ++y)
    for (LONG x = 90; x < 174; ++x) fb->Write(at(x, y), 1, 0);
  ASSERT_TRUE(eng::SwapBuffers(*desk_, a));
  EXPECT_EQ(Shown().buffer, 0u);  // by blit: the chip finished it
  for (LONG y = 90; y < 142; ++y)
    for (LONG x = 90; x < 174; ++x) {
      const bool inside = x >= 100 && x < 164 && y >= 100 && y < 132;
      ASSERT_EQ(fb->Read(at(x, y), 1), inside ? (static_cast<hw::u8>(x ^ y) | 1u) : 0u) << x << "," << y;
    }
}

// A move without a size change copies the window's buffers on the chip
// from the old place, in the direction that never overwrites unread pixels.
TEST_F(GlSwapFlow, AMovedWindowsBuffersAreCopiedAwayFromTheirSource) {
  HWND a = Flipper(RECTL{100, 100, 300, 250});
  hw::GlintChip* chip = Render();
  ASSERT_NE(chip, nullptr);
  std::vector<uint8_t> config;
  ASSERT_EQ(Cmd(Request(GLINT_CMD_QUERY_CONFIG, 0), &config, sizeof(GlintQueryConfigReply)), 1);
  const LONG W = static_cast<LONG>(Word(config, GLQC_BOARD_WIDTH));
  struct Case {
    RECTL to;
    LONG offset;
    hw::u32 dy;
  };
  for (const Case& c : {Case{{99, 99, 299, 249}, 1 + W, 0xFFFF0000u}, Case{{102, 99, 302, 249}, -3, 0x10000u}}) {
    chip->tag_log.Clear();
    ASSERT_TRUE(eng::MoveWindow(a, c.to));
    std::vector<hw::u32> offsets, dys;
    for (const auto& e : chip->tag_log.Entries()) {
      if (e.tag == GLTAG_FB_SOURCE_OFFSET) offsets.push_back(e.value);
      if (e.tag == GLTAG_DY) dys.push_back(e.value);
    }
    ASSERT_FALSE(offsets.empty());
    EXPECT_EQ(offsets.front(), static_cast<hw::u32>(c.offset));
    EXPECT_NE(std::find(dys.begin(), dys.end(), c.dy), dys.end());
  }
}

}  // namespace
