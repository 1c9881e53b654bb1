// The GLINT command stream (glintstream.h): core-register writes (direct,
// or as tag/value pairs through the input FIFO window in front of a Gamma),
// the cached input-FIFO free count, the idle waits, the DMA address and
// count, the full engine sync with its Sync-tag round trip, the pending
// register list and the vertical-blank tests. The hand-over of the chip
// between its owners loads register contexts, so it sits above, with them
// (glintcontext.cpp).
// Every wait is bounded: a chip that never answers fails the wait (counted
// in the PDEV) instead of hanging the caller.
#include "gfxhw.h"
#include "hal.h"
#include "glintstream.h"
#include "trovad.h"

ULONG GlintBoardStatus[TROVAD_MAX_BOARDS];

PULONG pulGlintBoardStatus(const PDEV* ppdev) {
  return ppdev && ppdev->ulBoard < TROVAD_MAX_BOARDS ? &GlintBoardStatus[ppdev->ulBoard] : nullptr;
}

namespace {

PULONG At(PVOID base, ULONG offset) {
  return reinterpret_cast<PULONG>(static_cast<uint8_t*>(base) + offset);
}

// A register offset that lies inside a 128 KB control region.
bool InRegion(ULONG offset) { return offset < 0x20000 && (offset & 3) == 0; }

ULONG Read(PVOID base, ULONG offset) { return base && InRegion(offset) ? READ_REGISTER_ULONG(At(base, offset)) : 0; }
VOID Write(PVOID base, ULONG offset, ULONG value) {
  if (base && InRegion(offset)) WRITE_REGISTER_ULONG(At(base, offset), value);
}

// The delay between two status reads: a read of DMACount, as long as that
// count stays above 0 (at least one pass), bounded.
VOID DelayByDmaCount(PDEV* ppdev) {
  ULONG spins = 0;
  while (Read(ppdev->pvRegisterBase, GLINT_DMA_COUNT) > 0 && ++spins < 4) {
  }
}

// Gamma poll: twice in succession, until the command status is 4 or 6.
BOOL GammaPoll(PDEV* ppdev) {
  for (int pass = 0; pass < 2; ++pass)
    if (!bGlintWaitUntil(
            ppdev, [&] { return (Read(ppdev->pvCtrlRegs0, GAMMA_COMMAND_STATUS) & ~2u) == 4u; },
            [&] { DelayByDmaCount(ppdev); }))
      return FALSE;
  return TRUE;
}

// DMA drain: until DMACount reads 0.
BOOL DmaDrain(PDEV* ppdev) {
  return bGlintWaitUntil(ppdev, [&] { return Read(ppdev->pvCtrlRegs0, GLINT_DMA_COUNT) == 0; });
}

// Engine idle: Gamma poll, or queue drain then DMA drain. TRUE when idle.
BOOL WaitIdle(PDEV* ppdev) {
  if (bGlintBoardStatus(ppdev, GBS_GAMMA)) return GammaPoll(ppdev);
  if (bGlintBoardStatus(ppdev, GBS_QUEUE) && !bGlintQueueDrain(ppdev)) return FALSE;
  return DmaDrain(ppdev);
}

}  // namespace

VOID vGlintInputDrain(PDEV* ppdev) {
  if (bGlintBoardStatus(ppdev, GBS_GAMMA)) {
    GammaPoll(ppdev);
  } else {
    DmaDrain(ppdev);
  }
}

namespace {

// Reads one chip's output FIFO until the Sync tag comes out, then reads the
// Sync's data word (and anything behind it) away, so that the FIFO is
// empty for the next waiter. Other words are discarded.
BOOL DrainSync(PDEV* ppdev, PVOID ctrl) {
  if (!ctrl) return TRUE;
  if (!bGlintWaitUntil(ppdev, [&] {
        return Read(ctrl, GLINT_OUT_FIFO_WORDS) != 0 && Read(ctrl, GLINT_FIFO_WINDOW) == GLTAG_SYNC;
      }))
    return FALSE;
  bPollUntil([&] { return Read(ctrl, GLINT_OUT_FIFO_WORDS) == 0; }, [&] { Read(ctrl, GLINT_FIFO_WINDOW); });
  return TRUE;
}

BOOL SyncOn(PDEV* ppdev) { return ppdev->pbs && ppdev->pbs->EngineSynchronization; }

}  // namespace

ULONG T_GLintCtrlRegRead(PDEV* ppdev, ULONG ulOffset) { return Read(ppdev->pvCtrlRegs0, ulOffset); }

