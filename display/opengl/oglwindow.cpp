// OpenGL windows: DrvSetPixelFormat makes the window record, registers the
// window with the engine (EngCreateWnd) so that the window tracking hears
// of every change, reserves the 3-D buffers, gives the window a GID and
// fixes the board's plane mode; the records are found again from their
// WNDOBJs here. DrvSwapBuffers swaps a window's buffers.
#include <cstring>

#include "trovad.h"
#include "drawables.h"
#include "glext.h"
#include "oglwindow.h"

namespace {

constexpr LONG kDefaultTopBorder = 40;
constexpr ULONG kMxClockDefault = 0x10000;

ULONG ulBoardIndex(const PDEV* ppdev) { return ppdev->ulBoard < TROVAD_MAX_BOARDS ? ppdev->ulBoard : 0; }

BOOL bWndObjGiven(const WNDOBJ* pwo) {
  return pwo && reinterpret_cast<intptr_t>(pwo) != static_cast<intptr_t>(-1);
}

// Undoes a window's GID slot and record.
VOID vDropWindow(PDEV* ppdev, OglWindow* pwnd) {
  vFreeWindowGID(ppdev, pwnd);
  pwnd->ulMagic = 0;
  EngFreeMem(pwnd);
}

}  // namespace

BOOL bIsLiveWindow(PDEV* ppdev, const OglWindow* pwnd) {
#ifdef MULTI_BOARD
  // The window records of the desktop live in board 0's list.
  if (ppdev && ppdev->pbs && ppdev->pbs->ppdev[0]) ppdev = ppdev->pbs->ppdev[0];
#endif
  if (!ppdev || !ppdev->pGlintExt || !pwnd) return FALSE;
  for (const OglWindow* w = ppdev->pGlintExt->pWindows; w; w = w->pwndNext)
    if (w == pwnd) return w->ulMagic == OGLWINDOW_MAGIC;
  return FALSE;
}

OglWindow* pwndFromWndObj(PDEV* ppdev, WNDOBJ* pwo) {
#ifdef MULTI_BOARD
  // The window records of the desktop live in board 0's list.
  if (ppdev && ppdev->pbs && ppdev->pbs->ppdev[0]) ppdev = ppdev->pbs->ppdev[0];
#endif
  if (!bWndObjGiven(pwo) || !ppdev || !ppdev->pGlintExt) return nullptr;
  // The WNDOBJ is matched against the PDEV's own windows before anything
  // behind it is read.
  for (OglWindow* w = ppdev->pGlintExt->pWindows; w; w = w->pwndNext)
    if (w->pwo == pwo) return w->ulMagic == OGLWINDOW_MAGIC && pwo->pvConsumer == w ? w : nullptr;
  return nullptr;
}

OglWindow* pwndOwnFromWndObj(PDEV* ppdev, WNDOBJ* pwo) {
  OglWindow* pwnd = pwndFromWndObj(ppdev, pwo);
  return pwnd && pwnd->hProcess == EngGetProcessHandle() ? pwnd : nullptr;
}

BOOL bForeignWindow(PDEV* ppdev, WNDOBJ* pwo) {
  const OglWindow* pwnd = pwndFromWndObj(ppdev, pwo);
  return pwnd && pwnd->hProcess != EngGetProcessHandle();
}

