// DirectDraw enable and capabilities: whether the board offers DirectDraw,
// the flip alignment and the measured frame time, the HAL information and
// capabilities per chip class, the callback set per chip class, and the
// stripping of both by the DirectDraw bits of flPunt.
#include <cstring>

#include "ddint.h"
#include "gfxrec.h"

namespace {

constexpr DWORD kAlignBoundary = 1, kStrideAlign = 8, kOffscreenAlign = 8;
constexpr DWORD kOverlayCaps = DDCAPS_OVERLAY | DDCAPS_OVERLAYCANTCLIP | DDCAPS_OVERLAYFOURCC | DDCAPS_OVERLAYSTRETCH;
static_assert(kOverlayCaps == 0x7800);
constexpr DWORD kRopSrcCopy = 0x1000;  // dwRops[6]: SRCCOPY only
constexpr DWORD kCapsBase = DDCAPS_BLT | DDCAPS_READSCANLINE | DDCAPS_BLTCOLORFILL;
static_assert(kCapsBase == 0x04020040);
constexpr DWORD kCapsPermedia = kCapsBase | DDCAPS_CANBLTSYSMEM | DDCAPS_BLTSTRETCH | DDCAPS_COLORKEY;
static_assert(kCapsPermedia == 0x84420240);
constexpr DWORD kSysToVidCaps = DDCAPS_CANBLTSYSMEM | DDCAPS_BLT;
static_assert(kSysToVidCaps == 0x80000040);
constexpr DWORD kSurfaceCaps = DDSCAPS_BACKBUFFER | DDSCAPS_COMPLEX | DDSCAPS_FLIP | DDSCAPS_FRONTBUFFER |
                               DDSCAPS_OFFSCREENPLAIN | DDSCAPS_PRIMARYSURFACE;
static_assert(kSurfaceCaps == 0x27C);
constexpr DWORD kFxPermedia = DDFXCAPS_BLTSHRINKX | DDFXCAPS_BLTSHRINKY | DDFXCAPS_BLTSHRINKYN | DDFXCAPS_BLTSTRETCHX |
                              DDFXCAPS_BLTSTRETCHY | DDFXCAPS_BLTSTRETCHYN;
static_assert(kFxPermedia == 0x37400);
constexpr DWORD kCbFlags = DDHAL_CB32_CREATESURFACE | DDHAL_CB32_WAITFORVERTICALBLANK | DDHAL_CB32_CANCREATESURFACE |
                           DDHAL_CB32_GETSCANLINE;
static_assert(kCbFlags == 0xB2);
constexpr DWORD kSurfCbFlags = DDHAL_SURFCB32_DESTROYSURFACE | DDHAL_SURFCB32_FLIP | DDHAL_SURFCB32_LOCK |
                               DDHAL_SURFCB32_BLT | DDHAL_SURFCB32_GETBLTSTATUS | DDHAL_SURFCB32_GETFLIPSTATUS;
static_assert(kSurfCbFlags == 0x32B);
const DWORD kFourCC[] = {DdFourCC('Y', 'U', 'Y', '2'), DdFourCC('Y', '4', '1', '1'), DdFourCC('Y', '4', '2', '2')};
constexpr ULONG kMmioLinear = 0x2u | 0x8u;  // MMIO capability bits 1 and 3: a linear frame buffer

// Overlay choices of the S3 streams chips by the chip code of device 0.
constexpr ULONG kStreamsFullCodes[] = {0x7901, 0x7A01, 0x8901, 0x8A01, 0x8C01};
constexpr ULONG kStreamsVirgeVx = 0x883D;

PDEV* Pdev(DHPDEV dhpdev) { return static_cast<PDEV*>(dhpdev); }

BOOL bDdClass(const PDEV* ppdev) { return bDdTxMxClass(ppdev) || bDdPermediaClass(ppdev); }

DWORD BytesPerPixel(const PDEV* ppdev) { return ppdev->iBitmapFormat > 2 ? ppdev->iBitmapFormat - 2 : 1; }

// Waits for the start of a vertical blank: while it is active, then while
// the display is; FALSE when the video timing never changes within the
// bound.
BOOL bWaitBlankStart(PDEV* ppdev) { return bDdSpinVBlank(ppdev, TRUE) && bDdSpinVBlank(ppdev, FALSE); }

}  // namespace

