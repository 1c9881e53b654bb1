// The OpenGL extension record of a PDEV: built at surface enable with the
// 3-D (and on the 300SX the blit) register context and their first
// values, the registry switches and the pixel formats; torn down at
// surface disable with every render context and window. Also the DMA
// buffers of render contexts and of texture downloads.
#include <cstring>

#include "glext.h"
#include "drawables.h"
#include "oglwindow.h"

namespace {

// Owner key of a DMA buffer whose client mapping could not be undone: the
// buffer stays out of the pool, and no render context can own it.
constexpr ULONG kDeadMappingKey = 0x44454144;  // "DEAD"

constexpr ULONG kTag11F = 0x11F, kTag15B = 0x15B, kTag1E0 = 0x1E0;

// The 3-D context's tags: the common head, then the chip's tail; the last
// tag (BroadcastMask) only with a set-up chip.
constexpr ULONG kHead3D[] = {GLTAG_RASTERIZER_MODE, GLTAG_SCISSOR_MODE, GLTAG_SCREEN_SIZE,
                             GLTAG_AREA_STIPPLE_MODE, GLTAG_LINE_STIPPLE_MODE, GLTAG_WINDOW_ORIGIN,
                             GLTAG_TEXTURE_COLOR_MODE, GLTAG_FOG_MODE, GLTAG_COLOR_DDA_MODE,
                             GLTAG_ALPHA_TEST_MODE, GLTAG_ANTIALIAS_MODE, GLTAG_LB_WINDOW_BASE, GLTAG_WINDOW,
                             GLTAG_STENCIL_MODE, GLTAG_DEPTH_MODE, GLTAG_FB_WINDOW_BASE, GLTAG_ALPHA_BLEND_MODE,
                             GLTAG_DITHER_MODE, GLTAG_FB_SOFTWARE_WRITE_MASK, GLTAG_LOGICAL_OP_MODE,
                             GLTAG_FB_HW_WRITE_MASK, GLTAG_STATISTIC_MODE};
constexpr ULONG kTail300SX[] = {GLTAG_DELTA_MODE, GLTAG_BROADCAST_MASK};
constexpr ULONG kTail500TX[] = {GLTAG_TEXTURE_READ_MODE, GLTAG_TEXTURE_ADDRESS_MODE, GLTAG_PIXEL_SIZE,
                                GLTAG_FB_FAST_FILL_SELECT, GLTAG_SCANLINE_OWNERSHIP, GLTAG_ROUTER_MODE,
                                GLTAG_DELTA_MODE, GLTAG_BROADCAST_MASK};
constexpr ULONG kTailMX[] = {GLTAG_TEXTURE_READ_MODE, GLTAG_TEXTURE_ADDRESS_MODE, GLTAG_PIXEL_SIZE,
                             GLTAG_FB_FAST_FILL_SELECT, GLTAG_SCANLINE_OWNERSHIP, GLTAG_ROUTER_MODE, kTag11F,
                             GLTAG_DELTA_MODE, GLTAG_BROADCAST_MASK};
constexpr ULONG kTailPermedia[] = {GLTAG_PM_TEXTURE_READ_MODE, GLTAG_TEXTURE_DATA_FORMAT,
                                   GLTAG_TEXTURE_ADDRESS_MODE, GLTAG_FB_READ_PIXEL, kTag15B, kTag1E0,
                                   GLTAG_DELTA_MODE, GLTAG_BROADCAST_MASK};
constexpr ULONG kBltTags[] = {GLTAG_DX_DOM, GLTAG_DX_SUB, GLTAG_DY, GLTAG_SCISSOR_MODE, GLTAG_SCREEN_SIZE,
                              GLTAG_AREA_STIPPLE_MODE, GLTAG_LINE_STIPPLE_MODE, GLTAG_WINDOW_ORIGIN,
                              GLTAG_TEXTURE_COLOR_MODE, GLTAG_FOG_MODE, GLTAG_COLOR_DDA_MODE, GLTAG_ALPHA_TEST_MODE,
                              GLTAG_ANTIALIAS_MODE, GLTAG_LB_READ_MODE, GLTAG_WINDOW, GLTAG_STENCIL_MODE,
                              GLTAG_DEPTH_MODE, GLTAG_LB_WRITE_MODE, GLTAG_FB_READ_MODE, GLTAG_FB_SOURCE_OFFSET,
                              GLTAG_FB_PIXEL_OFFSET, GLTAG_FB_WINDOW_BASE, GLTAG_ALPHA_BLEND_MODE,
                              GLTAG_DITHER_MODE, GLTAG_FB_SOFTWARE_WRITE_MASK, GLTAG_FB_HW_WRITE_MASK,
                              GLTAG_LOGICAL_OP_MODE, GLTAG_FB_WRITE_MODE, GLTAG_STATISTIC_MODE, GLTAG_DELTA_MODE,
                              GLTAG_BROADCAST_MASK};
static_assert(sizeof(kHead3D) / 4 == 22 && sizeof(kBltTags) / 4 == 31);

template <size_t N>
ULONG Append(ULONG* pul, ULONG c, const ULONG (&tags)[N]) {
  for (ULONG t : tags) pul[c++] = t;
  return c;
}

bool SetUpChip(PDEV* ppdev) {
  GlintInfo* gli = ppdev->pGLInfo;
  return gli && (gli->aulDeviceInfo[GLDI_DELTA] || gli->aulDeviceInfo[GLDI_GAMMA]);
}

bool Dual(PDEV* ppdev) { return (ppdev->flChipClass & CC_DUAL) != 0; }

VOID Write(PDEV* ppdev, ULONG ulTag, ULONG ulValue) { vGlintRegWriteWaited(ppdev, ulTag, ulValue); }

VOID WriteZeros(PDEV* ppdev, std::initializer_list<ULONG> tags) {
  for (ULONG t : tags) Write(ppdev, t, 0);
}

// The board's part of the desktop: its own mode's screen (the desktop is
// larger on a desktop of several boards).
ULONG BoardWidth(PDEV* ppdev) { return ppdev->vmi.VisScreenWidth; }
ULONG BoardHeight(PDEV* ppdev) { return ppdev->vmi.VisScreenHeight; }

ULONG DefaultWriteMask(PDEV* ppdev) { return ppdev->pGLInfo ? ppdev->pGLInfo->ulGdiWriteMask : 0xFFFFFFFFu; }

// The pixel-size code of the desktop: 0, 1, 2 for 8, 16, 32 bits.
LONG PixelSizeCode(PDEV* ppdev) { return wgl_GetcPelSize(ppdev->ulBitsPerPixel); }

// Frees what bEnableGlintExt built, in the reverse order.
VOID Unwind(PDEV* ppdev, bool bTexture) {
  GlintExtInfo* ext = ppdev->pGlintExt;
  if (!ext) return;
  if (bTexture) {
    DeleteGlobalTMapState(ppdev);
    bDelGlintMemoryManager(ppdev);
  }
  if (ext->l3DContext >= 0) vGlintFreeContext(ppdev, ext->l3DContext);
  if (ext->lBltContext >= 0) vGlintFreeContext(ppdev, ext->lBltContext);
  if (ext->pPfd) EngFreeMem(ext->pPfd);
  if (ext->pvTexBuffer) EngFreeMem(ext->pvTexBuffer);
  if (ext->pvScratch) EngFreeMem(ext->pvScratch);
  EngFreeMem(ext);
  ppdev->pGlintExt = nullptr;
}

// Back to the GDI register context once the extension's contexts are set.
VOID BackTo2D(PDEV* ppdev) {
  if (ppdev->pGLInfo && ppdev->pGLInfo->l2DContext >= 0) vGlintSwitchContext(ppdev, ppdev->pGLInfo->l2DContext);
}

}  // namespace

