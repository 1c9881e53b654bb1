// The least behaviour of the command submission and the Gamma services, as
// far as the render contexts call them: every handler refuses a handle that
// names no live context of the caller and otherwise has nothing to do. Each
// entry goes when its real code arrives.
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