LONGLONG llDdNow(void) {
  LONGLONG ll = 0;
  EngQueryPerformanceCounter(&ll);
  return ll;
}

// ---- Enable ----

BOOL bEnableDirectDraw(PDEV* ppdev) {
  if (!ppdev) return TRUE;
  DDSTATE& d = DdStateOf(ppdev);
  const HDW* hdw0 = ppdev->pHdl ? ppdev->pHdl->hdw[0] : nullptr;
  const ULONG ulChip = hdw0 ? hdw0->chip_code : 0;
  if (bOption(ppdev, GFX_OPT_S3_VISION86X)) {
    d.flOverlayCaps = 0x22;
    d.flDirectDraw |= DDRAW_OPTION_8000;
  } else if (bOption(ppdev, GFX_OPT_S3_STREAMS)) {
    d.flOverlayCaps = 5;
    for (ULONG c : kStreamsFullCodes)
      if (ulChip == c) d.flOverlayCaps = 0x1D;
    if (ulChip == kStreamsVirgeVx) d.flOverlayCaps = 0x0D;
  } else if (bOption(ppdev, GFX_OPT_PERMEDIA) || bOption(ppdev, GFX_OPT_PERMEDIA2)) {
    d.flOverlayCaps = 0x60;
  } else if (bOption(ppdev, GFX_OPT_500TX) || bOption(ppdev, GFX_OPT_MX)) {
    d.flOverlayCaps = 0;
  } else {
    d.flOverlayCaps = 0;
    return TRUE;
  }
  d.flDirectDraw |= DDRAW_ENABLED;
  // A board's streams record starts empty with each PDEV.
  if (d.flOverlayCaps & OVC_STREAMS_HW) std::memset(pS3Streams(ppdev), 0, sizeof(S3STREAMS));
  d.ulDdChipCode = ulChip;
  d.ulDdPixelClock = ppdev->pHdl && ppdev->pHdl->crt ? ppdev->pHdl->crt->pixel_clock : 0;
  if ((ppdev->ulMmioCaps & kMmioLinear) && !(d.flOverlayCaps & 0x02) && bDdClass(ppdev)) {
    bInit_GL(ppdev);
  } else if (bDdClass(ppdev) && !d.ulFlipAlign) {
    // A board without a linear frame buffer is not measured, but its flip
    // callbacks are installed all the same: they divide by the alignment,
    // which must never be 0 (the frame time stays 0, so a flip completes
    // at the first check).
    d.ulFlipAlign = bDdTxMxClass(ppdev) ? DD_FLIP_ALIGN_BASE : DD_FLIP_ALIGN_PERMEDIA;
  }
  return TRUE;
}

VOID vGetDisplayDuration_GLTX(PDEV* ppdev) {
  DDSTATE& d = DdStateOf(ppdev);
  if (!bWaitBlankStart(ppdev)) return;
  const LONGLONG t0 = llDdNow();
  for (int i = 0; i < DD_FRAMES_MEASURED; ++i)
    if (!bWaitBlankStart(ppdev)) return;  // a stuck timing leaves the period as it was
  const LONGLONG t1 = llDdNow();
  // The span is 12 frames and the divisor 13: the stored period is 12/13
  // of a frame, so the time rule may let a flip pass a little early.
  d.llFramePeriod = (t1 - t0) / DD_FRAME_DIVISOR;
}

BOOL bInit_GL(PDEV* ppdev) {
  DDSTATE& d = DdStateOf(ppdev);
  if (bDdTxMxClass(ppdev)) {
    d.ulFlipAlign = ulFlipAlignment(ppdev);
    if (!d.ulFlipAlign) d.ulFlipAlign = DD_FLIP_ALIGN_BASE;
    vGetDisplayDuration_GLTX(ppdev);
  } else if (bDdPermediaClass(ppdev)) {
    d.ulFlipAlign = DD_FLIP_ALIGN_PERMEDIA;
  }
  return TRUE;
}