ULONG ulGlintChipCode(PDEV* ppdev) {
  const GlintInfo* gli = ppdev ? ppdev->pGLInfo : nullptr;
  // The state block keeps the internal code.
  const ULONG chip = gli ? gli->aulDeviceInfo[GLDI_CHIP] : 0;
  switch (chip) {
    case GLCHIP_300SX:
    case GLCHIP_500TX:
    case GLCHIP_PERMEDIA:
    case GLCHIP_MX:
    case GLCHIP_PERMEDIA2:
      return chip;
    default:
      return 0;
  }
}

ULONG ulGlint3DContextTags(PDEV* ppdev, ULONG* pulTags) {
  ULONG c = Append(pulTags, 0, kHead3D);
  switch (ulGlintChipCode(ppdev)) {
    case GLCHIP_300SX:
      c = Append(pulTags, c, kTail300SX);
      break;
    case GLCHIP_500TX:
      c = Append(pulTags, c, kTail500TX);
      break;
    case GLCHIP_MX:
      c = Append(pulTags, c, kTailMX);
      break;
    case GLCHIP_PERMEDIA:
    case GLCHIP_PERMEDIA2:
      c = Append(pulTags, c, kTailPermedia);
      break;
    default:
      return 0;
  }
  return SetUpChip(ppdev) ? c : c - 1;
}

