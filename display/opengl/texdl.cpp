// The shared steps of the texture downloads (texdl.h).
#include "texdl.h"

#include <cstring>

#include "glsubmit.h"

BOOL DMASendData(PDEV* ppdev, ULONG ulBusAddress, ULONG ulWords);

VOID vTexSwitchTo(PDEV* ppdev, RenderContext* prc) {
  // A null context or a negative context id leaves the chip on its current registers; the last
  // test skips a switch to the context already loaded.
  if (prc && lRcContextId(prc, ppdev) >= 0 && lGlintCurrentContext(ppdev->ulBoard) != lRcContextId(prc, ppdev))
    vGlintSwitchContext(ppdev, lRcContextId(prc, ppdev));
}

BOOL bTexDmaIdle(PDEV* ppdev) {
  // The wait's own result is not used: a timeout shows as a change in the board's failure counter,
  // so the count is taken before waiting.
  const ULONG failures = ppdev->ulGlintWaitFailures;
  bGLintDmaWaitComplete(ppdev);
  return ppdev->ulGlintWaitFailures == failures;
}

VOID vTexReg(PDEV* ppdev, ULONG ulTag, ULONG ulValue) { vGlintRegWriteWaited(ppdev, ulTag, ulValue); }

LONG lTexStream(PDEV* ppdev, ULONG ulTag, const VOID* pvData, ULONG cWords, BOOL bBytes) {
  const auto* bytes = static_cast<const BYTE*>(pvData);
  const auto* words = static_cast<const ULONG*>(pvData);
  ULONG buf[64];
  for (ULONG done = 0; done < cWords;) {
    const ULONG n = cWords - done < TEX_RUN_MAX ? cWords - done : TEX_RUN_MAX;
    // The upper half of the header holds the run length minus one. 70000 words go out as runs of
    // 32768, 32768 and 4464, with counts 0x7FFF, 0x7FFF and 0x116F.
    const ULONG header = ulTag | (n - 1) << 16;
    if (lIcdFifoWrite(ppdev, &header, 1) != 1) return -1;
    for (ULONG i = 0; i < n;) {
      const ULONG m = n - i < 64 ? n - i : 64;
      // The index counts source elements, so with bBytes set cWords is a number of bytes, each
      // widened to a full word.
      for (ULONG j = 0; j < m; ++j) buf[j] = bBytes ? bytes[done + i + j] : words[done + i + j];
      if (lIcdFifoWrite(ppdev, buf, m) != 1) return -1;
      i += m;
    }
    done += n;
  }
  return 1;
}

BOOL bTexGetDmaBuffer(PDEV* ppdev, RenderContext* prc, TexDmaBuffer* pb) {
  // Clearing first leaves bBorrowed FALSE on each failure path, so FX_DmaDownloadTexture can hand
  // the buffer back even when none was found.
  std::memset(pb, 0, sizeof *pb);
  DMA_BUFFER_DESC d{};
  if (GetFreeDMABuffer(ppdev, &d) >= 0 && d.pvKernelAddress && d.ulSize >= 64) {
    pb->pul = static_cast<PULONG>(d.pvKernelAddress);
    pb->ulBus = d.ulBusAddressLow;
    pb->cWords = d.ulSize / 4;
    pb->bBorrowed = TRUE;
    pb->ulKey = d.ulBusAddressLow;
    return TRUE;
  }
  // Otherwise the board set's staging buffer, never the context's own:
  // the client can map that one (through the escape or the device) and
  // change a chunk between its writing and the transfer.
  if (!prc || !prc->ulDMABusAddress) return FALSE;
#ifdef MULTI_BOARD
  if (ppdev->ulBoard != 0) return FALSE;
#endif
  const DMA_BUFFER_DESC* st = pGlintStagingBuffer(ppdev);
  if (!st || st->ulSize < 64) return FALSE;
  const ULONG failures = ppdev->ulGlintWaitFailures;
  // The staging buffer is shared, so an earlier transfer may still be reading it; it must finish
  // before the caller overwrites the words.
  bGLintDmaWaitComplete(ppdev);
  if (ppdev->ulGlintWaitFailures != failures) return FALSE;
  pb->pul = static_cast<PULONG>(st->pvKernelAddress);
  pb->ulBus = st->ulBusAddressLow;
  pb->cWords = st->ulSize / 4;
  return TRUE;
}

VOID vTexPutDmaBuffer(PDEV* ppdev, TexDmaBuffer* pb) {
  if (pb->bBorrowed) FreeDMABuffer(ppdev, pb->ulKey);
  // Clearing the flag makes a second call do nothing.
  pb->bBorrowed = FALSE;
}

LONG lTexDmaSend(PDEV* ppdev, const TexDmaBuffer* pb, ULONG cWords, BOOL bWait) {
  const ULONG failures = ppdev->ulGlintWaitFailures;
  if (!DMASendData(ppdev, pb->ulBus, cWords)) return -1;
  if (bWait && !bTexDmaIdle(ppdev)) return -1;
  // Without bWait, 1 does not mean the words were taken; the caller must wait before reusing the
  // buffer.
  return ppdev->ulGlintWaitFailures == failures ? 1 : -1;
}

LONG lTexAllocLevelBlock(PDEV* ppdev, MipLevel* ml, ULONG cAlloc, TMap* ptm, ULONG ulLevel) {
  ml->lBlock = AllocGlintMemory(ppdev, cAlloc, &ml->ulPool, ptm, ulLevel);
  if (ml->lBlock == -1) {
    ml->ulPool = TEX_POOL_NONE;
    ml->ulAddress = 0;
    ml->cBlockWords = 0;
    return GLS_TEX_NO_MEMORY;
  }
  // ulAddress is not set on success; the caller derives it from lBlock and ulPool.
  ml->cBlockWords = cAlloc;
  return GLS_SUCCESS;
}

PULONG pulTexNewLevelHost(PDEV* ppdev, MipLevel* ml, ULONG cWords, ULONG ulTag) {
  // The new copy is allocated before the old one is freed, so on failure pulHost and cHostWords
  // still describe the old copy.
  auto* host = static_cast<PULONG>(EngAllocMem(FL_ZERO_MEMORY, 4 * (cWords ? cWords : 1), ulTag));
  if (!host) {
    FreeGlintMemory(ppdev, ml->lBlock, ml->ulPool);
    ml->lBlock = TMAP_NO_BLOCK;
    ml->ulPool = TEX_POOL_NONE;
    ml->ulAddress = 0;
    return nullptr;
  }
  if (ml->pulHost) EngFreeMem(ml->pulHost);
  ml->pulHost = host;
  ml->cHostWords = cWords;
  return host;
}

LONG lTexPoolStatus(const MipLevel* ml) {
  switch (ml->ulPool) {
    case TEX_POOL_PRIMARY:
    case TEX_POOL_ALTERNATE: return GLS_SUCCESS;
    case TEX_POOL_TRANSIENT: return GLS_TEX_TRANSIENT;
    // This includes TEX_POOL_NONE, which a failed allocation leaves behind.
    default: return GLS_TEX_NO_MEMORY;
  }
}
