// The render-context state escapes as their handlers answer a request:
// the status, the reply, the context's and window's state and the words the
// chip received; with forged and stale handles, windows that are not the
// context's, short and huge counts and the tags a client may not write.
#include <array>

#include "glstate_fixture.h"

namespace {

using glstate_test::GlFixture;
using glstate_test::Pair;
using glstate_test::Word;

class StateEscapes : public GlFixture {
 protected:
  // The handlers that name a context, on one request each.
  static LONG Call(ULONG sub, std::vector<ULONG>& r, PDEV* ppdev, PVOID pvOut = nullptr) {
    PVOID in = r.data();
    switch (sub) {
      case GLINT_CMD_TAG_DATA: return GlintTagData(in, ppdev, static_cast<ULONG>(4 * r.size()));
      case GLINT_CMD_CONTROL_SCISSOR: return GlintControlScissor(in, ppdev);
      case GLINT_CMD_DEFINE_SCISSOR: return GlintDefineScissor(in, ppdev);
      case GLINT_CMD_GET_PIXEL: return GlintGetPixel(in, ppdev);
      case GLINT_CMD_SYNC: return GlintSync(in, ppdev);
      case GLINT_CMD_USER_WRITEMASK: return GlintUserWritemask(in, ppdev, pvOut);
      case GLINT_CMD_CONTROL_FBUFFER: return GlintControlFBuffer(in, ppdev, pvOut);
      case GLINT_CMD_ALPHA_BLEND_MODE: return GlintAlphaBlendMode(in, ppdev);
      case GLINT_CMD_SET_LAYER_PALETTE: return GlintSetLayerPalette(in, ppdev);
      case GLINT_CMD_GET_LAYER_PALETTE: return GlintGetLayerPalette(in, ppdev, pvOut);
      case GLINT_CMD_REALIZE_LAYER_PALETTE: return GlintRealizeLayerPalette(in, ppdev);
      case GLINT_CMD_PUT_PIXEL: return GlintPutPixel(in, ppdev);
      default: return 0;
    }
  }
  LONG Send(ULONG sub, std::initializer_list<ULONG> payload, PVOID pvOut = nullptr) {
    std::vector<ULONG> r = Request(sub, payload);
    return Call(sub, r, pdev_, pvOut);
  }
};

constexpr ULONG kContextCommands[] = {GLINT_CMD_TAG_DATA,       GLINT_CMD_CONTROL_SCISSOR,
                                      GLINT_CMD_DEFINE_SCISSOR, GLINT_CMD_GET_PIXEL,
                                      GLINT_CMD_SYNC,           GLINT_CMD_USER_WRITEMASK,
                                      GLINT_CMD_CONTROL_FBUFFER, GLINT_CMD_ALPHA_BLEND_MODE};

// A forged, a stale and a zero handle are refused before anything is
// touched, whatever the sub-command.
TEST_F(StateEscapes, HandlesThatNameNoLiveContextAreRefused) {
  Start("delta_500tx.json");
  const ULONG live = rc_.ulHandle;
  RenderContext other{};
  other.ulMagic = RC_MAGIC;
  ASSERT_TRUE(bRenderContextAddHandle(pdev_, &other));
  const ULONG stale = other.ulHandle;
  vRenderContextRemoveHandle(pdev_, &other);
  const ULONG handles[] = {0, stale, live ^ 0x100, live + 1,
                           static_cast<ULONG>(reinterpret_cast<uintptr_t>(&rc_))};
  for (ULONG sub : kContextCommands)
    for (ULONG h : handles) {
      SCOPED_TRACE(std::to_string(sub) + " handle " + std::to_string(h));
      ClearLogs();
      std::vector<ULONG> r = Request(sub, {0, 0, 0, 0}, nullptr, h);
      ULONG reply[2] = {0xAAAA, 0xBBBB};
      EXPECT_EQ(Call(sub, r, pdev_, reply), GLS_BAD_CONTEXT);
      EXPECT_EQ(reply[0], 0xAAAAu);
      EXPECT_TRUE(Log().empty());
    }
  EXPECT_EQ(rc_.bScissorEnabled, 0u);
  EXPECT_EQ(rc_.ulScissorMin, 0u);
}

struct ScissorCase {
  LONG x0, y0, x1, y1;
  ULONG min, max;
};

TEST_F(StateEscapes, UserScissorIsKeptClampedAndForcesAClipRefresh) {
  Start("delta_500tx.json");
  const ScissorCase cases[] = {
      {-5, -5, 100, 50, Pair(0, 0), Pair(100, 50)},
      {30, 40, 10, 20, Pair(30, 40), Pair(30, 40)},  // a reversed corner gives a single pixel
      {70000, 2, 80000, 90000, Pair(0xFFFF, 2), Pair(0xFFFF, 0xFFFF)},
  };
  for (const ScissorCase& c : cases) {
    rc_.aulClipSerial[0] = 7;
    EXPECT_EQ(Send(GLINT_CMD_DEFINE_SCISSOR, {static_cast<ULONG>(c.x0), static_cast<ULONG>(c.y0),
                                              static_cast<ULONG>(c.x1), static_cast<ULONG>(c.y1)}),
              GLS_SUCCESS);
    EXPECT_EQ(rc_.ulScissorMin, c.min);
    EXPECT_EQ(rc_.ulScissorMax, c.max);
    EXPECT_EQ(rc_.aulClipSerial[0], 0u);
  }
  for (ULONG flag : {1u, 0u, 5u}) {
    rc_.aulClipSerial[0] = 7;
    EXPECT_EQ(Send(GLINT_CMD_CONTROL_SCISSOR, {flag}), GLS_SUCCESS);
    EXPECT_EQ(rc_.bScissorEnabled, flag ? 1u : 0u);
    EXPECT_EQ(rc_.aulClipSerial[0], 0u);
  }
  EXPECT_TRUE(Log().empty());  // nothing reaches the chip before the next send
}

TEST_F(StateEscapes, SyncWaitsForTheChip) {
  Start("delta_500tx.json");
  const unsigned before = RenderChip()->syncs;
  EXPECT_EQ(Send(GLINT_CMD_SYNC, {}), GLS_SUCCESS);
  EXPECT_EQ(RenderChip()->syncs, before + 1);
  // A chip whose sync never comes back: the bounded wait fails the escape.
  RenderChip()->never_ready = true;
  EXPECT_EQ(Send(GLINT_CMD_SYNC, {}), GLS_FAILED);
  RenderChip()->never_ready = false;
  EXPECT_EQ(Send(GLINT_CMD_SYNC, {}), GLS_SUCCESS);
}

// The write mask: kept by the context, loaded into the board's mask
// register, 0 while the context draws into no buffer; the reply names what
// was loaded.
TEST_F(StateEscapes, UserWriteMask) {
  Start("delta_500tx.json");
  pdev_->pGLInfo->flFlags |= GLI_HW_WRITE_MASK;
  ULONG reply[2] = {};
  EXPECT_EQ(Send(GLINT_CMD_USER_WRITEMASK, {0x12345678}, reply), GLS_SUCCESS);
  EXPECT_EQ(rc_.ulWriteMask, 0x12345678u);
  EXPECT_EQ(Reg(GLTAG_FB_HW_WRITE_MASK), 0x12345678u);
  EXPECT_EQ(reply[0], GL_WRITEMASK_REPLY_MARKER);
  EXPECT_EQ(reply[1], 0x12345678u);

  rc_.ulDrawBuffer = RC_DRAW_NONE;
  EXPECT_EQ(Send(GLINT_CMD_USER_WRITEMASK, {0xFF}, reply), GLS_SUCCESS);
  EXPECT_EQ(rc_.ulWriteMask, 0xFFu);
  EXPECT_EQ(Reg(GLTAG_FB_HW_WRITE_MASK), 0u);
  EXPECT_EQ(reply[1], 0u);

  // Without a hardware mask the software mask takes it; no reply buffer,
  // no reply.
  rc_.ulDrawBuffer = RC_DRAW_FRONT;
  pdev_->pGLInfo->flFlags &= ~GLI_HW_WRITE_MASK;
  EXPECT_EQ(Send(GLINT_CMD_USER_WRITEMASK, {0xF0F0}), GLS_SUCCESS);
  EXPECT_EQ(Reg(GLTAG_FB_SOFTWARE_WRITE_MASK), 0xF0F0u);
}

TEST_F(StateEscapes, WriteMaskOnA16BitDesktopOfTheRgb640KeepsItsHighBits) {
  Start("dual_500tx.json", 16);
  ASSERT_EQ(pdev_->pGLInfo->aulDeviceInfo[GLDI_RAMDAC], 7u);
  ULONG reply[2] = {};
  EXPECT_EQ(Send(GLINT_CMD_USER_WRITEMASK, {0xFFFFFFFF}, reply), GLS_SUCCESS);
  EXPECT_EQ(rc_.ulWriteMask, 0x7FFF7FFFu);
  EXPECT_EQ(reply[1], 0x7FFF7FFFu);
}

struct BufferCase {
  const char* name;
  ULONG db_mode, from, to;
  bool double_write;  // the board can write both buffers
  LONG status;
  ULONG offset, mask;  // loaded (offset ~0u: nothing written)
  ULONG draw_buffer;   // afterwards
};

TEST_F(StateEscapes, DrawBufferSelection) {
  constexpr ULONG kFront = 0x40, kBack = 0x80, kBoth = 0xC0, kMask = 0x00FFFFFF, kNone = ~0u;
  const BufferCase cases[] = {
      {"same again", OGLDB_BLIT, RC_DRAW_BACK, RC_DRAW_BACK, false, GLS_SUCCESS, kNone, kMask, RC_DRAW_BACK},
      {"front", OGLDB_BLIT, RC_DRAW_BACK, RC_DRAW_FRONT, false, GLS_SUCCESS, kFront, kMask, RC_DRAW_FRONT},
      {"back", OGLDB_BLIT, RC_DRAW_FRONT, RC_DRAW_BACK, false, GLS_SUCCESS, kBack, kMask, RC_DRAW_BACK},
      {"none draws nothing", OGLDB_BLIT, RC_DRAW_BACK, RC_DRAW_NONE, false, GLS_SUCCESS, 0, 0, RC_DRAW_NONE},
      {"both", OGLDB_BLIT, RC_DRAW_BACK, RC_DRAW_BOTH, true, GLS_SUCCESS, kBoth, kMask, RC_DRAW_BOTH},
      {"both without double write", OGLDB_BLIT, RC_DRAW_BACK, RC_DRAW_BOTH, false, GLS_NO_DOUBLE_WRITE, kBack,
       kMask, RC_DRAW_BOTH},
      {"4", OGLDB_BLIT, RC_DRAW_BACK, 4, false, GLS_BAD_DRAW_BUFFER, kNone, 0, RC_DRAW_BACK},
      {"negative", OGLDB_BLIT, RC_DRAW_BACK, 0xFFFFFFFF, false, GLS_BAD_DRAW_BUFFER, kNone, 0, RC_DRAW_BACK},
      {"back of a single buffer", OGLDB_SINGLE, RC_DRAW_FRONT, RC_DRAW_BACK, false, GLS_BAD_DRAW_BUFFER, kNone, 0,
       RC_DRAW_FRONT},
      {"both of a single buffer", OGLDB_SINGLE, RC_DRAW_FRONT, RC_DRAW_BOTH, true, GLS_BAD_DRAW_BUFFER, kNone, 0,
       RC_DRAW_FRONT},
  };
  Start("delta_500tx.json");
  pdev_->pGLInfo->flFlags |= GLI_HW_WRITE_MASK;
  pdev_->ulDoubleWrite = kBoth;
  wnd_->aulBufOffset[0] = kFront;
  wnd_->aulBufOffset[1] = kBack;
  rc_.ulWriteMask = kMask;
  for (const BufferCase& c : cases) {
    SCOPED_TRACE(c.name);
    wnd_->ulDBMode = c.db_mode;
    rc_.ulDrawBuffer = c.from;
    if (c.double_write)
      pdev_->pGLInfo->flFlags |= GLI_DOUBLE_BUFFERED;
    else
      pdev_->pGLInfo->flFlags &= ~GLI_DOUBLE_BUFFERED;
    ClearLogs();
    ULONG reply[2] = {0xAAAA, 0xBBBB};
    EXPECT_EQ(Send(GLINT_CMD_CONTROL_FBUFFER, {c.to}, reply), c.status);
    const std::vector<Word> got = Log({GLTAG_FB_PIXEL_OFFSET, GLTAG_FB_HW_WRITE_MASK});
    if (c.offset == kNone)
      EXPECT_TRUE(got.empty());
    else
      EXPECT_EQ(got, (std::vector<Word>{{GLTAG_FB_PIXEL_OFFSET, c.offset}, {GLTAG_FB_HW_WRITE_MASK, c.mask}}));
    if (c.status == GLS_SUCCESS) {
      EXPECT_EQ(reply[0], GL_WRITEMASK_REPLY_MARKER);
      EXPECT_EQ(reply[1], c.mask);
    } else {
      EXPECT_EQ(reply[0], 0xAAAAu);
    }
    EXPECT_EQ(rc_.ulDrawBuffer, c.draw_buffer);
    EXPECT_EQ(rc_.ulWriteMask, kMask);
  }
}

// Double write is the chip's: on when both buffers are drawn, off again
// when the context leaves them; a blit window's clip is rebuilt.
TEST_F(StateEscapes, DoubleWriteFollowsTheDrawBuffer) {
  Start("delta_500tx.json");
  pdev_->pGLInfo->flFlags |= GLI_DOUBLE_BUFFERED;
  auto doubleWrite = [&] { return T_GLintCtrlRegRead(pdev_, GLINT_LOCAL_BUFFER_STRAP) & 1; };
  ASSERT_EQ(doubleWrite(), 0u);
  rc_.aulClipSerial[0] = 9;
  EXPECT_EQ(Send(GLINT_CMD_CONTROL_FBUFFER, {RC_DRAW_BOTH}), GLS_SUCCESS);
  EXPECT_EQ(doubleWrite(), 1u);
  EXPECT_EQ(rc_.aulClipSerial[0], 0u);
  EXPECT_EQ(Send(GLINT_CMD_CONTROL_FBUFFER, {RC_DRAW_FRONT}), GLS_SUCCESS);
  EXPECT_EQ(doubleWrite(), 0u);
}

TEST_F(StateEscapes, DrawBufferAndAlphaBlendNeedALiveWindow) {
  Start("delta_500tx.json");
  wnd_->ulMagic = 0;
  EXPECT_EQ(Send(GLINT_CMD_CONTROL_FBUFFER, {RC_DRAW_FRONT}), GLS_BAD_WINDOW);
  EXPECT_EQ(Send(GLINT_CMD_ALPHA_BLEND_MODE, {0x55}), GLS_BAD_WINDOW);
  wnd_->ulMagic = OGLWINDOW_MAGIC;
  rc_.pwnd = nullptr;
  EXPECT_EQ(Send(GLINT_CMD_ALPHA_BLEND_MODE, {0x55}), GLS_BAD_WINDOW);
  EXPECT_TRUE(Log().empty());
  rc_.pwnd = wnd_.get();
  EXPECT_EQ(Send(GLINT_CMD_ALPHA_BLEND_MODE, {0x55}), GLS_SUCCESS);
  EXPECT_EQ(rc_.ulAlphaBlendMode, 0x55u);
  EXPECT_EQ(Reg(GLTAG_ALPHA_BLEND_MODE), 0x55u);
}

struct PaletteCase {
  ULONG first, count;
  LONG status;
};

// Ranges inside the 256 entries pass; a negative first or count, or a pair
// whose sum wraps, is refused without a write.
TEST_F(StateEscapes, LayerPaletteRanges) {
  Start("delta_500tx.json");
  const PaletteCase cases[] = {
      {0, 4, GLS_SUCCESS},          {252, 4, GLS_SUCCESS},          {254, 4, GLS_FAILED},
      {256, 0, GLS_SUCCESS},        {257, 0, GLS_FAILED},           {0x40000000, 0x40000000, GLS_FAILED},
      {0xFFFFFFFF, 1, GLS_FAILED},  {1, 0xFFFFFFFF, GLS_FAILED},    {0xFFFFFF00, 0x140, GLS_FAILED},
  };
  for (const PaletteCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " + " + std::to_string(c.count));
    std::memset(wnd_->aulLayerPalette, 0, sizeof wnd_->aulLayerPalette);
    wnd_->cLayerPalette = 0;
    std::vector<ULONG> r = Request(GLINT_CMD_SET_LAYER_PALETTE, {c.first, c.count});
    const ULONG n = c.status == GLS_SUCCESS ? c.count : 4;
    for (ULONG i = 0; i < n; ++i) r.push_back(0xC0DE0000 + i);
    EXPECT_EQ(Call(GLINT_CMD_SET_LAYER_PALETTE, r, pdev_), c.status);
    if (c.status != GLS_SUCCESS) {
      EXPECT_EQ(wnd_->cLayerPalette, 0u);
      for (ULONG e : wnd_->aulLayerPalette) EXPECT_EQ(e, 0u);
    } else {
      EXPECT_EQ(wnd_->cLayerPalette, c.first + c.count);
      for (ULONG i = 0; i < c.count; ++i) EXPECT_EQ(wnd_->aulLayerPalette[c.first + i], 0xC0DE0000 + i);
    }
    std::vector<ULONG> out(c.status == GLS_SUCCESS ? c.count + 1 : 1, 0xEEEE);
    std::vector<ULONG> g = Request(GLINT_CMD_GET_LAYER_PALETTE, {c.first, c.count});
    EXPECT_EQ(Call(GLINT_CMD_GET_LAYER_PALETTE, g, pdev_, out.data()), c.status);
    if (c.status == GLS_SUCCESS) {
      for (ULONG i = 0; i < c.count; ++i) EXPECT_EQ(out[i], 0xC0DE0000 + i);
      EXPECT_EQ(out[c.count], 0xEEEEu);  // nothing past the count
    } else {
      EXPECT_EQ(out[0], 0xEEEEu);
    }
  }
  // The count of entries in use only grows.
  wnd_->cLayerPalette = 0;
  std::vector<ULONG> r = Request(GLINT_CMD_SET_LAYER_PALETTE, {10, 2, 1, 2});
  EXPECT_EQ(Call(GLINT_CMD_SET_LAYER_PALETTE, r, pdev_), GLS_SUCCESS);
  r = Request(GLINT_CMD_SET_LAYER_PALETTE, {0, 1, 3});
  EXPECT_EQ(Call(GLINT_CMD_SET_LAYER_PALETTE, r, pdev_), GLS_SUCCESS);
  EXPECT_EQ(wnd_->cLayerPalette, 12u);
}

