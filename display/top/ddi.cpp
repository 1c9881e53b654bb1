// The DDI face of TROVAD: DrvEnableDriver with the table of entry points,
// the board set and the PDEV lifecycle (enable, complete, surface, assert,
// reset, disable) and the mode list for the engine.
#include <cstring>

#include "trovad.h"
#include "ddi.h"
#include "drawables.h"
#include "glext.h"
#include "ddservices.h"
#include "brush.h"
#include "draw2d.h"
#include "text.h"
#include "rectfill.h"
#include "fillpath.h"
#include "lines.h"
#ifdef MULTI_BOARD
#include "gldraw.h"
#include "glmulti.h"
#include "glstate.h"
#include "multi.h"
#endif

namespace {
// Board sets alive: the GLINT DMA buffer table goes with the last one.
ULONG gcBoardSets;
}  // namespace

namespace {

constexpr ULONG kTagDwin = 0x6E697744;  // "Dwin" in memory order
constexpr ULONG kMaxMemoryWidth = 4096, kCappedMemory = 2048;
constexpr ULONG kRopPatCopy = 0xF0F0;

#define DDI_ROW(index, fn) \
  { index, reinterpret_cast<PFN>(&fn) }

// The entry points, in the order the engine is given them.
#ifdef MULTI_BOARD
// The multi-board desktop: the drawing, pointer, mode-list and reset rows
// replay the call on every board; no DirectDraw, stretch or device bitmaps.
// The pixel-format and swap rows spread OpenGL over the boards too.
DRVFN gadrvfn[] = {
    DDI_ROW(INDEX_DrvEnablePDEV, DrvEnablePDEV),
    DDI_ROW(INDEX_DrvCompletePDEV, DrvCompletePDEV),
    DDI_ROW(INDEX_DrvDisablePDEV, DrvDisablePDEV),
    DDI_ROW(INDEX_DrvEnableSurface, DrvEnableSurface),
    DDI_ROW(INDEX_DrvDisableSurface, DrvDisableSurface),
    DDI_ROW(INDEX_DrvAssertMode, DrvAssertMode),
    DDI_ROW(INDEX_DrvResetPDEV, MulResetPDEV),
    DDI_ROW(INDEX_DrvRealizeBrush, DrvRealizeBrush),
    DDI_ROW(INDEX_DrvDitherColor, DrvDitherColor),
    DDI_ROW(INDEX_DrvStrokePath, MulStrokePath),
    DDI_ROW(INDEX_DrvFillPath, MulFillPath),
    DDI_ROW(INDEX_DrvPaint, MulPaint),
    DDI_ROW(INDEX_DrvBitBlt, MulBitBlt),
    DDI_ROW(INDEX_DrvCopyBits, MulCopyBits),
    DDI_ROW(INDEX_DrvSetPalette, DrvSetPalette),
    DDI_ROW(INDEX_DrvTextOut, MulTextOut),
    DDI_ROW(INDEX_DrvEscape, DrvEscape),
    DDI_ROW(INDEX_DrvDrawEscape, DrvDrawEscape),
    DDI_ROW(INDEX_DrvSetPointerShape, MulSetPointerShape),
    DDI_ROW(INDEX_DrvMovePointer, MulMovePointer),
    DDI_ROW(INDEX_DrvLineTo, MulLineTo),
    DDI_ROW(INDEX_DrvGetModes, MulGetModes),
    DDI_ROW(INDEX_DrvSetPixelFormat, MulSetPixelFormat),
    DDI_ROW(INDEX_DrvDescribePixelFormat, DrvDescribePixelFormat),
    DDI_ROW(INDEX_DrvSwapBuffers, MulSwapBuffers),
};
static_assert(sizeof gadrvfn / sizeof gadrvfn[0] == 25);
#else
DRVFN gadrvfn[] = {
    DDI_ROW(INDEX_DrvEnablePDEV, DrvEnablePDEV),
    DDI_ROW(INDEX_DrvCompletePDEV, DrvCompletePDEV),
    DDI_ROW(INDEX_DrvDisablePDEV, DrvDisablePDEV),
    DDI_ROW(INDEX_DrvEnableSurface, DrvEnableSurface),
    DDI_ROW(INDEX_DrvDisableSurface, DrvDisableSurface),
    DDI_ROW(INDEX_DrvAssertMode, DrvAssertMode),
    DDI_ROW(INDEX_DrvMovePointer, DrvMovePointer),
    DDI_ROW(INDEX_DrvSetPointerShape, DrvSetPointerShape),
    DDI_ROW(INDEX_DrvDitherColor, DrvDitherColor),
    DDI_ROW(INDEX_DrvSetPalette, DrvSetPalette),
    DDI_ROW(INDEX_DrvCopyBits, DrvCopyBits),
    DDI_ROW(INDEX_DrvBitBlt, DrvBitBlt),
    DDI_ROW(INDEX_DrvStretchBlt, DrvStretchBlt),
    DDI_ROW(INDEX_DrvTextOut, DrvTextOut),
    DDI_ROW(INDEX_DrvGetModes, DrvGetModes),
    DDI_ROW(INDEX_DrvStrokePath, DrvStrokePath),
    DDI_ROW(INDEX_DrvLineTo, DrvLineTo),
    DDI_ROW(INDEX_DrvFillPath, DrvFillPath),
    DDI_ROW(INDEX_DrvPaint, DrvPaint),
    DDI_ROW(INDEX_DrvRealizeBrush, DrvRealizeBrush),
    DDI_ROW(INDEX_DrvCreateDeviceBitmap, DrvCreateDeviceBitmap),
    DDI_ROW(INDEX_DrvDeleteDeviceBitmap, DrvDeleteDeviceBitmap),
    DDI_ROW(INDEX_DrvDescribePixelFormat, DrvDescribePixelFormat),
    DDI_ROW(INDEX_DrvSetPixelFormat, DrvSetPixelFormat),
    DDI_ROW(INDEX_DrvSwapBuffers, DrvSwapBuffers),
    DDI_ROW(INDEX_DrvEscape, DrvEscape),
    DDI_ROW(INDEX_DrvGetDirectDrawInfo, DrvGetDirectDrawInfo),
    DDI_ROW(INDEX_DrvEnableDirectDraw, DrvEnableDirectDraw),
    DDI_ROW(INDEX_DrvDisableDirectDraw, DrvDisableDirectDraw),
    DDI_ROW(INDEX_DrvDrawEscape, DrvDrawEscape),
    DDI_ROW(INDEX_DrvResetPDEV, DrvResetPDEV),
};
#endif
constexpr ULONG kRows = sizeof gadrvfn / sizeof gadrvfn[0];

VOID vReleasePdev(PDEV* ppdev) {
  vDisablePatterns(ppdev);
  vDisablePalette(ppdev);
  if (ppdev->pHdl) {
    T_UnmapMemBases(ppdev);
    TAVO_DisableHDL(ppdev->pHdl);
    ppdev->pHdl = nullptr;
  }
  BOARDSET* pbs = ppdev->pbs;
  if (pbs && ppdev->ulBoard < TROVAD_MAX_BOARDS && pbs->ppdev[ppdev->ulBoard] == ppdev)
    pbs->ppdev[ppdev->ulBoard] = nullptr;
  EngFreeMem(ppdev);
}

DHPDEV EnablePdevFail(BOARDSET* pbs) {
  for (ULONG i = 0; i < TROVAD_MAX_BOARDS; ++i)
    if (pbs->ppdev[i]) vReleasePdev(pbs->ppdev[i]);
  EngFreeMem(pbs);
  return nullptr;
}

}  // namespace