BOOL InitialiseGlintExtContext(PDEV* ppdev, LONG) {
  GlintInfo* gli = ppdev->pGLInfo;
  const ULONG chip = ulGlintChipCode(ppdev);
  T_GLintCtrlRegWrite(ppdev, GLINT_DMA_CONTROL, 0);
  if (SetUpChip(ppdev)) {
    Write(ppdev, GLTAG_DELTA_MODE, 0);
    if (Dual(ppdev)) Write(ppdev, GLTAG_BROADCAST_MASK, gli->aulBroadcastMask[0]);
  }
  if (ppdev->GLINT_CAPS & GLINT_CAPS_SCANLINE_INTERLEAVE) UpdateScanLineOwnership(ppdev, 0);
  Write(ppdev, GLTAG_RASTERIZER_MODE, 0);
  Write(ppdev, GLTAG_SCREEN_SIZE, (BoardHeight(ppdev) << 16) | (BoardWidth(ppdev) & 0xFFFF));
  Write(ppdev, GLTAG_FB_SOFTWARE_WRITE_MASK, DefaultWriteMask(ppdev));
  Write(ppdev, GLTAG_FB_HW_WRITE_MASK, DefaultWriteMask(ppdev));
  WriteZeros(ppdev, {GLTAG_COLOR_DDA_MODE, GLTAG_STENCIL_MODE, GLTAG_DEPTH_MODE, GLTAG_ALPHA_TEST_MODE,
                     GLTAG_SCISSOR_MODE, GLTAG_FB_WRITE_MODE, GLTAG_LOGICAL_OP_MODE, GLTAG_TEXTURE_COLOR_MODE,
                     GLTAG_FOG_MODE, GLTAG_ANTIALIAS_MODE, GLTAG_WINDOW, GLTAG_ALPHA_BLEND_MODE,
                     GLTAG_DITHER_MODE, GLTAG_LB_WRITE_MODE, GLTAG_STATISTIC_MODE, GLTAG_AREA_STIPPLE_MODE,
                     GLTAG_LINE_STIPPLE_MODE});
  if (chip == GLCHIP_500TX || chip == GLCHIP_MX) {
    WriteZeros(ppdev, {GLTAG_FB_FAST_FILL_SELECT, GLTAG_ROUTER_MODE, GLTAG_TEXTURE_READ_MODE,
                       GLTAG_TEXTURE_ADDRESS_MODE});
  } else if (chip == GLCHIP_PERMEDIA || chip == GLCHIP_PERMEDIA2) {
    WriteZeros(ppdev, {GLTAG_PM_TEXTURE_READ_MODE, GLTAG_TEXTURE_ADDRESS_MODE, GLTAG_TEXTURE_DATA_FORMAT, kTag1E0});
  } else {
    return TRUE;
  }
  return InitPixelSizeRegs(ppdev) > 0;
}

