// Access ranges and memory mapping: every aperture and port the hardware
// library asks for is entered into the board's access-range table, claimed
// with the video port and mapped here. Also the registry overrides of
// aperture addresses, the PCI configuration snapshots and the port whitelist.
#include <cstring>

#include "trovam.h"

namespace {

// Compared with the size of a linear aperture in bMappingGetLenAndShareFlag; a 0x4000000 byte one
// is then claimed at its full length.
constexpr ULONG kMB64 = 0x4000000;
// Every GFX_AP_S3_MMIO_NEW entry is claimed with this length, whatever length the entry brings.
constexpr ULONG kS3WindowLength = 0x20000;
// The bit must agree between a board's register apertures. The search parameters and the GLINT
// Delta placement both keep it, so a change here moves both.
constexpr ULONG kKind11Bit = 0x20000;   // address bit 17 shared by a board's register apertures

// Fixed rows {start, length}.
struct Row {
  ULONG start;
  ULONG length;
};

// bMemoryPortMapDefault claims these first, so a VGA window or fixed entry lying inside them finds
// a row in T_IsARAlreadyMapped and needs no claim of its own.
constexpr Row kDefaultMemory[] = {{0xA0000, 0x10000}, {0xC0000, 0x8000}};
// A row is claimed whole on the first use of one of its ports: asking for 0x3D5 claims 0x3D4 to
// 0x3DB.
constexpr Row kVgaPorts[] = {{0x3D4, 8}, {0x3C0, 16}};
// S3 port rows claimed for S3 boards (0x102 and 0x46E8 are translated
// without a claim).
constexpr Row kS3Ports[] = {
    {0x42E8, 2}, {0x4AE8, 2}, {0x82E8, 6}, {0x86E8, 4}, {0x8AE8, 4}, {0x8EE8, 4}, {0x92E8, 4},
    {0x96E8, 4}, {0x9AE8, 4}, {0x9EE8, 4}, {0xA2E8, 4}, {0xA6E8, 4}, {0xAAE8, 4}, {0xAEE8, 4},
    {0xB2E8, 4}, {0xB6E8, 4}, {0xBAE8, 4}, {0xBEE8, 4}, {0xC2E8, 4}, {0xC6E8, 4}, {0xCAE8, 4},
    {0xCEE8, 4}, {0xE2E8, 4}, {0xE6E8, 4}, {0xEAE8, 4}, {0xEEE8, 4}, {0xF6E8, 4}, {0xFAE8, 4},
    {0xFEE8, 4}, {0xE2, 1}};
static_assert(sizeof(kS3Ports) / sizeof(kS3Ports[0]) == 30);

// All three flags matter later. Ranges of different spaces do not conflict, pvPortXlateClaim
// passes over rows that are not visible, and two shareable rows may overlap.
VIDEO_ACCESS_RANGE PortRange(const Row& r) {
  VIDEO_ACCESS_RANGE a{};
  a.RangeStart.QuadPart = r.start;
  a.RangeLength = r.length;
  a.RangeInIoSpace = 1;
  a.RangeVisible = 1;
  a.RangeShareable = 1;
  return a;
}

// RangeInIoSpace and RangeVisible stay 0, and T_IsARAlreadyMapped compares both, so a memory range
// cannot match a row built by PortRange.
VIDEO_ACCESS_RANGE MemoryRange(ULONG start, ULONG length, BOOLEAN shareable) {
  VIDEO_ACCESS_RANGE a{};
  a.RangeStart.QuadPart = start;
  a.RangeLength = length;
  a.RangeShareable = shareable ? 1 : 0;
  return a;
}

// The end is exclusive and computed in 64 bits, so a range that reaches the top of the 32-bit
// space does not wrap: 0xFF000000 + 0x1000000 gives 0x100000000, not 0.
ULONGLONG RangeEnd(const VIDEO_ACCESS_RANGE& r) {
  return static_cast<ULONGLONG>(r.RangeStart.QuadPart) + r.RangeLength;
}

// Chooses between the two mapping strategies. When it is TRUE, the code here also skips
// VideoPortVerifyAccessRanges; without a context the own-range strategy applies.
BOOLEAN UseVideoPortRanges(PHW_DEVICE_EXTENSION hwde) {
  return hwde->pContext && hwde->pContext->bUseGetAccessRanges;
}

// Appends a range to the table; FALSE when the table is full.
BOOLEAN bAccessRangeAppend(PHW_DEVICE_EXTENSION hwde, const VIDEO_ACCESS_RANGE& r, PVOID mapped) {
  // AccessRanges and pAccessRangeMapped are parallel arrays, so both are filled at the same index
  // before the count makes the row visible to the searches.
  ULONG n = hwde->ulAccessRangeCount;
  if (n >= TAVO_MAX_ACCESS_RANGES) return FALSE;
  hwde->AccessRanges[n] = r;
  hwde->pAccessRangeMapped[n] = mapped;
  hwde->ulAccessRangeCount = n + 1;
  return TRUE;
}

// The video port takes the list as the complete set of claims, so count must cover all rows in
// use. A shorter list would give up the rows left out.
VP_STATUS VerifyTable(PHW_DEVICE_EXTENSION hwde, ULONG count) {
  return VideoPortVerifyAccessRanges(hwde, count, hwde->AccessRanges);
}

// The first configuration dword of the device at a PCI address; all ones
// when it cannot be read.
ULONG ulConfigDword0(PHW_DEVICE_EXTENSION hwde, ULONG pci_address) {
  // The low word is the vendor and the high word the device, so a failed read yields vendor
  // 0xFFFF.
  ULONG id = 0xFFFFFFFF;
  return bGetDeviceID(hwde, pci_address, &id) ? id : 0xFFFFFFFF;
}

// Turns the packed address (function in bits 0 to 2, device in bits 3 to 7) into the slot layout
// of the bus data calls, device low and function above it. Address 0x152 is device 10, function 2,
// and gives 10 | 2 << 5 = 0x4A.
ULONG HalSlot(ULONG pci_address) { return ((pci_address >> 3) & 31) | ((pci_address & 7) << 5); }

// The bus and vendor tests of a PCI map request: the device must be on the
// board's bus, and the S3 or maker function of a combination board is not
// mapped (its GLINT function is).
BOOLEAN bPciRequestAllowed(PHW_DEVICE_EXTENSION hwde, const SAVED_BAR* request) {
  // The bus is tested before the configuration read because VideoPortGetBusData takes no bus
  // number; a device on another bus would be looked up on the adapter's own.
  ULONG pci = request->pci_address;
  if (((pci >> 8) & 0xFF) != hwde->ulBusNumber) return FALSE;
  USHORT vendor = static_cast<USHORT>(ulConfigDword0(hwde, pci));
  if ((vendor == TAVO_S3_VENDOR || vendor == TAVO_OWN_VENDOR) && bGLintFamilyCheck(hwde, pci)) return FALSE;
  return TRUE;
}

BOOLEAN IsPciRequest(const SAVED_BAR* request) { return request && request->kind == GFX_BUS_PCI; }

// Share flag and registry overrides, on a copy of the entry.
BOOLEAN bMappingGetLenAndShareFlag(PHW_DEVICE_EXTENSION hwde, MEMBASES_ENTRY* e) {
  // Returns the share flag, TRUE for the VGA window and the S3 register window. An override
  // replaces the address as first choice, but the search may still move the range when that
  // address conflicts.
  switch (e->kind) {
    case GFX_AP_VGA_WINDOW:
    case GFX_AP_S3_MMIO:
      return TRUE;
    case GFX_AP_LINEAR:
      if (hwde->ulMapOverride[0]) e->phys = hwde->ulMapOverride[0];
      // Claims the whole aperture even if the entry asks for a shorter length.
      if (e->size == kMB64) e->length = kMB64;
      break;
    case GFX_AP_S3_MMIO_NEW:
      e->length = kS3WindowLength;
      break;
    case GFX_AP_LOCAL_BUFFER:
      if (hwde->ulMapOverride[3]) e->phys = hwde->ulMapOverride[3];
      break;
    case GFX_AP_GLINT_CTRL:
      if (hwde->ulMapOverride[1]) e->phys = hwde->ulMapOverride[1];
      // Tested after override 1, so override 2 wins when both are set.
      if (hwde->ulMapOverride[2]) e->phys = hwde->ulMapOverride[2];
      break;
    default:
      break;
  }
  return FALSE;
}

// Zero is excluded explicitly, since v & (v - 1) is 0 for it too.
BOOLEAN IsPowerOfTwo(ULONGLONG v) { return v && !(v & (v - 1)); }

// Tries one position for the candidate range at table index `slot`: no
// conflict with the table and the video port verifies the table with it.
VP_STATUS TryPosition(PHW_DEVICE_EXTENSION hwde, ULONG slot, ULONG address) {
  // The candidate sits at the index just past the counted rows. It is therefore no obstacle to
  // itself in the conflict check, and a failed try leaves the table as it was.
  hwde->AccessRanges[slot].RangeStart.QuadPart = address;
  if (bAccessRangeCheckForConflict(hwde, &hwde->AccessRanges[slot])) return ERROR_INVALID_PARAMETER;
  if (UseVideoPortRanges(hwde)) return NO_ERROR;
  // Passes the counted rows plus the candidate, so that the earlier claims stay in force.
  return VerifyTable(hwde, slot + 1);
}

// Places the candidate range at table index `slot` (the entry copy keeps the
// address chosen). The entry's own address comes first, then the search
// window from the top of the 32-bit space down, size-aligned.
VP_STATUS vstTavoPortFindAccessRange(PHW_DEVICE_EXTENSION hwde, MEMBASES_ENTRY* e, ULONG slot) {
  ULONGLONG from, to, step;
  if (!vAccessRangeGetSearchParams(hwde, e, &from, &to, &step)) return ERROR_INVALID_PARAMETER;

  VP_STATUS status = ERROR_INVALID_PARAMETER;
  BOOLEAN tried_own = FALSE;
  // The search may run downwards, so the bounds are ordered before the entry's address is tested
  // against them and before the positions are counted.
  const ULONGLONG low = from < to ? from : to, high = from < to ? to : from;
  if (e->phys >= low && e->phys <= high) {
    status = TryPosition(hwde, slot, e->phys);
    if (status == NO_ERROR) return status;
    // Remembered so that the loop does not try the same address twice. For the fixed kinds, where
    // from equals to, this leaves exactly one attempt.
    tried_own = TRUE;
  }
  if (!step && from != to) return status;
  // Both ends count. From 0xFF000000 down to 0 in steps of 0x1000000 there are 255 + 1 = 256
  // positions. The equal case is taken apart because its step may be 0.
  const ULONGLONG positions = from == to ? 1 : (high - low) / step + 1;
  for (ULONGLONG i = 0; i < positions; ++i) {
    ULONGLONG p = from > to ? from - i * step : from + i * step;
    if (tried_own && p == e->phys) continue;
    status = TryPosition(hwde, slot, static_cast<ULONG>(p));
    if (status == NO_ERROR) {
      e->phys = static_cast<ULONG>(p);
      return status;
    }
  }
  return status;
}

// Maps table range i when it is not mapped yet.
PVOID MapTableRange(PHW_DEVICE_EXTENSION hwde, ULONG i, ULONGLONG from) {
  // A row that has a mapping keeps it, and so does a released one, whose marker is not null. The
  // address comes from the caller, while length and space come from the row.
  if (!hwde->pAccessRangeMapped[i]) {
    PHYSICAL_ADDRESS p;
    p.QuadPart = static_cast<LONGLONG>(from);
    hwde->pAccessRangeMapped[i] = VideoPortGetDeviceBase(hwde, p, hwde->AccessRanges[i].RangeLength,
                                                         hwde->AccessRanges[i].RangeInIoSpace);
  }
  return hwde->pAccessRangeMapped[i];
}

// Two values mean there is no usable address: null for a row not mapped, and TAVO_RANGE_RELEASED
// for a local buffer that was given up.
BOOLEAN MappedUsable(PVOID mapped) {
  return mapped && reinterpret_cast<ULONG_PTR>(mapped) != TAVO_RANGE_RELEASED;
}

BOOLEAN bMapSucceeded(PHW_DEVICE_EXTENSION hwde, MEMBASES_ENTRY* entry, const SAVED_BAR* request) {
  // The first register aperture mapped fixes address bit 17 for the later ones;
  // vAccessRangeGetSearchParams reads it. It stays until vCandidateStateClear.
  if (entry->kind == GFX_AP_GLINT_CTRL && !hwde->ulFirstRegisterAperture)
    hwde->ulFirstRegisterAperture = entry->phys;
  if (IsPciRequest(request)) bDeviceDataRecordSlot(hwde, HalSlot(request->pci_address));
  return TRUE;
}

// Own-range strategy: build the range, place it (searching when its address
// conflicts) and map it.
BOOLEAN bMapMemory_VAR(PHW_DEVICE_EXTENSION hwde, MEMBASES_ENTRY* entry, SAVED_BAR* request) {
  if (IsPciRequest(request) && !bPciRequestAllowed(hwde, request)) return FALSE;
  // Overrides and the search work on a copy, so a failed placement leaves the caller's entry
  // unchanged.
  MEMBASES_ENTRY e = *entry;
  BOOLEAN share = bMappingGetLenAndShareFlag(hwde, &e);
  if (!e.length) return FALSE;
  VIDEO_ACCESS_RANGE& scratch = hwde->ScratchRanges[0];
  vAccessRangeFromMemAddr(&scratch, &e, share);

  // Just these three kinds may share a row that already covers them; any other kind gets a row of
  // its own.
  LONG index = -1;
  if (e.kind == GFX_AP_VGA_WINDOW || e.kind == GFX_AP_S3_MMIO_NEW || e.kind == GFX_AP_FIXED)
    index = T_IsARAlreadyMapped(hwde, &scratch);
  BOOLEAN added = FALSE;
  if (index < 0) {
    ULONG n = hwde->ulAccessRangeCount;
    if (n >= TAVO_MAX_ACCESS_RANGES) return FALSE;
    hwde->AccessRanges[n] = scratch;
    hwde->pAccessRangeMapped[n] = nullptr;
    // The count is raised after a position is found. Until then row n is scratch, and returning
    // here needs no cleanup.
    if (vstTavoPortFindAccessRange(hwde, &e, n) != NO_ERROR) return FALSE;
    hwde->AccessRanges[n].RangeStart.QuadPart = e.phys;
    hwde->ulAccessRangeCount = n + 1;
    index = static_cast<LONG>(n);
    added = TRUE;
  }

  const ULONG i = static_cast<ULONG>(index);
  const ULONG start = static_cast<ULONG>(hwde->AccessRanges[i].RangeStart.QuadPart);
  if (!hwde->pAccessRangeMapped[i]) MapTableRange(hwde, i, start);
  // A range placed for this entry gives the library the address chosen.
  if (added) entry->phys = start;
  PVOID mapped = hwde->pAccessRangeMapped[i];
  if (!MappedUsable(mapped)) {
    // A range placed for this entry and not mapped leaves nothing behind.
    if (added && !mapped && i + 1 == hwde->ulAccessRangeCount) hwde->ulAccessRangeCount = i;
    return FALSE;
  }
  // Keeps the offset inside a shared row: an entry at 0xA8000 covered by the row at 0xA0000 gets
  // the row's mapping plus 0x8000. For a row placed just now the offset is 0.
  entry->mapped = reinterpret_cast<ULONG_PTR>(mapped) + entry->phys - start;
  return bMapSucceeded(hwde, entry, request);
}

// The ranges the video port reports for the PCI function with these ids,
// into the scratch ranges; their number, or 0 on failure.
ULONG vstTavoPortGetAccessRanges(PHW_DEVICE_EXTENSION hwde, ULONG device_slot, USHORT vendor, USHORT device) {
  // The number of ranges is not known beforehand, so the buffer offered grows by one while the
  // video port answers ERROR_MORE_DATA.
  for (ULONG n = 1; n <= TAVO_SCRATCH_RANGES; ++n) {
    // Passed by pointer, so each try starts from a fresh copy of the number.
    ULONG slot = device_slot;
    // Cleared before each try because the ranges are counted afterwards up to the first one with
    // length 0.
    std::memset(hwde->ScratchRanges, 0, sizeof(hwde->ScratchRanges));
    VP_STATUS st = VideoPortGetAccessRanges(hwde, 0, nullptr, n, hwde->ScratchRanges, &vendor, &device, &slot);
    if (st == NO_ERROR) {
      ULONG used = 0;
      while (used < n && hwde->ScratchRanges[used].RangeLength) ++used;
      return used;
    }
    if (st != ERROR_MORE_DATA) return 0;
  }
  return 0;
}

// Video-port strategy: take the ranges the video port reports for the
// device and map the one behind the entry's base address register.
BOOLEAN bMapMemory_GAR(PHW_DEVICE_EXTENSION hwde, MEMBASES_ENTRY* entry, SAVED_BAR* request) {
  // Without a PCI request there is no device to ask about, so the VGA window and fixed addresses
  // are mapped directly, without a table row.
  if (!IsPciRequest(request)) {
    if (entry->kind != GFX_AP_VGA_WINDOW && entry->kind != GFX_AP_FIXED) return FALSE;
    return bMapMemory_NoVAR(hwde, entry);
  }
  if (!bPciRequestAllowed(hwde, request)) return FALSE;
  const ULONG pci = request->pci_address;
  const ULONG id = ulConfigDword0(hwde, pci);
  const USHORT vendor = static_cast<USHORT>(id), device = static_cast<USHORT>(id >> 16);
  const ULONG device_slot = (pci >> 3) & 31;
  ULONG count = vstTavoPortGetAccessRanges(hwde, device_slot, vendor, device);
  if (!count) return FALSE;
  VIDEO_ACCESS_RANGE reported[TAVO_SCRATCH_RANGES];
  // Copied out because the query for function 2 further down overwrites the scratch ranges.
  std::memcpy(reported, hwde->ScratchRanges, sizeof(reported));
  // Enters all of the device's ranges, not just the one asked for. Those already covered are
  // skipped, so a second aperture of the same device adds no duplicates.
  for (ULONG i = 0; i < count; ++i)
    if (T_IsARAlreadyMapped(hwde, &reported[i]) < 0 && !bAccessRangeAppend(hwde, reported[i], nullptr)) return FALSE;

  if (request->offset < 0x10) return FALSE;
  // Base address registers start at configuration offset 0x10 and are 4 bytes each, so offset 0x18
  // selects index 2, the third reported range.
  const ULONG bar = (request->offset - 0x10) / 4;
  if (bar >= count) return FALSE;

  BOOLEAN delta_case = FALSE;
  if (device == 3) {
    // GLINT Delta: its register region must share address bit 17 with the
    // rendering chip's; otherwise it is placed in function 2's fourth range.
    const ULONG f2 = (pci & ~7u) | 2;
    const ULONG id2 = ulConfigDword0(hwde, f2);
    ULONG count2 = vstTavoPortGetAccessRanges(hwde, device_slot, static_cast<USHORT>(id2),
                                              static_cast<USHORT>(id2 >> 16));
    if (!count2) return FALSE;
    const ULONG delta_first = static_cast<ULONG>(reported[0].RangeStart.QuadPart);
    const ULONG f2_first = static_cast<ULONG>(hwde->ScratchRanges[0].RangeStart.QuadPart);
    if (!((delta_first & kKind11Bit) == (f2_first & kKind11Bit) && delta_first != f2_first)) {
      if (count2 < 4) return FALSE;
      const VIDEO_ACCESS_RANGE& fourth = hwde->ScratchRanges[3];
      ULONG phys = static_cast<ULONG>(fourth.RangeStart.QuadPart);
      // Adding 0x20000 flips bit 17 when it differs. A fourth range at 0xF1000000 with function 2
      // at an address that has the bit set gives 0xF1020000.
      if ((phys & kKind11Bit) != (f2_first & kKind11Bit)) phys += kKind11Bit;
      // The moved aperture must still end inside the fourth range. The second test catches a
      // 32-bit wrap from the addition.
      if (static_cast<ULONGLONG>(phys) + entry->length > RangeEnd(fourth) || phys < fourth.RangeStart.QuadPart)
        return FALSE;
      entry->phys = phys;
      delta_case = TRUE;
    }
  }

  // The row is looked up again because the reported range may have been appended above or may lie
  // inside an older row.
  LONG index = T_IsARAlreadyMapped(hwde, &reported[bar]);
  if (index < 0) return FALSE;
  const ULONG i = static_cast<ULONG>(index);
  const ULONG start = static_cast<ULONG>(hwde->AccessRanges[i].RangeStart.QuadPart);
  MapTableRange(hwde, i, delta_case ? entry->phys : start);
  PVOID mapped = hwde->pAccessRangeMapped[i];
  if (!MappedUsable(mapped)) return FALSE;
  if (delta_case) {
    entry->mapped = reinterpret_cast<ULONG_PTR>(mapped);
  } else {
    entry->phys = start;
    entry->mapped = reinterpret_cast<ULONG_PTR>(mapped);
  }
  return bMapSucceeded(hwde, entry, request);
}

// Overrides callback: the value's first (up to) 4 bytes.
VP_STATUS vstatGetMappingOverridesCallback(PVOID, PVOID context, PWSTR, PVOID value_data, ULONG value_length) {
  // A value shorter than 4 bytes is zero-extended: the two bytes 34 12 give 0x1234. Bytes after
  // the fourth are ignored.
  if (!context || !value_data || !value_length) return ERROR_INVALID_PARAMETER;
  ULONG v = 0;
  std::memcpy(&v, value_data, value_length < 4 ? value_length : 4);
  *static_cast<PULONG>(context) = v;
  return NO_ERROR;
}

// The end is exclusive: a row of start 0x3D4 and length 8 holds 0x3DB but not 0x3DC. Rows above 4
// GB cannot hold a port.
BOOLEAN bRowContains(const VIDEO_ACCESS_RANGE& r, ULONG port) {
  return r.RangeStart.u.HighPart == 0 && port >= r.RangeStart.u.LowPart &&
         static_cast<ULONGLONG>(port) < RangeEnd(r);
}

}  // namespace

