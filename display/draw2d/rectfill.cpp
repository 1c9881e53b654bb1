// GLINT rectangle fills: solid, block, monochrome-stipple and colour-pattern
// fills of one rectangle and of rectangle lists, the scissor, the stubs of
// boards without them, and the DMA address half of a stream start.
//
// Every word goes into the GDI command stream (the input-FIFO window) in
// groups written by the helpers of glint2d.h, which wait for FIFO room and
// keep every group inside the window. The chip's pixel offset and
// block-fill colour are cached in the PDEV; what a fill changes away from
// the 2-D defaults is recorded in the pending register list and written
// back before a single fill returns, or by the list form's clean-up.
#include "rectfill.h"

#include "brush.h"
#include "draw2d.h"
#include "rectl.h"

namespace {

constexpr ULONG kRopPatCopy = 0xF0F0;
constexpr ULONG kNoColor = 0xFFFFFFFF;
// The pattern-cache slot is 16 pixels of the 8-pixel pattern repeated.
constexpr LONG kPat = 8;
// A colour-pattern rectangle this narrow grows down by doubling.
constexpr LONG kNarrowWidth = 9;
// Area-stipple mode terms for a brush origin.
constexpr ULONG kStippleXBase = 0xB80, kStippleXStep = 128, kStippleYBase = 0x8000, kStippleYStep = 4096,
                kStippleYMask = 0x1F000, kStippleOn = 0x40001;
constexpr ULONG kStippleFore = 0xFA8, kStippleBack = 0x20FA8;
// 300SX block-fill preamble values and the alignment its block fill needs.
constexpr ULONG kSx026 = 0xFFFF0000, kSx027 = 0;
constexpr LONG kSxBlockAlign = 31;


bool Is300SX(const PDEV* ppdev) { return ppdev->flChipClass & CC_300SX; }
bool Is500TX(const PDEV* ppdev) { return ppdev->flChipClass & CC_500TX; }

// The result of turning a ROP4 and a brush into a logic op and a colour.
enum class FillOp { kDecline, kNothing, kDraw };

// Operation of a fill: *pulOp and *pulColor (kNoColor for a pattern, then
// *pprb is its realized brush).
FillOp Operation(PDEV* ppdev, BRUSHOBJ* pbo, ULONG ulRop4, ULONG* pulOp, ULONG* pulColor, RealizedBrush** pprb) {
  *pprb = nullptr;
  *pulColor = 0;
  bool brush = false;
  if ((ulRop4 & 0xFFFF) == kRopPatCopy) {
    *pulOp = GLOP_COPY;
    brush = true;
  } else {
    if (((ulRop4 >> 8) & 0xFF) != (ulRop4 & 0xFF)) return FillOp::kDecline;
    // A ROP that uses the source is no fill (its table entry would read as
    // "clear").
    if (bRopNeedsSource(ulRop4 & 0xFFFF)) return FillOp::kDecline;
    const ULONG op = Rop3_2_GLRop2[ulRop4 & 0xFF];
    switch (op) {
      case GLOP_NOOP: return FillOp::kNothing;
      case GLOP_INVERT: *pulOp = op; break;
      case GLOP_SET:
        *pulOp = GLOP_COPY;
        *pulColor = ulGlWhite(ppdev);
        break;
      case GLOP_CLEAR: *pulOp = GLOP_COPY; break;
      default:
        *pulOp = op;
        brush = true;
        break;
    }
  }
  if (!brush) return FillOp::kDraw;
  if (!pbo) return FillOp::kDecline;
  *pulColor = pbo->iSolidColor;
  if (pbo->iSolidColor == kNoColor) {
    PVOID prb = pbo->pvRbrush ? pbo->pvRbrush : BRUSHOBJ_pvGetRbrush(pbo);
    if (!prb) return FillOp::kDecline;
    *pprb = static_cast<RealizedBrush*>(prb);
  }
  return FillOp::kDraw;
}

// Read mode and pixel offset of a logic op (the tail of the solid op set-up).
ULONG OpReadModeAndOffset(PDEV* ppdev, ULONG ulOp, LONG e) {
  if (!T_GlOpReadDest[ulOp & 0xF]) {
    if (ulGlCachedPixelOffset(ppdev) == static_cast<ULONG>(e)) return 0;
    vGlPixelOffsetUpdate(ppdev, e);
    return 2;
  }
  const ULONG def = ulGlDefaultReadMode(ppdev);
  bGlPendingRecord(ppdev, GLTAG_FB_READ_MODE, def);
  if (ulGlCachedPixelOffset(ppdev) == static_cast<ULONG>(e)) {
    vGlPair(ppdev, GLTAG_FB_READ_MODE, def | GLREAD_DEST);
    return 2;
  }
  vGlIndexed(ppdev, GLHDR_READ_OFFSET, {def | GLREAD_DEST, static_cast<ULONG>(e)});
  ulGlCachedPixelOffset(ppdev) = static_cast<ULONG>(e);
  return 3;
}

// The logic-op pair, recorded for its restore.
VOID LogicOp(PDEV* ppdev, ULONG ulOp) {
  vGlPair(ppdev, GLTAG_LOGICAL_OP_MODE, ulGlLogicOpMode(ulOp));
  bGlPendingRecord(ppdev, GLTAG_LOGICAL_OP_MODE, 0);
}

// The 300SX block-fill preamble.
VOID Sx300Preamble(PDEV* ppdev) {
  vGlPair(ppdev, GLTAG_FB_HW_WRITE_MASK, 0);
  vGlPair(ppdev, GLTAG_300SX_026, kSx026);
  vGlPair(ppdev, GLTAG_300SX_027, kSx027);
  vGlPair(ppdev, GLTAG_FB_HW_WRITE_MASK, ulGlWriteMask(ppdev));
}

// A block fill of a moved rectangle: replicated colour, offset and colour
// when either changed, the rectangle with the block-fill render command.
VOID BlockFill(PDEV* ppdev, const RECTL& r, LONG e, ULONG ulColor, ULONG ulRender) {
  vGlOffsetBlockColorUpdate(ppdev, e, ulGlReplicateColor(ppdev, ulColor));
  ulInlRectSingleCont_GL(ppdev, &r, ulRender);
}

// Makes the 500TX engine idle before a block fill: the DMA drained, an
// outstanding Sync read back, then a full Sync.
VOID TxIdle(PDEV* ppdev) {
  bGLintDmaWaitComplete(ppdev);
  T_GLintSync(ppdev);
}

// A solid fill of op 3 (copy): the 300SX rules, else a block fill.
VOID SolidCopy(PDEV* ppdev, const RECTL& r, LONG e, ULONG ulColor, bool b300SX) {
  if (b300SX && (e & kSxBlockAlign)) {
    // The 300SX cannot block-fill at an unaligned pixel offset.
    vGlPixelOffsetUpdate(ppdev, e);
    vGlPair(ppdev, GLTAG_COLOR, ulColor);
    ulInlRectSingleCont_GL(ppdev, &r, GLRENDER_TRAPEZOID);
    return;
  }
  if (b300SX) Sx300Preamble(ppdev);
  BlockFill(ppdev, r, e, ulColor, ulGlBlockFillRender(ppdev));
}

// The brush origin moved with the surface (the primitive's coordinates).
POINTL BrushOrigin(PDEV* ppdev, SURFOBJ* pso, const POINTL* pptlBrush) {
  LONG dx, dy;
  vGlSurfaceAdjust(ppdev, pso, &dx, &dy);
  const POINTL p = pptlBrush ? *pptlBrush : POINTL{0, 0};
  return POINTL{p.x + dx, p.y + dy};
}

// Area-stipple mode of a brush origin for the foreground or background pass.
ULONG StippleMode(const POINTL& bo, bool bBackground) {
  const ULONG bx = static_cast<ULONG>(bo.x) & 7, by = static_cast<ULONG>(bo.y) & 7;
  return ((bx * kStippleXStep + kStippleXBase) ^ (bBackground ? kStippleBack : kStippleFore)) |
         ((kStippleYBase - by * kStippleYStep) & kStippleYMask) | kStippleOn;
}

bool IsMono(const RealizedBrush* prb) { return prb->iBitmapFormat == BMF_1BPP; }

bool HasPatternArea(const PDEV* ppdev) {
  return ppdev->hb.pohPattern && ppdev->hb.flPatternCache == PATTERN_CACHE_ON;
}

// The pattern's source offset for a moved rectangle whose corner is (l, t):
// from the pixel at (l, t) to the pattern pixel of its phase in the slot.
LONG PatternSourceOffset(PDEV* ppdev, LONG xSlot, LONG ySlot, const POINTL& bo, LONG e, LONG l, LONG t) {
  const LONG stride = lGlStride(ppdev);
  return (xSlot + ((l - bo.x) & 7) - ppdev->xOrigin - e - l) + stride * (ySlot + ((t - bo.y) & 7) - ppdev->yOrigin - t);
}

// The colour-pattern primitives of one moved, non-empty rectangle: one
// primitive, copies that double (op 3), or 8 by 8 tiles (other ops).
VOID ColorPatternRect(PDEV* ppdev, const RECTL& r, LONG so, ULONG ulOp) {
  const LONG stride = lGlStride(ppdev);
  const LONG l = r.left, t = r.top, w = r.right - r.left, h = r.bottom - r.top;
  const LONG h8 = h < kPat ? h : kPat;
  vGlPair(ppdev, GLTAG_FB_SOURCE_OFFSET, static_cast<ULONG>(so));
  if (w <= kPat && h <= kPat) {
    ulInlRectSingleCont_GL(ppdev, &r, GLRENDER_TRAPEZOID);
    return;
  }
  if (ulOp == GLOP_COPY) {
    // One block, then copies of the filled part to its right, doubling.
    LONG m = w < kPat ? w : kPat;
    const RECTL first{l, t, l + m, t + h8};
    ulInlRectSingleCont_GL(ppdev, &first, GLRENDER_TRAPEZOID);
    while (m < w) {
      const LONG n = m < w - m ? m : w - m;
      vGlPair(ppdev, GLTAG_FB_SOURCE_OFFSET, static_cast<ULONG>(-m));
      vGlIndexed(ppdev, GLHDR_X_RENDER,
                 {static_cast<ULONG>(l + m) << 16, static_cast<ULONG>(l + m + n) << 16, GLRENDER_TRAPEZOID});
      m += n;
    }
    if (h <= kPat) return;
    if (w > kNarrowWidth) {
      // Each line copies the line 8 above, as the chip walks line by line.
      vGlPair(ppdev, GLTAG_FB_SOURCE_OFFSET, static_cast<ULONG>(-kPat * stride));
      const RECTL rest{l, t + kPat, r.right, r.bottom};
      ulInlRectSingleCont_GL(ppdev, &rest, GLRENDER_TRAPEZOID);
      return;
    }
    vGlIndexed(ppdev, GLHDR_X, {static_cast<ULONG>(l) << 16, static_cast<ULONG>(r.right) << 16});
    for (LONG k = kPat; k < h; k *= 2) {
      const LONG lines = h - k < k ? h - k : k;
      vGlPair(ppdev, GLTAG_FB_SOURCE_OFFSET, static_cast<ULONG>(-k * stride));
      vGlIndexed(ppdev, GLHDR_Y_RENDER, {static_cast<ULONG>(t + k) << 16, static_cast<ULONG>(lines), GLRENDER_TRAPEZOID});
    }
    return;
  }
  // Other ops read the pattern for every pixel: bands of 8 columns, each
  // band continued in chunks of 8 lines with the source moved up.
  LONG soBand = so;
  for (LONG x = l; x < r.right; x += kPat) {
    const LONG bw = r.right - x < kPat ? r.right - x : kPat;
    if (x != l) vGlPair(ppdev, GLTAG_FB_SOURCE_OFFSET, static_cast<ULONG>(soBand));
    const RECTL band{x, t, x + bw, t + h8};
    ulInlRectSingleCont_GL(ppdev, &band, GLRENDER_TRAPEZOID);
    for (LONG drawn = h8; drawn < h; drawn += kPat) {
      const LONG lines = h - drawn < kPat ? h - drawn : kPat;
      vGlPair(ppdev, GLTAG_FB_SOURCE_OFFSET, static_cast<ULONG>(soBand - drawn * stride));
      vGlPair(ppdev, GLTAG_CONTINUE, static_cast<ULONG>(lines));
    }
    soBand -= bw;
  }
}

// The read mode of a colour-pattern copy: read source, and the destination
// as the op needs it.
ULONG PatternReadMode(PDEV* ppdev, ULONG ulOp) {
  const ULONG def = ulGlDefaultReadMode(ppdev);
  const ULONG dest = ulOp == GLOP_COPY ? 0 : T_GlOpReadDest[ulOp & 0xF] << 10;
  return (def & ~GLREAD_DEST) | dest | GLREAD_SOURCE;
}

// Colour patterns need the cache area, and a pixel the loader can fetch
// (not 24 bpp).
bool ColorPatternPossible(PDEV* ppdev) { return HasPatternArea(ppdev) && ppdev->lPixelShift >= 0; }

// What a solid single fill draws: the op, colour, moved rectangle and pixel
// offset; or the answer when there is nothing for it to draw itself (a
// decline, nothing to do, an empty rectangle, a pattern for the general
// fill).
struct SolidFill {
  PDEV* ppdev;
  ULONG op, color;
  RECTL r;
  LONG e;
};
bool bSolidFillPrepare(SURFOBJ* psoTrg, RECTL* prcl, BRUSHOBJ* pbo, POINTL* pptlBrush, ULONG ulRop4, SolidFill* pf,
                       BOOL* pbResult) {
  PDEV* ppdev = ppdevFromSurface(psoTrg);
  *pbResult = FALSE;
  if (!ppdev || !prcl) return false;
  RealizedBrush* prb;
  switch (Operation(ppdev, pbo, ulRop4, &pf->op, &pf->color, &prb)) {
    case FillOp::kDecline: return false;
    case FillOp::kNothing: *pbResult = TRUE; return false;
    case FillOp::kDraw: break;
  }
  if (pf->color == kNoColor) {
    *pbResult = bRectDrawSingleCplx_GL(psoTrg, prcl, pbo, pptlBrush, ulRop4);
    return false;
  }
  pf->ppdev = ppdev;
  pf->r = rclGlAdjusted(ppdev, psoTrg, *prcl);
  if (bRclEmpty(pf->r)) {
    *pbResult = TRUE;
    return false;
  }
  pf->e = lGlPixelOffset(ppdev, psoTrg);
  return true;
}

// The solid fill of bRectDrawSingle_GL (bTx: the 500TX / MX differences).
BOOL SolidSingle(SURFOBJ* psoTrg, RECTL* prcl, BRUSHOBJ* pbo, POINTL* pptlBrush, ULONG ulRop4, bool bTx) {
  SolidFill f;
  BOOL bResult;
  if (!bSolidFillPrepare(psoTrg, prcl, pbo, pptlBrush, ulRop4, &f, &bResult)) return bResult;
  PDEV* ppdev = f.ppdev;
  const ULONG op = f.op, color = f.color;
  const RECTL r = f.r;
  const LONG e = f.e;
  vGlStreamBegin(ppdev);
  if (op == GLOP_COPY) {
    if (bTx && Is500TX(ppdev)) TxIdle(ppdev);
    SolidCopy(ppdev, r, e, color, !bTx && Is300SX(ppdev));
  } else {
    ulInlRectSolidOpSetup_GL(ppdev, color, op, e);
    ULONG render = GLRENDER_TRAPEZOID;
    if (bTx && op == GLOP_INVERT) {
      vGlPair(ppdev, GLTAG_FB_FAST_FILL_SELECT, 1);
      bGlPendingRecord(ppdev, GLTAG_FB_FAST_FILL_SELECT, 0);
      render = GLRENDER_SPAN_FILL;
    }
    ulInlRectSingleCont_GL(ppdev, &r, render);
    ulInlRestoreRegs_GL(ppdev);
  }
  pulInlGdiDmaSendAll_GL(ppdev);
  return TRUE;
}

// The list functions' moved, non-empty rectangles.
template <typename F>
VOID ForEachRect(PDEV* ppdev, SURFOBJ* psoTrg, ULONG cRects, const RECTL* prcl, F f) {
  if (!prcl) return;
  for (ULONG i = 0; i < cRects; ++i) {
    const RECTL r = rclGlAdjusted(ppdev, psoTrg, prcl[i]);
    if (!bRclEmpty(r)) f(r, prcl[i]);
  }
}

}  // namespace

