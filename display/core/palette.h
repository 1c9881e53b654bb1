// The palette (palette.cpp).
#pragma once
#include "pdev.h"

// Board 0 must come first: other boards borrow its palette, which vDisablePalette frees only
// there.
BOOL bInitPaletteInfo(PDEV* ppdev, DEVINFO* pdi);
VOID vDisablePalette(PDEV* ppdev);
BOOL bInit256ColorPalette(PDEV* ppdev);
BOOL DrvSetPalette(DHPDEV dhpdev, PALOBJ* ppalo, FLONG fl, ULONG iStart, ULONG cColors);
