// The render context's clip cache and the window registers: the window's
// clip object turned into scissor pairs in the chip's window coordinates
// (x from the client left edge, y up from the client bottom edge), clamped
// by the client's own scissor, and the helpers that load the window origin,
// the buffer bases, scissor and limits, screen and pixel size, the drawing
// buffer's pixel offset, the write masks, the dual-GLINT scanline parity,
// the Gamma's 2-D rectangle control and the read-back modes. Every helper
// writes through the core's register access behind FIFO-space waits.
#include <algorithm>
#include <cstring>

#include "glstate.h"

namespace {

constexpr ULONG kMinClipPairs = 4;
// An array above this many pairs is shrunk when far too large.
constexpr ULONG kClipShrinkAbove = 32;
// The FC_RECT4 path takes at most this many rectangles.
constexpr ULONG kRect4Max = 5;
constexpr ULONG kRect4Pairs = 6;
constexpr ULONG kComplexLimit = 200;
constexpr ULONG kComplexBatch = 10;
constexpr ULONG kCountUnknown = 0xFFFFFFFFu;

GlintInfo* Gli(PDEV* ppdev) { return ppdev ? ppdev->pGLInfo : nullptr; }

bool IsTxOrMx(PDEV* ppdev) { return (ppdev->flChipClass & (CC_500TX | CC_MX)) != 0; }
bool IsPermediaClass(PDEV* ppdev) { return (ppdev->flChipClass & CC_PERMEDIA_CLASS) != 0; }
bool IsDual(PDEV* ppdev) { return (ppdev->flChipClass & CC_DUAL) != 0; }
bool IsGamma(PDEV* ppdev) { return bGlintBoardStatus(ppdev, GBS_GAMMA); }

// The board's part of the desktop (its own mode's screen).
LONG BoardWidth(PDEV* ppdev) { return static_cast<LONG>(ppdev->vmi.VisScreenWidth); }
LONG BoardHeight(PDEV* ppdev) { return static_cast<LONG>(ppdev->vmi.VisScreenHeight); }

// The frame buffer's line length in pixels (the stride of the window
// bases and of a pixel address).
LONG LinePixels(PDEV* ppdev) {
  if (ppdev->lPixelShift < 0 || ppdev->lDelta <= 0) return 0;
  return ppdev->lDelta >> ppdev->lPixelShift;
}

ULONG X(ULONG pair) { return pair & 0xFFFFu; }
ULONG Y(ULONG pair) { return pair >> 16; }
ULONG Pack(ULONG x, ULONG y) { return (x & 0xFFFFu) | (y << 16); }

// A 16-bit window coordinate: the screen rectangles of the clip object lie
// inside the client rectangle, so the differences are small and not
// negative; anything outside is pinned to the edge.
ULONG Coord(LONGLONG v) { return static_cast<ULONG>(std::clamp<LONGLONG>(v, 0, 0xFFFF)); }

// A screen rectangle as a scissor pair of the client rectangle c, in the
// render context's window coordinates: y upwards from the client bottom
// for a bottom-up context, downwards from the client top otherwise (the
// chip's scissor is tested against the y the context draws with; pairs
// counted the other way would clip a top-down context to its mirror image,
// over whatever lies on it).
CLIPPAIR PairOf(const RenderContext* prc, const RECTL& r, const RECTL& c) {
  if (!prc->bBottomUp)
    return CLIPPAIR{Pack(Coord(LONGLONG{r.left} - c.left), Coord(LONGLONG{r.top} - c.top)),
                    Pack(Coord(LONGLONG{r.right} - c.left), Coord(LONGLONG{r.bottom} - c.top))};
  return CLIPPAIR{Pack(Coord(LONGLONG{r.left} - c.left), Coord(LONGLONG{c.bottom} - r.bottom)),
                  Pack(Coord(LONGLONG{r.right} - c.left), Coord(LONGLONG{c.bottom} - r.top))};
}

// The pair clamped by the user scissor when it is on; false when nothing
// of it is left.
bool Clamp(const RenderContext* prc, CLIPPAIR* p) {
  if (!prc->bScissorEnabled) return true;
  const ULONG x0 = std::max(X(p->ulMin), X(prc->ulScissorMin)), y0 = std::max(Y(p->ulMin), Y(prc->ulScissorMin));
  const ULONG x1 = std::min(X(p->ulMax), X(prc->ulScissorMax)), y1 = std::min(Y(p->ulMax), Y(prc->ulScissorMax));
  p->ulMin = Pack(x0, y0);
  p->ulMax = Pack(x1, y1);
  return x1 >= x0 && y1 >= y0;
}

// Stores one pair as the whole cache, growing a cache without room first.
LONG StoreOne(RenderContext* prc, CLIPPAIR p, bool keep) {
  if ((prc->cClipCapacity < 1 || !prc->pClip) && ManageClipMemory(prc, 1) != 1) return -1;
  prc->cClip = 0;
  if (keep) prc->pClip[prc->cClip++] = p;
  return 1;
}

// Appends a converted clip rectangle, bounded by the array's capacity.
void Append(RenderContext* prc, const RECTL& r, const RECTL& client) {
  CLIPPAIR p = PairOf(prc, r, client);
  if (!Clamp(prc, &p) || prc->cClip >= prc->cClipCapacity) return;
  prc->pClip[prc->cClip++] = p;
}

// The clip object of the window's client region.
CLIPOBJ* ClipOfWindow(WNDOBJ* pwo) { return &pwo->coClient; }

struct RectBatch {
  ULONG c;
  RECTL arcl[kComplexBatch];
};
static_assert(sizeof(RectBatch) == 4 + 16 * kComplexBatch);

VOID WaitIdle(PDEV* ppdev) { bGLintDmaWaitComplete(ppdev); }

VOID Write(PDEV* ppdev, ULONG ulTag, ULONG ulValue) { vIFifoRegWrite_GL(ppdev, ulTag, ulValue); }

// The FIFO entries n register writes take (a pair each through the window).
LONG Entries(PDEV* ppdev, LONG n) { return (ppdev->flChipClass & CC_GAMMA_FIFO) ? 2 * n : n; }

VOID Reserve(PDEV* ppdev, LONG n) { T_GLintIFifoWait(ppdev, Entries(ppdev, n)); }

}  // namespace

