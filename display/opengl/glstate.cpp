// The render-context state escapes: the client's scissor, the drawing
// buffer, the plane write mask, the alpha-blend mode, the window's overlay
// layer palette, a wait for the chip, raw register pairs and one pixel read.
// Each handler takes the request (header, handle at offset 16, payload
// from offset 20) and the PDEV and answers an escape status.
#include <algorithm>
#include <cstring>

#include "glstate.h"
#include "glsubmit.h"
#include "oglwindow.h"

namespace {

constexpr ULONG kTagGroup = 16;        // pairs per FIFO-space wait of raw register data
// The two bits a 15-bit or RGB640 16-bit desktop keeps out of the write mask.
constexpr ULONG kHighBits = 0x80008000u;
constexpr ULONG kRamdacRgb640 = 7;

const ULONG* Words(const VOID* pvIn) { return static_cast<const ULONG*>(pvIn); }
ULONG Word(const VOID* pvIn, ULONG ulOffset) { return ulRequestWord(pvIn, ulOffset); }

ULONG BoardIndex(PDEV* ppdev) { return ppdev->ulBoard < TROVAD_MAX_BOARDS ? ppdev->ulBoard : 0; }

OglWindow* LiveWindow(PDEV* ppdev, OglWindow* pwnd) { return bIsLiveWindow(ppdev, pwnd) ? pwnd : nullptr; }

// The window of the escape's WNDOBJ; *plStatus gets -17 or -12 when there
// is none.
OglWindow* EscapeWindow(PVOID pvIn, PDEV* ppdev, LONG* plStatus) {
  WNDOBJ* pwo = pwoFromRequest(pvIn);
  if (!pwo) {
    *plStatus = GLS_NO_WNDOBJ;
    return nullptr;
  }
  OglWindow* pwnd = pwndFromWndObj(ppdev, pwo);
  if (!pwnd) *plStatus = GLS_BAD_WINDOW;
  return pwnd;
}

VOID LoadContext(PDEV* ppdev, const RenderContext* prc) {
  if (*ppdev->plCurrentContext != lRcContextId(prc, ppdev)) vGlintSwitchContext(ppdev, lRcContextId(prc, ppdev));
}

GlintInfo* Gli(PDEV* ppdev) { return ppdev->pGLInfo; }

// The tag of the plane write mask: the hardware mask where the board has
// one, else the software mask.
ULONG WriteMaskTag(PDEV* ppdev) {
  const GlintInfo* gli = Gli(ppdev);
  return (gli && (gli->flFlags & GLI_HW_WRITE_MASK)) ? GLTAG_FB_HW_WRITE_MASK : GLTAG_FB_SOFTWARE_WRITE_MASK;
}

// The FIFO free count after a sync: all of it, or "never wait" when the
// board set asks for no FIFO-space checks.
VOID ResetFifoCount(PDEV* ppdev) {
  ppdev->lFifoFree = (ppdev->pbs && ppdev->pbs->EngineSynchronization) ? 0 : GLINT_FIFO_NO_WAIT;
}

// The sync around a change of double write: both chips of a dual board.
VOID SyncForDoubleWrite(PDEV* ppdev) {
  bGLintDmaWaitComplete(ppdev);
  T_GLintSync(ppdev);
  ResetFifoCount(ppdev);
}

VOID Reply(PVOID pvOut, ULONG ulLoaded) {
  if (!pvOut) return;
  const ULONG r[2] = {GL_WRITEMASK_REPLY_MARKER, ulLoaded};
  std::memcpy(pvOut, r, sizeof r);
}

// A palette range of the request: first and count both inside the 256
// entries, taken as unsigned so that neither a negative value nor a sum
// that wraps passes.
bool PaletteRange(PVOID pvIn, ULONG* pulFirst, ULONG* pulCount) {
  const ULONG first = Word(pvIn, GLREQ_PAYLOAD), n = Word(pvIn, GLREQ_PAYLOAD + 4);
  if (first > GL_LAYER_PALETTE_ENTRIES || n > GL_LAYER_PALETTE_ENTRIES - first) return false;
  *pulFirst = first;
  *pulCount = n;
  return true;
}

// Whether a desktop point is a visible pixel of the window.
bool VisiblePixel(WNDOBJ* pwo, LONG x, LONG y) {
  auto in = [x, y](const RECTL& r) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; };
  if (!in(pwo->rclClient)) return false;
  CLIPOBJ* pco = &pwo->coClient;
  if (pco->iDComplexity == DC_TRIVIAL) return true;
  if (!in(pco->rclBounds)) return false;
  if (pco->iDComplexity != DC_COMPLEX) return true;
  struct {
    ULONG c;
    RECTL arcl[10];
  } batch;
  CLIPOBJ_cEnumStart(pco, TRUE, CT_RECTANGLES, CD_ANY, 0);
  BOOL more;
  do {
    batch.c = 0;
    more = CLIPOBJ_bEnum(pco, sizeof batch, reinterpret_cast<ULONG*>(&batch));
    for (ULONG i = 0; i < batch.c && i < 10; ++i)
      if (in(batch.arcl[i])) return true;
  } while (more);
  return false;
}

}  // namespace