// The palette and raw-register escapes name the window by the escape's
// WNDOBJ: none, -1, or one that is not a live window record of the PDEV.
TEST_F(StateEscapes, WindowEscapesNeedTheEscapesWindow) {
  Start("delta_500tx.json");
  WNDOBJ stray = wo_;
  OglWindow dead = *wnd_;
  stray.pvConsumer = &dead;
  dead.pwo = &stray;
  const ULONG subs[] = {GLINT_CMD_SET_LAYER_PALETTE, GLINT_CMD_GET_LAYER_PALETTE, GLINT_CMD_REALIZE_LAYER_PALETTE,
                        GLINT_CMD_TAG_DATA};
  for (ULONG sub : subs) {
    SCOPED_TRACE(sub);
    ULONG out[4] = {};
    std::vector<ULONG> base = Request(sub, {0, 1, 0xAB});
    std::vector<ULONG> none = NoWindow(base, 0), minus = NoWindow(base, GLREQ_NO_WNDOBJ);
    EXPECT_EQ(Call(sub, none, pdev_, out), GLS_NO_WNDOBJ);
    EXPECT_EQ(Call(sub, minus, pdev_, out), GLS_NO_WNDOBJ);
    std::vector<ULONG> other = Request(sub, {0, 1, 0xAB}, &stray);
    EXPECT_EQ(Call(sub, other, pdev_, out), GLS_BAD_WINDOW);
  }
  // Raw register data goes to the context's own window only.
  OglWindow second = *wnd_;
  WNDOBJ wo2 = wo_;
  wo2.pvConsumer = &second;
  second.pwo = &wo2;
  second.pwndNext = nullptr;
  wnd_->pwndNext = &second;
  std::vector<ULONG> r = Request(GLINT_CMD_TAG_DATA, {GLTAG_ALPHA_BLEND_MODE, 1}, &wo2);
  EXPECT_EQ(Call(GLINT_CMD_TAG_DATA, r, pdev_), GLS_BAD_WINDOW);
  wnd_->pwndNext = nullptr;
  EXPECT_TRUE(Log().empty());
}

