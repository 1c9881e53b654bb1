// DirectDraw flip, lock and status: the flip through SuspendUntilFrameBlank,
// its completion judged from the video timing and the measured frame time
// (TX/MX class) or from the chip's flip-pending bits (PERMEDIA class), and
// the callbacks that depend on it or on an idle engine: flip status, lock,
// blit status, scan line and vertical blank.
#include "ddint.h"

DWORD m_dwLockCount = 0;

namespace {

PDEV* Pdev(const DD_DIRECTDRAW_GLOBAL* lpDD) { return pDdPdev(lpDD); }

FLATPTR FpOf(const DD_SURFACE_LOCAL* p) { return p && p->lpGbl ? p->lpGbl->fpVidMem : 0; }

// Owner handling before DirectDraw uses the chip: the sync of an escape
// owner, then the new owner; the sync's result.
BOOL bTakeChip(PDEV* ppdev, ULONG ulOwner) {
  BOOL bSynced = FALSE;
  if (ppdev->ulChipOwner & 0xFFFF0000u) bSynced = bSyncEscape_HW(ppdev);
  ppdev->ulChipOwner = ulOwner;
  return bSynced;
}

VOID vWriteFlip(PDEV* ppdev, ULONG ulValue) {
  T_GLintSync(ppdev);
  vGlintRegWriteWaited(ppdev, GLTAG_SUSPEND_UNTIL_FRAME_BLANK, ulValue);
}

// A bounded spin on the vertical blank (bActive: while it is active),
// through the PDEV's slot when it holds another test than the GLINT one.
VOID vSpinWhile(PDEV* ppdev, BOOL bActive) {
  BOOL (*pfn)(PDEV*) = ppdev->fn.pfnVBlankIsActive;
  if (!pfn || pfn == bVBlankIsActive_GL) {
    bDdSpinVBlank(ppdev, bActive);
    return;
  }
  bPollUntil([&] { return pfn(ppdev) != bActive; }, DD_VIDEO_WAIT_POLLS);
}

}  // namespace

VOID vDdEngineIdle(PDEV* ppdev) { vSync_GL(ppdev); }

BOOL bDdSpinVBlank(PDEV* ppdev, BOOL bActive) {
  const ULONG ulEnd = T_GLintCtrlRegRead(ppdev, GLINT_VTG_VBLANK_END);
  return bPollUntil([&] { return (T_GLintCtrlRegRead(ppdev, GLINT_VTG_LINE_NUMBER) < ulEnd) != !!bActive; },
                    DD_VIDEO_WAIT_POLLS);
}

BOOL bDdFlipPending_GLP1(PDEV* ppdev) {
  return (T_GLintCtrlRegRead(ppdev, GLINT_VIDEO_CONTROL) & DD_FLIP_PENDING_BITS) != 0;
}

HRESULT ddrvalUpdateFlipStatus_GLP1(PDEV* ppdev) { return bDdFlipPending_GLP1(ppdev) ? DDERR_WASSTILLDRAWING : DD_OK; }

HRESULT ddrvalUpdateFlipStatus_GLTX(PDEV* ppdev, FLATPTR fpVidMem) {
  DDSTATE& d = DdStateOf(ppdev);
  if (!d.bFlipPending || (fpVidMem != DD_ANY_SURFACE && fpVidMem != d.fpFlipOldSurface)) {
    // A query about another surface also ends the pending state.
    d.bFlipPending = FALSE;
    return DD_OK;
  }
  BOOL bDone = FALSE;
  if (bVBlankIsActive_GL(ppdev)) {
    if (d.bInDisplaySeen) d.bBlankSinceFlip = TRUE;
  } else if (d.bBlankSinceFlip) {
    bDone = TRUE;
  } else {
    d.bInDisplaySeen = TRUE;
    if (lGetScanLine_GL(ppdev) < d.lLineAtFlip) bDone = TRUE;
  }
  if (!bDone && llDdNow() - d.llFlipStamp <= d.llFramePeriod) return DDERR_WASSTILLDRAWING;
  d.bFlipPending = FALSE;
  return DD_OK;
}

// ---- Flip ----

namespace {

// A flip names a target with its global record, and both surfaces belong
// to the flip's DirectDraw object.
BOOL bFlipSurfacesValid(const DD_FLIPDATA* pd) {
  return pd->lpSurfTarg && pd->lpSurfTarg->lpGbl && bDdSurfaceOwned(pd->lpDD, pd->lpSurfTarg) &&
         bDdSurfaceOwned(pd->lpDD, pd->lpSurfCurr);
}

}  // namespace