VOID vDisableDirectDraw(PDEV*) {}

// Only the S3 streams overlay has state to keep across a mode switch: it
// is saved and switched off on leaving graphics mode and restored on
// re-entering. No board of this driver turns it on.
VOID vAssertModeDirectDraw(PDEV* ppdev, BOOL bEnable) {
  if (!ppdev) return;
  DDSTATE& d = DdStateOf(ppdev);
  if (!(d.flDirectDraw & DDRAW_HANDED_OUT) || !(d.flOverlayCaps & OVC_STREAMS_HW)) return;
  const FLONG fl = d.flDirectDraw & (DDRAW_STREAMS_ACTIVE | DDRAW_STREAMS_SAVED);
  if (!bEnable && fl == DDRAW_STREAMS_ACTIVE) {
    vSaveStreamsRegister(ppdev);
    vTurnOffStreamsProcessorMode(ppdev);
    d.flDirectDraw |= DDRAW_STREAMS_SAVED;
  } else if (bEnable && fl == (DDRAW_STREAMS_ACTIVE | DDRAW_STREAMS_SAVED)) {
    vTurnOnStreamsProcessorMode(ppdev);
    vRestoreStreamsRegister(ppdev);
    d.flDirectDraw &= ~DDRAW_STREAMS_SAVED;
  }
}

// ---- Capabilities ----

VOID vDdPuntOverrides(PDEV* ppdev, DD_HALINFO* pHalInfo) {
  if (!pHalInfo) return;
  const FLONG fl = ppdev->flPunt;
  DDCORECAPS& c = pHalInfo->ddCaps;
  if ((fl & PUNT_DD_MASK) == PUNT_DD_NONE) {
    // The whole block goes, its size word included.
    std::memset(&c, 0, sizeof c);
    c.dwCaps = DDCAPS_NOHARDWARE;
    c.dwAlignBoundarySrc = c.dwAlignBoundaryDest = kAlignBoundary;
    c.dwAlignSizeSrc = c.dwAlignSizeDest = BytesPerPixel(ppdev);
    c.dwAlignStrideAlign = kStrideAlign;
    return;
  }
  if (fl & PUNT_DD_BLT) c.dwCaps &= ~(DDCAPS_BLT | DDCAPS_BLTQUEUE | DDCAPS_BLTCOLORFILL);
  if (fl & PUNT_DD_FX) {
    c.dwFXCaps = 0;
    c.dwCaps &= ~(DDCAPS_BLTFOURCC | DDCAPS_BLTSTRETCH);
  }
  if (fl & PUNT_DD_COLORKEY) c.dwCKeyCaps = 0;
  if (fl & PUNT_DD_FLIP) c.ddsCaps.dwCaps &= ~DDSCAPS_FLIP;
  if (fl & PUNT_DD_OVERLAY) {
    c.dwCaps &= ~kOverlayCaps;
    c.ddsCaps.dwCaps &= ~DDSCAPS_OVERLAY;
  }
  if (fl & PUNT_DD_SURFACES) c.ddsCaps.dwCaps = 0;
}

