// DirectDraw surfaces: the pixel formats the driver accepts, the
// can-create rules and the primary count that stops OpenGL page flipping,
// the placement of surfaces in the offscreen heap (screen-sized flip
// surfaces of the TX/MX class on a flip-aligned row, PERMEDIA 2 linear
// surfaces, everything else at the screen stride), their destruction,
// the colour key and the mapping of video memory into the client process.
#include <cstring>

#include "ddint.h"

namespace {

// Keeps one heap record per offscreen surface from creation to destruction. The create callback
// allocates the record, resolves its pixel format, places it in video memory and stores its
// pointer in the surface's dwReserved1. Later callbacks fetch it from there through
// pDdSurfaceRecord, which refuses a record of another DirectDraw object or process. The primary
// has no record, so a zero dwReserved1 is a valid state of its own. The counts of records and
// process mappings live in the per-board state behind DdStateOf and have to move in step with each
// success and failure path.
PDEV* Pdev(const DD_DIRECTDRAW_GLOBAL* lpDD) { return lpDD ? static_cast<PDEV*>(lpDD->dhpdev) : nullptr; }

struct FormatRow {
  ULONG bits;
  ULONG red, green, blue;
  // TRUE rows match only on boards for which bDdPermediaClass holds; elsewhere the same masks
  // count as unknown.
  BOOL bPermediaOnly;
  ULONG code;
  // Log2 of the bytes per pixel: 0 for 8 bits, 1 for 16, 2 for 32. Pitches and widths are computed
  // by shifting with it.
  ULONG shift;
};

// A format matches when the bit count and all three masks are equal, so the same 16-bit layout
// with red and blue exchanged is a separate row with its own code.
const FormatRow kRgbFormats[] = {
    {8, 0xE0, 0x1C, 0x03, FALSE, DDFMT_332_RH, 0},
    {16, 0x1F, 0x3E0, 0x7C00, FALSE, DDFMT_555, 1},
    {16, 0x1F, 0x7E0, 0xF800, TRUE, DDFMT_565, 1},
    {16, 0xF00, 0xF0, 0xF, FALSE, DDFMT_4444_RH, 1},
    {16, 0x7C00, 0x3E0, 0x1F, FALSE, DDFMT_555_RH, 1},
    {16, 0xF800, 0x7E0, 0x1F, TRUE, DDFMT_565_RH, 1},
    {32, 0xFF0000, 0xFF00, 0xFF, FALSE, DDFMT_8888, 2},
};

LONG ScreenWidth(const PDEV* ppdev) { return ppdev->sbFront.rcl.right - ppdev->sbFront.rcl.left; }
LONG ScreenHeight(const PDEV* ppdev) { return ppdev->sbFront.rcl.bottom - ppdev->sbFront.rcl.top; }
LONG MemoryWidth(const PDEV* ppdev) { return ppdev->rclMemory.right - ppdev->rclMemory.left; }
LONG MemoryRows(const PDEV* ppdev) { return ppdev->rclMemory.bottom - ppdev->rclMemory.top; }

// Frees a record and what it holds.
VOID vFreeRecord(PDEV* ppdev, GLDDSURF* p) {
  // The heap block is absent when creation fails before placement, so it is tested first. The
  // magic is cleared before the memory goes back, so the released block no longer carries a valid
  // mark.
  if (p->poh) pohFree(ppdev, p->poh);
  p->poh = nullptr;
  p->ulMagic = 0;
  EngFreeMem(p);
  // The test keeps the unsigned count from wrapping below zero.
  if (DdStateOf(ppdev).cDdSurfaces) --DdStateOf(ppdev).cDdSurfaces;
}

// The first row at or below yStart whose byte offset is a multiple of the
// flip alignment and from which a screen fits in the memory (y + S <= H),
// within the flip field (the screen base the flip register can name);
// -1 when there is none.
LONG lAlignedRow(PDEV* ppdev, LONG yStart, LONG S, LONG H) {
  const unsigned long long stride = static_cast<unsigned long long>(ppdev->lDelta);
  const ULONG align = DdStateOf(ppdev).ulFlipAlign;
  // Both are divisors or factors of the search below; with either at zero no row can be judged.
  if (!align || stride == 0) return -1;
  // With a stride of 3072 bytes and an alignment of 4096, only every fourth row qualifies: a start
  // at row 770 (byte 2365440) moves on to row 772 (byte 2371584, which is 579 * 4096). When S
  // exceeds H the bound is negative and the loop does not run.
  for (LONG y = yStart; y >= 0 && y <= H - S; ++y) {
    const unsigned long long offset = static_cast<unsigned long long>(y) * stride;
    if (offset % align) continue;
    // Offsets grow with y, so once one exceeds the field no later row can fit either and the
    // search ends.
    if (offset / align > DD_FLIP_FIELD_MASK) return -1;
    return y;
  }
  return -1;
}

}  // namespace

