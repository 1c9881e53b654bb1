// The hardware library's OS layer over the video port and the HAL: port and
// register access, the calibrated busy loop, mapping and port translation
// (forwarded to the access-range module), PCI configuration access, the
// PCI scans for GLINT boards, the board detection hook, VGA enumeration and
// the allocator the library gets as callbacks.
#include <cstring>

#include "trovam.h"

namespace {

constexpr ULONG kCalibrationLoops = 0x1800000;  // 25,165,824: the most one run counts
constexpr ULONG kCalibrationStep = 1;          // loops between two reads of the tick count
constexpr ULONGLONG kDefaultLoops10us = 128;       // when the tick count did not move
constexpr u16 kNeverSwitched = 2;                  // board_entry select state

ULONG BusOf(ULONG address) { return (address >> 8) & 0xFF; }
ULONG DeviceOf(ULONG address) { return (address >> 3) & 31; }
ULONG FunctionOf(ULONG address) { return address & 7; }
ULONG HalSlotOf(ULONG address) { return PCI_SLOT(DeviceOf(address), FunctionOf(address)); }
ULONG PciAddress(ULONG bus, ULONG slot) { return bus << 8 | (slot & 31) << 3 | ((slot >> 5) & 7); }

// Counts up to target (at most kCalibrationLoops, a 32-bit count); the
// barrier keeps the loop.
void SpinCount(ULONG target) {
  for (ULONG i = 0; i < target; i++) asm volatile("" : "+r"(i));
}

// HW_CONTEXT of the handle's board, or NULL.
PHW_CONTEXT ContextOf(HDL* h) {
  PHW_DEVICE_EXTENSION hwde = pTavoExtensionFromHandle(h);
  return hwde ? hwde->pContext : nullptr;
}

bool IsVgaClass(const PCI_COMMON_CONFIG& c) {
  return (c.BaseClass == 0 && c.SubClass == 1) || (c.BaseClass == 3 && (c.SubClass == 0 || c.SubClass == 1));
}

bool BusExists(ULONG bus) {
  ULONG id = 0;
  return HalGetBusData(PCIConfiguration, bus, 0, &id, sizeof id) != 0;
}

// Walks function 0 of every device of every bus, calling visit (address,
// configuration); visit returns true to stop.
template <typename Visit>
void ForEachFunction0(Visit visit) {
  for (ULONG bus = 0; bus < TAVO_PCI_BUSES; bus++) {
    if (!BusExists(bus)) continue;
    for (ULONG dev = 0; dev < 32; dev++) {
      PCI_COMMON_CONFIG cfg;
      if (lGetPCIBusData(bus, PCI_SLOT(dev, 0), &cfg) != 0) continue;
      if (visit(bus << 8 | dev << 3, cfg)) return;
    }
  }
}

// Clears the I/O and memory decode bits of a PCI function.
constexpr USHORT kDecodeBits = PCI_CMD_IO_SPACE | PCI_CMD_MEMORY_SPACE;

void DecodeOff(ULONG address) {
  USHORT cmd = usPciConfigReadUShort(address | PCI_CFG_COMMAND << 16);
  if (cmd == 0xFFFF) return;  // nothing answered
  bPciConfigWriteUShort(address | PCI_CFG_COMMAND << 16, static_cast<USHORT>(cmd & ~kDecodeBits));
}

void DecodeOn(ULONG address) {
  USHORT cmd = usPciConfigReadUShort(address | PCI_CFG_COMMAND << 16);
  if (cmd == 0xFFFF) return;  // nothing answered
  bPciConfigWriteUShort(address | PCI_CFG_COMMAND << 16, static_cast<USHORT>(cmd | kDecodeBits));
}

// Disables the decoding of the board entries before n, so that their
// selection switches them on again. A board whose selection never switches
// (its family keeps the system VGA for it) is left as it is: switched off,
// nothing would ever switch it on again.
void DisableEarlierBoards(MBS* mbs, u16 n) {
  for (u16 j = 0; j < n && j < GFX_MAX_BOARDS; j++) {
    board_entry& e = mbs->entry[j];
    if (e.select_state == kNeverSwitched) continue;
    if (e.bus_kind == GFX_BUS_PCI) DecodeOff(e.address);
    e.select_state = 0;
  }
}

void FillBoardEntry(MBS* mbs, u16 n, ULONG address, const char* name) {
  board_entry& e = mbs->entry[n];
  e.address = static_cast<u16>(address);
  e.bus_kind = GFX_BUS_PCI;
  e.select_state = 1;
  e.select = _i_select_pci;
  e.name = name;
  mbs->board_count++;
  mbs->result[n] = GFX_OK;
}

}  // namespace

