// The least behaviour of the command submission, the state escapes, the
// Gamma services, the clip cache and the freeing of window records, as far
// as the render contexts and the window tracking call them: every handler
// refuses a handle that names no live context of the caller and otherwise
// has nothing to do. Each entry goes when its real code arrives.
#include <cstring>

#include "glext.h"

namespace {

LONG lLive(PVOID pvIn, PDEV* ppdev) { return pRenderContextFromRequest(ppdev, pvIn) ? GLS_SUCCESS : GLS_BAD_CONTEXT; }

}  // namespace

// ---- Command submission ----
LONG GlintSendData(PVOID pvIn, PDEV* ppdev) { return lLive(pvIn, ppdev); }
LONG GlintSendDataTexTransient(PVOID pvIn, PDEV* ppdev) { return lLive(pvIn, ppdev); }
LONG DMASendData(PDEV*, RenderContext*, PULONG, ULONG, ULONG) { return GLS_SUCCESS; }
LONG GCFifoSendData(PDEV*, RenderContext*, PULONG, ULONG, ULONG) { return GLS_SUCCESS; }

// ---- State escapes ----
LONG GlintTagData(PVOID pvIn, PDEV* ppdev, ULONG) { return lLive(pvIn, ppdev); }
LONG GlintControlScissor(PVOID pvIn, PDEV* ppdev) { return lLive(pvIn, ppdev); }
LONG GlintDefineScissor(PVOID pvIn, PDEV* ppdev) { return lLive(pvIn, ppdev); }
LONG GlintPutPixel(PVOID, PDEV*) { return GLS_FAILED; }
LONG GlintGetPixel(PVOID pvIn, PDEV* ppdev) { return lLive(pvIn, ppdev) == GLS_SUCCESS ? GLS_FAILED : GLS_BAD_CONTEXT; }
LONG GlintSync(PVOID pvIn, PDEV* ppdev) { return lLive(pvIn, ppdev); }
LONG GlintUserWritemask(PVOID pvIn, PDEV* ppdev, PVOID) { return lLive(pvIn, ppdev); }
LONG GlintControlFBuffer(PVOID pvIn, PDEV* ppdev, PVOID) { return lLive(pvIn, ppdev); }
LONG GlintAlphaBlendMode(PVOID pvIn, PDEV* ppdev) { return lLive(pvIn, ppdev); }
LONG GlintSetLayerPalette(PVOID, PDEV*) { return GLS_SUCCESS; }
LONG GlintGetLayerPalette(PVOID, PDEV*, PVOID) { return GLS_SUCCESS; }
LONG GlintRealizeLayerPalette(PVOID, PDEV*) { return GLS_FAILED; }

// ---- Gamma services ----
LONG GammaSelect(PVOID pvIn, PDEV* ppdev, PVOID) { return lLive(pvIn, ppdev); }
LONG GammaFeedback(PVOID pvIn, PDEV* ppdev, PVOID) { return lLive(pvIn, ppdev); }
LONG GammaDumpContext(PVOID pvIn, PDEV* ppdev) { return lLive(pvIn, ppdev); }
LONG GammaLockMemoryForContext(PDEV*, RenderContext*, ULONG, PULONG, PULONG, BOOL) { return 0; }
LONG GammaUnlockMemoryForContext(PDEV*, RenderContext*, ULONG) { return 0; }
LONG GammaSetClockSpeed(PDEV*, RenderContext*, ULONG, ULONG) { return 0; }
VOID GammaInitializeLockMemoryForContext(PDEV*, RenderContext* prc) {
  if (!prc) return;
  std::memset(&prc->glLockSentinel, 0, sizeof(prc->glLockSentinel));
  prc->pglLockHead = &prc->glLockSentinel;
  prc->cLocks = 0;
}
VOID GammaUnlockAllMemoryForContext(PDEV* ppdev, RenderContext* prc) { GammaInitializeLockMemoryForContext(ppdev, prc); }

// ---- Clip cache and window registers ----
LONG ManageClipMemory(RenderContext* prc, ULONG n) {
  if (!prc) return GLS_FAILED;
  if (prc->pClip) EngFreeMem(prc->pClip);
  prc->pClip = nullptr;
  prc->cClipCapacity = 0;
  prc->cClip = 0;
  const unsigned long long want = static_cast<unsigned long long>(n) * 3 / 2;
  const ULONG pairs = want < 4 ? 4u : want > 0x10000u ? 0x10000u : static_cast<ULONG>(want);
  prc->pClip = static_cast<CLIPPAIR*>(EngAllocMem(FL_ZERO_MEMORY, pairs * sizeof(CLIPPAIR), ulAllocTag));
  if (!prc->pClip) return GLS_FAILED;
  prc->cClipCapacity = pairs;
  return GLS_SUCCESS;
}
LONG InitScissorRegs(PDEV*) { return GLS_SUCCESS; }
LONG InitPixelSizeRegs(PDEV*) { return GLS_SUCCESS; }
LONG UpdateFBPixelOffsetReg(PDEV*, RenderContext*) { return GLS_SUCCESS; }
LONG InitWritemask(PDEV*, RenderContext*) { return GLS_SUCCESS; }
VOID UpdateScanLineOwnership(PDEV*, ULONG) {}

// ---- Window records ----
// Until the render-context code frees window records: the record leaves
// the PDEV's list and count, gives back its GID, detaches its contexts and
// is freed; the format cache is rebuilt and the core may release the 3-D
// buffers no window needs.
LONG FreeWindowResources(OglWindow* pwnd) {
  if (!pwnd) return GLS_FAILED;
  PDEV* ppdev = pwnd->ppdev;
  GlintExtInfo* ext = ppdev ? ppdev->pGlintExt : nullptr;
  if (ext) {
    if (ext->cActiveWindows > 0) --ext->cActiveWindows;
    else if (ext->cActiveWindows < 0) ++ext->cActiveWindows;
    for (OglWindow** pp = &ext->pWindows; *pp; pp = &(*pp)->pwndNext)
      if (*pp == pwnd) {
        *pp = pwnd->pwndNext;
        break;
      }
    if (!ext->pWindows) {
      if (ext->ulPlaneMode == GLEXT_PLANES_OVERLAY) bGlintSetOverlayMode(ppdev, 0, 0);
      ext->ulPlaneMode = GLEXT_PLANES_NONE_YET;
    }
    if (ext->bUseGidClipping && pwnd->ulGID != 1) vFreeWindowGID(ppdev, pwnd);
  }
  if (pwnd->prclSwapHints) EngFreeMem(pwnd->prclSwapHints);
  if (pwnd->rcFirst.prc) pwnd->rcFirst.prc->pwnd = nullptr;
  for (RCNODE* n = pwnd->rcFirst.pNext; n;) {
    RCNODE* next = n->pNext;
    if (n->prc) n->prc->pwnd = nullptr;
    EngFreeMem(n);
    n = next;
  }
  if (ext) ext->bPfdValid = FALSE;
  pwnd->ulMagic = 0;
  EngFreeMem(pwnd);
  if (ppdev) bGet3DBuffers(ppdev, TRUE, FALSE);
  return GLS_SUCCESS;
}
