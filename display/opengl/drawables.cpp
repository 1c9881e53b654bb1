// The OpenGL drawables as the core sees them while no OpenGL window
// exists: the depth buffer's place, no page flip or double write, GDI
// mirroring that never replays (every call draws as usual), and the
// screen-to-screen copy through the aperture.
#include <cstring>

#include "trovad.h"
#include "drawables.h"
#include "glext.h"

namespace {

constexpr LONG kDepthBytesPerPixel = 2;
constexpr LONG kDepthSpareBytes = 32 * 1024;

bool UsesSource(ULONG rop4) { return (((rop4 >> 2) ^ rop4) & 0x3333) != 0; }

bool IsScreen(const SURFOBJ* pso) { return pso && pso->iType == STYPE_DEVICE; }

// The common course of every replay: a call that involves no screen
// surface is not mirrored; one that does is replayed on every mirrored
// screen buffer under the board set's re-entry guard. No buffer is
// mirrored while no window flips, so the call is then drawn as usual too.
// The guard is cleared on every way out.
BOOL Mirror(PDEV* ppdev, ULONG* pfl, bool screen) {
  if (pfl) *pfl = 0;
  if (!screen || !ppdev || !ppdev->pbs) {
    if (pfl) *pfl |= SWBC_NOT_MIRRORED;
    return FALSE;
  }
  // No screen buffer is mirrored while no window flips: nothing is
  // replayed and the caller draws the call as usual.
  ppdev->pbs->ulMirroringGuard = 0;
  if (pfl) *pfl |= SWBC_NOT_MIRRORED;
  return FALSE;
}

}  // namespace

// Neither buffer-region variant exists while no OpenGL window does: the
// slots stay empty and the extension is not offered.
BOOL bInitKTXExtension_ICD(PDEV* ppdev) {
  if (!ppdev) return TRUE;
  for (PFN& pfn : ppdev->fn.apfnBufferRegion) pfn = nullptr;
  return TRUE;
}

BOOL bZBufferCreate(PDEV* ppdev, ScreenBuffer* psbDepth) {
  if (!bOption(ppdev, GFX_OPT_PERMEDIA) && !bOption(ppdev, GFX_OPT_PERMEDIA2)) return TRUE;
  const LONG sh = ppdev->sbFront.rcl.bottom - ppdev->sbFront.rcl.top;
  const LONG mw = ppdev->rclMemory.right - ppdev->rclMemory.left;
  const LONG mh = ppdev->rclMemory.bottom - ppdev->rclMemory.top;
  const LONG bpp = lBytesPerPixel(ppdev);
  if (ppdev->lDelta <= 0 || bpp <= 0) return FALSE;
  const LONG lines = (sh * kDepthBytesPerPixel + bpp - 1) / bpp;
  const LONG spare = (kDepthSpareBytes + ppdev->lDelta - 1) / ppdev->lDelta;
  LONG top = sh + ppdev->hb.rclPatternSlot.bottom;
  if (top + lines + spare > mh) return FALSE;
  // One screen height lower when memory allows, leaving room for the back
  // buffer below the pattern strip.
  if (top + sh + lines + spare <= mh) top += sh;
  psbDepth->rcl = RECTL{ppdev->rclMemory.left, top, ppdev->rclMemory.left + mw, top + lines};
  psbDepth->xOffset = 0;
  psbDepth->poh = nullptr;
  return TRUE;
}

BOOL bZBufferDestroy(PDEV* ppdev) {
  bScreenBufferDestroy(ppdev, &ppdev->hb.sbDepth);
  return TRUE;
}


BOOL bSWBC_DrvBitBlt(PDEV* ppdev, BYTE, ULONG* pfl, SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ*, CLIPOBJ*, XLATEOBJ*,
                     RECTL*, POINTL*, POINTL*, BRUSHOBJ*, POINTL*, ULONG rop4) {
  return Mirror(ppdev, pfl, IsScreen(psoTrg) || (UsesSource(rop4) && IsScreen(psoSrc)));
}

BOOL bSWBC_DrvCopyBits(PDEV* ppdev, BYTE, ULONG* pfl, SURFOBJ* psoTrg, SURFOBJ* psoSrc, CLIPOBJ*, XLATEOBJ*, RECTL*,
                       POINTL*) {
  return Mirror(ppdev, pfl, IsScreen(psoTrg) || IsScreen(psoSrc));
}

