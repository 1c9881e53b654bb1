// What the screen shows without drawing: the depth at which the GLINT reads
// the frame buffer, which of two display buffers is scanned out, which half
// of an 8-bit pixel is visible, the RAMDAC's overlay planes and the host
// processor's family for the drawing code. Scan-out changes that must happen in the
// vertical blank go to the miniport's interrupt routine through the
// InterruptCmdBuf when the DMA queue runs; otherwise the registers are
// written directly or through the chip's frame-blank suspend tag.
#include <cstring>

#include "gfxhw.h"
#include "x86cpu.h"
#include "trovad.h"

namespace {

// The display buffer shown: PERMEDIA-class screen base (GLINT_VTG_BASE),
// bit 3 of the serial clock register, or display select 0 or 1.
constexpr ULONG kSerialClockBuffer = 0x8;

// Tag 0x18F values.
constexpr ULONG kFlipRowEnable = 0x80000000;
constexpr ULONG kFlipDbBase = 0x4010000, kFlipDbNoWait = 1u << 30;
constexpr ULONG kFlipWaitCode = 2, kFlipNoWaitCode = 3, kFlipCodeShift = 21, kFlipShift = 9;

// RAMDAC types of GlintInfo.
constexpr ULONG kRamdacRgb526 = 2, kRamdacRgb624 = 6, kRamdacRgb640 = 7;
constexpr ULONG kTrueColour = 0xFFFFFF;
constexpr ULONG kOverlayWriteMask = 0xFF000000, kColourWriteMask = 0x00FFFFFF, kWriteMaskAll = 0xFFFFFFFF;
constexpr ULONG kOverlayKeyShift = 24;
constexpr ULONG kRopPatCopy = 0xF0F0;
constexpr ULONG kOverlayPaletteWhite = 0x00FFFFFF, kOverlayPaletteEntries = 256;

// A pending vertical-blank action is waited for at most this many line
// counter reads before a new one is refused.
constexpr ULONG kActionWaitPolls = GLINT_POLL_LIMIT;

// CPUID.
constexpr ULONG kCpuFamily5 = 5, kCpuFamily6 = 6;

GlintInfo* Gli(PDEV* ppdev) { return ppdev ? ppdev->pGLInfo : nullptr; }
bool bPermediaClass(PDEV* ppdev) { return ppdev->flChipClass & CC_PERMEDIA_CLASS; }
bool bHasGamma(PDEV* ppdev) { return ppdev->pulBoardStatus && (*ppdev->pulBoardStatus & GBS_GAMMA); }
bool bQueueActive(PDEV* ppdev) { return ppdev->pulBoardStatus && (*ppdev->pulBoardStatus & GBS_QUEUE); }
ULONG ulRamdacType(PDEV* ppdev) { return Gli(ppdev) ? Gli(ppdev)->aulDeviceInfo[GLDI_RAMDAC] : 0; }

// Hands a scan-out change to the interrupt routine for the next vertical
// retrace. A change still pending from earlier in the frame is waited for
// first (reading the line counter lets the frame pass), so that it is
// neither overwritten nor lost; FALSE when it never completes.
BOOL bQueueVBlankAction(PDEV* ppdev, ULONG ulAction) {
  InterruptCmdBuf* picb = Gli(ppdev)->pInterruptCmdBuf;
  if (!picb) return FALSE;
  if (!bPollUntil([&] { return !(__atomic_load_n(&picb->lFlags, __ATOMIC_ACQUIRE) & ICB_FLAG_ACTION); },
                  [&] { (void)T_GLintCtrlRegRead(ppdev, GLINT_VTG_LINE_NUMBER); }, kActionWaitPolls))
    return FALSE;
  // The words first, then the interrupt: the routine never sees half a
  // request.
  picb->ulAction = ulAction;
  __atomic_fetch_or(&picb->lFlags, ICB_FLAG_ACTION, __ATOMIC_RELEASE);
  T_GLintCtrlRegWrite(ppdev, GLINT_INT_FLAGS, GLINT_INT_RETRACE);
  T_GLintCtrlRegWrite(ppdev, GLINT_INT_ENABLE, T_GLintCtrlRegRead(ppdev, GLINT_INT_ENABLE) | GLINT_INT_RETRACE);
  return TRUE;
}

// The back screen buffer's flip row (0: the buffer cannot be flipped to).
ULONG ulBackFlipRow(PDEV* ppdev) {
  const ScreenBuffer* psb = ppdev->psbCurrentBack ? ppdev->psbCurrentBack : &ppdev->hb.sbBack;
  return ulCalcFlipRow(ppdev, POINTL{psb->rcl.left, psb->rcl.top});
}

}  // namespace