// ---- Allocator ---------------------------------------------------------------

void* pvAllocate(u32 size) {
  PHYSICAL_ADDRESS highest;
  highest.QuadPart = 0xFFFFFFFFll;
  void* p = MmAllocateContiguousMemory(size, highest);
  if (p) std::memset(p, 0, size);
  return p;
}

void vFree(void* p) {
  if (p) MmFreeContiguousMemory(p);
}

PHW_DEVICE_EXTENSION pTavoExtensionFromHandle(HDL* h) {
  return h ? static_cast<PHW_DEVICE_EXTENSION>(h->owner) : nullptr;
}

// ---- Delay calibration ---------------------------------------------------------

namespace {

LONGLONG ReadTicks() {
  LARGE_INTEGER t;
  LONG high;
  do {
    KeQueryTickCount(&t);
    high = t.u.HighPart;
    KeQueryTickCount(&t);
  } while (t.u.HighPart != high);
  return t.QuadPart;
}

}  // namespace

ULONGLONG ullLoopsPer10us(ULONGLONG loops, LONGLONG elapsed_ticks, ULONG time_increment) {
  // ticks x 100 ns / 100 = units of 10 us
  LONGLONG elapsed = elapsed_ticks * static_cast<LONGLONG>(time_increment) / 100;
  if (elapsed <= 0) return kDefaultLoops10us;
  ULONGLONG per = loops / static_cast<ULONGLONG>(elapsed);
  return per ? per : 1;
}

// Counts in steps between reads of the tick count, from one tick edge to the
// next, so that the run covers one whole tick; reading the count takes time
// like any counter read, so the run is short. A count that does not move
// within kCalibrationLoops loops gives the default.
ULONGLONG bTimeMeasureLoop10us(void) {
  const LONGLONG start = ReadTicks();
  LONGLONG edge = start;
  for (ULONG loops = 0; edge == start && loops < kCalibrationLoops; loops += kCalibrationStep) {
    SpinCount(kCalibrationStep);
    edge = ReadTicks();
  }
  ULONG loops = 0;
  LONGLONG end = edge;
  while (end == edge && loops < kCalibrationLoops) {
    SpinCount(kCalibrationStep);
    loops += kCalibrationStep;
    end = ReadTicks();
  }
  return ullLoopsPer10us(loops, end - edge, KeQueryTimeIncrement());
}

ULONGLONG bTime10usIntervalGet(HDL* h) {
  PHW_CONTEXT ctx = ContextOf(h);
  return ctx && ctx->ullLoops10us ? ctx->ullLoops10us : kDefaultLoops10us;
}

// The busy loop runs on the processor; the simulated machine's clock only
// moves through device accesses and stalls, so the same time is also
// stalled, letting device events scheduled on the clock happen. The count
// is bounded by one calibration run, so that a delay word from a program or
// an EEPROM cannot hold the processor for hours; the clock still advances by
// the whole delay.
void _i_io_delay(HDL* h, u32 n) {
  ULONGLONG per = bTime10usIntervalGet(h);
  ULONGLONG target = n == 1 ? per : per * n;
  SpinCount(static_cast<ULONG>(target < kCalibrationLoops ? target : kCalibrationLoops));
  for (u32 left = n; left;) {
    u32 chunk = left > 100000 ? 100000 : left;
    KeStallExecutionProcessor(chunk * 10);
    left -= chunk;
  }
}

// ---- Ports and board memory ------------------------------------------------------