// ---- Helpers ----

ULONG ulInlRectSolidOpSetup_GL(PDEV* ppdev, ULONG ulColor, ULONG ulOp, LONG lOffset) {
  vGlPair(ppdev, GLTAG_COLOR, ulColor);
  LogicOp(ppdev, ulOp);
  return 4 + OpReadModeAndOffset(ppdev, ulOp, lOffset);
}

ULONG ulInlRectSingleCont_GL(PDEV* ppdev, const RECTL* prcl, ULONG ulRender) {
  vGlRect(ppdev, prcl->left, prcl->top, prcl->right, prcl->bottom, ulRender);
  return 6;
}

PULONG ulInlRestoreRegs_GL(PDEV* ppdev) {
  vGlRestoreRegs(ppdev);
  return ppdev->GdiDma.pulCurrent;
}

// ---- One rectangle ----

BOOL bRectDrawSingle_GL(SURFOBJ* psoTrg, RECTL* prcl, BRUSHOBJ* pbo, POINTL* pptlBrush, ULONG ulRop4) {
  return SolidSingle(psoTrg, prcl, pbo, pptlBrush, ulRop4, false);
}

BOOL bRectDrawSingle_GLTX(SURFOBJ* psoTrg, RECTL* prcl, BRUSHOBJ* pbo, POINTL* pptlBrush, ULONG ulRop4) {
  return SolidSingle(psoTrg, prcl, pbo, pptlBrush, ulRop4, true);
}

