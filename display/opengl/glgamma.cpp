// The Gamma services of the OpenGL side: feedback and selection (a command
// buffer run with its output-FIFO words collected into the client's
// buffer), the dump of a Gamma context into the command buffer, user
// memory locked for Gamma DMA per render context, and the GLINT MX clock
// select.
//
// The collections read the output FIFO with the processor. Every wait is
// bounded: command data that never lets the end tag through (a client can
// write FilterMode itself) fails the request after the bound, with
// FilterMode cleared and the output FIFO drained, instead of hanging. The
// client's buffer is written through a kernel chunk under the fault guard,
// never while the chip is waited for.
#include <cstring>
#include <initializer_list>
#include <utility>

#include "gfxhw.h"
#include "hal.h"
#include "glsubmit.h"

namespace {

bool HasGamma(PDEV* ppdev) { return bGlintBoardStatus(ppdev, GBS_GAMMA); }

// Locks a render context may hold, and the bytes of one lock: what a
// client pins for Gamma DMA stays bounded.
constexpr ULONG kMaxLocksPerContext = 16;
constexpr ULONG kMaxLockBytes = 16u << 20;
// No range a client names may wrap past the end of the address space;
// whether it is the client's own memory the probe decides.
constexpr ULONGLONG kAddressSpaceEnd = 0x100000000ull;
// Output-FIFO words one collection reads at most: far more than any
// command buffer yields, so that only a chip that never stops ends it.
constexpr ULONG kMaxCollectedPairs = 1u << 20;
// Words collected before they are copied out to the client.
constexpr ULONG kChunkWords = 256;

bool IsDataTag(ULONG tag) {
  return tag == GLTAG_GAMMA_CONTEXT_DATA || (tag >= GLTAG_FEEDBACK_DATA_FIRST && tag <= GLTAG_FEEDBACK_DATA_LAST);
}

ULONG DisconnectRegister(PDEV* ppdev) {
  return (HasGamma(ppdev) || (ppdev->flChipClass & CC_DELTA)) ? GLINT_DELTA_FIFO_DISCONNECT : GLINT_FIFO_DISCONNECT;
}

// Writes (tag, value) pairs to the chip behind one FIFO wait.
VOID WritePairs(PDEV* ppdev, std::initializer_list<std::pair<ULONG, ULONG>> pairs) {
  const LONG per = (ppdev->flChipClass & CC_GAMMA_FIFO) ? 2 : 1;
  T_GLintIFifoWait(ppdev, per * static_cast<LONG>(pairs.size()));
  for (const auto& p : pairs) vIFifoRegWrite_GL(ppdev, p.first, p.second);
}

// On a dual-GLINT board the Gamma's broadcast mask while its own words go
// out, and the OpenGL mask afterwards.
VOID GammaMask(PDEV* ppdev, bool bGamma) {
  if (!(ppdev->flChipClass & CC_DUAL)) return;
  WritePairs(ppdev, {{GLTAG_BROADCAST_MASK, bGamma ? 3u : T_GLintGetBroadcastMask(ppdev)}});
}

// The register context of the render context loaded, the engine idle and
// the FIFO disconnect on.
VOID Prepare(PDEV* ppdev, RenderContext* prc) {
  if (lGlintCurrentContext(ppdev->ulBoard) != lRcContextId(prc, ppdev)) vGlintSwitchContext(ppdev, lRcContextId(prc, ppdev));
  bGLintDmaWaitComplete(ppdev);
  T_GLintCtrlRegWrite(ppdev, DisconnectRegister(ppdev), 3);
}

// After a collection that ran out of time: no more words to the output
// FIFO, and what is in it read away, so that the next waiter starts clean.
VOID Recover(PDEV* ppdev) {
  WritePairs(ppdev, {{GLTAG_FILTER_MODE, 0}});
  bPollUntil([&] { return T_GLintCtrlRegRead(ppdev, GLINT_OUT_FIFO_WORDS) == 0; },
             [&] { T_GLintCtrlRegRead(ppdev, GLINT_FIFO_WINDOW); });
  ++ppdev->ulGlintWaitFailures;
}

// Where collected data words go: a kernel buffer (the dump), or the
// client's buffer through a kernel chunk copied out under the fault guard.
struct Sink {
  PULONG pulKernel = nullptr;  // kernel destination, or
  ULONG ulUser = 0;            // the client's buffer
  ULONG cWanted = 0;
  ULONG cStored = 0;
  bool bDropped = false;
  bool bFault = false;
  ULONG aulChunk[kChunkWords];
  ULONG cChunk = 0;