LONG GlintControlScissor(PVOID pvIn, PDEV* ppdev) {
  RenderContext* prc = pRenderContextFromRequest(ppdev, pvIn);
  if (!prc) return GLS_BAD_CONTEXT;
  prc->bScissorEnabled = Word(pvIn, GLREQ_PAYLOAD) ? 1 : 0;
  prc->aulClipSerial[BoardIndex(ppdev)] = 0;
  return GLS_SUCCESS;
}

LONG GlintDefineScissor(PVOID pvIn, PDEV* ppdev) {
  RenderContext* prc = pRenderContextFromRequest(ppdev, pvIn);
  if (!prc) return GLS_BAD_CONTEXT;
  // Window coordinates, y up from the client bottom; below 0 is the edge,
  // beyond the 16 bits of a scissor register the largest value.
  auto c = [](LONG v) { return static_cast<ULONG>(std::clamp<LONG>(v, 0, 0xFFFF)); };
  const ULONG x0 = c(static_cast<LONG>(Word(pvIn, GLREQ_PAYLOAD))), y0 = c(static_cast<LONG>(Word(pvIn, GLREQ_PAYLOAD + 4)));
  const ULONG x1 = std::max(c(static_cast<LONG>(Word(pvIn, GLREQ_PAYLOAD + 8))), x0);
  const ULONG y1 = std::max(c(static_cast<LONG>(Word(pvIn, GLREQ_PAYLOAD + 12))), y0);
  prc->ulScissorMin = (y0 << 16) | x0;
  prc->ulScissorMax = (y1 << 16) | x1;
  prc->aulClipSerial[BoardIndex(ppdev)] = 0;
  return GLS_SUCCESS;
}

LONG GlintSync(PVOID pvIn, PDEV* ppdev) {
  if (!pRenderContextFromRequest(ppdev, pvIn)) return GLS_BAD_CONTEXT;
  // The waits are bounded: a chip that never finished fails the sync.
  const ULONG failures = ppdev->ulGlintWaitFailures;
  bGLintDmaWaitComplete(ppdev);
  T_GLintSync(ppdev);
  ResetFifoCount(ppdev);
  return ppdev->ulGlintWaitFailures == failures ? GLS_SUCCESS : GLS_FAILED;
}

LONG GlintUserWritemask(PVOID pvIn, PDEV* ppdev, PVOID pvOut) {
  RenderContext* prc = pRenderContextFromRequest(ppdev, pvIn);
  if (!prc) return GLS_BAD_CONTEXT;
  LoadContext(ppdev, prc);
  ULONG mask = Word(pvIn, GLREQ_PAYLOAD);
  const GlintInfo* gli = Gli(ppdev);
  if (gli && gli->aulDeviceInfo[GLDI_RAMDAC] == kRamdacRgb640 && ppdev->ulBitsPerPixel == 16) mask &= ~kHighBits;
  prc->ulWriteMask = mask;
  const ULONG loaded = prc->ulDrawBuffer == RC_DRAW_NONE ? 0 : mask;
  bGLintDmaWaitComplete(ppdev);
  vGlintRegWriteWaited(ppdev, WriteMaskTag(ppdev), loaded);
  Reply(pvOut, loaded);
  return GLS_SUCCESS;
}

