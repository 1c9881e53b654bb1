// The library-level OS layer over the simulated machine (see libos.h).
#include "libos.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "gfxlib.h"
#include "gfxos.h"
#include "hal.h"

namespace {

// Answers the hardware library's by-name OS calls with HAL and memory manager calls on the
// simulated machine. Detection scans the PCI buses through ReadConfig and FindOnSlot, claims one
// slot per successful call and fills the matching entry of the handle's board table. The variables
// here hold what the hooks record and which refusals are armed; the libos functions read, arm and
// clear them. Call Reset between machines, or claims and logs of the previous one carry over.
std::set<void*> live;
size_t alloc_count = 0;
std::vector<libos::MapEvent> map_log;
std::map<u16, u32> config_reads;
std::set<u32> refused_ports;
u32 refuse_ranges = 0;

// Boards the detection hook has entered, per library context.
const lib_context* detect_ctx = nullptr;
// Holds function 0 addresses (low three bits cleared), so a board with several functions is
// claimed once for its slot.
std::vector<u16> claimed;

void* Allocate(u32 size) {
  PHYSICAL_ADDRESS highest;
  highest.QuadPart = 0xFFFFFFFFll;
  void* p = MmAllocateContiguousMemory(size, highest);
  if (p) {
    live.insert(p);
    // Counts successes and is not lowered by Free: three allocations and two frees leave
    // alloc_count at 3 and one entry in live.
    alloc_count++;
  }
  return p;
}

void Free(void* p) {
  if (!p) return;
  live.erase(p);
  MmFreeContiguousMemory(p);
}

u32 callbacks[10];

ULONG Bus(u16 a) { return a >> 8; }
// Address 0x0119 splits into bus 1, device 3 (bits 3-7) and function 1 (bits 0-2).
ULONG Slot(u16 a) { return PCI_SLOT((a >> 3) & 31, a & 7); }

u32 ReadConfig(u16 address, u16 offset, u32 bytes) {
  // Starts as all ones, and a short read also returns all ones, which is what PCI gives for an
  // absent device. A 2-byte read fills only the low half, so the result is masked: 0xFFFF3D3D
  // becomes 0x3D3D.
  u32 value = 0xFFFFFFFF;
  ULONG n = HalGetBusDataByOffset(PCIConfiguration, Bus(address), Slot(address), &value, offset, bytes);
  if (n != bytes) return bytes == 2 ? 0xFFFF : 0xFFFFFFFF;
  return bytes == 2 ? (value & 0xFFFF) : value;
}

bool BusExists(u32 bus) {
  u32 id = 0;
  // HalGetBusData returns 0 only for a missing bus; an empty slot on an existing bus still returns
  // 2, so slot 0 need not be occupied.
  return HalGetBusData(PCIConfiguration, bus, 0, &id, 4) != 0;
}

u32 BusCount() {
  u32 n = 0;
  for (u32 bus = 0; bus < 256; bus++)
    if (BusExists(bus)) n++;
  return n;
}

bool IsDeltaType(u32 id) { return id == 0x00033D3D || id == 0x00083D3D; }

bool IsGlintFamily(u32 id) {
  // The first configuration dword has the vendor in its low half and the device in its high half:
  // 0x00093D3D is vendor 0x3D3D, device 9.
  u16 vendor = id & 0xFFFF, device = id >> 16;
  if (vendor == 0x3D3D) return device == 1 || device == 2 || device == 4 || device == 6 || device == 9 ||
                               device == 11 || IsDeltaType(id);
  return id == 0x3D07104C;  // PERMEDIA 2
}

bool IsS3(u32 id, u32 class_code) { return (id & 0xFFFF) == 0x5333 && (class_code >> 16) == 0x03; }

// Finds the reported address of a device of the family, or 0xFFFF.
u16 FindOnSlot(u16 family, u32 bus, u32 dev) {
  u16 f0 = (u16)(bus << 8 | dev << 3);
  u32 id0 = ReadConfig(f0, 0, 4);
  // PCI requires function 0 on every device, so no answer there means the whole slot is empty.
  if (id0 == 0xFFFFFFFF || id0 == 0) return 0xFFFF;
  // The low byte of this dword is the revision; shifting it out leaves the 24-bit class code, so
  // 0x03000001 becomes 0x030000, whose top byte 0x03 IsS3 takes as display.
  u32 class0 = ReadConfig(f0, 8, 4) >> 8;
  if (family == GFX_FAMILY_S3) return IsS3(id0, class0) ? f0 : 0xFFFF;
  // The header type is byte 2 of this dword and its bit 7 marks a multifunction device. Without it
  // only function 0 is probed, since a single-function device may answer for all eight.
  bool multi = (ReadConfig(f0, 0x0C, 4) >> 16) & 0x80;
  u16 first = 0xFFFF;
  for (u32 fn = 0; fn < (multi ? 8u : 1u); fn++) {
    u16 a = (u16)(f0 | fn);
    u32 id = ReadConfig(a, 0, 4);
    if (id == 0xFFFFFFFF || id == 0) continue;
    if (IsDeltaType(id)) return a;  // a Delta or Gamma is reported for the board
    // Keeps the lowest matching function but goes on looking, because a Delta type at a higher
    // function takes precedence.
    if (IsGlintFamily(id) && first == 0xFFFF) first = a;
  }
  return first;
}

}  // namespace