PDEV* pDdPdev(const DD_DIRECTDRAW_GLOBAL* lpDD) { return Pdev(lpDD); }

// Three outcomes: a record; null with *pbBad FALSE for the primary; null with *pbBad TRUE for a
// surface that must be refused. A caller that passes no pbBad cannot tell the last two apart.
GLDDSURF* pDdSurfaceRecord(const DD_DIRECTDRAW_GLOBAL* lpDD, const DD_SURFACE_LOCAL* pLcl, BOOL* pbBad) {
  if (pbBad) *pbBad = FALSE;
  if (!pLcl || !pLcl->lpGbl) {
    if (pbBad) *pbBad = TRUE;
    return nullptr;
  }
  // Written by DdCreateSurface_GLP once the record is complete and zeroed again by
  // DdDestroySurface_GL.
  auto* p = reinterpret_cast<GLDDSURF*>(pLcl->lpGbl->dwReserved1);
  if (!p) return nullptr;  // the primary
  if (p->ulMagic != GLDDSURF_MAGIC || p->lpDD != lpDD || p->hProcess != EngGetProcessHandle()) {
    if (pbBad) *pbBad = TRUE;
    return nullptr;
  }
  return p;
}

// The primary passes too: it yields no record but is not marked bad.
BOOL bDdSurfaceOwned(const DD_DIRECTDRAW_GLOBAL* lpDD, const DD_SURFACE_LOCAL* pLcl) {
  BOOL bBad = FALSE;
  pDdSurfaceRecord(lpDD, pLcl, &bBad);
  return !bBad;
}

BOOL bDdRectInSurface(const DD_SURFACE_GLOBAL* pGbl, const RECTL* prcl) {
  if (!pGbl || !prcl) return FALSE;
  // Widened to 64 bits so that signed edges compare correctly with the unsigned sizes. The right
  // and bottom edges are exclusive: on a surface 640 wide, right = 640 passes and 641 fails, as do
  // empty and inverted rectangles.
  const long long l = prcl->left, t = prcl->top, r = prcl->right, b = prcl->bottom;
  return l >= 0 && t >= 0 && l < r && t < b && r <= static_cast<long long>(pGbl->wWidth) &&
         b <= static_cast<long long>(pGbl->wHeight);
}

// With a null pSurf this is a pure test; otherwise the accepted format is also written into the
// record. A refused format leaves the record untouched.
BOOL bCheckSurfaceAvailable_GL(PDEV* ppdev, const DDPIXELFORMAT* pddpf, GLDDSURF* pSurf) {
  if (!ppdev || !pddpf) return FALSE;
  const BOOL bPermedia = bDdPermediaClass(ppdev);
  ULONG code = 0, shift = 0;
  BOOL bFound = FALSE;
  if (pddpf->dwFlags & DDPF_FOURCC) {
    if (!bPermedia) return FALSE;
    if (pddpf->dwFourCC == DdFourCC('Y', '4', '1', '1')) {
      code = DDFMT_Y411, shift = 2, bFound = TRUE;
    } else if (pddpf->dwFourCC == DdFourCC('Y', '4', '2', '2') || pddpf->dwFourCC == DdFourCC('Y', 'U', 'Y', '2')) {
      code = DDFMT_YUV422, shift = 1, bFound = TRUE;
    }
  } else if (pddpf->dwFlags & DDPF_PALETTEINDEXED8) {
    // Tested before DDPF_RGB, because an 8-bit palette format may carry both flags and would find
    // no matching masks in the table.
    code = DDFMT_PALETTE8, shift = 0, bFound = TRUE;
  } else if (pddpf->dwFlags & DDPF_RGB) {
    for (const FormatRow& f : kRgbFormats) {
      if (f.bits != pddpf->dwRGBBitCount || f.red != pddpf->dwRBitMask || f.green != pddpf->dwGBitMask ||
          f.blue != pddpf->dwBBitMask || (f.bPermediaOnly && !bPermedia))
        continue;
      code = f.code, shift = f.shift, bFound = TRUE;
      break;
    }
  }
  if (!bFound) return FALSE;
  if (pSurf) {
    pSurf->ulFormat = code;
    pSurf->ulPixelShift = shift;
    // Compared with the primary's code; DdCreateSurface_GLP converts the width to screen pixels
    // when this is set.
    pSurf->bFormatDiffers = code != DdStateOf(ppdev).ddsPrimary.ulFormat;
    pSurf->ulPPCode = 0;
  }
  return TRUE;
}

