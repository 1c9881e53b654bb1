// The render-context handles of a PDEV: a table of slots, each with the
// context, the process that made it and the handle handed out. A handle is
// checked against the table before anything it names is used.
#include <cstring>

#include "glext.h"

namespace {

ULONG ulSerial;  // the last serial handed out

}  // namespace

ULONG ulRequestWord(const VOID* pvIn, ULONG ulOffset) {
  ULONG ul;
  std::memcpy(&ul, static_cast<const BYTE*>(pvIn) + ulOffset, sizeof(ul));
  return ul;
}

_WNDOBJ* pwoFromRequest(const VOID* pvIn) {
  const ULONG ul = ulRequestWord(pvIn, GLREQ_PWO);
  if (ul == 0 || ul == GLREQ_NO_WNDOBJ) return nullptr;
  return reinterpret_cast<_WNDOBJ*>(static_cast<uintptr_t>(ul));
}

RenderContext* pRenderContextFromHandleEx(PDEV* ppdev, ULONG ulHandle, BOOL bAcceptInvalid) {
#ifdef MULTI_BOARD
  // Every render context of the desktop is made on board 0 and listed in
  // its table; the other boards look their handles up there.
  if (ppdev && ppdev->pbs && ppdev->pbs->ppdev[0]) ppdev = ppdev->pbs->ppdev[0];
#endif
  if (!ppdev || !ppdev->pGlintExt || ulHandle == 0) return nullptr;
  const ULONG slot = GL_HANDLE_SLOT(ulHandle);
  if (slot >= GL_MAX_RENDER_CONTEXTS) return nullptr;
  const RCSLOT& s = ppdev->pGlintExt->aSlots[slot];
  if (!s.prc || s.ulHandle != ulHandle || s.hProcess != EngGetProcessHandle()) return nullptr;
  RenderContext* prc = s.prc;
  if (prc->ulMagic == RC_MAGIC || (bAcceptInvalid && prc->ulMagic == RC_MAGIC_INVALID)) return prc;
  return nullptr;
}

RenderContext* pRenderContextFromHandle(PDEV* ppdev, ULONG ulHandle) {
  return pRenderContextFromHandleEx(ppdev, ulHandle, FALSE);
}

RenderContext* pRenderContextFromRequest(PDEV* ppdev, const VOID* pvIn) {
  if (!pvIn) return nullptr;
  return pRenderContextFromHandle(ppdev, ulRequestWord(pvIn, GLREQ_HANDLE));
}

BOOL bRenderContextAddHandle(PDEV* ppdev, RenderContext* prc) {
  GlintExtInfo* ext = ppdev ? ppdev->pGlintExt : nullptr;
  if (!ext || !prc) return FALSE;
  // The caller's share: past its first context, only while more than the
  // reserve stays free.
  const HANDLE hProcess = EngGetProcessHandle();
  ULONG cMine = 0, cFree = 0;
  for (const RCSLOT& s : ext->aSlots) {
    if (!s.prc)
      ++cFree;
    else if (s.hProcess == hProcess)
      ++cMine;
  }
  if (cMine && cFree <= GL_RC_FIRST_RESERVE) return FALSE;
  for (ULONG slot = 0; slot < GL_MAX_RENDER_CONTEXTS; ++slot) {
    RCSLOT& s = ext->aSlots[slot];
    if (s.prc) continue;
    // 24-bit serials, never 0, counted over every PDEV: no two PDEVs hand
    // out the same handle while the count does not wrap.
    ulSerial = (ulSerial + 1) & 0xFFFFFFu;
    if (ulSerial == 0) ulSerial = 1;
    ext->ulNextSerial = ulSerial;
    s.prc = prc;
    s.hProcess = hProcess;
    s.ulHandle = (ulSerial << 8) | slot;
    prc->hProcess = s.hProcess;
    prc->ulHandle = s.ulHandle;
    ++ext->cContexts;
    return TRUE;
  }
  return FALSE;
}

VOID vRenderContextRemoveHandle(PDEV* ppdev, RenderContext* prc) {
  GlintExtInfo* ext = ppdev ? ppdev->pGlintExt : nullptr;
  if (!ext || !prc) return;
  for (RCSLOT& s : ext->aSlots) {
    if (s.prc != prc) continue;
    s = RCSLOT{};
    if (ext->cContexts) --ext->cContexts;
  }
  prc->ulHandle = 0;
}