BOOL InitialiseGlintExtBltContext(PDEV* ppdev, LONG) {
  GlintInfo* gli = ppdev->pGLInfo;
  GlintExtInfo* ext = ppdev->pGlintExt;
  if (SetUpChip(ppdev)) {
    Write(ppdev, GLTAG_DELTA_MODE, 0);
    if (Dual(ppdev)) Write(ppdev, GLTAG_BROADCAST_MASK, gli->aulBroadcastMask[0]);
  }
  Write(ppdev, GLTAG_FB_SOFTWARE_WRITE_MASK, DefaultWriteMask(ppdev));
  Write(ppdev, GLTAG_FB_HW_WRITE_MASK, DefaultWriteMask(ppdev));
  WriteZeros(ppdev, {GLTAG_COLOR_DDA_MODE, GLTAG_STENCIL_MODE, GLTAG_DEPTH_MODE, GLTAG_ALPHA_TEST_MODE});
  Write(ppdev, GLTAG_SCISSOR_MODE, 2);
  WriteZeros(ppdev, {GLTAG_TEXTURE_COLOR_MODE, GLTAG_FOG_MODE, GLTAG_ANTIALIAS_MODE, GLTAG_WINDOW,
                     GLTAG_ALPHA_BLEND_MODE, GLTAG_DITHER_MODE, GLTAG_LB_WRITE_MODE, GLTAG_LB_READ_MODE});
  Write(ppdev, GLTAG_SCREEN_SIZE, (BoardHeight(ppdev) << 16) | (BoardWidth(ppdev) & 0xFFFF));
  WriteZeros(ppdev, {GLTAG_STATISTIC_MODE, GLTAG_AREA_STIPPLE_MODE, GLTAG_LINE_STIPPLE_MODE, GLTAG_LOGICAL_OP_MODE,
                     GLTAG_WINDOW_ORIGIN, GLTAG_FB_WINDOW_BASE, GLTAG_FB_PIXEL_OFFSET});
  Write(ppdev, GLTAG_FB_READ_MODE, gli->ulReadMode | 0x200);
  Write(ppdev, GLTAG_FB_WRITE_MODE, gli->ulWriteMode);
  Write(ppdev, GLTAG_DX_DOM, 0);
  Write(ppdev, GLTAG_DX_SUB, 0);
  Write(ppdev, GLTAG_DY, 0x10000);
  // The source offset starts as the pixel offset of the back display
  // buffer of the current screen buffer (only pair 0 exists), where the
  // swap copies from; the fast copy needs it in units of 4 (8 bpp) or 2
  // (16 bpp) pixels on a screen whose width is a multiple of 128 or 64.
  ULONG b = ext->aulDisplayBufferOffset[1];
  const ULONG width = BoardWidth(ppdev);
  ext->pfnCopyBlt = vGlintCopyBltNativeExt;
  if (ppdev->ulBitsPerPixel == 8 && width % 128 == 0 && b % 4 == 0) {
    ext->pfnCopyBlt = vGlintCopyBltFastExt;
    b /= 4;
  } else if (ppdev->ulBitsPerPixel == 16 && width % 64 == 0 && b % 2 == 0) {
    ext->pfnCopyBlt = vGlintCopyBltFastExt;
    b /= 2;
  }
  Write(ppdev, GLTAG_FB_SOURCE_OFFSET, b);
  const ULONG chip = ulGlintChipCode(ppdev);
  if (chip == GLCHIP_300SX) {
    bGLintDmaWaitComplete(ppdev);
    if (Dual(ppdev)) Write(ppdev, GLTAG_BROADCAST_MASK, 3);
    T_GLintSync(ppdev);
    if (Dual(ppdev)) Write(ppdev, GLTAG_BROADCAST_MASK, T_GLintGetBroadcastMask(ppdev));
    const LONG c = PixelSizeCode(ppdev);
    const ULONG m = T_GLintCtrlRegRead(ppdev, GLINT_FB_MODE_SEL);
    T_GLintCtrlRegWrite(ppdev, GLINT_FB_MODE_SEL, T_ModifyMaskValue(gli->aulDepth[c >= 0 ? c : 0][1], m, 6u));
  } else if (chip == GLCHIP_500TX || chip == GLCHIP_MX) {
    Write(ppdev, GLTAG_PIXEL_SIZE, 0);
  }
  return TRUE;
}

