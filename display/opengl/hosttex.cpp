// Host-texturing command buffers (sub-commands 140 and 143): the client's
// buffer alternates ordinary register data, sent to the chip unchanged,
// with textured-primitive records, each walked on the host by the
// rasteriser model with the sampling pipeline feeding the chip per pixel.
//
// The whole buffer is checked before the chip is touched: the header and
// the length table inside the buffer, the lengths adding up, every record
// inside the data, the register data allowed as in a plain send, and every
// record's floats finite and in range, its scanline counts bounded by the
// window and its edges kept near it (so that no record walks more than a
// few window sizes of pixels).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "glstate.h"
#include "glsubmit.h"
#include "hosttex.h"

namespace {

ULONG Board(PDEV* ppdev) { return ppdev->ulBoard < TROVAD_MAX_BOARDS ? ppdev->ulBoard : 0; }
bool IsGamma(PDEV* ppdev) { return bGlintBoardStatus(ppdev, GBS_GAMMA); }
LONG Entries(PDEV* ppdev, LONG n) { return (ppdev->flChipClass & CC_GAMMA_FIFO) ? 2 * n : n; }
VOID Reserve(PDEV* ppdev, LONG n) { T_GLintIFifoWait(ppdev, Entries(ppdev, n)); }
VOID IdleAndReserve(PDEV* ppdev) {
  if (!bGlintBoardStatus(ppdev, GBS_IDLE)) bGLintDmaWaitComplete(ppdev);
  Reserve(ppdev, 16);
}

// Texture coordinates and their steps: finite and small enough that the
// walk's products stay far inside single precision's exact range of steps.
constexpr float kFloatLimit = 1048576.0f;  // 2^20

bool FloatOk(float f) { return std::isfinite(f) && std::fabs(f) <= kFloatLimit; }

// A record the walk may run: its floats checked, its counts bounded by the
// window's height and its edges, at the start and after the last line, no
// further than a window size from the window.
bool RecordOk(const HostTexPrimitive& r, LONGLONG cw, LONGLONG ch) {
  for (float f : {r.fS, r.fdSdx, r.fdSdyDom, r.fT, r.fdTdx, r.fdTdyDom, r.fQ, r.fdQdx, r.fdQdyDom, r.fdSdy, r.fdTdy,
                  r.fdQdy})
    if (!FloatOk(f)) return false;
  // Steps of a line run along its length; an antialiased trapezoid has up
  // to 8 sub-scanlines a line.
  const ULONG type = r.ulRender & RM_RENDER_TYPE;
  const LONGLONG lines = type == RM_RENDER_LINE ? cw + ch + 2 : (r.ulRender & RM_RENDER_AA) ? 8 * (ch + 1) : ch + 1;
  if (r.ulCount > lines || (r.bContinue && r.ulNewCount > lines)) return false;
  const LONGLONG lo = -(cw + 1) * 65536, hi = (2 * cw + 1) * 65536;
  const LONGLONG ylo = -(ch + 1) * 65536, yhi = (2 * ch + 1) * 65536;
  auto inside = [&](LONGLONG start, LONGLONG step, LONGLONG n, LONGLONG a, LONGLONG b) {
    const LONGLONG end = start + step * n;
    return start >= a && start <= b && end >= a && end <= b;
  };
  const LONGLONG n = r.ulCount, m = r.bContinue ? LONGLONG{r.ulCount} + r.ulNewCount : n;
  if (!inside(r.lStartXDom, r.ldXDom, m, lo, hi) || !inside(r.lStartXSub, r.ldXSub, n, lo, hi) ||
      !inside(r.lStartY, r.ldY, m, ylo, yhi))
    return false;
  if (r.bContinue && !inside(r.lNewStartXSub, r.lNewdXSub, r.ulNewCount, lo, hi))
    return false;
  return true;
}

// The block-length table of a buffer, copied into kernel memory.
USHORT* TakeLengths(RenderContext* prc, ULONG ulTable, ULONG cEntries) {
  const ULONGLONG words = (ULONGLONG{cEntries} + 1) / 2;
  if (!cEntries || ULONGLONG{ulTable} + words > prc->cBufferWords) return nullptr;
  auto* p = static_cast<USHORT*>(EngAllocMem(0, static_cast<ULONG>(4 * words), ulAllocTag));
  if (!p) return nullptr;
  const VOID* src = prc->pulCmdBuffer + ulTable;
  if (prc->ulTransport == RC_TRANSPORT_DMA)
    std::memcpy(p, src, 4 * words);
  else if (!bIcdReadUser(p, src, static_cast<ULONG>(4 * words))) {
    EngFreeMem(p);
    return nullptr;
  }
  return p;
}

}  // namespace

