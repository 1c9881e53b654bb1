// Board 0's pool of physically contiguous, 64 KB-aligned DMA buffers (from
// contiguous memory through an adapter channel, or write-combined memory
// behind an AGP host bridge, optionally re-addressed through the Gamma
// table), the AGP set-up of the board and the host bridge, the cache
// coherency test, the 16 KB line buffer, mapping physical memory into the
// calling process, and the pool's requests (with the display driver's
// holds on buffers, and each process's share of the buffers it maps).
#include <cstring>

#include "tavodma.h"

namespace {

constexpr ULONG kDefaultBuffers = 8;
constexpr ULONG kMaxBuffers = 256;        // bounds the pool record and the block size
constexpr ULONG kMaxBufferBytes = 0x40000;
constexpr ULONG kLineBufferBytes = 16384;
constexpr ULONG kMarker = 0x5A5A5A5A;     // "ZZZZ"
constexpr ULONG kCoherencyPolls = 1000001;
constexpr ULONG kTagBroadcastMask = 0x26F, kTagFilterMode = 0x180, kTagSync = 0x188, kTagProbe = 0xFD;
constexpr ULONG kMaxCapabilities = 48;    // capability-list walk

// Owner kinds of a pool entry (its last word).
constexpr ULONG kOwnedByDispatcher = 1;

// What the display driver holds each pool buffer for, beside who has it
// mapped (the entry's owner word): its own use, where no process may map
// it, or a client's render context, where only that process may. Pool
// index order; cleared whenever the pool is built.
struct PoolClaim {
  ULONG ulFor;      // 0, TAVO_DMA_CLAIM_DRIVER or TAVO_DMA_CLAIM_CLIENT
  PVOID pvProcess;  // the client's process
};
PoolClaim g_claims[kMaxBuffers];

// Buffers a process maps that are no render context's of its own (taken
// through the GlintDMA device or the dispatcher) are shared out as the
// interrupt-block views are: at most a quarter of the pool each (at least
// one), and a process that holds some takes another only while more than
// a quarter of the pool stays free (neither mapped nor held), so that a
// process holding none always finds one.
ULONG PoolShare(const DMA_BUFFER_POOL* pool) { return pool->ulCount / 4 ? pool->ulCount / 4 : 1; }

BOOLEAN MayTakeAnother(const DMA_BUFFER_POOL* pool, PVOID process) {
  ULONG mine = 0, free = 0;
  for (ULONG i = 0; i < pool->ulCount; i++) {
    const DMA_BUFFER_ENTRY& e = pool->Entry[i];
    const PoolClaim& c = g_claims[i];
    if (!e.ulOwner && !c.ulFor)
      free++;
    else if (e.ulOwner && e.pvProcess == process && !(c.ulFor == TAVO_DMA_CLAIM_CLIENT && c.pvProcess == process))
      mine++;
  }
  const ULONG share = PoolShare(pool);
  return mine < share && (!mine || free > share);
}

// A buffer that passes to a process holds nothing of its last holder's
// (another process's words, or the texels and read-backs the display
// driver moved through it for one).
VOID ClearForNewOwner(const DMA_BUFFER_ENTRY& e) {
  if (e.pvKernel && e.ulSize) std::memset(e.pvKernel, 0, e.ulSize);
}

// The hold of the claim request. The entry's owner word is taken for the
// time of it, as a map takes it, so that a map and a claim racing for the
// same free buffer cannot both win. A buffer held for a client's context
// is cleared first: that process will map it.
VP_STATUS ClaimEntry(PDMA_BUFFER_POOL pool, ULONG index, ULONG ulFor) {
  DMA_BUFFER_ENTRY& e = pool->Entry[index];
  if (g_claims[index].ulFor) return ERROR_BUSY;
  if (InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(&e.ulOwner), 1, 0) != 0) return ERROR_BUSY;
  if (ulFor == TAVO_DMA_CLAIM_CLIENT) ClearForNewOwner(e);
  g_claims[index] = PoolClaim{ulFor, ulFor == TAVO_DMA_CLAIM_CLIENT ? PsGetCurrentProcess() : nullptr};
  InterlockedExchange(reinterpret_cast<volatile LONG*>(&e.ulOwner), 0);
  return NO_ERROR;
}

PHYSICAL_ADDRESS Below4G() {
  PHYSICAL_ADDRESS p;
  p.QuadPart = 0xFFFFFFFF;
  return p;
}

BOOLEAN IsBoard0(PHW_DEVICE_EXTENSION hwde) { return hwde->pContext && hwde->pContext->pExtension[0] == hwde; }

ULONG RegDword(PHW_DEVICE_EXTENSION hwde, const char16_t* name, ULONG def, BOOLEAN* ok = nullptr) {
  ULONG v = def;
  const NTSTATUS st = Reg_GetValue_REG_DWORD(hwde, TavoW(name), &v, def, TAVO_KEY_SERVICE);
  if (ok) *ok = NT_SUCCESS(st);
  return NT_SUCCESS(st) ? v : def;
}

