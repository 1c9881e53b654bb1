// The display driver's DMA buffers and the GDI command stream: a copy of
// the miniport's DMA buffer table handed out by owner key (each buffer
// claimed from the miniport first, which knows what processes map), the kernel
// address of the interrupt command block for the DMA queue, the GDI stream
// (always the input FIFO window here) and the CPU family test.

#include <cstring>

#include "trovad.h"
#include "x86cpu.h"

DMA_BUFFER_TABLE* DMABufferInfo;

namespace {

constexpr ULONG kFamilySix = 6;

DMA_BUFFER_DESC* Entries(ULONG* pc) {
  *pc = DMABufferInfo ? DMABufferInfo->cBuffers : 0;
  return DMABufferInfo ? DMABufferInfo->aDesc : nullptr;
}

// The first free buffer the miniport lets the key hold; a buffer a process
// has mapped is passed over.
BOOL Take(PDEV* ppdev, DMA_BUFFER_DESC* pDesc, ULONG ulKey, ULONG ulFor) {
  ULONG n = 0;
  DMA_BUFFER_DESC* e = Entries(&n);
  // Key 0 means "free" and can hold nothing.
  if (!pDesc || !ulKey) return FALSE;
  for (ULONG i = 0; i < n; ++i) {
    if (e[i].ulOwner || (e[i].ulFlags & DMA_DESC_IN_USE) || !bGLintDMABufferClaim(ppdev, i, ulFor)) continue;
    e[i].ulOwner = ulKey;
    e[i].ulFlags |= DMA_DESC_IN_USE;
    *pDesc = e[i];
    return TRUE;
  }
  return FALSE;
}

}  // namespace

VOID T_GLintDMAInitialize(PDEV* ppdev) {
  GlintInfo* gli = ppdev->pGLInfo;
  if (gli) {
    gli->pInterruptCmdBuf = nullptr;
    gli->ulQueueCapacity = 0;
  }
  if (DMABufferInfo) return;
  HANDLE h = ppdev->pbs->hDriver[ppdev->ulBoard];
  TAVO_NUM_DMA_BUFFERS num{};
  ULONG got = 0;
  if (T_Ioctl(h, IOCTL_VIDEO_TAVO_QUERY_NUM_DMA_BUFFERS, nullptr, 0, &num, sizeof num, &got) != NO_ERROR ||
      got < sizeof num) {
    ppdev->ul3DCaps &= ~CAPS3D_DMA_BUFFERS;
    return;
  }
  ppdev->ul3DCaps |= CAPS3D_DMA_BUFFERS;
  // Only the layout this driver knows, and a count that fits a request.
  if (num.ulDescriptorBytes != sizeof(DMA_BUFFER_DESC) || num.ulCount > 0x10000) return;
  const ULONG bytes = 8 + num.ulCount * sizeof(DMA_BUFFER_DESC);
  auto* table = static_cast<DMA_BUFFER_TABLE*>(EngAllocMem(FL_ZERO_MEMORY, bytes, ulAllocTag));
  if (!table) return;
  table->cBuffers = num.ulCount;
  table->hPool = h;
  DMABufferInfo = table;
  const ULONG want = num.ulCount * sizeof(DMA_BUFFER_DESC);
  if (want && (T_Ioctl(h, IOCTL_VIDEO_TAVO_QUERY_DMA_BUFFERS, nullptr, 0, table->aDesc, want, &got) != NO_ERROR ||
               got != want)) {
    EngFreeMem(table);
    DMABufferInfo = nullptr;
    return;
  }
  for (ULONG i = 0; i < table->cBuffers; ++i) table->aDesc[i].ulFlags = table->aDesc[i].ulOwner = 0;
  PVOID icb = nullptr;
  if (T_Ioctl(h, IOCTL_VIDEO_TAVO_MAP_INTERRUPT_CMD_BUF, nullptr, 0, &icb, sizeof icb, &got) != NO_ERROR ||
      got != sizeof icb || !icb) {
    ppdev->ul3DCaps &= ~CAPS3D_DMA_QUEUE;
    return;
  }
  ppdev->ul3DCaps |= CAPS3D_DMA_QUEUE;
  if (gli) {
    gli->pInterruptCmdBuf = static_cast<InterruptCmdBuf*>(icb);
    const ULONG capacity = gli->pInterruptCmdBuf->ulQueueCapacity;
    gli->ulQueueCapacity = capacity < ICB_QUEUE_CAPACITY ? capacity : ICB_QUEUE_CAPACITY;
  }
  // The queue serves one board only.
  if (ppdev->pbs->ulBoardCount > 1) {
    ppdev->ul3DCaps &= ~CAPS3D_DMA_QUEUE;
    if (gli) {
      gli->ulQueueCapacity = 0;
      gli->pInterruptCmdBuf = nullptr;
    }
  }
}

