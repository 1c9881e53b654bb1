// PCI side of the library: the scan order and primary display device, the
// display-device enumeration, the capability probe, and the sorted list of
// memory ranges that PCI devices and bridges claim (used to place a linear
// aperture in free address space). All configuration access goes through the
// OS layer.
#include "gfxhw.h"
#include "gfxlib.h"
#include "gfxos.h"

// Slots found empty, one bitmap per bus 0..15 (bit d = device d). A slot is
// never read again once marked; the table belongs to the driver, not to a
// context.
u32 _i_pci_slot_void[16];

namespace {

constexpr u16 kNoDevice = 0xFFFF;
constexpr u32 kIdGamma = GLINT_CHIP_GAMMA << 16 | GLINT_VENDOR;
constexpr u32 kIdDelta = GLINT_CHIP_DELTA << 16 | GLINT_VENDOR;
constexpr u32 kIdPermedia = GLINT_CHIP_PERMEDIA << 16 | GLINT_VENDOR;
constexpr u32 kIdPermedia2Ti = GLINT_CHIP_P2 << 16 | GLINT_VENDOR_P2;
// A capability chain longer than this is taken as looping and abandoned.
constexpr u32 kMaxCapabilities = 48;

u16 pci_address(u32 bus, u32 dev, u32 fn) { return (u16)((bus & 0xFF) << 8 | (dev & 31) << 3 | (fn & 7)); }

bool slot_is_void(u32 bus, u32 dev) { return bus < 16 && ((_i_pci_slot_void[bus] >> dev) & 1); }

void mark_void(u32 bus, u32 dev) {
  if (bus < 16) _i_pci_slot_void[bus] |= 1u << dev;
}

// Highest bus number the scans may visit: the OS layer's count, clipped to
// what a PCI address can hold; -1 when there is no PCI.
i32 last_bus(HDL* h) {
  i32 n = _i_pci_nbusses(h);
  if (n < 0) return -1;
  return n > 255 ? 255 : n;
}

bool decodes_io_and_memory(HDL* h, u16 address) {
  if (address == kNoDevice) return false;
  const u16 both = PCI_CMD_IO_SPACE | PCI_CMD_MEMORY_SPACE;
  return (_i_pci_read_word(h, address, PCI_CFG_COMMAND) & both) == both;
}

// Match of one slot in one pass: the address to report, or kNoDevice.
u16 match_display(u32 pass, u16 f0, u32 id, u32 id_fn1, u32 class_code) {
  if (pass == 0) {
    if (id == kIdGamma) return (u16)(f0 | 1);
    if (class_code == PCI_CLASS_OLD_VGA || (class_code >> 16) == PCI_BASE_CLASS_DISPLAY || (class_code == 0 && id == kIdPermedia2Ti))
      return f0;
    return kNoDevice;
  }
  if (id == kIdDelta || id == kIdGamma) return f0;
  if (id_fn1 == kIdDelta && id != kIdPermedia) return (u16)(f0 | 1);
  return kNoDevice;
}

bar_entry* new_node(HDL* h) {
  if (!h || !h->cbft || !h->cbft->alloc_list) return nullptr;
  return static_cast<bar_entry*>(h->cbft->alloc_list(sizeof(bar_entry)));
}

void add_range(HDL* h, u16 owner, u16 bridge_bus, u32 id, u16 kind, u16 bar, u32 base, u32 size) {
  bar_entry* n = new_node(h);
  if (!n) return;  // left out; the collection goes on
  n->next = nullptr;
  n->owner = owner;
  n->bridge_bus = bridge_bus;
  n->id = id;
  n->kind = kind;
  n->bar = bar;
  n->base = base;
  n->size = size;
  _i_pci_rc_add_BAR(h, n);
}

// Probe of one BAR; also hands back the register's value before the probe.
u32 probe_bar(HDL* h, u16 address, u16 bar, u32* base, u32* size, u32* first_out) {
  u16 reg = (u16)PCI_CFG_BAR(bar);
  _i_os_grab_CPU(h);
  u32 first = _i_pci_read_long(h, address, reg);
  _i_pci_write_long(h, address, reg, 0xFFFFFFFF);
  u32 back = _i_pci_read_long(h, address, reg);
  _i_pci_write_long(h, address, reg, first);
  _i_os_ungrab_CPU(h);
  if (first_out) *first_out = first;
  if (!(back & 0x80000000u) || (first & PCI_BAR_IO)) return 0;
  u32 bits = back & PCI_BAR_ADDRESS_MASK;
  u32 low = bits & (~bits + 1);  // lowest set bit at or above bit 4
  u32 mask = ~(low - 1);
  if (base) *base = first & PCI_BAR_ADDRESS_MASK;
  if (size) *size = low;
  return (back & mask) == mask ? 1 : 0;
}

// BARs first..last of a function as kind-0 nodes. The upper half of a 64-bit
// memory BAR is not a BAR of its own and is not probed.
void add_bars(HDL* h, u16 address, u32 id, u16 last) {
  for (u16 i = 0; i <= last; i++) {
    u32 base = 0, size = 0, first = 0;
    if (probe_bar(h, address, i, &base, &size, &first)) add_range(h, address, 0, id, 0, i, base, size);
    if (!(first & PCI_BAR_IO) && (first & PCI_BAR_TYPE_MASK) == PCI_BAR_TYPE_64) i++;
  }
}

// A bridge window dword keeps the base in its low word and the limit in its
// high word, both in 1 MB units; base above limit means the window is off.
void add_window(HDL* h, u16 address, u32 id, u32 dword, u16 kind, u16 bridge_bus) {
  u32 base = (dword & 0xFFF0u) << 16;
  u32 limit = (dword & 0xFFF00000u) | 0xFFFFFu;
  if (base > limit) return;
  u32 size = limit - base + 1;
  if (size == 0) size = 0xFFFFFFFFu;  // a window over all 4 GB
  add_range(h, address, bridge_bus, id, kind, 0, base, size);
}

bool goes_before(const bar_entry* n, const bar_entry* at) {
  if (n->kind != 1) return n->base < at->base;
  if (at->kind != 1) return n->base <= at->base;
  return n->base < at->base || (n->base == at->base && (n->owner >> 8) < (at->owner >> 8));
}

}  // namespace

