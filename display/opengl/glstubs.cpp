// The least behaviour of the command submission, the state escapes, the
// Gamma services and the clip cache, as far as the render contexts call
// them: every handler refuses a handle that names no live context of the
// caller and otherwise has nothing to do. Each entry goes when its real
// code arrives.
#include <cstring>

#include "glext.h"

namespace {

LONG lLive(PVOID pvIn, PDEV* ppdev) { return pRenderContextFromRequest(ppdev, pvIn) ? GLS_SUCCESS : GLS_BAD_CONTEXT; }

}  // namespace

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
