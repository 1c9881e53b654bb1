// The default palette of the desktop and DrvSetPalette: an indexed palette
// of 256 entries at 8 bits per pixel, a bit-field palette above, and the
// colour registers sent through the miniport.
#include <cstring>

#include "trovad.h"

namespace {

// The 20 reserved system colours: entries 0-9 and 246-255.
const PALETTEENTRY BASEPALETTE[20] = {
    {0, 0, 0, 0},       {128, 0, 0, 0},     {0, 128, 0, 0},     {128, 128, 0, 0},   {0, 0, 128, 0},
    {128, 0, 128, 0},   {0, 128, 128, 0},   {192, 192, 192, 0}, {192, 220, 192, 0}, {166, 202, 240, 0},
    {255, 251, 240, 0}, {160, 160, 164, 0}, {128, 128, 128, 0}, {255, 0, 0, 0},     {0, 255, 0, 0},
    {255, 255, 0, 0},   {0, 0, 255, 0},     {255, 0, 255, 0},   {0, 255, 255, 0},   {255, 255, 255, 0},
};

constexpr ULONG kPaletteEntries = 256;
constexpr ULONG kTrueColour = 0xFFFFFF;
// The request always goes with the whole table: NumEntries, FirstEntry and
// 256 entries, 1032 bytes, whatever NumEntries says.
constexpr ULONG kClutBytes = 1032;
constexpr ULONG kClutHeader = 4;
static_assert(kClutHeader + 4 * kPaletteEntries + 4 == kClutBytes);

struct Clut {
  USHORT NumEntries;
  USHORT FirstEntry;
  ULONG aul[kPaletteEntries + 1];  // one word of slack: the request is 1032 bytes
};
static_assert(sizeof(Clut) == kClutBytes);

BOOL bInitDefaultPalette(PDEV* ppdev, DEVINFO* pdi) {
  BOARDSET* pbs = ppdev->pbs;
  if (ppdev->ulBoard != 0) {
    PDEV* p0 = pbs->ppdev[0];
    ppdev->hpalDefault = p0->hpalDefault;
    ppdev->pPal = p0->pPal;
    return TRUE;
  }
  if (ppdev->ulBitsPerPixel == 8) {
    auto* pal = static_cast<PALETTEENTRY*>(EngAllocMem(FL_ZERO_MEMORY, kPaletteEntries * sizeof(PALETTEENTRY), ulAllocTag));
    if (!pal) return FALSE;
    for (ULONG i = 0; i < kPaletteEntries; ++i)
      pal[i] = PALETTEENTRY{static_cast<BYTE>((i & 7) * 32), static_cast<BYTE>(((i >> 3) & 7) * 32),
                            static_cast<BYTE>((i >> 6) * 64), 0};
    for (ULONG i = 0; i < 10; ++i) {
      pal[i] = BASEPALETTE[i];
      pal[246 + i] = BASEPALETTE[10 + i];
    }
    HPALETTE h = EngCreatePalette(PAL_INDEXED, kPaletteEntries, reinterpret_cast<ULONG*>(pal), 0, 0, 0);
    if (!h) {
      EngFreeMem(pal);
      return FALSE;
    }
    ppdev->pPal = pal;
    ppdev->hpalDefault = h;
  } else if (ppdev->ulBitsPerPixel < 8) {
    return FALSE;
  } else {
    HPALETTE h = EngCreatePalette(PAL_BITFIELDS, 0, nullptr, ppdev->ulRedMask, ppdev->ulGreenMask, ppdev->ulBlueMask);
    if (!h) return FALSE;
    ppdev->hpalDefault = h;
  }
  if (pdi) pdi->hpalDefault = ppdev->hpalDefault;
  return TRUE;
}

BOOL SendClut(PDEV* ppdev, Clut* clut) {
  return T_Ioctl(ppdev->pbs->hDriver[ppdev->ulBoard], IOCTL_VIDEO_SET_COLOR_REGISTERS, clut, kClutBytes, nullptr, 0) ==
         NO_ERROR;
}

}  // namespace

BOOL bInitPaletteInfo(PDEV* ppdev, DEVINFO* pdi) { return bInitDefaultPalette(ppdev, pdi); }