void _i_pci_rc_mem_BARs(HDL* h, u16 address, u32 header_type, u32 id) {
  if (header_type == PCI_HEADER_LAYOUT_DEVICE) {
    add_bars(h, address, id, 5);
  } else if (header_type == PCI_HEADER_BRIDGE) {
    add_bars(h, address, id, 1);
    // The memory window is identified by the bridge's secondary bus (byte
    // 0x19): that is the bus of every device that sits behind the bridge and
    // therefore the bus that the range lookup asks for.
    u16 secondary = (u16)(_i_pci_read_word(h, address, PCI_CFG_BUS_NUMBERS) >> 8);
    add_window(h, address, id, _i_pci_read_long(h, address, PCI_CFG_BRIDGE_MEMORY), 1, secondary);
    add_window(h, address, id, _i_pci_read_long(h, address, PCI_CFG_BRIDGE_PREFETCH), 0, 0);
  }
}

// ---- Scan order and enumeration --------------------------------------------

void _i_pci_init(HDL* h) {
  if (!h || !h->mbs || h->mbs->scan_order != 0) return;
  if (_i_pci_present(h) <= 0) return;
  MBS* mbs = h->mbs;
  _i_pci_rc_collect(h);
  mbs->scan_order = 1;
  u16 first = _i_pci_find_class_display(h, 0);
  if (first == kNoDevice || decodes_io_and_memory(h, first)) {
    mbs->primary_pos = 0;
    return;
  }
  // The enumeration is finite: every index past the last match reports none.
  u32 primary = 0;
  u16 last = first;
  for (u32 i = 1;; i++) {
    u16 a = _i_pci_find_class_display(h, i);
    if (a == kNoDevice) break;
    last = a;
    if (decodes_io_and_memory(h, a)) primary = i;
  }
  mbs->primary_pos = primary > 6 ? 0 : primary;
  if (decodes_io_and_memory(h, last)) {
    mbs->scan_order = 2;
    mbs->primary_pos = 0;
  }
}