// The pool's DMA address: the Gamma table takes the whole block, or the
// table is switched off and the bus address stays.
PHYSICAL_ADDRESS GammaAddressOf(PHW_DEVICE_EXTENSION hwde, PVOID kernel, ULONG length, PHYSICAL_ADDRESS bus) {
  if (!(hwde->ulCapabilities & GLINT_CAPS_GAMMA_TABLE)) return bus;
  ULONG locked = length;
  const ULONG logical = GammaLockMemoryBuffer(hwde, kernel, &locked, 0);
  if (logical != GAMMA_LOCK_FAILED && locked == length) {
    TavoRegWrite(hwde, GAMMA_COMMAND_MODE, TavoReg(hwde, GAMMA_COMMAND_MODE) | 4);
    TavoDma(hwde)->ulPoolGamma = logical;
    PHYSICAL_ADDRESS g;
    g.QuadPart = logical;
    return g;
  }
  // A shortened lock would leave buffers outside the table.
  if (logical != GAMMA_LOCK_FAILED) GammaUnlockMemoryBuffer(hwde, logical);
  hwde->ulCapabilities &= ~GLINT_CAPS_GAMMA_TABLE;
  return bus;
}

VOID FillEntries(PDMA_BUFFER_POOL pool, ULONGLONG physical, ULONGLONG dma, PUCHAR kernel, ULONG size, ULONG n) {
  std::memset(g_claims, 0, sizeof g_claims);
  for (ULONG i = 0; i < n; i++) {
    DMA_BUFFER_ENTRY& e = pool->Entry[i];
    std::memset(&e, 0, sizeof e);
    e.Physical.QuadPart = static_cast<LONGLONG>(physical + ULONGLONG(i) * size);
    e.Dma.QuadPart = static_cast<LONGLONG>(dma + ULONGLONG(i) * size);
    e.pvKernel = kernel + i * size;
    e.ulSize = size;
  }
  pool->ulCount = n;
}

// Offset of the AGP capability (id 2) in a 256-byte configuration image,
// or 0. The walk is bounded and never reads past the image.
ULONG FindAgpCapability(const UCHAR* cfg) {
  ULONG at = cfg[0x34] & 0xFC;
  for (ULONG i = 0; i < kMaxCapabilities && at >= 0x40 && at + 12 <= 256; i++) {
    if (cfg[at] == 2) return at;
    at = cfg[at + 1] & 0xFC;
  }
  return 0;
}

