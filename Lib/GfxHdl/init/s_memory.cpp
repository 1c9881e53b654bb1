// S3 family: video memory size (strapping on the boot VGA, a pattern test
// through the banked VGA window otherwise) and the linear and register
// apertures.
#include "gfxemit.h"
#include "s_s3.h"

using namespace ks3;

namespace {

// Finds out how much video memory an S3 board has, then maps its linear aperture and its register
// aperture. On the boot VGA the size is read from the strapping in CR36; on other boards the chip
// is initialized, banks are tested through the 64 KB window at 0xA0000, and the result is written
// back as a strapping code. _i_ks3_get_addr uses that size for the mapping length and records the
// aperture in the handle's list, and _i_ks3_get_mmio starts from that recorded entry. The calls
// must therefore run in the order size, linear aperture, registers.
constexpr u32 kKb = 1024, kMb = 1024 * 1024;
constexpr u32 kVgaWindow = 0xA0000, kVgaWindowSize = 0x10000;
constexpr u32 kBankKb = 64;
constexpr u32 kCountStepBanks = 8;           // 512 KB
// Bank numbers the bank registers can express (CR6A holds 7 bits): banks at
// or above this alias bank 0 and cannot be tested.
constexpr u32 kBankLimit = 128;
// Bounds the wait for the drawing engine, so a chip that stays busy delays the memory test but
// cannot hang it.
constexpr u32 kEngineIdlePolls = 100000;
constexpr u16 kPciBar0 = 0x10;

// Sizes in KB, indexed by bits 7 to 5 of CR36: a value of 0x80 is code 4, or 2048 KB. The 0 marks
// a code without a size. The position of an entry is its hardware code, so the order must not
// change.
const u32 ramsize[8] = {4096, 0, 3072, 8192, 2048, 6144, 1024, 512};
const u32 ramsize_virge_vx[4] = {2048, 4096, 6144, 8192};
// Bytes and their complements are mixed, so each data bit is checked both as 0 and as 1.
const u8 test_pattern[32] = {0x00, 0xAA, 0x55, 0xFF, 0xA5, 0x5A, 0xF0, 0x0F, 0xFF, 0x55, 0xAA,
                             0x00, 0x5A, 0xA5, 0x0F, 0xF0, 0xA5, 0x5A, 0xF0, 0x0F, 0x00, 0xAA,
                             0x55, 0xFF, 0x5A, 0xA5, 0x0F, 0xF0, 0xFF, 0x55, 0xAA, 0x00};

hdw_record* rec0(HDL* h) { return h->rec[0]; }
bool opt(HDL* h, u16 o) { return GfxOptionQuery(h, o) != 0; }
// With no mbs block at all, board 0 counts as the boot VGA.
bool boot_vga(HDL* h) { return rec0(h)->board_num == 0 && !(h->mbs && h->mbs->system_vga); }

// Adds a mapping to the handle's list; entry and saved are parallel arrays under one count. On
// failure nothing is recorded and the index is left alone, so the caller still owns the mapping
// and has to release it.
GFX_ERR append_entry(HDL* h, const MEMBASES_ENTRY& e, const SAVED_BAR& s, u16* index) {
  MEMBASES* mb = h->membases;
  if (!mb) return GFX_ERR_NULL_HANDLE;
  if (mb->count < 0 || mb->count >= GFX_MAX_APERTURES) return GFX_ERR_BAD_MEMADDR;
  *index = (u16)mb->count;
  mb->entry[mb->count] = e;
  mb->saved[mb->count] = s;
  mb->count++;
  return GFX_OK;
}

// Counts up in 512 KB steps while banks pass, below limit KB.
u32 count_up(HDL* h, u32 window, u32 limit) {
  u32 kb = 0;
  // With 2 MB fitted, banks 0, 8, 16 and 24 pass and bank 32 fails, which gives 4 x 512 = 2048 KB.
  // The bank limit ends the count after 16 steps, so the result cannot exceed 8192 KB even with a
  // limit of 16384.
  for (u32 bank = 0; kb < limit && bank < kBankLimit && _i_ks3_test_ram(h, window, bank); bank += kCountStepBanks)
    kb += kCountStepBanks * kBankKb;
  return kb;
}

// Sets the board up for a given memory size where needed, then tests a bank that tells the
// possible sizes apart. CR36, CR53 and CR66 are left changed; _i_ks3_ramsize_test puts them back.
u32 test_board(HDL* h, u32 window, u8 s36, u8 s53) {
  u16 board = rec0(h)->board_code;
  auto bank_or = [&](u32 bank, u32 pass, u32 fail) { return _i_ks3_test_ram(h, window, bank) ? pass : fail; };
  switch (board) {
    case GFX_BOARD_S3_91A:
      wr_cr(h, 0x53, (u8)(s53 | 0x20));
      [[fallthrough]];
    case GFX_BOARD_KORVEN_30: case GFX_BOARD_KORVEN_32_PLUS: case GFX_BOARD_KORVEN_34: case GFX_BOARD_S3_935:
    case GFX_BOARD_S3_936: case GFX_BOARD_S3_937: case GFX_BOARD_S3_93A:
      // Puts code 4, 2048 KB, into bits 7 to 5 and keeps the low five bits.
      wr_cr(h, 0x36, (u8)((s36 & 0x1F) | 0x80));
      return bank_or(0, 2048, 1024);
    case GFX_BOARD_KORVEN_20: case GFX_BOARD_KORVEN_24_PRO:
      wr_cr(h, 0x53, (u8)(s53 | 0x20));
      [[fallthrough]];
    case GFX_BOARD_KORVEN_40: case GFX_BOARD_KORVEN_44: case GFX_BOARD_KORVEN_44_PRO: case GFX_BOARD_S3_943:
      wr_cr(h, 0x36, (u8)(s36 & 0x1F));
      // Bank 0x20 starts at 32 x 64 KB = 2048 KB, the first address a 2 MB board does not have.
      return bank_or(0x20, 4096, 2048);
    case GFX_BOARD_KORVEN_V3_PLUS: case GFX_BOARD_KORVEN_V3_PLUS_PRO:
      mod_cr(h, 0x66, 0xCF, 0x10);
      return bank_or(0x20, 4096, 2048);
    case GFX_BOARD_KORVEN_STUDIO_V2:
      wr_cr(h, 0x66, 0x10);
      // Bank 0x40 starts at 4096 KB, so it answers only if more than 4 MB is fitted.
      return bank_or(0x40, 6144, 4096);
    case GFX_BOARD_KORVEN_STUDIO_V:
      wr_cr(h, 0x66, 0x10);
      return count_up(h, window, 16384);
    case GFX_BOARD_KORVEN_32: return 1024;
    case GFX_BOARD_S3_948: case GFX_BOARD_S3_94A: case GFX_BOARD_S3_94B: return 8192;
    case GFX_BOARD_COMBI_980: return 4096;
    case GFX_BOARD_COMBI_981:
    case GFX_BOARD_COMBI_982:
      wr_cr(h, 0x36, (u8)((s36 & 0x1F) | 0x60));
      wr_cr(h, 0x53, (u8)(s53 | 0x20));
      // The size follows from the board code here; no bank is tested.
      return board == GFX_BOARD_COMBI_981 ? 8192 : 4096;
    default: return count_up(h, window, 4096);
  }
}

int index_of(const u32* table, int n, u32 kb) {
  for (int i = 0; i < n; i++)
    if (table[i] == kb) return i;
  return -1;
}

}  // namespace