u16 _i_pci_find_class_display(HDL* h, u32 index) {
  i32 n = last_bus(h);
  if (n < 0) return kNoDevice;
  bool descending = h && h->mbs && h->mbs->scan_order == 2;
  u32 count = 0;
  u16 result = kNoDevice;
  for (u32 pass = 0; pass < 2; pass++) {
    for (i32 b = 0; b <= n; b++) {
      u32 bus = descending ? (u32)(n - b) : (u32)b;
      for (u32 d = 0; d < 32; d++) {
        u32 dev = descending ? 31 - d : d;
        if (slot_is_void(bus, dev)) continue;
        u16 f0 = pci_address(bus, dev, 0);
        u32 id = _i_pci_read_long(h, f0, PCI_CFG_VENDOR_ID);
        if (id == 0 || id == 0xFFFFFFFFu) {
          mark_void(bus, dev);
          continue;
        }
        u32 id_fn1 = _i_pci_read_long(h, (u16)(f0 | 1), PCI_CFG_VENDOR_ID);
        u32 class_code = _i_pci_read_long(h, f0, PCI_CFG_REVISION) >> 8;
        u16 a = match_display(pass, f0, id, id_fn1, class_code);
        if (a == kNoDevice) continue;
        if (count == index) result = a;
        count++;
      }
    }
  }
  return result;
}

void _i_pci_detect_new_capabilities(HDL* h, u16 board) {
  if (!h || !h->mbs || board >= GFX_MAX_BOARDS) return;
  const board_entry& e = h->mbs->entry[board];
  if (e.bus_kind != GFX_BUS_PCI) return;
  if (!(_i_pci_read_word(h, e.address, PCI_CFG_STATUS) & PCI_STATUS_CAPABILITIES)) return;
  u16 at = _i_pci_read_word(h, e.address, PCI_CFG_CAPABILITIES) & 0xFC;
  for (u32 n = 0; at != 0 && n < kMaxCapabilities; n++) {
    u16 w = _i_pci_read_word(h, e.address, at);
    u8 id = (u8)w;
    if (id == PCI_CAP_ID_PM) GfxOptionSet(h, GFX_OPT_PCI_PM);
    if (id == PCI_CAP_ID_AGP) GfxOptionSet(h, GFX_OPT_AGP);
    at = (w >> 8) & 0xFC;
  }
}

void _i_pci_get_chipcode(HDL* h, u16 dev, u16* chip, u16* rev) {
  if (!h || dev >= GFX_MAX_DEVICES || !h->rec[dev]) return;
  u16 address = h->rec[dev]->pci_address;
  if (chip) *chip = _i_pci_read_word(h, address, PCI_CFG_DEVICE_ID);
  if (rev) *rev = _i_pci_read_word(h, address, PCI_CFG_REVISION) & 0xFF;
}

void _i_pci_restore_BAR(HDL* h, MEMBASES_ENTRY*, SAVED_BAR* saved) {
  if (!saved) return;
  _i_pci_write_long(h, saved->pci_address, saved->offset, saved->value);
}

u16 _i_extract_pci_config_word(const u8* config, u16 offset) {
  if (!config || offset > PCI_CFG_SPACE_BYTES - 2) return 0xFFFF;
  return (u16)(config[offset] | config[offset + 1] << 8);
}

u32 _i_extract_pci_config_dword(const u8* config, u16 offset) {
  if (!config || offset > PCI_CFG_SPACE_BYTES - 4) return 0xFFFFFFFFu;
  return (u32)_i_extract_pci_config_word(config, offset) | (u32)_i_extract_pci_config_word(config, (u16)(offset + 2)) << 16;
}

// ---- Resource list ---------------------------------------------------------

void _i_pci_rc_collect(HDL* h) {
  if (!h || !h->ctx) return;
  i32 n = _i_pci_nbusses(h);
  if (n > 256) n = 256;
  for (i32 bus = 0; bus < n; bus++) {
    for (u32 dev = 0; dev < 32; dev++) {
      if (slot_is_void((u32)bus, dev)) continue;
      u16 vendor = _i_pci_read_word(h, pci_address((u32)bus, dev, 0), PCI_CFG_VENDOR_ID);
      if (vendor == 0 || vendor == PCI_VENDOR_NONE) {
        mark_void((u32)bus, dev);
        continue;
      }
      for (u32 fn = 0; fn < 8; fn++) {
        // Function 3 of devices 0 to 3 on bus 0 is never read.
        if (bus == 0 && dev <= 3 && fn == 3) continue;
        u16 a = pci_address((u32)bus, dev, fn);
        u32 header = _i_pci_read_word(h, a, PCI_CFG_HEADER_TYPE) & 0xFF;
        u32 id = _i_pci_read_long(h, a, PCI_CFG_VENDOR_ID);
        if (id != 0 && id != 0xFFFFFFFFu) _i_pci_rc_mem_BARs(h, a, header & PCI_HEADER_LAYOUT_MASK, id);
        if (fn == 0 && !(header & PCI_HEADER_MULTIFUNCTION)) break;
      }
    }
  }
}