BOOL bEnableGlintExt(PDEV* ppdev) {
  if (!ppdev || !ppdev->pGLInfo) return FALSE;
  if (ppdev->pGlintExt) return TRUE;
  GlintInfo* gli = ppdev->pGLInfo;
  auto* ext = static_cast<GlintExtInfo*>(EngAllocMem(FL_ZERO_MEMORY, sizeof(GlintExtInfo), ulAllocTag));
  if (!ext) return FALSE;
  ppdev->pGlintExt = ext;
  ext->l3DContext = -1;
  ext->lBltContext = -1;
  ppdev->psbCurrent = &ppdev->sbFront;
  ppdev->psbCurrentBack = &ppdev->hb.sbBack;

  // Display buffers. Buffer 1's place counts in lines of the board's own
  // screen (on a desktop of several boards the desktop is wider).
  const ULONG width = static_cast<ULONG>(ppdev->sbFront.rcl.right - ppdev->sbFront.rcl.left);
  ext->ulScreenBufferIndex = 0;
  ext->ulDisplayBufferWord = gli->ulDisplayBufferLineOffset;
  ext->aulDisplayBufferOffset[0] = gli->aulDisplayBufferOffset[0];
  ext->aulDisplayBufferOffset[1] = gli->aulDisplayBufferOffset[1];
  if (width) {
    ext->xDisplayBuffer1 = ext->aulDisplayBufferOffset[1] % width;
    ext->yDisplayBuffer1 = ext->aulDisplayBufferOffset[1] / width;
    if (ppdev->GLINT_CAPS & GLINT_CAPS_SCANLINE_INTERLEAVE) ext->yDisplayBuffer1 *= 2;
  }

  // The register contexts.
  ULONG tags[40];
  const ULONG c3D = ulGlint3DContextTags(ppdev, tags);
  if (!c3D) {
    Unwind(ppdev, false);
    return FALSE;
  }
  const ULONG chip = ulGlintChipCode(ppdev);
  if (chip == GLCHIP_300SX) {
    const ULONG cBlt = SetUpChip(ppdev) ? 31u : 30u;
    ext->lBltContext = GlintAllocateNewContext(ppdev, kBltTags, cBlt, 0, 0);
    if (ext->lBltContext < 0) {
      Unwind(ppdev, false);
      return FALSE;
    }
    vGlintSwitchContext(ppdev, ext->lBltContext);
    InitialiseGlintExtBltContext(ppdev, ext->lBltContext);
  } else {
    ext->pfnCopyBlt = vGlintCopyBltNativeExt;
  }
  ext->l3DContext = GlintAllocateNewContext(ppdev, tags, c3D, 0, 0);
  if (ext->l3DContext < 0) {
    BackTo2D(ppdev);
    Unwind(ppdev, false);
    return FALSE;
  }
  ext->aulTexSharing[0] = ext->aulTexSharing[1] = 0;

  // The texture manager.
  if (chip == GLCHIP_300SX) {
    ext->bTexManagerEnabled = 0;
    ext->flTexManagerState &= ~GLEXT_TM_ENABLED;
  } else {
    ext->bTexManagerEnabled = 1;
    ext->flTexManagerState |= GLEXT_TM_ENABLED;
    if (!bInitGlintMemoryManager(ppdev)) {
      BackTo2D(ppdev);
      Unwind(ppdev, false);
      return FALSE;
    }
  }
  if (!InitialiseGlobalTMapState(ppdev)) {
    BackTo2D(ppdev);
    Unwind(ppdev, true);
    return FALSE;
  }

  vGlintSwitchContext(ppdev, ext->l3DContext);
  InitialiseGlintExtContext(ppdev, ext->l3DContext);

  // Read modes, states and switches.
  ext->ulReadClipSerial = 0;
  const LONG code = PixelSizeCode(ppdev);
  const ULONG entry = code >= 0 ? static_cast<ULONG>(code) : 0;
  ext->ulFBReadMode = gli->aulDepth[entry][0];
  // The local buffer is read with the frame buffer's pitch.
  ext->ulLBReadMode = gli->aulDepth[entry][0] & 0x1FFu;
  if (ppdev->GLINT_CAPS & GLINT_CAPS_SCANLINE_INTERLEAVE) ext->ulFBReadMode |= 0x800000;
  if (Dual(ppdev)) ext->ulLBReadMode |= 0x100000;
  ext->lCSState = (gli->flFlags & GLI_COLOUR_SPACE) ? 0 : -1;
  ext->cActiveWindows = 0;
  ext->ulReserved14 = 0;
  ext->ulPlaneMode = GLEXT_PLANES_NONE_YET;
  ext->flExt = 0;
  ext->prcList = nullptr;
  ext->pWindows = nullptr;
  ext->bLBPatched = 0;
  if (BoardHeight(ppdev) % 16 == 0 && chip == GLCHIP_MX) {
    ULONG v = 1;
    if (!T_RegGetValueULong(ppdev, "ICDInterface.LBPatched", &v, 1, TAVO_KEY_SERVICE)) v = 1;
    ext->bLBPatched = v ? 1 : 0;
    if (ext->bLBPatched) ext->ulLBReadMode |= 0x80000;
  }
  ext->bDualGlintWindowMoves = 0;
  if (Dual(ppdev)) {
    ULONG v = 0;
    if (!T_RegGetValueULong(ppdev, "ICDInterface.DualGlintWindowMoves", &v, 0, TAVO_KEY_SERVICE)) v = 0;
    ext->bDualGlintWindowMoves = v ? 1 : 0;
  }
  ext->pvScratch = nullptr;
  ext->cjScratch = 0;
  ext->bUseGidClipping = 0;
  if (chip != GLCHIP_PERMEDIA && chip != GLCHIP_PERMEDIA2) {
    const ULONG def = bOption(ppdev, GFX_OPT_GAMMA) ? 1 : 0;
    ULONG v = def;
    if (!T_RegGetValueULong(ppdev, "OpenGL.UseGidClipping", &v, def, TAVO_KEY_SERVICE)) v = def;
    ext->bUseGidClipping = v ? 1 : 0;
  }
  ext->ulOpenGLBroadcastMask = Dual(ppdev) ? 3u : gli->aulBroadcastMask[0];
  ext->pfnWndObjChange = reinterpret_cast<PVOID>(&WndObjChangeProc);
  UpdateWndObjChangeProcPdev(ppdev, nullptr);

  // The pixel formats.
  ext->bEnableMark = 1;
  const ULONG formats = ulDefineExportedPixelFormats(ppdev, nullptr, 0, 0);
  ext->bEnableMark = 0;
  BackTo2D(ppdev);
  if (!formats) {
    Unwind(ppdev, true);
    return FALSE;
  }
  return TRUE;
}

