// An OpenGL window's switch into and out of page flipping: the drawables'
// controls run in order through the PDEV's layer services, and a refusal
// leaves the window as it was. The scan-out itself is the core's.
#include "trovad.h"
#include "oglwindow.h"

namespace {

// The drawables' controls a page flip runs through: all of them, or the
// flip is refused.
bool bPageFlipServices(const LAYERSERVICES* psv) {
  return psv && psv->pfnCopyNonClientScreenBuffer && psv->pfnEnableDoubleWrite && psv->pfnDisableDoubleWrite &&
         psv->pfnEnablePageflipMode && psv->pfnDisablePageflipMode && psv->pfnExchangeBuffers &&
         psv->pfnUpdateNegBackbufferRects && psv->pfnVerifyBlitDB;
}

}  // namespace

ULONG GlintEnablePageFlip(PDEV* ppdev, OglWindow* pwnd, BOOL bKeep) {
  if (!ppdev || !pwnd || !(ppdev->ul3DCaps & CAPS3D_PAGE_FLIPPING) || ppdev->cDdPrimary)
    return PAGEFLIP_REFUSED;
  if (pwnd->ulDBMode == 2) {
    ppdev->pbs->ulGdiMirroring |= 1;
    return PAGEFLIP_ENABLED;
  }
  const LAYERSERVICES* psv = ppdev->pServices;
  if (pwnd->ulDBMode != 1 || !bPageFlipServices(psv)) return PAGEFLIP_REFUSED;
  // A refusal leaves the window as it was.
  const ULONG flSaved = pwnd->flPending;
  if (bKeep) {
    pwnd->flPending |= 1;
  } else {
    pwnd->flPending &= ~1u;
    if (!psv->pfnCopyNonClientScreenBuffer(ppdev, pwnd->pwo, 0)) {
      pwnd->flPending = flSaved;
      return PAGEFLIP_REFUSED;
    }
  }
  if (!psv->pfnEnableDoubleWrite(ppdev, pwnd)) {
    pwnd->flPending = flSaved;
    return PAGEFLIP_REFUSED;
  }
  if (!psv->pfnEnablePageflipMode(pwnd)) {
    psv->pfnDisableDoubleWrite(ppdev, pwnd);
    pwnd->flPending = flSaved;
    return PAGEFLIP_REFUSED;
  }
  ppdev->psbCurrent = &ppdev->sbFront;
  ppdev->psbCurrentBack = &ppdev->hb.sbBack;
  pwnd->pfnVerifyDB = psv->pfnVerifyBlitDB;
  return PAGEFLIP_ENABLED;
}

ULONG GlintDisablePageFlip(PDEV* ppdev, OglWindow* pwnd) {
  if (!ppdev || !pwnd) return PAGEFLIP_REFUSED;
  const LAYERSERVICES* psv = ppdev->pServices;
  if (pwnd->ulDBMode == 1) {
    ppdev->pbs->ulGdiMirroring &= ~1u;
    return PAGEFLIP_DISABLED;
  }
  if (pwnd->ulDBMode != 2 || !bPageFlipServices(psv)) return PAGEFLIP_REFUSED;
  // The parts of the window that other windows cover go from the shown
  // buffer into the hidden one first, so that both hold the covers' present
  // picture; only then may the exchange bring the shown picture to display
  // buffer 0. The copy touches only what the screen does not show, and the
  // exchange, the one step that can fail, comes before anything else
  // changes.
  if (ppdev->ulExtendedPageFlip && !pwnd->bClipBackBuffer) psv->pfnUpdateNegBackbufferRects(ppdev, pwnd, nullptr, 0);
  if (pwnd->bBackShown && !psv->pfnExchangeBuffers(ppdev, 0)) return PAGEFLIP_REFUSED;
  pwnd->flPending = 0;
  if (pwnd->bDoubleWrite == 1) psv->pfnDisableDoubleWrite(ppdev, pwnd);
  psv->pfnDisablePageflipMode(pwnd);
  pwnd->bBackShown = 0;
  ppdev->psbCurrent = &ppdev->sbFront;
  ppdev->psbCurrentBack = &ppdev->hb.sbBack;
  pwnd->pfnVerifyDB = psv->pfnVerifyBlitDB;
  return PAGEFLIP_DISABLED;
}
