// The function slots of a PDEV and its punt flags, chosen once per mode set
// from the option bits of the hardware-description copy and the RAMDAC of
// device 0. An empty slot punts the call or skips the step.
#include "gfxhw.h"
#include "hal.h"
#include "trovad.h"
#include "ddservices.h"
#include "gldraw.h"
#include "brush.h"
#include "text.h"
#include "rectfill.h"
// The GLINT blits of the blit tables.
#include "blit.h"
#include "fillpath.h"
#include "lines.h"
#ifdef MULTI_BOARD
#include "multi.h"
#endif

namespace {


// A slot entry gets a function of the driver.
template <typename T>
void Set(PDEV*, T* slot, T fn) {
  *slot = fn;
}
// A slot entry cleared on purpose.
template <typename T>
void Clear(PDEV*, T* slot) {
  *slot = nullptr;
}
template <typename T, size_t N>
void ClearAll(PDEV* ppdev, T (&slots)[N]) {
  for (T& s : slots) Clear(ppdev, &s);
}
#define SET_SLOT(ppdev, slot, func) Set(ppdev, &(ppdev)->fn.slot, func)

bool bS3Family(PDEV* ppdev) {
  return bOption(ppdev, GFX_OPT_S3_VIRGE) || bOption(ppdev, GFX_OPT_S3_NEW_MMIO) || bOption(ppdev, GFX_OPT_S3_NOT_VIRGE);
}

// The RAMDACs with the two-bit hardware cursor and the overlay planes.
bool bHardwareCursorDac(PDEV* ppdev) {
  HDW* hdw = ppdev->pHdl ? ppdev->pHdl->hdw[0] : nullptr;
  return hdw && (hdw->dac_code == GLINT_DAC_RGB526DB || hdw->dac_code == GLINT_DAC_RGB624DB);
}

}  // namespace

// Pointer and overlay slots: the RGB526 set on the RAMDACs with the hardware
// cursor, else the software-cursor set.
BOOL bPaletteFunctionsInitialize(PDEV* ppdev) {
  if (!bHardwareCursorDac(ppdev)) {
    vInstallPointerNOP(ppdev);
    return TRUE;
  }
  SET_SLOT(ppdev, pfnSetOverlayMode, bSetOverlayMode_RGB526);
  SET_SLOT(ppdev, pfnInitializePointer, bInitializePointer_RGB526);
  SET_SLOT(ppdev, pfnTerminatePointer, bTerminatePointer_RGB526);
  SET_SLOT(ppdev, pfnMovePointer, vMovePointer_RGB526);
  SET_SLOT(ppdev, pfnSetPointerShape, ulSetPointerShape_RGB526);
  SET_SLOT(ppdev, pfnEnablePointer, vEnablePointer_RGB526);
  return TRUE;
}

BOOL bBlitFunctionPointerInitialize(PDEV* ppdev) {
  FNSLOTS& f = ppdev->fn;
  Clear(ppdev, &f.pfnBlitCleanup);
  ClearAll(ppdev, f.apfnListBlitScrn);
  ClearAll(ppdev, f.apfnListBlitSetupA);
  ClearAll(ppdev, f.apfnListBlitA);
  ClearAll(ppdev, f.apfnListBlitSetupB);
  ClearAll(ppdev, f.apfnListBlitB);
  ClearAll(ppdev, f.apfnListBlitScrn2);
  ClearAll(ppdev, f.apfnListBlitSetupC);
  ClearAll(ppdev, f.apfnListBlitC);
  ClearAll(ppdev, f.apfnListBlitSetupD);
  ClearAll(ppdev, f.apfnListBlitD);
  Clear(ppdev, &f.pfnBlitPatSrc);
  ClearAll(ppdev, f.apfnBlitFromScreen);
  ClearAll(ppdev, f.apfnBlitToScreen);
  Clear(ppdev, &f.pfnCopyScrn2Scrn);

  const ULONG fmt = ppdev->iBitmapFormat;
  const bool screen_format = fmt >= BMF_1BPP && fmt <= BMF_32BPP;
  SET_SLOT(ppdev, apfnBlitFromScreen[0], bBlitSSSingle_GL);
  if (screen_format && !bOption(ppdev, GFX_OPT_PERMEDIA2))
    Set(ppdev, &f.apfnBlitFromScreen[fmt], static_cast<PFN_BLITSINGLE>(bBlitSxMxSingle_SW));
  if (bOption(ppdev, GFX_OPT_300SX))
    SET_SLOT(ppdev, apfnBlitToScreen[BMF_1BPP], bBlitM1SxSingle_GL);
  else
    SET_SLOT(ppdev, apfnBlitToScreen[BMF_1BPP], bBlitM1SxSingle_GLTX);
  if (screen_format) Set(ppdev, &f.apfnBlitToScreen[fmt], bBlitMxSxSingle_GL);
  if (fmt == BMF_16BPP) {
    SET_SLOT(ppdev, apfnBlitToScreen[BMF_4BPP], bBlitM4S16Single_GL);
    SET_SLOT(ppdev, apfnBlitToScreen[BMF_8BPP], bBlitM8S16Single_GL);
  } else if (fmt == BMF_32BPP) {
    SET_SLOT(ppdev, apfnBlitToScreen[BMF_4BPP], bBlitM4S32Single_GL);
    SET_SLOT(ppdev, apfnBlitToScreen[BMF_8BPP], bBlitM8S32Single_GL);
    SET_SLOT(ppdev, apfnBlitToScreen[BMF_16BPP], bBlitM16S32Single_GL);
  }
  // The OpenGL swap copy: by the rasteriser on GLINT-family boards, else
  // through the screen-to-screen blit.
  const PFN_COPYSCRN2SCRN copy = bOption(ppdev, GFX_OPT_GLINT_BOARD) ? static_cast<PFN_COPYSCRN2SCRN>(vGlintCopyScrn2Scrn)
                                                           : static_cast<PFN_COPYSCRN2SCRN>(vCopyScrn2Scrn_HW);
  Set(ppdev, &f.pfnCopyScrn2Scrn, reinterpret_cast<PFN>(copy));
  return TRUE;
}