ULONG Dword(const UCHAR* p) {
  ULONG v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace


// ---- Common buffers ---------------------------------------------------------------

PVOID VideoPortGetCommonBuffer1(PHW_DEVICE_EXTENSION hwde, ULONG length, ULONG, PPHYSICAL_ADDRESS logical_address,
                                PULONG out_length, BOOLEAN cached) {
  if (out_length) *out_length = 0;
  if (!hwde || !hwde->pAdapterObject || !logical_address) return nullptr;
  PVOID va = HalAllocateCommonBuffer(static_cast<PADAPTER_OBJECT>(hwde->pAdapterObject), length, logical_address,
                                     cached);
  if (va && out_length) *out_length = length;
  return va;
}

VOID VideoPortFreeCommonBuffer(PHW_DEVICE_EXTENSION hwde, ULONG length, PVOID kernel_address, ULONG logical_low,
                               ULONG logical_high, BOOLEAN cached) {
  if (!hwde || !hwde->pAdapterObject || !kernel_address) return;
  PHYSICAL_ADDRESS logical;
  logical.u.LowPart = logical_low;
  logical.u.HighPart = static_cast<LONG>(logical_high);
  HalFreeCommonBuffer(static_cast<PADAPTER_OBJECT>(hwde->pAdapterObject), length, logical, kernel_address, cached);
}

// ---- MTRRs ------------------------------------------------------------------------

NTSTATUS RDMTRR(ULONG number, PULONGLONG base, PULONGLONG mask) {
  if (number > 7 || !base || !mask) return STATUS_UNSUCCESSFUL;
  *base = RDMSR(0x200 + 2 * number);
  *mask = RDMSR(0x201 + 2 * number);
  return STATUS_SUCCESS;
}

BOOLEAN check_mtrr(ULONG base_low, ULONG base_high) {
  ULONG found = 0;
  for (ULONG n = 0; n < 8; n++) {
    ULONGLONG base, mask;
    if (!NT_SUCCESS(RDMTRR(n, &base, &mask))) continue;
    if (!(mask & 0x800) || (base & 0xFF) != 1) continue;
    if (((base >> 32) & 0xF) == (base_high & 0xF) && (static_cast<ULONG>(base) & 0xFFFFF000u) == base_low) found++;
  }
  return found != 0;
}

ULONG MinWCsize(ULONG bytes) {
  ULONG valid = 0;
  ULONGLONG sum = 0, largest = 0;
  for (ULONG n = 0; n < 8; n++) {
    ULONGLONG base, mask;
    if (!NT_SUCCESS(RDMTRR(n, &base, &mask)) || !(mask & 0x800)) continue;
    valid++;
    if ((base & 0xFF) != 6) continue;
    const ULONG low = static_cast<ULONG>(mask), high = static_cast<ULONG>(mask >> 32);
    const ULONGLONG pages = ((~((low >> 12) | (high << 20))) & 0xFFFFFF) + 1;
    sum += pages;
    if (pages > largest) largest = pages;
  }
  // With all eight registers valid the divisor would be 2^-1.
  if (valid > 7) valid = 7;
  const ULONGLONG m = largest >> (7 - valid);
  const ULONGLONG need = (ULONGLONG(bytes) + 4095) / 4096;
  const ULONGLONG want = m > need ? m : need;
  ULONGLONG p = 1;
  while (p < want && p < (1ull << 24)) p <<= 1;
  if (p < 0x100000 && sum / (2 * p) >= 8) return static_cast<ULONG>(p * 4096);
  return 0;
}

// ---- AGP ----------------------------------------------------------------------------

BOOLEAN ConfigureAGPDeviceConfigSpace(PHW_DEVICE_EXTENSION hwde, ULONG pci_slot) {
  if (!hwde || !hwde->DeviceInfo.ulGamma || !RegDword(hwde, u"GLintDMA.UseAGP", 0)) return FALSE;
  // 1. The board's AGP capability (function 0 of its slot).
  const ULONG board_slot = pci_slot & 0x1F;
  UCHAR board[256];
  if (VideoPortGetBusData(hwde, PCIConfiguration, board_slot, board, 0, 256) != 256) return FALSE;
  const ULONG board_cap = FindAgpCapability(board);
  if (!board_cap) return FALSE;
  ULONG board_status = Dword(board + board_cap + 4);

  // 2. The host bridge.
  ULONG bridge_bus = 0, bridge_slot = 0;
  USHORT bridge_id = 0;
  bool found = false;
  for (ULONG bus = 0; bus < 256 && !found; bus++) {
    for (ULONG dev = 0; dev < 32 && !found; dev++) {
      for (ULONG fn = 0; fn < 8 && !found; fn++) {
        PCI_COMMON_CONFIG cfg;
        const ULONG got = HalGetBusData(PCIConfiguration, bus, PCI_SLOT(dev, fn), &cfg, sizeof cfg);
        if (got == 0) return FALSE;  // no such bus: the search is over
        if (got < sizeof cfg || cfg.VendorID == 0xFFFF) {
          if (fn == 0) break;
          continue;
        }
        if (cfg.VendorID == 0x8086 && (cfg.DeviceID == 0x7180 || cfg.DeviceID == 0x7190 || cfg.DeviceID == 0x71A0)) {
          bridge_bus = bus;
          bridge_slot = PCI_SLOT(dev, fn);
          bridge_id = cfg.DeviceID;
          found = true;
        }
        if (fn == 0 && !(cfg.HeaderType & 0x80)) break;
      }
    }
  }
  if (!found) return FALSE;

  // 3.
  UCHAR bridge[256];
  if (HalGetBusData(PCIConfiguration, bridge_bus, bridge_slot, bridge, 256) != 256) return FALSE;
  const ULONG bridge_cap = FindAgpCapability(bridge);
  if (!bridge_cap) return FALSE;

  // 4. Chipset registers.
  USHORT w50;
  std::memcpy(&w50, bridge + 0x50, 2);
  w50 &= ~0x200;
  ULONG dB0 = Dword(bridge + 0xB0) | 0x80 | (bridge_id == 0x7180 ? 0x30u : 0u);
  UCHAR b90 = bridge[0x90] & ~0x80;
  UCHAR bF4 = bridge[0xF4] | (bridge_id == 0x7190 ? 1 : 0);

  // 5. Request depth and command: one transfer rate, the highest both can.
  const ULONG bridge_status = Dword(bridge + bridge_cap + 4);
  if ((bridge_status >> 24) < (board_status >> 24)) board_status = (board_status & 0x00FFFFFF) | (bridge_status & 0xFF000000);
  const ULONG common = bridge_status & board_status & 0x3FF;
  const ULONG rate = (common & 4) ? 4 : (common & 2) ? 2 : (common & 1);
  const ULONG command = (common & 0x3F8) | rate | 0x100;
  const ULONG board_command = (board_status & 0xFF000000) | command;

  // 6. Only the registers changed are written back.
  ULONG cmd = command;
  HalSetBusDataByOffset(PCIConfiguration, bridge_bus, bridge_slot, &w50, 0x50, 2);
  HalSetBusDataByOffset(PCIConfiguration, bridge_bus, bridge_slot, &dB0, 0xB0, 4);
  HalSetBusDataByOffset(PCIConfiguration, bridge_bus, bridge_slot, &b90, 0x90, 1);
  if (bridge_id == 0x7190) HalSetBusDataByOffset(PCIConfiguration, bridge_bus, bridge_slot, &bF4, 0xF4, 1);
  HalSetBusDataByOffset(PCIConfiguration, bridge_bus, bridge_slot, &cmd, bridge_cap + 8, 4);
  ULONG bc = board_command;
  VideoPortSetBusData(hwde, PCIConfiguration, board_slot, &bc, board_cap + 8, 4);
  return TRUE;
}

// ---- Cache coherency ----------------------------------------------------------------

BOOLEAN CheckPCICacheCoherency(PHW_DEVICE_EXTENSION hwde) {
  if (!hwde) return FALSE;
  PTAVO_DMA_STATE st = TavoDma(hwde);
  BOOLEAN queried = FALSE;
  const ULONG cached = RegDword(hwde, u"GLintDMA.CachedBuffers", 0x40000, &queried);
  if (queried) {
    st->ulCoherency = 0;
    return cached != 0;
  }
  // The value cannot be read at all: a DMA of a cached buffer decides.
  st->ulCoherency = 3;
  if (!hwde->pControlRegisters) return FALSE;
  PHYSICAL_ADDRESS logical;
  ULONG got = 0;
  auto words = static_cast<volatile ULONG*>(VideoPortGetCommonBuffer1(hwde, PAGE_SIZE, 0, &logical, &got, TRUE));
  if (!words) return FALSE;
  const bool gamma = hwde->DeviceInfo.ulGamma != 0;
  const bool dual = (hwde->ulCapabilities & GLINT_CAPS_DUAL_GLINT) != 0;
  const ULONG saved_mode = gamma ? TavoReg(hwde, GAMMA_COMMAND_MODE) : 0;
  if (gamma) TavoRegWrite(hwde, GAMMA_COMMAND_MODE, 0);
  BOOLEAN coherent = FALSE;
  PMDL mdl = IoAllocateMdl(const_cast<ULONG*>(words), PAGE_SIZE, FALSE, FALSE, nullptr);
  if (mdl) {
    MmBuildMdlForNonPagedPool(mdl);
    words[0] = kTagProbe;
    words[1] = ~kMarker;
    if (dual) TavoRegWrite(hwde, TavoTagOffset(kTagBroadcastMask), 1);
    TavoRegWrite(hwde, GLINT_DMA_ADDRESS, logical.u.LowPart);
    // Nothing may run between the cached store and the transfer.
    KIRQL old;
    KeRaiseIrql(HIGH_LEVEL, &old);
    words[1] = kMarker;
    TavoRegWrite(hwde, GLINT_DMA_COUNT, 2);
    KeLowerIrql(old);
    ULONG polls = 0;
    while (polls < kCoherencyPolls && TavoReg(hwde, GLINT_DMA_COUNT) != 0) polls++;
    if (polls < kCoherencyPolls) {
      for (ULONG i = 0; i < TAVO_POLL_LIMIT && TavoReg(hwde, GLINT_IN_FIFO_SPACE) < 2; i++) {
      }
      const ULONG filter_mode = TavoReg(hwde, TavoTagOffset(kTagFilterMode));
      TavoRegWrite(hwde, TavoTagOffset(kTagFilterMode), 0x400);
      TavoRegWrite(hwde, TavoTagOffset(kTagSync), 0);
      for (ULONG i = 0; i < TAVO_POLL_LIMIT && TavoReg(hwde, GLINT_FIFO_WINDOW) != kTagSync; i++) {
      }
      // The Sync's data word (and anything behind it) is read away: a later
      // wait for a count of output words must find the FIFO empty.
      for (ULONG i = 0; i < TAVO_POLL_LIMIT && TavoReg(hwde, GLINT_OUT_FIFO_WORDS) != 0; i++)
        TavoReg(hwde, GLINT_FIFO_WINDOW);
      TavoRegWrite(hwde, TavoTagOffset(kTagFilterMode), filter_mode);
      coherent = TavoReg(hwde, TavoTagOffset(kTagProbe)) == kMarker;
      if (dual) TavoRegWrite(hwde, TavoTagOffset(kTagBroadcastMask), 3);
      st->ulCoherency = coherent ? 1 : 2;
    } else {
      // The transfer never finished: reset the chip and switch DMA off.
      TavoRegWrite(hwde, GLINT_RESET_STATUS, 0);
      for (ULONG i = 0; i < TAVO_POLL_LIMIT && TavoReg(hwde, GLINT_RESET_STATUS) != 0; i++) {
      }
      hwde->ulCapabilities &= ~GLINT_CAPS_DMA;
    }
    IoFreeMdl(mdl);
  }
  if (gamma) TavoRegWrite(hwde, GAMMA_COMMAND_MODE, saved_mode);
  VideoPortFreeCommonBuffer(hwde, PAGE_SIZE, const_cast<ULONG*>(words), logical.u.LowPart,
                            static_cast<ULONG>(logical.u.HighPart), TRUE);
  return coherent;
}

// ---- The pool ----------------------------------------------------------------------

BOOLEAN NewAllocateDMABuffers(PHW_DEVICE_EXTENSION hwde, PDEVICE_OBJECT device, PADAPTER_OBJECT adapter, ULONG size,
                              ULONG count, ULONG map_registers) {
  auto pool = static_cast<PDMA_BUFFER_POOL>(hwde->pCurrentTransfer);
  if (!pool || !adapter || !size || !count) return FALSE;
  // 1. As many buffers as memory allows.
  ULONG n = count;
  PUCHAR block = nullptr;
  ULONG bytes = 0;
  for (; n > 0; n--) {
    bytes = n * size + 0xF000;
    block = static_cast<PUCHAR>(MmAllocateContiguousMemory(bytes, Below4G()));
    if (block) break;
  }
  pool->ulCount = 0;
  if (!block) return FALSE;

  // 2. The next 64 KB boundary inside the block.
  const ULONGLONG physical = static_cast<ULONGLONG>(MmGetPhysicalAddress(block).QuadPart);
  const ULONGLONG aligned = (physical + 0xFFFF) & ~0xFFFFull;
  if (aligned + ULONGLONG(n) * size > physical + bytes) {
    MmFreeContiguousMemory(block);
    return FALSE;
  }
  PUCHAR kernel = block + (aligned - physical);

  // 3., 4. The block's bus address through an adapter channel.
  const ULONG length = n * size;
  pool->ulLength = length;
  pool->bDone = 0;
  pool->pMdl = IoAllocateMdl(kernel, length, FALSE, FALSE, nullptr);
  if (!pool->pMdl) {
    MmFreeContiguousMemory(block);
    return FALSE;
  }
  MmBuildMdlForNonPagedPool(pool->pMdl);
  ULONG registers = ADDRESS_AND_SIZE_TO_SPAN_PAGES(kernel, length);
  if (registers > map_registers) registers = map_registers;
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  const NTSTATUS status = IoAllocateAdapterChannel(adapter, device, registers, Do_IoMapTransfer, hwde);
  KeLowerIrql(old);

  // 5. The routine may run a little later.
  for (LONGLONG i = 1; NT_SUCCESS(status) && !pool->bDone && i <= 20; i++) SendDriverToSleep(64 * i);
  if (!NT_SUCCESS(status) || !pool->bDone || pool->ulLength != length) {
    if (NT_SUCCESS(status) && pool->bDone) IoFreeMapRegisters(adapter, TavoDma(hwde)->pvMapRegisterBase, registers);
    IoFreeMdl(pool->pMdl);
    pool->pMdl = nullptr;
    pool->ulLength = 0;
    MmFreeContiguousMemory(block);
    return FALSE;
  }

  PTAVO_DMA_STATE st = TavoDma(hwde);
  st->pvPoolBlock = block;
  st->pvPoolMapRegisters = st->pvMapRegisterBase;
  st->ulPoolMapRegisters = registers;

  // 6., 7.
  const PHYSICAL_ADDRESS dma = GammaAddressOf(hwde, kernel, length, pool->Dma);
  FillEntries(pool, aligned, static_cast<ULONGLONG>(dma.QuadPart), kernel, size, n);
  return TRUE;
}

BOOLEAN AGPAllocateDMABuffers(PHW_DEVICE_EXTENSION hwde, PDEVICE_OBJECT, PADAPTER_OBJECT, ULONG size, ULONG count,
                              ULONG) {
  auto pool = static_cast<PDMA_BUFFER_POOL>(hwde->pCurrentTransfer);
  if (!pool || !size || !count) return FALSE;
  const ULONG w = MinWCsize(count * size);
  if (!w || w > 0x40000000) return FALSE;
  auto block = static_cast<PUCHAR>(MmAllocateContiguousMemory(2 * w, Below4G()));
  if (!block) return FALSE;
  const ULONGLONG physical = static_cast<ULONGLONG>(MmGetPhysicalAddress(block).QuadPart);
  const ULONGLONG aligned = (physical + w - 1) & ~ULONGLONG(w - 1);
  PHYSICAL_ADDRESS at;
  at.QuadPart = static_cast<LONGLONG>(aligned);
  auto wc = static_cast<PUCHAR>(MmMapIoSpace(at, w, MmWriteCombined));
  if (!wc || !check_mtrr(static_cast<ULONG>(aligned), static_cast<ULONG>(aligned >> 32))) {
    if (wc) MmUnmapIoSpace(wc, w);
    MmFreeContiguousMemory(block);
    return FALSE;
  }
  pool->ulLength = count * size;
  pool->bDone = 1;
  PHYSICAL_ADDRESS bus = at;
  const PHYSICAL_ADDRESS dma = GammaAddressOf(hwde, wc, pool->ulLength, bus);
  FillEntries(pool, aligned, static_cast<ULONGLONG>(dma.QuadPart), wc, size, count);
  PTAVO_DMA_STATE st = TavoDma(hwde);
  st->bAgpPool = TRUE;
  st->pvPoolBlock = block;
  st->pvPoolView = wc;
  st->ulPoolViewBytes = w;
  return TRUE;
}

BOOLEAN GlintInitializeDMABuffers(PHW_DEVICE_EXTENSION hwde) {
  if (!hwde) return FALSE;
  if (!IsBoard0(hwde)) return TRUE;
  PTAVO_DMA_STATE st = TavoDma(hwde);
  ULONG count = RegDword(hwde, u"GLintDMA.NumberOfBuffers", kDefaultBuffers);
  ULONG major = 0;
  PsGetVersion(&major, nullptr, nullptr, nullptr);
  if (major != 4) count = 0;
  if (count == 0) return FALSE;
  if (count > kMaxBuffers) count = kMaxBuffers;
  const BOOLEAN cached = CheckPCICacheCoherency(hwde);

  BOOLEAN ok = FALSE;
  PDMA_BUFFER_POOL pool = nullptr;
  if (hwde->ulCapabilities & GLINT_CAPS_DMA) {
    ULONG size = RegDword(hwde, u"GLintDMA.SizeOfBuffer", kMaxBufferBytes);
    if (size == 0) size = 8192;
    if (size > kMaxBufferBytes) size = kMaxBufferBytes;
    size = (size + 4095) & ~4095u;
    const ULONG record = TAVO_POOL_HEADER_BYTES + sizeof(DMA_BUFFER_ENTRY) * count;
    pool = static_cast<PDMA_BUFFER_POOL>(ExAllocatePoolWithTag(NonPagedPool, record, TAVO_POOL_TAG));
    if (pool) {
      std::memset(pool, 0, record);
      hwde->pCurrentTransfer = pool;
      pool->ulCached = cached ? 1 : 0;
      auto adapter = static_cast<PADAPTER_OBJECT>(hwde->pAdapterObject);
      PDEVICE_OBJECT device = hwde->pDriverObject ? hwde->pDriverObject->DeviceObject : nullptr;
      if (hwde->ulCapabilities & GLINT_CAPS_AGP)
        ok = AGPAllocateDMABuffers(hwde, device, adapter, size, count, hwde->ulMapRegisterCount);
      if (!ok) {
        hwde->ulCapabilities &= ~GLINT_CAPS_AGP;
        ok = NewAllocateDMABuffers(hwde, device, adapter, size, count, hwde->ulMapRegisterCount);
      }
      ok = ok && pool->ulCount != 0;
    }
  }
  if (ok) {
    st->pPool = pool;
    return TRUE;
  }
  if (pool) ExFreePool(pool);
  hwde->ulCapabilities &= ~GLINT_CAPS_DMA;
  hwde->pCurrentTransfer = nullptr;
  st->pPool = nullptr;
  return FALSE;
}

// ---- Line buffer ----------------------------------------------------------------------

BOOLEAN GlintAllocateLineBuff(PHW_DEVICE_EXTENSION hwde) {
  if (!hwde) return FALSE;
  LINE_BUFFER_INFO& lb = hwde->LineBuffer;
  lb.pvKernelAddress = nullptr;
  lb.ulSize = 0;
  lb.ulCached = 0;
  const BOOLEAN cached = CheckPCICacheCoherency(hwde);
  if (!(hwde->ulCapabilities & GLINT_CAPS_DMA)) return FALSE;
  PHYSICAL_ADDRESS logical;
  ULONG got = 0;
  PVOID buffer = VideoPortGetCommonBuffer1(hwde, kLineBufferBytes, 0, &logical, &got, cached);
  if (!buffer) return FALSE;
  PTAVO_DMA_STATE st = TavoDma(hwde);
  PHYSICAL_ADDRESS dma = logical;
  if ((hwde->ulCapabilities & GLINT_CAPS_GAMMA_TABLE) && st->bGammaTable) {
    ULONG locked = kLineBufferBytes;
    const ULONG g = GammaLockMemoryBuffer(hwde, buffer, &locked, 0);
    if (g == GAMMA_LOCK_FAILED || locked != kLineBufferBytes) {
      if (g != GAMMA_LOCK_FAILED) GammaUnlockMemoryBuffer(hwde, g);
      VideoPortFreeCommonBuffer(hwde, kLineBufferBytes, buffer, logical.u.LowPart,
                                static_cast<ULONG>(logical.u.HighPart), cached);
      return FALSE;
    }
    dma.QuadPart = g;
    st->ulLineBufferGamma = g;
  }
  st->LineBufferLogical = logical;
  lb.ulBusAddressLow = dma.u.LowPart;
  lb.ulBusAddressHigh = static_cast<ULONG>(dma.u.HighPart);
  lb.pvKernelAddress = buffer;
  lb.ulSize = kLineBufferBytes;
  lb.ulCached = cached ? 1 : 0;
  return TRUE;
}

VOID GlintFreeLineBuff(PHW_DEVICE_EXTENSION hwde) {
  LINE_BUFFER_INFO& lb = hwde->LineBuffer;
  PTAVO_DMA_STATE st = TavoDma(hwde);
  if (!lb.pvKernelAddress) return;
  if (st->ulLineBufferGamma) GammaUnlockMemoryBuffer(hwde, st->ulLineBufferGamma);
  VideoPortFreeCommonBuffer(hwde, kLineBufferBytes, lb.pvKernelAddress, st->LineBufferLogical.u.LowPart,
                            static_cast<ULONG>(st->LineBufferLogical.u.HighPart), lb.ulCached != 0);
  std::memset(&lb, 0, sizeof lb);
  st->ulLineBufferGamma = 0;
  st->LineBufferLogical.QuadPart = 0;
}

VOID GlintFreeDMABuffers(PHW_DEVICE_EXTENSION hwde) {
  PTAVO_DMA_STATE st = TavoDma(hwde);
  PDMA_BUFFER_POOL pool = st->pPool;
  if (pool) {
    if (st->ulPoolGamma) GammaUnlockMemoryBuffer(hwde, st->ulPoolGamma);
    if (st->ulPoolMapRegisters)
      IoFreeMapRegisters(static_cast<PADAPTER_OBJECT>(hwde->pAdapterObject), st->pvPoolMapRegisters,
                         st->ulPoolMapRegisters);
    if (pool->pMdl) IoFreeMdl(pool->pMdl);
    if (st->pvPoolView) MmUnmapIoSpace(st->pvPoolView, st->ulPoolViewBytes);
    if (st->pvPoolBlock) MmFreeContiguousMemory(st->pvPoolBlock);
    ExFreePool(pool);
  }
  if (hwde->pCurrentTransfer == pool) hwde->pCurrentTransfer = nullptr;
  st->pPool = nullptr;
  st->ulPoolGamma = 0;
  st->pvPoolMapRegisters = nullptr;
  st->ulPoolMapRegisters = 0;
  st->pvPoolBlock = nullptr;
  st->pvPoolView = nullptr;
  st->ulPoolViewBytes = 0;
  st->bAgpPool = FALSE;
  hwde->ulCapabilities &= ~(GLINT_CAPS_DMA | GLINT_CAPS_AGP);
}

// In the reverse order of the set-up; the interrupt goes first, so that no
// interrupt runs on what is released after it.
VOID vDmaSetUpRelease(PHW_DEVICE_EXTENSION hwde) {
  if (!hwde) return;
  GlintDetachInterrupt(hwde);
  GlintFreeLineBuff(hwde);
  GlintFreeDMABuffers(hwde);
  GammaFreeAddressTable(hwde);
  GlintFreeInterruptBlock(hwde);
}

// ---- Mapping physical memory into the calling process -------------------------------------

PVOID pvTavoClaimPoolEntry(PHW_DEVICE_EXTENSION hwde, PDMA_BUFFER_POOL pool, DMA_BUFFER_ENTRY& e, ULONG owner_kind) {
  PVOID const process = PsGetCurrentProcess();
  const ULONG index = static_cast<ULONG>(&e - pool->Entry);
  if (index >= pool->ulCount) return nullptr;
  const BOOLEAN share = MayTakeAnother(pool, process);
  if (InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(&e.ulOwner), 1, 0) != 0) return nullptr;
  // Read while the owner word is held: a claim cannot slip in between.
  const PoolClaim c = g_claims[index];
  const BOOLEAN own_context = c.ulFor == TAVO_DMA_CLAIM_CLIENT && c.pvProcess == process;
  if ((c.ulFor && !own_context) || (!c.ulFor && !share)) {
    e.ulOwner = 0;
    return nullptr;
  }
  // A free buffer changes owner here (a context's was cleared when held).
  if (!c.ulFor) ClearForNewOwner(e);
  PVOID user = nullptr;
  const ULONG protection = PAGE_READWRITE | (pool->ulCached ? 0 : PAGE_NOCACHE);
  if (!GlintMapPhysBuffer(hwde, e.Physical.u.LowPart, static_cast<ULONG>(e.Physical.u.HighPart), e.ulSize, &user,
                          protection)) {
    e.ulOwner = 0;
    return nullptr;
  }
  e.pvUser = user;
  e.pvProcess = process;
  e.ulReserved36 = owner_kind;
  return user;
}

