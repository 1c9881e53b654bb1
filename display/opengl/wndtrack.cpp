// Window tracking, with the least behaviour until it is built: the engine's
// reports keep the window record's client rectangle, visible bounds and
// complexity, full-window scissor and visibility in step, and a deleted
// window's record is freed. Buffers are not moved, overlays not cleared and
// no window enters page flipping.
#include "trovad.h"
#include "glext.h"
#include "oglwindow.h"

namespace {

BOOL bWndObjGiven(const WNDOBJ* pwo) {
  return pwo && reinterpret_cast<intptr_t>(pwo) != static_cast<intptr_t>(-1);
}

VOID vClientRegion(WNDOBJ* pwo, OglWindow* pwnd) {
  PDEV* ppdev = pwnd->ppdev;
  ULONG w = static_cast<ULONG>(pwo->rclClient.right - pwo->rclClient.left);
  ULONG h = static_cast<ULONG>(pwo->rclClient.bottom - pwo->rclClient.top);
  // The PERMEDIA 2 scissor fields are 11 bits wide, in both directions (a
  // full-screen window of 1024 lines or more keeps its height).
  if (ppdev && (ppdev->flChipClass & CC_PERMEDIA2)) {
    w &= 0x7FF;
    h &= 0x7FF;
  }
  const ULONG size = (w & 0xFFFF) | (h << 16);
  if (size != pwnd->ulScissorMax) {
    pwnd->ulScissorMax = size;
    pwnd->flPending |= 0x2;
  }
  pwnd->rclClientOld = pwnd->rclClient;
  pwnd->rclClient = pwo->rclClient;
  pwnd->rclBounds = pwo->coClient.rclBounds;
  pwnd->iDComplexity = pwo->coClient.iDComplexity;
  pwnd->iFComplexity = pwo->coClient.iFComplexity;
  const RECTL& b = pwnd->rclBounds;
  const RECTL& c = pwnd->rclClient;
  pwnd->bClipped = (pwnd->iDComplexity != DC_TRIVIAL && pwnd->iDComplexity != DC_RECT) || b.left != c.left ||
                           b.top != c.top || b.right != c.right || b.bottom != c.bottom
                       ? 1
                       : 0;
  pwnd->bVisible = b.left < b.right && b.top < b.bottom ? 1 : 0;
}

}  // namespace

VOID WndObjChangeProc(WNDOBJ* pwo, FLONG fl) {
  if (fl == WOC_CHANGED || !bWndObjGiven(pwo)) return;
  auto* pwnd = static_cast<OglWindow*>(pwo->pvConsumer);
  if (!pwnd) return;
  switch (fl) {
    case WOC_RGN_CLIENT_DELTA:
      if (pwnd->ulMagic == OGLWINDOW_MAGIC && pwnd->ppdev) pwnd->bRegionReset = 1;
      break;
    case WOC_RGN_CLIENT:
      if (pwnd->ulMagic == OGLWINDOW_MAGIC && pwnd->ppdev) vClientRegion(pwo, pwnd);
      break;
    case WOC_DELETE:
      if (pwnd->ulMagic == OGLWINDOW_MAGIC || pwnd->ulMagic == OGLWINDOW_MAGIC_ORPHAN) {
        WNDOBJ_vSetConsumer(pwo, nullptr);
        FreeWindowResources(pwnd);
      }
      break;
    default:
      break;
  }
}
