// Modes and screen layout: the miniport's mode list, mode matching, the
// PDEV's mode fields with their registry write-back, GDIINFO and DEVINFO,
// and the release of the mapped apertures.
#include <cstring>

#include "trovad.h"

namespace {

bool ValidDepth(ULONG bits) {
  return bits == 8 || bits == 12 || bits == 15 || bits == 16 || bits == 24 || bits == 32;
}

bool DefaultAsked(const DEVMODEW* pdm) {
  return !pdm->dmPelsWidth && !pdm->dmPelsHeight && !pdm->dmBitsPerPel && !pdm->dmDisplayFlags &&
         !pdm->dmDisplayFrequency;
}

// The first valid entry that the DEVMODE asks for (the first valid entry
// for the default mode); nullptr when none matches.
const VIDEO_MODE_INFORMATION* Match(const VIDEO_MODE_INFORMATION* modes, ULONG count, ULONG size,
                                    const DEVMODEW* pdm) {
  const bool any = DefaultAsked(pdm);
  for (ULONG i = 0; i < count; ++i) {
    const auto* m = reinterpret_cast<const VIDEO_MODE_INFORMATION*>(reinterpret_cast<const uint8_t*>(modes) + i * size);
    if (!m->Length) continue;  // invalidated
    if (any) return m;
    if (m->VisScreenWidth == pdm->dmPelsWidth && m->VisScreenHeight == pdm->dmPelsHeight &&
        m->BitsPerPlane * m->NumberOfPlanes == pdm->dmBitsPerPel &&
        (pdm->dmDisplayFrequency == 1 || m->Frequency == pdm->dmDisplayFrequency))
      return m;
  }
  return nullptr;
}

void SetFont(LOGFONTW* f, LONG height, LONG width, LONG weight, BYTE clip, BYTE quality, BYTE pitch,
             const char* face) {
  *f = LOGFONTW{};
  f->lfHeight = height;
  f->lfWidth = width;
  f->lfWeight = weight;
  f->lfClipPrecision = clip;
  f->lfQuality = quality;
  f->lfPitchAndFamily = pitch;
  for (size_t i = 0; face[i] && i + 1 < LF_FACESIZE; ++i) f->lfFaceName[i] = static_cast<WCHAR>(face[i]);
}

}  // namespace

ULONG getAvailableModes(HANDLE h, VIDEO_MODE_INFORMATION** ppModes, ULONG* pcbModeSize) {
  *ppModes = nullptr;
  *pcbModeSize = 0;
  VIDEO_NUM_MODES n{};
  ULONG got = 0;
  if (T_Ioctl(h, IOCTL_VIDEO_QUERY_NUM_AVAIL_MODES, nullptr, 0, &n, sizeof n, &got) != NO_ERROR || got != sizeof n)
    return 0;
  // A record must hold the whole mode information; the list is bounded.
  if (n.NumModes == 0 || n.NumModes > 4096 || n.ModeInformationLength < sizeof(VIDEO_MODE_INFORMATION) ||
      n.ModeInformationLength > 1024)
    return 0;
  const ULONG bytes = n.NumModes * n.ModeInformationLength;
  auto* list = static_cast<VIDEO_MODE_INFORMATION*>(EngAllocMem(FL_ZERO_MEMORY, bytes, ulAllocTag));
  if (!list) return 0;
  if (T_Ioctl(h, IOCTL_VIDEO_QUERY_AVAIL_MODES, nullptr, 0, list, bytes, &got) != NO_ERROR || got < bytes) {
    EngFreeMem(list);
    return 0;
  }
  for (ULONG i = 0; i < n.NumModes; ++i) {
    auto* m = reinterpret_cast<VIDEO_MODE_INFORMATION*>(reinterpret_cast<uint8_t*>(list) + i * n.ModeInformationLength);
    if (m->NumberOfPlanes != 1 || !(m->AttributeFlags & VIDEO_MODE_GRAPHICS) || !ValidDepth(m->BitsPerPlane))
      m->Length = 0;
  }
  *ppModes = list;
  *pcbModeSize = n.ModeInformationLength;
  return n.NumModes;
}