VOID EstablishScissorRegion(RenderContext* prc, PDEV* ppdev, const RECTL* prclClient, const RECTL* prclBounds) {
  const RECTL& b = *prclBounds;
  const RECTL& c = *prclClient;
  LONG x0 = (b.left - c.left) & 0xFFFF, x1 = (b.right - c.left) & 0xFFFF;
  LONG y0 = (c.bottom - b.bottom) & 0xFFFF, y1 = (c.bottom - b.top) & 0xFFFF;
  if (prc->bScissorEnabled) {
    x0 = std::max<LONG>(x0, prc->ulScissorMin & 0xFFFF);
    y0 = std::max<LONG>(y0, prc->ulScissorMin >> 16);
    x1 = std::min<LONG>(x1, prc->ulScissorMax & 0xFFFF);
    y1 = std::min<LONG>(y1, prc->ulScissorMax >> 16);
  }
  const ULONG lo = static_cast<ULONG>(x0) | static_cast<ULONG>(y0) << 16;
  const ULONG hi = static_cast<ULONG>(x1) | static_cast<ULONG>(y1) << 16;
  IdleAndReserve(ppdev);
  const bool sx = (ppdev->flChipClass & CC_300SX) != 0;
  Reserve(ppdev, sx ? 2 : 3);
  vIFifoRegWrite_GL(ppdev, GLTAG_SCISSOR_MIN, lo);
  vIFifoRegWrite_GL(ppdev, GLTAG_SCISSOR_MAX, hi);
  if (!sx) vIFifoRegWrite_GL(ppdev, GLTAG_Y_LIMITS, static_cast<ULONG>(y0) | static_cast<ULONG>(y1) << 16);
}

LONG GlintRenderTMapPrim(RenderContext* prc, PDEV* ppdev, const HostTexPrimitive* pr, PFN_VISIBLE pfnVisible,
                         RasterModel* pm) {
  pm->lStartXDom = pr->lStartXDom;
  pm->ldXDom = pr->ldXDom;
  pm->lStartXSub = pr->lStartXSub;
  pm->ldXSub = pr->ldXSub;
  pm->lStartY = pr->lStartY;
  pm->ldY = pr->ldY;
  pm->lCount = static_cast<LONG>(pr->ulCount);
  pm->ulRender = pr->ulRender;
  pm->ulRasterizerMode = pr->ulRasterizerMode;
  const float tex[9] = {pr->fS, pr->fdSdx, pr->fdSdyDom, pr->fT, pr->fdTdx, pr->fdTdyDom, pr->fQ, pr->fdQdx, pr->fdQdyDom};
  std::memcpy(pm->afTexture, tex, sizeof tex);
  const float lod[6] = {pr->fdSdx, pr->fdTdx, pr->fdSdy, pr->fdTdy, pr->fdQdy, pr->fdQdx};
  std::memcpy(pm->afLod, lod, sizeof lod);
  pm->pfnVisible = pfnVisible;
  pm->pTex = pRcTex(prc);
  // A target that samples nothing leaves its pixels to the walk alone
  // (the same for the whole primitive: the walk changes no target).
  const BOOL bSamples = bTexTargetSamples(pm->pTex->pCurrent);
  pm->pfnPixel = bSamples ? TexNewPixelFloat : nullptr;
  pm->pfnPixelFixed = bSamples ? TexNewPixelFixed : nullptr;
  pm->bFixed = bTexTargetFixed(ppdev, pm->pTex->pCurrent);
  pm->cPixelPairs = bSamples && !pm->bFixed ? cTexConstantPixelPairs(pm->pTex->pCurrent, pm->aulPixelPairs) : 0;
  IdleAndReserve(ppdev);
  calcFixedAccuracy(pr, pm);
  if (pm->bFixed)
    texturePrepareToRender_I(pm);
  else
    texturePrepareToRender_F(pm);
  processRenderMessage(pm);
  if (pr->bContinue) {
    pm->lStartXSub = pr->lNewStartXSub;
    pm->ldXSub = pr->lNewdXSub;
    pm->lRemaining = static_cast<LONG>(pr->ulNewCount);
    processContinueNewSubMessage(pm);
  }
  FlushGLINTMessages();
  return 1;
}

