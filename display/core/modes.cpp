// Modes and screen layout: the miniport's mode list, mode matching, the
// PDEV's mode fields with their registry write-back, GDIINFO and DEVINFO,
// and the release of the mapped apertures.
#include <cstring>

#include "hal.h"
#include "trovad.h"

namespace {

// The list filter passes BitsPerPlane of one-plane modes here, so the value is the whole pixel
// depth; 1 and 4 bits are turned away.
bool ValidDepth(ULONG bits) {
  return bits == 8 || bits == 12 || bits == 15 || bits == 16 || bits == 24 || bits == 32;
}

// One non-zero field is enough to make the request specific: the zeros beside it are then compared
// as they stand and do not act as wildcards.
bool DefaultAsked(const DEVMODEW* pdm) {
  return !pdm->dmPelsWidth && !pdm->dmPelsHeight && !pdm->dmBitsPerPel && !pdm->dmDisplayFlags &&
         !pdm->dmDisplayFrequency;
}

}  // namespace

// One mode record against the asked size, depth and frequency (1: any).
BOOL TAVO_IsThereAnyMatchingVideoMode(const VIDEO_MODE_INFORMATION* pvmi, const DEVMODEW* pdm) {
  // Depth is compared as planes times bits per plane. Only the value 1 frees the frequency; a 0
  // here matches only a mode that itself reports 0.
  return pvmi->VisScreenWidth == pdm->dmPelsWidth && pvmi->VisScreenHeight == pdm->dmPelsHeight &&
         pvmi->BitsPerPlane * pvmi->NumberOfPlanes == pdm->dmBitsPerPel &&
         (pdm->dmDisplayFrequency == 1 || pvmi->Frequency == pdm->dmDisplayFrequency);
}

// No mode is kept in the registry for a later start.
ULONG TAVO_CheckExistingRegistryMode(PDEV*) { return 0; }

namespace {

// The first valid entry that the DEVMODE asks for (the first valid entry
// for the default mode); nullptr when none matches.
const VIDEO_MODE_INFORMATION* Match(const VIDEO_MODE_INFORMATION* modes, ULONG count, ULONG size,
                                    const DEVMODEW* pdm) {
  const bool any = DefaultAsked(pdm);
  for (ULONG i = 0; i < count; ++i) {
    // The step is the miniport's record size in bytes, which may exceed the structure; plain array
    // indexing would land inside a record as soon as the two differ.
    const auto* m = reinterpret_cast<const VIDEO_MODE_INFORMATION*>(reinterpret_cast<const uint8_t*>(modes) + i * size);
    if (!m->Length) continue;  // invalidated
    // List order decides between several fitting modes: with frequency 1, the first refresh rate
    // listed for the size and depth wins.
    if (any || TAVO_IsThereAnyMatchingVideoMode(m, pdm)) return m;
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
  // Each byte is widened to a WCHAR. The copy stops one short of LF_FACESIZE, so the zeroed
  // structure supplies the terminator even for a name that fills the field.
  for (size_t i = 0; face[i] && i + 1 < LF_FACESIZE; ++i) f->lfFaceName[i] = static_cast<WCHAR>(face[i]);
}

// The DEVINFO every mode starts from.
DEVINFO DevInfoTemplate() {
  // The dither format stays zero here, because it depends on the depth;
  // TAVO_UpdateDevModeStructure sets it in its own copy.
  DEVINFO di{};
  di.flGraphicsCaps = GCAPS_ALTERNATEFILL | GCAPS_WINDINGFILL | GCAPS_OPAQUERECT | GCAPS_MONO_DITHER | GCAPS_DIRECTDRAW;
  SetFont(&di.lfDefaultFont, 16, 7, FW_BOLD, 0, 0, VARIABLE_PITCH, "System");
  SetFont(&di.lfAnsiVarFont, 12, 9, FW_NORMAL, CLIP_STROKE_PRECIS, PROOF_QUALITY, VARIABLE_PITCH, "MS Sans Serif");
  SetFont(&di.lfAnsiFixFont, 12, 9, FW_NORMAL, CLIP_STROKE_PRECIS, PROOF_QUALITY, FIXED_PITCH, "Courier");
  di.cFonts = 0;
  di.cxDither = 8;
  di.cyDither = 8;
  di.hpalDefault = nullptr;
  return di;
}

}  // namespace

const DEVINFO gDevInfoFrameBuffer = DevInfoTemplate();

// Asks the miniport first for the count and record size, then for the records. On success the
// caller owns the list and frees it with EngFreeMem; on every failure the result is 0 and *ppModes
// stays null. The count includes records marked invalid, so each user of the list has to skip
// those with a zero Length.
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
  // The limits above keep this product at 4096 * 1024 bytes, 4 MB at most, so it cannot overflow a
  // ULONG.
  const ULONG bytes = n.NumModes * n.ModeInformationLength;
  auto* list = static_cast<VIDEO_MODE_INFORMATION*>(EngAllocMem(FL_ZERO_MEMORY, bytes, ulAllocTag));
  if (!list) return 0;
  // A reply shorter than the announced list counts as a failure, so no half-filled list leaves
  // this function.
  if (T_Ioctl(h, IOCTL_VIDEO_QUERY_AVAIL_MODES, nullptr, 0, list, bytes, &got) != NO_ERROR || got < bytes) {
    EngFreeMem(list);
    return 0;
  }
  for (ULONG i = 0; i < n.NumModes; ++i) {
    // Unusable modes are marked in place and not removed: count and stride stay as the miniport
    // gave them, and Match and cjDevModesOfList pass over them by the zero Length.
    auto* m = reinterpret_cast<VIDEO_MODE_INFORMATION*>(reinterpret_cast<uint8_t*>(list) + i * n.ModeInformationLength);
    if (m->NumberOfPlanes != 1 || !(m->AttributeFlags & VIDEO_MODE_GRAPHICS) || !ValidDepth(m->BitsPerPlane))
      m->Length = 0;
  }
  *ppModes = list;
  *pcbModeSize = n.ModeInformationLength;
  return n.NumModes;
}