BOOL bRectDrawSingleCplx_GL(SURFOBJ* psoTrg, RECTL* prcl, BRUSHOBJ* pbo, POINTL* pptlBrush, ULONG ulRop4) {
  PDEV* ppdev = ppdevFromSurface(psoTrg);
  if (!ppdev || !prcl) return FALSE;
  if (Is500TX(ppdev)) TxIdle(ppdev);
  ULONG op, color;
  RealizedBrush* prb;
  switch (Operation(ppdev, pbo, ulRop4, &op, &color, &prb)) {
    case FillOp::kDecline: return FALSE;
    case FillOp::kNothing: return TRUE;
    case FillOp::kDraw: break;
  }
  const RECTL r = rclGlAdjusted(ppdev, psoTrg, *prcl);
  if (bRclEmpty(r)) return TRUE;
  if (color != kNoColor)
    return ppdev->fn.pfnRectDrawSingle ? ppdev->fn.pfnRectDrawSingle(psoTrg, prcl, pbo, pptlBrush, ulRop4) : FALSE;
  const bool mono = IsMono(prb);
  // Nothing is drawn before every reason to decline has been tested.
  if (!mono && !ColorPatternPossible(ppdev)) return FALSE;
  LONG sx = 0, sy = 0;
  POINTL ptlBrush = pptlBrush ? *pptlBrush : POINTL{0, 0};
  if (!TAVO_DownLoadBrushIntoPatternCache(psoTrg, &sx, &sy, prb, &ptlBrush)) return FALSE;
  const POINTL bo = BrushOrigin(ppdev, psoTrg, pptlBrush);
  const LONG e = lGlPixelOffset(ppdev, psoTrg);
  vGlStreamBegin(ppdev);
  if (mono) {
    ULONG fg = prb->ulForeColor, bg = prb->ulBackColor;
    if (op == GLOP_COPY_INVERTED) {
      fg ^= ulGlWhite(ppdev);
      bg ^= ulGlWhite(ppdev);
      op = GLOP_COPY;
    }
    if (op != GLOP_COPY || Is300SX(ppdev)) {
      vGlPair(ppdev, GLTAG_AREA_STIPPLE_MODE, StippleMode(bo, true));
      vGlPair(ppdev, GLTAG_COLOR, bg);
      LogicOp(ppdev, op);
      OpReadModeAndOffset(ppdev, op, e);
      ulInlRectSingleCont_GL(ppdev, &r, GLRENDER_STIPPLE);
    } else {
      BlockFill(ppdev, r, e, bg, ulGlBlockFillRender(ppdev));
    }
    vGlPair(ppdev, GLTAG_AREA_STIPPLE_MODE, StippleMode(bo, false));
    bGlPendingRecord(ppdev, GLTAG_AREA_STIPPLE_MODE, 0);
    vGlPair(ppdev, GLTAG_COLOR, fg);
    // The start registers still hold the rectangle.
    vGlPair(ppdev, GLTAG_RENDER, GLRENDER_STIPPLE);
  } else {
    vGlPair(ppdev, GLTAG_WAIT_FOR_COMPLETION, 0);
    if (op != GLOP_COPY) LogicOp(ppdev, op);
    vGlPair(ppdev, GLTAG_FB_READ_MODE, PatternReadMode(ppdev, op));
    bGlPendingRecord(ppdev, GLTAG_FB_READ_MODE, ulGlDefaultReadMode(ppdev));
    vGlPixelOffsetUpdate(ppdev, e);
    ColorPatternRect(ppdev, r, PatternSourceOffset(ppdev, sx, sy, bo, e, r.left, r.top), op);
  }
  ulInlRestoreRegs_GL(ppdev);
  pulInlGdiDmaSendAll_GL(ppdev);
  return TRUE;
}