ULONG ulGlintChipCtrlRegRead(PDEV* ppdev, ULONG ulChip, ULONG ulOffset) {
  return Read(ulChip != 0 && ppdev->pvCtrlRegs1 ? ppdev->pvCtrlRegs1 : ppdev->pvCtrlRegs0, ulOffset);
}

BOOL bGlintChipOutputFifoRead(PDEV* ppdev, ULONG ulChip, PULONG pul, ULONG n, ULONG ulBurst) {
  PVOID base = ulChip != 0 && ppdev->pvCtrlRegs1 ? ppdev->pvCtrlRegs1 : ppdev->pvCtrlRegs0;
  const PULONG pulWindow = base ? At(base, GLINT_FIFO_WINDOW) : nullptr;
  for (const PULONG pulEnd = pul + n; pul != pulEnd;) {
    ULONG avail = 0;
    if (!bGlintWaitUntil(ppdev, [&] { return (avail = Read(base, GLINT_OUT_FIFO_WORDS)) != 0; })) return FALSE;
    const ULONG left = static_cast<ULONG>(pulEnd - pul);
    avail = avail < left ? avail : left;
    // By pointer: the loop keeps its end and place in registers across the
    // calls. Unrolled, the calls share one argument slot on the stack.
#pragma GCC unroll 8
    for (const PULONG pulBurst = pul + (avail < ulBurst ? avail : ulBurst); pul != pulBurst; ++pul)
      *pul = READ_REGISTER_ULONG(pulWindow);
  }
  return TRUE;
}

VOID T_GLintCtrlRegWrite(PDEV* ppdev, ULONG ulOffset, ULONG ulValue) { Write(ppdev->pvCtrlRegs0, ulOffset, ulValue); }

ULONG ulGlintCoreRegRead(PDEV* ppdev, ULONG ulTag) {
  return ulTag < GLINT_CORE_TAGS ? Read(ppdev->pvRegisterBase, GLINT_CORE_BASE + 8 * ulTag) : 0;
}

ULONG ulGetIFifos_GL(PDEV* ppdev) { return T_GLintCtrlRegRead(ppdev, GLINT_IN_FIFO_SPACE); }

BOOL bGlintWaitFailed(PDEV* ppdev) { return ppdev->ulGlintWaitFailures != 0; }

VOID vIFifoRegWrite_GL(PDEV* ppdev, ULONG ulTag, ULONG ulValue) {
  GlintInfo* gli = ppdev->pGLInfo;
  if ((ppdev->flChipClass & CC_GAMMA_FIFO) && gli) {
    const ULONG i = gli->ulFifoIndex & (GLINT_FIFO_WINDOW_DWORDS - 2);
    Write(ppdev->pvRegisterBase, GLINT_FIFO_WINDOW + 4 * i, ulTag);
    Write(ppdev->pvRegisterBase, GLINT_FIFO_WINDOW + 4 * (i + 1), ulValue);
    gli->ulFifoIndex = (i + 2) & (GLINT_FIFO_WINDOW_DWORDS - 1);
    return;
  }
  const ULONG offset = (ulTag & GLTAG_OFFSET_FLAG) ? (ulTag & 0xFFFCu) : GLINT_CORE_BASE + 8 * (ulTag & 0xFFFu);
  Write(ppdev->pvRegisterBase, offset, ulValue);
}

namespace {

// Words into the FIFO window from index i on, up to the window's end, then
// from its start: every address of the window feeds the same FIFO, so no
// word is stored beyond it.
VOID WindowRingWrite(PDEV* ppdev, GlintInfo* gli, ULONG i, const ULONG* pul, ULONG cWords) {
  for (ULONG words = cWords; words;) {
    const ULONG n = words < GLINT_FIFO_WINDOW_DWORDS - i ? words : GLINT_FIFO_WINDOW_DWORDS - i;
    WRITE_REGISTER_BUFFER_ULONG(At(ppdev->pvRegisterBase, GLINT_FIFO_WINDOW + 4 * i), const_cast<PULONG>(pul), n);
    pul += n;
    words -= n;
    i = (i + n) & (GLINT_FIFO_WINDOW_DWORDS - 1);
  }
  gli->ulFifoIndex = i;
}

}  // namespace

