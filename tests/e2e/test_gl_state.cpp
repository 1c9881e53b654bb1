// The render-context state escapes end to end: a client process sends them
// through the engine to the driver on the default machine; the statuses,
// the refusals of short and huge lengths, the scissor the chip receives
// inside the window, the clip reload when the window moves, the write-mask
// and draw-buffer replies, and a pixel read back.
#include "engwnd.h"
#include "gl_stack.h"
#include "glintregs.h"

namespace {

using gltest::GlStack;

// Each case binds a context to a window at kClient, (10, 10)-(650, 490).
class GlStateTest : public GlStack {};

// Short inputs and counts that would reach past the request or the
// palette are refused before the handler writes anything.
TEST_F(GlStateTest, ShortAndHugeCounts) {
  Boot();
  HWND w = AddWindow();
  const ULONG h = CreateFor(w);
  ASSERT_NE(h, 0u);
  const ULONG pwo = WndWord(w);
  auto palette = [&](ULONG first, ULONG n, size_t entries) {
    auto r = Request(GLINT_CMD_SET_LAYER_PALETTE, h, {first, n}, pwo);
    r.resize(r.size() + 4 * entries, 0x5A);
    return r;
  };
  EXPECT_EQ(Cmd(palette(0, 4, 4)), 1);  // 44 bytes
  auto short_one = palette(0, 4, 4);
  short_one.pop_back();
  EXPECT_EQ(Cmd(short_one), -18);  // 43 bytes
  EXPECT_EQ(Cmd(palette(0x40000000, 0x40000000, 0)), -18);
  EXPECT_EQ(Cmd(palette(254, 4, 4)), -1);
  std::vector<uint8_t> out;
  EXPECT_EQ(Cmd(Request(GLINT_CMD_GET_LAYER_PALETTE, h, {0, 0x40000000}, pwo), &out, 16), -19);
  EXPECT_EQ(Cmd(Request(GLINT_CMD_GET_LAYER_PALETTE, h, {0xFFFFFFFF, 1}, pwo), &out, 16), -1);
  EXPECT_EQ(Cmd(Request(GLINT_CMD_GET_LAYER_PALETTE, h, {0, 4}, pwo), &out, 16), 1);
  EXPECT_EQ(Word(out, 0), 0x5A5A5A5Au);
  // Tag data needs a whole pair; a scissor its four words.
  EXPECT_EQ(Cmd(Request(GLINT_CMD_TAG_DATA, h, {GLTAG_ALPHA_BLEND_MODE}, pwo)), -18);
  EXPECT_EQ(Cmd(Request(GLINT_CMD_DEFINE_SCISSOR, h, {1, 2, 3}, pwo)), -18);
}

// The user scissor reaches the chip clamped to the window at the next load
// of the window's clip, which a move of the window forces again.
TEST_F(GlStateTest, ScissorInsideTheWindowAndTheClipReload) {
  Boot();
  HWND w = AddWindow();
  const ULONG h = CreateFor(w);
  ASSERT_NE(h, 0u);
  const ULONG pwo = WndWord(w);
  EXPECT_EQ(Cmd(Request(GLINT_CMD_DEFINE_SCISSOR, h, {20, 30, 900, 200}, pwo)), 1);
  EXPECT_EQ(Cmd(Request(GLINT_CMD_CONTROL_SCISSOR, h, {1}, pwo)), 1);
  EXPECT_EQ(Cmd(Request(GLINT_CMD_TAG_DATA, h, {GLTAG_CONSTANT_COLOR, 0x123}, pwo)), 1);
  EXPECT_EQ(Reg(GLTAG_SCISSOR_MIN), 30u << 16 | 20);
  EXPECT_EQ(Reg(GLTAG_SCISSOR_MAX), 200u << 16 | 640);  // x clamped to the window's width
  EXPECT_EQ(Reg(GLTAG_CONSTANT_COLOR), 0x123u);
  EXPECT_EQ(Reg(GLTAG_WINDOW_ORIGIN), 10u << 16 | 10);

  // The window moves and shrinks: a new region, and the next raw data
  // reloads the clip.
  ASSERT_TRUE(eng::MoveWindow(w, RECTL{100, 40, 300, 140}));
  EXPECT_EQ(Cmd(Request(GLINT_CMD_TAG_DATA, h, {GLTAG_CONSTANT_COLOR, 0x456}, pwo)), 1);
  EXPECT_EQ(Reg(GLTAG_SCISSOR_MAX), 100u << 16 | 200);
  EXPECT_EQ(Reg(GLTAG_WINDOW_ORIGIN), 40u << 16 | 100);
  // Refused tags write nothing, the good pairs before them neither.
  EXPECT_EQ(Cmd(Request(GLINT_CMD_TAG_DATA, h, {GLTAG_CONSTANT_COLOR, 0x789, GLTAG_GAMMA_DMA_ADDRESS, 0x1000}, pwo)),
            -1);
  EXPECT_EQ(Reg(GLTAG_CONSTANT_COLOR), 0x456u);
}

// The write-mask and draw-buffer replies go only into an output of exactly
// 8 bytes: the marker, then the write mask loaded.
TEST_F(GlStateTest, WriteMaskAndDrawBufferReplies) {
  Boot("default.json", {}, 32);
  HWND w = AddBlitWindow();
  const ULONG h = CreateFor(w);
  ASSERT_NE(h, 0u);
  std::vector<uint8_t> out;
  EXPECT_EQ(Cmd(Request(GLINT_CMD_USER_WRITEMASK, h, {0x00FFFFFF}), &out, 8), GLS_SUCCESS);
  EXPECT_EQ(Word(out, 0), GL_WRITEMASK_REPLY_MARKER);
  EXPECT_EQ(Word(out, 1), 0x00FFFFFFu);
  EXPECT_EQ(Cmd(Request(GLINT_CMD_USER_WRITEMASK, h, {0x0000FFFF}), &out, 16), GLS_SUCCESS);
  EXPECT_NE(Word(out, 0), GL_WRITEMASK_REPLY_MARKER);  // no reply
  EXPECT_EQ(Cmd(Request(GLINT_CMD_CONTROL_FBUFFER, h, {RC_DRAW_FRONT}), &out, 8), GLS_SUCCESS);
  EXPECT_EQ(Word(out, 0), GL_WRITEMASK_REPLY_MARKER);
  EXPECT_EQ(Word(out, 1), 0x0000FFFFu);
  EXPECT_EQ(Cmd(Request(GLINT_CMD_CONTROL_FBUFFER, h, {RC_DRAW_BOTH + 1}), &out, 8), GLS_BAD_DRAW_BUFFER);
  EXPECT_NE(Word(out, 0), GL_WRITEMASK_REPLY_MARKER);
}

TEST_F(GlStateTest, GetPixelOfTheWindow) {
  Boot("default.json", {}, 32);
  HWND w = AddWindow();
  const ULONG h = CreateFor(w);
  ASSERT_NE(h, 0u);
  const ULONG v = 0x00123456;
  Fill(30, 20, 31, 21, [&](LONG, LONG) { return v; });
  EXPECT_EQ(Cmd(Request(GLINT_CMD_GET_PIXEL, h, {0, 30, 20}, WndWord(w))), static_cast<LONG>(v));
  EXPECT_EQ(Cmd(Request(GLINT_CMD_GET_PIXEL, h, {0, 5, 5}, WndWord(w))), -1);      // outside the window
  EXPECT_EQ(Cmd(Request(GLINT_CMD_GET_PIXEL, h, {0, 1024, 20}, WndWord(w))), -1);  // outside the screen
}

}  // namespace