BOOL bTextFunctionPointerInitialize(PDEV* ppdev) {
  FNSLOTS& f = ppdev->fn;
  const bool later_chip = bOption(ppdev, GFX_OPT_500TX) || bOption(ppdev, GFX_OPT_MX) || bOption(ppdev, GFX_OPT_PERMEDIA) ||
                          bOption(ppdev, GFX_OPT_PERMEDIA2);
  if (!later_chip)
    SET_SLOT(ppdev, pfnTextOut, bTextOut_GLSX);
  else if (bCpuPentiumPro(ppdev))
    SET_SLOT(ppdev, pfnTextOut, bTextOutReg_GL);
  else
    SET_SLOT(ppdev, pfnTextOut, bTextOut_GL);
  for (PFN_GLYPH& g : f.apfnGlyph) Set(ppdev, &g, static_cast<PFN_GLYPH>(T_GlyphDummy));
  return TRUE;
}

BOOL bStripsFunctionPointerInitialize(PDEV* ppdev) {
  FNSLOTS& f = ppdev->fn;
  static const PFN_STRIP kSolidFn[4] = {vssSolidHorizontal_GL, vssSolidVertical_GL, vssSolidDiagonalHorizontal_GL,
                                         vssSolidDiagonalVertical_GL};
  static const PFN_STRIP kStyledFn[4] = {vStripStyledHorizontal_GL, vStripStyledVertical_GL, vStripStyledVertical_GL,
                                          vStripStyledVertical_GL};
  for (ULONG i = 0; i < 8; ++i) {
    Set(ppdev, &f.apfnStripSolid[i], kSolidFn[i & 3]);
    Set(ppdev, &f.apfnStripStyled[i], kStyledFn[i & 3]);
  }
  return TRUE;
}

// Line and stroke slots: cleared, then filled on a GLINT-family board.
BOOL bLineFunctionPointerInitialize(PDEV* ppdev) {
  FNSLOTS& f = ppdev->fn;
  const bool glint = bOption(ppdev, GFX_OPT_GLINT_BOARD);
  Clear(ppdev, &f.pfnLines);
  Clear(ppdev, &f.pfnLineTo);
  Clear(ppdev, &f.pfnStrokeSetup);
  Clear(ppdev, &f.pfnStrokeCleanup);
  Clear(ppdev, &f.pfnStrokePointFix);
  Clear(ppdev, &f.pfnIntegerLine);
  if (glint) {
    SET_SLOT(ppdev, pfnLines, bLines_GL);
    SET_SLOT(ppdev, pfnLineTo, bLineTo_GL);
    SET_SLOT(ppdev, pfnStrokeSetup, bStrokeSetup_GL);
    SET_SLOT(ppdev, pfnStrokeCleanup, vStrokeCleanup_GL);
    SET_SLOT(ppdev, pfnStrokePointFix, bStrokePointFix_GL);
    SET_SLOT(ppdev, pfnIntegerLine, T_IntegerLine_NOP);
  }
  Clear(ppdev, &f.pfnLinesFast);
  return TRUE;
}

