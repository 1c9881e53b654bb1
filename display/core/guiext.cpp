// The client graphics library's view of the driver: the GuiExt block in the
// hardware-description copy with its five callbacks, the palette-changed
// flag, the callbacks of the record handed over at a load (flush, memory
// description, XGhw) and the control-register words of the HDW record.
#include <cstring>

#include "trovad.h"

namespace {

constexpr ULONG kVersionAccepted = 0x1000000;

PDEV* OwnerOf(PVOID pCopy) { return pCopy ? static_cast<PDEV*>(static_cast<HDL*>(pCopy)->owner) : nullptr; }


USHORT Low16(LONG v) { return static_cast<USHORT>(static_cast<ULONG>(v) & 0xFFFF); }

}  // namespace

BOOL TAVO_CreateGuiExt(HDL* pCopy, const RECTL*, const RECTL* prclScreen, const RECTL* prclBack, ULONG ulBoard) {
  if (!pCopy || !prclScreen || !prclBack) return FALSE;
  // A block the miniport sent in this slot is not the driver's: it goes,
  // so that the refresh never copies a miniport record over the block.
  if (pCopy->ext[GUIEXT_EXT_SLOT] && ulHdlBlockSize(pCopy, TAVO_REC_EXT, GUIEXT_EXT_SLOT))
    vHdlReleaseBlock(pCopy, TAVO_REC_EXT, GUIEXT_EXT_SLOT);
  if (!pCopy->ext[GUIEXT_EXT_SLOT]) {
    PVOID pv = EngAllocMem(FL_ZERO_MEMORY, GUIEXT_SIZE, ulAllocTag);
    if (!pv) return FALSE;
    pCopy->ext[GUIEXT_EXT_SLOT] = pv;
  }
  auto* g = static_cast<GuiExt*>(pCopy->ext[GUIEXT_EXT_SLOT]);
  g->ulMagic = GUIEXT_MAGIC;
  g->ulVersion = GUIEXT_VERSION;
  g->usSize = GUIEXT_SIZE;
  g->usZero = 0;
  g->flFlags &= ~GUIEXT_FLAGS_BUILD;
  g->ulBoard = ulBoard;
  g->usBackLeft = Low16(prclBack->left);
  g->usBackTop = Low16(prclBack->top);
  g->usBackRight = Low16(prclBack->right - 1);
  g->usBackBottom = Low16(prclBack->bottom - 1);
  g->sBackMinusScreenLeft = static_cast<SHORT>(Low16(prclBack->left - prclScreen->left));
  g->sScreenMinusBackBottom = static_cast<SHORT>(Low16(prclScreen->bottom - prclBack->bottom));
  if (pCopy->opt && GfxOptionQuery(pCopy, GFX_OPT_DOUBLE_BUFFER)) g->ausDoubleHeight[0] = g->ausDoubleHeight[1] = 0;
  g->pfnGetBoard = TAVO_GetBoard;
  g->pfnReleaseBoard = TAVO_ReleaseBoard;
  g->pfnAllocOffscreen = TAVO_AllocOffscreen;
  g->pfnFreeOffscreen = TAVO_FreeOffscreen;
  g->pfnGetOffscreenPos = TAVO_GetOffscreenPos;
  std::memset(g->aulZero, 0, sizeof g->aulZero);
  return TRUE;
}

BOOL TAVO_SetPaletteChangedFlagInGuiExt(HDL* pCopy) {
  if (!pCopy) return FALSE;
  auto* g = static_cast<GuiExt*>(pCopy->ext[GUIEXT_EXT_SLOT]);
  if (!g) return TRUE;
  if (g->ulMagic != GUIEXT_MAGIC || g->ulVersion >= kVersionAccepted) return FALSE;
  g->flFlags |= GUIEXT_FLAG_PALETTE;
  return TRUE;
}

// The library takes the chip: its register context is loaded.
ULONG TAVO_GetBoard(PVOID pCopy) {
  PDEV* ppdev = OwnerOf(pCopy);
  if (!ppdev) return static_cast<ULONG>(-1);
  vSwitchVOXARlibCtxt_GL(ppdev);
  return 0;
}

// The library gives the chip back: its work is flushed and, on boards with
// the GLINT engine access, the 2-D register context comes back.
ULONG TAVO_ReleaseBoard(PVOID pCopy) {
  PDEV* ppdev = OwnerOf(pCopy);
  if (!ppdev) return static_cast<ULONG>(-1);
  if (ppdev->fn.pfnFlush) ppdev->fn.pfnFlush(ppdev);
  const GlintInfo* gli = ppdev->pGLInfo;
  if (bOption(ppdev, GFX_OPT_GLINT_BOARD) && gli && lGlintCurrentContext(ppdev->ulBoard) != gli->l2DContext)
    vGlintSwitchContext(ppdev, gli->l2DContext);
  return 0;
}

ULONG TAVO_AllocOffscreen(PVOID) { return GUIEXT_NO_OFFSCREEN; }
ULONG TAVO_FreeOffscreen(PVOID) { return GUIEXT_NO_OFFSCREEN; }
ULONG TAVO_GetOffscreenPos(PVOID) { return GUIEXT_NO_OFFSCREEN_POS; }

ULONG TavoFlush(SURFOBJ* pso) {
  PDEV* ppdev = ppdevFromSurface(pso);
  if (!ppdev) return static_cast<ULONG>(-1);
  if (ppdev->fn.pfnFlush) ppdev->fn.pfnFlush(ppdev);
  return 0;
}

PVOID TavoGetMem(SURFOBJ* pso) {
  PDEV* ppdev = ppdevFromSurface(pso);
  return ppdev ? &ppdev->dmi : nullptr;
}

PVOID TavoGetGHW(SURFOBJ* pso) {
  PDEV* ppdev = ppdevFromSurface(pso);
  return ppdev ? &ppdev->xghw : nullptr;
}

VOID vFillVxrlibInfoRecord(VxrlibInfoRecord* pInfo) {
  *pInfo = VxrlibInfoRecord{};
  pInfo->ulKindFlush = 2;
  pInfo->pfnTavoFlush = TavoFlush;
  pInfo->ulKindMem = 2;
  pInfo->pfnTavoGetMem = TavoGetMem;
  pInfo->ulKindGhw = 2;
  pInfo->pfnTavoGetGHW = TavoGetGHW;
  pInfo->ulEnd = 3;
}

BOOL bEnableClientLibraryRecords(PDEV* ppdev) {
  HDL* pCopy = ppdev->pHdl;
  if (!pCopy) return FALSE;
  if (!TAVO_CreateGuiExt(pCopy, &ppdev->rclDesktop, &ppdev->rclMemory, &ppdev->hb.sbBack.rcl, ppdev->ulBoard))
    return FALSE;
  if (ppdev->ul3DCaps & CAPS3D_PRESENT) {
    const ULONG device = bOption(ppdev, GFX_OPT_DEV1_PRESENT) ? 1 : 0;
    HDW* hdw = pCopy->hdw[device];
    if (hdw && ulHdlBlockSize(pCopy, TAVO_REC_HDW, device) >= HDW_CLIENT_REG_BASE + 4) {
      const ULONG regs = reinterpret_cast<ULONG>(ppdev->pvCtrlRegs0), base = reinterpret_cast<ULONG>(ppdev->pvRegisterBase);
      std::memcpy(reinterpret_cast<uint8_t*>(hdw) + HDW_CLIENT_CTRL_REGS, &regs, 4);
      std::memcpy(reinterpret_cast<uint8_t*>(hdw) + HDW_CLIENT_REG_BASE, &base, 4);
    }
  }
  return TRUE;
}