u32 _i_ks3_ramsize_reg(HDL* h) {
  u16 chip = rec0(h)->chip_code;
  u8 s = rd_cr(h, 0x36);
  if (chip == S3_VIRGE_VX) return ramsize_virge_vx[(s >> 5) & 3];
  if (chip == S3_DUO_M5) {
    // This chip uses only bits 7 and 6: 0x40 means 4096 KB and 0xC0 means 2048 KB. The other two
    // codes give 0, which _i_ks3_ramsize reports as S3_ERR_NOT_FOUND.
    u8 v = (s >> 6) & 3;
    return v == 1 ? 4096 : v == 3 ? 2048 : 0;
  }
  return ramsize[(s >> 5) & 7];
}

// Overwrites the first 32 bytes of the bank and leaves that bank selected. The number goes into
// both the older split fields and CR6A: bank 0x20 becomes 0 in CR35, bit 3 in CR51 and 0x20 in
// CR6A.
u32 _i_ks3_test_ram(HDL* h, u32 window, u32 bank) {
  wr_cr(h, 0x35, (u8)((rd_cr(h, 0x35) & 0xF0) | (bank & 0x0F)));
  wr_cr(h, 0x51, (u8)((rd_cr(h, 0x51) & ~0x0C) | ((bank >> 2) & 0x0C)));
  wr_cr(h, 0x6A, (u8)(bank & 0x7F));
  // The whole pattern is written before any of it is read, so a bus that merely holds the last
  // byte does not pass.
  for (u32 i = 0; i < sizeof test_pattern; i++) _i_storeb(h, window + i, test_pattern[i]);
  for (u32 i = 0; i < sizeof test_pattern; i++)
    if (_i_loadb(h, window + i) != test_pattern[i]) return 0;
  return 1;
}