BOOL bSWBC_DrvFillPath(PDEV* ppdev, BYTE, ULONG* pfl, SURFOBJ* pso, _PATHOBJ*, CLIPOBJ*, BRUSHOBJ*, POINTL*, ULONG,
                       FLONG) {
  return Mirror(ppdev, pfl, IsScreen(pso));
}

BOOL bSWBC_DrvLineTo(PDEV* ppdev, BYTE, ULONG* pfl, SURFOBJ* pso, CLIPOBJ*, BRUSHOBJ*, LONG, LONG, LONG, LONG, RECTL*,
                     ULONG) {
  return Mirror(ppdev, pfl, IsScreen(pso));
}

BOOL bSWBC_DrvPaint(PDEV* ppdev, BYTE, ULONG* pfl, SURFOBJ* pso, CLIPOBJ*, BRUSHOBJ*, POINTL*, ULONG) {
  return Mirror(ppdev, pfl, IsScreen(pso));
}

BOOL bSWBC_DrvStretchBlt(PDEV* ppdev, BYTE, ULONG* pfl, RECTL*, SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ*, CLIPOBJ*,
                         XLATEOBJ*, _COLORADJUSTMENT*, POINTL*, RECTL*, RECTL*, POINTL*, ULONG) {
  return Mirror(ppdev, pfl, IsScreen(psoTrg) || IsScreen(psoSrc));
}

BOOL bSWBC_DrvStrokePath(PDEV* ppdev, BYTE, ULONG* pfl, _LINEATTRS*, SURFOBJ* pso, _PATHOBJ*, CLIPOBJ*, _XFORMOBJ*,
                         BRUSHOBJ*, POINTL*, _LINEATTRS*, ULONG) {
  return Mirror(ppdev, pfl, IsScreen(pso));
}

BOOL bSWBC_DrvTextOut(PDEV* ppdev, BYTE, ULONG* pfl, SURFOBJ* pso, _STROBJ*, _FONTOBJ*, CLIPOBJ*, RECTL*, RECTL*,
                      BRUSHOBJ*, BRUSHOBJ*, POINTL*, ULONG) {
  return Mirror(ppdev, pfl, IsScreen(pso));
}


// A copy between two rectangles of the board's memory through the
// aperture, rows ordered so that an overlapping copy reads the old pixels.
VOID vCopyScrn2Scrn_HW(PDEV* ppdev, RECTL* prclTrg, POINTL* pptlSrc) {
  if (!ppdev || !prclTrg || !pptlSrc || !ppdev->pvFrameBuffer) return;
  const RECTL& m = ppdev->rclMemory;
  const RECTL r = *prclTrg;
  const LONG cx = r.right - r.left, cy = r.bottom - r.top;
  if (cx <= 0 || cy <= 0 || r.left < 0 || r.top < 0 || pptlSrc->x < 0 || pptlSrc->y < 0 ||
      r.right > m.right - m.left || r.bottom > m.bottom - m.top || pptlSrc->x + cx > m.right - m.left ||
      pptlSrc->y + cy > m.bottom - m.top)
    return;
  const LONG bpp = lBytesPerPixel(ppdev);
  if (ppdev->fn.pfnEnableDirectFrameBufferAccess) ppdev->fn.pfnEnableDirectFrameBufferAccess(ppdev);
  auto* fb = static_cast<uint8_t*>(ppdev->pvFrameBuffer);
  const bool up = pptlSrc->y < r.top;
  for (LONG i = 0; i < cy; ++i) {
    const LONG row = up ? cy - 1 - i : i;
    std::memmove(fb + static_cast<ptrdiff_t>(r.top + row) * ppdev->lDelta + static_cast<ptrdiff_t>(r.left) * bpp,
                 fb + static_cast<ptrdiff_t>(pptlSrc->y + row) * ppdev->lDelta +
                     static_cast<ptrdiff_t>(pptlSrc->x) * bpp,
                 static_cast<size_t>(cx) * static_cast<size_t>(bpp));
  }
  if (ppdev->fn.pfnReenableHwAccelAccess) ppdev->fn.pfnReenableHwAccelAccess(ppdev);
}

VOID vGlintCopyScrn2Scrn(PDEV* ppdev, RECTL* prclTrg, POINTL* pptlSrc) { vCopyScrn2Scrn_HW(ppdev, prclTrg, pptlSrc); }
