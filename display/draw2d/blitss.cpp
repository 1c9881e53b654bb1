// GLINT screen-to-screen copies, and what the blit files share: the
// pending-list records, the board defaults, the surface geometry and the
// pixel-offset cache, the ROP classification and the logic-op set-up.
#include "blitcommon.h"

namespace blit {

namespace {

constexpr ULONG kHdwReadMode = 164, kHdwRasterizerMode = 248;
constexpr ULONG kPixelOffsetBits = 0xFFFFFF;

// A word of the rendering device's exported hardware description (device 1
// when the board has it, else device 0).
ULONG HdwWord(PDEV* ppdev, ULONG offset, ULONG fallback) {
  HDL* h = ppdev->pHdl;
  if (!h) return fallback;
  HDW* hdw = bOption(ppdev, GFX_OPT_DEV1_PRESENT) && h->hdw[1] ? h->hdw[1] : h->hdw[0];
  if (!hdw || offset + 4 > sizeof(HDW)) return fallback;
  ULONG v;
  __builtin_memcpy(&v, reinterpret_cast<const uint8_t*>(hdw) + offset, 4);
  return v;
}

}  // namespace

void Record(PDEV* ppdev, ULONG tag, ULONG value) {
  GLINT_PENDING_REGS& p = ppdev->PendingRegs;
  const ULONG n = p.cWords < 2 * GLINT_PENDING_PAIRS ? p.cWords : 2 * GLINT_PENDING_PAIRS;
  for (ULONG i = 0; i + 1 < n; i += 2)
    if (p.aul[i] == tag) return;
  // A full list is written back first, so that nothing is lost.
  if (!bPendingRegAdd(ppdev, tag, value)) {
    ulInlRestoreRegsDirect_GL(ppdev);
    bPendingRegAdd(ppdev, tag, value);
  }
}

ULONG DefaultReadMode(PDEV* ppdev) {
  return HdwWord(ppdev, kHdwReadMode, ppdev->pGLInfo ? ppdev->pGLInfo->ulReadMode : 0);
}

ULONG DefaultRasterizerMode(PDEV* ppdev) {
  return HdwWord(ppdev, kHdwRasterizerMode, ppdev->pGLInfo ? ppdev->pGLInfo->ulRasterizerMode : 0);
}

bool OpReadsDest(ULONG op) {
  static constexpr BYTE kReadsDest[16] = {0, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 0};
  return kReadsDest[op & 15];
}

LONG Stride(const PDEV* ppdev) { return ppdev->rclMemory.right - ppdev->rclMemory.left; }

LONG PixelOffset(const PDEV* ppdev, const SURFOBJ* pso) {
  const OH* poh = Dfb(pso)->poh;
  return Stride(ppdev) * (poh->y - ppdev->yOrigin) + (poh->x - ppdev->xOrigin);
}

POINTL Adjustment(const PDEV* ppdev, const SURFOBJ* pso) {
  if (pso->iType == STYPE_DEVICE) return POINTL{-ppdev->xOrigin, -ppdev->yOrigin};
  return POINTL{0, 0};
}

void UpdatePixelOffset(PDEV* ppdev, const SURFOBJ* pso) {
  const ULONG offset = static_cast<ULONG>(PixelOffset(ppdev, pso));
  ULONG& cached = ppdev->ul2DSavedValues[1];
  if (((offset ^ cached) & kPixelOffsetBits) == 0) return;
  Wait(ppdev, 1);
  Reg(ppdev, kTagPixelOffset, offset);
  cached = offset & kPixelOffsetBits;
}

LONG SourceOp(ULONG ulRop4) {
  const ULONG rop3 = ulRop4 & 0xFF;
  if (((ulRop4 >> 8) & 0xFF) != rop3 || ropTable[rop3][0] != kRopClassSourceDest) return -1;
  return ropTable[rop3][1] & 15;
}

void LogicOpSetup(PDEV* ppdev, ULONG op) {
  const ULONG def = DefaultReadMode(ppdev);
  const ULONG read = (def & ~kReadDest) | (OpReadsDest(op) ? kReadDest : 0);
  Wait(ppdev, 2);
  Record(ppdev, kTagReadMode, def);
  Reg(ppdev, kTagReadMode, read);
  Record(ppdev, kTagLogicalOpMode, 0);
  Reg(ppdev, kTagLogicalOpMode, ((op & 15) << 1) | 1);
}

bool SourceInside(const SURFOBJ* pso, LONG x, LONG y, LONG w, LONG h) {
  return pso && pso->pvScan0 && x >= 0 && y >= 0 && w >= 0 && h >= 0 && x <= pso->sizlBitmap.cx - w &&
         y <= pso->sizlBitmap.cy - h;
}

ULONG Replicate(const PDEV* ppdev, ULONG c) {
  switch (ppdev->iBitmapFormat) {
    case BMF_8BPP: return (c & 0xFF) * 0x01010101u;
    case BMF_16BPP: return (c & 0xFFFF) * 0x00010001u;
    default: return c;
  }
}

namespace {

// The copy of both screen-copy entries; bFastCopy allows the fast span
// copy of the 500TX and MX.
BOOL CopySS(SURFOBJ* psoTrg, SURFOBJ* psoSrc, RECTL* prclTrg, POINTL* pptlSrc, ULONG ulRop4, bool bFastCopy) {
  PDEV* ppdev = Pdev(psoTrg);
  const LONG op = SourceOp(ulRop4);
  if (op < 0 || !ppdev || !prclTrg || !pptlSrc || !InVideo(psoTrg) || !InVideo(psoSrc) || Pdev(psoSrc) != ppdev)
    return FALSE;
  const LONG w = prclTrg->right - prclTrg->left, h = prclTrg->bottom - prclTrg->top;
  if (w <= 0 || h <= 0) return TRUE;

  const POINTL at = Adjustment(ppdev, psoTrg), as = Adjustment(ppdev, psoSrc);
  const LONG xt = prclTrg->left + at.x, yt = prclTrg->top + at.y;
  const LONG xs = pptlSrc->x + as.x, ys = pptlSrc->y + as.y;
  const LONG dx = xs - xt, dy = ys - yt;
  const LONG offset = PixelOffset(ppdev, psoSrc) - PixelOffset(ppdev, psoTrg) + Stride(ppdev) * dy + dx;

  // The fast copy reads a span ahead: a source up to 31 pixels before the
  // target would be overwritten before it is read.
  ULONG render = kRenderTrapezoid;
  const bool tx_mx = ppdev->flChipClass & (CC_500TX | CC_MX);
  const bool trails = offset >= -31 && offset <= -1;
  const bool corner = pptlSrc->y == 0 && pptlSrc->x < 4 && ppdev->lPixelShift == 0;
  if (bFastCopy && tx_mx && !trails && !corner) render = kRenderFastCopy;

  const ULONG def = DefaultReadMode(ppdev);
  ULONG read = def | kReadSource;
  ULONG x0 = Fix(xt), x1 = Fix(xt + w);
  if (dx < 0 && dy == 0) x0 = Fix(xt + w), x1 = Fix(xt);  // right to left
  ULONG y0 = Fix(yt);
  if (dy < 0) {  // bottom line first
    Wait(ppdev, 1);
    Record(ppdev, kTagdY, kYStepDown);
    Reg(ppdev, kTagdY, kYStepUp);
    y0 = Fix(yt + h - 1);
  }
  if (static_cast<ULONG>(op) != kOpCopy) {
    Wait(ppdev, 1);
    Record(ppdev, kTagLogicalOpMode, 0);
    Reg(ppdev, kTagLogicalOpMode, (static_cast<ULONG>(op) << 1) | 1);
    read = (read & ~kReadDest) | (OpReadsDest(static_cast<ULONG>(op)) ? kReadDest : 0);
    render &= ~(kRenderFastFill | kRenderSpan);
  }
  Record(ppdev, kTagReadMode, def);
  UpdatePixelOffset(ppdev, psoTrg);
  Wait(ppdev, 7);
  Reg(ppdev, kTagSourceOffset, static_cast<ULONG>(offset));
  Reg(ppdev, kTagReadMode, read);
  Reg(ppdev, kTagStartXDom, x0);
  Reg(ppdev, kTagStartXSub, x1);
  Reg(ppdev, kTagStartY, y0);
  Reg(ppdev, kTagCount, static_cast<ULONG>(h));
  Reg(ppdev, kTagRender, render);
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