GFX_ERR _i_ks3_ramsize_test(HDL* h, u32* kb) {
  hdw_record* r = rec0(h);
  *kb = 0;
  // The chip is initialized before the registers are saved, so the values restored at the end are
  // those the initialization left.
  _i_exe_init_chip(h, nullptr);
  u8 s31 = rd_cr(h, 0x31), s36 = rd_cr(h, 0x36), s40 = rd_cr(h, 0x40), s53 = rd_cr(h, 0x53);
  u8 s58 = rd_cr(h, 0x58), s59 = rd_cr(h, 0x59), s5a = rd_cr(h, 0x5A), s66 = rd_cr(h, 0x66);
  wr_cr(h, 0x38, S3_CR38_KEY_ALT);
  wr_cr(h, 0x39, S3_CR39_KEY_CONFIG);
  wr_cr(h, 0x40, (u8)(s40 | 1));
  if (!opt(h, GFX_OPT_S3_VIRGE))
    for (u32 i = 0; i < kEngineIdlePolls && (inw(h, S3_PORT_GP_STAT) & S3_GP_BUSY); i++) {
    }
  out(h, S3_PORT_ADVFUNC, 1);
  // CR59 and CR5A hold address bits 31 to 16, so 0x00 and 0x0A place the aperture at 0xA0000, the
  // window mapped below.
  wr_cr(h, 0x59, 0);
  wr_cr(h, 0x5A, 0x0A);
  wr_cr(h, 0x40, (u8)(s40 & ~1));
  wr_cr(h, 0x31, (u8)(s31 | 8));
  wr_cr(h, 0x58, (u8)((s58 & ~3) | 0x10));

  MEMBASES_ENTRY e{};
  SAVED_BAR bus{};
  e.phys = kVgaWindow;
  e.size = kVgaWindowSize;
  e.length = kVgaWindowSize;
  e.kind = GFX_AP_VGA_WINDOW;
  bus.kind = 1;
  GFX_ERR st = _i_os_addr_xlate(h, &e, &bus);
  if (st == GFX_OK) {
    *kb = test_board(h, e.mapped, s36, s53);
    st = _i_os_addr_unmap(h, &e, &bus);
  }
  // Reached even if the mapping failed. The registers go back while the configuration keys are
  // still in force; the normal keys in CR38 and CR39 come last.
  wr_cr(h, 0x31, s31);
  wr_cr(h, 0x36, s36);
  wr_cr(h, 0x53, s53);
  wr_cr(h, 0x58, s58);
  wr_cr(h, 0x59, s59);
  wr_cr(h, 0x5A, s5a);
  // Restored only for the boards on which test_board writes CR66.
  if (s3_in(r->board_code, {GFX_BOARD_KORVEN_V3_PLUS, GFX_BOARD_KORVEN_V3_PLUS_PRO, GFX_BOARD_KORVEN_STUDIO_V,
                            GFX_BOARD_KORVEN_STUDIO_V2})) wr_cr(h, 0x66, s66);
  wr_cr(h, 0x40, s40);
  wr_cr(h, 0x38, S3_CR38_KEY);
  wr_cr(h, 0x39, S3_CR39_KEY);
  return st;
}