// ---- The list form ----

BOOL bRectSetup_GL(SURFOBJ* psoTrg, BRUSHOBJ* pbo, POINTL* pptlBrush, ULONG ulRop4, RectFillState* prfs) {
  if (!prfs) return FALSE;
  return (prfs->flags & RFS_SECOND_PASS) ? bRectSetup2_GL(psoTrg, pbo, pptlBrush, ulRop4, prfs)
                                         : bRectSetup1_GL(psoTrg, pbo, pptlBrush, ulRop4, prfs);
}

BOOL bRectSetup1_GL(SURFOBJ* psoTrg, BRUSHOBJ* pbo, POINTL* pptlBrush, ULONG ulRop4, RectFillState* prfs) {
  PDEV* ppdev = ppdevFromSurface(psoTrg);
  if (!ppdev || !prfs) return FALSE;
  ULONG op, color;
  RealizedBrush* prb;
  switch (Operation(ppdev, pbo, ulRop4, &op, &color, &prb)) {
    case FillOp::kDecline: return FALSE;
    case FillOp::kNothing:
      // A no-op: the passes draw nothing.
      prfs->flags = RFS_KIND_NONE;
      prfs->ulRender = 0;
      return TRUE;
    case FillOp::kDraw: break;
  }
  const LONG e = lGlPixelOffset(ppdev, psoTrg);
  ULONG render = GLRENDER_TRAPEZOID;
  if (color != kNoColor) {
    vGlStreamBegin(ppdev);
    if (op == GLOP_COPY) {
      const ULONG rep = ulGlReplicateColor(ppdev, color);
      render = GLRENDER_BLOCK_FILL;
      vGlOffsetBlockColorUpdate(ppdev, e, rep);
      if (Is300SX(ppdev)) {
        if (e & kSxBlockAlign) {
          render = GLRENDER_TRAPEZOID;
          vGlPair(ppdev, GLTAG_COLOR, rep);
        } else {
          render = (((ulGlHdwWord(ppdev, GLHDW_FB_WRITE_MODE) & 6) | 9) << 3);
          Sx300Preamble(ppdev);
        }
      }
    } else {
      ulInlRectSolidOpSetup_GL(ppdev, color, op, e);
    }
    prfs->flags = (prfs->flags & RFS_SECOND_PASS) | RFS_KIND_SOLID;
    prfs->ulRender = render;
    pulInlGdiDmaSendAll_GL(ppdev);
    return TRUE;
  }
  const bool mono = IsMono(prb);
  if (!mono && !ColorPatternPossible(ppdev)) return FALSE;
  LONG sx = 0, sy = 0;
  POINTL ptlBrush = pptlBrush ? *pptlBrush : POINTL{0, 0};
  if (!TAVO_DownLoadBrushIntoPatternCache(psoTrg, &sx, &sy, prb, &ptlBrush)) return FALSE;
  prfs->prb = prb;
  prfs->xSlot = sx;
  prfs->ySlot = sy;
  prfs->ulFore = prb->ulForeColor;
  prfs->ulBack = prb->ulBackColor;
  prfs->ulOp = op;
  if (!mono) {
    vGlStreamBegin(ppdev);
    if (op != GLOP_COPY) LogicOp(ppdev, op);
    vGlPair(ppdev, GLTAG_FB_READ_MODE, PatternReadMode(ppdev, op));
    bGlPendingRecord(ppdev, GLTAG_FB_READ_MODE, ulGlDefaultReadMode(ppdev));
    prfs->flags = RFS_KIND_PATTERN;
    prfs->ulRender = GLRENDER_TRAPEZOID;
    pulInlGdiDmaSendAll_GL(ppdev);
    return TRUE;
  }
  if (op == GLOP_COPY || op == GLOP_COPY_INVERTED) {
    // The first pass is a plain fill with the background colour; copy
    // inverted becomes a copy of the inverted colours.
    if (op == GLOP_COPY_INVERTED) {
      prfs->ulFore ^= ulGlWhite(ppdev);
      prfs->ulBack ^= ulGlWhite(ppdev);
      prfs->ulOp = GLOP_COPY;
    }
    BRUSHOBJ solid{prfs->ulBack, nullptr};
    const ULONG flags = prfs->flags;
    prfs->flags = 0;
    if (!bRectSetup1_GL(psoTrg, &solid, pptlBrush, kRopPatCopy, prfs)) {
      prfs->flags = flags;
      return FALSE;
    }
    prfs->flags |= RFS_SECOND_PASS;
    return TRUE;
  }
  const POINTL bo = BrushOrigin(ppdev, psoTrg, pptlBrush);
  vGlStreamBegin(ppdev);
  vGlPair(ppdev, GLTAG_AREA_STIPPLE_MODE, StippleMode(bo, true));
  vGlPixelOffsetUpdate(ppdev, e);
  bGlPendingRecord(ppdev, GLTAG_AREA_STIPPLE_MODE, 0);
  if (T_GlOpReadDest[op & 0xF]) {
    vGlPair(ppdev, GLTAG_FB_READ_MODE, ulGlDefaultReadMode(ppdev) | GLREAD_DEST);
    bGlPendingRecord(ppdev, GLTAG_FB_READ_MODE, ulGlDefaultReadMode(ppdev));
  }
  vGlPair(ppdev, GLTAG_COLOR, prfs->ulBack);
  LogicOp(ppdev, op);
  prfs->flags = RFS_KIND_SOLID | RFS_SECOND_PASS;
  prfs->ulRender = GLRENDER_STIPPLE;
  pulInlGdiDmaSendAll_GL(ppdev);
  return TRUE;
}