// Port translation of the ports that are used without a claim: 0x102 and
// 0x46E8/0x46E9 (the VGA wake-up ports).
PVOID pvPortXlateNoClaim(HDL* h, ULONG port) {
  PHW_DEVICE_EXTENSION hwde = pTavoExtensionFromHandle(h);
  if (!hwde) return nullptr;
  Row row;
  if (port == 0x102)
    row = {0x102, 1};
  else if (port == 0x46E8 || port == 0x46E9)
    row = {0x46E8, 2};
  else
    return nullptr;
  VIDEO_ACCESS_RANGE r = PortRange(row);
  if (!UseVideoPortRanges(hwde)) {
    // Verified together with the table, so that the board's claims stay.
    ULONG n = hwde->ulAccessRangeCount;
    // Row n is borrowed as scratch and the count stays unchanged, but a free row is still needed,
    // so a full table fails here.
    if (n >= TAVO_MAX_ACCESS_RANGES) return nullptr;
    hwde->AccessRanges[n] = r;
    if (VerifyTable(hwde, n + 1) != NO_ERROR) return nullptr;
  }
  PVOID base = VideoPortGetDeviceBase(hwde, r.RangeStart, r.RangeLength, VIDEO_MEMORY_SPACE_IO);
  if (!base) return nullptr;
  // The row is mapped from its start, so 0x46E9 returns the base plus 1.
  return static_cast<PUCHAR>(base) + (port - row.start);
}