VOID vDisableGlintExt(PDEV* ppdev) {
  if (!ppdev) return;
  GlintExtInfo* ext = ppdev->pGlintExt;
  if (!ext) {
    // Every register context of the board but the GDI one goes with the
    // extension, the client library's too: nothing outlives the surface.
    vGlintFreeContextsExcept(ppdev, ppdev->pGLInfo ? ppdev->pGLInfo->l2DContext : -1);
    return;
  }
  // Every render context, each without its process-end callback; a window
  // left without contexts is orphaned.
  while (RenderContext* prc = ext->prcList) {
    OglWindow* pwnd = prc->pwnd;
    if (prc->hDrvObj) EngDeleteDriverObj(prc->hDrvObj, FALSE, FALSE);
    prc->hDrvObj = nullptr;
    FreeRenderContextResources(ppdev, prc);
    if (pwnd && pwnd->ulMagic == OGLWINDOW_MAGIC && !pwnd->rcFirst.prc) {
      pwnd->ppdev = nullptr;
      pwnd->ulMagic = OGLWINDOW_MAGIC_ORPHAN;
    }
  }
  // The windows that never had a context are orphaned too: none may count
  // itself out of a record that is gone.
  for (OglWindow* pwnd = ext->pWindows; pwnd; pwnd = pwnd->pwndNext) {
    if (pwnd->ulMagic != OGLWINDOW_MAGIC) continue;
    pwnd->ppdev = nullptr;
    pwnd->ulMagic = OGLWINDOW_MAGIC_ORPHAN;
  }
  ext->pWindows = nullptr;
  ext->aulTexSharing[1] = 0;
  if (ext->l3DContext >= 0) vGlintFreeContext(ppdev, ext->l3DContext);
  if (ext->lBltContext >= 0) vGlintFreeContext(ppdev, ext->lBltContext);
  ext->l3DContext = ext->lBltContext = -1;
  DeleteGlobalTMapState(ppdev);
  bDelGlintMemoryManager(ppdev);
  if (ext->pvScratch) EngFreeMem(ext->pvScratch);
  if (ext->pvTexBuffer) EngFreeMem(ext->pvTexBuffer);
  if (ext->pPfd) EngFreeMem(ext->pPfd);
  ext->bPfdValid = 0;
  EngFreeMem(ext);
  ppdev->pGlintExt = nullptr;
  vGlintFreeContextsExcept(ppdev, ppdev->pGLInfo ? ppdev->pGLInfo->l2DContext : -1);
}