// Port and memory wrappers: one access of the given width through the video
// port's access functions.
UCHAR ucPortInUChar(PUCHAR port) { return VideoPortReadPortUchar(port); }
USHORT usPortInUShort(PUSHORT port) { return VideoPortReadPortUshort(port); }
ULONG ulPortInULong(PULONG port) { return VideoPortReadPortUlong(port); }
VOID vPortOutUChar(PUCHAR port, UCHAR value) { VideoPortWritePortUchar(port, value); }
VOID vPortOutUShort(PUSHORT port, USHORT value) { VideoPortWritePortUshort(port, value); }
VOID vPortOutULong(PULONG port, ULONG value) { VideoPortWritePortUlong(port, value); }
UCHAR ucMemoryReadUChar(PUCHAR address) { return VideoPortReadRegisterUchar(address); }
USHORT usMemoryReadUShort(PUSHORT address) { return VideoPortReadRegisterUshort(address); }
ULONG ulMemoryReadULong(PULONG address) { return VideoPortReadRegisterUlong(address); }
VOID vMemoryWriteUChar(PUCHAR address, UCHAR value) { VideoPortWriteRegisterUchar(address, value); }
VOID vMemoryWriteUShort(PUSHORT address, USHORT value) { VideoPortWriteRegisterUshort(address, value); }
VOID vMemoryWriteULong(PULONG address, ULONG value) { VideoPortWriteRegisterUlong(address, value); }

u8 _i_inb(HDL*, u32 port) { return ucPortInUChar(reinterpret_cast<PUCHAR>(port)); }
u16 _i_inw(HDL*, u32 port) { return usPortInUShort(reinterpret_cast<PUSHORT>(port)); }
u32 _i_ind(HDL*, u32 port) { return ulPortInULong(reinterpret_cast<PULONG>(port)); }
void _i_outb(HDL*, u32 port, u8 value) { vPortOutUChar(reinterpret_cast<PUCHAR>(port), value); }
void _i_outw(HDL*, u32 port, u16 value) { vPortOutUShort(reinterpret_cast<PUSHORT>(port), value); }
void _i_outd(HDL*, u32 port, u32 value) { vPortOutULong(reinterpret_cast<PULONG>(port), value); }

// Unaligned accesses are split into byte accesses, lowest byte first.
u8 _i_loadb(HDL*, u32 address) { return ucMemoryReadUChar(reinterpret_cast<PUCHAR>(address)); }

u16 _i_loadw(HDL* h, u32 address) {
  if (address & 1) return static_cast<u16>(_i_loadb(h, address) | _i_loadb(h, address + 1) << 8);
  return usMemoryReadUShort(reinterpret_cast<PUSHORT>(address));
}

namespace {
// The byte-wise forms out of line: the aligned access (the bit-banged
// parts' every one) keeps a short path.
[[gnu::noinline]] u32 LoaddBytes(HDL* h, u32 address) {
  u32 v = 0;
  for (u32 i = 0; i < 4; i++) v |= static_cast<u32>(_i_loadb(h, address + i)) << (8 * i);
  return v;
}

[[gnu::noinline]] void StoredBytes(HDL* h, u32 address, u32 value) {
  for (u32 i = 0; i < 4; i++) _i_storeb(h, address + i, static_cast<u8>(value >> (8 * i)));
}
}  // namespace

u32 _i_loadd(HDL* h, u32 address) {
  if (address & 3) [[unlikely]]
    return LoaddBytes(h, address);
  return ulMemoryReadULong(reinterpret_cast<PULONG>(address));
}

void _i_storeb(HDL*, u32 address, u8 value) { vMemoryWriteUChar(reinterpret_cast<PUCHAR>(address), value); }

void _i_storew(HDL* h, u32 address, u16 value) {
  if (address & 1) {
    _i_storeb(h, address, static_cast<u8>(value));
    _i_storeb(h, address + 1, static_cast<u8>(value >> 8));
    return;
  }
  vMemoryWriteUShort(reinterpret_cast<PUSHORT>(address), value);
}

void _i_stored(HDL* h, u32 address, u32 value) {
  if (address & 3) [[unlikely]]
    return StoredBytes(h, address, value);
  vMemoryWriteULong(reinterpret_cast<PULONG>(address), value);
}

// ---- Mapping and port translation --------------------------------------------------

BOOLEAN bAddrXlate(HDL* h, MEMBASES_ENTRY* entry, SAVED_BAR* request) {
  PHW_DEVICE_EXTENSION hwde = pTavoExtensionFromHandle(h);
  if (!hwde || !entry) return FALSE;
  return bMapMemory(hwde, entry, request);
}