LONG GlintControlFBuffer(PVOID pvIn, PDEV* ppdev, PVOID pvOut) {
  RenderContext* prc = pRenderContextFromRequest(ppdev, pvIn);
  if (!prc) return GLS_BAD_CONTEXT;
  OglWindow* pwnd = LiveWindow(ppdev, prc->pwnd);
  if (!pwnd) return GLS_BAD_WINDOW;
  GlintInfo* gli = Gli(ppdev);
  GlintExtInfo* pext = ppdev->pGlintExt;
  const ULONG t = Word(pvIn, GLREQ_PAYLOAD);  // unsigned: a negative buffer is above 3

  // The mask this buffer loads: none for no buffer, else the context's,
  // less the two high bits on a 15-bit desktop of the MX classes.
  ULONG mask = prc->ulWriteMask;
  if ((ppdev->flChipClass & CC_RGB640) && ppdev->ulBitsPerPixel == 15) mask &= ~kHighBits;
  if (t == RC_DRAW_NONE) mask = 0;

  if (t == prc->ulDrawBuffer) {
    Reply(pvOut, mask);
    return GLS_SUCCESS;
  }
  if (t > RC_DRAW_BOTH) return GLS_BAD_DRAW_BUFFER;
  if ((t == RC_DRAW_BACK || t == RC_DRAW_BOTH) && pwnd->ulDBMode == OGLDB_SINGLE)
    return GLS_BAD_DRAW_BUFFER;

  LoadContext(ppdev, prc);
  bGLintDmaWaitComplete(ppdev);
  const bool doubleBuffered = pwnd->ulDBMode == OGLDB_BLIT || pwnd->ulDBMode == OGLDB_PAGEFLIP;
  if (prc->ulDrawBuffer == RC_DRAW_BOTH && t != RC_DRAW_BOTH && doubleBuffered) {
    SyncForDoubleWrite(ppdev);
    vSetDoubleWrite_GL(ppdev, 0, -1);
  }
  if (pwnd->ulDBMode == OGLDB_BLIT) prc->aulClipSerial[BoardIndex(ppdev)] = 0;

  ULONG offset = 0;
  LONG status = GLS_SUCCESS;
  switch (t) {
    case RC_DRAW_FRONT:
      offset = pwnd->aulBufOffset[0];
      break;
    case RC_DRAW_BACK:
      offset = pwnd->aulBufOffset[1];
      break;
    case RC_DRAW_BOTH:
      if (gli && (gli->flFlags & GLI_DOUBLE_BUFFERED)) {
        SyncForDoubleWrite(ppdev);
        vSetDoubleWrite_GL(ppdev, 1, lRcContextId(prc, ppdev));
        offset = ppdev->ulDoubleWrite;
      } else {
        // Without double write the context draws into the back buffer.
        offset = pwnd->aulBufOffset[1];
        status = GLS_NO_DOUBLE_WRITE;
      }
      break;
    default:
      break;
  }
  if (t != RC_DRAW_NONE && pext) pext->ulScreenBufferIndex = 0;

  T_GLintIFifoWait(ppdev, (ppdev->flChipClass & CC_GAMMA_FIFO) ? 4 : 2);
  vIFifoRegWrite_GL(ppdev, GLTAG_FB_PIXEL_OFFSET, offset);
  vIFifoRegWrite_GL(ppdev, WriteMaskTag(ppdev), mask);
  prc->ulDrawBuffer = t;
  if (status != GLS_SUCCESS) return status;
  Reply(pvOut, mask);
  return GLS_SUCCESS;
}

