// The render-context state escapes end to end: a client process sends them
// through the engine to the driver on the default machine; the replies, the
// statuses, the refusals of another process's handles and of short and
// huge lengths, the scissor the chip receives inside the window, and the
// clip reload when the window's region changes.
#include "engwnd.h"
#include "gl_stack.h"
#include "glstate.h"
#include "hw/glint.h"

namespace {

using gltest::GlStack;
using gltest::Window;

constexpr ULONG kMarker = GL_WRITEMASK_REPLY_MARKER;

class GlStateTest : public GlStack {
 protected:
  // A context bound to a blit-double-buffered window at (10, 10)-(650, 490).
  ULONG Ready(Window** pw = nullptr) {
    Window* w = AddWindow(1, 1);
    w->wo.coClient.iUniq = 0x500;
    w->wo.coClient.rclBounds = w->wo.rclClient;
    w->pwnd->rclClient = w->wo.rclClient;
    const ULONG h = Create(w);
    EXPECT_NE(h, 0u);
    EXPECT_EQ(Bind(h, w), 1);
    if (pw) *pw = w;
    return h;
  }
  static hw::GlintChip* Render() {
    for (hw::GlintChip* c : hw::GlintModel(hw::M().Glint())->chips)
      if (!c->IsFrontEnd()) return c;
    return nullptr;
  }
  static ULONG Reg(ULONG tag) { return Render()->Peek(0x8000 + 8 * tag, 4); }
};

// The write-mask and draw-buffer replies go only into an output of exactly
// 8 bytes.
TEST_F(GlStateTest, WriteMaskAndDrawBufferReplies) {
  Boot("default.json", {}, 32);
  ULONG h = Ready();
  std::vector<uint8_t> out;
  EXPECT_EQ(Cmd(Request(GLINT_CMD_USER_WRITEMASK, h, {0x00FFFFFF}), &out, 8), 1);
  EXPECT_EQ(Word(out, 0), kMarker);
  EXPECT_EQ(Word(out, 1), 0x00FFFFFFu);
  EXPECT_EQ(Cmd(Request(GLINT_CMD_USER_WRITEMASK, h, {0x0000FFFF}), &out, 16), 1);
  EXPECT_NE(Word(out, 0), kMarker);  // no reply
  EXPECT_EQ(Cmd(Request(GLINT_CMD_CONTROL_FBUFFER, h, {RC_DRAW_FRONT}), &out, 8), 1);
  EXPECT_EQ(Word(out, 0), kMarker);
  EXPECT_EQ(Word(out, 1), 0x0000FFFFu);
  EXPECT_EQ(Cmd(Request(GLINT_CMD_CONTROL_FBUFFER, h, {4}), &out, 8), -23);
  EXPECT_NE(Word(out, 0), kMarker);
}

// Another process's handle, a stale one and a pointer-looking one are
// refused by every state escape that names a context.
TEST_F(GlStateTest, HandlesOfAnotherProcessAreRefused) {
  Boot();
  Window* w = nullptr;
  const ULONG h = Ready(&w);
  nt::Process* other = NewProcess("intruder");
  Window* its = AddWindow(1, 0, other);
  const ULONG subs[] = {GLINT_CMD_TAG_DATA, GLINT_CMD_CONTROL_SCISSOR, GLINT_CMD_DEFINE_SCISSOR,
                        GLINT_CMD_GET_PIXEL, GLINT_CMD_SYNC, GLINT_CMD_USER_WRITEMASK,
                        GLINT_CMD_CONTROL_FBUFFER, GLINT_CMD_ALPHA_BLEND_MODE};
  RenderContext* prc = Ext()->prcList;
  const ULONG mask = prc->ulWriteMask;
  for (ULONG sub : subs) {
    SCOPED_TRACE(sub);
    std::vector<uint8_t> out;
    // On its own window the handle is unknown to it; on the owner's window
    // the window is not its own.
    const auto req = Request(sub, h, {GLTAG_ALPHA_BLEND_MODE, 1, 3, 4}, WndWord(its));
    EXPECT_EQ(Cmd(req, &out, 8, other), -11);
    EXPECT_EQ(Cmd(Request(sub, h, {GLTAG_ALPHA_BLEND_MODE, 1, 3, 4}, WndWord(w)), &out, 8, other), -12);
    const auto forged = Request(sub, static_cast<ULONG>(reinterpret_cast<uintptr_t>(prc)), {1, 2, 3, 4}, WndWord(w));
    EXPECT_EQ(Cmd(forged, &out, 8), -11);
  }
  EXPECT_EQ(prc->ulWriteMask, mask);
  EXPECT_EQ(prc->bScissorEnabled, 0u);
}

// Short inputs and counts that would reach past the request or the
// palette are refused before the handler writes anything.
TEST_F(GlStateTest, ShortAndHugeCounts) {
  Boot();
  Window* w = nullptr;
  const ULONG h = Ready(&w);
  const ULONG pwo = WndWord(w);
  auto palette = [&](ULONG first, ULONG n, size_t entries) {
    auto r = Request(GLINT_CMD_SET_LAYER_PALETTE, h, {first, n}, pwo);
    r.resize(r.size() + 4 * entries, 0x5A);
    return r;
  };
  EXPECT_EQ(Cmd(palette(0, 4, 4)), 1);                  // 44 bytes
  auto short_one = palette(0, 4, 4);
  short_one.pop_back();
  EXPECT_EQ(Cmd(short_one), -18);                       // 43 bytes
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
// of the window's clip, which a change of the region forces again.
TEST_F(GlStateTest, ScissorInsideTheWindowAndTheClipReload) {
  Boot();
  Window* w = nullptr;
  const ULONG h = Ready(&w);
  const ULONG pwo = WndWord(w);
  EXPECT_EQ(Cmd(Request(GLINT_CMD_DEFINE_SCISSOR, h, {20, 30, 900, 200}, pwo)), 1);
  EXPECT_EQ(Cmd(Request(GLINT_CMD_CONTROL_SCISSOR, h, {1}, pwo)), 1);
  EXPECT_EQ(Cmd(Request(GLINT_CMD_TAG_DATA, h, {GLTAG_CONSTANT_COLOR, 0x123}, pwo)), 1);
  EXPECT_EQ(Reg(GLTAG_SCISSOR_MIN), 30u << 16 | 20);
  EXPECT_EQ(Reg(GLTAG_SCISSOR_MAX), 200u << 16 | 640);  // x clamped to the window's width
  EXPECT_EQ(Reg(GLTAG_CONSTANT_COLOR), 0x123u);
  EXPECT_EQ(Reg(GLTAG_WINDOW_ORIGIN), 10u << 16 | 10);

  // The window moves: a new region, and the next raw data reloads the clip.
  w->wo.rclClient = w->pwnd->rclClient = RECTL{100, 40, 300, 140};
  w->wo.coClient.rclBounds = w->wo.rclClient;
  w->wo.coClient.iUniq++;
  w->pwnd->ulScissorMax = (100u << 16) | 200u;
  EXPECT_EQ(Cmd(Request(GLINT_CMD_TAG_DATA, h, {GLTAG_CONSTANT_COLOR, 0x456}, pwo)), 1);
  EXPECT_EQ(Reg(GLTAG_SCISSOR_MAX), 100u << 16 | 200);
  EXPECT_EQ(Reg(GLTAG_WINDOW_ORIGIN), 40u << 16 | 100);
  // Refused tags write nothing, the good pairs before them neither.
  EXPECT_EQ(Cmd(Request(GLINT_CMD_TAG_DATA, h, {GLTAG_CONSTANT_COLOR, 0x789, GLTAG_GAMMA_DMA_ADDRESS, 0x1000}, pwo)),
            -1);
  EXPECT_EQ(Reg(GLTAG_CONSTANT_COLOR), 0x456u);
}

TEST_F(GlStateTest, GetPixelOfTheWindow) {
  Boot("default.json", {}, 32);
  Window* w = nullptr;
  const ULONG h = Ready(&w);
  auto* fb = static_cast<uint8_t*>(Pdev()->pvFrameBuffer);
  ASSERT_NE(fb, nullptr);
  const ULONG v = 0x00123456;
  std::memcpy(fb + 20 * Pdev()->lDelta + 30 * 4, &v, 4);
  EXPECT_EQ(Cmd(Request(GLINT_CMD_GET_PIXEL, h, {0, 30, 20}, WndWord(w))), static_cast<LONG>(v));
  EXPECT_EQ(Cmd(Request(GLINT_CMD_GET_PIXEL, h, {0, 5, 5}, WndWord(w))), -1);     // outside the window
  EXPECT_EQ(Cmd(Request(GLINT_CMD_GET_PIXEL, h, {0, 1024, 20}, WndWord(w))), -1);  // outside the screen
}

// A window the engine makes: its clip cache follows every change the
// engine reports, whatever escape loads it next. Raw register data is
// refused on a window that is partly covered, after the cache was rebuilt
// for the new region.
TEST_F(GlStateTest, TheClipCacheFollowsTheEnginesWindow) {
  Boot();
  ASSERT_GT(eng::DescribePixelFormat(*desk_, 1, 0, nullptr), 0);
  HWND hwnd = eng::CreateWindow(*desk_, RECTL{100, 100, 420, 340}, {}, client_);
  ASSERT_NE(hwnd, nullptr);
  ASSERT_TRUE(eng::SetPixelFormat(*desk_, hwnd, 1));
  WNDOBJ* pwo = eng::WindowObject(hwnd);
  ASSERT_NE(pwo, nullptr);
  const ULONG pwoWord = static_cast<ULONG>(reinterpret_cast<uintptr_t>(pwo));
  std::vector<uint8_t> out;
  ASSERT_EQ(Cmd(Request(GLINT_CMD_CREATE_CONTEXT, 0, {}, pwoWord), &out, 24), 1);
  const ULONG h = Word(out, 0);
  ASSERT_EQ(Cmd(Request(GLINT_CMD_SET_CONTEXT, h, {}, pwoWord), &out, 4), 1);
  RenderContext* prc = Ext()->prcList;
  ASSERT_NE(prc, nullptr);
  ASSERT_EQ(prc->ulDrawBuffer, RC_DRAW_FRONT);  // format 1 has no back buffer

  auto tag = [&](ULONG v) { return Cmd(Request(GLINT_CMD_TAG_DATA, h, {GLTAG_CONSTANT_COLOR, v}, pwoWord)); };
  EXPECT_EQ(tag(1), 1);
  EXPECT_EQ(prc->aulClipSerial[0], pwo->coClient.iUniq);
  ASSERT_EQ(prc->cClip, 1u);
  EXPECT_EQ(prc->pClip[0].ulMax, 240u << 16 | 320);
  EXPECT_EQ(Reg(GLTAG_WINDOW_ORIGIN), 100u << 16 | 100);

  // Another window covers the right part of the lower half.
  ASSERT_TRUE(eng::ClipWindow(hwnd, {RECTL{100, 100, 420, 220}, RECTL{100, 220, 300, 340}}));
  EXPECT_EQ(tag(2), -28);
  EXPECT_EQ(prc->aulClipSerial[0], pwo->coClient.iUniq);
  ASSERT_EQ(prc->cClip, 2u);
  // A top-down context: y from the client top, as it draws.
  EXPECT_EQ(prc->pClip[0].ulMin, 0u);  // the upper band
  EXPECT_EQ(prc->pClip[0].ulMax, 120u << 16 | 320);
  EXPECT_EQ(prc->pClip[1].ulMin, 120u << 16 | 0);
  EXPECT_EQ(prc->pClip[1].ulMax, 240u << 16 | 200);
  EXPECT_EQ(Reg(GLTAG_CONSTANT_COLOR), 1u);

  // Uncovered and moved: one pair again, the origin where the window is.
  ASSERT_TRUE(eng::MoveWindow(hwnd, RECTL{200, 150, 520, 390}, nullptr));
  EXPECT_EQ(tag(3), 1);
  EXPECT_EQ(prc->cClip, 1u);
  EXPECT_EQ(Reg(GLTAG_WINDOW_ORIGIN), 150u << 16 | 200);
  EXPECT_EQ(Reg(GLTAG_CONSTANT_COLOR), 3u);
  EXPECT_EQ(Delete(h), 1);
  ASSERT_TRUE(eng::DestroyWindow(hwnd));
}

}  // namespace