VOID vGlintChangeFBDepth(PDEV* ppdev, LONG lShift) {
  GlintInfo* gli = Gli(ppdev);
  if (!gli || lShift < 0 || (lShift > 2 && lShift != 4)) return;
  const ULONG depth = lShift == 4 ? 3 : static_cast<ULONG>(lShift);
  gli->ulReadMode = gli->aulDepth[depth][0];
  gli->ulDepthShift = static_cast<ULONG>(lShift);
  if (ppdev->flChipClass & CC_300SX) {
    bGLintDmaWaitComplete(ppdev);
    T_GLintSync(ppdev);
    const ULONG m = T_GLintCtrlRegRead(ppdev, GLINT_FB_MODE_SEL) & ~6u;
    T_GLintCtrlRegWrite(ppdev, GLINT_FB_MODE_SEL, m | gli->aulDepth[depth][1]);
  } else if (ppdev->flChipClass & (CC_500TX | CC_MX)) {
    vGlintRegWriteWaited(ppdev, GLTAG_PIXEL_SIZE, 2 - (depth < 2 ? depth : 2));
  } else if (bPermediaClass(ppdev)) {
    vGlintRegWriteWaited(ppdev, GLTAG_FB_READ_PIXEL, static_cast<ULONG>(lShift));
  }
}

BOOL bGlintSelectHWBuffer(PDEV* ppdev, ULONG n, BOOL bWait) {
  GlintInfo* gli = Gli(ppdev);
  if (!gli || n > 1 || (n == 1 && !gli->aulDisplayBufferOffset[1])) return FALSE;
  const ULONG flags = gli->flFlags;
  if (bPermediaClass(ppdev)) {
    // The screen base counts 8-byte units; a pixel of no power-of-two size
    // has no such offset.
    if (ppdev->lPixelShift < 0 || ppdev->lPixelShift > 2) return FALSE;
    const ULONG value = gli->aulDisplayBufferOffset[n] >> (3 - ppdev->lPixelShift);
    if ((ppdev->flChipClass & CC_PERMEDIA2) || bWait) {
      bGLintDmaWaitComplete(ppdev);
      vGlintRegWriteWaited(ppdev, GLTAG_SUSPEND_UNTIL_FRAME_BLANK, value);
    } else {
      bGLintDmaWaitComplete(ppdev);
      T_GLintSync(ppdev);
      T_GLintCtrlRegWrite(ppdev, GLINT_VTG_BASE, value);
    }
  } else if (!(flags & (GLI_DOUBLE_BUFFER_WORD | GLI_DOUBLE_BUFFERED2))) {
    ULONG row = 0;
    if (n == 1) {
      // Without a flip row the chip cannot show the second buffer.
      row = ulBackFlipRow(ppdev);
      if (!row) return FALSE;
    }
    bGLintDmaWaitComplete(ppdev);
    vGlintRegWriteWaited(ppdev, GLTAG_SUSPEND_UNTIL_FRAME_BLANK, row | kFlipRowEnable);
  } else if (!bHasGamma(ppdev) && ((ppdev->flChipClass & CC_300SX) || ((ppdev->flChipClass & CC_DUAL) && bWait))) {
    T_GLintSync(ppdev);
    if (bQueueActive(ppdev)) {
      if (!bQueueVBlankAction(ppdev, n ? ICB_ACTION_SHOW_BUFFER_1 : ICB_ACTION_SHOW_BUFFER_0)) return FALSE;
    } else if (flags & GLI_DOUBLE_BUFFERED2) {
      const ULONG v = T_GLintCtrlRegRead(ppdev, GLINT_VTG_SERIAL_CLK) & ~kSerialClockBuffer;
      T_GLintCtrlRegWrite(ppdev, GLINT_VTG_SERIAL_CLK, v | (n ? kSerialClockBuffer : 0));
    } else {
      T_GLintCtrlRegWrite(ppdev, GLINT_DISPLAY_SELECT, n);
    }
  } else {
    const ULONG value = (flags & GLI_DOUBLE_BUFFER_WORD)
                            ? (n | (bWait ? 0 : kFlipDbNoWait) | kFlipDbBase)
                            : (n | (bWait ? kFlipWaitCode : kFlipNoWaitCode) << kFlipCodeShift) << kFlipShift;
    if (!bHasGamma(ppdev)) bGLintDmaWaitComplete(ppdev);
    vGlintRegWriteWaited(ppdev, GLTAG_SUSPEND_UNTIL_FRAME_BLANK, value);
  }
  ppdev->ulDisplayBuffer = n;
  return TRUE;
}