namespace {

// vIFifoRegWrites_GL, inline for the pair run's flush: through the FIFO
// window the pairs as they are, else register by register. Pairs that
// reach no further than the window's end (nearly every run) go as one run
// of stores from here.
[[gnu::always_inline]] inline VOID RegWrites(PDEV* ppdev, const ULONG* pulPairs, ULONG c) {
  GlintInfo* gli = ppdev->pGLInfo;
  if (!(ppdev->flChipClass & CC_GAMMA_FIFO) || !gli || !ppdev->pvRegisterBase) [[unlikely]] {
    for (ULONG k = 0; k < c; ++k) vIFifoRegWrite_GL(ppdev, pulPairs[2 * k], pulPairs[2 * k + 1]);
    return;
  }
  // A pair starts at an even index.
  const ULONG i = gli->ulFifoIndex & (GLINT_FIFO_WINDOW_DWORDS - 2);
  if (2 * c <= GLINT_FIFO_WINDOW_DWORDS - i) [[likely]] {
    WRITE_REGISTER_BUFFER_ULONG(At(ppdev->pvRegisterBase, GLINT_FIFO_WINDOW + 4 * i), const_cast<PULONG>(pulPairs),
                                2 * c);
    gli->ulFifoIndex = (i + 2 * c) & (GLINT_FIFO_WINDOW_DWORDS - 1);
    return;
  }
  WindowRingWrite(ppdev, gli, i, pulPairs, 2 * c);
}

}  // namespace

VOID vIFifoRegWrites_GL(PDEV* ppdev, const ULONG* pulPairs, ULONG c) { RegWrites(ppdev, pulPairs, c); }

VOID vIFifoWordsWrite_GL(PDEV* ppdev, const ULONG* pul, ULONG cWords) {
  GlintInfo* gli = ppdev->pGLInfo;
  if (!gli || !ppdev->pvRegisterBase) return;
  WindowRingWrite(ppdev, gli, gli->ulFifoIndex & (GLINT_FIFO_WINDOW_DWORDS - 1), pul, cWords);
}

namespace {

// T_GLintIFifoWait once it waits, for n entries at most the limit: the free
// count read until it holds them, then taken.
[[gnu::always_inline]] inline VOID WaitEntries(PDEV* ppdev, LONG n, LONG limit) {
  if (n > limit) n = limit;
  bGlintWaitUntil(ppdev, [&] { return ppdev->lFifoFree >= n; },
                  [&] {
                    ppdev->lFifoFree = static_cast<LONG>(T_GLintCtrlRegRead(ppdev, GLINT_IN_FIFO_SPACE)) -
                                       static_cast<LONG>(ppdev->ulFifoReserve);
                  });
  ppdev->lFifoFree -= n;
}

}  // namespace

VOID T_GLintIFifoWait(PDEV* ppdev, LONG n) {
  if (bGlFifoWaits(ppdev)) WaitEntries(ppdev, n, lGlFifoWaitLimit(ppdev));
}

namespace {

// vGlPairRunFlush: the pairs gathered, written in place.
[[gnu::always_inline]] inline VOID RunFlush(PDEV* ppdev, GLPAIRRUN* pr) {
  const ULONG c = pr->c;
  if (!c) return;
  pr->c = 0;
  RegWrites(ppdev, pr->aulPairs, c);
}

}  // namespace

VOID vGlPairRunFlush(PDEV* ppdev, GLPAIRRUN* pr) { RunFlush(ppdev, pr); }

// The run's own record of what decides the wait (see vGlPairRunStart) in
// place of T_GLintIFifoWait's look at the PDEV.
VOID vGlPairRunWaitRead(PDEV* ppdev, GLPAIRRUN* pr, LONG n) {
  RunFlush(ppdev, pr);
  if (pr->bWaits) WaitEntries(ppdev, n, pr->lWaitLimit);
}

VOID vGlintRegWriteWaited(PDEV* ppdev, ULONG ulTag, ULONG ulValue) {
  T_GLintIFifoWait(ppdev, (ppdev->flChipClass & CC_GAMMA_FIFO) ? 2 : 1);
  vIFifoRegWrite_GL(ppdev, ulTag, ulValue);
}

BOOL bGLintDmaWaitComplete(PDEV* ppdev) {
  const PULONG pulStatus = pulGlintBoardStatus(ppdev);
  if (pulStatus && (*pulStatus & GBS_IDLE)) return FALSE;
  if (WaitIdle(ppdev) && pulStatus) *pulStatus |= GBS_IDLE;
  return TRUE;
}