BOOL bGetAvailBoardVideoModes(HANDLE h, ULONG ulBoard, VIDEO_MODE_INFORMATION** ppModes, ULONG* pcModes,
                              ULONG* pcbModeSize) {
  ULONG current = 0;
  if (!TAVO_IoctlQueryCurrentBoard(h, &current)) return FALSE;
  ULONG index = ulBoard;
  if (current != ulBoard && T_Ioctl(h, IOCTL_VIDEO_TAVO_SET_CURRENT_BOARD, &index, 4, nullptr, 0) != NO_ERROR)
    return FALSE;
  *pcModes = getAvailableModes(h, ppModes, pcbModeSize);
  if (current != ulBoard) T_Ioctl(h, IOCTL_VIDEO_TAVO_SET_CURRENT_BOARD, &current, 4, nullptr, 0);
  return *pcModes != 0;
}

BOOL TAVO_InitializeMultiBoardModeFields(PDEV* ppdev, DEVMODEW* pdm, ULONG, GDIINFO* pgdi, DEVINFO* pdi,
                                         BOARD_RECORD* pRecords, ULONG* pflAttributes) {
  VIDEO_MODE_INFORMATION* list = nullptr;
  ULONG size = 0;
  const ULONG count = getAvailableModes(ppdev->pbs->hDriver[ppdev->pbs->lCurrentBoard], &list, &size);
  if (!count) return FALSE;
  const VIDEO_MODE_INFORMATION* m = Match(list, count, size, pdm);
  if (!m) {
    EngFreeMem(list);
    return FALSE;
  }
  const VIDEO_MODE_INFORMATION mode = *m;
  EngFreeMem(list);
  *pflAttributes = mode.AttributeFlags;
  pdm->dmPelsWidth = mode.VisScreenWidth;
  pdm->dmPelsHeight = mode.VisScreenHeight;
  pdm->dmBitsPerPel = mode.BitsPerPlane * mode.NumberOfPlanes;
  pdm->dmDisplayFrequency = mode.Frequency;
  pRecords[0] = BOARD_RECORD{pdm->dmBitsPerPel, mode.Frequency, mode.VisScreenWidth, mode.VisScreenHeight, 0, 0,
                             static_cast<LONG>(mode.VisScreenWidth), static_cast<LONG>(mode.VisScreenHeight), 0};
  TAVO_UpdateGdiInfoStructure(nullptr, pgdi, &mode, pdm);
  TAVO_UpdateDevModeStructure(&mode, pdi);
  return TRUE;
}

BOOL TAVO_InitializeModeFields(PDEV* ppdev, DEVMODEW* pdm) {
  VIDEO_MODE_INFORMATION* list = nullptr;
  ULONG size = 0;
  const ULONG count = getAvailableModes(ppdev->pbs->hDriver[ppdev->ulBoard], &list, &size);
  if (!count) return FALSE;
  const VIDEO_MODE_INFORMATION* m = Match(list, count, size, pdm);
  if (!m) {
    EngFreeMem(list);
    return FALSE;
  }
  ppdev->vmi = *m;
  EngFreeMem(list);
  const VIDEO_MODE_INFORMATION& v = ppdev->vmi;
  ppdev->xOrigin = ppdev->yOrigin = 0;
  const RECTL board{0, 0, static_cast<LONG>(v.VisScreenWidth), static_cast<LONG>(v.VisScreenHeight)};
  ppdev->sbFront.rclWork = board;
  ppdev->sbFront.rcl = board;
  T_RegSetValueULong(ppdev, "ScreenOriginX", static_cast<ULONG>(board.left), TAVO_KEY_BOARD);
  T_RegSetValueULong(ppdev, "ScreenOriginY", static_cast<ULONG>(board.top), TAVO_KEY_BOARD);
  T_RegSetValueULong(ppdev, "PanningOriginX", static_cast<ULONG>(board.right), TAVO_KEY_BOARD);
  T_RegSetValueULong(ppdev, "PanningOriginY", static_cast<ULONG>(board.bottom), TAVO_KEY_BOARD);
  T_RegSetValueULong(ppdev, "ScreenSizeCX", static_cast<ULONG>(board.right - board.left), TAVO_KEY_BOARD);
  T_RegSetValueULong(ppdev, "ScreenSizeCY", static_cast<ULONG>(board.bottom - board.top), TAVO_KEY_BOARD);
  ppdev->flFlags1 = ppdev->flFlags2 = 0;
  ppdev->ulBitsPerPixel = v.BitsPerPlane * v.NumberOfPlanes;
  switch (ppdev->ulBitsPerPixel) {
    case 1: ppdev->iBitmapFormat = BMF_1BPP; ppdev->lPixelShift = 0; break;
    case 4: ppdev->iBitmapFormat = BMF_4BPP; ppdev->lPixelShift = -1; break;
    case 8: ppdev->iBitmapFormat = BMF_8BPP; break;
    case 12: case 15: case 16: ppdev->iBitmapFormat = BMF_16BPP; ppdev->lPixelShift = 1; break;
    case 24: ppdev->iBitmapFormat = BMF_24BPP; ppdev->lPixelShift = -1; break;
    case 32: ppdev->iBitmapFormat = BMF_32BPP; ppdev->lPixelShift = 2; break;
    default: ppdev->iBitmapFormat = BMF_8BPP; break;
  }
  ppdev->ulRedMask = v.RedMask;
  ppdev->ulGreenMask = v.GreenMask;
  ppdev->ulBlueMask = v.BlueMask;
  ppdev->ulRedBits = v.NumberRedBits;
  ppdev->ulGreenBits = v.NumberGreenBits;
  ppdev->ulBlueBits = v.NumberBlueBits;
  return TRUE;
}