// Reads one board's list through a handle whose current board is shared state: the wanted board is
// selected, queried, and the former one selected again. On success the caller frees the list and
// steps through it by *pcbModeSize.
BOOL bGetAvailBoardVideoModes(HANDLE h, ULONG ulBoard, VIDEO_MODE_INFORMATION** ppModes, ULONG* pcModes,
                              ULONG* pcbModeSize) {
  ULONG current = 0;
  if (!TAVO_IoctlQueryCurrentBoard(h, &current)) return FALSE;
  ULONG index = ulBoard;
  // Selection is skipped when the board is already current. If it fails, the function leaves
  // before the list is asked for, and the output parameters keep their old contents.
  if (current != ulBoard && T_Ioctl(h, IOCTL_VIDEO_TAVO_SET_CURRENT_BOARD, &index, 4, nullptr, 0) != NO_ERROR)
    return FALSE;
  *pcModes = getAvailableModes(h, ppModes, pcbModeSize);
  // The former board is selected again even when the query gave no modes, so later calls on this
  // handle reach the board they expect.
  if (current != ulBoard) T_Ioctl(h, IOCTL_VIDEO_TAVO_SET_CURRENT_BOARD, &current, 4, nullptr, 0);
  return *pcModes != 0;
}

#ifndef MULTI_BOARD
// The single-board layout: board 0's own mode (the multi-board build cuts a
// spanning mode instead).
BOOL TAVO_InitializeMultiBoardModeFields(PDEV* ppdev, DEVMODEW* pdm, ULONG, GDIINFO* pgdi, DEVINFO* pdi,
                                         BOARD_RECORD* pRecords, ULONG* pflAttributes) {
  // The DEVMODE is both request and answer: after a match its size, depth and frequency are
  // overwritten with those of the chosen mode, so a default request comes back with real numbers.
  VIDEO_MODE_INFORMATION* list = nullptr;
  ULONG size = 0;
  const ULONG count = getAvailableModes(ppdev->pbs->hDriver[ppdev->pbs->lCurrentBoard], &list, &size);
  if (!count) return FALSE;
  const VIDEO_MODE_INFORMATION* m = Match(list, count, size, pdm);
  if (!m) {
    EngFreeMem(list);
    return FALSE;
  }
  // The match points into the list, so the record has to be copied before the list is freed.
  const VIDEO_MODE_INFORMATION mode = *m;
  EngFreeMem(list);
  *pflAttributes = mode.AttributeFlags;
  pdm->dmPelsWidth = mode.VisScreenWidth;
  pdm->dmPelsHeight = mode.VisScreenHeight;
  pdm->dmBitsPerPel = mode.BitsPerPlane * mode.NumberOfPlanes;
  pdm->dmDisplayFrequency = mode.Frequency;
  pRecords[0] = BOARD_RECORD{pdm->dmBitsPerPel, mode.Frequency, mode.VisScreenWidth, mode.VisScreenHeight, 0, 0,
                             static_cast<LONG>(mode.VisScreenWidth), static_cast<LONG>(mode.VisScreenHeight), 0};
  // This has to follow the DEVMODE update above: the scale factors divide the mode's size by the
  // DEVMODE's, and with both now equal they come out as 1. With a default request's zeros still in
  // place, they would come from the fallback instead.
  TAVO_UpdateGdiInfoStructure(nullptr, pgdi, &mode, pdm);
  TAVO_UpdateDevModeStructure(&mode, pdi);
  return TRUE;
}
#endif

// Sets up one board from its own miniport handle. xOrigin and yOrigin have to be in place before
// the call, since the front rectangle is built from them; unlike the single-board layout routine
// above, this one leaves the DEVMODE as it was.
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
  // Copied by value, because the list that holds the match is freed on the next line; the
  // reference below then names the PDEV's copy.
  ppdev->vmi = *m;
  EngFreeMem(list);
  const VIDEO_MODE_INFORMATION& v = ppdev->vmi;
  // The board's place in the desktop: its origin stays as the layout gave
  // it ((0, 0) on a desktop of one board).
  const RECTL board{ppdev->xOrigin, ppdev->yOrigin, ppdev->xOrigin + static_cast<LONG>(v.VisScreenWidth),
                    ppdev->yOrigin + static_cast<LONG>(v.VisScreenHeight)};
  ppdev->sbFront.rclWork = board;
  ppdev->sbFront.rcl = board;
  // The cast stores a negative origin, as of a board left of the desktop's zero point, as its
  // 32-bit two's complement pattern.
  T_RegSetValueULong(ppdev, "ScreenOriginX", static_cast<ULONG>(board.left), TAVO_KEY_BOARD);
  T_RegSetValueULong(ppdev, "ScreenOriginY", static_cast<ULONG>(board.top), TAVO_KEY_BOARD);
  T_RegSetValueULong(ppdev, "PanningOriginX", static_cast<ULONG>(board.right), TAVO_KEY_BOARD);
  T_RegSetValueULong(ppdev, "PanningOriginY", static_cast<ULONG>(board.bottom), TAVO_KEY_BOARD);
  T_RegSetValueULong(ppdev, "ScreenSizeCX", static_cast<ULONG>(board.right - board.left), TAVO_KEY_BOARD);
  T_RegSetValueULong(ppdev, "ScreenSizeCY", static_cast<ULONG>(board.bottom - board.top), TAVO_KEY_BOARD);
  // Both flag words start from zero with each mode, so the capability setup, which sets
  // FLAGS2_MMIO_LINEAR, has to run after this or its bit is lost.
  ppdev->flFlags1 = ppdev->flFlags2 = 0;
  ppdev->ulBitsPerPixel = v.BitsPerPlane * v.NumberOfPlanes;
  // Depths 12 and 15 are stored in 16-bit pixels and share that format. Where it is set,
  // lPixelShift is the power of two from pixels to bytes: 1 for two bytes, 2 for four. It is -1 at
  // 24 bits, as three bytes are no power of two.
  switch (ppdev->ulBitsPerPixel) {
    case 1: ppdev->iBitmapFormat = BMF_1BPP; ppdev->lPixelShift = 0; break;
    case 4: ppdev->iBitmapFormat = BMF_4BPP; ppdev->lPixelShift = -1; break;
    case 8: ppdev->iBitmapFormat = BMF_8BPP; break;
    case 12: case 15: case 16: ppdev->iBitmapFormat = BMF_16BPP; ppdev->lPixelShift = 1; break;
    case 24: ppdev->iBitmapFormat = BMF_24BPP; ppdev->lPixelShift = -1; break;
    case 32: ppdev->iBitmapFormat = BMF_32BPP; ppdev->lPixelShift = 2; break;
    default: ppdev->iBitmapFormat = BMF_8BPP; break;
  }
  vSetModeColorFields(ppdev, &v);
  return TRUE;
}