  void Flush() {
    if (!cChunk) return;
    if (!bFault && !bIcdWriteUser(ulUser + 4 * (cStored - cChunk), aulChunk, 4 * cChunk)) bFault = true;
    cChunk = 0;
  }
  // One data word: stored while the buffer has room, else dropped.
  void Take(ULONG v) {
    if (cStored >= cWanted) {
      bDropped = true;
      return;
    }
    if (pulKernel) {
      pulKernel[cStored++] = v;
      return;
    }
    aulChunk[cChunk++] = v;
    ++cStored;
    if (cChunk == kChunkWords) Flush();
  }
  ULONG Result() const { return cStored | (bDropped ? 0x80000000u : 0); }
};

// Reads one (tag, data) pair of the output FIFO when it holds one; FALSE
// when it does not.
bool ReadPair(PDEV* ppdev, ULONG* pTag, ULONG* pData) {
  if (T_GLintCtrlRegRead(ppdev, GLINT_OUT_FIFO_WORDS) < 2) return false;
  *pTag = T_GLintCtrlRegRead(ppdev, GLINT_FIFO_WINDOW);
  *pData = T_GLintCtrlRegRead(ppdev, GLINT_FIFO_WINDOW);
  return true;
}

// Collects pairs until the end tag: TRUE when it came within the bounds.
BOOL Collect(PDEV* ppdev, Sink* ps) {
  for (ULONG pairs = 0; pairs < kMaxCollectedPairs;) {
    ULONG tag, data;
    if (!bPollUntil([&] { return ReadPair(ppdev, &tag, &data); })) return FALSE;
    ++pairs;
    if ((tag & 0x7FFu) == GLTAG_GAMMA_END) return TRUE;
    if (IsDataTag(tag & 0x7FFu)) ps->Take(data);
  }
  return FALSE;
}

// The transfer and collection of a FIFO-transport range at the same time:
// the range in chunks of the free FIFO space, then the end tag and
// FilterMode 0, while the output FIFO is read; until the end tag comes
// back, bounded.
BOOL MimicInputOutputFeedbackDMA(PDEV* ppdev, const ULONG* pul, ULONG cWords, Sink* ps) {
  GlintInfo* gli = ppdev->pGLInfo;
  if (!gli || !ppdev->pvRegisterBase) return FALSE;
  ULONG done = 0, pairs = 0, idle = 0;
  bool ended = false;
  for (;;) {
    bool progress = false;
    LONG free = static_cast<LONG>(T_GLintCtrlRegRead(ppdev, GLINT_IN_FIFO_SPACE)) -
                static_cast<LONG>(ppdev->ulFifoReserve);
    if (free < 0) free = 0;
    ppdev->lFifoFree = free;
    if (done < cWords) {
      const ULONG n = static_cast<ULONG>(free) < cWords - done ? static_cast<ULONG>(free) : cWords - done;
      if (n && lIcdFifoWrite(ppdev, pul + done, n) != 1) return FALSE;
      done += n;
      progress = n != 0;
    } else if (!ended && free >= 4) {
      const ULONG tail[4] = {GLTAG_GAMMA_END, 0, GLTAG_FILTER_MODE, 0};
      if (lIcdFifoWrite(ppdev, tail, 4) != 1) return FALSE;
      ended = true;
      progress = true;
    }
    ppdev->lFifoFree = 0;
    ULONG tag, data;
    while (ReadPair(ppdev, &tag, &data)) {
      progress = true;
      if (++pairs >= kMaxCollectedPairs) return FALSE;
      if ((tag & 0x7FFu) == GLTAG_GAMMA_END) return ended || done >= cWords;
      if (IsDataTag(tag & 0x7FFu)) ps->Take(data);
    }
    if (progress) {
      idle = 0;
    } else if (++idle >= GLINT_POLL_LIMIT) {
      return FALSE;
    }
  }
}

}  // namespace

// ---- User buffers ----

BOOL bIcdWriteUser(ULONG ulUser, const VOID* pvSrc, ULONG cb) {
  if (!cb) return TRUE;
  if (!ulUser || static_cast<ULONGLONG>(ulUser) + cb > kAddressSpaceEnd) return FALSE;
  return EngCopyToUser(reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(ulUser)), pvSrc, cb);
}

// ---- Emulated output DMA ----

BOOL MimicFeedbackDMA(PDEV* ppdev, PULONG pulBuffer, ULONG cWanted, PULONG pulResult) {
  Sink s;
  s.pulKernel = pulBuffer;
  s.cWanted = pulBuffer ? cWanted : 0;
  const BOOL ok = Collect(ppdev, &s);
  if (pulResult) *pulResult = s.Result();
  if (!ok) Recover(ppdev);
  return ok;
}