// ---- Range tests -----------------------------------------------------------------

VOID vAccessRangeFromMemAddr(PVIDEO_ACCESS_RANGE range, const MEMBASES_ENTRY* entry, BOOLEAN shareable) {
  *range = MemoryRange(entry->phys, entry->length, shareable);
}

BOOLEAN vAccessRangeGetSearchParams(PHW_DEVICE_EXTENSION hwde, const MEMBASES_ENTRY* e, ULONGLONG* from, ULONGLONG* to,
                                    ULONGLONG* step) {
  // These kinds cannot move: from and to are the same address, which makes the search a single
  // try.
  if (e->kind == GFX_AP_VGA_WINDOW || e->kind == GFX_AP_FIXED) {
    *from = *to = e->phys;
    *step = e->size;
    return TRUE;
  }
  ULONGLONG a = e->size;
  // The step is doubled so that each position has the same bit 17. With size 0x20000 the step is
  // 0x40000 and the search starts at 0xFFFC0000, or at 0xFFFE0000 when the bit is to be set.
  if (e->kind == GFX_AP_GLINT_CTRL) a *= 2;
  // A zero or non-power-of-two aperture has no search step.
  if (!IsPowerOfTwo(a) || a > 0x100000000ull) return FALSE;
  *from = (0xFFFFFFFFull - (a - 1)) & ~(a - 1);
  *to = 0;
  *step = a;
  if (e->kind == GFX_AP_GLINT_CTRL) {
    // The first mapped register aperture decides the bit; before there is one, the entry's own
    // address does. The mask with a - 1 drops the bit when the step is too small to preserve it.
    ULONG bit_source = hwde->ulFirstRegisterAperture ? hwde->ulFirstRegisterAperture : e->phys;
    *from += bit_source & kKind11Bit & (a - 1);
  }
  return TRUE;
}

