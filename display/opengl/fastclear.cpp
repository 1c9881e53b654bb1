// Fast clears of an OpenGL window: the colour buffer through the block-fill
// unit and the local buffer (depth) through the frame-buffer write path
// where the depth lies in the frame buffer. The words of every clip
// rectangle are built in the context's command buffer, after the client's
// start index, and handed to the context's own transport, so they stay in
// order with the client's drawing. A chip with a local-buffer memory of its
// own gets its depth cleared through the local-buffer unit instead, after
// the client's drawing is done. The driver does not copy pixels for the
// client.
#include <algorithm>
#include <utility>

#include "trovad.h"
#include "glext.h"
#include "gldraw.h"
#include "glstate.h"
#include "glsubmit.h"
#include "oglwindow.h"

namespace {

// The most words one rectangle of any builder takes.
constexpr ULONG kRectWordsMax = 64;
// A hold of tags 0x000 to 0x007 (StartXDom to Render).
constexpr ULONG kHoldStartToRender = 0xFF8000u;
// Render words: a trapezoid, with the fast block fill, with the span unit.
constexpr ULONG kRenderTrapezoid = 0x40u;
constexpr ULONG kRenderFastFill = 0x08u;
constexpr ULONG kRenderSpanFill = 0x40008u;
constexpr ULONG kRenderBlock = 0x48u;
// DepthMode of the local-buffer clear: test on, write, the new depth from
// the Depth register, always passing.
constexpr ULONG kDepthModeSetFromRegister = 0x1u | 0x2u | (2u << 2) | (7u << 4);
// LBReadMode: the window origin at the bottom.
constexpr ULONG kLBReadBottomUp = 0x40000u;
// Frame-buffer memory a 300SX block fill reaches (above it: span fills).
constexpr ULONGLONG k300SXBlockReach = 0x400000u;
// Request words of the two clears (byte offsets).
constexpr ULONG kFcWriteMask = 20, kFcColor = 28, kFcBlockColor = 32;
constexpr ULONG kLbValue = 20, kLbWriteMask = 24, kLbClamp = 28, kLbClampLeft = 32, kLbClampBottom = 36,
                kLbClampRight = 40, kLbClampTop = 44;

ULONG X(ULONG pair) { return pair & 0xFFFFu; }
ULONG Y(ULONG pair) { return pair >> 16; }
ULONG Board(PDEV* ppdev) { return ppdev->ulBoard < TROVAD_MAX_BOARDS ? ppdev->ulBoard : 0; }

// One window-relative rectangle, y counted upwards.
struct Box {
  LONG x, y, w, h;
};

Box BoxOf(const CLIPPAIR& p) {
  return Box{static_cast<LONG>(X(p.ulMin)), static_cast<LONG>(Y(p.ulMin)),
             static_cast<LONG>(X(p.ulMax)) - static_cast<LONG>(X(p.ulMin)),
             static_cast<LONG>(Y(p.ulMax)) - static_cast<LONG>(Y(p.ulMin))};
}

// The words of one rectangle as they are built.
struct Words {
  ULONG aul[kRectWordsMax];
  ULONG n = 0;
  void Reg(ULONG tag, ULONG value) {
    if (n + 2 <= kRectWordsMax) {
      aul[n++] = tag;
      aul[n++] = value;
    }
  }
  void Hold(ULONG header, std::initializer_list<ULONG> values) {
    if (n + 1 + values.size() > kRectWordsMax) return;
    aul[n++] = header;
    for (ULONG v : values) aul[n++] = v;
  }
};

// What both clears share once the request is checked.
struct Clear {
  PDEV* ppdev;
  RenderContext* prc;
  OglWindow* pwnd;
  WNDOBJ* pwo;
  GlintExtInfo* ext;
  ULONG ulStart;  // the client's start index in the command buffer
  ULONG cSent;
};

// Puts one rectangle's words at the start index and sends them. A clear
// that does not fit behind the start index is refused (-1). A user view
// gets the words through the fault guard, and the send then reads the
// kernel copy.
LONG lSend(Clear& c, const Words& w) {
  if (!w.n) return 1;
  RenderContext* prc = c.prc;
  if (static_cast<ULONGLONG>(c.ulStart) + w.n > prc->cBufferWords) return GLS_FAILED;
  if (c.cSent++) bGLintDmaWaitComplete(c.ppdev);
  if (prc->ulTransport == RC_TRANSPORT_DMA) {
    std::copy(w.aul, w.aul + w.n, prc->pulCmdBuffer + c.ulStart);
    ULONG copy[kRectWordsMax];
    std::copy(w.aul, w.aul + w.n, copy);
    return prc->pfnSendData(c.ppdev, prc, copy, 0, w.n) == 1 ? 1 : GLS_FAILED;
  }
  const ULONG user = static_cast<ULONG>(reinterpret_cast<uintptr_t>(prc->pulCmdBuffer + c.ulStart));
  if (!bIcdWriteUser(user, w.aul, 4 * w.n)) return GLS_FAILED;
  ULONG copy[kRectWordsMax];
  std::copy(w.aul, w.aul + w.n, copy);
  return prc->pfnSendData(c.ppdev, prc, copy, 0, w.n) == 1 ? 1 : GLS_FAILED;
}

// The common start of both clears: the request checked, the context's
// registers loaded, its clip current, the start index read.
LONG lClearPreamble(PVOID pvIn, PDEV* ppdev, bool fast, Clear* pc) {
  if (!pvIn || !ppdev) return GLS_FAILED;
  RenderContext* prc = nullptr;
  OglWindow* pwnd = nullptr;
  const LONG status = lRequestContextAndWindow(ppdev, pvIn, &prc, &pwnd);
  if (status != GLS_SUCCESS) return status;
  WNDOBJ* pwo = pwoFromRequest(pvIn);
  GlintExtInfo* ext = ppdev->pGlintExt;
  if (!pwo || !ext || !prc->pulCmdBuffer || !prc->cBufferWords || !prc->pfnSendData) return GLS_FAILED;
  // The start index, read (from a user view through the fault guard) and
  // checked before the chip is touched.
  ICD_RANGE r;
  if (lIcdReadRange(prc->pulCmdBuffer, prc->cBufferWords, prc->ulTransport != RC_TRANSPORT_DMA, &r) != 1)
    return GLS_FAILED;
  if (r.ulStart >= prc->cBufferWords) return GLS_FAILED;
  if (fast && prc->ulCreateArg) ext->flExt |= GLEXT_FL_CREATE_ARG;
  if (lGlintCurrentContext(Board(ppdev)) != lRcContextId(prc, ppdev)) vGlintSwitchContext(ppdev, lRcContextId(prc, ppdev));
  if (lContextClipCurrent(ppdev, prc, pwo, fast) != GLS_SUCCESS) return GLS_FAILED;
  if (fast && pwnd->bWaitRetrace) {
    if (!bGlWaitRetrace(ppdev, GLINT_POLL_LIMIT * 16)) return GLS_FAILED;
    pwnd->bWaitRetrace = 0;
  }
  *pc = Clear{ppdev, prc, pwnd, pwo, ext, r.ulStart, 0};
  return GLS_SUCCESS;
}

// The clip array's entries the context holds (never past its capacity).
ULONG cClipPairs(const RenderContext* prc) {
  if (!prc->pClip) return 0;
  return prc->cClip <= prc->cClipCapacity ? prc->cClip : prc->cClipCapacity;
}

// ---- Colour ----

struct FastClearArgs {
  ULONG ulWriteMask;
  ULONG ulColor;
  ULONG ulBlockColor;
};

LONG lFastClearRect(Clear& c, const FastClearArgs& a, Box b, Words* pw) {
  Words& w = *pw;
  const ULONG x = static_cast<ULONG>(b.x), y = static_cast<ULONG>(b.y), x1 = static_cast<ULONG>(b.x + b.w),
              y1 = static_cast<ULONG>(b.y + b.h);
  const GlintInfo* gli = c.ppdev->pGLInfo;
  (void)gli;
  w.Reg(GLTAG_FB_BLOCK_COLOR, a.ulBlockColor);
  w.Reg(GLTAG_COLOR, a.ulColor);
  w.Reg(GLTAG_SCISSOR_MIN, x | y << 16);
  w.Reg(GLTAG_SCISSOR_MAX, x1 | y1 << 16);
  w.Reg(GLTAG_Y_LIMITS, y | y1 << 16);
  w.Reg(GLTAG_X_LIMITS, x | x1 << 16);
  w.Hold(kHoldStartToRender,
         {x << 16, 0, x1 << 16, 0, y << 16, 0x10000u, static_cast<ULONG>(b.h), kRenderFastFill | kRenderTrapezoid});
  if (c.ext->bUseGidClipping) {
    const ULONG mn = c.pwnd->ulGidScissorMin, mx = c.pwnd->ulGidScissorMax;
    w.Reg(GLTAG_SCISSOR_MIN, mn);
    w.Reg(GLTAG_SCISSOR_MAX, mx);
    w.Reg(GLTAG_Y_LIMITS, Y(mn) | Y(mx) << 16);
    w.Reg(GLTAG_X_LIMITS, X(mn) | X(mx) << 16);
  }
  return static_cast<LONG>(pw->n);
}

// The 300SX clears in board coordinates counted from the board's bottom,
// the frame-buffer window based at its last line.
LONG lFastClearRect300SX(Clear& c, const FastClearArgs& a, Box b, Words* pw) {
  PDEV* ppdev = c.ppdev;
  const GlintInfo* gli = ppdev->pGLInfo;
  const RECTL& client = c.pwnd->rclClient;
  // The board's own screen (on a desktop of several boards the desktop is
  // larger).
  const LONGLONG H = ppdev->vmi.VisScreenHeight, W = ppdev->vmi.VisScreenWidth;
  const LONGLONG ox = ppdev->rclMemory.left, oy = ppdev->rclMemory.top;
  // The client's bottom in the board's lines (its memory origin taken off,
  // as for the column), counted up from the board's bottom.
  LONGLONG row = b.y + H - (client.bottom - oy);
  LONGLONG h = b.h;
  LONGLONG x = b.x + LONGLONG{client.left} - ox;
  LONGLONG x1 = x + b.w;
  if (row < 0) {
    h += row;
    row = 0;
  }
  if (row + h > H) h = H - row;
  x = std::max<LONGLONG>(x, 0);
  x1 = std::min<LONGLONG>(x1, W);
  if (h <= 0 || x1 <= x) return 0;
  const bool dual = (ppdev->flChipClass & CC_DUAL) != 0;
  const ULONG flags = gli ? gli->flFlags : 0;
  const ULONG buffer = c.prc->ulDrawBuffer == RC_DRAW_BACK ? 1 : 0;
  const ULONGLONG reach = static_cast<ULONGLONG>(row + h) * static_cast<ULONGLONG>(std::max<LONG>(ppdev->lDelta, 0)) +
                          (static_cast<ULONGLONG>(c.pwnd->aulBufOffset[buffer]) << ppdev->lPixelShift);
  const bool span = (flags & GLI_BLOCK_FILL_LIMIT) ||
                    ((flags & GLI_300SX_DEEP) && (c.prc->ulDrawBuffer == RC_DRAW_BOTH || reach > k300SXBlockReach));
  const LONGLONG line = ppdev->rclMemory.right - ppdev->rclMemory.left;
  Words& w = *pw;
  if (span) w.Reg(GLTAG_SCISSOR_MODE, 0);
  w.Reg(GLTAG_FB_HW_WRITE_MASK, 0);
  w.Reg(GLTAG_300SX_026, 0xFFFF0000u);
  w.Reg(GLTAG_300SX_027, 0);
  w.Reg(GLTAG_FB_BLOCK_COLOR, a.ulBlockColor);
  w.Reg(GLTAG_COLOR, a.ulColor);
  w.Reg(GLTAG_FB_HW_WRITE_MASK, a.ulWriteMask);
  w.Reg(GLTAG_CONSTANT_COLOR, a.ulColor);
  w.Reg(GLTAG_FB_WRITE_MODE, gli ? gli->ulWriteMode : 1);
  w.Reg(GLTAG_FILTER_MODE, 0);
  w.Reg(GLTAG_SYNC, 0);
  w.Reg(GLTAG_SYNC, 0);
  const LONGLONG lastLine = dual ? (H - 1) / 2 : H - 1;
  w.Reg(GLTAG_FB_WINDOW_BASE, static_cast<ULONG>(line * lastLine));
  w.Reg(GLTAG_SYNC, 0);
  w.Reg(GLTAG_SYNC, 0);
  // dXDom, dXSub, StartY, dY, Count in one hold.
  w.Hold((0x7Au << 16) | 0x8000u, {0, 0, static_cast<ULONG>(row) << 16, 0x10000u, static_cast<ULONG>(h)});
  const ULONG ux = static_cast<ULONG>(x), ux1 = static_cast<ULONG>(x1);
  if (!span) {
    w.Reg(GLTAG_START_X_DOM, ux << 16);
    w.Reg(GLTAG_START_X_SUB, ux1 << 16);
    w.Reg(GLTAG_RENDER, kRenderFastFill | kRenderTrapezoid);
    w.Reg(GLTAG_SYNC, 0);
    w.Reg(GLTAG_SYNC, 0);
  } else {
    const ULONG A = gli && gli->ulBlockFillSize ? gli->ulBlockFillSize : 1;
    const ULONG left = (ux + A - 1) / A * A, right = ux1 / A * A;
    if (left < right) {
      w.Reg(GLTAG_START_X_DOM, left << 16);
      if (ux != left) {
        w.Reg(GLTAG_START_X_SUB, ux << 16);
        w.Reg(GLTAG_RENDER, kRenderTrapezoid);
      }
      w.Reg(GLTAG_START_X_SUB, right << 16);
      w.Reg(GLTAG_RENDER, kRenderSpanFill | kRenderTrapezoid);
      w.Reg(GLTAG_SYNC, 0);
      w.Reg(GLTAG_SYNC, 0);
      if (right != ux1) {
        w.Reg(GLTAG_START_X_DOM, ux1 << 16);
        w.Reg(GLTAG_RENDER, kRenderTrapezoid);
      }
    } else {
      w.Reg(GLTAG_START_X_DOM, ux << 16);
      w.Reg(GLTAG_START_X_SUB, ux1 << 16);
      w.Reg(GLTAG_RENDER, kRenderTrapezoid);
    }
    w.Reg(GLTAG_SCISSOR_MODE, GL_SCISSOR_MODE_ON);
  }
  const LONGLONG base = LONGLONG{client.bottom} - oy - 1;
  w.Reg(GLTAG_FB_WINDOW_BASE, static_cast<ULONG>(line * (dual ? base / 2 : base) + client.left - ox));
  w.Reg(GLTAG_SYNC, 0);
  w.Reg(GLTAG_SYNC, 0);
  return static_cast<LONG>(pw->n);
}

// ---- Local buffer ----

struct LBClearArgs {
  ULONG ulValue;
  ULONG ulWriteMask;
};

LONG lLBClearRect(Clear& c, const LBClearArgs& a, Box b, Words* pw) {
  PDEV* ppdev = c.ppdev;
  const GlintInfo* gli = ppdev->pGLInfo;
  const ULONG board = Board(ppdev);
  const ULONG maskTag = gli && (gli->flFlags & GLI_HW_WRITE_MASK) ? GLTAG_FB_HW_WRITE_MASK : GLTAG_FB_SOFTWARE_WRITE_MASK;
  const ULONG bpp = ppdev->ulBitsPerPixel;
  const ULONG x = static_cast<ULONG>(b.x), y = static_cast<ULONG>(b.y), x1 = static_cast<ULONG>(b.x + b.w);
  Words& w = *pw;
  w.Reg(GLTAG_FB_BLOCK_COLOR, a.ulValue);
  w.Reg(maskTag, a.ulWriteMask);
  // The local buffer's pixels are 16 bits wide.
  if (bpp != 16) w.Reg(GLTAG_FB_READ_PIXEL, 1);
  w.Reg(GLTAG_SCISSOR_MODE, 0);
  w.Reg(GLTAG_FB_PIXEL_OFFSET, 0);
  w.Reg(GLTAG_FB_WINDOW_BASE, c.ext->ulDisplayBufferWord + c.prc->aulLBWindowBase[board]);
  w.Hold(kHoldStartToRender, {x << 16, 0, x1 << 16, 0, y << 16, 0x10000u, static_cast<ULONG>(b.h), kRenderBlock});
  w.Reg(maskTag, c.prc->ulWriteMask);
  if (bpp == 8) w.Reg(GLTAG_FB_READ_PIXEL, 0);
  if (bpp == 32) w.Reg(GLTAG_FB_READ_PIXEL, 2);
  w.Reg(GLTAG_SCISSOR_MODE, GL_SCISSOR_MODE_ON);
  w.Reg(GLTAG_FB_WINDOW_BASE, c.prc->aulFBWindowBase[board]);
  ULONG offset = 0;
  switch (c.prc->ulDrawBuffer) {
    case RC_DRAW_FRONT: offset = c.pwnd->aulBufOffset[0]; break;
    case RC_DRAW_BACK: offset = c.pwnd->aulBufOffset[1]; break;
    case RC_DRAW_BOTH: offset = ppdev->ulDoubleWrite; break;
    default: break;
  }
  w.Reg(GLTAG_FB_PIXEL_OFFSET, offset);
  w.Reg(GLTAG_WAIT_FOR_COMPLETION, 0);
  return static_cast<LONG>(pw->n);
}

// Whether the chip keeps depth in a local-buffer memory of its own (the
// GLINT chips) rather than in the frame buffer (the PERMEDIA class).
bool bOwnLocalBuffer(PDEV* ppdev) { return !(ppdev->flChipClass & CC_PERMEDIA_CLASS); }

// The local-buffer clear of a chip with its own local-buffer memory. The
// frame-buffer write path at the window's local-buffer offset would land
// in frame-buffer memory (the bottom lines of the screen, the pattern
// cache, the back buffer): the depth is written by the local-buffer unit
// instead, from the driver's 3-D register context, at the render context's
// local-buffer window base and offset, in its local-buffer formats, with
// the pitch and direction of the depth read-back. The client's drawing before the clear
// is done first; the 3-D context's values are put back and the render
// context is loaded again after it.
LONG lLBClearLocal(Clear& c, const LBClearArgs& a, Box b) {
  PDEV* ppdev = c.ppdev;
  GlintExtInfo* ext = c.ext;
  const LONG rc = lRcContextId(c.prc, ppdev);
  bGLintDmaWaitComplete(ppdev);
  const ULONG lbBase = QueryContextTagValue(ppdev, GLTAG_LB_WINDOW_BASE, rc);
  // In local-buffer patch mode the base is one for all windows; the offset
  // is the window's place.
  const ULONG lbOffset = QueryContextTagValue(ppdev, GLTAG_LB_WINDOW_OFFSET, rc);
  // The pitch and direction the read-back of depth uses.
  const ULONG lbRead = ext->ulLBReadMode | (c.prc->bBottomUp ? kLBReadBottomUp : 0);
  const ULONG lbReadFormat = QueryContextTagValue(ppdev, GLTAG_LB_READ_FORMAT, rc);
  const ULONG lbWriteFormat = QueryContextTagValue(ppdev, GLTAG_LB_WRITE_FORMAT, rc);
  // The 3-D context's own values of what the clear changes.
  const ULONG tags3D[] = {GLTAG_LB_WINDOW_BASE, GLTAG_LB_WINDOW_OFFSET, GLTAG_SCISSOR_MODE, GLTAG_COLOR_DDA_MODE,
                          GLTAG_WINDOW,         GLTAG_STENCIL_MODE,     GLTAG_DEPTH_MODE};
  ULONG saved[sizeof tags3D / sizeof tags3D[0]];
  for (size_t i = 0; i < sizeof tags3D / sizeof tags3D[0]; ++i)
    saved[i] = QueryContextTagValue(ppdev, tags3D[i], ext->l3DContext);
  vGlintSwitchContext(ppdev, ext->l3DContext);
  const ULONG x = static_cast<ULONG>(b.x), y = static_cast<ULONG>(b.y), x1 = static_cast<ULONG>(b.x + b.w);
  const std::pair<ULONG, ULONG> regs[] = {
      {GLTAG_LB_WINDOW_BASE, lbBase}, {GLTAG_LB_WINDOW_OFFSET, lbOffset}, {GLTAG_LB_READ_MODE, lbRead},
      {GLTAG_LB_READ_FORMAT, lbReadFormat}, {GLTAG_LB_WRITE_FORMAT, lbWriteFormat}, {GLTAG_FB_READ_MODE, 0},
      {GLTAG_FB_WRITE_MODE, 0},
      {GLTAG_COLOR_DDA_MODE, 0}, {GLTAG_WINDOW, 0}, {GLTAG_STENCIL_MODE, 0}, {GLTAG_SCISSOR_MODE, 0},
      {GLTAG_DEPTH, a.ulValue}, {GLTAG_DEPTH_MODE, kDepthModeSetFromRegister}, {GLTAG_LB_WRITE_MODE, 1},
      {GLTAG_START_X_DOM, x << 16}, {GLTAG_DX_DOM, 0}, {GLTAG_START_X_SUB, x1 << 16}, {GLTAG_DX_SUB, 0},
      {GLTAG_START_Y, y << 16}, {GLTAG_DY, 0x10000u}, {GLTAG_COUNT, static_cast<ULONG>(b.h)},
      {GLTAG_RENDER, kRenderTrapezoid}, {GLTAG_LB_WRITE_MODE, 0}, {GLTAG_LB_READ_MODE, 0}};
  for (const auto& [tag, value] : regs) vGlintRegWriteWaited(ppdev, tag, value);
  for (size_t i = 0; i < sizeof tags3D / sizeof tags3D[0]; ++i) vGlintRegWriteWaited(ppdev, tags3D[i], saved[i]);
  // The read-back loads its window registers again.
  ext->ulReadClipSerial = 0;
  vGlintSwitchContext(ppdev, rc);
  ++c.cSent;
  return 1;
}

}  // namespace