// ---- Feedback and selection ----

LONG GammaFeedbackSelect(PDEV* ppdev, RenderContext* prc, ULONG ulUser, ULONG cWanted, PULONG pulReply) {
  pulReply[0] = 0;
  pulReply[1] = 0;
  if (!HasGamma(ppdev)) return GLS_FAILED;
  // The buffer: n words of the client's own memory, sized without
  // wrapping.
  const ULONGLONG bytes = 4ull * cWanted;
  if (cWanted && (ulUser & 3u || static_cast<ULONGLONG>(ulUser) + bytes > kAddressSpaceEnd || !ulUser)) return -23;
  if (cWanted) {
    try {
      EngProbeForReadAndWrite(reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(ulUser)), static_cast<ULONG>(bytes),
                              sizeof(ULONG));
    } catch (const NtKernelException&) {
      return -23;
    }
  }
  ICD_SEND r;
  LONG status = lIcdTakeRange(ppdev, prc, &r);
  if (status == 1 && !bIcdClientWordsAllowed(ppdev, prc, r.pulWords + r.ulBase, r.r.cWords)) status = GLS_FAILED;
  if (status != 1) {
    vIcdReleaseRange(&r);
    return status == -14 ? GLS_NO_MEMORY : GLS_FAILED;
  }

  Prepare(ppdev, prc);
  GammaMask(ppdev, true);
  WritePairs(ppdev, {{GLTAG_FILTER_MODE, GLINT_FILTER_FEEDBACK}});
  GammaMask(ppdev, false);

  auto* sink = static_cast<Sink*>(EngAllocMem(FL_ZERO_MEMORY, sizeof(Sink), ulAllocTag));
  if (!sink) {
    WritePairs(ppdev, {{GLTAG_FILTER_MODE, 0}});
    vIcdReleaseRange(&r);
    return GLS_NO_MEMORY;
  }
  sink->ulUser = ulUser;
  sink->cWanted = cWanted;
  BOOL ok;
  if (prc->ulTransport == RC_TRANSPORT_DMA) {
    status = r.r.cWords ? prc->pfnSendData(ppdev, prc, r.pulWords, r.ulBase, r.r.cWords) : GLS_SUCCESS;
    WritePairs(ppdev, {{GLTAG_GAMMA_END, 0}, {GLTAG_FILTER_MODE, 0}});
    ok = status == 1 && Collect(ppdev, sink);
  } else {
    vIcdSyncPendingCopy(ppdev);
    ok = MimicInputOutputFeedbackDMA(ppdev, r.pulWords + r.ulBase, r.r.cWords, sink);
  }
  vIcdReleaseRange(&r);
  if (!ok) Recover(ppdev);
  sink->Flush();
  const bool fault = sink->bFault;
  const ULONG result = sink->Result();
  EngFreeMem(sink);
  if (fault) return -23;
  if (!ok) return GLS_FAILED;
  pulReply[0] = (result & 0x80000000u) ? cWanted : result;
  pulReply[1] = (result & 0x80000000u) ? 1 : 0;
  return GLS_SUCCESS;
}

namespace {

LONG Feedback(PVOID pvIn, PDEV* ppdev, PVOID pvOut) {
  RenderContext* prc = pRenderContextFromRequest(ppdev, pvIn);
  if (!prc) return GLS_BAD_CONTEXT;
  ULONG reply[2] = {};
  const LONG status =
      GammaFeedbackSelect(ppdev, prc, ulRequestWord(pvIn, GLREQ_PAYLOAD), ulRequestWord(pvIn, GLREQ_PAYLOAD + 4), reply);
  if (pvOut) std::memcpy(pvOut, reply, sizeof reply);
  return status;
}

}  // namespace

LONG GammaSelect(PVOID pvIn, PDEV* ppdev, PVOID pvOut) { return Feedback(pvIn, ppdev, pvOut); }
LONG GammaFeedback(PVOID pvIn, PDEV* ppdev, PVOID pvOut) { return Feedback(pvIn, ppdev, pvOut); }

// ---- Context dump ----

LONG GammaDumpContext(PVOID pvIn, PDEV* ppdev) {
  RenderContext* prc = pRenderContextFromRequest(ppdev, pvIn);
  if (!prc) return GLS_BAD_CONTEXT;
  return lGammaDumpContext(ppdev, prc, ulRequestWord(pvIn, GLREQ_PAYLOAD));
}