// Maps without entering or claiming a range, so no table row refers to the result and bUnmapMemory
// has to free it from the entry itself.
BOOLEAN bMapMemory_NoVAR(PHW_DEVICE_EXTENSION hwde, MEMBASES_ENTRY* entry) {
  PHYSICAL_ADDRESS p;
  p.QuadPart = entry->phys;
  PVOID mapped = VideoPortGetDeviceBase(hwde, p, entry->length, VIDEO_MEMORY_SPACE_MEMORY);
  entry->mapped = reinterpret_cast<ULONG_PTR>(mapped);
  return mapped != nullptr;
}

VOID vTavoPortFreeDeviceBase(PHW_DEVICE_EXTENSION hwde, PVOID base) {
  if (hwde && base) VideoPortFreeDeviceBase(hwde, base);
}

BOOLEAN bGetDeviceID(PHW_DEVICE_EXTENSION hwde, ULONG pci_address, PULONG id) {
  ULONG bus = 0, slot = 0, v = 0xFFFFFFFF;
  // The bus number is converted but not used for the read. The caller's id is written after a
  // complete 4 byte read and is left alone on failure.
  if (!id || !bPciSlotConvertSlotInfo(&bus, &slot, pci_address)) return FALSE;
  if (VideoPortGetBusData(hwde, PCIConfiguration, slot, &v, 0, 4) != 4) return FALSE;
  *id = v;
  return TRUE;
}