VOID T_GLintDmaCountSet(PDEV* ppdev, ULONG ulCount) {
  const PULONG pulStatus = pulGlintBoardStatus(ppdev);
  if (!bGlintBoardStatus(ppdev, GBS_GAMMA)) {
    Write(ppdev->pvRegisterBase, GLINT_DMA_COUNT, ulCount);
  } else {
    T_GLintIFifoWait(ppdev, 2);
    if (ppdev->flChipClass & CC_GAMMA_FIFO)
      vIFifoRegWrite_GL(ppdev, GLTAG_GAMMA_DMA_COUNT, ulCount);
    else
      Write(ppdev->pvRegisterBase, GLINT_CORE_BASE + 8 * GLTAG_GAMMA_DMA_COUNT, ulCount);
  }
  if (pulStatus) *pulStatus &= ~GBS_IDLE;
}

VOID T_GLintSync(PDEV* ppdev) {
  const PULONG pulStatus = pulGlintBoardStatus(ppdev);
  if (!bGlintBoardStatus(ppdev, GBS_IDLE) && WaitIdle(ppdev) && pulStatus) *pulStatus |= GBS_IDLE;
  const bool dual = ppdev->flChipClass & CC_DUAL;
  if (ppdev->aulEngineShadow[ENGINE_SHADOW_SYNC_OUTSTANDING]) {
    DrainSync(ppdev, ppdev->pvCtrlRegs0);
    if (dual) DrainSync(ppdev, ppdev->pvCtrlRegs1);
    ppdev->aulEngineShadow[ENGINE_SHADOW_SYNC_OUTSTANDING] = 0;
  }
  if (dual) {
    T_GLintIFifoWait(ppdev, 4);
    vIFifoRegWrite_GL(ppdev, GLTAG_BROADCAST_MASK, 3);
    vIFifoRegWrite_GL(ppdev, GLTAG_FILTER_MODE, GLINT_FILTER_SYNC);
    vIFifoRegWrite_GL(ppdev, GLTAG_SYNC, 0);
    vIFifoRegWrite_GL(ppdev, GLTAG_FILTER_MODE, 0);
    DrainSync(ppdev, ppdev->pvCtrlRegs0);
    DrainSync(ppdev, ppdev->pvCtrlRegs1);
    T_GLintIFifoWait(ppdev, 1);
    vIFifoRegWrite_GL(ppdev, GLTAG_BROADCAST_MASK, T_GLintGetBroadcastMask(ppdev));
  } else {
    T_GLintIFifoWait(ppdev, 3);
    vIFifoRegWrite_GL(ppdev, GLTAG_FILTER_MODE, GLINT_FILTER_SYNC);
    vIFifoRegWrite_GL(ppdev, GLTAG_SYNC, 0);
    vIFifoRegWrite_GL(ppdev, GLTAG_FILTER_MODE, 0);
    DrainSync(ppdev, ppdev->pvCtrlRegs0);
  }
  if (ppdev->pGLInfo) ppdev->pGLInfo->ulSyncPending = 0;
  if (!SyncOn(ppdev)) ppdev->lFifoFree = GLINT_FIFO_NO_WAIT;
}

VOID vSync_GL(PDEV* ppdev) { T_GLintSync(ppdev); }

BOOL bPendingRegAdd(PDEV* ppdev, ULONG ulTag, ULONG ulValue) {
  GLINT_PENDING_REGS& p = ppdev->PendingRegs;
  if (p.cWords + 2 > 2 * GLINT_PENDING_PAIRS) return FALSE;
  p.aul[p.cWords++] = ulTag;
  p.aul[p.cWords++] = ulValue;
  return TRUE;
}

ULONG ulInlRestoreRegsDirect_GL(PDEV* ppdev) {
  GLINT_PENDING_REGS& p = ppdev->PendingRegs;
  GDIDMA& s = ppdev->GdiDma;
  // A count beyond the list is never replayed past its end.
  const ULONG n = p.cWords <= 2 * GLINT_PENDING_PAIRS ? p.cWords & ~1u : 2 * GLINT_PENDING_PAIRS;
  if (n && s.pulStart) {
    if (s.pulCurrent + n >= s.pulLimit) s.pulCurrent = s.pulStart;
    const bool p2 = ppdev->flChipClass & CC_PERMEDIA2;
    for (ULONG i = 0; i < n; i += 2) {
      if (p2) {
        T_GLintIFifoWait(ppdev, 2);
      } else if (ppdev->ulFifoReserve) {
        T_GLintIFifoWait(ppdev, 2);
        ++ppdev->lFifoFree;
      } else {
        T_GLintIFifoWait(ppdev, 1);
      }
      WRITE_REGISTER_ULONG(s.pulCurrent, p.aul[i]);
      WRITE_REGISTER_ULONG(s.pulCurrent + 1, p.aul[i + 1]);
      s.pulCurrent += 2;
    }
  } else {
    // Without the stream the registers are written one by one.
    for (ULONG i = 0; i < n; i += 2) vGlintRegWriteWaited(ppdev, p.aul[i], p.aul[i + 1]);
  }
  p.cWords = 0;
  if (s.pulStart) s.pulCurrent = s.pulStart;
  return n;
}

