// The render-context state escapes against the context's record: the
// refusals of another process's handles leaving the record as it was, and
// the clip cache following every change of the engine's window.
#include "engwnd.h"
#include "gl_records.h"

namespace {

using gltest::GlRecords;

// The first cases bind a context to a double-buffered window at kClient,
// which swaps by blit.
class GlStateRecords : public GlRecords {};

// Another process's handle, a stale one and a pointer-looking one are
// refused by every state escape that names a context, and the context's
// state stays as it was.
TEST_F(GlStateRecords, HandlesOfAnotherProcessAreRefused) {
  Boot();
  HWND w = AddBlitWindow();
  const ULONG h = CreateFor(w);
  ASSERT_NE(h, 0u);
  nt::Process* other = NewProcess("intruder");
  HWND its = AddWindow(1, other);
  const ULONG subs[] = {
      GLINT_CMD_TAG_DATA, GLINT_CMD_CONTROL_SCISSOR, GLINT_CMD_DEFINE_SCISSOR,  GLINT_CMD_GET_PIXEL,
      GLINT_CMD_SYNC,     GLINT_CMD_USER_WRITEMASK,  GLINT_CMD_CONTROL_FBUFFER, GLINT_CMD_ALPHA_BLEND_MODE};
  RenderContext* prc = Newest();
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

// A window the engine makes: its clip cache follows every change the
// engine reports, whatever escape loads it next. Raw register data is
// refused on a window that is partly covered, after the cache was rebuilt
// for the new region.
TEST_F(GlStateRecords, TheClipCacheFollowsTheEnginesWindow) {
  Boot();
  HWND hwnd = Open(RECTL{100, 100, 420, 340}, 1);
  ASSERT_NE(hwnd, nullptr);
  WNDOBJ* pwo = eng::WindowObject(hwnd);
  ASSERT_NE(pwo, nullptr);
  const ULONG pwoWord = WndWord(hwnd);
  const ULONG h = CreateFor(hwnd);
  ASSERT_NE(h, 0u);
  RenderContext* prc = Newest();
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