BOOL bRectSetup2_GL(SURFOBJ* psoTrg, BRUSHOBJ*, POINTL* pptlBrush, ULONG, RectFillState* prfs) {
  PDEV* ppdev = ppdevFromSurface(psoTrg);
  if (!ppdev || !prfs) return FALSE;
  const POINTL bo = BrushOrigin(ppdev, psoTrg, pptlBrush);
  const LONG e = lGlPixelOffset(ppdev, psoTrg);
  const ULONG op = prfs->ulOp;
  vGlStreamBegin(ppdev);
  vGlPair(ppdev, GLTAG_AREA_STIPPLE_MODE, StippleMode(bo, false));
  bGlPendingRecord(ppdev, GLTAG_AREA_STIPPLE_MODE, 0);
  vGlPixelOffsetUpdate(ppdev, e);
  if (op == GLOP_COPY) {
    vGlPair(ppdev, GLTAG_COLOR, prfs->ulFore);
  } else {
    if (T_GlOpReadDest[op & 0xF]) {
      vGlPair(ppdev, GLTAG_FB_READ_MODE, ulGlDefaultReadMode(ppdev) | GLREAD_DEST);
      bGlPendingRecord(ppdev, GLTAG_FB_READ_MODE, ulGlDefaultReadMode(ppdev));
    }
    vGlPair(ppdev, GLTAG_COLOR, prfs->ulFore);
    LogicOp(ppdev, op);
  }
  prfs->ulRender = GLRENDER_STIPPLE;
  prfs->flags = RFS_KIND_SOLID;
  pulInlGdiDmaSendAll_GL(ppdev);
  return TRUE;
}