LONG GlintSendTextureData(PVOID pvIn, PDEV* ppdev) {
  RenderContext* prc = nullptr;
  OglWindow* pwnd = nullptr;
  const LONG status = lRequestContextAndWindow(ppdev, pvIn, &prc, &pwnd);
  if (status != GLS_SUCCESS) return status;
  WNDOBJ* pwo = pwoFromRequest(pvIn);
  GlintExtInfo* ext = ppdev->pGlintExt;
  GlintInfo* gli = ppdev->pGLInfo;
  if (!ext || !gli) return GLS_FAILED;
  if (prc->ulCreateArg) ext->flExt |= GLEXT_FL_CREATE_ARG;
  SetHostTexPdev(ppdev);
  const ULONG chip = ulGlintChipCode(ppdev);
  if (chip == GLCHIP_500TX || chip == GLCHIP_MX) GlintTXInit_glintInfo(gli);

  // The buffer, read and checked whole before the chip is touched.
  ICD_SEND s;
  if (lIcdTakeRange(ppdev, prc, &s) != 1) {
    vIcdReleaseRange(&s);
    return GLS_FAILED;
  }
  const RECTL client = pwo->rclClient;
  const LONGLONG cw = LONGLONG{client.right} - client.left, ch = LONGLONG{client.bottom} - client.top;
  USHORT* lengths = TakeLengths(prc, s.r.ulTable, s.r.cBlocks);
  LONG result = GLS_SUCCESS;
  ULONGLONG sum = 0;
  if (!lengths) {
    result = s.r.cWords || s.r.cBlocks ? GLS_FAILED : GLS_SUCCESS;
  } else {
    for (ULONG i = 0; i < s.r.cBlocks; ++i) sum += lengths[i];
    if (sum != s.r.cWords) result = static_cast<LONG>(0xFF000000u | static_cast<ULONG>(sum));
  }
  const ULONG pairs = lengths ? s.r.cBlocks / 2 : 0;
  if (result == GLS_SUCCESS) {
    ULONG at = 0;  // index within the range
    for (ULONG p = 0; p < pairs && result == GLS_SUCCESS; ++p) {
      const ULONG a = lengths[2 * p], b = lengths[2 * p + 1];
      ULONG* data = s.pulWords + s.ulBase + at;
      HostTexPrimitive r;
      if (ULONGLONG{at} + a + HOSTTEX_RECORD_WORDS > s.r.cWords || !bIcdClientWordsAllowed(ppdev, prc, data, a)) {
        result = GLS_FAILED;
        break;
      }
      std::memcpy(&r, data + a, sizeof r);
      if (!RecordOk(r, cw, ch)) result = GLS_FAILED;
      at += a + b;
    }
  }
  if (result != GLS_SUCCESS) {
    if (lengths) EngFreeMem(lengths);
    vIcdReleaseRange(&s);
    return result;
  }

  // The chip: idle, the context's registers, synchronized.
  IdleAndReserve(ppdev);
  if (lGlintCurrentContext(Board(ppdev)) != lRcContextId(prc, ppdev)) vGlintSwitchContext(ppdev, lRcContextId(prc, ppdev));
  IdleAndReserve(ppdev);
  T_GLintSync(ppdev);
  Reserve(ppdev, 16);
  const ULONG board = Board(ppdev);
  RECTL rclClient = client;
  if (prc->aulClipSerial[board] != pwo->coClient.iUniq) {
    if (UpdateCachedClipInfo(prc, pwo, &rclClient) != 1 || UpdateWindowRegisters(ppdev, prc, &rclClient, 1) != 1 ||
        (IsGamma(ppdev) && UpdateRectangle2DControl(ppdev, prc, pwo) != 1)) {
      EngFreeMem(lengths);
      vIcdReleaseRange(&s);
      return GLS_FAILED;
    }
    prc->aulClipSerial[board] = pwo->coClient.iUniq;
    if (ppdev->GLINT_CAPS & GLINT_CAPS_SCANLINE_INTERLEAVE)
      UpdateScanLineOwnership(ppdev, static_cast<ULONG>(prc->bBottomUp ? client.bottom - 1 : client.top));
  }
  ULONG complexity = pwo->coClient.iDComplexity;
  RECTL bounds = pwo->coClient.rclBounds;
  if (prc->ulDrawBuffer == RC_DRAW_BACK && !pwnd->bClipBackBuffer) {
    bounds = client;
    complexity = DC_TRIVIAL;
  }
  EstablishScissorRegion(prc, ppdev, &client, &bounds);
  if (pwnd->bWaitRetrace) {
    bGlWaitRetrace(ppdev);
    pwnd->bWaitRetrace = 0;
  }
  if (complexity == DC_RECT && bounds.left >= bounds.right) {
    UpdateScissorRegs(prc, ppdev, prc->bScissorEnabled);
    EngFreeMem(lengths);
    vIcdReleaseRange(&s);
    return GLS_SUCCESS;
  }

  // The GLINT 300SX samples with the fast routines where one fits.
  RcTexState* tex = pRcTex(prc);
  TexTargetState* pts = tex->pCurrent;
  TMap* ptm = pTMapOfTarget(pts);
  if (chip == GLCHIP_300SX && pts) {
    pts->ulRenderer = TEX_RENDERER_NONE;
    TexSampling* ps = pTexSampling(pts);
    if (ptm && pts->ulMinFilter == pts->ulMagFilter && ptm->ulDimension == 2 && pts->ulWrapS == pts->ulWrapT &&
        (pts->ulMinFilter == TEX_FILTER_NEAREST || pts->ulMinFilter == TEX_FILTER_LINEAR)) {
      const bool linear = pts->ulMinFilter == TEX_FILTER_LINEAR;
      ps->pfnSampleFixed = pfnFastSampler(linear, pts->ulWrapS == TEX_WRAP_REPEAT, ptm->aLevel[0].ulBorder != 0);
      pts->ulRenderer = linear ? 3 : 0;
      vGlintRegWriteWaited(ppdev, GLTAG_TEXTURE_FILTER, pts->ulRenderer);
    } else {
      ps->pfnSampleFixed = SampleMagOnlyFixed;
    }
  }

  RasterModel* pm = static_cast<RasterModel*>(EngAllocMem(FL_ZERO_MEMORY, sizeof(RasterModel), ulAllocTag));
  if (!pm) result = GLS_NO_MEMORY;
  const PFN_VISIBLE visible = complexity == DC_COMPLEX ? IsPixelVisible : PixelIsAlwaysVisible;
  if (pm) {
    pm->ppdev = ppdev;
    pm->pClip = prc->pClip;
    pm->cClip = prc->pClip ? std::min(prc->cClip, prc->cClipCapacity) : 0;
  }
  ULONG at = 0;
  for (ULONG p = 0; p < pairs && result == GLS_SUCCESS; ++p) {
    const ULONG a = lengths[2 * p], b = lengths[2 * p + 1];
    if (a && prc->pfnSendData(ppdev, prc, s.pulWords, s.ulBase + at, a) != 1) {
      result = GLS_FAILED;
      break;
    }
    HostTexPrimitive r;
    std::memcpy(&r, s.pulWords + s.ulBase + at + a, sizeof r);
    GlintRenderTMapPrim(prc, ppdev, &r, visible, pm);
    at += a + b;
  }
  if (pm) EngFreeMem(pm);
  UpdateScissorRegs(prc, ppdev, prc->bScissorEnabled);
  EngFreeMem(lengths);
  vIcdReleaseRange(&s);
  return result;
}