u32 _i_pci_rc_get_BAR(HDL* h, u16 address, u16 bar, u32* base, u32* size) {
  return probe_bar(h, address, bar, base, size, nullptr);
}

void _i_pci_rc_add_BAR(HDL* h, bar_entry* node) {
  if (!h || !h->ctx || !node) return;
  bar_entry** link = &h->ctx->resources;
  while (*link && !goes_before(node, *link)) link = &(*link)->next;
  node->next = *link;
  *link = node;
}

GFX_ERR _i_pci_rc_get_bus_range(HDL* h, u16 bus, u32* low, u32* high) {
  if (bus == 0) return GFX_OK;
  if (!h || !h->ctx || !low || !high) return GFX_ERR_BAD_MEMADDR;
  for (const bar_entry* n = h->ctx->resources; n; n = n->next) {
    if (n->kind != 1 || n->bridge_bus != bus) continue;
    uint64_t end = (uint64_t)n->base + n->size;
    *low = n->base;
    *high = end > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)end;
    return GFX_OK;
  }
  return GFX_ERR_BAD_MEMADDR;
}

GFX_ERR _i_pci_rc_find_address_range(HDL* h, u16 address, MEMBASES_ENTRY* request) {
  if (!h || !h->ctx) return GFX_ERR_NULL_HANDLE;
  if (!request) return GFX_ERR_NULL;
  u16 bus = address >> 8;
  u32 low = 0x80000000u, high = 0xF0000000u;
  if (bus != 0) {
    GFX_ERR e = _i_pci_rc_get_bus_range(h, bus, &low, &high);
    if (e) return e;
  }
  GFX_BUS_INFO info;
  GFX_ERR e = GfxHwQueryBusInfo(h, &info);
  if (e) return e;

  // 64-bit arithmetic: a range or node may end exactly at 4 GB.
  const uint64_t align = request->size;
  const uint64_t length = request->length;
  if (align == 0) return GFX_ERR_BAD_MEMADDR;  // the search could not advance
  uint64_t cand = low;
  if (cand + length >= high) return GFX_ERR_BAD_MEMADDR;
  const bar_entry* n = h->ctx->resources;
  for (;;) {
    for (; n; n = n->next) {
      if (n->kind == 1 && (n->owner >> 8) != bus) continue;
      uint64_t end = (uint64_t)n->base + n->size;
      if (end <= cand) continue;
      if (n->base >= cand + length) break;  // wholly above: propose
      cand = (end + align - 1) / align * align;
      if (cand + length >= high) return GFX_ERR_BAD_MEMADDR;
    }
    request->phys = (u32)cand;
    if (_i_os_check_free_range(h, request, &info)) return GFX_OK;
    cand += align;
    if (cand + length >= high) return GFX_ERR_BAD_MEMADDR;
  }
}

GFX_ERR _i_pci_rc_move_address_range(HDL* h, u16 address, u16 bar, MEMBASES_ENTRY* request) {
  if (!h || !h->ctx || !request) return GFX_ERR_BAD_MEMADDR;
  for (bar_entry** link = &h->ctx->resources; *link; link = &(*link)->next) {
    bar_entry* n = *link;
    if (n->owner != address || n->bar != bar) continue;
    *link = n->next;
    n->next = nullptr;
    n->base = request->phys;
    n->size = request->length;
    _i_pci_rc_add_BAR(h, n);
    return GFX_OK;
  }
  return GFX_ERR_BAD_MEMADDR;
}

void _i_pci_rc_free_BAR_list(lib_context* ctx, CBFT* cbft) {
  if (!ctx) return;
  bar_entry* n = ctx->resources;
  while (n) {
    bar_entry* next = n->next;
    if (cbft && cbft->free_list) cbft->free_list(n);
    n = next;
  }
  ctx->resources = nullptr;
}

GFX_ERR GfxExcludeAddressRange(HDL* h, MEMBASES_ENTRY* request) {
  if (!h) return GFX_ERR_NULL_HANDLE;
  if (!request) return GFX_ERR_NULL;
  if (!h->ctx) return GFX_ERR_NULL_HANDLE;
  bar_entry* n = new_node(h);
  if (!n) return GFX_ERR_ALLOC;
  *n = {};
  n->base = request->phys;
  n->size = request->length;
  _i_pci_rc_add_BAR(h, n);
  return GFX_OK;
}