BOOL bGlintSelectCSBuffer(PDEV* ppdev, ULONG n) {
  GlintInfo* gli = Gli(ppdev);
  if (!gli || !(gli->flFlags & GLI_COLOUR_SPACE) || n > 1) return FALSE;
  const ULONG dac = ulRamdacType(ppdev);
  const bool queue = (bQueueActive(ppdev) && !(ppdev->flChipClass & (CC_500TX | CC_MX))) || dac == kRamdacRgb526 ||
                     dac == kRamdacRgb624;
  ppdev->ulColorSpaceBuffer = n;
  if (!queue) return FALSE;
  return bQueueVBlankAction(ppdev, n ? ICB_ACTION_PIXEL_MASK_HIGH : ICB_ACTION_PIXEL_MASK_LOW);
}

ULONG bGlintSetOverlayMode(PDEV* ppdev, ULONG ulOn, ULONG ulKey) {
  GlintInfo* gli = Gli(ppdev);
  const ULONG dac = ulRamdacType(ppdev);
  if (!gli || ppdev->flColorMaskUnion != kTrueColour ||
      (dac != kRamdacRgb526 && dac != kRamdacRgb624 && dac != kRamdacRgb640))
    return 0;
  const bool on = ulOn & 1;
  // Switching on needs the overlay fill and a RAMDAC that switches the
  // planes; without them nothing is changed.
  if (on && (!ppdev->fn.pfnRectDrawSingle || !ppdev->fn.pfnSetOverlayMode ||
             ppdev->fn.pfnSetOverlayMode == bSetOverlayMode_NOP))
    return 0;
  gli->ulOverlayMode = on ? 1 : 0;
  ppdev->ulOverlayKey = ulKey << kOverlayKeyShift;
  const LONG lEntry = lGlintCurrentContext(ppdev->ulBoard);
  if (lEntry != gli->l2DContext) vGlintSwitchContext(ppdev, gli->l2DContext);

  ULONG result = TRUE;
  if (on) {
    ppdev->ulDoubleWrite = 0;
    gli->ulCurrentWriteMask = kOverlayWriteMask;
    vGlintRegWriteWaited(ppdev, GLTAG_FB_HW_WRITE_MASK, gli->ulCurrentWriteMask);
    const LONG w = ppdev->rclMemory.right - ppdev->rclMemory.left;
    LONG h = ppdev->rclMemory.bottom - ppdev->rclMemory.top;
    if (bOption(ppdev, GFX_OPT_DOUBLE_BUFFER)) h *= 2;
    RECTL all{0, 0, w, h};
    result = bRectDrawMemory_GL(ppdev, &all, ppdev->ulOverlayKey, kRopPatCopy);
    gli->ulCurrentWriteMask = kColourWriteMask;
    ppdev->ulOverlayFlag = 1;
    ppdev->fn.pfnSetOverlayMode(ppdev, TRUE, ulKey);
    ULONG clut[1 + kOverlayPaletteEntries];
    auto* pclut = reinterpret_cast<VIDEO_CLUT*>(clut);
    pclut->NumEntries = kOverlayPaletteEntries;
    pclut->FirstEntry = 0;
    for (ULONG i = 1; i <= kOverlayPaletteEntries; ++i) clut[i] = kOverlayPaletteWhite;
    bGlintLoadOverlayPalette(ppdev, pclut, sizeof clut);
  } else {
    ppdev->ulOverlayFlag = 0;
    if (ppdev->fn.pfnSetOverlayMode) ppdev->fn.pfnSetOverlayMode(ppdev, FALSE, ulKey);
    gli->ulCurrentWriteMask = kWriteMaskAll;
  }
  // Every register context of the GDI side carries the new mask.
  gli->ulGdiWriteMask = gli->ulCurrentWriteMask;
  vGlintRegWriteWaited(ppdev, GLTAG_FB_HW_WRITE_MASK, gli->ulGdiWriteMask);
  T_GLintCtrlRegWrite(ppdev, GLINT_FB_GC_COLOR_MASK, gli->ulGdiWriteMask);
  if (lEntry != gli->l2DContext) vGlintSwitchContext(ppdev, lEntry);
  return result;
}

VOID vGetHostCpuId(PDEV* ppdev) {
  GlintInfo* gli = Gli(ppdev);
  if (!gli) return;
  gli->ulHostCpuFamily = 0;
  gli->ulCpuIdFlag = 0;
  try {
    if (!X86ToggleEflagsId()) return;
    const ULONG family = (X86CpuidEax(1) >> 8) & 0xF;
    if (family == kCpuFamily5 || family > kCpuFamily6) gli->ulHostCpuFamily = kCpuFamily5;
    if (family == kCpuFamily6) gli->ulHostCpuFamily = kCpuFamily6;
    gli->ulCpuIdFlag = family >= kCpuFamily5 ? 1 : 0;
  } catch (const X86Exception&) {
    gli->ulCpuIdFlag = 0;
  }
}
