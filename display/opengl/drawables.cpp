// The OpenGL drawables as the core sees them while no OpenGL window
// exists: no page flip or double write, and the screen-to-screen copy
// through the aperture.
#include <cstring>

#include "trovad.h"
#include "drawables.h"
#include "glext.h"


VOID UpdateWndObjChangeProcPdev(PDEV* ppdev, PDEV* ppdevNew) {
  if (!ppdev || !ppdev->pGlintExt) return;
  for (OglWindow* w = ppdev->pGlintExt->pWindows; w; w = w->pwndNext) w->ppdev = ppdevNew;
}

BOOL bEnableDoubleWrite(PDEV*, OglWindow*) { return FALSE; }
VOID vDisableDoubleWrite(PDEV*, OglWindow* pwnd) {
  if (pwnd) pwnd->bDoubleWrite = 0;
}
BOOL bEnablePageflipMode(OglWindow*) { return FALSE; }
VOID vDisablePageflipMode(OglWindow*) {}
BOOL bExchangeBuffers(PDEV*, ULONG) { return TRUE; }
BOOL bCopyNonClientScreenBuffer(PDEV*, WNDOBJ*, ULONG) { return FALSE; }
BOOL bUpdateNegBackbufferRects(PDEV*, OglWindow*, RECTL*, ULONG) { return TRUE; }

// No negative back-buffer rectangles are kept while no window page-flips
// partly covered: nothing to compute.
BOOL bCalulateNegBackbufferRects(struct _RenderContext*, RECTL*, WNDOBJ*) { return TRUE; }

// Double write: for the GDI register context the board set's mirror
// switch; for an OpenGL context bit 0 of the chip's double-write register,
// or on a board that broadcasts by address the pixel offset of both
// buffers.
VOID vSetDoubleWrite_GL(PDEV* ppdev, ULONG ulOn, LONG lContextId) {
  if (!ppdev) return;
  const LONG l2D = ppdev->pGLInfo ? ppdev->pGLInfo->l2DContext : -1;
  const bool on = (ulOn & 3) != 0;
  if (lContextId == l2D || (lContextId == -1 && lGlintCurrentContext(ppdev->ulBoard) == l2D)) {
    if (ppdev->pbs) ppdev->pbs->ulGdiMirroring = on ? (ppdev->pbs->ulGdiMirroring | 1u) : (ppdev->pbs->ulGdiMirroring & ~1u);
    return;
  }
  if (ppdev->flChipClass & CC_BOARD_A41) {
    if (on) vGlintRegWriteWaited(ppdev, GLTAG_FB_PIXEL_OFFSET, ppdev->ulBppScale);
    return;
  }
  const ULONG v = T_GLintCtrlRegRead(ppdev, GLINT_LOCAL_BUFFER_STRAP);
  T_GLintCtrlRegWrite(ppdev, GLINT_LOCAL_BUFFER_STRAP, on ? (v | 1u) : (v & ~1u));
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