VOID vSetInfo_GL(PDEV* ppdev, DD_HALINFO* pHalInfo, DWORD* pdwNumFourCCCodes, DWORD* pdwFourCC, DWORD* pdwNumHeaps) {
  DDSTATE& d = DdStateOf(ppdev);
  DDCORECAPS& c = pHalInfo->ddCaps;
  if (pdwNumHeaps) *pdwNumHeaps = 0;
  // Device bitmaps below the screen go to system memory, which frees the
  // room for flip surfaces.
  bMoveAllDfbsFromOffscreenToDibs(ppdev);
  vCalculateMaximumReserved(ppdev);
  const HEAPSTATS& r = ppdev->hb.heap.reservation;
  const unsigned long long free = static_cast<unsigned long long>(BytesPerPixel(ppdev)) *
                                  static_cast<unsigned long long>(r.cxArea > 0 ? r.cxArea : 0) *
                                  static_cast<unsigned long long>(r.cyArea > 0 ? r.cyArea : 0);
  c.dwVidMemTotal = c.dwVidMemFree = free > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DWORD>(free);
  c.dwCaps = kCapsBase;
  c.dwRops[6] = kRopSrcCopy;
  pHalInfo->vmiData.dwOffscreenAlign = kOffscreenAlign;
  if (bDdPermediaClass(ppdev)) {
    c.dwSVBCaps = kSysToVidCaps;
    c.dwSVBRops[6] = kRopSrcCopy;
    if (ppdev->flChipClass & CC_PERMEDIA2) {
      c.dwVSBCaps = kSysToVidCaps;
      c.dwVSBRops[6] = kRopSrcCopy;
    }
    c.dwCaps = kCapsPermedia;
    if (ppdev->ulBitsPerPixel != 8) {
      c.dwCaps |= DDCAPS_BLTFOURCC;
      if (pdwNumFourCCCodes) *pdwNumFourCCCodes = sizeof kFourCC / sizeof kFourCC[0];
      c.dwNumFourCCCodes = sizeof kFourCC / sizeof kFourCC[0];
      if (pdwFourCC) std::memcpy(pdwFourCC, kFourCC, sizeof kFourCC);
    }
    c.dwCKeyCaps = DDCKEYCAPS_SRCBLT | DDCKEYCAPS_SRCBLTCLRSPACE | DDCKEYCAPS_SRCBLTCLRSPACEYUV;
    c.dwFXCaps |= kFxPermedia;
  } else if (ppdev->flChipClass & CC_MX) {
    c.dwCaps = kCapsBase | DDCAPS_COLORKEY;
    c.dwCKeyCaps |= DDCKEYCAPS_SRCBLT | DDCKEYCAPS_SRCBLTCLRSPACE;
  }
  c.ddsCaps.dwCaps |= kSurfaceCaps;
  d.flDirectDraw |= DDRAW_HANDED_OUT;
}

BOOL DrvGetDirectDrawInfo(DHPDEV dhpdev, DD_HALINFO* pHalInfo, DWORD* pdwNumHeaps, VIDEOMEMORY* pvmList,
                          DWORD* pdwNumFourCCCodes, DWORD* pdwFourCC) {
  PDEV* ppdev = Pdev(dhpdev);
  if (!ppdev || !pHalInfo) return FALSE;
  (void)pvmList;  // no heap is reported
  if (pdwNumHeaps) *pdwNumHeaps = 0;
  if (pdwNumFourCCCodes) *pdwNumFourCCCodes = 0;
  std::memset(pHalInfo, 0, sizeof *pHalInfo);
  pHalInfo->dwSize = sizeof *pHalInfo;
  VIDEOMEMORYINFO& v = pHalInfo->vmiData;
  v.pvPrimary = ppdev->pvFrameBuffer;
  v.dwDisplayWidth = static_cast<DWORD>(ppdev->sbFront.rcl.right - ppdev->sbFront.rcl.left);
  v.dwDisplayHeight = static_cast<DWORD>(ppdev->sbFront.rcl.bottom - ppdev->sbFront.rcl.top);
  v.lDisplayPitch = ppdev->lDelta;
  v.ddpfDisplay.dwSize = sizeof v.ddpfDisplay;
  v.ddpfDisplay.dwFlags = ppdev->iBitmapFormat == BMF_8BPP ? DDPF_RGB | DDPF_PALETTEINDEXED8 : DDPF_RGB;
  v.ddpfDisplay.dwRGBBitCount = (ppdev->ulBitsPerPixel + 7) & ~7u;
  v.ddpfDisplay.dwRBitMask = ppdev->ulRedMask;
  v.ddpfDisplay.dwGBitMask = ppdev->ulGreenMask;
  v.ddpfDisplay.dwBBitMask = ppdev->ulBlueMask;
  DDCORECAPS& c = pHalInfo->ddCaps;
  c.dwSize = sizeof c;
  c.dwAlignBoundarySrc = c.dwAlignBoundaryDest = kAlignBoundary;
  c.dwAlignSizeSrc = c.dwAlignSizeDest = BytesPerPixel(ppdev);
  c.dwAlignStrideAlign = kStrideAlign;
  if ((DdStateOf(ppdev).flDirectDraw & DDRAW_ENABLED) && bDdClass(ppdev))
    vSetInfo_GL(ppdev, pHalInfo, pdwNumFourCCCodes, pdwFourCC, pdwNumHeaps);
  vDdPuntOverrides(ppdev, pHalInfo);
  return TRUE;
}