namespace libos {

const u32* Callbacks() {
  // The addresses are stored as u32, which needs a 32-bit build. Slots not set here stay zero.
  callbacks[4] = reinterpret_cast<u32>(&Allocate);
  callbacks[5] = reinterpret_cast<u32>(&Free);
  callbacks[6] = reinterpret_cast<u32>(&Allocate);
  callbacks[7] = reinterpret_cast<u32>(&Free);
  return callbacks;
}

size_t LiveAllocations() { return live.size(); }
size_t AllocationCount() { return alloc_count; }
const std::vector<MapEvent>& MapLog() { return map_log; }
u32 ConfigReads(u16 address) {
  auto it = config_reads.find(address);
  return it == config_reads.end() ? 0 : it->second;
}
void RefusePort(u32 port) { refused_ports.insert(port); }
void RefuseFreeRanges(u32 count) { refuse_ranges = count; }

// Leaves live alone: blocks still held by the library remain counted until they are freed.
void Reset() {
  alloc_count = 0;
  map_log.clear();
  config_reads.clear();
  refused_ports.clear();
  refuse_ranges = 0;
  detect_ctx = nullptr;
  claimed.clear();
  // The library remembers empty PCI slots for the driver's lifetime; a new
  // machine needs them forgotten.
  std::memset(_i_pci_slot_void, 0, sizeof _i_pci_slot_void);
}

}  // namespace libos

// ---- The OS layer --------------------------------------------------------

void _i_io_delay(HDL*, u32 n) { KeStallExecutionProcessor(n * 10); }

// The HAL takes a port number in the form of a pointer; the cast value is a number, not memory to
// dereference.
u8 _i_inb(HDL*, u32 port) { return READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(port)); }
u16 _i_inw(HDL*, u32 port) { return READ_PORT_USHORT(reinterpret_cast<PUSHORT>(port)); }
u32 _i_ind(HDL*, u32 port) { return READ_PORT_ULONG(reinterpret_cast<PULONG>(port)); }
void _i_outb(HDL*, u32 port, u8 v) { WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(port), v); }
void _i_outw(HDL*, u32 port, u16 v) { WRITE_PORT_USHORT(reinterpret_cast<PUSHORT>(port), v); }
void _i_outd(HDL*, u32 port, u32 v) { WRITE_PORT_ULONG(reinterpret_cast<PULONG>(port), v); }