VOID vRectListDrawSolid_GL(SURFOBJ* psoTrg, BRUSHOBJ*, POINTL*, ULONG, ULONG cRects, RECTL* prcl,
                           RectFillState* prfs) {
  PDEV* ppdev = ppdevFromSurface(psoTrg);
  if (!ppdev || !prfs || (prfs->flags & RFS_KIND_MASK) != RFS_KIND_SOLID) return;
  vGlStreamBegin(ppdev);
  ForEachRect(ppdev, psoTrg, cRects, prcl,
              [&](const RECTL& r, const RECTL&) { ulInlRectSingleCont_GL(ppdev, &r, prfs->ulRender); });
  pulInlGdiDmaSendAll_GL(ppdev);
}

VOID vRectListDrawPattern_GL(SURFOBJ* psoTrg, BRUSHOBJ*, POINTL* pptlBrush, ULONG, ULONG cRects, RECTL* prcl,
                             RectFillState* prfs) {
  PDEV* ppdev = ppdevFromSurface(psoTrg);
  if (!ppdev || !prfs || (prfs->flags & RFS_KIND_MASK) != RFS_KIND_PATTERN) return;
  const POINTL bo = BrushOrigin(ppdev, psoTrg, pptlBrush);
  const LONG e = lGlPixelOffset(ppdev, psoTrg);
  vGlStreamBegin(ppdev);
  vGlPixelOffsetUpdate(ppdev, e);
  ForEachRect(ppdev, psoTrg, cRects, prcl, [&](const RECTL& r, const RECTL&) {
    ColorPatternRect(ppdev, r, PatternSourceOffset(ppdev, prfs->xSlot, prfs->ySlot, bo, e, r.left, r.top),
                     prfs->ulOp);
  });
  pulInlGdiDmaSendAll_GL(ppdev);
}