DWORD DdCanCreateSurface_GL(DD_CANCREATESURFACEDATA* pd) {
  PDEV* ppdev = pd ? Pdev(pd->lpDD) : nullptr;
  if (!ppdev) return DDHAL_DRIVER_NOTHANDLED;
  pd->ddRVal = DD_OK;
  const DDSURFACEDESC* psd = pd->lpDDSurfaceDesc;
  if (!psd) {
    pd->ddRVal = DDERR_INVALIDPARAMS;
    return DDHAL_DRIVER_HANDLED;
  }
  // TX/MX boards leave a differing format to the caller's default handling. For the others the
  // depth of the screen and the width of the memory decide.
  if (pd->bIsDifferentPixelFormat) {
    if (bDdTxMxClass(ppdev)) return DDHAL_DRIVER_NOTHANDLED;
    if (ppdev->ulBitsPerPixel == 8) {
      pd->ddRVal = DDERR_INVALIDPIXELFORMAT;
    } else if (ppdev->ulBitsPerPixel >= 24) {
      const DWORD bits = psd->ddpfPixelFormat.dwRGBBitCount;
      const LONG w = MemoryWidth(ppdev);
      // With 24 or more bits on screen, a memory width of 1024 pixels refuses both 8-bit and
      // 16-bit surfaces, while a width of 640 refuses the 8-bit ones and lets 16-bit ones go on to
      // the format check.
      if ((bits == 8 && w > 384) || ((bits == 15 || bits == 16) && w > 768)) {
        pd->ddRVal = DDERR_INVALIDPIXELFORMAT;
        return DDHAL_DRIVER_HANDLED;
      }
    }
  }
  if ((psd->dwFlags & DDSD_PIXELFORMAT) && !bCheckSurfaceAvailable_GL(ppdev, &psd->ddpfPixelFormat, nullptr))
    pd->ddRVal = DDERR_INVALIDPIXELFORMAT;
  if (psd->ddsCaps.dwCaps & DDSCAPS_PRIMARYSURFACE) {
    // OpenGL windows stop page flipping from the first primary on.
    if (ppdev->cDdPrimary++ == 0)
      if (auto pfn = LAYER_SERVICE(ppdev, pfnPageFlipModeUpdate)) pfn(ppdev);
  }
  return DDHAL_DRIVER_HANDLED;
}

// Buffers start below the visible screen and the brush pattern band. With S = 768 and a band of 10
// the search starts at row 778; if the stride permits every fourth row, the first buffer lands on
// 780 and the second search, from 1546, finds 1548, exactly one screen after it.
OH* pohAllocateFlipSurf_GLTX(PDEV* ppdev) {
  const LONG S = ScreenHeight(ppdev), H = MemoryRows(ppdev), W = ScreenWidth(ppdev);
  const LONG band = ppdev->hb.pohPattern ? ppdev->hb.pohPattern->cy : 0;
  const LONG y0 = S + band;
  LONG y = lAlignedRow(ppdev, y0, S, H);
  if (y < 0) return nullptr;
  const POINTL first = {0, y};
  if (OH* poh = pohAllocate(ppdev, &first, W, S, FLOH_PERMANENT, 0)) return poh;
  // The first place is taken (by an earlier buffer, which alignment may
  // have pushed below y0): from one screen lower, every aligned row in turn
  // until a screen fits there or memory ends (y + S <= H).
  for (y = lAlignedRow(ppdev, y0 + S, S, H); y >= 0; y = lAlignedRow(ppdev, y + 1, S, H)) {
    const POINTL ptl = {0, y};
    if (OH* poh = pohAllocate(ppdev, &ptl, W, S, FLOH_PERMANENT, 0)) return poh;
  }
  return nullptr;
}

