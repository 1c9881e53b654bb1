// The least behaviour of the drawables' sub-commands (layer swaps, page flips, swap hints) and of the window-tracking
// calls the render contexts make: nothing is served and nothing changes.
#include "gldraw.h"

LONG GlintSwapLayerBuffers(PVOID, PDEV*) { return 0; }
LONG GlintHeidiPageFlip(PVOID, PDEV*) { return 0; }
LONG GlintAddSwapHintRect(PVOID, PDEV*) { return 0; }
VOID vPageFlipModeUpdate(PDEV*) {}
VOID vFreeNegBackbufferRects(PDEV*, RenderContext*) {}
VOID vGlintCopyBltNativeExt(PDEV*, PVOID) {}
VOID vGlintCopyBltFastExt(PDEV*, PVOID) {}
VOID UpdateWindowGidPlanes(PDEV*, RenderContext*, struct _WNDOBJ*) {}
// No negative back-buffer rectangles are kept yet.
ULONG cNegBackbufferRects(const RenderContext*, const RECTL** pprcl) {
  if (pprcl) *pprcl = nullptr;
  return 0;
}