LONG GlintFastClear(PVOID pvIn, PDEV* ppdev) {
  Clear c;
  const LONG status = lClearPreamble(pvIn, ppdev, true, &c);
  if (status != GLS_SUCCESS) return status;
  const FastClearArgs a{ulRequestWord(pvIn, kFcWriteMask), ulRequestWord(pvIn, kFcColor),
                        ulRequestWord(pvIn, kFcBlockColor)};
  const bool sx = ulGlintChipCode(ppdev) == GLCHIP_300SX;
  auto one = [&](Box b) -> LONG {
    if (b.w <= 0 || b.h <= 0) return 1;
    Words w;
    if (sx)
      lFastClearRect300SX(c, a, b, &w);
    else
      lFastClearRect(c, a, b, &w);
    return lSend(c, w);
  };
  RenderContext* prc = c.prc;
  const ULONG k = c.pwo->coClient.iDComplexity;
  const ULONG n = cClipPairs(prc);
  if (k == DC_TRIVIAL || k == DC_RECT) {
    return n ? one(BoxOf(prc->pClip[0])) : GLS_SUCCESS;
  }
  if (c.ext->bUseGidClipping) {
    // The window's own visible rectangles, made window-relative (y upwards)
    // and cut to the user scissor or the client area.
    const RECTL& cl = c.pwo->rclClient;
    const LONGLONG cw = LONGLONG{cl.right} - cl.left, ch = LONGLONG{cl.bottom} - cl.top;
    LONGLONG lx = 0, ly = 0, hx = cw, hy = ch;
    if (prc->bScissorEnabled) {
      lx = X(prc->ulScissorMin);
      ly = Y(prc->ulScissorMin);
      hx = X(prc->ulScissorMax);
      hy = Y(prc->ulScissorMax);
    }
    CLIPOBJ* pco = &c.pwo->coClient;
    CLIPOBJ_cEnumStart(pco, FALSE, CT_RECTANGLES, CD_ANY, 0);
    struct {
      ULONG c;
      RECTL arcl[8];
    } e;
    BOOL more;
    do {
      more = CLIPOBJ_bEnum(pco, sizeof e, reinterpret_cast<ULONG*>(&e));
      for (ULONG i = 0; i < e.c && i < 8; ++i) {
        const RECTL& r = e.arcl[i];
        const LONGLONG x0 = std::max<LONGLONG>(LONGLONG{r.left} - cl.left, lx);
        const LONGLONG x1 = std::min<LONGLONG>(LONGLONG{r.right} - cl.left, hx);
        const LONGLONG y0 = std::max<LONGLONG>(LONGLONG{cl.bottom} - r.bottom, ly);
        const LONGLONG y1 = std::min<LONGLONG>(LONGLONG{cl.bottom} - r.top, hy);
        if (x1 <= x0 || y1 <= y0 || x0 > 0xFFFF || y0 > 0xFFFF) continue;
        const LONG st = one(Box{static_cast<LONG>(x0), static_cast<LONG>(y0), static_cast<LONG>(x1 - x0),
                                static_cast<LONG>(y1 - y0)});
        if (st != 1) return c.cSent ? GLS_SUCCESS : st;
      }
    } while (more);
    return GLS_SUCCESS;
  }
  for (ULONG i = 0; i < n; ++i) {
    const LONG st = one(BoxOf(prc->pClip[i]));
    if (st != 1) return c.cSent ? GLS_SUCCESS : st;
  }
  return GLS_SUCCESS;
}