BOOLEAN GlintMapPhysBuffer(PHW_DEVICE_EXTENSION, ULONG physical_low, ULONG physical_high, ULONG size, PVOID* user,
                           ULONG protection) {
  if (!user) return FALSE;
  *user = nullptr;
  // The view covers exactly the buffer: whole pages, never a neighbour.
  if (!size || (size & (PAGE_SIZE - 1)) || (physical_low & (PAGE_SIZE - 1)) || physical_high ||
      ULONGLONG(physical_low) + size > 0x100000000ull)
    return FALSE;
  if (protection == 0xFFFFFFFF) protection = PAGE_READWRITE;
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, TavoW(u"\\Device\\PhysicalMemory"));
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  HANDLE section = nullptr;
  if (!NT_SUCCESS(ZwOpenSection(&section, SECTION_ALL_ACCESS, &attributes))) return FALSE;
  PVOID object = nullptr;
  NTSTATUS st = ObReferenceObjectByHandle(section, SECTION_ALL_ACCESS, nullptr, KernelMode, &object, nullptr);
  if (NT_SUCCESS(st)) {
    LARGE_INTEGER offset;
    offset.QuadPart = physical_low;
    ULONG view = size;
    PVOID base = nullptr;
    st = ZwMapViewOfSection(section, NtCurrentProcess(), &base, 0, size, &offset, &view, ViewShare, 0, protection);
    if (NT_SUCCESS(st)) *user = base;
    ObDereferenceObject(object);
  }
  ZwClose(section);
  return NT_SUCCESS(st);
}