TEST_F(StateEscapes, RealizeLayerPaletteNeedsOverlayPlanes) {
  Start("delta_500tx.json");
  EXPECT_EQ(Send(GLINT_CMD_REALIZE_LAYER_PALETTE, {}), GLS_FAILED);
  EXPECT_EQ(Sent(IOCTL_VIDEO_SET_COLOR_REGISTERS), 0u);
}

// Raw register pairs: the window's clip set-up first when its region
// changed, then the pairs in order; tags outside the register map or
// among those a client may not write refuse the whole request.
TEST_F(StateEscapes, TagDataWritesThePairsInTheContextsWindow) {
  Start("delta_500tx.json");
  std::vector<ULONG> r = Request(GLINT_CMD_TAG_DATA, {});
  for (ULONG i = 0; i < 17; ++i) {
    r.push_back(GLTAG_CONSTANT_COLOR);
    r.push_back(i);
  }
  r.push_back(GLTAG_ALPHA_BLEND_MODE);
  r.push_back(0x99);
  EXPECT_EQ(Call(GLINT_CMD_TAG_DATA, r, pdev_), GLS_SUCCESS);
  std::vector<Word> want;
  for (ULONG i = 0; i < 17; ++i) want.push_back({GLTAG_CONSTANT_COLOR, i});
  want.push_back({GLTAG_ALPHA_BLEND_MODE, 0x99});
  EXPECT_EQ(Log({GLTAG_CONSTANT_COLOR, GLTAG_ALPHA_BLEND_MODE}), want);
  // The clip was loaded for the window: one pair of the whole client area.
  EXPECT_EQ(rc_.aulClipSerial[0], wo_.coClient.iUniq);
  EXPECT_EQ(Reg(GLTAG_SCISSOR_MIN), 0u);
  EXPECT_EQ(Reg(GLTAG_SCISSOR_MAX), Pair(200, 200));
  EXPECT_EQ(Reg(GLTAG_WINDOW_ORIGIN), 50u << 16 | 100);

  // The same region again loads nothing but the pairs; a changed one
  // loads the clip again.
  ClearLogs();
  std::vector<ULONG> one = Request(GLINT_CMD_TAG_DATA, {GLTAG_CONSTANT_COLOR, 5});
  EXPECT_EQ(Call(GLINT_CMD_TAG_DATA, one, pdev_), GLS_SUCCESS);
  EXPECT_TRUE(Log({GLTAG_SCISSOR_MIN, GLTAG_SCISSOR_MAX, GLTAG_WINDOW_ORIGIN}).empty());
  wo_.coClient.iUniq++;
  SetClient(RECTL{10, 20, 110, 70});
  EXPECT_EQ(Call(GLINT_CMD_TAG_DATA, one, pdev_), GLS_SUCCESS);
  EXPECT_EQ(Reg(GLTAG_SCISSOR_MAX), Pair(100, 50));
  EXPECT_EQ(Reg(GLTAG_WINDOW_ORIGIN), 20u << 16 | 10);
  EXPECT_EQ(rc_.aulClipSerial[0], wo_.coClient.iUniq);
}