VOID vDisablePalette(PDEV* ppdev) {
  if (ppdev->ulBoard == 0) {
    if (ppdev->hpalDefault) EngDeletePalette(ppdev->hpalDefault);
    if (ppdev->pPal) EngFreeMem(ppdev->pPal);
  }
  ppdev->hpalDefault = nullptr;
  ppdev->pPal = nullptr;
}

BOOL bInit256ColorPalette(PDEV* ppdev) {
  if (!ppdev->pPal) return FALSE;
  Clut clut{};
  clut.NumEntries = kPaletteEntries;
  clut.FirstEntry = 0;
  std::memcpy(clut.aul, ppdev->pPal, kPaletteEntries * sizeof(PALETTEENTRY));
  return SendClut(ppdev, &clut);
}

BOOL DrvSetPalette(DHPDEV dhpdev, PALOBJ* ppalo, FLONG, ULONG iStart, ULONG cColors) {
  auto* ppdev = static_cast<PDEV*>(dhpdev);
  // The request holds the palette's 256 entries; the range must lie in it.
  if (!ppdev || cColors == 0 || cColors > kPaletteEntries || iStart >= kPaletteEntries ||
      cColors > kPaletteEntries - iStart)
    return FALSE;
  Clut clut{};
  if (PALOBJ_cGetColors(ppalo, iStart, cColors, clut.aul) != cColors) return FALSE;
  for (ULONG i = 0; i < cColors; ++i) clut.aul[i] &= 0x00FFFFFF;
  clut.NumEntries = static_cast<USHORT>(cColors);
  clut.FirstEntry = static_cast<USHORT>(iStart);
  // The chip comes back from OpenGL or the client library before GDI's
  // palette owner is written, as at every other entry point.
  auto send = [&clut](PDEV* pb) {
    if (pb->ulChipOwner & ~OWNER_GDI_SIDE) bSyncEscape_HW(pb);
    pb->ulChipOwner = OWNER_PALETTE;
    TAVO_SetPaletteChangedFlagInGuiExt(pb->pHdl);
    return SendClut(pb, &clut);
  };
#ifdef MULTI_BOARD
  // At 8 bits per pixel every board of the desktop shows the same colours;
  // board 0 is selected again afterwards.
  BOARDSET* pbs = ppdev->pbs;
  if (ppdev->ulBitsPerPixel == 8 && pbs) {
    BOOL ok = TRUE;
    for (ULONG i = 0; i < pbs->ulBoardCount && ok; ++i) {
      PDEV* pb = pbs->ppdev[i];
      ok = pb && TAVO_SetCurrentBoard(pb, i) && send(pb);
    }
    if (!TAVO_SetCurrentBoard(pbs->ppdev[0], 0)) ok = FALSE;
    return ok;
  }
#endif
  return send(ppdev);
}

BOOL bGlintLoadOverlayPalette(PDEV* ppdev, const VIDEO_CLUT* pclut, ULONG cjClut) {
  // The request lies wholly in the caller's record and inside the
  // palette's 256 entries.
  if (!ppdev || !pclut || cjClut < kClutHeader) return FALSE;
  const ULONG n = pclut->NumEntries, first = pclut->FirstEntry;
  if (n == 0 || n > kPaletteEntries || first >= kPaletteEntries || n > kPaletteEntries - first ||
      kClutHeader + 4 * n > cjClut)
    return FALSE;
  GlintInfo* gli = ppdev->pGLInfo;
  const ULONG dac = gli ? gli->aulDeviceInfo[GLDI_RAMDAC] : 0;
  if (ppdev->flColorMaskUnion != kTrueColour || !gli ||
      (dac != 1 && dac != 2 && dac != 5 && dac != 6 && dac != 7))
    return FALSE;
  BOARDSET* pbs = ppdev->pbs;
  BOOL ok = TRUE;
  for (ULONG i = 0; ok && i < pbs->ulBoardCount; ++i) {
    PDEV* p = pbs->ppdev[i];
    if (!p || !TAVO_SetCurrentBoard(p, i)) {
      ok = FALSE;
      break;
    }
    T_GLintSync(p);
    ok = T_Ioctl(pbs->hDriver[i], IOCTL_VIDEO_SET_COLOR_REGISTERS, const_cast<VIDEO_CLUT*>(pclut), kClutHeader + 4 * n,
                 nullptr, 0) == NO_ERROR;
  }
  if (!TAVO_SetCurrentBoard(ppdev, ppdev->ulBoard)) ok = FALSE;
  return ok;
}