BOOL DrvSetPixelFormat(SURFOBJ* pso, LONG iPixelFormat, HWND hwnd) {
  PDEV* ppdev = ppdevFromSurface(pso);
  if (!ppdev || !(ppdev->ul3DCaps & CAPS3D_PRESENT) || !ppdev->pGlintExt) return FALSE;
  GlintExtInfo* ext = ppdev->pGlintExt;
  GlintInfo* gli = ppdev->pGLInfo;

  // The first window of a Gamma board starts from the default MX clock.
  if (gli && gli->aulDeviceInfo[GLDI_GAMMA] && lWindowCountGet(ppdev) == 0) {
    gli->ulMXClock = 0;
    bSetMXClockSelect_GL(ppdev, 0, kMxClockDefault);
  }

  PIXELFORMATDESCRIPTOR pfd;
  if (!bGetPixelFormat(ppdev, iPixelFormat, &pfd)) return FALSE;
  const ULONG cOverlay = ulOverlayPlanes(&pfd);
  // An overlay format needs the overlay planes on or still free to switch
  // on; alpha cannot share the board with an overlay.
  if (cOverlay && (ext->ulPlaneMode == GLEXT_PLANES_ALPHA || ext->ulPlaneMode == GLEXT_PLANES_NONE)) return FALSE;
  if (pfd.cAlphaBits && ext->ulPlaneMode == GLEXT_PLANES_OVERLAY) return FALSE;

  const BOOL bStereo = (pfd.dwFlags & PFD_STEREO) != 0;
  const BOOL bDouble = (pfd.dwFlags & PFD_DOUBLEBUFFER) || bStereo;
  if (!bGet3DBuffers(ppdev, bDouble, TRUE)) return FALSE;

  auto* pwnd = static_cast<OglWindow*>(EngAllocMem(FL_ZERO_MEMORY, sizeof(OglWindow), ulAllocTag));
  if (!pwnd) {
    bGet3DBuffers(ppdev, bDouble, FALSE);
    return FALSE;
  }
  pwnd->ulMagic = OGLWINDOW_MAGIC;
  pwnd->ppdev = ppdev;
  pwnd->hProcess = EngGetProcessHandle();
  pwnd->iPixelFormat = static_cast<ULONG>(iPixelFormat);
  pwnd->bVisible = 1;
  pwnd->bGidShared = 1;
  pwnd->bClipBackBuffer = 1;
  ULONG ulBorder = kDefaultTopBorder;
  if (!T_RegGetValueULong(ppdev, "DoubleBuffer.FullScnTopBorder", &ulBorder, kDefaultTopBorder, TAVO_KEY_SERVICE))
    ulBorder = kDefaultTopBorder;
  // Between none and the board's height (a registry value is a ULONG: one
  // with the top bit set would otherwise be a negative border).
  const LONG lHeight = ppdev->rclDesktop.bottom - ppdev->rclDesktop.top;
  LONG lBorder = static_cast<LONG>(ulBorder);
  if (lBorder < 0) lBorder = 0;
  if (lBorder > lHeight) lBorder = lHeight > 0 ? lHeight : 0;
  pwnd->lTopBorder = lBorder;
  pwnd->bVBlankSwap = (ppdev->ul3DCaps & CAPS3D_VBLANK_WAIT) || bStereo ? 1 : 0;

  // A GID only where its 4 bits fit above the format's depth and stencil
  // in the local buffer; otherwise the window goes without GID clipping.
  if (ext->bUseGidClipping) {
    const BOOL bPermedia = (ppdev->flChipClass & CC_PERMEDIA_CLASS) != 0;
    const ULONG lbw = gli ? gli->ulLBWidth : 0;
    if (bPermedia || static_cast<ULONG>(pfd.cDepthBits) + pfd.cStencilBits + 4 <= lbw)
      vAllocateWindowGID(ppdev, pwnd);
  }

  // The extension record names the callback (the multi-board layer puts
  // its own there while it makes a window).
  const auto pfnChange =
      ext->pfnWndObjChange ? reinterpret_cast<WNDOBJCHANGEPROC>(ext->pfnWndObjChange) : WndObjChangeProc;
  WNDOBJ* pwo = EngCreateWnd(pso, hwnd, pfnChange, WO_RGN_CLIENT_DELTA | WO_RGN_CLIENT | WO_RGN_SURFACE_DELTA,
                             iPixelFormat);
  if (!bWndObjGiven(pwo)) {
    vDropWindow(ppdev, pwnd);
    bGet3DBuffers(ppdev, bDouble, FALSE);
    return FALSE;
  }
  WNDOBJ_vSetConsumer(pwo, pwnd);
  pwnd->pwo = pwo;
  pwnd->hwnd = hwnd;
  pwnd->pso = pso;
  if (ppdev->ul3DCaps & CAPS3D_FAST_CLEAR_OFF) pwnd->flWindow |= OGLWND_FAST_CLEAR;

  // The first window at 32 bits per pixel fixes the plane mode.
  if (ppdev->ulBitsPerPixel == 32 && !(gli && (gli->flFlags & GLI_COLOUR_SPACE)) &&
      ext->ulPlaneMode == GLEXT_PLANES_NONE_YET) {
    if (cOverlay) {
      if (!bGlintSetOverlayMode(ppdev, 1, 0)) {
        // The WNDOBJ stays with the engine without a record behind it: the
        // window tracking ignores it and its deletion frees nothing.
        WNDOBJ_vSetConsumer(pwo, nullptr);
        vDropWindow(ppdev, pwnd);
        bGet3DBuffers(ppdev, bDouble, FALSE);
        return FALSE;
      }
      ext->ulPlaneMode = GLEXT_PLANES_OVERLAY;
      if (ext->cActiveWindows > 0) ext->cActiveWindows = -ext->cActiveWindows;
    } else {
      ext->ulPlaneMode = pfd.cAlphaBits ? GLEXT_PLANES_ALPHA : GLEXT_PLANES_NONE;
    }
  }

  if (bDouble) {
    pwnd->aulBufOffset[0] = ext->aulDisplayBufferOffset[0];
    pwnd->aulBufOffset[1] = ext->aulDisplayBufferOffset[1];
    pwnd->ulDBMode = OGLDB_BLIT;
    pwnd->pfnVerifyDB = (ppdev->ul3DCaps & CAPS3D_PAGE_FLIPPING) ? vVerifyBlitDB : vVerifyNullDB;
  } else {
    pwnd->ulDBMode = OGLDB_SINGLE;
    pwnd->pfnVerifyDB = vVerifyNullDB;
  }
  if (ppdev->ul3DCaps & CAPS3D_PAGE_FLIP_SYNC) pwnd->flWindow |= OGLWND_FORCE_SYNC_FLIP;

  // Every context reloads its clip at its next command buffer.
  const ULONG b = ulBoardIndex(ppdev);
  for (RenderContext* prc = ext->prcList; prc; prc = prc->prcNext) prc->aulClipSerial[b] = 0;

  pwnd->ulLBFormat = ulGetICDsLBFormat(ppdev, pwnd, &pfd);

  pwnd->pwndNext = ext->pWindows;
  ext->pWindows = pwnd;
  if (ext->ulPlaneMode == GLEXT_PLANES_OVERLAY)
    --ext->cActiveWindows;
  else
    ++ext->cActiveWindows;

  if (ppdev->pbs) {
    if (bStereoUsed(ppdev)) ppdev->pbs->ulGdiMirroring |= 2;
    if (pwPageFlipedOGL(ppdev, nullptr)) ppdev->pbs->ulGdiMirroring |= 1;
  }
  ext->bPfdValid = FALSE;
  ppdev->ulChipOwner = OWNER_OPENGL;
  return TRUE;
}

BOOL DrvSwapBuffers(SURFOBJ* pso, WNDOBJ* pwo) {
  PDEV* ppdev = ppdevFromSurface(pso);
  if (!ppdev || !(ppdev->ul3DCaps & CAPS3D_PRESENT) || !ppdev->pGlintExt) return FALSE;
  if (ppdev->ulChipOwner & ~OWNER_OPENGL) bSyncEscape_HW(ppdev);
  ppdev->ulChipOwner = OWNER_OPENGL;
  GlintInfo* gli = ppdev->pGLInfo;
  const ULONG ulSaved = gli ? gli->ulCurrentWriteMask : 0;
  if (gli) gli->ulCurrentWriteMask = 0xFFFFFFFFu;
  const BOOL bDone = GlintSwapBuffers(pso, pwo);
  if (gli) gli->ulCurrentWriteMask = ulSaved;
  if (OglWindow* pwnd = pwndFromWndObj(ppdev, pwo)) pwnd->cSwapHints = 0;
  return bDone;
}
