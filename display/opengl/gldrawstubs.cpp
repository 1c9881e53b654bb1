// The least behaviour of the drawables' sub-commands (fast clears, driver
// copies, layer swaps, page flips, swap hints) and of the window-tracking
// calls the render contexts make: nothing is served and nothing changes.
#include "glext.h"

LONG GlintFastClear(PVOID, PDEV*) { return 0; }
LONG GlintDriverCopyPixels(PVOID, PDEV*) { return 0; }
LONG GlintLBClear(PVOID, PDEV*) { return 0; }
LONG GlintSwapLayerBuffers(PVOID, PDEV*) { return 0; }
LONG GlintHeidiPageFlip(PVOID, PDEV*) { return 0; }
LONG GlintAddSwapHintRect(PVOID, PDEV*) { return 0; }
VOID vPageFlipModeUpdate(PDEV*) {}
VOID vFreeNegBackbufferRects(PDEV*, RenderContext*) {}
VOID UpdateWindowGidPlanes(PDEV*, RenderContext*, struct _WNDOBJ*) {}
VOID vGlintCopyBltNativeExt(PDEV*, PVOID) {}
VOID vGlintCopyBltFastExt(PDEV*, PVOID) {}