LONG ManageClipMemory(RenderContext* prc, ULONG n) {
  if (!prc) return -1;
  if (prc->pClip) EngFreeMem(prc->pClip);
  prc->pClip = nullptr;
  prc->cClipCapacity = 0;
  prc->cClip = 0;
  const ULONGLONG pairs = std::max<ULONGLONG>(kMinClipPairs, ULONGLONG{n} * 3 / 2);
  const ULONGLONG bytes = pairs * sizeof(CLIPPAIR);
  if (bytes > 0x7FFFFFFFull) return -1;
  auto* p = static_cast<CLIPPAIR*>(EngAllocMem(FL_ZERO_MEMORY, static_cast<ULONG>(bytes), ulAllocTag));
  if (!p) return -1;
  prc->pClip = p;
  prc->cClipCapacity = static_cast<ULONG>(pairs);
  return 1;
}

LONG Enumerate4ClipRects(RenderContext* prc, WNDOBJ* pwo, RECTL* prclClient) {
  // Room for the most the enumeration may deliver (the creation's array of
  // four would take only four of the five).
  if ((prc->cClipCapacity > kClipShrinkAbove || prc->cClipCapacity < kRect4Max || !prc->pClip) &&
      ManageClipMemory(prc, kRect4Pairs * 2 / 3) != 1)
    return -1;
  CLIPOBJ* pco = ClipOfWindow(pwo);
  struct {
    ULONG c;
    RECTL arcl[kRect4Max];
  } batch{};
  CLIPOBJ_cEnumStart(pco, TRUE, CT_RECTANGLES, CD_ANY, 0);
  const BOOL more = CLIPOBJ_bEnum(pco, sizeof batch, reinterpret_cast<ULONG*>(&batch));
  if (more) return -3;
  prc->cClip = 0;
  for (ULONG i = 0; i < batch.c && i < kRect4Max; ++i) Append(prc, batch.arcl[i], *prclClient);
  return 1;
}

