// The GLINT Gamma's logical-address table: a page table in a common buffer,
// one entry (page bus address | 7) per 4 KB logical page, and the regions
// that memory ranges are locked into. Regions live on three lists: the free
// list (by size, smallest first), the used list, and the address-ordered
// list that always covers the whole table. Nodes freed by merging are kept
// for reuse. Logical page 0 is reserved, so no locked range has logical
// address 0.
#include <cstring>

#include "tavodma.h"

namespace {

// Memory beyond this many megabytes does not enlarge the table.
constexpr ULONG kMaxTableMb = 64;
// Taken off the memory size before the table is sized, so a machine with 24 MB or less gets no
// table.
constexpr LONG kReservedMb = 24;
constexpr ULONG kNodeBytes = sizeof(GAMMA_REGION_NODE);
// The page-zero region keeps a locked address that is never a real one.
PVOID const kReservedAddress = reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(1));

// ---- Lists -------------------------------------------------------------------

void ListInit(TAVO_LIST* h) { h->Flink = h->Blink = h; }
// Leaves the entry linked to itself, so removing it a second time changes nothing.
void ListRemove(TAVO_LIST* e) {
  e->Blink->Flink = e->Flink;
  e->Flink->Blink = e->Blink;
  e->Flink = e->Blink = e;
}
// The lists are circular with the head as a member, so inserting before the head appends at the
// tail.
void ListInsertBefore(TAVO_LIST* at, TAVO_LIST* e) {
  e->Flink = at;
  e->Blink = at->Blink;
  at->Blink->Flink = e;
  at->Blink = e;
}
// With the head as position this puts the entry at the front.
void ListInsertAfter(TAVO_LIST* at, TAVO_LIST* e) { ListInsertBefore(at->Flink, e); }

// A node sits on two lists at once through two link members, List for free or used and Address for
// table order. The matching conversion must be used for each list, and neither may be given a list
// head, which is not inside a node.
PGAMMA_REGION_NODE FromList(TAVO_LIST* e) {
  return reinterpret_cast<PGAMMA_REGION_NODE>(reinterpret_cast<PUCHAR>(e) - offsetof(GAMMA_REGION_NODE, List));
}
PGAMMA_REGION_NODE FromAddress(TAVO_LIST* e) {
  return reinterpret_cast<PGAMMA_REGION_NODE>(reinterpret_cast<PUCHAR>(e) - offsetof(GAMMA_REGION_NODE, Address));
}

// Free is judged by the locked address and not by list membership, so locking and unlocking must
// keep pvLockedAddress in step with the lists. The page-zero region is excluded so that it is not
// merged into a neighbour.
bool IsFree(PTAVO_DMA_STATE st, PGAMMA_REGION_NODE r) { return !r->pvLockedAddress && r != st->pPageZero; }

// Into the free list before the first region of at least its size.
void FreeListInsert(PTAVO_DMA_STATE st, PGAMMA_REGION_NODE r) {
  // Keeping the smallest first makes the first region that fits in GammaLockMemoryBuffer also the
  // tightest fit. A region whose page count changes has to be taken off and inserted again, or
  // this order breaks.
  TAVO_LIST* at = st->FreeList.Flink;
  while (at != &st->FreeList && FromList(at)->ulPages < r->ulPages) at = at->Flink;
  ListInsertBefore(at, &r->List);
}

// The node must be off both lists already, because clearing it wipes its links while neighbours
// might still point at it.
void Recycle(PTAVO_DMA_STATE st, PGAMMA_REGION_NODE r) {
  std::memset(r, 0, kNodeBytes);
  r->pNextRecycled = st->pRecycled;
  st->pRecycled = r;
}

// Takes a kept node before asking the pool. The result is zeroed and linked to itself, so it can
// go straight back to Recycle if it turns out not to be needed. Null means the pool is exhausted.
PGAMMA_REGION_NODE NewNode(PTAVO_DMA_STATE st) {
  PGAMMA_REGION_NODE r = st->pRecycled;
  if (r) {
    st->pRecycled = r->pNextRecycled;
  } else {
    r = static_cast<PGAMMA_REGION_NODE>(ExAllocatePool(PagedPool, kNodeBytes));
    if (!r) return nullptr;
  }
  std::memset(r, 0, kNodeBytes);
  ListInit(&r->List);
  ListInit(&r->Address);
  return r;
}