LONG GlintAlphaBlendMode(PVOID pvIn, PDEV* ppdev) {
  RenderContext* prc = pRenderContextFromRequest(ppdev, pvIn);
  if (!prc) return GLS_BAD_CONTEXT;
  if (!LiveWindow(ppdev, prc->pwnd)) return GLS_BAD_WINDOW;
  prc->ulAlphaBlendMode = Word(pvIn, GLREQ_PAYLOAD);
  LoadContext(ppdev, prc);
  bGLintDmaWaitComplete(ppdev);
  vGlintRegWriteWaited(ppdev, GLTAG_ALPHA_BLEND_MODE, prc->ulAlphaBlendMode);
  return GLS_SUCCESS;
}

LONG GlintSetLayerPalette(PVOID pvIn, PDEV* ppdev) {
  LONG status = GLS_SUCCESS;
  OglWindow* pwnd = EscapeWindow(pvIn, ppdev, &status);
  if (!pwnd) return status;
  ULONG first, n;
  if (!PaletteRange(pvIn, &first, &n)) return GLS_FAILED;
  std::memcpy(&pwnd->aulLayerPalette[first], Words(pvIn) + (GLREQ_PAYLOAD + 8) / 4, 4 * n);
  if (first + n > pwnd->cLayerPalette) pwnd->cLayerPalette = static_cast<USHORT>(first + n);
  return GLS_SUCCESS;
}

LONG GlintGetLayerPalette(PVOID pvIn, PDEV* ppdev, PVOID pvOut) {
  LONG status = GLS_SUCCESS;
  OglWindow* pwnd = EscapeWindow(pvIn, ppdev, &status);
  if (!pwnd) return status;
  ULONG first, n;
  if (!PaletteRange(pvIn, &first, &n) || (n && !pvOut)) return GLS_FAILED;
  if (n) std::memcpy(pvOut, &pwnd->aulLayerPalette[first], 4 * n);
  return GLS_SUCCESS;
}

LONG GlintRealizeLayerPalette(PVOID pvIn, PDEV* ppdev) {
  LONG status = GLS_SUCCESS;
  OglWindow* pwnd = EscapeWindow(pvIn, ppdev, &status);
  if (!pwnd) return status;
  const GlintInfo* gli = Gli(ppdev);
  if (!gli || gli->ulOverlayMode != 1) return GLS_FAILED;
  struct {
    VIDEO_CLUT clut;
    ULONG aulMore[GL_LAYER_PALETTE_ENTRIES - 1];
  } pal{};
  const ULONG n = std::min<ULONG>(pwnd->cLayerPalette, GL_LAYER_PALETTE_ENTRIES);
  pal.clut.NumEntries = static_cast<USHORT>(n);
  pal.clut.FirstEntry = 0;
  std::memcpy(&pal.clut.LookupTable[0], pwnd->aulLayerPalette, 4 * n);
  return bGlintLoadOverlayPalette(ppdev, &pal.clut, sizeof pal) ? GLS_SUCCESS : GLS_FAILED;
}