DWORD DdCreateSurface_GLP(DD_CREATESURFACEDATA* pd) {
  PDEV* ppdev = pd ? Pdev(pd->lpDD) : nullptr;
  if (!ppdev) return DDHAL_DRIVER_NOTHANDLED;
  pd->ddRVal = DD_OK;
  if (!pd->lplpSList || !pd->lplpSList[0] || !pd->lplpSList[0]->lpGbl) return DDHAL_DRIVER_NOTHANDLED;
  auto* p = static_cast<GLDDSURF*>(EngAllocMem(FL_ZERO_MEMORY, sizeof(GLDDSURF), ulAllocTag));
  if (!p) return DDHAL_DRIVER_NOTHANDLED;
  // Counted before any check, since every failure path below goes through vFreeRecord, which takes
  // one off again.
  ++DdStateOf(ppdev).cDdSurfaces;
  if (bDdTxMxClass(ppdev) && ScreenWidth(ppdev) == DD_WIDE_MODE_TXMX) {
    vFreeRecord(ppdev, p);
    return DDHAL_DRIVER_NOTHANDLED;
  }
  // Only the first surface of the list is placed.
  DD_SURFACE_LOCAL* pLcl = pd->lplpSList[0];
  DD_SURFACE_GLOBAL* pGbl = pLcl->lpGbl;
  DDPIXELFORMAT pf = pGbl->ddpfSurface;
  const BOOL bOwnFormat = (pLcl->dwFlags & DDRAWISURF_HASPIXELFORMAT) != 0;
  if (!bOwnFormat) {
    // A surface of the display's format.
    pf = DDPIXELFORMAT{};
    pf.dwSize = sizeof pf;
    // Both flags are set for 8 bits, which sends the check into its palette branch.
    pf.dwFlags = ppdev->iBitmapFormat == BMF_8BPP ? DDPF_RGB | DDPF_PALETTEINDEXED8 : DDPF_RGB;
    // Rounded up to whole bytes: 15 bits become (15 + 7) & ~7 = 16, while 24 stays 24.
    pf.dwRGBBitCount = (ppdev->ulBitsPerPixel + 7) & ~7u;
    pf.dwRBitMask = ppdev->ulRedMask;
    pf.dwGBitMask = ppdev->ulGreenMask;
    pf.dwBBitMask = ppdev->ulBlueMask;
  }
  BOOL bChecked = bCheckSurfaceAvailable_GL(ppdev, &pf, p);
  // Reached, for example, by a 565 screen on a board outside the PERMEDIA class, whose table row
  // does not match. The primary's values stand in, unless the negative pixel shift of a 24-bit
  // screen rules the surface out.
  if (!bOwnFormat && !bChecked) {
    // The display's own format is always the primary's.
    p->ulFormat = DdStateOf(ppdev).ddsPrimary.ulFormat;
    p->ulPixelShift = DdStateOf(ppdev).ddsPrimary.ulPixelShift;
    p->bFormatDiffers = FALSE;
    bChecked = ppdev->lPixelShift >= 0;
  }
  // A size above 0x7FFFFFFF turns negative here and is refused below. The width limit is four
  // times the memory width because one 32-bit screen pixel has room for four 8-bit ones.
  const LONG w = static_cast<LONG>(pGbl->wWidth), h = static_cast<LONG>(pGbl->wHeight);
  // Sizes are bounded by the memory before any product is formed; a zero
  // size places nothing.
  if (!bChecked || w <= 0 || h <= 0 || pGbl->wWidth > static_cast<DWORD>(MemoryWidth(ppdev)) * 4u ||
      pGbl->wHeight > static_cast<DWORD>(MemoryRows(ppdev))) {
    vFreeRecord(ppdev, p);
    return DDHAL_DRIVER_NOTHANDLED;
  }
  const unsigned long long stride = static_cast<unsigned long long>(ppdev->lDelta);
  LONG pitch = ppdev->lDelta;
  OH* poh = nullptr;
  if (bDdTxMxClass(ppdev) && w == ScreenWidth(ppdev) && h == ScreenHeight(ppdev)) {
    ULONG p0 = 0, p1 = 0, p2 = 0;
    DeterminePPCode(static_cast<ULONG>(w), &p0, &p1, &p2);
    // Three codes packed at bits 0, 3 and 6: codes 1, 2 and 3 give 1 + 16 + 192 = 209. The pitch
    // stays that of the screen in this branch.
    p->ulPPCode = p0 | p1 << 3 | p2 << 6;
    poh = pohAllocateFlipSurf_GLTX(ppdev);
  } else if (ppdev->flChipClass & CC_PERMEDIA2) {
    ULONG p0 = 0, p1 = 0, p2 = 0;
    const ULONG r = DeterminePPCode(static_cast<ULONG>(w), &p0, &p1, &p2);
    p->ulPPCode = p0 | p1 << 3 | p2 << 6;
    const unsigned long long ullPitch = static_cast<unsigned long long>(r) << p->ulPixelShift;
    // Rounded up to whole screen rows. A returned width of 320 at 16 bits gives a pitch of 640;
    // 200 lines take 128000 bytes, which at a stride of 3072 is 42 rows. The block then spans the
    // full memory width, because the lines run on across screen rows.
    const unsigned long long rows = stride ? (static_cast<unsigned long long>(h) * ullPitch + stride - 1) / stride : 0;
    if (ullPitch && ullPitch <= 0x7FFFFFFFull && rows && rows <= static_cast<unsigned long long>(MemoryRows(ppdev))) {
      pitch = static_cast<LONG>(ullPitch);
      poh = pohAllocate(ppdev, nullptr, MemoryWidth(ppdev), static_cast<LONG>(rows), FLOH_PERMANENT, 0);
    }
  } else {
    unsigned long long cx = static_cast<unsigned long long>(w);
    if (p->bFormatDiffers) {
      if (ppdev->lPixelShift < 0) {  // a 24-bit screen has no pixel-size shift to convert with
        vFreeRecord(ppdev, p);
        return DDHAL_DRIVER_NOTHANDLED;
      }
      const unsigned long long s = 8ull << p->ulPixelShift, q = 8ull << ppdev->lPixelShift;
      // Converts the width to screen pixels with a margin. On a 16-bit screen, 100 pixels of 32
      // bits give (100 + 15) * 32 / 16 = 230, and 100 pixels of 8 bits give 57, enough for the 50
      // they fill.
      cx = (cx + q - 1) * s / q;
    }
    if (cx <= static_cast<unsigned long long>(MemoryWidth(ppdev)))
      poh = pohAllocate(ppdev, nullptr, static_cast<LONG>(cx), h, FLOH_PERMANENT, 0);
  }
  if (!poh) {
    vFreeRecord(ppdev, p);
    return DDHAL_DRIVER_NOTHANDLED;
  }
  // Handed to the record before the next check so that vFreeRecord releases the block too.
  p->poh = poh;
  // The end row is compared with the limit divided by the stride, so no product can overflow; the
  // zero test has to come first.
  if (stride == 0 || static_cast<unsigned long long>(poh->y) + static_cast<unsigned long long>(poh->cy) >
                         DD_VIDEO_MEMORY_LIMIT / stride) {
    vFreeRecord(ppdev, p);
    return DDHAL_DRIVER_NOTHANDLED;
  }
  // These three fields are what pDdSurfaceRecord compares. They are filled before the pointer is
  // published in dwReserved1.
  p->lpDD = pd->lpDD;
  p->hProcess = EngGetProcessHandle();
  p->ulMagic = GLDDSURF_MAGIC;
  pGbl->dwReserved1 = reinterpret_cast<ULONG_PTR>(p);
  // The surface address is given as an offset from the start of the frame buffer, not as a
  // pointer.
  pGbl->fpVidMem = static_cast<FLATPTR>(static_cast<BYTE*>(poh->pvAddress) - static_cast<BYTE*>(ppdev->pvFrameBuffer));
  pGbl->xHint = poh->x;
  pGbl->yHint = poh->y;
  pGbl->lPitch = pitch;
  if (pd->lpDDSurfaceDesc) {
    pd->lpDDSurfaceDesc->lPitch = pitch;
    pd->lpDDSurfaceDesc->dwFlags |= DDSD_PITCH;
  }
  pd->ddRVal = DD_OK;
  return DDHAL_DRIVER_HANDLED;
}