#ifdef MULTI_BOARD
namespace {

// The single-board reset test of one PDEV, without changing anything.
BOOL ResetAllowed(PDEV* ppdev) {
  if (ppdev->pGlintExt && ppdev->pGlintExt->prcList) return FALSE;
  return ppdev->lVxrlibContext == -1;
}

// What a PDEV that passed gives up: its OpenGL windows lose it.
VOID ResetRelease(PDEV* ppdev) {
  if (GlintExtInfo* ext = ppdev ? ppdev->pGlintExt : nullptr) {
    for (OglWindow* w = ext->pWindows; w; w = w->pwndNext) w->ppdev = nullptr;
    UpdateWndObjChangeProcPdev(ppdev, nullptr);
  }
}

}  // namespace
#endif

extern "C" __attribute__((visibility("default"))) BOOL DrvEnableDriver(ULONG, ULONG cj, DRVENABLEDATA* pded) {
  ulAllocTag = kTagDwin;
#ifdef MULTI_BOARD
  gMulReplay = MULREPLAY{DrvBitBlt,  DrvCopyBits, DrvFillPath,  DrvStrokePath, DrvLineTo,
                         DrvPaint,   DrvTextOut,  ResetAllowed, ResetRelease};
  gMulGl = MULGL{lGlEscape,
                 lGlEscapePrecheck,
                 DrvSetPixelFormat,
                 DrvSwapBuffers,
                 vClearWindowOverlays,
                 WndObjChangeProc,
                 pMulContext,
                 bMulContextView,
                 bMulContextListed,
                 pMulWindow,
                 bMulExtView,
                 bMulReadLayout,
                 bMulWriteLayout,
                 bMulStoreReply,
                 ulMulPackedReadMode,
                 InitScissorRegs,
                 UpdateFBPixelOffsetReg,
                 InitWritemask,
                 UpdateWindowRegisters,
                 FreeRenderContextResources,
                 GlintLevelDownloadOnBoard};
  // A render context's clean-up frees its register context on every
  // board; the window tracking handed to no PDEV forgets the board set of
  // the last window report.
  gpfnFreeRenderContext = MulFreeRenderContext;
  gpfnWndTrackDetached = [] { pGlobalCDdev = nullptr; };
#endif
  if (!pded) return FALSE;
  if (cj > 3) pded->iDriverVersion = DDI_DRIVER_VERSION;
  if (cj > 7) pded->c = kRows;
  if (cj > 11) pded->pdrvfn = gadrvfn;
  return TRUE;
}