// A size without a strapping code is not written back: the strapping keeps
// what it had rather than take a wrong code.
void _i_ks3_ramsize_set(HDL* h) {
  hdw_record* r = rec0(h);
  u32 kb = r->mem_size;
  // Zero has to stop here, because the lookup would find it in ramsize and write code 1.
  if (kb == 0) return;
  if (r->chip_code == S3_VIRGE_VX) {
    int i = index_of(ramsize_virge_vx, 4, kb);
    if (i < 0) return;
    wr_cr(h, 0x38, S3_CR38_KEY_ALT);
    wr_cr(h, 0x39, S3_CR39_KEY_CONFIG);
    // A size of 6144 KB is entry 2, so 0x40 goes into bits 6 and 5.
    mod_cr(h, 0x36, (u8)~0x60, (u8)(i << 5));
    u8 c37 = 0x60;
    if (r->board_code == GFX_BOARD_KORVEN_STUDIO_V) c37 = kb == 4096 ? 0x20 : 0x60;
    if (r->board_code == GFX_BOARD_KORVEN_STUDIO_V2) c37 = kb == 6144 ? 0x20 : 0x60;
    if (s3_in(r->board_code, {GFX_BOARD_KORVEN_STUDIO_V, GFX_BOARD_KORVEN_STUDIO_V2, GFX_BOARD_S3_964}))
      mod_cr(h, 0x37, (u8)~0x60, c37);
  } else {
    int i = index_of(ramsize, 8, kb);
    if (i < 0) return;
    wr_cr(h, 0x38, S3_CR38_KEY_ALT);
    wr_cr(h, 0x39, S3_CR39_KEY_CONFIG);
    mod_cr(h, 0x36, (u8)~0xE0, (u8)(i << 5));
  }
  wr_cr(h, 0x38, S3_CR38_KEY);
  wr_cr(h, 0x39, S3_CR39_KEY);
}

// A board on which no memory answers is refused.
GFX_ERR _i_ks3_ramsize(HDL* h) {
  hdw_record* r = rec0(h);
  if (boot_vga(h)) {
    r->mem_size = _i_ks3_ramsize_reg(h);
    return r->mem_size ? GFX_OK : S3_ERR_NOT_FOUND;
  }
  u32 kb = 0;
  GFX_ERR st = _i_ks3_ramsize_test(h, &kb);
  r->mem_size = kb;
  _i_ks3_ramsize_set(h);
  // An earlier error is kept; only a test that ran and found nothing becomes S3_ERR_NOT_FOUND.
  if (st == GFX_OK && kb == 0) st = S3_ERR_NOT_FOUND;
  return st;
}

// Chooses base, size and length by bus and chip, maps the range, records it and only then programs
// the board with the address. In the entry, size is the address range the aperture occupies and
// length the part that is mapped.
GFX_ERR _i_ks3_get_addr(HDL* h) {
  hdw_record* r = rec0(h);
  u16 chip = r->chip_code;
  u32 mem = r->mem_size * kKb;
  MEMBASES_ENTRY e{};
  SAVED_BAR bus{};
  e.kind = GFX_AP_LINEAR;
  bus.kind = 1;
  // The 928P reports PCI; it is placed like every PCI board, through its BAR.
  if (r->bus_type == 1) {
    e.phys = kVgaWindow;
    e.size = kVgaWindowSize;
    e.length = kVgaWindowSize;
    e.kind = GFX_AP_VGA_WINDOW;
  } else if (r->bus_type == 2 || (chip == S3_928 && r->bus_type == 3) ||
             (chip == S3_928P && r->bus_type != GFX_BUS_PCI)) {
    e.phys = 0x3C00000;
    e.size = 0x400000;
    e.length = mem;
  } else if (r->bus_type == 3) {
    if (s3_in(chip, {S3_V864, S3_V964, S3_TRIO32, S3_TRIO64, S3_TRIO64VP})) {
      e.length = e.size = 8 * kMb;
    } else if (s3_in(chip, {S3_V866, S3_V868, S3_V968})) {
      e.length = e.size = 32 * kMb;
    } else {
      e.length = mem;
      e.size = 8 * kMb;
    }
    // Places the aperture so that it ends at 128 MB: a length of 8 MB gives 0x7800000.
    e.phys = 0x8000000 - e.length;
  } else {
    u32 base = _i_pci_read_long(h, r->pci_address, kPciBar0) & ~0xFFu;
    // If the BAR is empty on board 0, the base comes from CR6B and CR6C, which hold address bits
    // 31 to 24 and 23 to 16.
    if (base == 0 && r->board_num == 0) base = (u32)rd_cr(h, 0x6B) << 24 | (u32)rd_cr(h, 0x6C) << 16;
    bus.kind = 4;
    bus.pci_address = r->pci_address;
    bus.offset = kPciBar0;
    bus.value = base;
    bool force = false;
    if (s3_in(chip, {S3_V864, S3_V964, S3_TRIO32, S3_TRIO64})) {
      e.length = e.size = 8 * kMb;
    } else if (s3_in(chip, {S3_TRIO64VP, S3_VIRGE, S3_VIRGE_GX, S3_VIRGE_VX, S3_VIRGE_DX, S3_TRIO64V2DX,
                            S3_VIRGE_GX2, S3_DUO_M5})) {
      e.length = mem;
      e.size = 64 * kMb;
    } else if (s3_in(chip, {S3_V866, S3_V868, S3_V968})) {
      e.length = mem;
      e.size = 64 * kMb;
      force = true;
    } else {
      e.length = mem;
      e.size = 8 * kMb;
    }
    e.phys = base;
    // The base must be a multiple of the size: with 64 MB, 0xE1000000 leaves a remainder of
    // 0x1000000 and is moved. 0xFC000000 is the last start at which 64 MB still fit below 4 GB.
    if (force || base == 0 || base > 0xFC000000u || base % e.size) {
      MEMBASES_ENTRY req{};
      req.size = e.size;
      req.length = e.size;
      GFX_ERR st = _i_pci_rc_find_address_range(h, r->pci_address, &req);
      if (st == GFX_OK) st = _i_pci_rc_move_address_range(h, r->pci_address, 0, &req);
      // No usable base: the old one is not mapped.
      if (st != GFX_OK) return st;
      e.phys = req.phys;
    }
  }
  GFX_ERR st = _i_os_addr_xlate(h, &e, &bus);
  if (st == GFX_OK) {
    st = append_entry(h, e, bus, &r->la_index);
    // The list did not take the mapping, so it is released here.
    if (st != GFX_OK) _i_os_addr_unmap(h, &e, &bus);
  }
  if (st == GFX_OK) {
    if (r->bus_type == GFX_BUS_PCI) {
      // This is the usual BAR sizing sequence with the answer dropped. The final write must
      // follow, since the all-ones value takes the aperture off its address.
      _i_pci_write_long(h, r->pci_address, kPciBar0, 0xFFFFFFFFu);
      _i_pci_read_long(h, r->pci_address, kPciBar0);
      _i_pci_write_long(h, r->pci_address, kPciBar0, e.phys);
    } else {
      // A base of 0x7800000 gives 0x07 in CR59 and 0x80 in CR5A.
      wr_cr(h, 0x59, (u8)(e.phys >> 24));
      wr_cr(h, 0x5A, (u8)(e.phys >> 16));
    }
    s3w(r)->exported[S3_EXP_LA_HIGH] = (u16)(e.phys >> 24);
    s3w(r)->exported[S3_EXP_LA_LOW] = (u16)((e.phys >> 16) & 0xFF);
  }
  if (e.kind == GFX_AP_VGA_WINDOW) {
    GfxOptionSet(h, GFX_OPT_S3_BANKED);
    GfxOptionClear(h, GFX_OPT_S3_NEW_MMIO_CR53);
    GfxOptionClear(h, GFX_OPT_S3_NEW_MMIO);
    GfxOptionClear(h, GFX_OPT_S3_MMIO);
  }
  return st;
}

