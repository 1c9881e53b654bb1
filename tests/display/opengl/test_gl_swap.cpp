// Buffer swaps and page flipping against the window records: windows from
// the engine with a double-buffered format, page flipping switched off and
// on by window changes and by a DirectDraw primary count, back-buffer
// clipping of overlapping windows, the swap hints a window keeps, and the
// page-flip escape's answers on a board that can double-write.
#include <functional>

#include "engwnd.h"
#include "gl_records.h"
#include "gldraw.h"

namespace {

using gltest::GlRecords;

class GlSwapTest : public GlRecords {
 protected:
  void SetUp() override {
    Boot();
    double_ = Format(true);
    single_ = Format(false);
    ASSERT_NE(double_, 0);
    ASSERT_NE(single_, 0);
  }
  HWND Open(const RECTL& client, bool bDouble = true) { return GlRecords::Open(client, bDouble ? double_ : single_); }
  // What escape 129's query answers on a board that can double-write: 1
  // while the window page-flips, else 2.
  LONG Flipping(HWND h) {
    return Record(h) && Record(h)->ulDBMode == OGLDB_PAGEFLIP ? GL_PAGEFLIP_FLIPPING : GL_PAGEFLIP_BLITTING;
  }

  LONG double_ = 0, single_ = 0;
};

TEST_F(GlSwapTest, PageFlippingFollowsWindowChangesAndDirectDrawPrimaries) {
  HWND a = Open(RECTL{100, 100, 300, 250});
  ASSERT_NE(CreateFor(a), 0u);
  ASSERT_EQ(Flipping(a), 1);
  struct Case {
    const char* what;
    std::function<void()> change;
    LONG expect;
  };
  HWND single = nullptr;
  const Case cases[] = {
      {"a visible single-buffered window", [&] { single = Open(RECTL{500, 500, 600, 600}, false); }, 2},
      {"the single-buffered window hidden", [&] { eng::ClipWindow(single, {}); }, 1},
      {"a DirectDraw primary", [&] { Pdev()->cDdPrimary = 1; eng::MoveWindow(a, RECTL{110, 100, 310, 250}); }, 2},
      {"the primary gone", [&] { Pdev()->cDdPrimary = 0; eng::MoveWindow(a, RECTL{120, 100, 320, 250}); }, 1},
      {"the window hidden (the only one still flips)", [&] { eng::ClipWindow(a, {}); }, 1},
  };
  for (const Case& c : cases) {
    c.change();
    EXPECT_EQ(Flipping(a), c.expect) << c.what;
  }
}

// Two visible double-buffered windows: neither flips, and their back
// buffers are clipped only while their client rectangles overlap.
TEST_F(GlSwapTest, OverlappingWindowsClipTheirBackBuffers) {
  HWND a = Open(RECTL{100, 100, 300, 250});
  HWND b = Open(RECTL{400, 100, 500, 200});
  OglWindow *wa = Record(a), *wb = Record(b);
  EXPECT_EQ(wa->ulDBMode, OGLDB_BLIT);
  EXPECT_EQ(wb->ulDBMode, OGLDB_BLIT);
  EXPECT_EQ(wa->bClipBackBuffer + wb->bClipBackBuffer + wa->bOverlap + wb->bOverlap, 0u);
  ASSERT_TRUE(eng::MoveWindow(b, RECTL{250, 200, 350, 300}));
  EXPECT_EQ(wa->bOverlap, 1u);
  EXPECT_EQ(wb->bOverlap, 1u);
  EXPECT_EQ(wa->bClipBackBuffer, 1u);
  EXPECT_EQ(wb->bClipBackBuffer, 1u);
  ASSERT_TRUE(eng::MoveWindow(b, RECTL{600, 200, 700, 300}));
  EXPECT_EQ(wa->bOverlap + wb->bOverlap + wa->bClipBackBuffer + wb->bClipBackBuffer, 0u);
  // A window that only changes size moves no buffer but marks the change.
  wa->flPending = 0;
  ASSERT_TRUE(eng::MoveWindow(a, RECTL{100, 100, 320, 260}));
  EXPECT_EQ(wa->flPending & PENDING_SIZE_CHANGED, PENDING_SIZE_CHANGED);
  EXPECT_EQ(wa->ulScissorMax, (160u << 16) | 220u);
}

TEST_F(GlSwapTest, SwapHintsAreClampedCappedAndRefusedForForgedWindows) {
  HWND a = Open(RECTL{100, 100, 200, 200});  // 100 x 100
  ASSERT_NE(CreateFor(a), 0u);
  OglWindow* w = Record(a);
  auto hint = [&](LONG x, LONG y, LONG cx, LONG cy, ULONG pwo) {
    // x sits where other requests carry the context handle.
    return Cmd(Request(GLINT_CMD_ADD_SWAP_HINT_RECT, static_cast<ULONG>(x),
                       {static_cast<ULONG>(y), static_cast<ULONG>(cx), static_cast<ULONG>(cy)}, pwo));
  };
  EXPECT_EQ(hint(0, 0, 100, 100, WndWord(a)), 1);  // the whole window: not stored
  EXPECT_EQ(w->cSwapHints, 0u);
  EXPECT_EQ(hint(-5, -5, 10, 10, WndWord(a)), 1);
  ASSERT_EQ(w->cSwapHints, 1u);
  EXPECT_EQ(w->prclSwapHints[0].left, 0);
  EXPECT_EQ(w->prclSwapHints[0].top, 95);
  EXPECT_EQ(w->prclSwapHints[0].right, 5);
  EXPECT_EQ(w->prclSwapHints[0].bottom, 100);
  // Sums past 32 bits clamp instead of wrapping.
  EXPECT_EQ(hint(0x7FFFFFF0, 0, 0x7FFFFFF0, 10, WndWord(a)), 0);
  EXPECT_EQ(hint(10, 0x7FFFFFF0, 10, 0x7FFFFFF0, WndWord(a)), 0);
  EXPECT_EQ(w->cSwapHints, 1u);
  // The array grows by 10 and stops at its cap; hints past it leave the
  // count past the array (the next swap copies the whole window).
  for (int i = 0; i < 100; ++i) hint(1, 1, 2, 2, WndWord(a));
  EXPECT_EQ(w->cSwapHints, GL_SWAP_HINTS_WHOLE);
  EXPECT_LE(w->cSwapHintsMax, GL_SWAP_HINTS_MAX);
  EXPECT_TRUE(eng::SwapBuffers(*desk_, a));
  EXPECT_EQ(w->cSwapHints, 0u);
  for (ULONG forged : {0u, 0xFFFFFFFFu, 0x1000u})
    EXPECT_LE(hint(1, 1, 2, 2, forged), 0) << forged;
  // A deleted window's WNDOBJ is stale for every escape of this kind.
  const ULONG stale = WndWord(a);
  ASSERT_TRUE(eng::DestroyWindow(a));
  EXPECT_EQ(hint(1, 1, 2, 2, stale), 0);
  EXPECT_EQ(Cmd(Request(GLINT_CMD_HEIDI_PAGE_FLIP, 0, {GL_PAGEFLIP_QUERY}, stale)), GLS_BAD_WINDOW);
  EXPECT_EQ(Cmd(Request(GLINT_CMD_SWAP_LAYER_BUFFERS, 1, {}, stale)), 0);
}

TEST_F(GlSwapTest, ThePageFlipEscapeAnswersByType) {
  HWND a = Open(RECTL{100, 100, 300, 250});
  Open(RECTL{600, 400, 700, 500}, false);
  ASSERT_NE(CreateFor(a), 0u);
  struct Case {
    ULONG type;
    LONG expect;
  };
  // A board that cannot double-write refuses every type.
  for (ULONG type : {GL_PAGEFLIP_ENTER, GL_PAGEFLIP_LEAVE, GL_PAGEFLIP_QUERY, GL_PAGEFLIP_CLIENT_ON,
                     GL_PAGEFLIP_CLIENT_OFF})
    EXPECT_EQ(Cmd(Request(GLINT_CMD_HEIDI_PAGE_FLIP, 0, {type}, WndWord(a))), GL_PAGEFLIP_REFUSED);
  Pdev()->pGLInfo->flFlags |= GLI_DOUBLE_BUFFERED;
  for (const Case& c : {Case{GL_PAGEFLIP_QUERY, GL_PAGEFLIP_BLITTING}, Case{5, GL_PAGEFLIP_REFUSED},
                        Case{GL_PAGEFLIP_CLIENT_ON, GL_PAGEFLIP_CLIENT_IS_ON},
                        Case{GL_PAGEFLIP_CLIENT_OFF, GL_PAGEFLIP_CLIENT_IS_OFF},
                        Case{GL_PAGEFLIP_LEAVE, GL_PAGEFLIP_BLITTING}, Case{GL_PAGEFLIP_ENTER, GL_PAGEFLIP_REFUSED}})
    EXPECT_EQ(Cmd(Request(GLINT_CMD_HEIDI_PAGE_FLIP, 0, {c.type}, WndWord(a))), c.expect) << c.type;
  EXPECT_EQ(Cmd(Request(GLINT_CMD_HEIDI_PAGE_FLIP, 0, {GL_PAGEFLIP_QUERY}, 0xFFFFFFFFu)), GLS_NO_WNDOBJ);
  EXPECT_EQ(Cmd(Request(GLINT_CMD_HEIDI_PAGE_FLIP, 0, {GL_PAGEFLIP_QUERY}, 0x1000u)), GLS_BAD_WINDOW);
  // Double write is left off for a window that did not get page flipping.
  EXPECT_EQ(Record(a)->bDoubleWrite, 0u);
  EXPECT_EQ(Pdev()->pbs->ulGdiMirroring & 1, 0u);
}

}  // namespace