// Gate for the lock, unlock and reserve functions. It needs both the flag and the table pointer,
// which GammaInitializeAddressTable sets before it reserves page zero.
bool TableReady(PHW_DEVICE_EXTENSION hwde) {
  return hwde && hwde->pAdapterObject && TavoDma(hwde)->bGammaTable && TavoDma(hwde)->pTable;
}

ULONG TableBusLow(PTAVO_DMA_STATE st) { return static_cast<ULONG>(st->TableBus.QuadPart); }

// Frees a locked region's map registers, pages and MDL, and empties its
// table entries.
VOID ReleaseLock(PHW_DEVICE_EXTENSION hwde, PGAMMA_REGION_NODE r) {
  // Gives back resources only. List membership, pvLockedAddress and ulLogical stay as they are,
  // which lets GammaReservePageZero keep its region while dropping the page behind it.
  PTAVO_DMA_STATE st = TavoDma(hwde);
  if (r->ulMapRegisters)
    IoFreeMapRegisters(static_cast<PADAPTER_OBJECT>(hwde->pAdapterObject), r->pvMapRegisterBase, r->ulMapRegisters);
  // The pages are unlocked through the MDL, so this has to come before the MDL is freed.
  if (r->pMdl) {
    MmUnlockPages(r->pMdl);
    IoFreeMdl(r->pMdl);
  }
  // Uses the register count before it is cleared below; the cleared fields stop a later call from
  // giving the same resources back twice.
  st->ulFreeMapRegisters += r->ulMapRegisters;
  // Held at 0 so the unsigned counter cannot wrap.
  st->ulPagesInUse -= r->ulPages <= st->ulPagesInUse ? r->ulPages : st->ulPagesInUse;
  std::memset(r->pFirstEntry, 0, 4 * r->ulPages);
  r->pMdl = nullptr;
  r->ulMapRegisters = 0;
  r->pvMapRegisterBase = nullptr;
}

// The match is on the exact value the lock returned, byte offset included. A range locked at
// 0x3120 is not found by 0x3000 or by an address further inside it.
PGAMMA_REGION_NODE UsedRegion(PTAVO_DMA_STATE st, ULONG logical) {
  for (TAVO_LIST* e = st->UsedList.Flink; e != &st->UsedList; e = e->Flink)
    if (FromList(e)->ulLogical == logical) return FromList(e);
  return nullptr;
}

BOOLEAN IsBoard0(PHW_DEVICE_EXTENSION hwde) {
  return hwde->pContext && hwde->pContext->pExtension[0] == hwde;
}

}  // namespace

// ---- Physical memory size -----------------------------------------------------------