LONG EnumerateComplexClipRects(RenderContext* prc, WNDOBJ* pwo, RECTL* prclClient) {
  CLIPOBJ* pco = ClipOfWindow(pwo);
  ULONG n = CLIPOBJ_cEnumStart(pco, TRUE, CT_RECTANGLES, CD_ANY, kComplexLimit);
  RectBatch batch;
  if (n == kCountUnknown) {
    // Count them, then start again without a limit.
    ULONGLONG counted = 0;
    BOOL more;
    do {
      batch.c = 0;
      more = CLIPOBJ_bEnum(pco, sizeof batch, reinterpret_cast<ULONG*>(&batch));
      counted += std::min<ULONG>(batch.c, kComplexBatch);
    } while (more && counted < 0x7FFFFFFFull);
    if (CLIPOBJ_cEnumStart(pco, TRUE, CT_RECTANGLES, CD_ANY, 0) == kCountUnknown) return -4;
    n = static_cast<ULONG>(counted);
  }
  const ULONGLONG cap = prc->cClipCapacity;
  if (!prc->pClip || cap < n || (cap > kClipShrinkAbove && cap > 2ull * n)) {
    if (ManageClipMemory(prc, n) != 1) return -1;
  }
  prc->cClip = 0;
  ULONG seen = 0;
  BOOL more = TRUE;
  while (more && seen < n) {
    batch.c = 0;
    more = CLIPOBJ_bEnum(pco, sizeof batch, reinterpret_cast<ULONG*>(&batch));
    for (ULONG i = 0; i < batch.c && i < kComplexBatch && seen < n; ++i, ++seen)
      Append(prc, batch.arcl[i], *prclClient);
  }
  return 1;
}

LONG UpdateCachedClipInfo(RenderContext* prc, WNDOBJ* pwo, RECTL* prclClient) {
  if (!prc || !pwo || !prclClient) return -1;
  OglWindow* pwnd = prc->pwnd;
  PDEV* ppdev = prc->ppdev;
  GlintExtInfo* pext = ppdev ? ppdev->pGlintExt : nullptr;
  if (!pwnd || !pext) return -1;
  const CLIPOBJ* pco = ClipOfWindow(pwo);
  const RECTL& c = *prclClient;
  const bool back = prc->ulDrawBuffer == RC_DRAW_BACK;

  // 1. The window's GID scissor pair.
  if (pext->bUseGidClipping) {
    CLIPPAIR g{pwnd->ulScissorMin, pwnd->ulScissorMax};
    if (pwnd->bClipBackBuffer || !back) g = PairOf(prc, pco->rclBounds, c);
    Clamp(prc, &g);
    pwnd->ulGidScissorMin = g.ulMin;
    pwnd->ulGidScissorMax = g.ulMax;
  }

  // 2. Other windows do not cut an unclipped back buffer: only the bounds
  // matter there.
  ULONG k = pco->iDComplexity;
  if (k != DC_TRIVIAL && !pwnd->bClipBackBuffer && back) {
    if (ppdev->ulExtendedPageFlip && pwnd->ulDBMode == OGLDB_PAGEFLIP) bCalulateNegBackbufferRects(prc, prclClient, pwo);
    const RECTL& b = pco->rclBounds;
    k = (c.left < b.left || c.top < b.top || c.right > b.right || c.bottom > b.bottom) ? DC_RECT : DC_TRIVIAL;
  } else if (k == DC_TRIVIAL && ppdev->ulExtendedPageFlip) {
    vFreeNegBackbufferRects(ppdev, prc);
  }

  switch (k) {
    case DC_TRIVIAL: {
      CLIPPAIR p{pwnd->ulScissorMin, pwnd->ulScissorMax};
      if (prc->bScissorEnabled)
        p = CLIPPAIR{prc->ulScissorMin, Pack(std::min(X(pwnd->ulScissorMax), X(prc->ulScissorMax)),
                                                 std::min(Y(pwnd->ulScissorMax), Y(prc->ulScissorMax)))};
      return StoreOne(prc, p, true);
    }
    case DC_RECT: {
      const RECTL& b = pco->rclBounds;
      if (b.left >= b.right || b.top >= b.bottom) return StoreOne(prc, CLIPPAIR{0, 0}, true);
      CLIPPAIR p = PairOf(prc, b, c);
      const bool keep = Clamp(prc, &p);
      return StoreOne(prc, p, keep);
    }
    case DC_COMPLEX:
      if (pco->iFComplexity == FC_RECT4) return Enumerate4ClipRects(prc, pwo, prclClient);
      if (pco->iFComplexity == FC_COMPLEX) return EnumerateComplexClipRects(prc, pwo, prclClient);
      return -1;
    default:
      return -1;
  }
}