// Unaligned accesses are split into byte accesses, lowest byte first.
u8 _i_loadb(HDL*, u32 a) { return READ_REGISTER_UCHAR(reinterpret_cast<PUCHAR>(a)); }
u16 _i_loadw(HDL* h, u32 a) {
  if (a & 1) return (u16)(_i_loadb(h, a) | _i_loadb(h, a + 1) << 8);
  return READ_REGISTER_USHORT(reinterpret_cast<PUSHORT>(a));
}
u32 _i_loadd(HDL* h, u32 a) {
  // An address such as 0x1002 also takes this path, as four byte accesses rather than two words,
  // so a device sees four separate reads.
  if (a & 3) {
    u32 v = 0;
    for (u32 i = 0; i < 4; i++) v |= (u32)_i_loadb(h, a + i) << (8 * i);
    return v;
  }
  return READ_REGISTER_ULONG(reinterpret_cast<PULONG>(a));
}
void _i_storeb(HDL*, u32 a, u8 v) { WRITE_REGISTER_UCHAR(reinterpret_cast<PUCHAR>(a), v); }
void _i_storew(HDL* h, u32 a, u16 v) {
  if (a & 1) {
    _i_storeb(h, a, (u8)v);
    _i_storeb(h, a + 1, (u8)(v >> 8));
    return;
  }
  WRITE_REGISTER_USHORT(reinterpret_cast<PUSHORT>(a), v);
}
void _i_stored(HDL* h, u32 a, u32 v) {
  if (a & 3) {
    for (u32 i = 0; i < 4; i++) _i_storeb(h, a + i, (u8)(v >> (8 * i)));
    return;
  }
  WRITE_REGISTER_ULONG(reinterpret_cast<PULONG>(a), v);
}

GFX_ERR _i_os_addr_xlate(HDL*, MEMBASES_ENTRY* e, SAVED_BAR*) {
  if (!e || e->length == 0) return GFX_ERR_OS;
  PHYSICAL_ADDRESS pa;
  pa.QuadPart = e->phys;
  void* p = MmMapIoSpace(pa, e->length, MmNonCached);
  if (!p) return GFX_ERR_OS;
  // A nonzero mapped value marks the entry as mapped, which _i_os_addr_unmap checks. Failed
  // mappings leave the entry and the log unchanged.
  e->mapped = reinterpret_cast<u32>(p);
  map_log.push_back({true, e->phys, e->length, e->mapped, e->kind});
  return GFX_OK;
}

GFX_ERR _i_os_addr_unmap(HDL*, MEMBASES_ENTRY* e, SAVED_BAR*) {
  if (!e || !e->mapped) return GFX_ERR_OS;
  map_log.push_back({false, e->phys, e->length, e->mapped, e->kind});
  MmUnmapIoSpace(reinterpret_cast<PVOID>(e->mapped), e->length);
  // Cleared last, since the log and the unmap call need the address; a second unmap of the entry
  // then returns GFX_ERR_OS.
  e->mapped = 0;
  return GFX_OK;
}

u32 _i_os_port_xlate(HDL*, u32 port) { return refused_ports.count(port) ? 0 : port; }
void _i_os_port_unmap(HDL*, u32, u32) {}
GFX_ERR _i_register_port(HDL*, u32, const gfx_port_row*) { return GFX_OK; }