// ---- Callbacks ----

VOID vInitPrimarySurfaceInfo_GL(PDEV* ppdev) {
  GLDDSURF& p = DdStateOf(ppdev).ddsPrimary;
  p.poh = ppdev->sbFront.poh;
  p.bFormatDiffers = FALSE;
  switch (ppdev->ulBitsPerPixel) {
    case 8: p.ulFormat = DDFMT_PALETTE8; break;
    case 15: p.ulFormat = DDFMT_555_RH; break;
    case 32: p.ulFormat = DDFMT_8888; break;
    case 16: {
      // A 16-bit screen has the code of its own layout where the chip
      // class has one (5:6:5 on the PERMEDIA class); otherwise the code is
      // left as it is and every surface counts as differing.
      DDPIXELFORMAT pf{};
      pf.dwSize = sizeof pf;
      pf.dwFlags = DDPF_RGB;
      pf.dwRGBBitCount = 16;
      pf.dwRBitMask = ppdev->ulRedMask;
      pf.dwGBitMask = ppdev->ulGreenMask;
      pf.dwBBitMask = ppdev->ulBlueMask;
      GLDDSURF probe{};
      if (bCheckSurfaceAvailable_GL(ppdev, &pf, &probe)) p.ulFormat = probe.ulFormat;
      break;
    }
    default: break;
  }
  p.ulPixelShift = ppdev->lPixelShift > 0 ? static_cast<ULONG>(ppdev->lPixelShift) : 0;
  p.ulPPCode = 0;
  p.lpDD = nullptr;
  p.hProcess = nullptr;
  p.ulMagic = 0;  // stands for the primary, which has no record
}

VOID vInitCallBacks_GL(PDEV* ppdev, DD_CALLBACKS* pcb, DD_SURFACECALLBACKS* pscb, DD_PALETTECALLBACKS*) {
  vInitPrimarySurfaceInfo_GL(ppdev);
  const BOOL bTx = bDdTxMxClass(ppdev);
  if (pcb) {
    pcb->CanCreateSurface = DdCanCreateSurface_GL;
    pcb->CreateSurface = DdCreateSurface_GLP;
    pcb->WaitForVerticalBlank = DdWaitForVerticalBlank;
    pcb->GetScanLine = DdGetScanLine_GL;
    pcb->MapMemory = DdMapMemory;
    pcb->dwFlags |= kCbFlags;
  }
  if (pscb) {
    pscb->DestroySurface = DdDestroySurface_GL;
    pscb->Flip = bTx ? DdFlip_GLTX : DdFlip_GLP1;
    pscb->Lock = bTx ? DdLock_GLTX : DdLock_GLP1;
    pscb->Blt = bTx ? DdBlt_GLTX : DdBlt_GLP;
    pscb->SetColorKey = bTx ? nullptr : DdSetColorKey_GL;
    pscb->GetBltStatus = bTx ? DdGetBltStatus_GLTX : DdGetBltStatus_GLP1;
    pscb->GetFlipStatus = bTx ? DdGetFlipStatus_GLTX : DdGetFlipStatus_GLP1;
    pscb->dwFlags |= kSurfCbFlags | (bTx ? 0 : DDHAL_SURFCB32_SETCOLORKEY);
  }
  DdStateOf(ppdev).flDirectDraw |= DDRAW_HANDED_OUT;
}