LONG UpdateScissorRegs(RenderContext* prc, PDEV* ppdev, ULONG) {
  if (!prc || !ppdev) return -1;
  WaitIdle(ppdev);
  CLIPPAIR p{0, 0};
  const GlintExtInfo* pext = ppdev->pGlintExt;
  if (pext && pext->bUseGidClipping && prc->pwnd)
    p = CLIPPAIR{prc->pwnd->ulGidScissorMin, prc->pwnd->ulGidScissorMax};
  else if (prc->cClip && prc->pClip)
    p = prc->pClip[0];
  const ULONG ylimits = (p.ulMax & 0xFFFF0000u) | (p.ulMin >> 16);
  if (IsTxOrMx(ppdev)) {
    Reserve(ppdev, 3);
    Write(ppdev, GLTAG_Y_LIMITS, ylimits);
  } else if (IsPermediaClass(ppdev)) {
    Reserve(ppdev, 4);
    Write(ppdev, GLTAG_Y_LIMITS, ylimits);
    Write(ppdev, GLTAG_X_LIMITS, (p.ulMin & 0xFFFFu) | (p.ulMax << 16));
  } else {
    Reserve(ppdev, 2);
  }
  Write(ppdev, GLTAG_SCISSOR_MIN, p.ulMin);
  Write(ppdev, GLTAG_SCISSOR_MAX, p.ulMax);
  return 1;
}

LONG InitScissorRegs(PDEV* ppdev) {
  if (!ppdev) return -1;
  const ULONG w = static_cast<ULONG>(BoardWidth(ppdev)) & 0xFFFFu, h = static_cast<ULONG>(BoardHeight(ppdev)) & 0xFFFFu;
  Reserve(ppdev, 4);
  if (IsTxOrMx(ppdev) || IsPermediaClass(ppdev)) Write(ppdev, GLTAG_Y_LIMITS, h << 16);
  if (IsPermediaClass(ppdev)) Write(ppdev, GLTAG_X_LIMITS, w << 16);
  Write(ppdev, GLTAG_SCISSOR_MODE, GL_SCISSOR_MODE_ON);
  Write(ppdev, GLTAG_SCREEN_SIZE, (h << 16) | w);
  return 1;
}

LONG InitPixelSizeRegs(PDEV* ppdev) {
  if (!ppdev) return 1;
  const LONG c = ppdev->lPixelShift;
  if (c < 0 || c > 2) return 1;
  if (IsTxOrMx(ppdev)) {
    vGlintRegWriteWaited(ppdev, GLTAG_PIXEL_SIZE, static_cast<ULONG>(2 - c));
  } else if (IsPermediaClass(ppdev)) {
    vGlintRegWriteWaited(ppdev, GLTAG_FB_READ_PIXEL, static_cast<ULONG>(c));
  }
  return 1;
}