NTSTATUS RegistryMemorySizeCallback(PWSTR, ULONG, PVOID value_data, ULONG value_length, PVOID, PVOID entry_context) {
  // The query passes the address of the caller's megabyte count as entry context, and the result
  // goes back through it.
  if (!entry_context) return STATUS_INVALID_PARAMETER;
  auto* mb = static_cast<PULONG>(entry_context);
  *mb = 0;
  const ULONG full = offsetof(CM_RESOURCE_LIST, List);
  const ULONG partial = offsetof(CM_FULL_RESOURCE_DESCRIPTOR, PartialResourceList) +
                        offsetof(CM_PARTIAL_RESOURCE_LIST, PartialDescriptors);
  // Data too short for the headers is reported as success with a count of 0. The caller tests for
  // 0 and falls back to an estimate.
  if (!value_data || value_length < full + partial) return STATUS_SUCCESS;
  auto bytes = static_cast<const UCHAR*>(value_data);
  ULONG lists, count;
  // The fields are copied out bytewise because the registry data need not be aligned. The count
  // lies four bytes into the partial list, after its version and revision.
  std::memcpy(&lists, bytes, 4);
  std::memcpy(&count, bytes + full + offsetof(CM_FULL_RESOURCE_DESCRIPTOR, PartialResourceList) + 4, 4);
  if (lists == 0) return STATUS_SUCCESS;
  // The memory descriptors of the first full descriptor, as far as the
  // value holds them.
  ULONGLONG sum = 0;
  // The stored count is not relied on alone; this is how many whole descriptors fit in the value,
  // and the loop stops at the smaller of the two.
  const ULONG room = (value_length - full - partial) / sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR);
  for (ULONG i = 0; i < count && i < room; i++) {
    CM_PARTIAL_RESOURCE_DESCRIPTOR d;
    std::memcpy(&d, bytes + full + partial + i * sizeof d, sizeof d);
    // The sum is 64 bits wide so several large ranges do not wrap, and it is rounded up to whole
    // megabytes afterwards. Ranges of 0x9F000 and 0x3F00000 bytes add up to 0x3F9F000, which
    // becomes 64 MB.
    if (d.Type == CmResourceTypeMemory) sum += d.u.Memory.Length;
  }
  *mb = static_cast<ULONG>((sum + 0xFFFFF) >> 20);
  return STATUS_SUCCESS;
}

// ---- Building the table -------------------------------------------------------------