// ---- Requests ------------------------------------------------------------------------

VP_STATUS GlintDMAStartIo(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  PDMA_BUFFER_POOL pool = pTavoPool(hwde);
  switch (rp->IoControlCode) {
    case IOCTL_VIDEO_TAVO_QUERY_NUM_DMA_BUFFERS: {
      if (!pool || rp->OutputBufferLength < 8) return ERROR_INSUFFICIENT_BUFFER;
      ULONG out[2] = {pool->ulCount, sizeof(DMA_BUFFER_DESC)};
      std::memcpy(rp->OutputBuffer, out, sizeof out);
      rp->StatusBlock->Information = 8;
      return NO_ERROR;
    }
    case IOCTL_VIDEO_TAVO_QUERY_DMA_BUFFERS: {
      if (!pool || rp->OutputBufferLength < pool->ulCount * sizeof(DMA_BUFFER_DESC)) return ERROR_INSUFFICIENT_BUFFER;
      auto out = static_cast<PUCHAR>(rp->OutputBuffer);
      for (ULONG i = 0; i < pool->ulCount; i++) {
        const DMA_BUFFER_ENTRY& e = pool->Entry[i];
        // Word 4 belongs to the display driver.
        const ULONG head[4] = {e.Dma.u.LowPart, static_cast<ULONG>(e.Dma.u.HighPart),
                               static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(e.pvKernel)), e.ulSize};
        const ULONG zero = 0;
        std::memcpy(out + i * sizeof(DMA_BUFFER_DESC), head, sizeof head);
        std::memcpy(out + i * sizeof(DMA_BUFFER_DESC) + 20, &zero, 4);
      }
      rp->StatusBlock->Information = pool->ulCount * sizeof(DMA_BUFFER_DESC);
      return NO_ERROR;
    }
    case IOCTL_VIDEO_TAVO_MAP_DMA_MEMORY: {
      rp->StatusBlock->Information = 8;
      if (rp->InputBufferLength < 8 || rp->OutputBufferLength < 8) return ERROR_INSUFFICIENT_BUFFER;
      ULONG in[2];
      std::memcpy(in, rp->InputBuffer, sizeof in);
      if (!pool || in[1] >= pool->ulCount) return ERROR_INVALID_PARAMETER;
      DMA_BUFFER_ENTRY& e = pool->Entry[in[1]];
      PVOID user = pvTavoClaimPoolEntry(hwde, pool, e, kOwnedByDispatcher);
      if (!user) return ERROR_INVALID_PARAMETER;
      e.ulOwner = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(user));
      const ULONG out[2] = {e.ulOwner, e.ulSize};
      std::memcpy(rp->OutputBuffer, out, sizeof out);
      return NO_ERROR;
    }
    case IOCTL_VIDEO_TAVO_UNMAP_DMA_MEMORY: {
      // Nothing comes back; the information never claims more than the output holds.
      rp->StatusBlock->Information = rp->OutputBufferLength < 8 ? rp->OutputBufferLength : 8;
      if (rp->InputBufferLength < 8) return ERROR_INSUFFICIENT_BUFFER;
      ULONG in[2];
      std::memcpy(in, rp->InputBuffer, sizeof in);
      if (!pool || in[1] >= pool->ulCount) return ERROR_INVALID_PARAMETER;
      DMA_BUFFER_ENTRY& e = pool->Entry[in[1]];
      // Only the caller's own mapping: same process, mapped through here.
      if (!e.ulOwner || e.ulReserved36 != kOwnedByDispatcher || e.pvProcess != PsGetCurrentProcess())
        return ERROR_INVALID_PARAMETER;
      if (!NT_SUCCESS(ZwUnmapViewOfSection(NtCurrentProcess(), e.pvUser))) return ERROR_INVALID_PARAMETER;
      e.pvUser = nullptr;
      e.pvProcess = nullptr;
      e.ulReserved36 = 0;
      e.ulOwner = 0;
      return NO_ERROR;
    }
    case IOCTL_VIDEO_TAVO_CLAIM_DMA_BUFFER:
    case IOCTL_VIDEO_TAVO_RELEASE_DMA_BUFFER: {
      if (rp->InputBufferLength < sizeof(TAVO_DMA_CLAIM)) return ERROR_INSUFFICIENT_BUFFER;
      TAVO_DMA_CLAIM in;
      std::memcpy(&in, rp->InputBuffer, sizeof in);
      if (!pool || in.ulIndex >= pool->ulCount) return ERROR_INVALID_PARAMETER;
      if (rp->IoControlCode == IOCTL_VIDEO_TAVO_RELEASE_DMA_BUFFER) {
        if (!g_claims[in.ulIndex].ulFor) return ERROR_INVALID_PARAMETER;
        g_claims[in.ulIndex] = PoolClaim{};
        return NO_ERROR;
      }
      if (in.ulFor != TAVO_DMA_CLAIM_DRIVER && in.ulFor != TAVO_DMA_CLAIM_CLIENT) return ERROR_INVALID_PARAMETER;
      return ClaimEntry(pool, in.ulIndex, in.ulFor);
    }
    default: return ERROR_INVALID_FUNCTION;
  }
}

