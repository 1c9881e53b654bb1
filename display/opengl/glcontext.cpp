// The OpenGL-context services, with their least behaviour until the OpenGL
// side is built: the extension record, rectangle intersection and the
// OpenGL escapes (declined). The DMA-queue producer and the MX clock select
// are the submission's (glsubmit.cpp, glgamma.cpp).
// The saved GLINT register contexts are the core's (glintcontext.cpp).
#include <cstring>

#include "gfxhw.h"
#include "hal.h"
#include "trovad.h"
#include "glext.h"

// ---- Extension record ----

BOOL bEnableGlintExt(PDEV* ppdev) {
  if (ppdev->pGlintExt) return TRUE;
  ppdev->pGlintExt = static_cast<GlintExtInfo*>(EngAllocMem(FL_ZERO_MEMORY, sizeof(GlintExtInfo), ulAllocTag));
  return ppdev->pGlintExt != nullptr;
}

VOID vDisableGlintExt(PDEV* ppdev) {
  // Every register context of the board but the GDI one goes with the
  // extension, the client library's too: nothing outlives the surface.
  vGlintFreeContextsExcept(ppdev, ppdev->pGLInfo ? ppdev->pGLInfo->l2DContext : -1);
  if (!ppdev->pGlintExt) return;
  // No window records are made until the OpenGL side exists.
  EngFreeMem(ppdev->pGlintExt);
  ppdev->pGlintExt = nullptr;
}

ULONG cIntersect(const RECTL* prcl, RECTL* prclArray, ULONG c) {
  if (!prcl || !prclArray) return 0;
  ULONG kept = 0;
  for (ULONG i = 0; i < c; ++i) {
    RECTL r = prclArray[i];
    if (r.left < prcl->left) r.left = prcl->left;
    if (r.top < prcl->top) r.top = prcl->top;
    if (r.right > prcl->right) r.right = prcl->right;
    if (r.bottom > prcl->bottom) r.bottom = prcl->bottom;
    if (r.left < r.right && r.top < r.bottom) prclArray[kept++] = r;
  }
  return kept;
}

ULONG GlEscape(SURFOBJ*, ULONG, ULONG, PVOID, ULONG, PVOID) { return 0; }