LONG GlintTagData(PVOID pvIn, PDEV* ppdev, ULONG cjIn) {
  // The pairs land in the context's own window only.
  RenderContext* prc = nullptr;
  OglWindow* pwnd = nullptr;
  const LONG status = lRequestContextAndWindow(ppdev, pvIn, &prc, &pwnd);
  if (status != GLS_SUCCESS) return status;
  WNDOBJ* pwo = pwnd->pwo;

  LoadContext(ppdev, prc);
  const ULONG board = BoardIndex(ppdev);
  if (prc->aulClipSerial[board] != pwo->coClient.iUniq) {
    if (UpdateCachedClipInfo(prc, pwo, &pwo->rclClient) != 1) return GLS_FAILED;
    prc->aulClipSerial[board] = pwo->coClient.iUniq;
    if (UpdateScissorRegs(prc, ppdev, prc->bScissorEnabled) != 1 ||
        UpdateWindowRegisters(ppdev, prc, &pwo->rclClient, 1) != 1 ||
        UpdateRectangle2DControl(ppdev, prc, pwo) != 1)
      return GLS_FAILED;
  }
  if (pwo->coClient.iDComplexity == DC_COMPLEX) return GLS_COMPLEX_CLIP;

  // The pairs are copied once and checked whole by the client register
  // policy; the read modes' forced fields are set in the copy.
  const ULONG n = (cjIn - GLREQ_PAYLOAD) / 8;
  if (!n) return GLS_SUCCESS;
  auto* pul = static_cast<PULONG>(EngAllocMem(0, 8 * n, ulAllocTag));
  if (!pul) return GLS_NO_MEMORY;
  std::memcpy(pul, Words(pvIn) + GLREQ_PAYLOAD / 4, 8 * n);
  CLIENT_FORCE force;
  vIcdClientForce(ppdev, prc, &force);
  for (ULONG i = 0; i < n; ++i) {
    const ULONG rule = ulClientRegRule(ppdev->flChipClass, pul[2 * i]);
    if (rule == CLIENT_REG_REFUSED) {
      EngFreeMem(pul);
      return GLS_FAILED;
    }
    if (rule == CLIENT_REG_FORCED) pul[2 * i + 1] = ulClientRegForce(pul[2 * i], pul[2 * i + 1], &force);
  }

  bGLintDmaWaitComplete(ppdev);
  const LONG perPair = (ppdev->flChipClass & CC_GAMMA_FIFO) ? 2 : 1;
  for (ULONG i = 0; i < n; i += kTagGroup) {
    const ULONG c = std::min(kTagGroup, n - i);
    T_GLintIFifoWait(ppdev, perPair * static_cast<LONG>(n > kTagGroup ? kTagGroup : c));
    for (ULONG j = i; j < i + c; ++j) vIFifoRegWrite_GL(ppdev, pul[2 * j], pul[2 * j + 1]);
  }
  EngFreeMem(pul);
  return GLS_SUCCESS;
}

LONG GlintPutPixel(PVOID, PDEV*) { return GLS_FAILED; }

LONG GlintWritePixels(PVOID, PDEV*) { return GLS_FAILED; }

LONG GlintGetPixel(PVOID pvIn, PDEV* ppdev) {
  // Only a visible pixel of the context's own window is read back.
  RenderContext* prc = nullptr;
  OglWindow* pwnd = nullptr;
  const LONG status = lRequestContextAndWindow(ppdev, pvIn, &prc, &pwnd);
  if (status != GLS_SUCCESS) return status;
  const LONG x = static_cast<LONG>(Word(pvIn, GLREQ_PAYLOAD + 4)), y = static_cast<LONG>(Word(pvIn, GLREQ_PAYLOAD + 8));
  const LONG width = static_cast<LONG>(ppdev->vmi.VisScreenWidth), height = static_cast<LONG>(ppdev->vmi.VisScreenHeight);
  if (x < 0 || x >= width || y < 0 || y >= height) return GLS_FAILED;
  if (!VisiblePixel(pwnd->pwo, x + ppdev->xOrigin, y + ppdev->yOrigin)) return GLS_FAILED;
  const LONG code = ppdev->lPixelShift;
  if (!ppdev->pvFrameBuffer || code < 0 || code > 2 || ppdev->lDelta <= 0) return GLS_FAILED;
  // What the chip still has to draw lands first.
  bGLintDmaWaitComplete(ppdev);
  T_GLintSync(ppdev);
  ResetFifoCount(ppdev);
  const LONGLONG line = ppdev->lDelta >> code;
  const auto* p = static_cast<const uint8_t*>(ppdev->pvFrameBuffer) + ((LONGLONG{y} * line + x) << code);
  if (ppdev->fn.pfnEnableDirectFrameBufferAccess) ppdev->fn.pfnEnableDirectFrameBufferAccess(ppdev);
  LONG value;
  if (code == 0) {
    value = *p;
  } else if (code == 1) {
    int16_t v;
    std::memcpy(&v, p, 2);
    value = v;
  } else {
    ULONG v;
    std::memcpy(&v, p, 4);
    value = static_cast<LONG>(v);
  }
  if (ppdev->fn.pfnReenableHwAccelAccess) ppdev->fn.pfnReenableHwAccelAccess(ppdev);
  return value;
}