// A process's end: every buffer it still maps (through the dispatcher or
// the GlintDMA device) is unmapped in it, and every buffer held for one of
// its render contexts is let go, so that both are free for the next owner
// (who finds them cleared). Runs in the ending process.
VOID vTavoPoolProcessEnded(PDMA_BUFFER_POOL pool, PVOID process) {
  if (!pool || !process) return;
  for (ULONG i = 0; i < pool->ulCount; i++) {
    DMA_BUFFER_ENTRY& e = pool->Entry[i];
    if (e.ulOwner && e.pvUser && e.pvProcess == process) {
      ZwUnmapViewOfSection(NtCurrentProcess(), e.pvUser);
      e.pvUser = nullptr;
      e.pvProcess = nullptr;
      e.ulReserved36 = 0;
      e.ulOwner = 0;
    }
    if (g_claims[i].ulFor == TAVO_DMA_CLAIM_CLIENT && g_claims[i].pvProcess == process) g_claims[i] = PoolClaim{};
  }
}

// ---- The older allocator --------------------------------------------------------------

// One common buffer of the board's adapter per DMA buffer, as many as memory
// allows (at least one, else nothing is kept). Nothing calls it: the pool
// comes from one contiguous block (NewAllocateDMABuffers) or the AGP path.
BOOLEAN AllocateDMABuffers(PHW_DEVICE_EXTENSION hwde, PDEVICE_OBJECT, PADAPTER_OBJECT adapter, ULONG size, ULONG count,
                           ULONG) {
  auto pool = static_cast<PDMA_BUFFER_POOL>(hwde ? hwde->pCurrentTransfer : nullptr);
  if (!pool || !adapter || !size || !count) return FALSE;
  pool->ulCount = 0;
  ULONG n = 0;
  for (; n < count; n++) {
    PHYSICAL_ADDRESS logical;
    ULONG got = 0;
    PVOID kernel = VideoPortGetCommonBuffer1(hwde, size, 0, &logical, &got, pool->ulCached != 0);
    if (!kernel) break;
    DMA_BUFFER_ENTRY& e = pool->Entry[n];
    std::memset(&e, 0, sizeof e);
    e.Physical = MmGetPhysicalAddress(kernel);
    e.Dma = logical;
    e.pvKernel = kernel;
    e.ulSize = size;
  }
  pool->ulCount = n;
  pool->ulLength = n * size;
  return n != 0;
}