// Stretches are punted: the four stretch slots stay empty.
BOOL bStretchFunctionPointerInitialize(PDEV* ppdev) {
  FNSLOTS& f = ppdev->fn;
  Clear(ppdev, &f.pfnStretchBlt);
  ClearAll(ppdev, f.apfnStretch);
  return TRUE;
}

BOOL bDirectDrawFunctionPointerInitialize(PDEV* ppdev) {
  FNSLOTS& f = ppdev->fn;
  Clear(ppdev, &f.pfnDDColorFill);
  Clear(ppdev, &f.pfnDDSSCopy);
  Clear(ppdev, &f.pfnDDSpare);
  Clear(ppdev, &f.pfnDDStretch);
  if (bOption(ppdev, GFX_OPT_500TX) || bOption(ppdev, GFX_OPT_MX)) {
    SET_SLOT(ppdev, pfnDDColorFill, ulDDColorFillDMA_TX);
    SET_SLOT(ppdev, pfnDDSSCopy, ulDDSSCopy_TXMX);
  }
  return TRUE;
}

// The GDI command stream exists on GLINT-family boards only.
BOOL bGdiDmaFunctionPointerInitialize(PDEV* ppdev) {
  if (!bOption(ppdev, GFX_OPT_GLINT_BOARD)) {
    Clear(ppdev, &ppdev->fn.pfnGdiDmaCreate);
    Clear(ppdev, &ppdev->fn.pfnGdiDmaDestroy);
    return TRUE;
  }
  SET_SLOT(ppdev, pfnGdiDmaCreate, bGdiDmaCreate_GL);
  SET_SLOT(ppdev, pfnGdiDmaDestroy, bGdiDmaDestroy_GL);
  return TRUE;
}

// Both OpenGL-escape slots get the escape handler; only the first is called.
// The multi-board desktop's handler spreads the escape over the boards.
BOOL bICDFunctionPointerInitialize_GL(PDEV* ppdev) {
#ifdef MULTI_BOARD
  SET_SLOT(ppdev, pfnOpenGLEscape, MulGlEscape);
  SET_SLOT(ppdev, pfnOpenGLEscape2, MulGlEscape);
#else
  SET_SLOT(ppdev, pfnOpenGLEscape, GlEscape);
  SET_SLOT(ppdev, pfnOpenGLEscape2, GlEscape);
#endif
  return TRUE;
}

// Punt flags: every drawing entry point punts on a board of no known family.
VOID vPuntFlagsInitialize(PDEV* ppdev) {
  if (bOption(ppdev, GFX_OPT_GLINT_BOARD) || bS3Family(ppdev))
    ppdev->flPunt = 0;
  else
    ppdev->flPunt = PUNT_ALL_DRAWING;
}

// Rectangles and the clip rectangle: cleared, then filled on a GLINT-family
// board (FALSE on any other).
BOOL bRectFunctionPointerInitialize(PDEV* ppdev) {
  FNSLOTS& f = ppdev->fn;
  Clear(ppdev, &f.pfnRectDrawSingle);
  Clear(ppdev, &f.pfnRectListDrawSolid);
  Clear(ppdev, &f.pfnRectListDrawPattern);
  Clear(ppdev, &f.pfnRectSetup);
  Clear(ppdev, &f.pfnRectCleanup);
  Clear(ppdev, &f.pfnClipRectSet);
  if (!bOption(ppdev, GFX_OPT_GLINT_BOARD)) return FALSE;
  if (bOption(ppdev, GFX_OPT_500TX) || bOption(ppdev, GFX_OPT_MX))
    SET_SLOT(ppdev, pfnRectDrawSingle, bRectDrawSingle_GLTX);
  else
    SET_SLOT(ppdev, pfnRectDrawSingle, bRectDrawSingle_GL);
  SET_SLOT(ppdev, pfnRectListDrawSolid, vRectListDrawSolid_GL);
  SET_SLOT(ppdev, pfnRectListDrawPattern, vRectListDrawPattern_GL);
  SET_SLOT(ppdev, pfnRectSetup, bRectSetup_GL);
  SET_SLOT(ppdev, pfnRectCleanup, vRectCleanup_GL);
  SET_SLOT(ppdev, pfnClipRectSet, vClipRectSet_GL);
  return TRUE;
}