VOID vGlintDmaTableRelease(void) {
  if (!DMABufferInfo) return;
  // Whatever is still held goes back to the miniport with the table.
  for (ULONG i = 0; i < DMABufferInfo->cBuffers; ++i)
    if (DMABufferInfo->aDesc[i].ulOwner) vGLintDMABufferRelease(nullptr, i);
  EngFreeMem(DMABufferInfo);
  DMABufferInfo = nullptr;
}

BOOL bGLintDMABufferClaim(PDEV*, ULONG ulIndex, ULONG ulFor) {
  if (!DMABufferInfo || ulIndex >= DMABufferInfo->cBuffers) return FALSE;
  if (!DMABufferInfo->hPool) return TRUE;
  TAVO_DMA_CLAIM in{ulIndex, ulFor};
  return T_Ioctl(DMABufferInfo->hPool, IOCTL_VIDEO_TAVO_CLAIM_DMA_BUFFER, &in, sizeof in, nullptr, 0) == NO_ERROR;
}

VOID vGLintDMABufferRelease(PDEV*, ULONG ulIndex) {
  if (!DMABufferInfo || ulIndex >= DMABufferInfo->cBuffers || !DMABufferInfo->hPool) return;
  TAVO_DMA_CLAIM in{ulIndex, 0};
  T_Ioctl(DMABufferInfo->hPool, IOCTL_VIDEO_TAVO_RELEASE_DMA_BUFFER, &in, sizeof in, nullptr, 0);
}

ULONG T_GLintDMABuffersGetNumOf(PDEV*) { return DMABufferInfo ? DMABufferInfo->cBuffers : 0; }

LONG T_GLintDMABuffersGetIndexOf(PDEV*, ULONG ulKey) {
  ULONG n = 0;
  DMA_BUFFER_DESC* e = Entries(&n);
  for (ULONG i = 0; i < n; ++i)
    if (e[i].ulOwner == ulKey) return static_cast<LONG>(i);
  return -1;
}

BOOL T_GLintDMABuffersAlloc(PDEV* ppdev, DMA_BUFFER_DESC* pDesc, ULONG ulKey) {
  return Take(ppdev, pDesc, ulKey, TAVO_DMA_CLAIM_DRIVER);
}

BOOL bGLintDMABuffersAllocClient(PDEV* ppdev, DMA_BUFFER_DESC* pDesc, ULONG ulKey) {
  return Take(ppdev, pDesc, ulKey, TAVO_DMA_CLAIM_CLIENT);
}

BOOL T_GLintDMABuffersFree(PDEV* ppdev, ULONG ulKey) {
  ULONG n = 0;
  DMA_BUFFER_DESC* e = Entries(&n);
  if (!ulKey) return FALSE;
  BOOL any = FALSE;
  for (ULONG i = 0; i < n; ++i) {
    if (e[i].ulOwner != ulKey) continue;
    vGLintDMABufferRelease(ppdev, i);
    e[i].ulOwner = 0;
    e[i].ulFlags &= ~DMA_DESC_IN_USE;
    any = TRUE;
  }
  return any;
}