// The entry is recorded only when it is mapped (or, on the path that maps
// nothing, with no mapping of its own), so that the handle's destruction
// releases each mapping exactly once.
GFX_ERR _i_ks3_get_mmio(HDL* h) {
  hdw_record* r = rec0(h);
  MEMBASES* mb = h->membases;
  if (!mb || r->la_index >= (u16)mb->count) return GFX_ERR_BAD_MEMADDR;
  MEMBASES_ENTRY e = mb->entry[r->la_index];
  SAVED_BAR bus = mb->saved[r->la_index];
  // The copied entry still carries the linear aperture's mapped addresses; left in place, they
  // would be released twice.
  e.mapped = 0;
  e.mapped2 = 0;
  e.length = 0x10000;
  GFX_ERR st = GFX_OK;
  if (opt(h, GFX_OPT_S3_NEW_MMIO) || opt(h, GFX_OPT_S3_VIRGE)) {
    e.kind = GFX_AP_S3_MMIO_NEW;
    // The registers start 16 MB above the linear base: 0xE0000000 gives 0xE1000000.
    e.phys += 0x1000000;
    e.size = 0x1000000;
    e.length = 0x100000;
    st = _i_os_addr_xlate(h, &e, &bus);
  } else if (!opt(h, GFX_OPT_S3_NEW_MMIO_CR53)) {
    e.kind = GFX_AP_S3_MMIO;
    e.phys = kVgaWindow;
    e.size = kVgaWindowSize;
    e.length = kVgaWindowSize;
    st = _i_os_addr_xlate(h, &e, &bus);
  } else {
    e.kind = GFX_AP_S3_MMIO;
  }
  if (st != GFX_OK) return st;
  st = append_entry(h, e, bus, &r->ra_index);
  if (st != GFX_OK && e.mapped) _i_os_addr_unmap(h, &e, &bus);
  return st;
}