BOOLEAN GammaInitializeAddressTable(PHW_DEVICE_EXTENSION hwde) {
  // One table, for board 0's Gamma.
  if (!hwde || !hwde->pAdapterObject || !hwde->pControlRegisters || !IsBoard0(hwde)) return FALSE;
  PTAVO_DMA_STATE st = TavoDma(hwde);
  // A second call succeeds without building anything, so existing locks survive it.
  if (st->bGammaTable) return TRUE;

  // A nonzero setting means that no table is built. If the value is missing, the query fails and
  // the build goes on.
  ULONG physical_dma = 0;
  if (VideoPortGetRegistryParameters(hwde, pwTavoWide(u"Gamma.UsePhysicalDMA"), FALSE, GlintRegistryCallback,
                                     &physical_dma) == NO_ERROR &&
      physical_dma)
    return FALSE;

  ULONG mb = 0;
  RTL_QUERY_REGISTRY_TABLE table[2];
  // The zeroed second entry ends the query table, as RtlQueryRegistryValues requires.
  std::memset(table, 0, sizeof table);
  table[0].QueryRoutine = RegistryMemorySizeCallback;
  table[0].Name = pwTavoWide(u".Translated");
  table[0].EntryContext = &mb;
  if (!NT_SUCCESS(RtlQueryRegistryValues(
          RTL_REGISTRY_ABSOLUTE, TavoW(u"\\Registry\\Machine\\HARDWARE\\RESOURCEMAP\\System Resources\\Physical Memory"),
          table, nullptr, nullptr)) ||
      mb == 0) {
    // Without a usable figure the system's size class stands in: small gets no table, medium
    // counts as 32 MB and anything else as 64 MB.
    switch (MmQuerySystemSize()) {
      case MmSmallSystem: return FALSE;
      case MmMediumSystem: mb = 32; break;
      default: mb = 64; break;
    }
  }
  if (mb > kMaxTableMb) mb = kMaxTableMb;
  // 64 MB leaves 40 MB to cover, or 10240 pages; 32 MB leaves 8 MB, or 2048 pages. The cap above
  // keeps the product within a LONG.
  LONG covered = (static_cast<LONG>(mb) - kReservedMb) * 0x100000;
  if (covered <= 0) return FALSE;
  // Twelve bytes per 8 KB is six per page, more than the four an entry takes, then rounded up to
  // whole pages. For 40 MB that is 61440 bytes against 40960 bytes of entries. The surplus allows
  // for the page given up when the buffer is not page aligned.
  LONG table_bytes = static_cast<LONG>(((covered / 8192) * 12 + 4095) & ~4095);

  PHYSICAL_ADDRESS logical;
  ULONG got = 0;
  PVOID buffer = nullptr;
  // If contiguous memory is short, a smaller table is tried. Each step gives up 4 MB, which is
  // 1024 pages, and the 4096 bytes their entries would fill. With 8 MB to cover there are two
  // tries before the loop ends.
  while (covered > 0 && table_bytes > 0) {
    buffer = VideoPortGetCommonBuffer1(hwde, static_cast<ULONG>(table_bytes), 0, &logical, &got, TRUE);
    if (buffer) break;
    covered -= 4 * 0x100000;
    table_bytes -= 4096;
  }
  if (!buffer) return FALSE;
  // Allocated before any state is stored, so on failure only the common buffer has to be given
  // back.
  PGAMMA_REGION_NODE first = static_cast<PGAMMA_REGION_NODE>(ExAllocatePool(PagedPool, kNodeBytes));
  if (!first) {
    VideoPortFreeCommonBuffer(hwde, static_cast<ULONG>(table_bytes), buffer, logical.u.LowPart,
                              static_cast<ULONG>(logical.u.HighPart), TRUE);
    return FALSE;
  }
  // The buffer is remembered as it was allocated, because the table pointer may be moved forward
  // below while the free call needs the original address and size.
  st->pvTableBuffer = buffer;
  st->ulTableBufferBytes = static_cast<ULONG>(table_bytes);
  st->TableBufferLogical = logical;

  PUCHAR kernel = static_cast<PUCHAR>(buffer);
  PHYSICAL_ADDRESS bus = logical;
  ULONG pages = static_cast<ULONG>(covered) / PAGE_SIZE;
  // The table must start on a page boundary of the bus address, and the kernel pointer moves by
  // the same step. At bus address 0x12345400 the step is 0xC00. A whole page is taken off the
  // length, since the piece skipped in front and the partial page at the end are both lost.
  if (bus.u.LowPart & 0xFFF) {
    const ULONG step = PAGE_SIZE - (bus.u.LowPart & 0xFFF);
    bus.QuadPart += step;
    kernel += step;
    table_bytes -= PAGE_SIZE;
  }
  // The entries must fit what is left of the table.
  if (table_bytes <= 0 || static_cast<ULONG>(table_bytes) / 4 < pages) {
    pages = table_bytes > 0 ? static_cast<ULONG>(table_bytes) / 4 : 0;
    // Nothing is left after alignment, so the node and the buffer are given back. Clearing
    // pvTableBuffer keeps GammaFreeAddressTable from freeing the buffer again.
    if (!pages) {
      ExFreePool(first);
      VideoPortFreeCommonBuffer(hwde, st->ulTableBufferBytes, buffer, logical.u.LowPart,
                                static_cast<ULONG>(logical.u.HighPart), TRUE);
      st->pvTableBuffer = nullptr;
      return FALSE;
    }
  }

  st->ulFreeMapRegisters = hwde->ulMapRegisterCount;
  st->ulPagesCovered = pages;
  st->ulPagesInUse = 0;
  st->TableBus = bus;
  st->pTable = reinterpret_cast<PULONG>(kernel);
  st->ulTableBytes = static_cast<ULONG>(table_bytes);
  ListInit(&st->FreeList);
  ListInit(&st->UsedList);
  ListInit(&st->AddressList);
  st->pRecycled = nullptr;
  // A single free region spans the whole table at first. Later regions come from splitting it,
  // which is why the address list has no gaps.
  std::memset(first, 0, kNodeBytes);
  first->ulPages = pages;
  first->pFirstEntry = st->pTable;
  ListInsertAfter(&st->FreeList, &first->List);
  ListInsertAfter(&st->AddressList, &first->Address);
  // Must be set before GammaReservePageZero runs, because TableReady would otherwise turn it away.
  st->bGammaTable = TRUE;

  // Clears whatever the buffer held before its address is given to the chip; it also has to
  // precede the reservation, which writes entry 0.
  std::memset(st->pTable, 0, st->ulTableBytes);
  // Done while the only free region starts at entry 0, so this first lock receives logical page 0.
  GammaReservePageZero(hwde);
  TavoRegWrite(hwde, GAMMA_TABLE_ADDRESS, bus.u.LowPart);
  // Counts the pages of the table itself, not the pages it maps: 61440 bytes gives 15.
  TavoRegWrite(hwde, GAMMA_TABLE_PAGES, st->ulTableBytes / PAGE_SIZE);
  return TRUE;
}

