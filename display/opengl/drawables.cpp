// The screen-to-screen copy through the aperture.
#include <cstring>

#include "trovad.h"
#include "drawables.h"
#include "glext.h"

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