LONG UpdateWindowRegisters(PDEV* ppdev, RenderContext* prc, RECTL* prclClient, ULONG bStore) {
  if (!ppdev || !prc || !prclClient) return -1;
  GlintExtInfo* pext = ppdev->pGlintExt;
  const LONGLONG stride = LinePixels(ppdev);
  const LONGLONG height = BoardHeight(ppdev);
  const bool interleaved = IsDual(ppdev) && (ppdev->GLINT_CAPS & GLINT_CAPS_SCANLINE_INTERLEAVE);
  const LONGLONG x = LONGLONG{prclClient->left} - ppdev->xOrigin;
  LONGLONG y, e, d, oy, f = 0;
  bool second = false;
  if (prc->bBottomUp) {
    y = LONGLONG{prclClient->bottom} - ppdev->yOrigin;
    // The last line of the window; a window ending at the board top has
    // none, and its base stays at line 0.
    const LONGLONG l = std::max<LONGLONG>(y - 1, 0);
    e = x + (interleaved ? (l >> 1) : l) * stride;
    d = x + (l >> 1) * stride;
    oy = height - y;
    if (interleaved && (y & 1)) {
      second = true;
      f = x + (std::max<LONGLONG>(y - 2, 0) >> 1) * stride;
    }
  } else {
    y = LONGLONG{prclClient->top} - ppdev->yOrigin;
    e = x + (interleaved ? (y >> 1) : y) * stride;
    d = x + (y >> 1) * stride;
    oy = y;
  }
  if (!IsDual(ppdev)) d = e;
  const ULONG o = (static_cast<ULONG>(oy) << 16) | (static_cast<ULONG>(x) & 0xFFFFu);
  const ULONG board = ppdev->ulBoard < TROVAD_MAX_BOARDS ? ppdev->ulBoard : 0;
  const bool patch = pext && pext->bLBPatched;
  ULONG lbBase = static_cast<ULONG>(d);
  if (patch) lbBase = static_cast<ULONG>(((height - 1) & 0xFFF0) * stride + 240);
  if (bStore) {
    prc->aulFBWindowBase[board] = static_cast<ULONG>(e);
    prc->aulLBWindowBase[board] = lbBase;
    prc->aulWindowOrigin[board] = o;
  }
  const ULONG display = pext ? pext->ulDisplayBufferWord : 0;
  WaitIdle(ppdev);
  Reserve(ppdev, 4);
  if (patch) {
    Write(ppdev, GLTAG_LB_WINDOW_BASE, prc->aulLBWindowBase[board] + display);
    Write(ppdev, GLTAG_LB_WINDOW_OFFSET, o);
  } else {
    Write(ppdev, GLTAG_LB_WINDOW_BASE, lbBase + display);
  }
  Write(ppdev, GLTAG_FB_WINDOW_BASE, static_cast<ULONG>(e));
  Write(ppdev, GLTAG_WINDOW_ORIGIN, o);
  if (second) {
    GlintInfo* gli = Gli(ppdev);
    Reserve(ppdev, 3);
    Write(ppdev, GLTAG_BROADCAST_MASK, 2);
    Write(ppdev, GLTAG_FB_WINDOW_BASE, static_cast<ULONG>(f));
    Write(ppdev, GLTAG_BROADCAST_MASK, gli ? gli->aulBroadcastMask[0] : 1);
  }
  return 1;
}

LONG UpdateFBPixelOffsetReg(PDEV* ppdev, RenderContext* prc) {
  if (!ppdev || !prc) return -1;
  const GlintExtInfo* pext = ppdev->pGlintExt;
  const OglWindow* pwnd = prc->pwnd;
  ULONG offset = 0;
  if (pwnd && pext && pwnd->ulDBMode == OGLDB_BLIT) {
    if (prc->ulDrawBuffer == RC_DRAW_BACK)
      offset = pext->aulDisplayBufferOffset[1];
    else if (prc->ulDrawBuffer == RC_DRAW_BOTH)
      offset = ppdev->ulDoubleWrite;
    else
      offset = pext->aulDisplayBufferOffset[0];
  } else if (pwnd && pwnd->ulDBMode == OGLDB_PAGEFLIP) {
    if (prc->ulDrawBuffer == RC_DRAW_FRONT) offset = pwnd->aulBufOffset[0];
    else if (prc->ulDrawBuffer == RC_DRAW_BACK) offset = pwnd->aulBufOffset[1];
  }
  WaitIdle(ppdev);
  vGlintRegWriteWaited(ppdev, GLTAG_FB_PIXEL_OFFSET, offset);
  return 1;
}

LONG InitWritemask(PDEV* ppdev, RenderContext* prc) {
  if (!ppdev || !prc) return -1;
  GlintInfo* gli = Gli(ppdev);
  const bool hw = gli && (gli->flFlags & GLI_HW_WRITE_MASK);
  Reserve(ppdev, 2);
  Write(ppdev, hw ? GLTAG_FB_SOFTWARE_WRITE_MASK : GLTAG_FB_HW_WRITE_MASK, 0xFFFFFFFFu);
  Write(ppdev, hw ? GLTAG_FB_HW_WRITE_MASK : GLTAG_FB_SOFTWARE_WRITE_MASK, prc->ulWriteMask);
  return 1;
}