VOID vDdPuntCallBacksOverride(PDEV* ppdev, DD_CALLBACKS* pcb, DD_SURFACECALLBACKS* pscb, DD_PALETTECALLBACKS* ppcb) {
  const FLONG fl = ppdev->flPunt;
  if ((fl & PUNT_DD_MASK) == PUNT_DD_NONE) {
    if (pcb) {
      std::memset(pcb, 0, sizeof *pcb);
      pcb->dwSize = sizeof *pcb;
    }
    if (pscb) {
      std::memset(pscb, 0, sizeof *pscb);
      pscb->dwSize = sizeof *pscb;
    }
    if (ppcb) {
      std::memset(ppcb, 0, sizeof *ppcb);
      ppcb->dwSize = sizeof *ppcb;
    }
    return;
  }
  if (pscb && (fl & PUNT_DD_BLT)) {
    pscb->Blt = nullptr;
    pscb->dwFlags &= ~DDHAL_SURFCB32_BLT;
  }
  if (pscb && (fl & PUNT_DD_FLIP)) {
    pscb->Flip = nullptr;
    pscb->dwFlags &= ~DDHAL_SURFCB32_FLIP;
  }
  if (pscb && (fl & PUNT_DD_OVERLAY)) {
    pscb->UpdateOverlay = pscb->SetOverlayPosition = nullptr;
    pscb->dwFlags &= ~(DDHAL_SURFCB32_UPDATEOVERLAY | DDHAL_SURFCB32_SETOVERLAYPOSITION);
  }
  if (fl & PUNT_DD_SURFACES) {
    if (pcb) {
      pcb->CreateSurface = nullptr;
      pcb->CanCreateSurface = nullptr;
      pcb->dwFlags &= ~(DDHAL_CB32_CREATESURFACE | DDHAL_CB32_CANCREATESURFACE);
    }
    if (pscb) {
      pscb->DestroySurface = nullptr;
      pscb->dwFlags &= ~DDHAL_SURFCB32_DESTROYSURFACE;
    }
  }
}

BOOL DrvEnableDirectDraw(DHPDEV dhpdev, DD_CALLBACKS* pCallBacks, DD_SURFACECALLBACKS* pSurfaceCallBacks,
                         DD_PALETTECALLBACKS* pPaletteCallBacks) {
  PDEV* ppdev = Pdev(dhpdev);
  if (!ppdev) return FALSE;
  if (DdStateOf(ppdev).flDirectDraw & DDRAW_ENABLED) {
    if (pCallBacks) {
      pCallBacks->MapMemory = DdMapMemory;
      pCallBacks->dwFlags = DDHAL_CB32_MAPMEMORY;
    }
    if (bDdClass(ppdev)) {
      if (pCallBacks) pCallBacks->dwSize = sizeof *pCallBacks;
      if (pSurfaceCallBacks) pSurfaceCallBacks->dwSize = sizeof *pSurfaceCallBacks;
      vInitCallBacks_GL(ppdev, pCallBacks, pSurfaceCallBacks, pPaletteCallBacks);
    }
    if (bOption(ppdev, GFX_OPT_GLINT_BOARD))
      if (auto pfn = LAYER_SERVICE(ppdev, pfnPixelFormatsChanged)) pfn(ppdev);
  }
  vDdPuntCallBacksOverride(ppdev, pCallBacks, pSurfaceCallBacks, pPaletteCallBacks);
  return TRUE;
}

VOID DrvDisableDirectDraw(DHPDEV dhpdev) {
  PDEV* ppdev = Pdev(dhpdev);
  if (!ppdev) return;
  DDSTATE& d = DdStateOf(ppdev);
  // A streams processor still on is switched off as a mode switch does
  // (never on these boards).
  if ((d.flDirectDraw & (DDRAW_STREAMS_ACTIVE | DDRAW_STREAMS_SAVED)) == DDRAW_STREAMS_ACTIVE &&
      (d.flOverlayCaps & OVC_STREAMS_HW) && ppdev->ulEnableState == PDEV_ENABLED && bDdStreamsOn(ppdev)) {
    vSaveStreamsRegister(ppdev);
    vTurnOffStreamsProcessorMode(ppdev);
    d.flDirectDraw |= DDRAW_STREAMS_SAVED;
  }
  d.flDirectDraw &= ~DDRAW_HANDED_OUT;
  d.cDdOffscreen = d.cDdOverlay = 0;
  ppdev->cDdPrimary = 0;
  if (bOption(ppdev, GFX_OPT_GLINT_BOARD))
    if (auto pfn = LAYER_SERVICE(ppdev, pfnPixelFormatsChanged)) pfn(ppdev);
}