// TAVO_UpdateXGhwStructure takes its colour count from these bit counts, so they have to be set
// before that structure is built.
VOID vSetModeColorFields(PDEV* ppdev, const VIDEO_MODE_INFORMATION* pvmi) {
  ppdev->ulRedMask = pvmi->RedMask;
  ppdev->ulGreenMask = pvmi->GreenMask;
  ppdev->ulBlueMask = pvmi->BlueMask;
  ppdev->ulRedBits = pvmi->NumberRedBits;
  ppdev->ulGreenBits = pvmi->NumberGreenBits;
  ppdev->ulBlueBits = pvmi->NumberBlueBits;
}

// Fills GDIINFO from the chosen mode. The depth is judged only at the end, so a FALSE return
// leaves a structure in which everything but the halftone output format has been written.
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
  // The third number is the diagonal of the other two: 36 by 36 gives 51, 72 by 36 gives 80. The
  // table holds the stretched side and its diagonal for factors 2, 3 and 4; rows 0 and 1 only keep
  // the factor usable as an index.
  ULONG ax = 36, ay = 36, axy = 51;
  static const ULONG kScaled[5][2] = {{0, 0}, {0, 0}, {72, 80}, {108, 114}, {144, 148}};
  // Equal factors keep pixels square. For a 2048x768 mode on a 1024x768 desktop fx is 2 and fy is
  // 1, so X becomes 72 and the diagonal 80. A factor above 4 keeps the square values.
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
  // A mode with no colour masks is a palette mode. It reports 20 colours, the number of reserved
  // system colours, and a direct-colour mode reports -1.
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
  // At 8 bits this is 256 palette registers. The depth test keeps the shift below the width of the
  // type, and direct-colour modes report 0.
  pgdi->ulNumPalReg = palette && depth < 32 ? 1u << depth : 0;
  COLORINFO& c = pgdi->ciDevice;
  // Chromaticities and gammas are whole numbers with four implied decimals: 6700 is 0.67 and a
  // gamma of 20000 is 2.0.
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