DWORD DdDestroySurface_GL(DD_DESTROYSURFACEDATA* pd) {
  PDEV* ppdev = pd ? Pdev(pd->lpDD) : nullptr;
  if (!ppdev) return DDHAL_DRIVER_NOTHANDLED;
  pd->ddRVal = DD_OK;
  BOOL bBad = FALSE;
  GLDDSURF* p = pDdSurfaceRecord(pd->lpDD, pd->lpDDSurface, &bBad);
  if (bBad) {
    pd->ddRVal = DDERR_INVALIDPARAMS;
    return DDHAL_DRIVER_HANDLED;
  }
  if (!p) return DDHAL_DRIVER_NOTHANDLED;
  vFreeRecord(ppdev, p);
  // Cleared after the free so that a later callback does not follow the old pointer.
  pd->lpDDSurface->lpGbl->dwReserved1 = 0;
  return DDHAL_DRIVER_HANDLED;
}

DWORD DdSetColorKey_GL(DD_SETCOLORKEYDATA* pd) {
  if (!pd || !Pdev(pd->lpDD)) return DDHAL_DRIVER_NOTHANDLED;
  if (!bDdSurfaceOwned(pd->lpDD, pd->lpDDSurface)) {
    pd->ddRVal = DDERR_INVALIDPARAMS;
    return DDHAL_DRIVER_HANDLED;
  }
  // Only a source key for blits is accepted, and nothing is stored for it here.
  if (!(pd->dwFlags & DDCKEY_SRCBLT)) return DDHAL_DRIVER_NOTHANDLED;
  pd->ddRVal = DD_OK;
  return DDHAL_DRIVER_HANDLED;
}