BOOLEAN bDeviceDataRestore(PHW_DEVICE_EXTENSION) { return TRUE; }

// Ends are exclusive, so ranges that merely touch do not overlap: 0xA0000 to 0xB0000 and 0xB0000
// to 0xC0000 give FALSE.
BOOLEAN bOverlapCheck(ULONGLONG start_a, ULONGLONG end_a, ULONGLONG start_b, ULONGLONG end_b) {
  return start_a < end_b && start_b < end_a;
}

// Returns the first row that contains the whole range in the same space with the same visibility,
// or -1. Despite the name the row need not be mapped, so callers check pAccessRangeMapped.
LONG T_IsARAlreadyMapped(PHW_DEVICE_EXTENSION hwde, const VIDEO_ACCESS_RANGE* range) {
  if (!hwde || !range) return -1;
  const ULONGLONG start = static_cast<ULONGLONG>(range->RangeStart.QuadPart), end = RangeEnd(*range);
  for (ULONG i = 0; i < hwde->ulAccessRangeCount && i < TAVO_MAX_ACCESS_RANGES; ++i) {
    const VIDEO_ACCESS_RANGE& t = hwde->AccessRanges[i];
    if (t.RangeStart.u.HighPart != range->RangeStart.u.HighPart) continue;
    if (t.RangeInIoSpace != range->RangeInIoSpace || t.RangeVisible != range->RangeVisible) continue;
    if (start >= static_cast<ULONGLONG>(t.RangeStart.QuadPart) && end <= RangeEnd(t)) return static_cast<LONG>(i);
  }
  return -1;
}