// ---- Locking --------------------------------------------------------------------------

IO_ALLOCATION_ACTION GammaLockmemCallback(PDEVICE_OBJECT, PIRP, PVOID map_register_base, PVOID context) {
  // Runs from IoAllocateAdapterChannel and works on the region that GammaLockMemoryBuffer has
  // filled in: the MDL, the length, the first entry and the register count.
  auto r = static_cast<PGAMMA_REGION_NODE>(context);
  r->pvMapRegisterBase = map_register_base;
  PUCHAR va = static_cast<PUCHAR>(MmGetMdlVirtualAddress(r->pMdl));
  ULONG remaining = r->ulLockedLength;
  PULONG entry = r->pFirstEntry;
  PULONG const end = r->pFirstEntry + r->ulMapRegisters;  // the pages the range touches
  while (remaining && entry < end) {
    ULONG length = remaining;
    // Length goes in as what is left and comes back as the size of one piece contiguous on the
    // bus, so a scattered buffer takes several rounds.
    const PHYSICAL_ADDRESS piece = IoMapTransfer(nullptr, r->pMdl, map_register_base, va, &length, TRUE);
    // A piece of length 0 would make no progress and loop without end.
    if (!length) break;
    // A piece at 0x5F00 of 0x300 bytes has first 0x5000 and last 0x6000, so it fills two entries,
    // 0x5007 and 0x6007. The loop stops on equality after writing, so a piece in the topmost 4 KB
    // page does not wrap the counter.
    const ULONG first = piece.u.LowPart & ~0xFFFu;
    const ULONG last = (piece.u.LowPart + length - 1) & ~0xFFFu;
    for (ULONG page = first; entry < end; page += PAGE_SIZE) {
      *entry++ = page | 7;
      if (page == last) break;
    }
    va += length;
    remaining -= length;
  }
  // Releases the adapter for others but keeps the map registers, which hold the mapping until
  // ReleaseLock frees them.
  return DeallocateObjectKeepRegisters;
}