LONG SelectDMAPartition(PDEV* ppdev, RenderContext* prc) {
  if (T_GLintDMABuffersGetNumOf(ppdev) == 0) return -1;
  const ULONG key = ulRenderContextKey(prc);
  DMA_BUFFER_DESC d{};
  if (!bGLintDMABuffersAllocClient(ppdev, &d, key)) {
    prc->cSubBuffers = 0;
    return -1;
  }
  if (prc->cSubBuffers) {
    ULONG n = 0;
    if (!T_RegGetValueULong(ppdev, "GLintDMA.NumberOfSubBuffers", &n, 2, TAVO_KEY_SERVICE)) n = 0;
    if (n == 0) {
      T_GLintDMABuffersFree(ppdev, key);
      prc->cSubBuffers = 0;
      return -1;
    }
    // Taken as a signed count: negative asks for its absolute value. Every
    // count stays within the queue's capacity (the queue length is taken
    // from it), 8 without the interrupt queue, where a positive count above
    // 2 gets 2.
    const LONG l = static_cast<LONG>(n);
    const ULONG mag = l < 0 ? 0u - n : n;
    const bool queue = (ppdev->pGLInfo->flFlags & GLI_DMA_INTERRUPTS) != 0;
    if (queue) {
      n = mag > ICB_QUEUE_CAPACITY ? ICB_QUEUE_CAPACITY : mag;
    } else if (l < 0) {
      n = mag > 8 ? 8u : mag;
    } else {
      n = n > 2 ? 2u : n;
    }
    if (n < 2) n = 2;
    prc->cSubBuffers = n;
  }
  prc->pulCmdBuffer = static_cast<PULONG>(d.pvKernelAddress);
  if (prc->pulCmdBuffer && d.ulSize >= 6 * sizeof(ULONG)) {
    prc->pulCmdBuffer[1] = 0;
    prc->pulCmdBuffer[3] = 0;
    prc->pulCmdBuffer[4] = 0;
    prc->pulCmdBuffer[5] = 0;
  }
  prc->cBufferWords = d.ulSize / 4;
  prc->ulDMABusAddress = d.ulBusAddressLow;
  return T_GLintDMABuffersGetIndexOf(ppdev, key);
}

VOID vFreeDMAPartition(PDEV* ppdev, RenderContext* prc) {
  const ULONG key = ulRenderContextKey(prc);
  if (prc->ulUserMapping) {
    if (UnmapUserDMABuffer(ppdev, prc->ulUserMapping, prc->ulUserMappingIndex) != GLS_SUCCESS) {
      // Still mapped in the client: the buffer stays out of the pool under
      // a key no context can have.
      ULONG n = 0;
      DMA_BUFFER_DESC* e = DMABufferInfo ? DMABufferInfo->aDesc : nullptr;
      n = DMABufferInfo ? DMABufferInfo->cBuffers : 0;
      for (ULONG i = 0; i < n; ++i)
        if (e[i].ulOwner == key) e[i].ulOwner = kDeadMappingKey;
      prc->ulUserMapping = 0;
      return;
    }
    prc->ulUserMapping = 0;
  }
  T_GLintDMABuffersFree(ppdev, key);
}