DWORD DdFlip_GLTX(DD_FLIPDATA* pd) {
  PDEV* ppdev = pd ? Pdev(pd->lpDD) : nullptr;
  if (!ppdev) return DDHAL_DRIVER_NOTHANDLED;
  if (!bFlipSurfacesValid(pd)) {
    pd->ddRVal = DDERR_INVALIDPARAMS;
    return DDHAL_DRIVER_HANDLED;
  }
  DDSTATE& d = DdStateOf(ppdev);
  bTakeChip(ppdev, OWNER_DIRECTDRAW);
  if (ddrvalUpdateFlipStatus_GLTX(ppdev, DD_ANY_SURFACE) != DD_OK) {
    pd->ddRVal = DDERR_WASSTILLDRAWING;
    return DDHAL_DRIVER_HANDLED;
  }
  d.bFlipPending = FALSE;
  const ULONG align = d.ulFlipAlign ? d.ulFlipAlign : DD_FLIP_ALIGN_BASE;
  vWriteFlip(ppdev, ((FpOf(pd->lpSurfTarg) / align) & DD_FLIP_FIELD_MASK) | DD_FLIP_ROW_FORM);
  d.llFlipStamp = llDdNow();
  d.bBlankSinceFlip = FALSE;
  d.bFlipPending = TRUE;
  d.fpFlipOldSurface = FpOf(pd->lpSurfCurr);
  if (bVBlankIsActive_GL(ppdev)) {
    d.lLineAtFlip = 0;
    d.bInDisplaySeen = FALSE;
  } else {
    d.lLineAtFlip = lGetScanLine_GL(ppdev);
    d.bInDisplaySeen = TRUE;
  }
  pd->ddRVal = DD_OK;
  return DDHAL_DRIVER_HANDLED;
}

DWORD DdFlip_GLP1(DD_FLIPDATA* pd) {
  PDEV* ppdev = pd ? Pdev(pd->lpDD) : nullptr;
  if (!ppdev) return DDHAL_DRIVER_NOTHANDLED;
  if (!bFlipSurfacesValid(pd)) {
    pd->ddRVal = DDERR_INVALIDPARAMS;
    return DDHAL_DRIVER_HANDLED;
  }
  bTakeChip(ppdev, OWNER_DIRECTDRAW);
  if (bDdFlipPending_GLP1(ppdev)) {
    pd->ddRVal = DDERR_WASSTILLDRAWING;
    return DDHAL_DRIVER_HANDLED;
  }
  vWriteFlip(ppdev, FpOf(pd->lpSurfTarg) >> 3);
  pd->ddRVal = DD_OK;
  return DDHAL_DRIVER_HANDLED;
}

namespace {

DWORD GetFlipStatus(DD_GETFLIPSTATUSDATA* pd, BOOL bTx) {
  PDEV* ppdev = pd ? Pdev(pd->lpDD) : nullptr;
  if (!ppdev) return DDHAL_DRIVER_NOTHANDLED;
  pd->ddRVal = bTx ? ddrvalUpdateFlipStatus_GLTX(ppdev, DD_ANY_SURFACE) : ddrvalUpdateFlipStatus_GLP1(ppdev);
  if (pd->dwFlags == DDGFS_CANFLIP && pd->ddRVal == DD_OK) vDdEngineIdle(ppdev);
  return DDHAL_DRIVER_HANDLED;
}

}  // namespace

DWORD DdGetFlipStatus_GLTX(DD_GETFLIPSTATUSDATA* pd) { return GetFlipStatus(pd, TRUE); }
DWORD DdGetFlipStatus_GLP1(DD_GETFLIPSTATUSDATA* pd) { return GetFlipStatus(pd, FALSE); }

// ---- Lock ----

namespace {

// A lock's surface belongs to its DirectDraw object and its rectangle, if
// it has one, lies in the surface.
BOOL bLockValid(const DD_LOCKDATA* pd) {
  return bDdSurfaceOwned(pd->lpDD, pd->lpDDSurface) &&
         (!pd->bHasRect || bDdRectInSurface(pd->lpDDSurface->lpGbl, &pd->rArea));
}

}  // namespace

DWORD DdLock_GLTX(DD_LOCKDATA* pd) {
  PDEV* ppdev = pd ? Pdev(pd->lpDD) : nullptr;
  if (!ppdev) return DDHAL_DRIVER_NOTHANDLED;
  if (!bLockValid(pd)) {
    pd->ddRVal = DDERR_INVALIDPARAMS;
    return DDHAL_DRIVER_HANDLED;
  }
  const BOOL bSynced = bTakeChip(ppdev, OWNER_CPU_ACCESS);
  if (ddrvalUpdateFlipStatus_GLTX(ppdev, FpOf(pd->lpDDSurface)) != DD_OK) {
    pd->ddRVal = DDERR_WASSTILLDRAWING;
    return DDHAL_DRIVER_HANDLED;
  }
  if (!bSynced) {
    if (pd->dwFlags & DDLOCK_WAIT)
      vDdEngineIdle(ppdev);
    else
      T_GLintSync(ppdev);
  }
  ++m_dwLockCount;
  pd->ddRVal = DD_OK;
  return DDHAL_DRIVER_NOTHANDLED;
}