BOOL TAVO_UpdateGdiInfoStructure(PVOID, GDIINFO* pgdi, const VIDEO_MODE_INFORMATION* pvmi, const DEVMODEW* pdm) {
  const VIDEO_MODE_INFORMATION& m = *pvmi;
  pgdi->ulVersion = 0x4035;
  pgdi->ulTechnology = DT_RASDISPLAY;
  pgdi->ulHorzRes = m.VisScreenWidth;
  pgdi->ulVertRes = m.VisScreenHeight;
  pgdi->cBitsPixel = m.BitsPerPlane;
  pgdi->cPlanes = m.NumberOfPlanes;
  // Scale factors between the board's mode and the desktop; a desktop
  // larger than the mode counts as 1, so the size is never divided by 0.
  ULONG fx = pdm->dmPelsWidth ? m.VisScreenWidth / pdm->dmPelsWidth : 1;
  ULONG fy = pdm->dmPelsHeight ? m.VisScreenHeight / pdm->dmPelsHeight : 1;
  if (!fx) fx = 1;
  if (!fy) fy = 1;
  pgdi->ulHorzSize = m.XMillimeter / fx;
  pgdi->ulVertSize = m.YMillimeter / fy;
  ULONG ax = 36, ay = 36, axy = 51;
  static const ULONG kScaled[5][2] = {{0, 0}, {0, 0}, {72, 80}, {108, 114}, {144, 148}};
  if (fy != fx) {
    if (fx < 2 && fy >= 2 && fy <= 4) {
      ay = kScaled[fy][0];
      axy = kScaled[fy][1];
    } else if (fx >= 2 && fx <= 4) {
      ax = kScaled[fx][0];
      axy = kScaled[fx][1];
    }
  }
  pgdi->ulAspectX = ax;
  pgdi->ulAspectY = ay;
  pgdi->ulAspectXY = axy;
  const bool palette = !m.RedMask && !m.GreenMask && !m.BlueMask;
  pgdi->ulNumColors = palette ? 20 : static_cast<ULONG>(-1);
  pgdi->flRaster = 0;
  pgdi->ulLogPixelsX = pdm->dmLogPixels;
  pgdi->ulLogPixelsY = pdm->dmLogPixels;
  pgdi->flTextCaps = TC_RA_ABLE;
  pgdi->ulDACRed = m.NumberRedBits;
  pgdi->ulDACGreen = m.NumberGreenBits;
  pgdi->ulDACBlue = m.NumberBlueBits;
  pgdi->xStyleStep = 1;
  pgdi->yStyleStep = 1;
  pgdi->denStyleStep = 3;
  pgdi->ptlPhysOffset = POINTL{0, 0};
  pgdi->szlPhysSize = SIZEL{0, 0};
  const ULONG depth = m.NumberOfPlanes * m.BitsPerPlane;
  pgdi->ulNumPalReg = palette && depth < 32 ? 1u << depth : 0;
  COLORINFO& c = pgdi->ciDevice;
  c.Red = CIECHROMA{6700, 3300, 0};
  c.Green = CIECHROMA{2100, 7100, 0};
  c.Blue = CIECHROMA{1400, 800, 0};
  c.Cyan = CIECHROMA{1750, 3950, 0};
  c.Magenta = CIECHROMA{4050, 2050, 0};
  c.Yellow = CIECHROMA{4400, 5200, 0};
  c.AlignmentWhite = CIECHROMA{3127, 3290, 0};
  c.RedGamma = c.GreenGamma = c.BlueGamma = 20000;
  c.MagentaInCyanDye = c.YellowInCyanDye = c.CyanInMagentaDye = 0;
  c.YellowInMagentaDye = c.CyanInYellowDye = c.MagentaInYellowDye = 0;
  pgdi->ulDevicePelsDPI = 0;
  pgdi->ulPrimaryOrder = 4;   // PRIMARY_ORDER_CBA
  pgdi->ulHTPatternSize = HT_PATSIZE_4x4_M;
  pgdi->flHTFlags = HT_FLAG_ADDITIVE_PRIMS;
  pgdi->ulVRefresh = m.Frequency;
  pgdi->ulBltAlignment = 0;
  pgdi->ulPanningHorzRes = m.VisScreenWidth;
  pgdi->ulPanningVertRes = m.VisScreenHeight;
  switch (depth) {
    case 8: pgdi->ulHTOutputFormat = 4; break;   // HT_FORMAT_8BPP
    case 12: case 15: case 16: pgdi->ulHTOutputFormat = HT_FORMAT_16BPP; break;
    case 24: pgdi->ulHTOutputFormat = HT_FORMAT_24BPP; break;
    case 32: pgdi->ulHTOutputFormat = HT_FORMAT_32BPP; break;
    default: return FALSE;
  }
  return TRUE;
}

