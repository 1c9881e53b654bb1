// The DirectDraw part as the top uses it: the entry points, the enable,
// disable and mode-switch calls, the punt overrides, the colour fill and
// copy of the DirectDraw slots, and the video escapes (the direct-access
// requests the core passes on through the PDEV's layer services when it
// does not serve them itself; 0: not served).
#pragma once
#include "winddi.h"

struct PDEV;

BOOL bEnableDirectDraw(PDEV* ppdev);
VOID vDdPuntOverrides(PDEV* ppdev, DD_HALINFO* pHalInfo);
VOID vDdPuntCallBacksOverride(PDEV* ppdev, DD_CALLBACKS* pcb, DD_SURFACECALLBACKS* pscb, DD_PALETTECALLBACKS* ppcb);
BOOL DrvGetDirectDrawInfo(DHPDEV dhpdev, DD_HALINFO* pHalInfo, DWORD* pdwNumHeaps, VIDEOMEMORY* pvmList,
                          DWORD* pdwNumFourCCCodes, DWORD* pdwFourCC);
BOOL DrvEnableDirectDraw(DHPDEV dhpdev, DD_CALLBACKS* pCallBacks, DD_SURFACECALLBACKS* pSurfaceCallBacks,
                         DD_PALETTECALLBACKS* pPaletteCallBacks);
VOID DrvDisableDirectDraw(DHPDEV dhpdev);
VOID vDisableDirectDraw(PDEV* ppdev);
VOID vAssertModeDirectDraw(PDEV* ppdev, BOOL bEnable);
ULONG ulDDColorFillDMA_TX(PDEV* ppdev, PVOID pvRequest);
ULONG ulDDSSCopy_TXMX(PDEV* ppdev, PVOID pvRequest);
ULONG DdEscape(PDEV* ppdev, PVOID pvRequest);