BOOLEAN bAccessRangeCheckForConflict(PHW_DEVICE_EXTENSION hwde, const VIDEO_ACCESS_RANGE* range) {
  if (!hwde || !range) return FALSE;
  for (ULONG i = 0; i < hwde->ulAccessRangeCount && i < TAVO_MAX_ACCESS_RANGES; ++i) {
    const VIDEO_ACCESS_RANGE& t = hwde->AccessRanges[i];
    if (&t == range || t.RangeInIoSpace != range->RangeInIoSpace) continue;
    // Two ranges may overlap if both are shareable; one exclusive side is enough for a conflict.
    if (t.RangeShareable && range->RangeShareable) continue;
    if (bOverlapCheck(static_cast<ULONGLONG>(range->RangeStart.QuadPart), RangeEnd(*range),
                      static_cast<ULONGLONG>(t.RangeStart.QuadPart), RangeEnd(t)))
      return TRUE;
  }
  return FALSE;
}

// Searches the caller's table, not the one in the extension, and returns the row index or -1.
LONG lAccessRangeIsAlreadyMapped(PHW_DEVICE_EXTENSION, const VIDEO_ACCESS_RANGE* table, ULONG rows, ULONG port) {
  if (!table) return -1;
  for (ULONG i = 0; i < rows; ++i)
    if (bRowContains(table[i], port)) return static_cast<LONG>(i);
  return -1;
}

// ---- Mapping --------------------------------------------------------------------

BOOLEAN bMapMemory(PHW_DEVICE_EXTENSION hwde, MEMBASES_ENTRY* entry, SAVED_BAR* request) {
  if (!hwde || !entry) return FALSE;
  return UseVideoPortRanges(hwde) ? bMapMemory_GAR(hwde, entry, request) : bMapMemory_VAR(hwde, entry, request);
}

BOOLEAN bUnmapMemory(PHW_DEVICE_EXTENSION hwde, MEMBASES_ENTRY* entry, SAVED_BAR*) {
  if (!hwde || !entry) return FALSE;
  // With own ranges these windows belong to table rows that others may use, so they stay mapped
  // until bMemoryPortUnMapDefault.
  if (entry->kind == GFX_AP_VGA_WINDOW || entry->kind == GFX_AP_FIXED) {
    if (UseVideoPortRanges(hwde) && entry->mapped)
      VideoPortFreeDeviceBase(hwde, reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(entry->mapped)));
    return TRUE;
  }
  // Has to come before the search: the marker would compare equal to the row of a released local
  // buffer and be passed to VideoPortFreeDeviceBase.
  if (entry->mapped == TAVO_RANGE_RELEASED) return TRUE;
  if (!hwde->ulAccessRangeCount) return TRUE;
  BOOLEAN found = FALSE;
  for (ULONG i = hwde->ulAccessRangeCount; i-- > 0;) {
    PVOID m = hwde->pAccessRangeMapped[i];
    if (!m || reinterpret_cast<ULONG_PTR>(m) != entry->mapped) continue;
    VideoPortFreeDeviceBase(hwde, m);
    found = TRUE;
    if (entry->kind == GFX_AP_LOCAL_BUFFER) {
      // Stays claimed and is never mapped again.
      hwde->pAccessRangeMapped[i] = reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(TAVO_RANGE_RELEASED));
    } else {
      hwde->pAccessRangeMapped[i] = nullptr;
      // Just the last row can be dropped without moving others. An earlier one stays claimed but
      // unmapped until bAccessRangesShrink closes the gap.
      if (i + 1 == hwde->ulAccessRangeCount) hwde->ulAccessRangeCount = i;
    }
  }
  return found;
}