LONG GlintLBClear(PVOID pvIn, PDEV* ppdev) {
  Clear c;
  const LONG status = lClearPreamble(pvIn, ppdev, false, &c);
  if (status != GLS_SUCCESS) return status;
  const LBClearArgs a{ulRequestWord(pvIn, kLbValue), ulRequestWord(pvIn, kLbWriteMask)};
  const bool clamp = ulRequestWord(pvIn, kLbClamp) != 0;
  // The clamp rectangle: left and bottom raise, right and top lower.
  const LONGLONG cl = static_cast<LONG>(ulRequestWord(pvIn, kLbClampLeft)),
                 cb = static_cast<LONG>(ulRequestWord(pvIn, kLbClampBottom)),
                 cr = static_cast<LONG>(ulRequestWord(pvIn, kLbClampRight)),
                 ct = static_cast<LONG>(ulRequestWord(pvIn, kLbClampTop));
  auto clamped = [&](Box b) {
    if (!clamp) return b;
    LONGLONG x0 = b.x, y0 = b.y, x1 = LONGLONG{b.x} + b.w, y1 = LONGLONG{b.y} + b.h;
    x0 = std::max(x0, cl);
    y0 = std::max(y0, cb);
    x1 = std::min(x1, cr);
    y1 = std::min(y1, ct);
    if (x1 <= x0 || y1 <= y0) return Box{0, 0, 0, 0};
    return Box{static_cast<LONG>(x0), static_cast<LONG>(y0), static_cast<LONG>(x1 - x0), static_cast<LONG>(y1 - y0)};
  };
  const bool local = bOwnLocalBuffer(ppdev);
  auto one = [&](Box b) -> LONG {
    if (b.w <= 0 || b.h <= 0) return 1;
    Words w;
    lLBClearRect(c, a, b, &w);
    if (local) {
      // Refused where the command words would not fit, as on every chip.
      if (static_cast<ULONGLONG>(c.ulStart) + w.n > c.prc->cBufferWords) return GLS_FAILED;
      return lLBClearLocal(c, a, b);
    }
    return lSend(c, w);
  };
  RenderContext* prc = c.prc;
  const ULONG k = c.pwo->coClient.iDComplexity;
  const ULONG n = cClipPairs(prc);
  if (k == DC_TRIVIAL || k == DC_RECT) return n ? one(clamped(BoxOf(prc->pClip[0]))) : GLS_SUCCESS;
  if (k != DC_COMPLEX) return GLS_SUCCESS;
  auto limits = [&](ULONG mn, ULONG mx) {
    bGLintDmaWaitComplete(ppdev);
    T_GLintIFifoWait(ppdev, 2);
    vGlintRegWriteWaited(ppdev, GLTAG_Y_LIMITS, Y(mn) | Y(mx) << 16);
    vGlintRegWriteWaited(ppdev, GLTAG_X_LIMITS, X(mn) | X(mx) << 16);
  };
  for (ULONG i = 0; i < n; ++i) {
    const Box b = clamped(BoxOf(prc->pClip[i]));
    if (b.w <= 0 || b.h <= 0) continue;
    // The limits stay those of the whole clip rectangle.
    limits(prc->pClip[i].ulMin, prc->pClip[i].ulMax);
    const LONG st = one(b);
    if (st != 1) return c.cSent ? GLS_SUCCESS : st;
  }
  if (c.ext->bUseGidClipping) limits(c.pwnd->ulGidScissorMin, c.pwnd->ulGidScissorMax);
  return GLS_SUCCESS;
}

