// The DirectDraw services the core calls, with their least behaviour until
// DirectDraw itself is built: the board reports no DirectDraw hardware (the
// engine emulates what an application asks), the video escapes are
// declined, no flipping surface is ever held, and the punt bits of flPunt
// are applied to what is reported.
#include <cstring>

#include "trovad.h"
#include "ddservices.h"

namespace {

constexpr ULONG kDdEscapeFirst = 0xEDD00001, kDdEscapeLast = 0xEDD00016;
constexpr DWORD kAlignBoundary = 1, kStrideAlign = 8;
constexpr DWORD kOverlayCaps = DDCAPS_OVERLAY | DDCAPS_OVERLAYCANTCLIP | DDCAPS_OVERLAYFOURCC | DDCAPS_OVERLAYSTRETCH;
static_assert(kOverlayCaps == 0x7800);

PDEV* Pdev(DHPDEV dhpdev) { return static_cast<PDEV*>(dhpdev); }

}  // namespace

// Applies the DirectDraw bits of flPunt to the capabilities.
VOID vDdPuntOverrides(PDEV* ppdev, DD_HALINFO* pHalInfo) {
  if (!pHalInfo) return;
  const FLONG fl = ppdev->flPunt;
  DDCORECAPS& c = pHalInfo->ddCaps;
  if ((fl & PUNT_DD_MASK) == PUNT_DD_NONE) {
    const DWORD size = c.dwSize;
    std::memset(&c, 0, sizeof c);
    c.dwSize = size;
    c.dwCaps = DDCAPS_NOHARDWARE;
    c.dwAlignBoundarySrc = c.dwAlignBoundaryDest = kAlignBoundary;
    c.dwAlignSizeSrc = c.dwAlignSizeDest = ppdev->iBitmapFormat > 2 ? ppdev->iBitmapFormat - 2 : 1;
    c.dwAlignStrideAlign = kStrideAlign;
    return;
  }
  if (fl & PUNT_DD_BLT) c.dwCaps &= ~static_cast<DWORD>(DDCAPS_BLT | DDCAPS_BLTQUEUE | DDCAPS_BLTCOLORFILL);
  if (fl & PUNT_DD_FX) {
    c.dwFXCaps = 0;
    c.dwCaps &= ~static_cast<DWORD>(DDCAPS_BLTFOURCC | DDCAPS_BLTSTRETCH);
  }
  if (fl & PUNT_DD_COLORKEY) c.dwCKeyCaps = 0;
  if (fl & PUNT_DD_FLIP) c.ddsCaps.dwCaps &= ~static_cast<DWORD>(DDSCAPS_FLIP);
  if (fl & PUNT_DD_OVERLAY) {
    c.dwCaps &= ~kOverlayCaps;
    c.ddsCaps.dwCaps &= ~static_cast<DWORD>(DDSCAPS_OVERLAY);
  }
  if (fl & PUNT_DD_SURFACES) c.ddsCaps.dwCaps = 0;
}

// Applies the DirectDraw bits of flPunt to the callback tables.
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
    pscb->dwFlags &= ~static_cast<DWORD>(DDHAL_SURFCB32_BLT);
  }
  if (pscb && (fl & PUNT_DD_FLIP)) {
    pscb->Flip = nullptr;
    pscb->dwFlags &= ~static_cast<DWORD>(DDHAL_SURFCB32_FLIP);
  }
  if (pscb && (fl & PUNT_DD_OVERLAY)) {
    pscb->UpdateOverlay = pscb->SetOverlayPosition = nullptr;
    pscb->dwFlags &= ~static_cast<DWORD>(DDHAL_SURFCB32_UPDATEOVERLAY | DDHAL_SURFCB32_SETOVERLAYPOSITION);
  }
  if (fl & PUNT_DD_SURFACES) {
    if (pcb) {
      pcb->CreateSurface = pcb->CanCreateSurface = nullptr;
      pcb->dwFlags &= ~static_cast<DWORD>(DDHAL_CB32_CREATESURFACE | DDHAL_CB32_CANCREATESURFACE);
    }
    if (pscb) {
      pscb->DestroySurface = nullptr;
      pscb->dwFlags &= ~static_cast<DWORD>(DDHAL_SURFCB32_DESTROYSURFACE);
    }
  }
}