VOID vRectCleanup_GL(SURFOBJ* psoTrg, RectFillState*) {
  PDEV* ppdev = ppdevFromSurface(psoTrg);
  if (!ppdev) return;
  vGlStreamBegin(ppdev);
  ulInlRestoreRegs_GL(ppdev);
  pulInlGdiDmaSendAll_GL(ppdev);
}

BOOL bRectDrawList_GL(SURFOBJ* psoTrg, ULONG cRects, RECTL* prcl, BRUSHOBJ* pbo, POINTL* pptlBrush, ULONG ulRop4) {
  PDEV* ppdev = ppdevFromSurface(psoTrg);
  if (!ppdev || (cRects && !prcl)) return FALSE;
  const FNSLOTS& f = ppdev->fn;
  if (!f.pfnRectSetup || !f.pfnRectListDrawSolid || !f.pfnRectListDrawPattern) return FALSE;
  RectFillState state{};
  BOOL result = f.pfnRectSetup(psoTrg, pbo, pptlBrush, ulRop4, &state);
  if (!result) return FALSE;
  auto batches = [&](PFN_RECTLISTDRAW pfn) {
    for (ULONG i = 0; i < cRects; i += RECT_LIST_BATCH) {
      const ULONG n = cRects - i < RECT_LIST_BATCH ? cRects - i : RECT_LIST_BATCH;
      pfn(psoTrg, pbo, pptlBrush, ulRop4, n, prcl + i, &state);
    }
  };
  batches((state.flags & RFS_KIND_MASK) == RFS_KIND_PATTERN ? f.pfnRectListDrawPattern : f.pfnRectListDrawSolid);
  if (state.flags & RFS_SECOND_PASS) {
    result = f.pfnRectSetup(psoTrg, pbo, pptlBrush, ulRop4, &state);
    if (result) batches(f.pfnRectListDrawSolid);
  }
  if (f.pfnRectCleanup) f.pfnRectCleanup(psoTrg, &state);
  return result;
}

// ---- The scissor ----

VOID vClipRectSet_GL(SURFOBJ* psoTrg, RECTL* prcl) {
  PDEV* ppdev = ppdevFromSurface(psoTrg);
  if (!ppdev) return;
  vGlStreamBegin(ppdev);
  if (!prcl) {
    vGlIndexed(ppdev, GLHDR_SCISSOR_MODE, {0});
    return;
  }
  LONG dx, dy;
  vGlSurfaceAdjust(ppdev, psoTrg, &dx, &dy);
  const LONG d = psoTrg->iType == STYPE_DEVICE ? -ppdev->xOrigin - ppdev->yOrigin * lGlStride(ppdev) : 0;
  if (ulGlCachedPixelOffset(ppdev) != static_cast<ULONG>(d)) {
    vGlIndexed(ppdev, GLHDR_OFFSET, {static_cast<ULONG>(d)});
    ulGlCachedPixelOffset(ppdev) = static_cast<ULONG>(d);
  }
  auto xy = [](LONG x, LONG y) { return (static_cast<ULONG>(y) << 16) | (static_cast<ULONG>(x) & 0xFFFF); };
  vGlIndexed(ppdev, GLHDR_SCISSOR,
             {1, xy(prcl->left + dx, prcl->top + dy), xy(prcl->right + dx, prcl->bottom + dy)});
}

VOID vClipRectSetReg_GL(SURFOBJ* psoTrg, RECTL* prcl) {
  PDEV* ppdev = ppdevFromSurface(psoTrg);
  if (!ppdev) return;
  if (!prcl) {
    vGlintRegWriteWaited(ppdev, GLTAG_SCISSOR_MODE, 0);
    return;
  }
  const LONG e = lGlPixelOffset(ppdev, psoTrg);
  if (ulGlCachedPixelOffset(ppdev) != static_cast<ULONG>(e)) {
    vGlintRegWriteWaited(ppdev, GLTAG_FB_PIXEL_OFFSET, static_cast<ULONG>(e));
    ulGlCachedPixelOffset(ppdev) = static_cast<ULONG>(e);
  }
  const RECTL r = rclGlAdjusted(ppdev, psoTrg, *prcl);
  auto xy = [](LONG x, LONG y) { return (static_cast<ULONG>(y) << 16) | (static_cast<ULONG>(x) & 0xFFFF); };
  vGlintRegWriteWaited(ppdev, GLTAG_SCISSOR_MIN, xy(r.left, r.top));
  vGlintRegWriteWaited(ppdev, GLTAG_SCISSOR_MAX, xy(r.right, r.bottom));
  vGlintRegWriteWaited(ppdev, GLTAG_SCISSOR_MODE, 1);
}