LONG GlintSendTextureDataReloadTransient(PVOID pvIn, PDEV* ppdev) {
  RenderContext* prc = pRenderContextFromRequest(ppdev, pvIn);
  if (!prc) return GLS_BAD_CONTEXT;
  ReloadTexTransient(ppdev, prc, ulRequestWord(pvIn, 20), ulRequestWord(pvIn, 28), ulRequestWord(pvIn, 24));
  return GlintSendTextureData(pvIn, ppdev);
}

GlintInfo* GetInfoPtr(void) {
  PDEV* ppdev = GetHostTexPdev();
  return ppdev ? ppdev->pGLInfo : nullptr;
}

// Not used by the escapes: an idle wait (or a full synchronisation) on the
// remembered board, then 16 FIFO entries reserved; answers the number
// reserved (0 without a board).
LONG WaitForFIFOSpace(void) {
  PDEV* ppdev = GetHostTexPdev();
  if (!ppdev) return 0;
  FlushGLINTMessages();
  IdleAndReserve(ppdev);
  return 16;
}

LONG SyncWithGlint(void) {
  PDEV* ppdev = GetHostTexPdev();
  if (!ppdev) return 0;
  FlushGLINTMessages();
  T_GLintSync(ppdev);
  Reserve(ppdev, 16);
  return 16;
}