VOID UpdateScanLineOwnership(PDEV* ppdev, ULONG ulLine) {
  if (!ppdev) return;
  GlintInfo* gli = Gli(ppdev);
  const bool odd = (ulLine & 1) != 0;
  Reserve(ppdev, 5);
  Write(ppdev, GLTAG_BROADCAST_MASK, 1);
  Write(ppdev, GLTAG_SCANLINE_OWNERSHIP, odd ? 5 : 1);
  Write(ppdev, GLTAG_BROADCAST_MASK, 2);
  Write(ppdev, GLTAG_SCANLINE_OWNERSHIP, odd ? 1 : 5);
  Write(ppdev, GLTAG_BROADCAST_MASK, gli ? gli->aulBroadcastMask[0] : 1);
}

LONG UpdateRectangle2DControl(PDEV* ppdev, RenderContext*, WNDOBJ* pwo) {
  if (!ppdev || !pwo) return -1;
  if (!IsGamma(ppdev)) return 1;
  const ULONG k = ClipOfWindow(pwo)->iDComplexity;
  vGlintRegWriteWaited(ppdev, GLTAG_GAMMA_RECTANGLE_2D_CONTROL, (k != DC_TRIVIAL && k != DC_RECT) ? 1 : 0);
  return 1;
}

LONG ReadPixelsModeSetup(PDEV* ppdev, RenderContext* prc, ULONG ulReadFormat, ULONG bFlag, ULONG ulKind,
                         LONG lContextId) {
  if (!ppdev) return -1;
  const GlintExtInfo* pext = ppdev->pGlintExt;
  ULONG F = pext ? pext->ulFBReadMode : 0, L = pext ? pext->ulLBReadMode : 0;
  if (bFlag) {
    F += 0x10000;
    L += 0x40000;
  }
  ULONG m = (ulKind >= GL_READ_DEPTH && ulKind <= GL_READ_BACK) ? 0xE00u : 0xC00u;
  ULONG S = 0, D = 0, W = 0, P = 0;
  switch (ulKind) {
    case GL_READ_DEPTH:
      S = QueryContextTagValue(ppdev, GLTAG_WINDOW, lContextId);
      D = IsPermediaClass(ppdev) ? 0 : QueryContextTagValue(ppdev, GLTAG_FAST_CLEAR_DEPTH, lContextId);
      if (IsTxOrMx(ppdev) && (S & 0x40000)) {
        S |= 0x80000;
        W = 2;
        L |= 0x400;
      } else {
        S = 0;
        W = 0;
        L |= 0x20400;
      }
      if (IsDual(ppdev)) L |= 0x100000;
      m = 0xC20;
      break;
    case GL_READ_STENCIL:
      L |= 0x10400;
      if (IsDual(ppdev)) L |= 0x100000;
      m = 0xC80;
      break;
    case GL_READ_FRONT:
    case GL_READ_BACK: {
      F |= 0x8400;
      const OglWindow* pwnd = prc ? prc->pwnd : nullptr;
      if (pwnd && (pwnd->ulDBMode == OGLDB_BLIT || pwnd->ulDBMode == OGLDB_PAGEFLIP))
        P = pwnd->aulBufOffset[ulKind == GL_READ_FRONT ? 0 : 1];
      break;
    }
    default:
      break;
  }
  Reserve(ppdev, 9);
  Write(ppdev, GLTAG_LB_READ_FORMAT, ulReadFormat);
  Write(ppdev, GLTAG_FB_READ_MODE, F);
  Write(ppdev, GLTAG_LB_READ_MODE, L);
  Write(ppdev, GLTAG_FILTER_MODE, m);
  Write(ppdev, GLTAG_FB_WRITE_MODE, 0);
  Write(ppdev, GLTAG_LB_WRITE_MODE, W);
  Write(ppdev, GLTAG_WINDOW, S);
  Write(ppdev, GLTAG_FAST_CLEAR_DEPTH, D);
  Write(ppdev, GLTAG_FB_PIXEL_OFFSET, P);
  return 1;
}