BOOL bVBlankIsActive_GL(PDEV* ppdev) {
  return T_GLintCtrlRegRead(ppdev, GLINT_VTG_LINE_NUMBER) < T_GLintCtrlRegRead(ppdev, GLINT_VTG_VBLANK_END);
}

BOOL bDisplayIsActive_GL(PDEV* ppdev) { return !bVBlankIsActive_GL(ppdev); }

LONG lGetScanLine_GL(PDEV* ppdev) {
  return static_cast<LONG>(T_GLintCtrlRegRead(ppdev, GLINT_VTG_LINE_NUMBER) -
                           T_GLintCtrlRegRead(ppdev, GLINT_VTG_VBLANK_END));
}

VOID vVBlankWait_GL(PDEV* ppdev) {
  if (!(ppdev->ul3DCaps & CAPS3D_VBLANK_WAIT)) return;
  bGlintWaitUntil(ppdev, [&] { return static_cast<LONG>(T_GLintCtrlRegRead(ppdev, GLINT_VTG_LINE_NUMBER)) <= 2; });
}

// ---- The InterruptCmdBuf queue ----

ULONG ulGlintQueueLength(const InterruptCmdBuf* picb) {
  if (!picb) return 0;
  const ULONG length = picb->ulQueueLength;
  return length > ICB_QUEUE_CAPACITY ? ICB_QUEUE_CAPACITY : length;
}

// The waits below read DMACount on every pass: the read lets a running
// transfer finish and its interrupt be served, which moves the tail.
BOOL bGlintQueueWaitRoom(PDEV* ppdev, InterruptCmdBuf* picb, ULONG ulLength) {
  if (!picb || ulLength == 0) return FALSE;
  return bGlintWaitUntil(
      ppdev, [&] { return (picb->ulHead + 1) % ulLength != picb->ulTail; },
      [&] { Read(ppdev->pvCtrlRegs0, GLINT_DMA_COUNT); });
}

BOOL bGlintQueueDrain(PDEV* ppdev) {
  GlintInfo* gli = ppdev->pGLInfo;
  InterruptCmdBuf* picb = gli ? gli->pInterruptCmdBuf : nullptr;
  if (!picb) return TRUE;
  return bGlintWaitUntil(
      ppdev, [&] { return !(picb->lFlags & ICB_FLAG_ACTION) && picb->ulHead == picb->ulTail; },
      [&] {
        Read(ppdev->pvCtrlRegs0, GLINT_DMA_COUNT);
        // A pending vertical-blank action ends at the next retrace.
        if (picb->lFlags & ICB_FLAG_ACTION) Read(ppdev->pvCtrlRegs0, GLINT_INT_FLAGS);
      });
}

// The broadcast mask that addresses the board's chips in the present state.
ULONG T_GLintGetBroadcastMask(PDEV* ppdev) {
  GlintInfo* gli = ppdev->pGLInfo;
  if (!gli) return 1;
  return gli->aulBroadcastMask[bGlintBoardStatus(ppdev, GBS_SECOND_MASK) ? 1 : 0];
}

// ---- DMA address ----

// The bus address half of a DMA start (the count half is
// T_GLintDmaCountSet).
VOID T_GLintDmaAddressSet(PDEV* ppdev, ULONG ulAddress) {
  if (bGlintBoardStatus(ppdev, GBS_GAMMA)) {
    // Through the Gamma: its DMA address tag, as a pair in the FIFO window
    // or as a core register.
    T_GLintIFifoWait(ppdev, 2);
    vIFifoRegWrite_GL(ppdev, GLTAG_GAMMA_DMA_ADDRESS, ulAddress);
    return;
  }
  if (ppdev->pvRegisterBase)
    WRITE_REGISTER_ULONG(reinterpret_cast<PULONG>(static_cast<BYTE*>(ppdev->pvRegisterBase) + GLINT_DMA_ADDRESS),
                         ulAddress);
}