// Returns the logical address of the range or GAMMA_LOCK_FAILED. The range may be shortened, so
// the caller must look at length afterwards and lock the rest separately. Zero is a success value,
// seen when page zero is reserved. A nonzero access_mode makes the probe treat the address as user
// memory.
ULONG GammaLockMemoryBuffer(PHW_DEVICE_EXTENSION hwde, PVOID address, PULONG length, ULONG access_mode,
                            BOOLEAN writable) {
  if (!TableReady(hwde) || !length || !*length || !address) return GAMMA_LOCK_FAILED;
  PTAVO_DMA_STATE st = TavoDma(hwde);
  const ULONG free_pages = st->ulPagesCovered > st->ulPagesInUse ? st->ulPagesCovered - st->ulPagesInUse : 0;
  if (!free_pages || !st->ulFreeMapRegisters) return GAMMA_LOCK_FAILED;

  // Shorten the range to the free pages and the free map registers.
  LONGLONG bytes = *length;
  // Counts pages touched and not just bytes: 0x200 bytes starting at page offset 0xF00 span two
  // pages.
  ULONG pages = ADDRESS_AND_SIZE_TO_SPAN_PAGES(address, *length);
  if (pages > free_pages) {
    // Five aligned pages with three free drop by 0x2000 bytes to 0x3000.
    bytes -= static_cast<LONGLONG>(pages - free_pages) * PAGE_SIZE;
    pages = free_pages;
  }
  if (pages > st->ulFreeMapRegisters) bytes -= static_cast<LONGLONG>(pages - st->ulFreeMapRegisters) * PAGE_SIZE;
  // For a short range across a page boundary, taking off a whole page can leave nothing, and that
  // is refused.
  if (bytes <= 0) return GAMMA_LOCK_FAILED;
  // Counted again because the register limit above changed only the byte count.
  pages = ADDRESS_AND_SIZE_TO_SPAN_PAGES(address, static_cast<ULONG>(bytes));

  // The range needs one unbroken run of entries. If no single region is large enough the lock
  // fails, even when the free pages together would do.
  PGAMMA_REGION_NODE r = nullptr;
  for (TAVO_LIST* e = st->FreeList.Flink; e != &st->FreeList; e = e->Flink)
    if (FromList(e)->ulPages >= pages) {
      r = FromList(e);
      break;
    }
  if (!r) return GAMMA_LOCK_FAILED;
  // The node for the remainder is obtained before any page is locked, so the split further down
  // cannot fail. An exact fit needs none.
  PGAMMA_REGION_NODE spare = nullptr;
  if (r->ulPages > pages && !(spare = NewNode(st))) return GAMMA_LOCK_FAILED;

  PMDL mdl = IoAllocateMdl(address, static_cast<ULONG>(bytes), FALSE, FALSE, nullptr);
  if (!mdl) {
    if (spare) Recycle(st, spare);
    return GAMMA_LOCK_FAILED;
  }
  // MmProbeAndLockPages reports failure by raising an exception. No page is locked then, so the
  // MDL is freed without an unlock.
  try {
    MmProbeAndLockPages(mdl, access_mode ? UserMode : KernelMode, writable ? IoWriteAccess : IoReadAccess);
  } catch (const NtKernelException&) {
    IoFreeMdl(mdl);
    if (spare) Recycle(st, spare);
    return GAMMA_LOCK_FAILED;
  }

  // Filled in before the channel is requested because the callback reads these fields. The region
  // is still on the free list here, so the failure path only has to clear them again.
  r->pMdl = mdl;
  r->ulLockedLength = static_cast<ULONG>(bytes);
  r->pvLockedAddress = address;
  r->ulMapRegisters = pages;
  KIRQL old;
  // IoAllocateAdapterChannel must be called at DISPATCH_LEVEL; the old level is restored before
  // the result is examined.
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  const NTSTATUS status = IoAllocateAdapterChannel(static_cast<PADAPTER_OBJECT>(hwde->pAdapterObject),
                                                   hwde->pDriverObject ? hwde->pDriverObject->DeviceObject : nullptr,
                                                   pages, GammaLockmemCallback, r);
  KeLowerIrql(old);
  if (!NT_SUCCESS(status)) {
    MmUnlockPages(mdl);
    IoFreeMdl(mdl);
    std::memset(r->pFirstEntry, 0, 4 * pages);
    r->pMdl = nullptr;
    r->ulLockedLength = 0;
    r->pvLockedAddress = nullptr;
    r->ulMapRegisters = 0;
    if (spare) Recycle(st, spare);
    return GAMMA_LOCK_FAILED;
  }

  st->ulFreeMapRegisters -= pages;
  st->ulPagesInUse += pages;
  ListRemove(&r->List);
  ListInsertAfter(&st->UsedList, &r->List);
  // The region keeps the front and the spare takes the rest. Locking 3 pages from 10 that start at
  // entry 1 leaves a free region of 7 at entry 4. The remainder is computed before the page count
  // is overwritten, and the spare goes right behind in the address list to keep table order.
  if (spare) {
    spare->ulPages = r->ulPages - pages;
    spare->pFirstEntry = r->pFirstEntry + pages;
    r->ulPages = pages;
    FreeListInsert(st, spare);
    ListInsertAfter(&r->Address, &spare->Address);
  }
  // The entry number gives the page and the address gives the offset within it: entry 5 and offset
  // 0x234 make 0x5234.
  r->ulLogical = static_cast<ULONG>(r->pFirstEntry - st->pTable) * PAGE_SIZE | BYTE_OFFSET(address);
  *length = static_cast<ULONG>(bytes);
  return r->ulLogical;
}

