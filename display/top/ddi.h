// The DDI entry points the top defines (ddi.cpp): the enable and disable
// of the driver, its PDEVs and surfaces, the mode switch and the mode list.
// The engine reaches them through the table DrvEnableDriver fills.
#pragma once
#include "trovad.h"

extern "C" BOOL DrvEnableDriver(ULONG iEngineVersion, ULONG cj, DRVENABLEDATA* pded);
DHPDEV DrvEnablePDEV(DEVMODEW* pdm, LPWSTR pwszLogAddress, ULONG cPat, HSURF* phsurfPatterns, ULONG cjCaps,
                     ULONG* pdevcaps, ULONG cjDevInfo, DEVINFO* pdi, HDEV hdev, LPWSTR pwszDeviceName,
                     HANDLE hDriver);
VOID DrvCompletePDEV(DHPDEV dhpdev, HDEV hdev);
HSURF DrvEnableSurface(DHPDEV dhpdev);
VOID DrvDisableSurface(DHPDEV dhpdev);
VOID DrvDisablePDEV(DHPDEV dhpdev);
BOOL DrvAssertMode(DHPDEV dhpdev, BOOL bEnable);
BOOL DrvResetPDEV(DHPDEV dhpdevOld, DHPDEV dhpdevNew);
ULONG DrvGetModes(HANDLE hDriver, ULONG cjSize, DEVMODEW* pdm);

// The top's own hardware steps: the display uniqueness, the hardware
// enable and the mode switch of the hardware.
ULONG GetDisplayUniqueness(PDEV* ppdev);
BOOL TAVO_EnableHardware(PDEV* ppdev);
BOOL TAVO_AssertModeHardware(PDEV* ppdev, BOOL bEnable);