// The client copies pixels itself.
LONG GlintDriverCopyPixels(PVOID, PDEV*) { return 2; }

// The part of a desktop rectangle that lies on this board: the edge values
// move in by what the board cuts off each side (left and right as x;
// bottom and top counted upwards, so the bottom rises and the top falls).
// FALSE, the values untouched, when the board and the rectangle do not meet.
BOOL bCheckBoardIntersection(PDEV* ppdev, const RECTL* prcl, LONG* plLeft, LONG* plRight, LONG* plBottom,
                             LONG* plTop) {
  if (!ppdev || !prcl || !plLeft || !plRight || !plBottom || !plTop) return FALSE;
  const RECTL& b = ppdev->sbFront.rclWork;  // the board's rectangle in the desktop
  const LONG l = std::max(prcl->left, b.left), t = std::max(prcl->top, b.top);
  const LONG r = std::min(prcl->right, b.right), bo = std::min(prcl->bottom, b.bottom);
  if (l >= r || t >= bo) return FALSE;
  *plLeft += l - prcl->left;
  *plRight -= prcl->right - r;
  *plBottom += prcl->bottom - bo;
  *plTop -= t - prcl->top;
  return TRUE;
}

LONG lContextClipCurrent(PDEV* ppdev, RenderContext* prc, WNDOBJ* pwo, bool bScanLines) {
  if (!ppdev || !prc || !pwo) return GLS_FAILED;
  const ULONG board = Board(ppdev);
  const ULONG uniq = pwo->coClient.iUniq;
  if (prc->aulClipSerial[board] == uniq) return GLS_SUCCESS;
  if (lGlintCurrentContext(board) != lRcContextId(prc, ppdev)) vGlintSwitchContext(ppdev, lRcContextId(prc, ppdev));
  RECTL client = pwo->rclClient;
  if (UpdateCachedClipInfo(prc, pwo, &client) != 1) return GLS_FAILED;
  prc->aulClipSerial[board] = uniq;
  prc->ulClipDrawBuffer = prc->ulDrawBuffer;
  if (UpdateScissorRegs(prc, ppdev, prc->bScissorEnabled) != 1 || UpdateWindowRegisters(ppdev, prc, &client, 1) != 1 ||
      ((ppdev->pulBoardStatus && (*ppdev->pulBoardStatus & GBS_GAMMA)) && UpdateRectangle2DControl(ppdev, prc, pwo) != 1))
    return GLS_FAILED;
  if (bScanLines && (ppdev->flChipClass & CC_DUAL))
    UpdateScanLineOwnership(ppdev, static_cast<ULONG>(prc->bBottomUp ? client.bottom - 1 : client.top));
  return GLS_SUCCESS;
}