BOOLEAN bMemoryPortMapDefault(PHW_DEVICE_EXTENSION hwde) {
  if (!hwde) return FALSE;
  for (const Row& r : kDefaultMemory) {
    VIDEO_ACCESS_RANGE m = MemoryRange(r.start, r.length, TRUE);
    if (T_IsARAlreadyMapped(hwde, &m) < 0) bAccessRangeAppend(hwde, m, nullptr);
  }
  // The S3 port rows are claimed for S3 boards whose handle reports one of two options; otherwise
  // ports are claimed one row at a time by pvPortXlateClaim.
  if (bBoardIsS3Based(hwde) || bBoardIsOemS3Based(hwde)) {
    HDL* h = hwde->pHandle;
    if (h && (GfxOptionQuery(h, GFX_OPT_S3_NOT_VIRGE) || GfxOptionQuery(h, GFX_OPT_S3_NEW_MMIO)))
      for (const Row& r : kS3Ports) bAccessRangeAppend(hwde, PortRange(r), nullptr);
  }
  if (!UseVideoPortRanges(hwde)) VerifyTable(hwde, hwde->ulAccessRangeCount);
  for (ULONG i = 0; i < hwde->ulAccessRangeCount; ++i) {
    if (hwde->pAccessRangeMapped[i]) continue;
    // Stops at the first row that cannot be mapped, and the function still returns TRUE. Users of
    // a row must check its mapping.
    if (!MapTableRange(hwde, i, static_cast<ULONGLONG>(hwde->AccessRanges[i].RangeStart.QuadPart))) break;
  }
  return TRUE;
}

BOOLEAN bMemoryPortUnMapDefault(PHW_DEVICE_EXTENSION hwde) {
  if (!hwde) return FALSE;
  for (ULONG i = 0; i < hwde->ulAccessRangeCount && i < TAVO_MAX_ACCESS_RANGES; ++i) {
    PVOID m = hwde->pAccessRangeMapped[i];
    // The marker of a released local buffer is not an address and must not be freed.
    if (MappedUsable(m)) VideoPortFreeDeviceBase(hwde, m);
    hwde->pAccessRangeMapped[i] = nullptr;
  }
  hwde->ulAccessRangeCount = 0;
  return TRUE;
}

BOOLEAN bAccessRangesShrink(PHW_DEVICE_EXTENSION hwde) {
  if (!hwde) return FALSE;
  if (hwde->ulAccessRangeCount > TAVO_MAX_ACCESS_RANGES) hwde->ulAccessRangeCount = TAVO_MAX_ACCESS_RANGES;
  // Going down from the end means that the last row has already been examined and is mapped, so it
  // can fill the gap at i. Row order is not kept, and indexes held from before are stale.
  for (ULONG i = hwde->ulAccessRangeCount; i-- > 0;) {
    if (hwde->pAccessRangeMapped[i]) continue;
    ULONG last = hwde->ulAccessRangeCount - 1;
    hwde->AccessRanges[i] = hwde->AccessRanges[last];
    hwde->pAccessRangeMapped[i] = hwde->pAccessRangeMapped[last];
    hwde->pAccessRangeMapped[last] = nullptr;
    hwde->ulAccessRangeCount = last;
  }
  return TRUE;
}

VOID vGetMappingOverrides(PHW_DEVICE_EXTENSION hwde) {
  if (!hwde) return;
  static const char16_t* const kNames[4] = {u"Map.FrameBuffer", u"Map.GLintMmio", u"Map.DeltaMmio", u"Map.LocalBuffer"};
  for (ULONG i = 0; i < 4; ++i) {
    // Zero means no override. It is stored again when the query fails, so a partly handled value
    // has no effect.
    hwde->ulMapOverride[i] = 0;
    if (VideoPortGetRegistryParameters(hwde, pwTavoWide(kNames[i]), FALSE, vstatGetMappingOverridesCallback,
                                       &hwde->ulMapOverride[i]) != NO_ERROR)
      hwde->ulMapOverride[i] = 0;
  }
}

// Drops what was learned about one candidate board: ranges, snapshots and the bit 17 reference.
// The registry overrides are kept.
VOID vCandidateStateClear(PHW_DEVICE_EXTENSION hwde) {
  if (!hwde) return;
  bMemoryPortUnMapDefault(hwde);
  std::memset(hwde->PciSnapshot, 0, sizeof(hwde->PciSnapshot));
  hwde->ulFirstRegisterAperture = 0;
}

// ---- PCI snapshots ----------------------------------------------------------------

BOOLEAN bDeviceDataRecordSlot(PHW_DEVICE_EXTENSION hwde, ULONG slot) {
  if (!hwde) return FALSE;
  for (TAVO_PCI_SNAPSHOT& s : hwde->PciSnapshot) {
    // Takes the entry of the same slot or the first free one, so a slot is recorded once. FALSE
    // means that the array is full. The configuration itself is read later by bDeviceDataRefresh.
    if (s.bValid && s.ulSlot != slot) continue;
    s.bValid = TRUE;
    s.ulSlot = slot;
    return TRUE;
  }
  return FALSE;
}

BOOLEAN bDeviceDataRefresh(PHW_DEVICE_EXTENSION hwde) {
  if (!hwde) return FALSE;
  for (TAVO_PCI_SNAPSHOT& s : hwde->PciSnapshot) {
    if (!s.bValid) continue;
    // Vendor 0xFFFF is what a configuration read returns when no device answers, so it counts as a
    // failure even if the length is right.
    if (VideoPortGetBusData(hwde, PCIConfiguration, s.ulSlot, &s.Config, 0, sizeof(s.Config)) != sizeof(s.Config) ||
        s.Config.VendorID == 0xFFFF)
      return FALSE;
  }
  return TRUE;
}