DWORD DdLock_GLP1(DD_LOCKDATA* pd) {
  PDEV* ppdev = pd ? Pdev(pd->lpDD) : nullptr;
  if (!ppdev) return DDHAL_DRIVER_NOTHANDLED;
  if (!bLockValid(pd)) {
    pd->ddRVal = DDERR_INVALIDPARAMS;
    return DDHAL_DRIVER_HANDLED;
  }
  if (bDdFlipPending_GLP1(ppdev)) {
    pd->ddRVal = DDERR_WASSTILLDRAWING;
    return DDHAL_DRIVER_HANDLED;
  }
  if (pd->dwFlags & DDLOCK_WAIT)
    vSync_GL(ppdev);
  else
    vDdEngineIdle(ppdev);
  ++m_dwLockCount;
  pd->ddRVal = DD_OK;
  return DDHAL_DRIVER_NOTHANDLED;
}

// ---- Blit status ----

namespace {

DWORD GetBltStatus(DD_GETBLTSTATUSDATA* pd, BOOL bTx) {
  PDEV* ppdev = pd ? Pdev(pd->lpDD) : nullptr;
  if (!ppdev) return DDHAL_DRIVER_NOTHANDLED;
  if (!bDdSurfaceOwned(pd->lpDD, pd->lpDDSurface)) {
    pd->ddRVal = DDERR_INVALIDPARAMS;
    return DDHAL_DRIVER_HANDLED;
  }
  if (pd->dwFlags == DDGBS_CANBLT) {
    const HRESULT hr = bTx ? ddrvalUpdateFlipStatus_GLTX(ppdev, FpOf(pd->lpDDSurface))
                           : ddrvalUpdateFlipStatus_GLP1(ppdev);
    if (hr != DD_OK) {
      pd->ddRVal = DDERR_WASSTILLDRAWING;
      return DDHAL_DRIVER_HANDLED;
    }
    ppdev->lFifoFree = static_cast<LONG>(ulGetIFifos_GL(ppdev)) - static_cast<LONG>(ppdev->ulFifoReserve);
    pd->ddRVal = ppdev->lFifoFree >= DD_CANBLT_FIFO_ENTRIES ? DD_OK : DDERR_WASSTILLDRAWING;
    return DDHAL_DRIVER_HANDLED;
  }
  vDdEngineIdle(ppdev);
  pd->ddRVal = DD_OK;
  return DDHAL_DRIVER_HANDLED;
}

}  // namespace

DWORD DdGetBltStatus_GLTX(DD_GETBLTSTATUSDATA* pd) { return GetBltStatus(pd, TRUE); }
DWORD DdGetBltStatus_GLP1(DD_GETBLTSTATUSDATA* pd) { return GetBltStatus(pd, FALSE); }

// ---- Scan line and vertical blank ----

DWORD DdGetScanLine_GL(DD_GETSCANLINEDATA* pd) {
  PDEV* ppdev = pd ? Pdev(pd->lpDD) : nullptr;
  if (!ppdev) return DDHAL_DRIVER_NOTHANDLED;
  const LONG s = lGetScanLine_GL(ppdev);
  if (s < 0) {
    pd->ddRVal = DDERR_VERTICALBLANKINPROGRESS;
  } else {
    pd->dwScanLine = static_cast<DWORD>(s);
    pd->ddRVal = DD_OK;
  }
  return DDHAL_DRIVER_HANDLED;
}

DWORD DdWaitForVerticalBlank(DD_WAITFORVERTICALBLANKDATA* pd) {
  PDEV* ppdev = pd ? Pdev(pd->lpDD) : nullptr;
  if (!ppdev) return DDHAL_DRIVER_NOTHANDLED;
  BOOL (*pfn)(PDEV*) = ppdev->fn.pfnVBlankIsActive ? ppdev->fn.pfnVBlankIsActive : bVBlankIsActive_GL;
  switch (pd->dwFlags) {
    case DDWAITVB_I_TESTVB:
      pd->bIsInVB = pfn(ppdev) ? 1 : 0;
      break;
    case DDWAITVB_BLOCKBEGIN:
      vSpinWhile(ppdev, TRUE);
      vSpinWhile(ppdev, FALSE);
      break;
    case DDWAITVB_BLOCKEND:
      if (!pfn(ppdev)) vSpinWhile(ppdev, FALSE);
      vSpinWhile(ppdev, TRUE);
      break;
    default:
      return DDHAL_DRIVER_NOTHANDLED;
  }
  pd->ddRVal = DD_OK;
  return DDHAL_DRIVER_HANDLED;
}
