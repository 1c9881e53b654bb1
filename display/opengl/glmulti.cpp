// The OpenGL side's part of the multi-board build: the records' words as
// views for the multi-board layer, and the hooks the top may set.
#include "glmulti.h"

#include <cstring>

#include "glinthw.h"
#include "glsubmit.h"
#include "oglwindow.h"
#include "readpixels.h"

// Lends the multi-board layer pointers to single fields of the render-context and extension
// records, so a write through a view changes the live record. A context is found by its handle
// first; its view and its command-buffer calls then work on the pointer that lookup gave. Layout
// writes and replies share one bounds check against the buffer's size. Both hooks are plain
// globals, one for all PDEVs.
FREEOBJPROC gpfnFreeRenderContext = DrvFreeRenderContext;
VOID (*gpfnWndTrackDetached)(void) = nullptr;

#ifdef MULTI_BOARD

// The layer tests the magic through pulMagic against its own constants, so a mismatch has to stop
// the build.
static_assert(MULRC_MAGIC_LIVE == RC_MAGIC && MULRC_MAGIC_MARKED == RC_MAGIC_INVALID);
static_assert(MULEXT_PLANES_OVERLAY == GLEXT_PLANES_OVERLAY);

// bMarked also lets a context with RC_MAGIC_INVALID through; the slot, handle and process checks
// still apply.
RenderContext* pMulContext(PDEV* ppdev, ULONG ulHandle, BOOL bMarked) {
  return pRenderContextFromHandleEx(ppdev, ulHandle, bMarked);
}

BOOL bMulContextView(RenderContext* prc, MULRCVIEW* pv) {
  if (!prc || !pv) return FALSE;
  pv->pulMagic = &prc->ulMagic;
  pv->aplContextId[0] = &prc->lGlintContext;
  // Board 0's id has its own field, so board i is at index i - 1.
  for (ULONG i = 1; i < TROVAD_MAX_BOARDS; ++i) pv->aplContextId[i] = &prc->alGlintContextBoard[i - 1];
  pv->pulClipSerial = prc->aulClipSerial;
  pv->pulDrawBuffer = &prc->ulDrawBuffer;
  pv->pbRegistersInitialised = &prc->bRegistersInitialised;
  pv->pbBottomUp = &prc->bBottomUp;
  pv->pcSubBuffers = &prc->cSubBuffers;
  pv->ppwnd = &prc->pwnd;
  pv->pppdev = &prc->ppdev;
  pv->phDrvObj = &prc->hDrvObj;
  pv->ulBufferAddress = static_cast<ULONG>(reinterpret_cast<uintptr_t>(prc->pulCmdBuffer));
  // Words to bytes: 1024 words give 4096, and no buffer gives 0.
  pv->cjBuffer = prc->pulCmdBuffer ? 4 * prc->cBufferWords : 0;
  return TRUE;
}

// Compares addresses only and never reads through prc, so a pointer to a freed context can be
// asked about.
BOOL bMulContextListed(PDEV* ppdev, RenderContext* prc) {
  GlintExtInfo* ext = ppdev ? ppdev->pGlintExt : nullptr;
  for (RenderContext* p = ext ? ext->prcList : nullptr; p; p = p->prcNext)
    if (p == prc) return TRUE;
  return FALSE;
}

OglWindow* pMulWindow(PDEV* ppdev, WNDOBJ* pwo) { return pwndFromWndObj(ppdev, pwo); }

BOOL bMulExtView(PDEV* ppdev, MULEXTVIEW* pv) {
  GlintExtInfo* ext = ppdev ? ppdev->pGlintExt : nullptr;
  if (!ext || !pv) return FALSE;
  pv->pvExt = ext;
  pv->ppfnWndObjChange = &ext->pfnWndObjChange;
  pv->pulPlaneMode = &ext->ulPlaneMode;
  pv->pcActiveWindows = &ext->cActiveWindows;
  pv->pbCleanUp = &ext->bCleanUp;
  // Copied by value, unlike the pointers above: a later change does not show in the view.
  pv->ulScreenBufferIndex = ext->ulScreenBufferIndex;
  return TRUE;
}

BOOL bMulReadLayout(RenderContext* prc, ULONG* pul) {
  if (!prc || !pul || !prc->pulCmdBuffer || !prc->cBufferWords) return FALSE;
  if (prc->ulTransport == RC_TRANSPORT_DMA) {
    *pul = prc->pulCmdBuffer[ICB_WORD_LAYOUT];
    return TRUE;
  }
  return bIcdReadUser(pul, prc->pulCmdBuffer, sizeof *pul);
}

BOOL bMulWriteLayout(RenderContext* prc, ULONG ul) { return bMulStoreReply(prc, 0, &ul, sizeof ul); }

BOOL bMulStoreReply(RenderContext* prc, ULONG ulOffset, const VOID* pv, ULONG cb) {
  if (!prc || !prc->pulCmdBuffer || !prc->cBufferWords) return FALSE;
  // Summed in 64 bits: offset 0xFFFFFFFC plus 8 would wrap to 4 in 32 bits and pass.
  if (ULONGLONG{ulOffset} + cb > 4ull * prc->cBufferWords) return FALSE;
  return bStoreReadReply(prc, ulOffset, pv, cb);
}

// As the 16-bit colour read's header gives it: the pitch of a line read
// as 32-bit words.
ULONG ulMulPackedReadMode(PDEV* ppdev) {
  // A negative pitch would turn into a huge unsigned one in the cast below.
  if (!ppdev || ppdev->lDelta <= 0) return 0;
  return ulGlintReadModeOf(static_cast<ULONG>(ppdev->lDelta), 2, (ppdev->flChipClass & CC_MX) != 0);
}
#endif