// Vertical-blank slots. S3-family boards keep what they hold; any other
// board of no GLINT family has them cleared.
BOOL bVBlankFunctionPointerInitialize(PDEV* ppdev) {
  FNSLOTS& f = ppdev->fn;
  if (bOption(ppdev, GFX_OPT_GLINT_BOARD)) {
    SET_SLOT(ppdev, pfnVBlankWait, vVBlankWait_GL);
    SET_SLOT(ppdev, pfnVBlankIsActive, bVBlankIsActive_GL);
    SET_SLOT(ppdev, pfnDisplayIsActive, bDisplayIsActive_GL);
  } else if (!bS3Family(ppdev)) {
    Clear(ppdev, &f.pfnVBlankWait);
    Clear(ppdev, &f.pfnVBlankIsActive);
    Clear(ppdev, &f.pfnDisplayIsActive);
  }
  return TRUE;
}

// FIFO and engine-state slots, chosen like the vertical-blank slots.
BOOL bFifoFunctionPointerInitialize(PDEV* ppdev) {
  FNSLOTS& f = ppdev->fn;
  if (bOption(ppdev, GFX_OPT_GLINT_BOARD)) {
    Clear(ppdev, &f.pfnEngineWait);
    Clear(ppdev, &f.pfnSpare3);
    Clear(ppdev, &f.pfnSpare6);
    SET_SLOT(ppdev, pfnFifoBusy, bFifoBusy_GL);
    SET_SLOT(ppdev, pfnEngineBusy, bEngineBusy_GL);
  } else if (!bS3Family(ppdev)) {
    Clear(ppdev, &f.pfnEngineWait);
    Clear(ppdev, &f.pfnSpare3);
    Clear(ppdev, &f.pfnSpare6);
    Clear(ppdev, &f.pfnFifoBusy);
    Clear(ppdev, &f.pfnEngineBusy);
  }
  return TRUE;
}

BOOL T_InitializeFunctionPointer(PDEV* ppdev) {
  FNSLOTS& f = ppdev->fn;
  const bool glint = bOption(ppdev, GFX_OPT_GLINT_BOARD);

  // 1. Write mask, 2-D context, synchronization, flush, fast fill, frame
  //    buffer access, register cache, FIFO status, pattern cache, brushes.
  if (glint) {
    SET_SLOT(ppdev, pfnSetFBWrMask, bGLintSetFBWrMask);
    SET_SLOT(ppdev, pfnValidate2DContext, vValidate2DContext_GL);
    SET_SLOT(ppdev, pfnSync, vSync_GL);
    SET_SLOT(ppdev, pfnSyncOwnerChange, vSync_GL);
    SET_SLOT(ppdev, pfnFlush, T_FlushpDev_GLINT);
    SET_SLOT(ppdev, pfnFillPathFast, bFillPathFast_GL);
    SET_SLOT(ppdev, pfnEnableDirectFrameBufferAccess, T_EnableDirectFrameBufferAccess_GLint);
    SET_SLOT(ppdev, pfnReenableHwAccelAccess, T_ReenableHwAccelAccess_GLint);
    SET_SLOT(ppdev, pfnFlushRegCache, T_FlushRegCache_NOP);
    SET_SLOT(ppdev, pfnFifoStatusGet, T_FifoStatusGet_NOP);
    // The loader table's entry 0 takes monochrome brushes, entries 1 to 4
    // colour brushes: two signatures in one generic table.
    Set(ppdev, &f.apfnPatCacheLoad[0], reinterpret_cast<PFN>(&T_PatCacheLoadBMF1BPP_GLINT));
    for (ULONG i = 1; i < 5; ++i)
      Set(ppdev, &f.apfnPatCacheLoad[i], reinterpret_cast<PFN>(&T_PatCacheLoadBMF_GLINT));
    SET_SLOT(ppdev, pfnBrushRealize, bBrushRealize_S3);
    Clear(ppdev, &f.pfnSpare36);
    ppdev->flFlags1 |= FLAGS1_GLINT_FAMILY;
  }

  // 2. Punt flags.
  vPuntFlagsInitialize(ppdev);

  // 3. Rectangles and the clip rectangle; nothing further on a board of no
  //    GLINT family.
  if (!bRectFunctionPointerInitialize(ppdev)) return FALSE;

  // 4. Blits.
  bBlitFunctionPointerInitialize(ppdev);

  // 5. Vertical blank and FIFO.
  bVBlankFunctionPointerInitialize(ppdev);
  bFifoFunctionPointerInitialize(ppdev);

  // 6. Pointer and overlay.
  bPaletteFunctionsInitialize(ppdev);

  // 7. Text and strips.
  if (!bTextFunctionPointerInitialize(ppdev) || !bStripsFunctionPointerInitialize(ppdev)) return FALSE;

  // 8. Lines, strokes, stretches.
  bLineFunctionPointerInitialize(ppdev);
  bStretchFunctionPointerInitialize(ppdev);

  // 9. DirectDraw, the GDI command stream, the OpenGL escape.
  bDirectDrawFunctionPointerInitialize(ppdev);
  bGdiDmaFunctionPointerInitialize(ppdev);
  bICDFunctionPointerInitialize_GL(ppdev);
  return TRUE;
}