// The PERMEDIA 2 line-DMA buffer: whatever the board set holds under its
// owner key goes back, and the descriptor is cleared when something did.
BOOL bDisableLineDMABuffer_GLP2(PDEV* ppdev) {
  if (!bOption(ppdev, GFX_OPT_PERMEDIA2)) return FALSE;
  constexpr ULONG kLineDmaOwnerBits = 0xF;
  const ULONG key = reinterpret_cast<ULONG>(ppdev->pbs) | kLineDmaOwnerBits;
  const BOOL released = T_GLintDMABuffersFree(ppdev, key);
  if (released) ppdev->pbs->dmaLine = DMA_BUFFER_DESC{};
  return released;
}

// The staging buffer of a board set: a pool buffer held under the board
// set's own key, which no render context is given and no process maps.
namespace {
constexpr ULONG kStagingOwnerBits = 0xE;
ULONG StagingKey(PDEV* ppdev) { return reinterpret_cast<ULONG>(ppdev->pbs) | kStagingOwnerBits; }
}  // namespace

const DMA_BUFFER_DESC* pGlintStagingBuffer(PDEV* ppdev) {
  if (!ppdev || !ppdev->pbs || !DMABufferInfo) return nullptr;
  LONG i = T_GLintDMABuffersGetIndexOf(ppdev, StagingKey(ppdev));
  if (i < 0) {
    DMA_BUFFER_DESC d;
    if (!T_GLintDMABuffersAlloc(ppdev, &d, StagingKey(ppdev))) return nullptr;
    i = T_GLintDMABuffersGetIndexOf(ppdev, StagingKey(ppdev));
  }
  const DMA_BUFFER_DESC* d = i >= 0 ? &DMABufferInfo->aDesc[i] : nullptr;
  return d && d->pvKernelAddress && d->ulSize >= 4 && !d->ulBusAddressHigh ? d : nullptr;
}

VOID vGlintStagingRelease(PDEV* ppdev) {
  if (ppdev && ppdev->pbs) T_GLintDMABuffersFree(ppdev, StagingKey(ppdev));
}

BOOL bDmaRangeIsOwn(ULONG ulBus, ULONG ulWords) {
  ULONG n = 0;
  DMA_BUFFER_DESC* e = Entries(&n);
  const uint64_t start = ulBus, end = start + 4ull * ulWords;
  for (ULONG i = 0; i < n; ++i) {
    if (e[i].ulBusAddressHigh) continue;
    const uint64_t base = e[i].ulBusAddressLow, limit = base + e[i].ulSize;
    if (start >= base && end <= limit && (e[i].ulFlags & DMA_DESC_IN_USE)) return TRUE;
  }
  return FALSE;
}

BOOL bGdiDmaCreate_GL(PDEV* ppdev) {
  GDIDMA& s = ppdev->GdiDma;
  s.bActive = 0;
  s.ulBusAddress = 0;
  s.pulStart = s.pulCurrent =
      ppdev->pvRegisterBase
          ? reinterpret_cast<PULONG>(static_cast<uint8_t*>(ppdev->pvRegisterBase) + GLINT_FIFO_WINDOW)
          : nullptr;
  s.pulLimit = s.pulStart ? s.pulStart + GLINT_GDI_STREAM_BYTES / 4 : nullptr;
  return TRUE;
}

BOOL bGdiDmaDestroy_GL(PDEV* ppdev) {
  GDIDMA& s = ppdev->GdiDma;
  if (s.bActive) T_GLintDMABuffersFree(ppdev, GDI_DMA_KEY + ppdev->ulBoard);
  std::memset(&s, 0, sizeof s);
  return TRUE;
}

BOOL bCpuPentiumPro(PDEV*) {
  // The ID flag of EFLAGS can be toggled only where CPUID exists; the
  // processor is the simulated machine's.
  try {
    if (!X86ToggleEflagsId()) return FALSE;
    return ((X86CpuidEax(1) >> 8) & 0xF) == kFamilySix;
  } catch (const X86Exception&) {
    return FALSE;
  }
}