TEST_F(StateEscapes, TagDataRefusesTagsThatReachBeyondTheWindow) {
  Start("delta_500tx.json");
  const ULONG refused[] = {GLTAG_GAMMA_DMA_ADDRESS, GLTAG_GAMMA_DMA_COUNT, GLTAG_GAMMA_OUT_DMA_ADDRESS,
                           GLTAG_GAMMA_OUT_DMA_COUNT, GLTAG_GAMMA_CHIPS, GLTAG_BROADCAST_MASK,
                           GLTAG_FB_WINDOW_BASE, GLTAG_LB_WINDOW_BASE, GLTAG_WINDOW_ORIGIN,
                           GLTAG_FB_PIXEL_OFFSET, GLTAG_SCISSOR_MODE, GLTAG_SCISSOR_MIN,
                           GLTAG_SCISSOR_MAX, GLTAG_Y_LIMITS, GLTAG_X_LIMITS,
                           GLTAG_LUT_INDEX, GLTAG_LUT_DATA, GLTAG_GAMMA_CONTEXT_DUMP,
                           0x6D0, 0x800, 0xFFFFFFFF};
  // A first call loads the window's clip.
  std::vector<ULONG> ok = Request(GLINT_CMD_TAG_DATA, {GLTAG_CONSTANT_COLOR, 1});
  ASSERT_EQ(Call(GLINT_CMD_TAG_DATA, ok, pdev_), GLS_SUCCESS);
  for (ULONG tag : refused) {
    SCOPED_TRACE(tag);
    ClearLogs();
    // A good pair ahead of the bad one is not written either.
    std::vector<ULONG> r = Request(GLINT_CMD_TAG_DATA, {GLTAG_CONSTANT_COLOR, 2, tag, 0x1000});
    EXPECT_EQ(Call(GLINT_CMD_TAG_DATA, r, pdev_), GLS_FAILED);
    EXPECT_TRUE(Log().empty());
  }
  EXPECT_EQ(Reg(GLTAG_CONSTANT_COLOR), 1u);
}