BOOLEAN bAddrUnmap(HDL* h, MEMBASES_ENTRY* entry, SAVED_BAR* request) {
  PHW_DEVICE_EXTENSION hwde = pTavoExtensionFromHandle(h);
  if (!hwde || !entry) return FALSE;
  return bUnmapMemory(hwde, entry, request);
}

VOID vPortUnmap(HDL*, ULONG, ULONG) {}

GFX_ERR _i_os_addr_xlate(HDL* h, MEMBASES_ENTRY* entry, SAVED_BAR* bus) {
  return bAddrXlate(h, entry, bus) ? GFX_OK : GFX_ERR_OS;
}

GFX_ERR _i_os_addr_unmap(HDL* h, MEMBASES_ENTRY* entry, SAVED_BAR* bus) {
  return bAddrUnmap(h, entry, bus) ? GFX_OK : GFX_ERR_OS;
}

u32 _i_os_port_xlate(HDL* h, u32 port) {
  if (!pTavoExtensionFromHandle(h)) return 0;
  return reinterpret_cast<u32>(pvPortXlate(h, port));
}

void _i_os_port_unmap(HDL* h, u32 port, u32 address) { vPortUnmap(h, port, address); }

GFX_ERR _i_register_port(HDL* h, u32 n, const gfx_port_row* rows) {
  if (n && !rows) return GFX_ERR_OS;
  for (u32 i = 0; i < n; i++)
    if (!bRegisterPort(h, &rows[i])) return GFX_ERR_OS;
  return GFX_OK;
}

// ---- Fixed answers ------------------------------------------------------------------

u32 _i_os_check_free_range(HDL*, MEMBASES_ENTRY*, GFX_BUS_INFO*) { return 1; }
GFX_ERR _i_os_vesa_mode(HDL*, u16) { return 0x00090000u; }
GFX_ERR _i_os_pre_init(HDL*) { return GFX_OK; }
GFX_ERR _i_os_post_init(HDL*) { return GFX_OK; }
GFX_ERR _i_gfxlib_pre_init(HDL*) { return GFX_OK; }
GFX_ERR _i_gfxlib_post_init(HDL*) { return GFX_OK; }
GFX_ERR _i_os_grab_CPU(HDL*) { return GFX_OK; }
GFX_ERR _i_os_ungrab_CPU(HDL*) { return GFX_OK; }
u32 _i_get_realmode_addr(void) { return 0; }

// ---- PCI configuration access ----------------------------------------------------------

ULONG ulPciConfigReadULong(ULONG a) {
  ULONG v = 0xFFFFFFFF;
  ULONG n = HalGetBusDataByOffset(PCIConfiguration, BusOf(a), HalSlotOf(a), &v, a >> 16, 4);
  return n == 4 ? v : 0xFFFFFFFF;
}

USHORT usPciConfigReadUShort(ULONG a) {
  USHORT v = 0xFFFF;
  ULONG n = HalGetBusDataByOffset(PCIConfiguration, BusOf(a), HalSlotOf(a), &v, a >> 16, 2);
  return n == 2 ? v : 0xFFFF;
}

BOOLEAN bPciConfigWriteULong(ULONG a, ULONG value) {
  return HalSetBusDataByOffset(PCIConfiguration, BusOf(a), HalSlotOf(a), &value, a >> 16, 4) == 4;
}

BOOLEAN bPciConfigWriteUShort(ULONG a, USHORT value) {
  return HalSetBusDataByOffset(PCIConfiguration, BusOf(a), HalSlotOf(a), &value, a >> 16, 2) == 2;
}

u16 _i_pci_read_word(HDL*, u16 address, u16 offset) {
  return usPciConfigReadUShort(static_cast<ULONG>(address) | static_cast<ULONG>(offset) << 16);
}

u32 _i_pci_read_long(HDL*, u16 address, u16 offset) {
  return ulPciConfigReadULong(static_cast<ULONG>(address) | static_cast<ULONG>(offset) << 16);
}

u32 _i_pci_write_word(HDL*, u16 address, u16 offset, u16 value) {
  return bPciConfigWriteUShort(static_cast<ULONG>(address) | static_cast<ULONG>(offset) << 16, value);
}

u32 _i_pci_write_long(HDL*, u16 address, u16 offset, u32 value) {
  return bPciConfigWriteULong(static_cast<ULONG>(address) | static_cast<ULONG>(offset) << 16, value);
}