// The template is copied whole first, so nothing of an earlier mode survives in *pdi; on an
// unsupported depth the caller gets FALSE with the bare template.
BOOL TAVO_UpdateDevModeStructure(const VIDEO_MODE_INFORMATION* pvmi, DEVINFO* pdi) {
  *pdi = gDevInfoFrameBuffer;
  switch (pvmi->NumberOfPlanes * pvmi->BitsPerPlane) {
    case 8:
      pdi->iDitherFormat = BMF_8BPP;
      // Palette management and colour dithering belong to 8-bit modes alone; the deeper formats
      // keep the template's capabilities.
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
  // These fields are further pointers into the views just released. Clearing them makes a later
  // null test tell the truth about what is mapped.
  ppdev->pvFrameBufferMapping = ppdev->pvFrameBuffer = nullptr;
  ppdev->pvRegisterMapping = ppdev->pvRegisters = nullptr;
  ppdev->pvCtrlRegs0 = ppdev->pvCtrlRegs1 = ppdev->pvRegisterBase = ppdev->pvRegisterChip1 = nullptr;
  ppdev->pvFrontEndMapping = ppdev->pvFrontEnd = ppdev->pvExtraMapping = ppdev->pvExtra = nullptr;
  ppdev->pvSecondMapping = ppdev->pvSecond = ppdev->pvBroadcast = nullptr;
}

// ---- The multi-board mode list ----

#ifndef MULTI_BOARD
BOOL TAVO_GetAvailMultiBoardVideoModes(HANDLE h, VIDEO_MODE_INFORMATION** ppModes, ULONG* pcModes, PVOID, ULONG) {
  *ppModes = nullptr;
  *pcModes = 0;
  // Visits every board but returns only board 0's modes. Each board has to be selectable, or the
  // call fails; an empty list is fatal only on board 0. The caller owns the returned list, whose
  // records have the plain structure size.
  ULONG boards = 0, current = 0;
  if (!TAVO_IoctlQueryNumAvailBoards(h, &boards) || !TAVO_IoctlQueryCurrentBoard(h, &current)) return FALSE;
  // Shared by the exits below, since the loop leaves the handle on the last board it reached.
  auto reselect = [&] { T_Ioctl(h, IOCTL_VIDEO_TAVO_SET_CURRENT_BOARD, &current, 4, nullptr, 0); };
  // The local arrays have TROVAD_MAX_BOARDS entries, so a larger count has to be turned away
  // before the loop.
  if (boards == 0 || boards > TROVAD_MAX_BOARDS) {
    reselect();
    return FALSE;
  }
  VIDEO_MODE_INFORMATION* lists[TROVAD_MAX_BOARDS] = {};
  ULONG counts[TROVAD_MAX_BOARDS] = {}, sizes[TROVAD_MAX_BOARDS] = {};
  BOOL ok = TRUE;
  for (ULONG i = 0; i < boards && ok; ++i) {
    ULONG index = i;
    // A failure only ends the loop: control still runs down to the clean-up, which frees the lists
    // gathered so far and restores the selection.
    if (T_Ioctl(h, IOCTL_VIDEO_TAVO_SET_CURRENT_BOARD, &index, 4, nullptr, 0) != NO_ERROR) {
      ok = FALSE;
      break;
    }
    counts[i] = getAvailableModes(h, &lists[i], &sizes[i]);
  }
  if (ok && counts[0]) {
    // Board 0's list in records of the engine's size, whatever the
    // miniport's record size.
    auto* out = static_cast<VIDEO_MODE_INFORMATION*>(
        EngAllocMem(FL_ZERO_MEMORY, counts[0] * sizeof(VIDEO_MODE_INFORMATION), ulAllocTag));
    if (out) {
      // The source moves by the miniport's stride and the target by the structure size, which
      // drops any extra bytes per record. getAvailableModes has already refused records shorter
      // than the structure. Invalid records are copied too, with their zero Length.
      for (ULONG k = 0; k < counts[0]; ++k)
        std::memcpy(&out[k], reinterpret_cast<uint8_t*>(lists[0]) + k * sizes[0], sizeof(VIDEO_MODE_INFORMATION));
      *ppModes = out;
      *pcModes = counts[0];
    }
  }
  for (VIDEO_MODE_INFORMATION* l : lists)
    if (l) EngFreeMem(l);
  reselect();
  return *ppModes != nullptr;
}
#endif

// ---- Screen layout ----

namespace {

constexpr ULONG kHdwFbModeSelect = 160;  // the frame-buffer mode-select shadow in a device's HDW
constexpr ULONG kFlipAlignBase = 0x1000;
constexpr ULONG kPermediaAlign = 8;
constexpr LONG kPatternRows = 16;
constexpr LONG kPatternSlotGlint = 16, kPatternSlotOther = 8;
constexpr LONG kMxNoCacheWidth = 1920, kMxNoCacheHeight = 1080;
constexpr USHORT kCrtcIndex = 0x3D4, kCrtcData = 0x3D5;
constexpr UCHAR kCR38 = 0x38, kCR39 = 0x39, kCR40 = 0x40, kCR51 = 0x51, kCR53 = 0x53, kCR58 = 0x58;
constexpr UCHAR kCR38Unlock = 0x48, kCR39Unlock = 0xA0;

bool PermediaClass(PDEV* ppdev) { return bOption(ppdev, GFX_OPT_PERMEDIA) || bOption(ppdev, GFX_OPT_PERMEDIA2); }

// The result is null without a client library, for an index out of range and for an empty slot, so
// users test it and fall back to a default.
HDW* Hdw(PDEV* ppdev, ULONG dev) {
  return ppdev->pHdl && dev < GFX_MAX_DEVICES ? ppdev->pHdl->hdw[dev] : nullptr;
}

LONG ScreenWidth(PDEV* ppdev) { return ppdev->sbFront.rcl.right - ppdev->sbFront.rcl.left; }
LONG ScreenHeight(PDEV* ppdev) { return ppdev->sbFront.rcl.bottom - ppdev->sbFront.rcl.top; }
LONG MemWidth(PDEV* ppdev) { return ppdev->rclMemory.right - ppdev->rclMemory.left; }
LONG MemHeight(PDEV* ppdev) { return ppdev->rclMemory.bottom - ppdev->rclMemory.top; }

// The sides are kept as given, even when zero or negative; only the area is forced to 0, so that
// two negative sides cannot multiply into a positive area.
OFFSCREEN_AREA Area(LONG x, LONG y, LONG cx, LONG cy) {
  return OFFSCREEN_AREA{x, y, cx, cy, cx > 0 && cy > 0 ? cx * cy : 0};
}

PUCHAR Port(PDEV* ppdev, USHORT port) { return static_cast<PUCHAR>(ppdev->pvIoBase) + port; }

// Index and data are two separate port accesses: any other write to the index port between them
// would make the read return a different register.
UCHAR ReadCrtc(PDEV* ppdev, UCHAR index) {
  WRITE_PORT_UCHAR(Port(ppdev, kCrtcIndex), index);
  return READ_PORT_UCHAR(Port(ppdev, kCrtcData));
}

// One 16-bit write sends the low byte to the index port and the high byte to the data port, so
// words have the form value << 8 | index: 0x4838 puts 0x48 into CR38.
void WriteCrtcWord(PDEV* ppdev, ULONG word) {
  WRITE_PORT_USHORT(reinterpret_cast<PUSHORT>(Port(ppdev, kCrtcIndex)), static_cast<USHORT>(word));
}

// The CRTC tweaks address S3 extension registers through the VGA ports:
// only S3 family boards get them.
bool S3Family(PDEV* ppdev) {
  HDW* w = Hdw(ppdev, 0);
  return w && w->family == GFX_FAMILY_S3;
}

// The client library's block with the back buffer's place.
BOOL bBuildGuiExt(PDEV* ppdev) {
  // Without a client library there is nothing to build and the result is success. The back buffer
  // rectangle has to be final, or cleared, before this is called.
  return !ppdev->pHdl || TAVO_CreateGuiExt(ppdev->pHdl, &ppdev->rclDesktop, &ppdev->rclMemory, &ppdev->hb.sbBack.rcl,
                                           ppdev->ulBoard);
}

}  // namespace

// The flip alignment in bytes: 8 on the PERMEDIA class, none on a 300SX
// (0), else 4 KB scaled by the frame-buffer mode select.
ULONG ulFlipAlignment(PDEV* ppdev) {
  if (PermediaClass(ppdev)) return kPermediaAlign;
  if (bOption(ppdev, GFX_OPT_300SX)) return 0;
  // On a board with a second device the mode select is read from device 1, otherwise from device
  // 0.
  HDW* w = Hdw(ppdev, bOption(ppdev, GFX_OPT_DEV1_PRESENT) ? 1 : 0);
  ULONG c = 0;
  if (w) std::memcpy(&c, reinterpret_cast<const uint8_t*>(w) + kHdwFbModeSelect, sizeof c);
  // Bits 8 and 9 select 4, 8, 16 or 32 KB. Without a device record the value stays 0, which gives
  // 4 KB.
  return kFlipAlignBase << ((c >> 8) & 3);
}

// Splits the L-shaped rest of memory around a screen at its top left into two rectangles. The
// larger full strip, below or to the right, becomes the primary area and takes the corner; the
// secondary gets what is left beside the screen. A 1024x768 screen in 1024x2048 memory gives a
// primary of 1024x1280 at y 768 and a secondary of zero width.
BOOL CalcOffScreenSizes(PDEV* ppdev) {
  const RECTL& m = ppdev->rclMemory;
  const RECTL& s = ppdev->sbFront.rcl;
  const LONG mw = m.right - m.left, mh = m.bottom - m.top;
  const LONG hb = mh + s.top - s.bottom, wr = mw + s.left - s.right;
  // The products are formed in 64 bits, so the comparison holds even where the area would not fit
  // a LONG.
  const long long ab = static_cast<long long>(mw) * hb, ar = static_cast<long long>(mh) * wr;
  if (ar < ab) {
    ppdev->hb.offPrimary = Area(m.left, s.bottom, mw, hb);
    ppdev->hb.offSecondary = Area(s.right, m.top, wr, s.bottom - s.top);
  } else {
    ppdev->hb.offPrimary = Area(s.right, m.top, wr, mh);
    ppdev->hb.offSecondary = Area(m.left, s.bottom, s.right - s.left, hb);
  }
  return TRUE;
}

// Cuts the primary area into one whole, two halves and three thirds, which overlap one another: a
// user takes one division at a time. It works from offPrimary as it stands, so areas cut before
// the pattern strip is taken off would still include the strip's rows.
BOOL TAVO_PartionizeBlitOffscreen(PDEV* ppdev) {
  PDEV_HEAP_BLOCK& b = ppdev->hb;
  b.flBlitAreas = 0;
  std::memset(b.arclBlitArea, 0, sizeof b.arclBlitArea);
  LONG x = b.offPrimary.x;
  const LONG y = b.offPrimary.y, h = b.offPrimary.cy;
  const LONG hp = h & ~15, wp = (b.offPrimary.cx - (x & 7)) & ~15;
  if (hp <= 0 || wp <= 0) return TRUE;
  // Each part is kept as (x, y, width - 8, height - 8) in left, top,
  // right and bottom; x is aligned up to 8 pixels.
  auto part = [&](int i, LONG px, LONG py, LONG w, LONG ht) { b.arclBlitArea[i] = RECTL{px, py, w - 8, ht - 8}; };
  b.flBlitAreas = BLIT_AREA_WHOLE;
  // The outer mask turns a step of 8 into 0, so an aligned x stays: 13 moves to 16, and 16 stays
  // 16.
  x = x + ((8 - (x & 7)) & 7);
  part(0, x, y, wp, hp);
  // The longer side is the one divided. For 1024x1280 the halves are 640 rows each and the thirds
  // 416, as 1280 / 3 = 426 is rounded down to a multiple of 16.
  if (wp < hp) {
    if (h >= 32) {
      const LONG half = (h / 32) * 16;
      // BLIT_AREA_HALVES contains the bit of the whole, so plain assignment loses nothing here;
      // the thirds have a bit of their own and are added.
      b.flBlitAreas = BLIT_AREA_HALVES;
      part(1, x, y, wp, half);
      part(2, x, y + half, wp, half);
    }
    const LONG third = (hp / 3) & ~15;
    if (third > 15) {
      b.flBlitAreas |= BLIT_AREA_THIRDS;
      for (int i = 0; i < 3; ++i) part(3 + i, x, y + i * third, wp, third);
    }
  } else {
    const LONG half = (wp / 2) & ~15;
    if (half > 15) {
      b.flBlitAreas = BLIT_AREA_HALVES;
      part(1, x, y, half, hp);
      part(2, x + half, y, half, hp);
    }
    const LONG third = (wp / 3) & ~15;
    if (third > 15) {
      b.flBlitAreas |= BLIT_AREA_THIRDS;
      for (int i = 0; i < 3; ++i) part(3 + i, x + i * third, y, third, hp);
    }
  }
  return TRUE;
}

// Every row becomes empty: brushes keep their slot numbers, and their next
// lookup sees the mismatch and loads them again.
VOID vPatCacheInvalidate(PDEV* ppdev) {
  for (PatternCacheEntry& e : ppdev->hb.aPattern) e.ulBrushUnique = PATTERN_ROW_EMPTY;
}

// Lays the cache rows side by side in the strip and takes the strip's height off the primary area.
// That cut is made on every call, so the function may run only once for each CalcOffScreenSizes.
BOOL TAVO_InitializePatternStuff(PDEV* ppdev) {
  PDEV_HEAP_BLOCK& b = ppdev->hb;
  if (!b.pohPattern) return FALSE;
  if (!bOption(ppdev, GFX_OPT_GLINT_BOARD) && bOption(ppdev, GFX_OPT_S3_VIRGE)) return TRUE;
  const LONG slot = b.rclPatternSlot.right - b.rclPatternSlot.left;
  // A strip 1024 pixels wide holds 64 slots of 16 or 128 of 8; the limit matches the size of
  // aPattern.
  ULONG rows = slot > 0 ? static_cast<ULONG>(b.pohPattern->cx / slot) : 0;
  if (rows > PATTERN_CACHE_ROWS) rows = PATTERN_CACHE_ROWS;
  b.cPatternRows = rows;
  b.offPrimary.y += b.pohPattern->cy;
  b.offPrimary.cy -= b.pohPattern->cy;
  b.offPrimary.lArea = b.offPrimary.cx > 0 && b.offPrimary.cy > 0 ? b.offPrimary.cx * b.offPrimary.cy : 0;
  for (ULONG i = 0; i < rows; ++i)
    b.aPattern[i] = PatternCacheEntry{PATTERN_ROW_EMPTY, PATTERN_ALIGN_NONE, PATTERN_ALIGN_NONE,
                                      b.pohPattern->x + static_cast<LONG>(i) * slot, b.pohPattern->y};
  b.lPatternLastUsed = -1;
  b.flPatternCache = 0;
  b.iPatternFirst = 0;
  b.iPatternNext = 0;
  // Rotation needs at least two rows. With fewer, the count is 0 and the cache flag stays off.
  b.cPatternUsable = rows < 2 ? 0 : rows;
  if (b.cPatternUsable) b.flPatternCache = PATTERN_CACHE_ON;
  return TRUE;
}

// Enabling takes the strip and sets up its rows; disabling gives the strip back and empties the
// rows, so that no brush can still match a slot whose memory now belongs to something else.
BOOL T_AssertModePattern(PDEV* ppdev, BOOL bEnable) {
  PDEV_HEAP_BLOCK& b = ppdev->hb;
  if (!bEnable) {
    pohFree(ppdev, b.pohPattern);
    b.pohPattern = nullptr;
    vPatCacheInvalidate(ppdev);
    b.flPatternCache = 0;
    b.cPatternUsable = 0;
    b.iPatternNext = 0;
    b.lPatternLastUsed = -1;
    return TRUE;
  }
  // These boards and this one screen size run without a strip. The call still succeeds, so a null
  // pohPattern is a normal state that users have to expect.
  if (bOption(ppdev, GFX_OPT_S3_VIRGE) ||
      (bOption(ppdev, GFX_OPT_MX) && ScreenWidth(ppdev) == kMxNoCacheWidth && ScreenHeight(ppdev) == kMxNoCacheHeight)) {
    b.pohPattern = nullptr;
    return TRUE;
  }
  // The slot has to be set before the rows are laid out, which divide by its width.
  // bAssertModeBackBuffer also reads its bottom edge as the height to leave free under the screen.
  b.rclPatternSlot = RECTL{0, 0, bOption(ppdev, GFX_OPT_GLINT_BOARD) ? kPatternSlotGlint : kPatternSlotOther, kPatternRows};
  b.pohPattern = pohAllocate(ppdev, nullptr, ScreenWidth(ppdev), kPatternRows, FLOH_PERMANENT, 0);
  // When a strip of full screen width does not fit, half of it still gives a working cache: 512
  // pixels hold 32 slots of 16.
  if (!b.pohPattern) b.pohPattern = pohAllocate(ppdev, nullptr, ScreenWidth(ppdev) / 2, kPatternRows, FLOH_PERMANENT, 0);
  if (!b.pohPattern) return FALSE;
  return TAVO_InitializePatternStuff(ppdev);
}

// Takes a snapshot of the mode, layout and device codes for the client library. Since most of it
// is copied, it has to be rebuilt after any change to the front rectangle, the memory rectangle or
// the colour fields.
BOOL TAVO_UpdateXGhwStructure(PDEV* ppdev) {
  XGhw& g = ppdev->xghw;
  std::memset(&g, 0, sizeof g);
  HDW* w = Hdw(ppdev, 0);
  g.jKind = 3;
  g.usBoardCode = w ? w->board_code : 0;
  g.usOne10 = g.usOne12 = 1;
  g.usStride = static_cast<USHORT>(ppdev->lDelta);
  g.usMemoryWidth = static_cast<USHORT>(MemWidth(ppdev));
  g.usMemoryHeight = static_cast<USHORT>(MemHeight(ppdev));
  g.usOffscreenLines = static_cast<USHORT>(MemHeight(ppdev) - ScreenHeight(ppdev));
  g.usScreenWidth = static_cast<USHORT>(ScreenWidth(ppdev));
  g.usScreenHeight = static_cast<USHORT>(ScreenHeight(ppdev));
  g.usScreenWidthMm = static_cast<USHORT>(ppdev->ulHorzSize);
  g.usScreenHeightMm = static_cast<USHORT>(ppdev->ulVertSize);
  const ULONG bpp = ppdev->ulBitsPerPixel;
  if (bpp >= 4 && bpp <= 35) {
    const ULONG bits = ppdev->ulRedBits + ppdev->ulGreenBits + ppdev->ulBlueBits;
    // Counts the colours from the component bits: 5, 6 and 5 give 65536. The test against 32 keeps
    // the shift defined, with 0 as the answer beyond it.
    g.ulColors = bpp == 8 ? 256 : (bits < 32 ? 1u << bits : 0);
    // Packs the three bit counts as hex digits, blue highest: 5-6-5 becomes 0x565. An 8-bit mode
    // stores the mode's red bit count alone.
    g.usColorBits = static_cast<USHORT>(bpp == 8 ? ppdev->vmi.NumberRedBits
                                                 : (ppdev->ulBlueBits << 8 | ppdev->ulGreenBits << 4 | ppdev->ulRedBits));
  }
  // Rounds up to whole bytes, so 12 and 15 are both reported as 16 while 24 stays 24.
  g.usBitsPerPixel = static_cast<USHORT>((bpp + 7) & ~7u);
  g.usDacCode = w ? w->dac_code : 0;
  g.usClockCode = w ? w->clock_code : 0;
  g.usFrequency = static_cast<USHORT>(ppdev->vmi.Frequency);
  g.pvCtrlRegs0 = ppdev->pvCtrlRegs0;
  // A pointer and not a copy: later changes of the back buffer's work rectangle show through it,
  // and it is valid only as long as the PDEV.
  g.prclBackWork = &ppdev->hb.sbBack.rclWork;
  return TRUE;
}

// The S3 extension registers: CR38 and CR39 are saved (CR38 in the low
// byte, CR39 in the next) and unlocked; the restore writes them back.
ULONG TAVO_UnlockAndSaveStatus(PDEV* ppdev) {
  // Both registers are read before either is written, so the saved word holds their state before
  // the unlock. Every caller has to hand that word to TAVO_RestoreStatus once its own register
  // accesses are done.
  const UCHAR cr38 = ReadCrtc(ppdev, kCR38), cr39 = ReadCrtc(ppdev, kCR39);
  WriteCrtcWord(ppdev, static_cast<ULONG>(kCR38Unlock) << 8 | kCR38);
  WriteCrtcWord(ppdev, static_cast<ULONG>(kCR39Unlock) << 8 | kCR39);
  return static_cast<ULONG>(cr39) << 8 | cr38;
}

VOID TAVO_RestoreStatus(PDEV* ppdev, ULONG ulSaved) {
  WriteCrtcWord(ppdev, (ulSaved & 0xFF) << 8 | kCR38);
  WriteCrtcWord(ppdev, (ulSaved >> 8 & 0xFF) << 8 | kCR39);
}

// The S3 pointer's work area: none is kept, the rectangle is cleared.
BOOL bPointerAreaCalc_S3(PDEV*, RECTL* prcl) {
  if (!prcl) return FALSE;
  *prcl = RECTL{};
  return TRUE;
}

// A point of the frame buffer as a byte offset into the aperture and back
// (the stride and pixel size of the mode).
ULONG ulCalculateFrameAddress(PDEV* ppdev, POINTL ptl) {
  // With a stride of 4096 and 4-byte pixels, the point (10, 2) becomes 2 * 4096 + 10 * 4 = 8232.
  return static_cast<ULONG>(ptl.y) * static_cast<ULONG>(ppdev->lDelta) +
         static_cast<ULONG>(ptl.x) * static_cast<ULONG>(lBytesPerPixel(ppdev));
}

POINTL* pptlCalculateFrameCoordinates(PDEV* ppdev, ULONG ulAddress, POINTL* pptl) {
  const LONG stride = ppdev->lDelta, bpp = lBytesPerPixel(ppdev);
  // Without a valid stride and pixel size there is nothing to divide by; null is returned and
  // *pptl keeps its old contents.
  if (stride <= 0 || bpp <= 0) return nullptr;
  // The inverse rounds down, so an address inside a pixel gives that pixel: 8232 and 8235 both
  // lead back to (10, 2) at stride 4096 and 4 bytes.
  pptl->x = static_cast<LONG>((ulAddress % static_cast<ULONG>(stride)) / static_cast<ULONG>(bpp));
  pptl->y = static_cast<LONG>(ulAddress / static_cast<ULONG>(stride));
  return pptl;
}

// The first address at or after ulAddress that the display can start at.
ULONG ulFindNextFlipableAddress(PDEV* ppdev, ULONG ulAddress) {
  const ULONG align = ulFlipAlignment(ppdev);
  // Rounds up to a multiple of the alignment: 0x1234 becomes 0x2000 at 4 KB, and an aligned
  // address stays. An alignment of 0 means that any address will do, and must not reach the
  // division.
  return align ? (ulAddress + align - 1) / align * align : ulAddress;
}

BOOL TAVO_RetrieveAndSetupLinAddCapabilities(PDEV* ppdev) {
  // The flag is dropped first, so it is set afterwards only when this call has really turned the
  // bit on.
  ppdev->flFlags2 &= ~FLAGS2_MMIO_LINEAR;
  if (!S3Family(ppdev)) return TRUE;
  ULONG* crtc = ppdev->hb.aulCrtc;
  const ULONG saved = TAVO_UnlockAndSaveStatus(ppdev);
  const UCHAR cr58 = ReadCrtc(ppdev, kCR58);
  // Off and on words start out equal with bit 4 clear. Only a board that is not banked gets the
  // bit in its on word, so for a banked one both words switch it off.
  crtc[0] = crtc[1] = static_cast<ULONG>(cr58 & 0xEF) << 8 | kCR58;
  if (!bOption(ppdev, GFX_OPT_S3_BANKED)) {
    crtc[1] |= 0x10u << 8;
    ppdev->flFlags2 |= FLAGS2_MMIO_LINEAR;
  }
  WriteCrtcWord(ppdev, crtc[1]);
  crtc[2] = static_cast<ULONG>(ReadCrtc(ppdev, kCR40) & 0xF6) << 8 | kCR40;
  // This entry holds the bare register value, while the other entries carry the register index in
  // their low byte and can be written as they are.
  crtc[3] = ReadCrtc(ppdev, kCR51) & 0xF3;
  TAVO_RestoreStatus(ppdev, saved);
  return TRUE;
}

BOOL TAVO_RetrieveAndSetupMmioCapabilities(PDEV* ppdev) {
  if (bOption(ppdev, GFX_OPT_GLINT_BOARD) || !S3Family(ppdev)) return TRUE;
  ULONG* crtc = ppdev->hb.aulCrtc;
  // The extension registers are unlocked around the write, so that it
  // takes effect.
  const ULONG saved = TAVO_UnlockAndSaveStatus(ppdev);
  const UCHAR cr53 = ReadCrtc(ppdev, kCR53);
  const bool new_mmio = bOption(ppdev, GFX_OPT_S3_NEW_MMIO_CR53);
  // Prepares the off and on words of CR53. Boards with the new MMIO option use bits 3 and 4
  // together, others bit 4 alone: a register value of 0 gives an on word of 0x1853 or 0x1053. All
  // other bits keep what was read.
  crtc[4] = static_cast<ULONG>(cr53 & (new_mmio ? 0xE7 : 0xEF)) << 8 | kCR53;
  crtc[5] = static_cast<ULONG>(cr53 | (new_mmio ? 0x18 : 0x10)) << 8 | kCR53;
  WriteCrtcWord(ppdev, crtc[5]);
  TAVO_RestoreStatus(ppdev, saved);
  return TRUE;
}

// Works out where the back buffer goes, tests the place with a reservation, hands the position to
// the client library and releases the memory again. The stride and the pattern slot have to be set
// up for the mode before it is enabled.
BOOL bAssertModeBackBuffer(PDEV* ppdev, BOOL bEnable) {
  ScreenBuffer& sb = ppdev->hb.sbBack;
  BOOL result = TRUE;
  if (bEnable) std::memset(ppdev->pbs->aulBackBuffer, 0, sizeof ppdev->pbs->aulBackBuffer);
  // The old node is released before the geometry changes, as it belongs to the previous layout;
  // for disabling, this is the whole job.
  bScreenBufferFreePoh(ppdev, &sb);
  if (!bEnable) return TRUE;
  // Boards without this chip get no back buffer here, but the client library's block is still
  // built, with the cleared rectangle.
  if (!bOption(ppdev, GFX_OPT_GLINT_CHIP)) {
    vScreenBufferClear(&sb);
    return bBuildGuiExt(ppdev);
  }
  const LONG bpp = lBytesPerPixel(ppdev), stride = ppdev->lDelta;
  if (stride <= 0 || bpp <= 0) {
    vScreenBufferClear(&sb);
    bBuildGuiExt(ppdev);
    return FALSE;
  }
  LONG x = 0, y = 0;
  bool odd;
  if (bOption(ppdev, GFX_OPT_DOUBLE_BUFFER)) {
    HDW* w = Hdw(ppdev, 0);
    // A double-buffer board starts its second buffer at half its memory, not below the screen.
    // Without a device record the start is 0.
    const ULONG v = w ? w->mem_size * 1024 / 2 : 0;
    POINTL at{};
    pptlCalculateFrameCoordinates(ppdev, v, &at);
    x = at.x;
    y = at.y;
    odd = x != 0;
  } else {
    // The search starts below the screen and the pattern strip, then moves up to the next address
    // the display can start at. For 800x600 at 16 bits with a stride of 1600, row 616 is byte
    // 985600; the next 4 KB boundary is 987136, which is x 768 in row 616.
    ULONG off = static_cast<ULONG>((ppdev->sbFront.rcl.left - ppdev->xOrigin) * bpp) +
                static_cast<ULONG>(ppdev->sbFront.rcl.bottom - ppdev->yOrigin + ppdev->hb.rclPatternSlot.bottom) *
                    static_cast<ULONG>(stride);
    if (!bOption(ppdev, GFX_OPT_300SX)) off = ulFindNextFlipableAddress(ppdev, off);
    POINTL at{};
    pptlCalculateFrameCoordinates(ppdev, off, &at);
    x = at.x;
    y = at.y;
    odd = x != 0;
  }
  // The buffer's rows run from x for a screen width: the reserved
  // rectangle covers them (up to the memory's right edge; a row that wraps
  // on is covered by the extra line). x and y count from the board's
  // memory; the heap's nodes count from the board's origin in the desktop.
  const LONG sw = ScreenWidth(ppdev), sh = ScreenHeight(ppdev);
  const LONG right = x + sw < MemWidth(ppdev) ? x + sw : MemWidth(ppdev);
  const LONG x0 = ppdev->xOrigin, y0 = ppdev->yOrigin;
  // The rectangle begins at the memory's left edge and not at x, because rows that start at x run
  // on into the start of the next line. In the 800x600 example x is 768, so 601 lines are
  // reserved; xOffset keeps the true start.
  sb.rcl = RECTL{x0, y0 + y, x0 + right, y0 + y + sh + (odd ? 1 : 0)};
  sb.xOffset = x;
  // The work rectangle is derived from rcl and xOffset, so both have to be set first.
  prclScreenBufferRcl2RclWork(ppdev, &sb);
  if (!pohScreenBufferAllocatePoh(ppdev, &sb, FLOH_RESERVE)) {
    vScreenBufferClear(&sb);
    result = FALSE;
  }
  if (!bBuildGuiExt(ppdev)) result = FALSE;
  // The single-board driver keeps only the position; memory is taken when
  // the OpenGL side asks for the buffer.
  bScreenBufferFreePoh(ppdev, &sb);
  return result;
}

// The OpenGL side's entries: device bitmaps may use off-screen memory again
// once the 3-D buffers are released; they leave it while the buffers are made.
VOID vEnableOffscreenBitmaps(PDEV* ppdev) { bGet3DBuffers(ppdev, FALSE, FALSE); }

BOOL bDisableOffscreenBitmaps(PDEV* ppdev, BOOL bBackBuffer) { return bGet3DBuffers(ppdev, bBackBuffer, TRUE); }

// Takes or releases the depth buffer, the 3-D area and the back buffer. Only the PERMEDIA class
// takes the first two here. When a later step fails, what was already taken stays allocated until
// a call with bCreate FALSE.
BOOL bGet3DBuffers(PDEV* ppdev, BOOL bBackBuffer, BOOL bCreate) {
  PDEV_HEAP_BLOCK& b = ppdev->hb;
  const bool permedia = PermediaClass(ppdev);
  if (bCreate) {
    // Device bitmaps leave offscreen memory first, so that they do not stand in the way of the
    // buffers.
    bMoveAllDfbsFromOffscreenToDibs(ppdev);
    BOOL result = TRUE;
    if (permedia) {
      if (!b.sbDepth.poh && !bScreenBufferCreateDepth(ppdev, &b.sbDepth)) return FALSE;
      if (!b.poh3D) {
        // The 3-D area is asked for at the fixed place given by rcl3D, not wherever room is found.
        const POINTL at{ppdev->rcl3D.left, ppdev->rcl3D.top};
        b.poh3D = pohAllocate(ppdev, &at, ppdev->rcl3D.right - ppdev->rcl3D.left, ppdev->rcl3D.bottom - ppdev->rcl3D.top, FLOH_PERMANENT, 0);
        if (!b.poh3D) result = FALSE;
      }
    }
    // The back buffer comes last and only after the others succeeded; one that already exists is
    // kept and counts as success.
    if (result && bBackBuffer && !b.sbBack.poh) return bScreenBufferCreate(ppdev, &b.sbBack);
    return result;
  }
  // A buffer an OpenGL window still uses stays (the drawables say which).
  const auto pfnBackUsed = LAYER_SERVICE(ppdev, pfnBackBufferUsed);
  const auto pfnDepthUsed = LAYER_SERVICE(ppdev, pfnZBufferUsed);
  // When the layer offers no such service, the buffer counts as unused and is released.
  if (!(pfnBackUsed && pfnBackUsed(ppdev)) && b.sbBack.poh) bScreenBufferDestroy(ppdev, &b.sbBack);
  // A depth buffer in use also keeps the 3-D area, since this return skips both releases below.
  if (pfnDepthUsed && pfnDepthUsed(ppdev)) return TRUE;
  bScreenBufferDestroy(ppdev, &b.sbDepth);
  if (permedia) {
    pohFree(ppdev, b.poh3D);
    b.poh3D = nullptr;
  }
  return TRUE;
}

// Reports whether the 3-D buffers could be had, without allocating them here. On the PERMEDIA
// class the depth buffer must already exist, while the 3-D area and the back buffer also pass when
// their rectangles can be cleared of other nodes. Each output pointer may be null.
BOOL bCheck3DBuffers(PDEV* ppdev, BOOL* pbBack, BOOL* pbDepth, BOOL* pbArea) {
  PDEV_HEAP_BLOCK& b = ppdev->hb;
  BOOL depth = TRUE, area = TRUE, back = FALSE;
  if (PermediaClass(ppdev)) {
    depth = b.sbDepth.poh != nullptr;
    area = b.poh3D != nullptr || bCheckForDiscardEverythingInRectangle(ppdev, &ppdev->rcl3D);
  }
  if (depth && area) back = b.sbBack.poh != nullptr || bCheckForDiscardEverythingInRectangle(ppdev, &b.sbBack.rcl);
  if (pbBack) *pbBack = back;
  if (pbDepth) *pbDepth = depth;
  if (pbArea) *pbArea = area;
  // The back buffer is left out of the result, so a caller that needs it has to look at *pbBack.
  return depth && area;
}

ULONG ulCalcFlipRow(PDEV* ppdev, POINTL ptl) {
  const ULONG align = ulFlipAlignment(ppdev);
  if (!align) return 0;
  // Counts pixels from the board's own origin, then converts to bytes and to alignment units: in
  // memory 1024 wide at 16 bits, row 784 is byte 1605632, which is unit 392 at 4 KB.
  const ULONG pixels = static_cast<ULONG>(MemWidth(ppdev) * (ptl.y - ppdev->yOrigin) + ptl.x - ppdev->xOrigin);
  return pixels * static_cast<ULONG>(lBytesPerPixel(ppdev)) / align;
}

// Turns a mode list into packed DEVMODE records and returns the bytes written. It stops before a
// record that would not fit whole, so a short buffer gets the first modes only and one smaller
// than a single record gives 0.
ULONG cjDevModesOfList(const VIDEO_MODE_INFORMATION* pModes, ULONG cModes, ULONG cbStride, const char* pszDevice,
                       DEVMODEW* pdm, ULONG cjSize) {
  constexpr ULONG kDevModeFields = 0x7C0000;
  constexpr USHORT kDevModeVersion = 0x401;
  ULONG written = 0;
  for (ULONG i = 0; i < cModes && written + sizeof(DEVMODEW) <= cjSize; ++i) {
    const auto* m =
        reinterpret_cast<const VIDEO_MODE_INFORMATION*>(reinterpret_cast<const uint8_t*>(pModes) + i * cbStride);
    // Skipped modes take no room in the output, which is why the write position is kept apart from
    // the list index.
    if (!m->Length) continue;
    // Each record is built in a zeroed local, so fields not set below reach the caller as zero and
    // not as leftovers of its buffer.
    DEVMODEW d{};
    for (size_t k = 0; pszDevice[k]; ++k) d.dmDeviceName[k] = static_cast<WCHAR>(pszDevice[k]);
    d.dmSpecVersion = d.dmDriverVersion = kDevModeVersion;
    d.dmSize = sizeof(DEVMODEW);
    d.dmDriverExtra = 0;
    d.dmFields = kDevModeFields;
    d.dmBitsPerPel = m->NumberOfPlanes * m->BitsPerPlane;
    d.dmPelsWidth = m->VisScreenWidth;
    d.dmPelsHeight = m->VisScreenHeight;
    d.dmDisplayFlags = 0;
    d.dmDisplayFrequency = m->Frequency;
    std::memcpy(reinterpret_cast<uint8_t*>(pdm) + written, &d, sizeof d);
    written += sizeof(DEVMODEW);
  }
  return written;
}