TEST_F(StateEscapes, TagDataRefusesAComplexClip) {
  Start("delta_500tx.json");
  wo_.coClient.iDComplexity = DC_COMPLEX;
  wo_.coClient.iFComplexity = FC_RECT4;
  std::vector<ULONG> r = Request(GLINT_CMD_TAG_DATA, {GLTAG_CONSTANT_COLOR, 7});
  EXPECT_EQ(Call(GLINT_CMD_TAG_DATA, r, pdev_), GLS_COMPLEX_CLIP);
  EXPECT_TRUE(Log({GLTAG_CONSTANT_COLOR}).empty());
}

struct PixelCase {
  ULONG bpp;
  ULONG stored;  // at the pixel's place
  LONG value;    // the answer
};

// One pixel of the context's window, read where the frame buffer's lines
// lie (1024 pixels a line, 800 visible), 16-bit values sign-extended.
TEST_F(StateEscapes, GetPixel) {
  const PixelCase cases[] = {{8, 0xAB, 0xAB}, {16, 0x1234, 0x1234}, {16, 0x8001, -32767}, {32, 0x00C0FFEE, 0x00C0FFEE}};
  for (const PixelCase& c : cases) {
    SCOPED_TRACE(c.bpp);
    Start("delta_500tx.json", c.bpp, 800, 600);
    pdev_->lDelta = static_cast<LONG>(1024 * c.bpp / 8);
    std::vector<uint8_t> fb(static_cast<size_t>(pdev_->lDelta) * 600);
    pdev_->pvFrameBuffer = fb.data();
    const LONG x = 150, y = 60;  // inside the client rectangle (100, 50)-(300, 250)
    std::memcpy(fb.data() + y * pdev_->lDelta + x * static_cast<LONG>(c.bpp / 8), &c.stored, c.bpp / 8);
    EXPECT_EQ(Send(GLINT_CMD_GET_PIXEL, {0, static_cast<ULONG>(x), static_cast<ULONG>(y)}), c.value);
    // Outside the screen, outside the window, or covered by another window.
    EXPECT_EQ(Send(GLINT_CMD_GET_PIXEL, {0, 800, static_cast<ULONG>(y)}), GLS_FAILED);
    EXPECT_EQ(Send(GLINT_CMD_GET_PIXEL, {0, 0xFFFFFFFF, 0}), GLS_FAILED);
    EXPECT_EQ(Send(GLINT_CMD_GET_PIXEL, {0, 10, 10}), GLS_FAILED);
    wo_.coClient.iDComplexity = DC_RECT;
    wo_.coClient.rclBounds = RECTL{200, 50, 300, 250};
    EXPECT_EQ(Send(GLINT_CMD_GET_PIXEL, {0, static_cast<ULONG>(x), static_cast<ULONG>(y)}), GLS_FAILED);
    pdev_->pvFrameBuffer = frame_.data();
    TearDown();
  }
}

TEST_F(StateEscapes, PutPixelIsNotOffered) {
  Start("delta_500tx.json");
  EXPECT_EQ(Send(GLINT_CMD_PUT_PIXEL, {1, 2, 3}), GLS_FAILED);
  EXPECT_TRUE(Log().empty());
}

}  // namespace