LONG lPciBusGetNum(void) {
  LONG n = 0;
  for (ULONG bus = 0; bus < TAVO_PCI_BUSES; bus++)
    if (BusExists(bus)) n++;
  return n;
}

i32 _i_pci_present(HDL*) {
  LONG n = lPciBusGetNum();
  return n ? n : -555;
}

i32 _i_pci_nbusses(HDL*) { return lPciBusGetNum(); }

LONG lGetPCIBusData(ULONG bus, ULONG slot, PPCI_COMMON_CONFIG buffer) {
  PCI_COMMON_CONFIG local;
  PPCI_COMMON_CONFIG cfg = buffer ? buffer : &local;
  std::memset(cfg, 0xFF, sizeof *cfg);
  ULONG n = HalGetBusData(PCIConfiguration, bus, slot, cfg, sizeof *cfg);
  if (n == 0) return -1;
  if (cfg->VendorID == 0xFFFF || n < sizeof *cfg) return -2;
  return 0;
}

// ---- Device kinds and the GLINT family test -------------------------------------------

BOOLEAN bDeviceIsGLint(USHORT id) {
  return id == GLINT_CHIP_300SX || id == GLINT_CHIP_500TX || id == GLINT_CHIP_MX || id == GLINT_CHIP_RENDERER_B;
}
BOOLEAN bDeviceIsDeltaType(USHORT id) { return id == GLINT_CHIP_DELTA || id == GLINT_CHIP_GAMMA; }

BOOLEAN bHwIsPermediaFamily(PPCI_COMMON_CONFIG, PULONG, ULONG) { return FALSE; }
BOOLEAN bHwIsS3Family(PPCI_COMMON_CONFIG, PULONG, ULONG) { return FALSE; }

namespace {

// Looks at the functions after the current one of a multi-function device
// for one of vendor 0x3D3D whose device id passes want; copies it into the
// buffer and reports its slot.
BOOLEAN FindOtherFunction(PPCI_COMMON_CONFIG buffer, PULONG slot, ULONG bus, BOOLEAN (*want)(USHORT)) {
  if (!buffer || !slot || buffer->HeaderType != 0x80) return FALSE;
  ULONG dev = *slot & 31, fn = (*slot >> 5) & 7;
  for (ULONG f = fn + 1; f < 8; f++) {
    PCI_COMMON_CONFIG cfg;
    if (lGetPCIBusData(bus, PCI_SLOT(dev, f), &cfg) != 0) continue;
    if (cfg.VendorID != GLINT_VENDOR || !want(cfg.DeviceID)) continue;
    *buffer = cfg;
    *slot = PCI_SLOT(dev, f);
    return TRUE;
  }
  return FALSE;
}

}  // namespace

BOOLEAN bOtherGLintInThisSlot(PPCI_COMMON_CONFIG buffer, PULONG slot, ULONG bus) {
  return FindOtherFunction(buffer, slot, bus, bDeviceIsGLint);
}

BOOLEAN bFindDeltaTypeInThisSlot(PPCI_COMMON_CONFIG buffer, PULONG slot, ULONG bus) {
  return FindOtherFunction(buffer, slot, bus, bDeviceIsDeltaType);
}

BOOLEAN bHwIsGLintFamily(PPCI_COMMON_CONFIG buffer, PULONG slot, ULONG bus) {
  if (!buffer || !slot) return FALSE;
  const PCI_COMMON_CONFIG saved = *buffer;
  const ULONG saved_slot = *slot;
  BOOLEAN match = FALSE;
  if (buffer->VendorID == GLINT_VENDOR) {
    if (bDeviceIsGLint(buffer->DeviceID))
      match = TRUE;
    else if (bDeviceIsDeltaType(buffer->DeviceID))
      match = bOtherGLintInThisSlot(buffer, slot, bus);
  } else if (buffer->VendorID == S3_VENDOR || buffer->VendorID == TAVO_OWN_VENDOR) {
    match = bOtherGLintInThisSlot(buffer, slot, bus);
  }
  if (!match) return FALSE;
  if (saved.VendorID == GLINT_VENDOR && bDeviceIsDeltaType(saved.DeviceID)) {
    // The Delta or Gamma stands for the board.
    *buffer = saved;
    *slot = saved_slot;
  } else {
    PCI_COMMON_CONFIG probe = saved;
    ULONG probe_slot = saved_slot;
    if (bFindDeltaTypeInThisSlot(&probe, &probe_slot, bus)) {
      *buffer = probe;
      *slot = probe_slot;
    }
  }
  return TRUE;
}