LONG lGammaDumpContext(PDEV* ppdev, RenderContext* prc, ULONG mask) {
  const ULONG words = mask == 8 ? 28 : mask == 0xC0 ? 32 : 0;
  if (!words) return -24;
  if (!HasGamma(ppdev) || !prc->pulCmdBuffer || !prc->cBufferWords) return GLS_FAILED;
  const bool dma = prc->ulTransport == RC_TRANSPORT_DMA;
  ULONG layout = 0;
  if (dma) {
    layout = prc->pulCmdBuffer[ICB_WORD_LAYOUT];
  } else if (!bIcdReadUser(&layout, prc->pulCmdBuffer, sizeof layout)) {
    return GLS_FAILED;
  }
  const ULONG at = layout == 3 ? ICB_HEADER_WORDS_013 : ICB_HEADER_WORDS_2;
  if (prc->cBufferWords < at || prc->cBufferWords - at < words) return -29;

  Prepare(ppdev, prc);
  GammaMask(ppdev, true);
  if (dma) {
    GlintInfo* gli = ppdev->pGLInfo;
    WritePairs(ppdev, {{GLTAG_FILTER_MODE, GLINT_FILTER_FEEDBACK_DATA}});
    T_GLintCtrlRegWrite(ppdev, GAMMA_COMMAND_INT_FLAGS, 2);
    WritePairs(ppdev, {{GLTAG_GAMMA_CHIPS, gli ? gli->ulGammaChipsHalf : 0},
                       {GLTAG_GAMMA_OUT_DMA_ADDRESS, prc->ulDMABusAddress + 4 * at},
                       {GLTAG_GAMMA_OUT_DMA_COUNT, words},
                       {GLTAG_GAMMA_CONTEXT_DUMP, mask},
                       {GLTAG_FILTER_MODE, 0}});
    const BOOL ended =
        bGlintWaitUntil(ppdev, [&] { return (T_GLintCtrlRegRead(ppdev, GAMMA_COMMAND_INT_FLAGS) & 2u) != 0; });
    GammaMask(ppdev, false);
    return ended ? static_cast<LONG>(words) : GLS_FAILED;
  }
  WritePairs(ppdev, {{GLTAG_FILTER_MODE, GLINT_FILTER_FEEDBACK},
                     {GLTAG_GAMMA_CONTEXT_DUMP, mask},
                     {GLTAG_GAMMA_END, 0},
                     {GLTAG_FILTER_MODE, 0}});
  ULONG dump[32] = {};
  ULONG result = 0;
  const BOOL ok = MimicFeedbackDMA(ppdev, dump, words, &result);
  GammaMask(ppdev, false);
  if (!ok) return GLS_FAILED;
  // The words go into the client's section after its header.
  if (!bIcdWriteUser(static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(prc->pulCmdBuffer + at)), dump, 4 * words))
    return GLS_FAILED;
  return static_cast<LONG>(words);
}

// ---- Locked memory ----

ULONG GammaLockMemory(PDEV* ppdev, ULONG ulUser, PULONG pulSize, BOOL bWritable) {
  if (!ppdev->pbs || !pulSize) return GL_GAMMA_LOCK_FAILED;
  TAVO_GAMMA_LOCK_REQUEST in{ulUser, *pulSize, bWritable ? 1u : 0u};
  TAVO_GAMMA_LOCK_REPLY out{};
  if (T_Ioctl(ppdev->pbs->hDriver[ppdev->ulBoard], IOCTL_VIDEO_TAVO_GAMMA_LOCK_MEMORY, &in, sizeof in, &out,
              sizeof out) != NO_ERROR ||
      !out.ulLogical)
    return GL_GAMMA_LOCK_FAILED;
  *pulSize = out.ulLockedSize;
  return out.ulLogical;
}

BOOL GammaUnlockMemory(PDEV* ppdev, ULONG ulLogical) {
  if (!ppdev->pbs) return FALSE;
  return T_Ioctl(ppdev->pbs->hDriver[ppdev->ulBoard], IOCTL_VIDEO_TAVO_GAMMA_UNLOCK_MEMORY, &ulLogical,
                 sizeof ulLogical, nullptr, 0) == NO_ERROR;
}

VOID GammaInitializeLockMemoryForContext(PDEV*, RenderContext* prc) {
  if (!prc) return;
  std::memset(&prc->glLockSentinel, 0, sizeof prc->glLockSentinel);
  prc->pglLockHead = &prc->glLockSentinel;
  std::memset(prc->aulLockWords, 0, sizeof prc->aulLockWords);
  prc->cLocks = 0;
}