BOOL TAVO_UpdateDevModeStructure(const VIDEO_MODE_INFORMATION* pvmi, DEVINFO* pdi) {
  *pdi = DEVINFO{};
  pdi->flGraphicsCaps = GCAPS_ALTERNATEFILL | GCAPS_WINDINGFILL | GCAPS_OPAQUERECT | GCAPS_MONO_DITHER | GCAPS_DIRECTDRAW;
  SetFont(&pdi->lfDefaultFont, 16, 7, FW_BOLD, 0, 0, VARIABLE_PITCH, "System");
  SetFont(&pdi->lfAnsiVarFont, 12, 9, FW_NORMAL, CLIP_STROKE_PRECIS, PROOF_QUALITY, VARIABLE_PITCH, "MS Sans Serif");
  SetFont(&pdi->lfAnsiFixFont, 12, 9, FW_NORMAL, CLIP_STROKE_PRECIS, PROOF_QUALITY, FIXED_PITCH, "Courier");
  pdi->cFonts = 0;
  pdi->cxDither = 8;
  pdi->cyDither = 8;
  pdi->hpalDefault = nullptr;
  switch (pvmi->NumberOfPlanes * pvmi->BitsPerPlane) {
    case 8:
      pdi->iDitherFormat = BMF_8BPP;
      pdi->flGraphicsCaps |= GCAPS_PALMANAGED | GCAPS_COLOR_DITHER;
      break;
    case 12: case 15: case 16: pdi->iDitherFormat = BMF_16BPP; break;
    case 24: pdi->iDitherFormat = BMF_24BPP; break;
    case 32: pdi->iDitherFormat = BMF_32BPP; break;
    default: return FALSE;
  }
  return TRUE;
}

VOID vDisableSURF(PDEV* ppdev) {
  // Every view of the board's apertures goes through the copy's MEMBASES
  // words, which are cleared as they are unmapped, so that a later refresh
  // or re-enable never reuses a released view and nothing is unmapped twice.
  T_UnmapMemBases(ppdev);
  ppdev->pvFrameBufferMapping = ppdev->pvFrameBuffer = nullptr;
  ppdev->pvRegisterMapping = ppdev->pvRegisters = nullptr;
  ppdev->pvCtrlRegs0 = ppdev->pvCtrlRegs1 = ppdev->pvRegisterBase = ppdev->pvRegisterSpare = nullptr;
  ppdev->pvFrontEndMapping = ppdev->pvFrontEnd = ppdev->pvExtraMapping = ppdev->pvExtra = nullptr;
  ppdev->pvSecondMapping = ppdev->pvSecond = ppdev->pvBroadcast = nullptr;
}