// ---- Scans -------------------------------------------------------------------------

namespace {

// Walks the devices from the start address's device up to 31 (function 0);
// returns the PCI address that test accepts, or -1 at the end of the bus.
template <typename Test>
ULONG Scan(ULONG start, Test test) {
  if (start == TAVO_NO_ADDRESS) return TAVO_NO_ADDRESS;
  const ULONG bus = BusOf(start);
  for (ULONG dev = DeviceOf(start); dev < 32; dev++) {
    PCI_COMMON_CONFIG cfg;
    LONG present = lGetPCIBusData(bus, PCI_SLOT(dev, 0), &cfg);
    if (present == -1) return TAVO_NO_ADDRESS;
    if (present != 0) continue;
    ULONG slot = PCI_SLOT(dev, 0);
    if (test(&cfg, &slot, bus)) return PciAddress(bus, slot);
  }
  return TAVO_NO_ADDRESS;
}

}  // namespace

ULONG ulPciBusScanForKnownDevice(ULONG start, PUSHORT vendor) {
  if (!vendor) return TAVO_NO_ADDRESS;
  return Scan(start, [vendor](PPCI_COMMON_CONFIG cfg, PULONG slot, ULONG bus) {
    BOOLEAN hit = bHwIsPermediaFamily(cfg, slot, bus) || bHwIsGLintFamily(cfg, slot, bus) ||
                  bHwIsS3Family(cfg, slot, bus);
    if (hit) *vendor = cfg->VendorID;
    return hit != FALSE;
  });
}

ULONG ulPciBusScanForDevices(ULONG start, USHORT vendor) {
  return Scan(start, [vendor](PPCI_COMMON_CONFIG cfg, PULONG slot, ULONG bus) {
    if ((vendor == GLINT_VENDOR || vendor == GLINT_VENDOR_P2) && bHwIsPermediaFamily(cfg, slot, bus))
      return true;
    if (vendor == GLINT_VENDOR && bHwIsGLintFamily(cfg, slot, bus)) return true;
    if (vendor == S3_VENDOR && bHwIsS3Family(cfg, slot, bus)) return true;
    return false;
  });
}

// ---- Slot bookkeeping -------------------------------------------------------------------

VOID vSlotInfoSet(HDL* h, ULONG pci_address) {
  if (PHW_DEVICE_EXTENSION hwde = pTavoExtensionFromHandle(h)) hwde->ulPciAddress = pci_address;
}

ULONG ulSlotInfoGetNext(HDL* h) {
  PHW_DEVICE_EXTENSION hwde = pTavoExtensionFromHandle(h);
  if (!hwde || !hwde->pContext) return TAVO_NO_ADDRESS;
  return hwde->pContext->ulNextSlot[hwde->ulBusNumber & 0xFF];
}

VOID vSlotInfoSetNext(HDL* h, ULONG pci_address) {
  PHW_DEVICE_EXTENSION hwde = pTavoExtensionFromHandle(h);
  if (!hwde || !hwde->pContext) return;
  hwde->pContext->ulNextSlot[hwde->ulBusNumber & 0xFF] = pci_address;
}

ULONG ulSlotInfoIncr(ULONG pci_address) {
  if (pci_address == TAVO_NO_ADDRESS || DeviceOf(pci_address) >= 31) return TAVO_NO_ADDRESS;
  return (pci_address & 0xFF00) | (DeviceOf(pci_address) + 1) << 3;
}

// ---- Board detection hook -----------------------------------------------------------------