// ---- Variants nothing installs ----

const ULONG ConfigReadDest[16] = {0, 2, 2, 0, 2, 2, 2, 2, 2, 2, 2, 2, 0, 2, 2, 0};

// The solid fill with every register written as a register.
BOOL bRectDrawSingleReg_GLP2(SURFOBJ* psoTrg, RECTL* prcl, BRUSHOBJ* pbo, POINTL* pptlBrush, ULONG ulRop4) {
  SolidFill f;
  BOOL bResult;
  if (!bSolidFillPrepare(psoTrg, prcl, pbo, pptlBrush, ulRop4, &f, &bResult)) return bResult;
  PDEV* ppdev = f.ppdev;
  const ULONG op = f.op, color = f.color;
  const RECTL r = f.r;
  const LONG e = f.e;
  auto reg = [&](ULONG tag, ULONG value) { vGlintRegWriteWaited(ppdev, tag, value); };
  if (ulGlCachedPixelOffset(ppdev) != static_cast<ULONG>(e)) {
    reg(GLTAG_FB_PIXEL_OFFSET, static_cast<ULONG>(e));
    ulGlCachedPixelOffset(ppdev) = static_cast<ULONG>(e);
  }
  ULONG render = GLRENDER_TRAPEZOID;
  const ULONG def = ulGlDefaultReadMode(ppdev);
  if (op == GLOP_COPY) {
    const ULONG rep = ulGlReplicateColor(ppdev, color);
    if (ulGlCachedBlockColor(ppdev) != rep) {
      reg(GLTAG_FB_BLOCK_COLOR, rep);
      ulGlCachedBlockColor(ppdev) = rep;
    }
    render = ulGlBlockFillRender(ppdev);
  } else {
    reg(GLTAG_COLOR, color);
    reg(GLTAG_LOGICAL_OP_MODE, ulGlLogicOpMode(op));
    if (ConfigReadDest[op & 0xF] == 2) reg(GLTAG_FB_READ_MODE, def | GLREAD_DEST);
  }
  reg(GLTAG_START_X_DOM, static_cast<ULONG>(r.left) << 16);
  reg(GLTAG_START_X_SUB, static_cast<ULONG>(r.right) << 16);
  reg(GLTAG_START_Y, static_cast<ULONG>(r.top) << 16);
  reg(GLTAG_COUNT, static_cast<ULONG>(r.bottom - r.top));
  reg(GLTAG_RENDER, render);
  if (op != GLOP_COPY) {
    reg(GLTAG_LOGICAL_OP_MODE, 0);
    if (ConfigReadDest[op & 0xF] == 2) reg(GLTAG_FB_READ_MODE, def);
  }
  return TRUE;
}

// PERMEDIA 2 rectangles by origin and size (x | y << 16, w | h << 16).
VOID vRectListDrawSolid_GLP2(SURFOBJ* psoTrg, BRUSHOBJ*, POINTL*, ULONG, ULONG cRects, RECTL* prcl,
                             RectFillState* prfs) {
  constexpr ULONG kRenderRect = 0x6000C0;
  PDEV* ppdev = ppdevFromSurface(psoTrg);
  if (!ppdev || !prfs || (prfs->flags & RFS_KIND_MASK) != RFS_KIND_SOLID) return;
  vGlStreamBegin(ppdev);
  ForEachRect(ppdev, psoTrg, cRects, prcl, [&](const RECTL& r, const RECTL&) {
    auto xy = [](LONG x, LONG y) { return (static_cast<ULONG>(x) & 0xFFFF) | (static_cast<ULONG>(y) << 16); };
    vGlPair(ppdev, GLTAG_RECTANGLE_ORIGIN, xy(r.left, r.top));
    vGlPair(ppdev, GLTAG_RECTANGLE_SIZE, xy(r.right - r.left, r.bottom - r.top));
    vGlPair(ppdev, GLTAG_RENDER, prfs->ulRender | kRenderRect);
  });
  pulInlGdiDmaSendAll_GL(ppdev);
}

// ---- Stubs ----

BOOL bRectSetup_NOP(SURFOBJ*, BRUSHOBJ*, POINTL*, ULONG, RectFillState*) { return TRUE; }
VOID vRectListDrawSolid_NOP(SURFOBJ*, BRUSHOBJ*, POINTL*, ULONG, ULONG, RECTL*, RectFillState*) {}
VOID vRectListDrawPattern_NOP(SURFOBJ*, BRUSHOBJ*, POINTL*, ULONG, ULONG, RECTL*, RectFillState*) {}
VOID vRectCleanup_NOP(SURFOBJ*, RectFillState*) {}
