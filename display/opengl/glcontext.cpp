// The OpenGL-context services, with their least behaviour until the OpenGL
// side is built: the extension record, the MX clock select, rectangle
// intersection, the DMA-queue producer and the OpenGL escapes (declined).
// The saved GLINT register contexts are the core's (glintcontext.cpp).
#include <cstring>

#include "gfxhw.h"
#include "hal.h"
#include "trovad.h"
#include "glext.h"

namespace {

constexpr ULONG kMxClockFirst = 0x10000, kMxClockSecond = 0x20000;

ULONG& BoardStatus(PDEV* ppdev) { return GlintBoardStatus[ppdev->ulBoard < 16 ? ppdev->ulBoard : 0]; }

// The Gamma's queue is its own input FIFO: the work in flight is bounded by
// the room it leaves, InFIFOSpace less the reserve at least the FIFO depth
// less two entries per queue slot, plus two. An idle Gamma has nothing in
// flight. A DMACount read spaces the polls; the wait is bounded.
BOOL bGammaQueueRoom(PDEV* ppdev, ULONG ulLength) {
  GlintInfo* gli = ppdev->pGLInfo;
  const LONG depth = static_cast<LONG>(gli ? gli->ulFifoDepth : 0);
  const LONG need = depth - 2 * static_cast<LONG>(ulLength) + 2;
  for (ULONG polls = 0;; ++polls) {
    const LONG space = static_cast<LONG>(T_GLintCtrlRegRead(ppdev, GLINT_IN_FIFO_SPACE)) -
                       static_cast<LONG>(ppdev->ulFifoReserve);
    if (space >= need || (T_GLintCtrlRegRead(ppdev, GAMMA_COMMAND_STATUS) & ~2u) == 4u) return TRUE;
    if (polls >= GLINT_POLL_LIMIT) {
      ++ppdev->ulGlintWaitFailures;
      return FALSE;
    }
    T_GLintCtrlRegRead(ppdev, GLINT_DMA_COUNT);
  }
}

}  // namespace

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

BOOL bSetMXClockSelect_GL(PDEV* ppdev, ULONG, ULONG ulMode) {
  GlintInfo* gli = ppdev->pGLInfo;
  if (!gli || gli->aulDeviceInfo[GLDI_CHIP] != GLINT_CHIP_MX) return FALSE;
  if (gli->ulMXClock == ulMode) return TRUE;
  T_GLintSync(ppdev);
  if (ulMode != kMxClockFirst && ulMode != kMxClockSecond) return FALSE;
  ULONG mode = ulMode;
  if (T_Ioctl(ppdev->pbs->hDriver[ppdev->ulBoard], IOCTL_VIDEO_TAVO_MX_CLOCK_SELECT, &mode, 4, nullptr, 0) !=
      NO_ERROR)
    return FALSE;
  gli->ulMXClock = ulMode;
  return TRUE;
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

// ---- DMA-queue producer ----

BOOL DMASendData(PDEV* ppdev, ULONG ulBusAddress, ULONG ulWords) {
  // The chip fetches only from the driver's own DMA buffers.
  if (!ulWords || !bDmaRangeIsOwn(ulBusAddress, ulWords)) return FALSE;
  GlintInfo* gli = ppdev->pGLInfo;
  InterruptCmdBuf* icb = gli ? gli->pInterruptCmdBuf : nullptr;
  const ULONG length = ulGlintQueueLength(icb);
  if ((BoardStatus(ppdev) & GBS_QUEUE) && length && (BoardStatus(ppdev) & GBS_GAMMA)) {
    // The Gamma queues the transfer itself: its address and count go into
    // its input FIFO as DMA tags.
    vGlintRegWriteWaited(ppdev, GLTAG_GAMMA_DMA_ADDRESS, ulBusAddress);
    T_GLintDmaCountSet(ppdev, ulWords);
    return bGammaQueueRoom(ppdev, length);
  }
  if ((BoardStatus(ppdev) & GBS_QUEUE) && length) {
    if (!bGlintQueueWaitRoom(ppdev, icb, length)) return FALSE;
    const ULONG head = icb->ulHead % length;
    icb->Queue[head].ulBusAddress = ulBusAddress;
    icb->Queue[head].ulWords = ulWords;
    icb->ulHead = (head + 1) % length;
    BoardStatus(ppdev) &= ~GBS_IDLE;
    // The error interrupt this raises makes the interrupt routine start an
    // idle queue.
    T_GLintCtrlRegWrite(ppdev, GLINT_ERROR_FLAGS, GLINT_ERROR_CLEAR_ALL);
    if (ppdev->pvRegisterBase)
      READ_REGISTER_ULONG(reinterpret_cast<PULONG>(static_cast<uint8_t*>(ppdev->pvRegisterBase) + GLINT_FIFO_WINDOW));
    return TRUE;
  }
  // Without the queue: one transfer at a time.
  bGLintDmaWaitComplete(ppdev);
  if (BoardStatus(ppdev) & GBS_GAMMA) {
    vGlintRegWriteWaited(ppdev, GLTAG_GAMMA_DMA_ADDRESS, ulBusAddress);
  } else {
    T_GLintCtrlRegWrite(ppdev, GLINT_DMA_ADDRESS, ulBusAddress);
  }
  T_GLintDmaCountSet(ppdev, ulWords);
  return !bGlintWaitFailed(ppdev);
}

ULONG GlEscape(SURFOBJ*, ULONG, ULONG, PVOID, ULONG, PVOID) { return 0; }