u32 _i_os_detect_board(HDL* h, u16 family, u16 board) {
  PHW_DEVICE_EXTENSION hwde = pTavoExtensionFromHandle(h);
  if (!hwde || !hwde->pContext || !h->mbs || board >= GFX_MAX_BOARDS) return 0;
  if (family != GFX_FAMILY_S3 && family != GFX_FAMILY_3D) return 0;
  MBS* mbs = h->mbs;
  const USHORT family_vendor = family == GFX_FAMILY_S3 ? S3_VENDOR : GLINT_VENDOR;

  ULONG start = ulSlotInfoGetNext(h);
  USHORT vendor = 0xFFFF;
  ULONG found;
  if (start != TAVO_NO_ADDRESS && (start & 0xFF) == 0) {
    found = ulPciBusScanForKnownDevice(start, &vendor);
  } else {
    found = ulPciBusScanForDevices(start, family_vendor);
    vendor = family_vendor;
  }

  if (family == GFX_FAMILY_S3) {
    if (found == TAVO_NO_ADDRESS || vendor != S3_VENDOR) return 0;
  } else if (found == TAVO_NO_ADDRESS ||
             (vendor != GLINT_VENDOR_P2 && vendor != GLINT_VENDOR && vendor != TAVO_OWN_VENDOR)) {
    mbs->result[board] = GFX_ERR_UNSUPPORTED_BOARD;
    return 0;
  }

  vSlotInfoSet(h, found);
  vSlotInfoSetNext(h, ulSlotInfoIncr(found));

  if (family == GFX_FAMILY_S3) {
    vVgaDisableAll();
    DisableEarlierBoards(mbs, board);
    FillBoardEntry(mbs, board, found, "KORVEN candidate");
    DecodeOn(found);
    mbs->selected = static_cast<i16>(board);
    _i_vga_wakeup(h, 0, 0, 0x3C3);
    _i_vga_wakeup(h, 4, 0x46E8, 0x102);
    u32 misc_in = _i_os_port_xlate(h, 0x3CC), misc_out = _i_os_port_xlate(h, 0x3C2);
    if (misc_in && misc_out) _i_outb(h, misc_out, static_cast<u8>(_i_inb(h, misc_in) | 1));
    return 1;
  }

  if (!bIsVGA(found)) {
    FillBoardEntry(mbs, board, found, "Velara candidate");
  } else {
    vVgaDisableAll();
    DisableEarlierBoards(mbs, board);
    FillBoardEntry(mbs, board, found, "Velara candidate");
    DecodeOn(found);
  }
  mbs->selected = static_cast<i16>(board);
  return 1;
}

// ---- VGA devices ------------------------------------------------------------------------------

VOID vVgaGetActive(PULONG pci_address, PUSHORT command) {
  ULONG found = TAVO_NO_ADDRESS;
  USHORT cmd = 0;
  ForEachFunction0([&](ULONG address, const PCI_COMMON_CONFIG& cfg) {
    if (!IsVgaClass(cfg) || (cfg.Command & 3) != 3) return false;
    found = address;
    cmd = cfg.Command;
    return true;
  });
  if (pci_address) *pci_address = found;
  if (command) *command = cmd;
}

VOID vVgaDisableAll(void) {
  ForEachFunction0([](ULONG address, const PCI_COMMON_CONFIG& cfg) {
    if (IsVgaClass(cfg)) {
      USHORT cmd = static_cast<USHORT>(cfg.Command & ~(PCI_CMD_IO_SPACE | PCI_CMD_MEMORY_SPACE));
      HalSetBusDataByOffset(PCIConfiguration, BusOf(address), HalSlotOf(address), &cmd, PCI_CFG_COMMAND, 2);
    }
    return false;
  });
}

VOID vVgaSetActive(ULONG pci_address, USHORT command) {
  vVgaDisableAll();
  if (pci_address == TAVO_NO_ADDRESS) return;
  HalSetBusDataByOffset(PCIConfiguration, BusOf(pci_address), HalSlotOf(pci_address), &command, 4, 2);
}

BOOLEAN bIsVGA(ULONG pci_address) {
  if (pci_address == TAVO_NO_ADDRESS) return FALSE;
  PCI_COMMON_CONFIG cfg;
  if (lGetPCIBusData(BusOf(pci_address), HalSlotOf(pci_address), &cfg) != 0) return FALSE;
  return IsVgaClass(cfg);
}

LONG lVgaCount(void) {
  LONG n = 0;
  ForEachFunction0([&](ULONG, const PCI_COMMON_CONFIG& cfg) {
    if (IsVgaClass(cfg)) n++;
    return false;
  });
  return n;
}
