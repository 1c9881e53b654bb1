// GLINT screen-to-screen copies: the direction chosen for overlapping
// copies, the fast span copy of the 500TX and MX, logic ops.
#include "blitcommon.h"

namespace blit {

namespace {

// The copy of both screen-copy entries; bFastCopy allows the fast span
// copy of the 500TX and MX.
BOOL CopySS(SURFOBJ* psoTrg, SURFOBJ* psoSrc, RECTL* prclTrg, POINTL* pptlSrc, ULONG ulRop4, bool bFastCopy) {
  PDEV* ppdev = ppdevFromSurface(psoTrg);
  const LONG op = SourceOp(ulRop4);
  if (op < 0 || !ppdev || !prclTrg || !pptlSrc || !InVideo(psoTrg) || !InVideo(psoSrc) || ppdevFromSurface(psoSrc) != ppdev)
    return FALSE;
  const LONG w = prclTrg->right - prclTrg->left, h = prclTrg->bottom - prclTrg->top;
  if (w <= 0 || h <= 0) return TRUE;

  const POINTL t = Adjusted(ppdev, psoTrg, prclTrg->left, prclTrg->top);
  const POINTL s = Adjusted(ppdev, psoSrc, pptlSrc->x, pptlSrc->y);
  const LONG xt = t.x, yt = t.y, dx = s.x - t.x, dy = s.y - t.y;
  const LONG offset = lGlPixelOffset(ppdev, psoSrc) - lGlPixelOffset(ppdev, psoTrg) + lGlStride(ppdev) * dy + dx;

  // The fast copy reads a span ahead: a source up to 31 pixels before the
  // target would be overwritten before it is read.
  ULONG render = GLRENDER_TRAPEZOID;
  const bool tx_mx = ppdev->flChipClass & (CC_500TX | CC_MX);
  const bool trails = offset >= -31 && offset <= -1;
  const bool corner = pptlSrc->y == 0 && pptlSrc->x < 4 && ppdev->lPixelShift == 0;
  if (bFastCopy && tx_mx && !trails && !corner) render = GLRENDER_SPAN_FILL;

  const ULONG def = ulGlDefaultReadMode(ppdev);
  ULONG read = def | GLREAD_SOURCE;
  ULONG x0 = Fix(xt), x1 = Fix(xt + w);
  if (dx < 0 && dy == 0) x0 = Fix(xt + w), x1 = Fix(xt);  // right to left
  ULONG y0 = Fix(yt);
  if (dy < 0) {  // bottom line first
    Wait(ppdev, 1);
    Record(ppdev, GLTAG_DY, kYStepDown);
    Reg(ppdev, GLTAG_DY, kYStepUp);
    y0 = Fix(yt + h - 1);
  }
  if (static_cast<ULONG>(op) != GLOP_COPY) {
    Wait(ppdev, 1);
    Record(ppdev, GLTAG_LOGICAL_OP_MODE, 0);
    Reg(ppdev, GLTAG_LOGICAL_OP_MODE, (static_cast<ULONG>(op) << 1) | 1);
    read = (read & ~GLREAD_DEST) | (OpReadsDest(static_cast<ULONG>(op)) ? GLREAD_DEST : 0);
    render &= ~(GLRENDER_FAST_FILL | GLRENDER_SPAN);
  }
  Record(ppdev, GLTAG_FB_READ_MODE, def);
  UpdatePixelOffset(ppdev, psoTrg);
  Wait(ppdev, 7);
  Reg(ppdev, GLTAG_FB_SOURCE_OFFSET, static_cast<ULONG>(offset));
  Reg(ppdev, GLTAG_FB_READ_MODE, read);
  Reg(ppdev, GLTAG_START_X_DOM, x0);
  Reg(ppdev, GLTAG_START_X_SUB, x1);
  Reg(ppdev, GLTAG_START_Y, y0);
  Reg(ppdev, GLTAG_COUNT, static_cast<ULONG>(h));
  Reg(ppdev, GLTAG_RENDER, render);
  ulInlRestoreRegsDirect_GL(ppdev);
  return TRUE;
}

}  // namespace

}  // namespace blit

using namespace blit;

BOOL bBlitSSSingle_GL(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ*, RECTL* prclTrg, POINTL* pptlSrc, PVOID, PVOID,
                      ULONG ulRop4) {
  return CopySS(psoTrg, psoSrc, prclTrg, pptlSrc, ulRop4, true);
}

BOOL bBlitSSSingle_GLP1(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ*, RECTL* prclTrg, POINTL* pptlSrc, PVOID, PVOID,
                        ULONG ulRop4) {
  return CopySS(psoTrg, psoSrc, prclTrg, pptlSrc, ulRop4, false);
}