BOOLEAN bDeviceDataCheck(PHW_DEVICE_EXTENSION hwde) {
  if (!hwde) return FALSE;
  for (const TAVO_PCI_SNAPSHOT& s : hwde->PciSnapshot) {
    if (!s.bValid) continue;
    PCI_COMMON_CONFIG now{};
    if (VideoPortGetBusData(hwde, PCIConfiguration, s.ulSlot, &now, 0, sizeof(now)) != sizeof(now) ||
        now.VendorID == 0xFFFF)
      return FALSE;
    // Compares identity, command register and base addresses. The low three bits of a base address
    // are masked out because they describe its type, not its position.
    if (now.VendorID != s.Config.VendorID || now.DeviceID != s.Config.DeviceID || now.Command != s.Config.Command)
      return FALSE;
    for (int b = 0; b < 6; ++b)
      if ((now.BaseAddresses[b] & ~7u) != (s.Config.BaseAddresses[b] & ~7u)) return FALSE;
  }
  return TRUE;
}

// ---- Ports ------------------------------------------------------------------------

PVOID pvPortXlate(HDL* h, ULONG port) {
  if (!pTavoExtensionFromHandle(h)) return nullptr;
  if (PVOID p = pvPortXlateNoClaim(h, port)) return p;
  // For these ports a failed translation is final; they must not fall through to the claiming
  // path.
  if (port == 0x102 || port == 0x46E8 || port == 0x46E9) return nullptr;
  return pvPortXlateClaim(h, port);
}

// Same as pvPortXlate; nothing calls it.
PVOID T_PortXlate(HDL* h, ULONG port) { return pvPortXlate(h, port); }

// Translation of a port that needs a claim.
PVOID pvPortXlateClaim(HDL* h, ULONG port) {
  PHW_DEVICE_EXTENSION hwde = pTavoExtensionFromHandle(h);
  if (!hwde) return nullptr;
  // A claimed port range that holds the port.
  for (ULONG i = 0; i < hwde->ulAccessRangeCount && i < TAVO_MAX_ACCESS_RANGES; ++i) {
    const VIDEO_ACCESS_RANGE& r = hwde->AccessRanges[i];
    if (!r.RangeInIoSpace || !r.RangeVisible || !bRowContains(r, port)) continue;
    // A row that holds the port but is not mapped is passed over, and the search goes on.
    if (!MappedUsable(hwde->pAccessRangeMapped[i])) continue;
    return static_cast<PUCHAR>(hwde->pAccessRangeMapped[i]) + (port - r.RangeStart.u.LowPart);
  }

  // Else the row of the VGA or S3 port table is claimed and mapped.
  const Row* row = nullptr;
  BOOLEAN vga = FALSE;
  // The VGA rows come first and are remembered as such, because a refused claim is treated
  // differently for them below.
  for (const Row& r : kVgaPorts)
    if (port >= r.start && port < r.start + r.length) row = &r, vga = TRUE;
  if (!row)
    for (const Row& r : kS3Ports)
      if (port >= r.start && port < r.start + r.length) row = &r;
  if (!row) return nullptr;

  ULONG n = hwde->ulAccessRangeCount;
  if (n >= TAVO_MAX_ACCESS_RANGES) return nullptr;
  hwde->AccessRanges[n] = PortRange(*row);
  hwde->pAccessRangeMapped[n] = nullptr;
  if (!UseVideoPortRanges(hwde) && VerifyTable(hwde, n + 1) != NO_ERROR) {
    // On a bus other than 0 a refused VGA claim returns the port number itself as the address; for
    // an S3 port the result is null.
    if (vga && hwde->ulBusNumber != 0) return reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(port));
    return nullptr;
  }
  PVOID base = VideoPortGetDeviceBase(hwde, hwde->AccessRanges[n].RangeStart, row->length, VIDEO_MEMORY_SPACE_IO);
  if (!base) return nullptr;
  hwde->pAccessRangeMapped[n] = base;
  // Counted last, so a refused or unmapped row does not become part of the table.
  hwde->ulAccessRangeCount = n + 1;
  return static_cast<PUCHAR>(base) + (port - row->start);
}

VOID vTP_PortUnmap(HDL*, ULONG, ULONG) {}

BOOLEAN bTP_RegisterPort(HDL*, const gfx_port_row* row) {
  if (!row) return FALSE;
  // The end is exclusive and formed in 64 bits, so a large count cannot wrap it back into an
  // allowed range.
  const ULONGLONG p = row->first, e = p + row->count;
  if (p == 0x102 && row->count == 1) return TRUE;
  if (p >= 0x2B0 && p <= 0x3DF && e >= 0x2B1 && e <= 0x3E0) return TRUE;
  static constexpr ULONG kTwo[] = {0x42E8, 0x46E8, 0x4AE8, 0x82E8, 0x86E8, 0x8AE8, 0x8EE8,
                                   0x92E8, 0x96E8, 0x9AE8, 0x9EE8, 0xB6E8, 0xBAE8, 0xBEE8};
  // A request must lie entirely inside one two-port group: 0x46E8 with count 2 passes, 0x46E9 with
  // count 2 ends at 0x46EB and does not.
  for (ULONG s : kTwo)
    if (p >= s && e <= s + 2ull) return TRUE;
  if (p >= 0x82ED && e <= 0x82EF) return TRUE;
  static constexpr ULONG kFour[] = {0xA2E8, 0xA6E8, 0xAAE8, 0xAEE8, 0xB2E8, 0xE2E8};
  for (ULONG s : kFour)
    if (p >= s && e <= s + 4ull) return TRUE;
  return FALSE;
}

BOOLEAN bRegisterPort(HDL* h, const gfx_port_row* row) { return bTP_RegisterPort(h, row); }