// Enters at most one board per call, at index n, and returns 1, or 0 if nothing new is found.
// Claims last across calls with the same context, so the next call moves on to the next matching
// slot.
u32 _i_os_detect_board(HDL* h, u16 family, u16 n) {
  if (!h || !h->mbs || n >= GFX_MAX_BOARDS) return 0;
  // Another context starts with no claims; otherwise boards found for the previous one would be
  // skipped.
  if (detect_ctx != h->ctx) {
    detect_ctx = h->ctx;
    claimed.clear();
  }
  MBS* mbs = h->mbs;
  u32 buses = BusCount();
  for (u32 bus = 0; bus < buses; bus++) {
    for (u32 dev = 0; dev < 32; dev++) {
      u16 a = FindOnSlot(family, bus, dev);
      if (a == 0xFFFF || std::find(claimed.begin(), claimed.end(), a & ~7) != claimed.end()) continue;
      claimed.push_back(a & ~7);
      // An S3 board answers at the legacy VGA addresses: boards found before
      // it stop decoding I/O, as the miniport's hook has them.
      if (family == GFX_FAMILY_S3)
        for (u16 k = 0; k < n; k++) {
          board_entry& o = mbs->entry[k];
          if (o.bus_kind != GFX_BUS_PCI || o.select_state != 1) continue;
          // Bit 0 of the command register enables I/O decoding. Only that bit is cleared, so
          // memory decoding stays on: 0x0007 becomes 0x0006.
          u16 c = (u16)(ReadConfig(o.address, 4, 2) & ~1u);
          HalSetBusDataByOffset(PCIConfiguration, Bus(o.address), Slot(o.address), &c, 4, 2);
          o.select_state = 0;
        }
      board_entry& e = mbs->entry[n];
      e.address = a;
      e.bus_kind = GFX_BUS_PCI;
      e.select_state = 1;
      e.select = _i_select_pci;
      e.name = family == GFX_FAMILY_S3 ? "KORVEN candidate" : "Velara candidate";
      mbs->board_count++;
      mbs->result[n] = GFX_OK;
      u16 cmd = (u16)ReadConfig(a, 4, 2);
      // Turns on I/O and memory decoding (bits 0 and 1) and keeps the other bits. The write is 2
      // bytes wide to stay off the status register in the upper half, where writing ones clears
      // bits.
      cmd |= 3;
      HalSetBusDataByOffset(PCIConfiguration, Bus(a), Slot(a), &cmd, 4, 2);
      mbs->selected = (i16)n;
      return 1;
    }
  }
  // For other families a failed search leaves result[n] as it was.
  if (family == GFX_FAMILY_3D) mbs->result[n] = GFX_ERR_UNSUPPORTED_BOARD;
  return 0;
}

u32 _i_os_check_free_range(HDL*, MEMBASES_ENTRY*, GFX_BUS_INFO*) {
  // Counts down per call: after RefuseFreeRanges(2) two proposals get 0 and the third gets 1.
  if (refuse_ranges) {
    refuse_ranges--;
    return 0;
  }
  return 1;
}

GFX_ERR _i_os_vesa_mode(HDL*, u16) { return 0x00090000; }
GFX_ERR _i_os_pre_init(HDL*) { return GFX_OK; }
GFX_ERR _i_os_post_init(HDL*) { return GFX_OK; }
GFX_ERR _i_gfxlib_pre_init(HDL*) { return GFX_OK; }
GFX_ERR _i_gfxlib_post_init(HDL*) { return GFX_OK; }
GFX_ERR _i_os_grab_CPU(HDL*) { return GFX_OK; }
GFX_ERR _i_os_ungrab_CPU(HDL*) { return GFX_OK; }
u32 _i_get_realmode_addr(void) { return 0; }

i32 _i_pci_present(HDL*) {
  u32 n = BusCount();
  // With no bus this is negative, whereas _i_pci_nbusses returns 0.
  return n ? (i32)n : -555;
}
i32 _i_pci_nbusses(HDL*) { return (i32)BusCount(); }

// Only the library's own reads are counted, not the detection hook's.
u16 _i_pci_read_word(HDL*, u16 address, u16 offset) {
  // Counted before the read, so probes of empty slots are included.
  config_reads[address]++;
  return (u16)ReadConfig(address, offset, 2);
}
u32 _i_pci_read_long(HDL*, u16 address, u16 offset) {
  config_reads[address]++;
  return ReadConfig(address, offset, 4);
}
u32 _i_pci_write_word(HDL*, u16 address, u16 offset, u16 value) {
  // Gives 1 only when both bytes were written, otherwise 0.
  return HalSetBusDataByOffset(PCIConfiguration, Bus(address), Slot(address), &value, offset, 2) == 2;
}
u32 _i_pci_write_long(HDL*, u16 address, u16 offset, u32 value) {
  return HalSetBusDataByOffset(PCIConfiguration, Bus(address), Slot(address), &value, offset, 4) == 4;
}