BOOLEAN GammaUnlockMemoryBuffer(PHW_DEVICE_EXTENSION hwde, ULONG logical) {
  if (!TableReady(hwde)) return FALSE;
  PTAVO_DMA_STATE st = TavoDma(hwde);
  // Takes the exact value the lock returned; an unknown one gives FALSE and changes nothing.
  PGAMMA_REGION_NODE r = UsedRegion(st, logical);
  // The reserved page zero holds nothing to unlock.
  if (!r || r == st->pPageZero) return FALSE;
  ReleaseLock(hwde, r);
  TavoRegWrite(hwde, GAMMA_TABLE_ADDRESS, TableBusLow(st));
  ListRemove(&r->List);
  // From here IsFree holds for the region, which matches its removal from the used list.
  r->pvLockedAddress = nullptr;
  r->ulLockedLength = 0;
  r->ulLogical = 0;

  // Merge with free neighbours; the merged region keeps the lower start.
  if (r->Address.Blink != &st->AddressList) {
    // The address list has no gaps, so its neighbour also adjoins the region in the table. The
    // neighbour leaves the free list because its size changed, and goes back in size order at the
    // end. Regions of 2, 3 and 4 pages starting at entry 1 become one of 9.
    PGAMMA_REGION_NODE prev = FromAddress(r->Address.Blink);
    if (IsFree(st, prev)) {
      prev->ulPages += r->ulPages;
      ListRemove(&r->Address);
      ListRemove(&prev->List);
      Recycle(st, r);
      r = prev;
    }
  }
  if (r->Address.Flink != &st->AddressList) {
    // Here r may already be the merged lower neighbour, so one unlock can join three regions.
    PGAMMA_REGION_NODE next = FromAddress(r->Address.Flink);
    if (IsFree(st, next)) {
      r->ulPages += next->ulPages;
      ListRemove(&next->Address);
      ListRemove(&next->List);
      Recycle(st, next);
    }
  }
  FreeListInsert(st, r);
  return TRUE;
}

// Stricter form of the unlock: it refuses logical address 0 and the driver's own long-lived
// buffers before passing the request on.
BOOLEAN GammaUnlockClientBuffer(PHW_DEVICE_EXTENSION hwde, ULONG logical) {
  if (!hwde || logical == 0) return FALSE;
  PTAVO_DMA_STATE st = TavoDma(hwde);
  // The pool and the line buffer stay in the table while the chip uses them.
  if ((st->ulPoolGamma && logical == st->ulPoolGamma) || (st->ulLineBufferGamma && logical == st->ulLineBufferGamma))
    return FALSE;
  return GammaUnlockMemoryBuffer(hwde, logical);
}

// A process that ends with ranges of its memory still locked into the
// table loses them: their pages are unlocked and the logical pages freed.
VOID GammaProcessEnded(PHW_DEVICE_EXTENSION hwde, PVOID process) {
  if (!hwde || !process || !TableReady(hwde)) return;
  PTAVO_DMA_STATE st = TavoDma(hwde);
  for (TAVO_LIST* e = st->UsedList.Flink; e != &st->UsedList;) {
    PGAMMA_REGION_NODE r = FromList(e);
    // The saved entry stays valid across the unlock, because merging recycles r or free
    // neighbours, and those are not on the used list.
    e = e->Flink;  // the unlock moves r off the used list
    // The MDL records the process whose memory it locked. Regions without an MDL are passed over.
    if (r != st->pPageZero && r->pMdl && r->pMdl->Process == process) GammaUnlockMemoryBuffer(hwde, r->ulLogical);
  }
}