extern "C" __attribute__((visibility("default"))) VOID DrvDisableDriver(void) {}
extern "C" __attribute__((visibility("default"))) VOID DrvSynchronize(DHPDEV, RECTL*) {}

DHPDEV DrvEnablePDEV(DEVMODEW* pdm, LPWSTR, ULONG cPat, HSURF* phsurfPatterns, ULONG cjCaps, ULONG* pdevcaps,
                     ULONG cjDevInfo, DEVINFO* pdi, HDEV, LPWSTR, HANDLE hDriver) {
  if (!pdm || !pdevcaps || !pdi || cjCaps < sizeof(GDIINFO) || cjDevInfo < sizeof(DEVINFO)) return nullptr;
  DEVMODEW dm;
  std::memcpy(&dm, pdm, sizeof dm);
  auto* pgdi = reinterpret_cast<GDIINFO*>(pdevcaps);
  ULONG cBoards = 0;
  if (!TAVO_IoctlQueryNumAvailBoards(hDriver, &cBoards) || cBoards == 0 || cBoards > TROVAD_MAX_BOARDS)
    return nullptr;
  auto* pbs = static_cast<BOARDSET*>(EngAllocMem(FL_ZERO_MEMORY, sizeof(BOARDSET), ulAllocTag));
  if (!pbs) {
    EngSetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  pbs->lCurrentBoard = -1;
  pbs->ulBoardCount = cBoards;
  pbs->EnableDeviceBitmaps = pbs->EngineSynchronization = pbs->PCIDisconnect = 1;
  T_RegGetValueULongHDrv(hDriver, "EnableDeviceBitmaps", &pbs->EnableDeviceBitmaps, 1, TAVO_KEY_SERVICE);
  T_RegGetValueULongHDrv(hDriver, "EngineSynchronization", &pbs->EngineSynchronization, 1, TAVO_KEY_SERVICE);
  T_RegGetValueULongHDrv(hDriver, "PCIDisconnect", &pbs->PCIDisconnect, 1, TAVO_KEY_SERVICE);
  if (!pbs->EngineSynchronization && !pbs->PCIDisconnect) pbs->PCIDisconnect = 1;

  for (ULONG i = 0; i < cBoards; ++i) {
    auto* ppdev = static_cast<PDEV*>(EngAllocMem(FL_ZERO_MEMORY, sizeof(PDEV), ulAllocTag));
    if (!ppdev) {
      EngSetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return EnablePdevFail(pbs);
    }
    ppdev->pbs = pbs;
    vInstallLayerServices(ppdev);
    pbs->ppdev[i] = ppdev;
    pbs->hDriver[i] = hDriver;
    ppdev->ulBoard = i;
    ppdev->lVxrlibContext = -1;
    if (!TAVO_SetCurrentBoard(ppdev, i) || !PUSER_HdlAllocate(&ppdev->pHdl, hDriver, ppdev) ||
        !PUSER_HdlCopy(&ppdev->pHdl, hDriver, ppdev) || !T_MapMemBases(ppdev) || !T_MirrorWorkingPointers(ppdev))
      return EnablePdevFail(pbs);
    ppdev->ulMmioCaps = ppdev->ulLinAddrCaps = ppdev->ulFifoCaps = ppdev->ul3DCaps = ppdev->ulSpareCaps = 0;
    if (!TAVO_RetrieveMmioCaps(ppdev->pHdl, &ppdev->ulMmioCaps) ||
        !TAVO_RetrieveLinAddrCaps(ppdev->pHdl, &ppdev->ulLinAddrCaps) ||
        (ppdev->ulLinAddrCaps & LINADDR_CAPS_VGA_WINDOW_ONLY) ||
        !TAVO_RetrieveFifoCaps(ppdev->pHdl, &ppdev->ulFifoCaps) || !bRetrieve3DCaps(ppdev))
      return EnablePdevFail(pbs);
    ppdev->usCleared = 0;
    ++pbs->ulBoardsBuilt;
  }

  // The board records start zeroed, so that a board without a record is
  // seen as such and never runs on stale words.
  BOARD_RECORD records[TROVAD_MAX_BOARDS];
  std::memset(records, 0, sizeof records);
  ULONG flAttributes = 0;
  PDEV* ppdev0 = pbs->ppdev[0];
  if (!TAVO_SetCurrentBoard(ppdev0, 0) ||
      !TAVO_InitializeMultiBoardModeFields(ppdev0, &dm, cBoards, pgdi, pdi, records, &flAttributes))
    return EnablePdevFail(pbs);
  const bool all_zero = !pdm->dmPelsWidth && !pdm->dmPelsHeight && !pdm->dmBitsPerPel && !pdm->dmDisplayFrequency;
  const bool same = dm.dmPelsWidth == pdm->dmPelsWidth && dm.dmPelsHeight == pdm->dmPelsHeight &&
                    dm.dmBitsPerPel == pdm->dmBitsPerPel && dm.dmDisplayFrequency == pdm->dmDisplayFrequency;
#ifdef MULTI_BOARD
  // A request of board 0's own mode (or of none) is a desktop of board 0
  // alone; the engine then learns board 0's mode, not the spanning one.
  const bool reduce = same || all_zero;
  if (reduce && cBoards > 1) {
    records[0].x = records[0].y = 0;
    pgdi->ulPanningHorzRes = pgdi->ulHorzRes = static_cast<ULONG>(records[0].cx);
    pgdi->ulPanningVertRes = pgdi->ulVertRes = static_cast<ULONG>(records[0].cy);
  }
#else
  // Boards after the first have no record of their own in this driver: the
  // desktop is board 0's whenever it is not reduced by the rule above.
  const bool reduce = same || all_zero || cBoards > 1;
#endif
  if (reduce) {
    for (ULONG i = 1; i < cBoards; ++i)
      if (pbs->ppdev[i]) vReleasePdev(pbs->ppdev[i]);
    pbs->ulBoardCount = pbs->ulBoardsBuilt = 1;
  }
  for (ULONG j = 0; j < pbs->ulBoardCount; ++j) {
    PDEV* ppdev = pbs->ppdev[j];
    ppdev->ulBoard = j;
    ppdev->rclDesktop = RECTL{0, 0, static_cast<LONG>(pgdi->ulPanningHorzRes), static_cast<LONG>(pgdi->ulPanningVertRes)};
    if (!TAVO_SetCurrentBoard(ppdev, j)) return EnablePdevFail(pbs);
    ppdev->xOrigin = records[j].x;
    ppdev->yOrigin = records[j].y;
    ppdev->ulHorzSize = pgdi->ulHorzSize;
    ppdev->ulVertSize = pgdi->ulVertSize;
    ppdev->ulEnableState = PDEV_ENABLED;
    dm.dmBitsPerPel = records[j].ulBitsPerPixel;
    dm.dmPelsWidth = static_cast<ULONG>(records[j].cx);
    dm.dmPelsHeight = static_cast<ULONG>(records[j].cy);
    dm.dmDisplayFrequency = records[j].ulFrequency;
    if (!TAVO_InitializeModeFields(ppdev, &dm) || !bInitPaletteInfo(ppdev, pdi)) return EnablePdevFail(pbs);
    pdi->hpalDefault = pbs->ppdev[0]->hpalDefault;
    if (!bInitPatterns(ppdev, cPat < TROVAD_HATCHES ? cPat : TROVAD_HATCHES)) return EnablePdevFail(pbs);
    if (phsurfPatterns)
      for (ULONG k = 0; k < ppdev->cPatterns; ++k) phsurfPatterns[k] = ppdev->ahbmPat[k];
  }
  ++gcBoardSets;
  return ppdev0;
}

VOID DrvCompletePDEV(DHPDEV dhpdev, HDEV hdev) {
  auto* ppdev = static_cast<PDEV*>(dhpdev);
  if (ppdev && ppdev->pbs) ppdev->pbs->hdev = hdev;
}

ULONG GetDisplayUniqueness(PDEV* ppdev) { return ppdev->pbs->ulDisplayUniqueness; }

BOOL TAVO_EnableHardware(PDEV* ppdev) {
  ppdev->pvIoBase = nullptr;
  T_FillDispMemoryInfo(ppdev);
  return TAVO_AssertModeHardware(ppdev, TRUE);
}

BOOL TAVO_AssertModeHardware(PDEV* ppdev, BOOL bEnable) {
  HANDLE h = ppdev->pbs->hDriver[ppdev->ulBoard];
  if (!bEnable) {
    for (CLIPOBJ** pco : {&ppdev->pcoScreen, &ppdev->pcoScreen2, &ppdev->pcoMemory}) {
      if (*pco) EngDeleteClip(*pco);
      *pco = nullptr;
    }
    if (ppdev->fn.pfnFlushRegCache) ppdev->fn.pfnFlushRegCache(ppdev);
    // The PDEV's own board is the one reset.
    return T_Ioctl(h, IOCTL_VIDEO_RESET_DEVICE, nullptr, 0, nullptr, 0) == NO_ERROR;
  }
  VIDEO_MODE_INFORMATION current{};
  ULONG got = 0;
  if (T_Ioctl(h, IOCTL_VIDEO_SET_CURRENT_MODE, &ppdev->vmi, sizeof ppdev->vmi, nullptr, 0) != NO_ERROR ||
      T_Ioctl(h, IOCTL_VIDEO_QUERY_CURRENT_MODE, nullptr, 0, &current, sizeof current, &got) != NO_ERROR ||
      got != sizeof current)
    return FALSE;
  ULONG w = current.VideoMemoryBitmapWidth, hgt = current.VideoMemoryBitmapHeight;
  if (bOption(ppdev, GFX_OPT_S3_VIRGE)) {
    w = w < kCappedMemory ? w : kCappedMemory;
    hgt = hgt < kCappedMemory ? hgt : kCappedMemory;
  } else if (!bOption(ppdev, GFX_OPT_GLINT_BOARD)) {
    w = w < kMaxMemoryWidth ? w : kMaxMemoryWidth;
    hgt = hgt < kMaxMemoryWidth ? hgt : kMaxMemoryWidth;
  }
  ppdev->rclMemory = RECTL{ppdev->xOrigin, ppdev->yOrigin, ppdev->xOrigin + static_cast<LONG>(w),
                           ppdev->yOrigin + static_cast<LONG>(hgt)};
  ppdev->lDelta = static_cast<LONG>(current.ScreenStride);
  TAVO_RetrieveAndSetupLinAddCapabilities(ppdev);
  TAVO_RetrieveAndSetupMmioCapabilities(ppdev);
  T_InitializeFunctionPointer(ppdev);
  if (bOption(ppdev, GFX_OPT_S3_864_CLASS)) ppdev->flFlags1 |= FLAGS1_S3_864_CLASS;
  if (ppdev->fn.pfnFifoStatusGet) ppdev->fn.pfnFifoStatusGet(ppdev);
  vSetModeColorFields(ppdev, &current);
  ppdev->GLINT_CAPS = current.DriverSpecificAttributeFlags;
  ppdev->flColorMaskUnion = (current.AttributeFlags & VIDEO_MODE_PALETTE_DRIVEN)
                                ? 0xFF
                                : (current.RedMask | current.GreenMask | current.BlueMask);
  const RECTL& board = ppdev->sbFront.rclWork;
  CLIPOBJ* clips[3] = {EngCreateClip(), EngCreateClip(), EngCreateClip()};
  const RECTL bounds[3] = {board, board, ppdev->rclMemory};
  for (int i = 0; i < 3; ++i) {
    if (!clips[i]) {
      for (CLIPOBJ* c : clips)
        if (c) EngDeleteClip(c);
      return FALSE;
    }
    clips[i]->iDComplexity = DC_RECT;
    clips[i]->fjOptions = 0;
    clips[i]->rclBounds = bounds[i];
  }
  ppdev->pcoScreen = clips[0];
  ppdev->pcoScreen2 = clips[1];
  ppdev->pcoMemory = clips[2];
  // Realized brushes outlive a mode set: the counter starts at 1 once and
  // then runs on, so that an old brush never shares its unique (and with it
  // a cache row or the stipple registers) with a new one.
  if (!ppdev->ulBrushUnique) ppdev->ulBrushUnique = 1;
  CalcOffScreenSizes(ppdev);
  if (ppdev->fn.pfnFlushRegCache) ppdev->fn.pfnFlushRegCache(ppdev);
  return TRUE;
}

HSURF DrvEnableSurface(DHPDEV dhpdev) {
  auto* ppdev0 = static_cast<PDEV*>(dhpdev);
  if (!ppdev0 || !ppdev0->pbs) return nullptr;
  BOARDSET* pbs = ppdev0->pbs;
  for (ULONG i = 0; i < pbs->ulBoardCount; ++i) {
    PDEV* ppdev = pbs->ppdev[i];
    if (!ppdev || !TAVO_SetCurrentBoard(ppdev, i)) goto fail;
    if (!TAVO_EnableHardware(ppdev)) goto fail;
    {
      HANDLE h = pbs->hDriver[i];
      if (!PUSER_HdlCopy(&ppdev->pHdl, h, ppdev)) goto fail;
      // After a disable the apertures were released: map them again.
      if (!ppdev->pHdl->membases || !ppdev->pHdl->membases->count || !ppdev->pHdl->membases->entry[0].mapped) {
        if (!T_MapMemBases(ppdev)) goto fail;
      }
      if (!T_MirrorWorkingPointers(ppdev)) goto fail;
      T_FillDispMemoryInfo(ppdev);
    }
    if (!bEnableOffscreenHeap(ppdev)) goto fail;
    if (!T_AssertModePointer(ppdev, TRUE)) goto fail;
    T_AssertModePattern(ppdev, TRUE);  // without a strip the desktop runs without a pattern cache
    ppdev->bSurfaceEnabled = 1;
    bZBufferCreate(ppdev, &ppdev->hb.sbDepth);
    bAssertModeBackBuffer(ppdev, TRUE);
    if (!bEnableClientLibraryRecords(ppdev)) goto fail;
    TAVO_PartionizeBlitOffscreen(ppdev);
    if (i == 0) TAVO_UpdateXGhwStructure(ppdev);
#ifdef MULTI_BOARD
    ppdev->flHooks = TROVAD_HOOKS & ~HOOK_STRETCHBLT;
    if (!bSurfaceCreateBack(ppdev)) goto fail;
#else
    ppdev->flHooks = TROVAD_HOOKS;
#endif
    if (!bSurfaceCreateFront(ppdev)) goto fail;
    if (ppdev->ulBitsPerPixel == 8 && !bInit256ColorPalette(ppdev)) goto fail;
    // The GLINT engine: its state block and 2-D context, the chip class and
    // the GDI register state, the GDI command stream.
    if (ppdev->ul3DCaps & CAPS3D_PRESENT) {
      if (!bInitializeGlint(ppdev)) ppdev->ul3DCaps &= ~CAPS3D_PRESENT;
      if (!bEnableGlintExt(ppdev)) ppdev->ul3DCaps &= ~CAPS3D_PRESENT;
      bSetMXClockSelect_GL(ppdev, 0, 0x10000);
    }
    bGLintInit(ppdev);
    ppdev->lVxrlibContext = -1;
    if (ppdev->fn.pfnGdiDmaCreate) ppdev->fn.pfnGdiDmaCreate(ppdev);
    if (bOption(ppdev, GFX_OPT_GLINT_BOARD)) {
      // The screen clear writes every plane.
      vGlintRegWriteWaited(ppdev, GLTAG_FB_HW_WRITE_MASK, 0xFFFFFFFF);
      T_GLintCtrlRegWrite(ppdev, GLINT_FB_GC_COLOR_MASK, 0xFFFFFFFF);
    }
    {
      // The whole memory rectangle (twice it when double-buffered): by the
      // fill slot, or on the CPU through a view of the front surface that
      // covers it.
      const LONG w = ppdev->rclMemory.right - ppdev->rclMemory.left;
      const LONG hgt = ppdev->rclMemory.bottom - ppdev->rclMemory.top;
      const bool twice = bOption(ppdev, GFX_OPT_DOUBLE_BUFFER);
      BRUSHOBJ black{0, nullptr};
      if (ppdev->fn.pfnRectDrawSingle) {
        RECTL all{0, 0, w, hgt};
        bRectDrawMemory_GL(ppdev, &all, 0, kRopPatCopy);
        if (twice) {
          RECTL second{0, hgt, w, 2 * hgt};
          bRectDrawMemory_GL(ppdev, &second, 0, kRopPatCopy);
        }
      } else {
        SURFOBJ view = *ppdev->sbFront.pso;
        view.sizlBitmap = SIZEL{w, twice ? 2 * hgt : hgt};
        view.pvScan0 = ppdev->pvFrameBuffer;
        RECTL all{0, 0, w, hgt};
        const ULONG owner = ppdev->ulChipOwner;
        bRectDrawSingle_SW(&view, &all, &black, nullptr, kRopPatCopy);
        if (twice) {
          RECTL second{0, hgt, w, 2 * hgt};
          bRectDrawSingle_SW(&view, &second, &black, nullptr, kRopPatCopy);
        }
        ppdev->ulChipOwner = owner;
      }
    }
    if (bOption(ppdev, GFX_OPT_GLINT_BOARD)) {
      const ULONG mask = ppdev->pGLInfo ? ppdev->pGLInfo->ulCurrentWriteMask : 0xFFFFFFFF;
      vGlintRegWriteWaited(ppdev, GLTAG_FB_HW_WRITE_MASK, mask);
      T_GLintCtrlRegWrite(ppdev, GLINT_FB_GC_COLOR_MASK, mask);
    }
  }
  if (!TAVO_SetCurrentBoard(ppdev0, 0)) goto fail;
  {
    // The desktop surface, over a node of the desktop's size at the
    // origin; its record then refers to board 0's screen node.
    OH desk{};
    desk.lState = OH_PERMANENT;
    desk.cx = ppdev0->rclDesktop.right - ppdev0->rclDesktop.left;
    desk.cy = ppdev0->rclDesktop.bottom - ppdev0->rclDesktop.top;
    SURFOBJ* pso = nullptr;
    HSURF hsurf = nullptr;
    DFBSURF* pdsurf = nullptr;
    if (!bSurfaceCreate(pbs->hdev, ppdev0->flHooks, ppdev0->lDelta, ppdev0->iBitmapFormat, &desk,
                        ppdev0->pvFrameBuffer, ppdev0, &pso, &hsurf, &pdsurf))
      goto fail;
    pdsurf->poh = ppdev0->sbFront.poh;
#ifdef MULTI_BOARD
    // Every pixel of the desktop is reached through a board's surface: the
    // desktop's own has no bits (board 0's memory does not hold it).
    pso->pvBits = pso->pvScan0 = nullptr;
#endif
    pbs->psoPrimary = pso;
    pbs->hsurfPrimary = hsurf;
    pbs->pdsurfPrimary = pdsurf;
  }
#ifndef MULTI_BOARD
  bEnableDirectDraw(ppdev0);
#endif
  return pbs->hsurfPrimary;
fail:
  DrvDisableSurface(dhpdev);
  return nullptr;
}

VOID DrvDisableSurface(DHPDEV dhpdev) {
  auto* ppdev0 = static_cast<PDEV*>(dhpdev);
  if (!ppdev0 || !ppdev0->pbs) return;
  BOARDSET* pbs = ppdev0->pbs;
  {
    auto* pdsurf = static_cast<DFBSURF*>(pbs->pdsurfPrimary);
    bSurfaceDestroy(pbs->hdev, &pbs->psoPrimary, &pbs->hsurfPrimary, &pdsurf);
    pbs->pdsurfPrimary = nullptr;
  }
  for (ULONG i = 0; i < pbs->ulBoardCount; ++i) {
    PDEV* ppdev = pbs->ppdev[i];
    if (!ppdev) continue;
    // A board that cannot be selected still gives back its host-side
    // records; only the aperture views, which the miniport unmaps for the
    // selected board, stay (valid for the next enable, which reuses them).
    const bool selected = TAVO_SetCurrentBoard(ppdev, i);
    bDisableLineDMABuffer_GLP2(ppdev);
    vGlintStagingRelease(ppdev);
    if (ppdev->fn.pfnGdiDmaDestroy) ppdev->fn.pfnGdiDmaDestroy(ppdev);
    bGLintTerm(ppdev);
    // The GLINT records go whatever became of the 3-D capability: a failed
    // set-up leaves them allocated.
    vDisableGlintExt(ppdev);
    vDisableGlint(ppdev);
    bSurfaceDestroyFront(ppdev);
#ifdef MULTI_BOARD
    bSurfaceDestroyBack(ppdev);
#endif
    if (ppdev->hb.heap.ohFree.pohNext) {
      bAssertModeBackBuffer(ppdev, FALSE);
      bZBufferDestroy(ppdev);
      T_AssertModePattern(ppdev, FALSE);
    }
    T_AssertModePointer(ppdev, FALSE);
    if (ppdev->fn.pfnTerminatePointer) ppdev->fn.pfnTerminatePointer(ppdev);
    vDisableOffscreenHeap(ppdev);
    for (CLIPOBJ** pco : {&ppdev->pcoScreen, &ppdev->pcoScreen2, &ppdev->pcoMemory}) {
      if (*pco) EngDeleteClip(*pco);
      *pco = nullptr;
    }
    if (selected) vDisableSURF(ppdev);
    ppdev->bSurfaceEnabled = 0;
  }
  TAVO_SetCurrentBoard(ppdev0, 0);
}

VOID DrvDisablePDEV(DHPDEV dhpdev) {
  auto* ppdev0 = static_cast<PDEV*>(dhpdev);
  if (!ppdev0 || !ppdev0->pbs) return;
  BOARDSET* pbs = ppdev0->pbs;
  // Board 0 owns the shared palette: the others go first.
  for (ULONG i = TROVAD_MAX_BOARDS; i-- > 0;)
    if (pbs->ppdev[i]) {
      vDisableDirectDraw(pbs->ppdev[i]);
      vReleasePdev(pbs->ppdev[i]);
    }
  EngFreeMem(pbs);
  if (gcBoardSets && --gcBoardSets == 0) vGlintDmaTableRelease();
}

BOOL DrvAssertMode(DHPDEV dhpdev, BOOL bEnable) {
  auto* ppdev0 = static_cast<PDEV*>(dhpdev);
  if (!ppdev0 || !ppdev0->pbs) return FALSE;
  BOARDSET* pbs = ppdev0->pbs;
  BOOL result = TRUE;
  for (ULONG i = 0; i < pbs->ulBoardCount; ++i) {
    PDEV* ppdev = pbs->ppdev[i];
    if (!ppdev || !TAVO_SetCurrentBoard(ppdev, i)) {
      result = FALSE;
      break;
    }
    if (bEnable) {
      if (ppdev->ulEnableState == PDEV_ENABLED) continue;
      ppdev->ulEnableState = PDEV_ENABLED;
      // A failed mode set is a failed enable: the board is not in the
      // driver's mode.
      if (!TAVO_AssertModeHardware(ppdev, TRUE)) {
        result = FALSE;
        break;
      }
      if (ppdev->hb.pohPattern) TAVO_InitializePatternStuff(ppdev);
      if (ppdev->fn.pfnInitializePointer) ppdev->fn.pfnInitializePointer(ppdev);
      if (ppdev->fn.pfnEnablePointer) ppdev->fn.pfnEnablePointer(ppdev, TRUE);
      bAssertModeOffscreenHeap(ppdev, TRUE);
      TAVO_PartionizeBlitOffscreen(ppdev);
      TAVO_UpdateXGhwStructure(ppdev);
      if (ppdev->ulBitsPerPixel == 8 && !bInit256ColorPalette(ppdev)) {
        result = FALSE;
        break;
      }
      if (ppdev->ul3DCaps & CAPS3D_PRESENT)
        vAssertModeGlint(ppdev, TRUE);
      else if (bOption(ppdev, GFX_OPT_GLINT_BOARD) && ppdev->pGLInfo)
        vGlintSwitchContext(ppdev, ppdev->pGLInfo->l2DContext);
      bInitGDISettings_GL(ppdev);
#ifndef MULTI_BOARD
      vAssertModeDirectDraw(ppdev, TRUE);
#endif
    } else {
      if (ppdev->ulEnableState == PDEV_DISABLED) continue;
      ppdev->ulEnableState = PDEV_DISABLED;
#ifndef MULTI_BOARD
      vAssertModeDirectDraw(ppdev, FALSE);
#endif
      if (ppdev->ul3DCaps & CAPS3D_PRESENT)
        vAssertModeGlint(ppdev, FALSE);
      else if (bOption(ppdev, GFX_OPT_GLINT_BOARD))
        vGlintSwitchContext(ppdev, -1);
      // The board leaves the driver's mode only when every device bitmap
      // is safe in a DIB.
      if (!bAssertModeOffscreenHeap(ppdev, FALSE)) {
        ppdev->ulEnableState = PDEV_ENABLED;
        result = FALSE;
        break;
      }
      if (!TAVO_AssertModeHardware(ppdev, FALSE)) {
        result = FALSE;
        break;
      }
    }
  }
  if (!TAVO_SetCurrentBoard(ppdev0, 0)) result = FALSE;
  return result;
}

BOOL DrvResetPDEV(DHPDEV dhpdevOld, DHPDEV dhpdevNew) {
  auto* old_pdev = static_cast<PDEV*>(dhpdevOld);
  auto* new_pdev = static_cast<PDEV*>(dhpdevNew);
  if (!old_pdev || !new_pdev || !old_pdev->pbs || !new_pdev->pbs) return FALSE;
  if (GlintExtInfo* ext = old_pdev->pGlintExt) {
    if (ext->cActiveWindows) return FALSE;
    UpdateWndObjChangeProcPdev(old_pdev, nullptr);
  }
  if (old_pdev->lVxrlibContext != -1) return FALSE;
  new_pdev->pbs->ulDisplayUniqueness = GetDisplayUniqueness(old_pdev) + 1;
  return TRUE;
}

ULONG DrvGetModes(HANDLE hDriver, ULONG cjSize, DEVMODEW* pdm) {
  bGlobalGetModesIsRunning = TRUE;
  ULONG result = 0;
  VIDEO_MODE_INFORMATION* list = nullptr;
  ULONG count = 0, size = 0, boards = 0;
  if (TAVO_IoctlQueryNumAvailBoards(hDriver, &boards) && boards &&
      bGetAvailBoardVideoModes(hDriver, 0, &list, &count, &size)) {
    if (!pdm) {
      result = count * sizeof(DEVMODEW);
    } else {
      std::memset(pdm, 0, cjSize);
      result = cjDevModesOfList(list, count, size, "TROVAM", pdm, cjSize);
    }
  }
  if (list) EngFreeMem(list);
  bGlobalGetModesIsRunning = FALSE;
  return result;
}