BOOL bEnableDirectDraw(PDEV*) { return TRUE; }

VOID vDisableDirectDraw(PDEV*) {}

// Only the S3 streams overlay has state to keep across a mode switch; the
// GLINT family has none.
VOID vAssertModeDirectDraw(PDEV*, BOOL) {}

// The DirectDraw video escapes are not served yet: a clear refusal (0 with
// ERROR_NOT_SUPPORTED). Requests outside their range are no DirectDraw
// business (0).
ULONG DdEscape(PDEV*, PVOID pvRequest) {
  if (!pvRequest) return 0;
  ULONG type;
  std::memcpy(&type, static_cast<BYTE*>(pvRequest) + sizeof(ULONG), sizeof type);
  if (type >= kDdEscapeFirst && type <= kDdEscapeLast) EngSetLastError(ERROR_NOT_SUPPORTED);
  return 0;
}

// The DirectDraw colour fill and screen copy of the 500TX and MX: declined
// until DirectDraw builds them (0: not done).
ULONG ulDDColorFillDMA_TX(PDEV*, PVOID) { return 0; }
ULONG ulDDSSCopy_TXMX(PDEV*, PVOID) { return 0; }

BOOL DrvGetDirectDrawInfo(DHPDEV dhpdev, DD_HALINFO* pHalInfo, DWORD* pdwNumHeaps, VIDEOMEMORY* pvmList,
                          DWORD* pdwNumFourCCCodes, DWORD* pdwFourCC) {
  PDEV* ppdev = Pdev(dhpdev);
  if (!ppdev || !pHalInfo) return FALSE;
  (void)pvmList;
  (void)pdwFourCC;
  std::memset(pHalInfo, 0, sizeof *pHalInfo);
  pHalInfo->dwSize = sizeof *pHalInfo;
  pHalInfo->ddCaps.dwSize = sizeof pHalInfo->ddCaps;
  pHalInfo->vmiData.pvPrimary = ppdev->pvFrameBuffer;
  pHalInfo->vmiData.dwDisplayWidth = static_cast<DWORD>(ppdev->sbFront.rclWork.right - ppdev->sbFront.rclWork.left);
  pHalInfo->vmiData.dwDisplayHeight = static_cast<DWORD>(ppdev->sbFront.rclWork.bottom - ppdev->sbFront.rclWork.top);
  pHalInfo->vmiData.lDisplayPitch = ppdev->lDelta;
  // No DirectDraw hardware is offered yet: the punt rule for "no
  // DirectDraw" describes exactly that.
  const FLONG flSaved = ppdev->flPunt;
  ppdev->flPunt |= PUNT_DD_NONE;
  vDdPuntOverrides(ppdev, pHalInfo);
  ppdev->flPunt = flSaved;
  if (pdwNumHeaps) *pdwNumHeaps = 0;
  if (pdwNumFourCCCodes) *pdwNumFourCCCodes = 0;
  return TRUE;
}

BOOL DrvEnableDirectDraw(DHPDEV dhpdev, DD_CALLBACKS* pCallBacks, DD_SURFACECALLBACKS* pSurfaceCallBacks,
                         DD_PALETTECALLBACKS* pPaletteCallBacks) {
  PDEV* ppdev = Pdev(dhpdev);
  if (!ppdev) return FALSE;
  const FLONG flSaved = ppdev->flPunt;
  ppdev->flPunt |= PUNT_DD_NONE;
  vDdPuntCallBacksOverride(ppdev, pCallBacks, pSurfaceCallBacks, pPaletteCallBacks);
  ppdev->flPunt = flSaved;
  return TRUE;
}

VOID DrvDisableDirectDraw(DHPDEV) {}