LONG GammaLockMemoryForContext(PDEV* ppdev, RenderContext* prc, ULONG ulUser, PULONG pulHandle, PULONG pulSize,
                               BOOL bWritable) {
  if (!prc || !pulHandle || !pulSize) return 0;
  *pulHandle = 0;
  const ULONG size = *pulSize;
  // User memory only, of a bounded size, and a bounded number of locks.
  if (!ulUser || !size || size > kMaxLockBytes || static_cast<ULONGLONG>(ulUser) + size > kAddressSpaceEnd) return 0;
  if (prc->cLocks >= kMaxLocksPerContext) return 0;
  // The client's own memory, writable as the Gamma will write it: a kernel
  // address or another process's fails here, before the miniport sees it.
  try {
    EngProbeForReadAndWrite(reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(ulUser)), size, 1);
  } catch (const NtKernelException&) {
    return 0;
  }
  auto* e = static_cast<GAMMALOCK*>(EngAllocMem(FL_ZERO_MEMORY, sizeof(GAMMALOCK), ulAllocTag));
  if (!e) return 0;
  ULONG locked = size;
  const ULONG logical = GammaLockMemory(ppdev, ulUser, &locked, bWritable);
  if (logical == GL_GAMMA_LOCK_FAILED) {
    EngFreeMem(e);
    return 0;
  }
  e->ulLogical = logical;
  e->ulUser = ulUser;
  e->cjSize = locked;
  e->pNext = prc->pglLockHead ? prc->pglLockHead : &prc->glLockSentinel;
  prc->pglLockHead = e;
  ++prc->cLocks;
  *pulHandle = logical;
  *pulSize = locked;
  return 1;
}

LONG GammaUnlockMemoryForContext(PDEV* ppdev, RenderContext* prc, ULONG ulHandle) {
  if (!prc || !prc->pglLockHead) return 0;
  GAMMALOCK** link = &prc->pglLockHead;
  for (ULONG n = 0; *link && *link != &prc->glLockSentinel && n <= kMaxLocksPerContext; ++n) {
    GAMMALOCK* e = *link;
    if (e->ulLogical == ulHandle) {
      if (!GammaUnlockMemory(ppdev, ulHandle)) return 0;
      *link = e->pNext;
      EngFreeMem(e);
      if (prc->cLocks) --prc->cLocks;
      return 1;
    }
    link = &e->pNext;
  }
  return 0;
}

VOID GammaUnlockAllMemoryForContext(PDEV* ppdev, RenderContext* prc) {
  if (!prc) return;
  GAMMALOCK* e = prc->pglLockHead;
  for (ULONG n = 0; e && e != &prc->glLockSentinel && n <= kMaxLocksPerContext; ++n) {
    GAMMALOCK* next = e->pNext;
    GammaUnlockMemory(ppdev, e->ulLogical);
    EngFreeMem(e);
    e = next;
  }
  GammaInitializeLockMemoryForContext(ppdev, prc);
}

// ---- Clock ----

LONG GammaSetClockSpeed(PDEV* ppdev, RenderContext*, ULONG, ULONG) { return HasGamma(ppdev) ? 1 : 0; }

BOOL bSetMXClockSelect_GL(PDEV* ppdev, ULONG ulRenderContextKey, ULONG ulMode) {
  GlintInfo* gli = ppdev->pGLInfo;
  if (!gli || !HasGamma(ppdev)) return FALSE;
  auto* prc = reinterpret_cast<RenderContext*>(static_cast<uintptr_t>(ulRenderContextKey));
  if (gli->ulMXClock == ulMode) return TRUE;
  T_GLintSync(ppdev);
  ppdev->lFifoFree = 0;
  if (prc && lGlintCurrentContext(ppdev->ulBoard) != lRcContextId(prc, ppdev)) vGlintSwitchContext(ppdev, lRcContextId(prc, ppdev));
  if (ulMode != TAVO_MX_CLOCK_FIRST && ulMode != TAVO_MX_CLOCK_SECOND) return FALSE;
  ULONG mode = ulMode;
  // Only a mode the miniport switched to is recorded as in force: a failed
  // request must not make a later one for the same mode look done.
  if (T_Ioctl(ppdev->pbs->hDriver[ppdev->ulBoard], IOCTL_VIDEO_TAVO_MX_CLOCK_SELECT, &mode, sizeof mode, nullptr, 0) !=
      NO_ERROR)
    return FALSE;
  gli->ulMXClock = ulMode;
  // The register context keeps the mode too, so that loading it again
  // brings this clock back.
  if (prc) {
    prc->ulMXClockMode = ulMode;
    vUpdateCtxtMXClockSelect_GL(ppdev, lRcContextId(prc, ppdev), ulMode);
  }
  return TRUE;
}