ULONG anyFreeDMABuffers(PDEV*) {
  ULONG c = 0;
  const ULONG n = DMABufferInfo ? DMABufferInfo->cBuffers : 0;
  for (ULONG i = 0; i < n; ++i)
    if (!DMABufferInfo->aDesc[i].ulOwner && !(DMABufferInfo->aDesc[i].ulFlags & DMA_DESC_IN_USE)) ++c;
  return c;
}

LONG GetFreeDMABuffer(PDEV* ppdev, DMA_BUFFER_DESC* pDesc) {
  const ULONG n = DMABufferInfo ? DMABufferInfo->cBuffers : 0;
  for (ULONG i = 0; i < n; ++i) {
    DMA_BUFFER_DESC& e = DMABufferInfo->aDesc[i];
    if (e.ulOwner || (e.ulFlags & DMA_DESC_IN_USE) || !bGLintDMABufferClaim(ppdev, i, TAVO_DMA_CLAIM_DRIVER)) continue;
    e.ulFlags |= DMA_DESC_IN_USE;
    e.ulOwner = static_cast<ULONG>(reinterpret_cast<uintptr_t>(&e));
    if (pDesc) *pDesc = e;
    return static_cast<LONG>(i);
  }
  return -1;
}

VOID FreeDMABuffer(PDEV* ppdev, ULONG ulKey) {
  DMA_BUFFER_DESC* e = pFindDMABuffer(ppdev, ulKey);
  // Only a buffer lent to a texture download (owned by its own entry) goes
  // back here: never a render context's or the GDI stream's.
  if (!e || e->ulOwner != static_cast<ULONG>(reinterpret_cast<uintptr_t>(e))) return;
  vGLintDMABufferRelease(ppdev, static_cast<ULONG>(e - DMABufferInfo->aDesc));
  e->ulOwner = 0;
  e->ulFlags &= ~DMA_DESC_IN_USE;
}

DMA_BUFFER_DESC* pFindDMABuffer(PDEV*, ULONG ulKey) {
  const ULONG n = DMABufferInfo ? DMABufferInfo->cBuffers : 0;
  for (ULONG i = 0; i < n; ++i)
    if (DMABufferInfo->aDesc[i].ulBusAddressLow == ulKey) return &DMABufferInfo->aDesc[i];
  return nullptr;
}

BOOL bCopyGlintExtInfo(PDEV* ppdevOld, PDEV* ppdevNew) {
  GlintExtInfo* from = ppdevOld ? ppdevOld->pGlintExt : nullptr;
  GlintExtInfo* to = ppdevNew ? ppdevNew->pGlintExt : nullptr;
  if (!from || !to) return FALSE;
  to->prcList = from->prcList;
  to->pWindows = from->pWindows;
  to->cActiveWindows = from->cActiveWindows;
  to->ulPlaneMode = from->ulPlaneMode;
  for (RenderContext* prc = to->prcList; prc; prc = prc->prcNext) prc->ulMagic = RC_MAGIC_INVALID;
  for (OglWindow* pwnd = to->pWindows; pwnd; pwnd = pwnd->pwndNext) pwnd->ulMagic = OGLWINDOW_MAGIC_ORPHAN;
  // The handles go with the contexts.
  std::memcpy(to->aSlots, from->aSlots, sizeof(to->aSlots));
  to->ulNextSerial = from->ulNextSerial;
  to->cContexts = from->cContexts;
  std::memset(from->aSlots, 0, sizeof(from->aSlots));
  from->cContexts = 0;
  from->prcList = nullptr;
  from->pWindows = nullptr;
  from->cActiveWindows = 0;
  return TRUE;
}