VOID T_FlushpDev_GLINT(PDEV* ppdev) {
  if (ppdev->fn.pfnSync) ppdev->fn.pfnSync(ppdev);
}

VOID T_FlushRegCache_NOP(PDEV*) {}

// The S3 engine's scissor: four writes of the multifunction-control
// register, index in the top nibble, a 12-bit coordinate below it, from the
// memory rectangle (its bottom and right edges inclusive).
constexpr USHORT kS3MultifunctionCtrl = 0xBEE8;
constexpr USHORT kS3ScissorTop = 0x1000, kS3ScissorLeft = 0x2000, kS3ScissorBottom = 0x3000,
                 kS3ScissorRight = 0x4000, kS3Coord = 0x0FFF;

static void vS3ScissorWords(const PDEV* ppdev, USHORT aus[4]) {
  const RECTL& r = ppdev->rclMemory;
  auto c = [](LONG v) { return static_cast<USHORT>(v < 0 ? 0 : v > kS3Coord ? kS3Coord : v); };
  aus[0] = kS3ScissorTop | c(r.top);
  aus[1] = kS3ScissorLeft | c(r.left);
  aus[2] = kS3ScissorBottom | c(r.bottom - 1);
  aus[3] = kS3ScissorRight | c(r.right - 1);
}

// Through the engine's I/O ports.
VOID T_FlushRegCache_S3(PDEV* ppdev) {
  if (!ppdev || !ppdev->pvIoBase) return;
  USHORT aus[4];
  vS3ScissorWords(ppdev, aus);
  auto* port = reinterpret_cast<PUSHORT>(static_cast<PUCHAR>(ppdev->pvIoBase) + kS3MultifunctionCtrl);
  for (USHORT w : aus) WRITE_PORT_USHORT(port, w);
}

// Through the engine's memory-mapped registers.
VOID T_FlushRegCache_S3ALT(PDEV* ppdev) {
  if (!ppdev || !ppdev->pvRegisterBase) return;
  USHORT aus[4];
  vS3ScissorWords(ppdev, aus);
  auto* reg = reinterpret_cast<PUSHORT>(static_cast<PUCHAR>(ppdev->pvRegisterBase) + kS3MultifunctionCtrl);
  for (USHORT w : aus) WRITE_REGISTER_USHORT(reg, w);
}

BOOL bTrivialAcceptTest(const RECTL* prclOuter, const RECTL* prclInner) {
  if (!prclOuter || !prclInner) return FALSE;
  return prclInner->left >= prclOuter->left && prclInner->top >= prclOuter->top &&
         prclInner->right <= prclOuter->right && prclInner->bottom <= prclOuter->bottom;
}

// The next FIFO wait reads the chip's free count.
VOID T_FifoStatusGet_NOP(PDEV* ppdev) { ppdev->lFifoFree = 0; }

BOOL bFifoBusy_GL(PDEV* ppdev, ULONG n) {
  if (!ppdev->pbs->EngineSynchronization || ppdev->GdiDma.bActive) return FALSE;
  const LONG want = n > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<LONG>(n);
  if (ppdev->lFifoFree < want) {
    const ULONG space = T_GLintCtrlRegRead(ppdev, GLINT_IN_FIFO_SPACE);
    ppdev->lFifoFree = space > ppdev->ulFifoReserve ? static_cast<LONG>(space - ppdev->ulFifoReserve) : 0;
  }
  return ppdev->lFifoFree < want;
}

// A wait, not a test: after it the engine is idle. The word of an
// outstanding Sync stays as it is, so that the full sync first reads that
// Sync back and the new one is not taken for it.
BOOL bEngineBusy_GL(PDEV* ppdev) {
  vSync_GL(ppdev);
  return FALSE;
}

PFN pfnSlotEntry(const PDEV* ppdev, ULONG ulEntry) {
  if (!ppdev || ulEntry >= TROVAD_SLOT_ENTRIES) return nullptr;
  PFN entries[TROVAD_SLOT_ENTRIES];
  static_assert(sizeof entries == sizeof(FNSLOTS));
  __builtin_memcpy(entries, &ppdev->fn, sizeof entries);
  return entries[ulEntry];
}