DWORD DdMapMemory(DD_MAPMEMORYDATA* pd) {
  PDEV* ppdev = pd ? Pdev(pd->lpDD) : nullptr;
  if (!ppdev || !ppdev->pbs) return DDHAL_DRIVER_NOTHANDLED;
  HANDLE hDriver = ppdev->pbs->hDriver[ppdev->ulBoard < TROVAD_MAX_BOARDS ? ppdev->ulBoard : 0];
  DDSTATE& d = DdStateOf(ppdev);
  if (pd->bMap) {
    unsigned long long size =
        static_cast<unsigned long long>(MemoryRows(ppdev)) * static_cast<unsigned long long>(ppdev->lDelta);
    if (bOption(ppdev, GFX_OPT_DOUBLE_BUFFER)) size *= 2;
    // Rounds up to a multiple of DD_MAP_ROUND, which must be a power of two for the mask to work.
    // The sum is formed in 64 bits and cut to the largest ULONG afterwards.
    size = (size + DD_MAP_ROUND - 1) & ~static_cast<unsigned long long>(DD_MAP_ROUND - 1);
    VIDEO_SHARE_MEMORY share = {pd->hProcess, 0, size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<ULONG>(size),
                                nullptr};
    VIDEO_SHARE_MEMORY_INFORMATION info{};
    ULONG got = 0;
    // A reply shorter than the structure counts as failure, since its address could not be relied
    // on; fpProcess and the count then stay as they were.
    if (T_Ioctl(hDriver, IOCTL_VIDEO_SHARE_VIDEO_MEMORY, &share, sizeof share, &info, sizeof info, &got) !=
            NO_ERROR ||
        got < sizeof info) {
      pd->ddRVal = DDERR_GENERIC;
    } else {
      pd->fpProcess = reinterpret_cast<FLATPTR>(info.VirtualAddress);
      ++d.cDdMappings;
      pd->ddRVal = DD_OK;
    }
    return DDHAL_DRIVER_HANDLED;
  }
  // To undo a mapping the address handed out earlier goes back with the same process handle; the
  // count drops only when the request succeeds.
  VIDEO_SHARE_MEMORY share = {pd->hProcess, 0, 0, reinterpret_cast<PVOID>(pd->fpProcess)};
  if (T_Ioctl(hDriver, IOCTL_VIDEO_UNSHARE_VIDEO_MEMORY, &share, sizeof share, nullptr, 0) == NO_ERROR &&
      d.cDdMappings)
    --d.cDdMappings;
  pd->ddRVal = DD_OK;
  return DDHAL_DRIVER_HANDLED;
}
