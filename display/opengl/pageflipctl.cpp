// An OpenGL window's switch into and out of page flipping: the drawables'
// controls run in order, and a refusal leaves the window as it was. The
// scan-out itself is the core's.
#include "trovad.h"
#include "drawables.h"
#include "oglwindow.h"

ULONG GlintEnablePageFlip(PDEV* ppdev, OglWindow* pwnd, BOOL bKeep) {
  if (!ppdev || !pwnd || !(ppdev->ul3DCaps & CAPS3D_PAGE_FLIPPING) || ppdev->cDdPrimary)
    return PAGEFLIP_REFUSED;
  if (pwnd->ulDBMode == 2) {
    ppdev->pbs->ulGdiMirroring |= 1;
    return PAGEFLIP_ENABLED;
  }
  if (pwnd->ulDBMode != 1) return PAGEFLIP_REFUSED;
  // A refusal leaves the window as it was.
  const ULONG flSaved = pwnd->flPending;
  if (bKeep) {
    pwnd->flPending |= 1;
  } else {
    pwnd->flPending &= ~1u;
    if (!bCopyNonClientScreenBuffer(ppdev, pwnd->pwo, 0)) {
      pwnd->flPending = flSaved;
      return PAGEFLIP_REFUSED;
    }
  }
  if (!bEnableDoubleWrite(ppdev, pwnd)) {
    pwnd->flPending = flSaved;
    return PAGEFLIP_REFUSED;
  }
  if (!bEnablePageflipMode(pwnd)) {
    vDisableDoubleWrite(ppdev, pwnd);
    pwnd->flPending = flSaved;
    return PAGEFLIP_REFUSED;
  }
  ppdev->psbCurrent = &ppdev->sbFront;
  ppdev->psbCurrentBack = &ppdev->hb.sbBack;
  pwnd->pfnVerifyDB = vVerifyBlitDB;
  return PAGEFLIP_ENABLED;
}

ULONG GlintDisablePageFlip(PDEV* ppdev, OglWindow* pwnd) {
  if (!ppdev || !pwnd) return PAGEFLIP_REFUSED;
  if (pwnd->ulDBMode == 1) {
    ppdev->pbs->ulGdiMirroring &= ~1u;
    return PAGEFLIP_DISABLED;
  }
  if (pwnd->ulDBMode != 2) return PAGEFLIP_REFUSED;
  // The parts of the window that other windows cover go from the shown
  // buffer into the hidden one first, so that both hold the covers' present
  // picture; only then may the exchange bring the shown picture to display
  // buffer 0. The copy touches only what the screen does not show, and the
  // exchange, the one step that can fail, comes before anything else
  // changes.
  if (ppdev->ulExtendedPageFlip && !pwnd->bClipBackBuffer) bUpdateNegBackbufferRects(ppdev, pwnd, nullptr, 0);
  if (pwnd->bBackShown && !bExchangeBuffers(ppdev, 0)) return PAGEFLIP_REFUSED;
  pwnd->flPending = 0;
  if (pwnd->bDoubleWrite == 1) vDisableDoubleWrite(ppdev, pwnd);
  vDisablePageflipMode(pwnd);
  pwnd->bBackShown = 0;
  ppdev->psbCurrent = &ppdev->sbFront;
  ppdev->psbCurrentBack = &ppdev->hb.sbBack;
  pwnd->pfnVerifyDB = vVerifyBlitDB;
  return PAGEFLIP_DISABLED;
}