VOID GammaFreeAddressTable(PHW_DEVICE_EXTENSION hwde) {
  PTAVO_DMA_STATE st = TavoDma(hwde);
  if (st->bGammaTable) {
    // The address list holds every region, free or locked.
    for (TAVO_LIST* e = st->AddressList.Flink; e != &st->AddressList;) {
      // The next link is fetched before the node is freed. Entries are still cleared through the
      // table here, so the common buffer must outlive this loop.
      PGAMMA_REGION_NODE r = FromAddress(e);
      e = e->Flink;
      if (r->pMdl || r->ulMapRegisters) ReleaseLock(hwde, r);
      ExFreePool(r);
    }
    // Kept nodes are on none of the three lists, so they need a pass of their own.
    while (PGAMMA_REGION_NODE r = st->pRecycled) {
      st->pRecycled = r->pNextRecycled;
      ExFreePool(r);
    }
    // The chip's page count is set to 0 before the table's memory is given back.
    TavoRegWrite(hwde, GAMMA_TABLE_PAGES, 0);
  }
  if (st->pvTableBuffer)
    VideoPortFreeCommonBuffer(hwde, st->ulTableBufferBytes, st->pvTableBuffer, st->TableBufferLogical.u.LowPart,
                              static_cast<ULONG>(st->TableBufferLogical.u.HighPart), TRUE);
  st->pvTableBuffer = nullptr;
  st->pTable = nullptr;
  st->bGammaTable = FALSE;
  st->pPageZero = nullptr;
  st->pRecycled = nullptr;
  // Empty lists and a cleared flag let GammaInitializeAddressTable build a new table later.
  ListInit(&st->FreeList);
  ListInit(&st->UsedList);
  ListInit(&st->AddressList);
  hwde->ulCapabilities &= ~GLINT_CAPS_GAMMA_TABLE;
}

VOID GammaReservePageZero(PHW_DEVICE_EXTENSION hwde) {
  if (!TableReady(hwde)) return;
  PTAVO_DMA_STATE st = TavoDma(hwde);
  // A pool block of PAGE_SIZE starts on a page boundary, so the lock takes one entry and the byte
  // offset is 0.
  PVOID page = ExAllocatePool(NonPagedPool, PAGE_SIZE);
  if (!page) return;
  ULONG length = PAGE_SIZE;
  const ULONG logical = GammaLockMemoryBuffer(hwde, page, &length, 0);
  if (logical == 0 && length == PAGE_SIZE) {
    // Keep the region (so page 0 is never handed out) without its page.
    PGAMMA_REGION_NODE r = UsedRegion(st, 0);
    if (r) {
      // The MDL and map register go back, but the region stays on the used list with its one page,
      // so entry 0 is not offered to later locks.
      ReleaseLock(hwde, r);
      // A nonzero address makes IsFree false, which keeps an unlock of the next region from
      // merging it with page zero.
      r->pvLockedAddress = kReservedAddress;
      st->pPageZero = r;
    }
    st->pTable[0] &= ~7u;
  } else if (logical != GAMMA_LOCK_FAILED) {
    // A region elsewhere: it must not keep a page that is freed below.
    GammaUnlockMemoryBuffer(hwde, logical);
  }
  ExFreePool(page);
}

// ---- Unified frame buffer -------------------------------------------------------------

// Screen width in pixels and the Gamma's width code of the unified frame
// buffer for it.
const GAMMA_APERTURE_VALUE MultiApertureValues[GAMMA_APERTURE_VALUES] = {
    {640, 0}, {800, 1}, {1024, 2}, {1152, 3}, {1280, 4}, {1600, 5}, {1800, 6}, {1920, 7}, {2048, 8},
};

// Depends on CurrentMode already holding the mode's width. The width must match a table row
// exactly: 1152 writes code 3, while 1400 leaves the register alone and returns FALSE.
BOOLEAN InitializeGammaUnifiedFramebuffer(PHW_DEVICE_EXTENSION hwde) {
  if (!hwde || !hwde->pControlRegisters || !hwde->DeviceInfo.ulGamma) return FALSE;
  const ULONG width = hwde->CurrentMode.VisScreenWidth;
  for (const GAMMA_APERTURE_VALUE& v : MultiApertureValues) {
    if (v.ulScreenWidth != width) continue;
    TavoRegWrite(hwde, GAMMA_MULTI_APERTURE, v.ulCode);
    return TRUE;
  }
  return FALSE;
}
