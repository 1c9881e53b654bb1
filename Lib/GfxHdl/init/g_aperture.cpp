// GLINT and PERMEDIA family: apertures and memory sizing. Every device gets
// its base address registers read (and given default addresses where the
// firmware left them empty) and its control region and frame buffer mapped;
// then the frame buffer, local buffer or SGRAM is sized.
#include "g_glint.h"
#include "gfxos.h"

namespace {

constexpr u32 kMhz = 1000000;
constexpr u32 kCtrlSize = GLINT_CONTROL_APERTURE_SIZE;

// Returns null for a missing handle or an out-of-range device number, which the mapping and sizing
// entry points turn into GFX_ERR_NULL_HANDLE.
hdw_record* rec(HDL* h, u16 dev) { return (h && dev < GFX_MAX_DEVICES) ? h->rec[dev] : nullptr; }

bool opt(HDL* h, u16 option) { return GfxOptionQuery(h, option) != 0; }

u16 eeword(HDL* h, u16 index) { return (u16)_i_glint_eerom_read(h, index); }

// The low byte, flag bits included, is dropped, so a result of 0 means that no address is
// assigned: 0xB1800008 reads as 0xB1800000.
u32 bar_read(HDL* h, u16 address, u16 offset) { return _i_pci_read_long(h, address, offset) & ~0xFFu; }

// Boards lie 64 MB apart, and control regions 256 KB apart within a board: board 1, device 1 gets
// 0xB1800000 + 0x4000000 + 0x40000 = 0xB5840000.
u32 default_ctrl(u16 board, u16 dev) { return 0xB1800000u + board * 0x4000000u + dev * 0x40000u; }
u32 default_bar14(u16 board, u16 dev) { return 0xB2000000u + board * 0x4000000u + dev * 0x800000u; }
u32 default_fb(u16 board, u16 dev) { return 0xB0000000u + board * 0x4000000u + dev * 0x800000u; }

// value is what the BAR held before any default or swap. _i_pci_restore_BAR writes exactly this
// back, so it must be taken before the register changes.
SAVED_BAR map_request(u16 address, u16 offset, u32 value) {
  SAVED_BAR s{};
  s.kind = GFX_BUS_PCI;
  s.pci_address = address;
  s.offset = offset;
  s.value = value;
  return s;
}

// Maps an aperture entry and appends it with its saved BAR to MEMBASES.
GFX_ERR map_entry(HDL* h, MEMBASES_ENTRY* e, SAVED_BAR* s, u16* index) {
  MEMBASES* mb = h->membases;
  if (!mb) return GFX_ERR_NULL_HANDLE;
  // Room is checked before mapping, so a full table never leaves a mapping that no entry records.
  if (mb->count < 0 || mb->count >= GFX_MAX_APERTURES) return GFX_ERR_BAD_MEMADDR;
  GFX_ERR st = _i_os_addr_xlate(h, e, s);
  if (st != GFX_OK) return st;
  u16 i = (u16)mb->count;
  // Copied after the translation, because the callers read the mapped addresses from the table
  // entry and not from their own request.
  mb->entry[i] = *e;
  mb->saved[i] = *s;
  mb->count++;
  *index = i;
  return GFX_OK;
}

// Maps device d's 128 KB control region and records it.
GFX_ERR map_control(HDL* h, u16 dev, MEMBASES_ENTRY* e, SAVED_BAR* s) {
  // The record is used unchecked; callers must have validated dev.
  hdw_record* r = h->rec[dev];
  u16 i = 0;
  GFX_ERR st = map_entry(h, e, s, &i);
  if (st != GFX_OK) return st;
  glint_words* w = gw(r);
  w->ctrl_base = h->membases->entry[i].mapped;
  w->ctrl_base2 = h->membases->entry[i].mapped2;
  w->ctrl_index = i;
  r->ra_index = i;
  // The BAR is written after the mapping has succeeded, which is also how a default or swapped
  // address reaches the device. If mapping fails, the register keeps its old value.
  _i_pci_write_long(h, r->pci_address, 0x10, e->phys);
  return GFX_OK;
}

MEMBASES_ENTRY control_entry(u32 phys) {
  MEMBASES_ENTRY e{};
  e.phys = phys;
  e.size = kCtrlSize;
  e.length = kCtrlSize;
  e.kind = GFX_AP_GLINT_CTRL;
  return e;
}

// Memory cells of a probe never reach beyond the mapped length: an access
// outside it behaves as absent memory.
u32 cell_ld(HDL* h, const MEMBASES_ENTRY* e, u32 off) {
  // Testing off against length first keeps the subtraction from wrapping. With length 0x400000,
  // offset 0x3FFFFE leaves 2 bytes and is refused.
  if (off > e->length || e->length - off < 4) return 0xFFFFFFFFu;
  return _i_loadd(h, e->mapped + off);
}

void cell_st(HDL* h, const MEMBASES_ENTRY* e, u32 off, u32 value) {
  if (off > e->length || e->length - off < 4) return;
  _i_stored(h, e->mapped + off, value);
}

}  // namespace

// ---- GLINT Delta revision-1 fixes ------------------------------------------

void _i_glint_delta_DLEN005(HDL* h, u16 address, u16 offset) {
  // Cycles one BAR through all ones and back to its own address. The read between the two writes
  // is made for its bus access alone; its result is dropped.
  u32 v = bar_read(h, address, offset);
  _i_pci_write_long(h, address, offset, 0xFFFFFFFFu);
  _i_pci_read_long(h, address, offset);
  _i_pci_write_long(h, address, offset, v);
}

// May replace entry->phys, so it has to run before the control region is mapped. Anything but
// device 0 being a revision-1 Delta returns GFX_OK with the entry untouched.
GFX_ERR _i_glint_delta_DLEN002_DLEN005(HDL* h, u16 dev, u16 delta, MEMBASES_ENTRY* entry) {
  hdw_record* r = rec(h, dev);
  if (!r || dev != 0 || r->chip_code != GLINT_CHIP_DELTA || r->chip_rev != 1) return GFX_OK;
  u32 f1 = _i_glint_find_fn(h, 1);
  if (f1 == 0xFFFF) return GFX_OK;  // nothing behind the Delta to line up with
  u16 fn1 = (u16)f1;
  // Offset of the BAR in function 1 whose region can lend the Delta an address; it moves from 0x1C
  // to 0x20 when function 1 is a PERMEDIA.
  u16 spare = 0x1C;
  if (_i_pci_read_word(h, fn1, 2) == GLINT_CHIP_PERMEDIA) {
    GfxOptionSet(h, GFX_OPT_PERMEDIA);
    GfxOptionSet(h, GFX_OPT_I2C_EEROM);
    spare = 0x20;
  }
  // Each BAR is cycled before r1 and s are read from it.
  for (u16 off : {(u16)0x10, (u16)0x18, (u16)0x14, spare}) _i_glint_delta_DLEN005(h, fn1, off);
  u32 r1 = bar_read(h, fn1, 0x10);
  u32 s = bar_read(h, fn1, spare);

  u32 f2 = _i_glint_find_fn(h, 2);
  if (f2 != 0xFFFF) {
    u16 fn2 = (u16)f2;
    for (u16 off : {(u16)0x10, (u16)0x18, (u16)0x14, (u16)0x1C}) _i_glint_delta_DLEN005(h, fn2, off);
    u32 r2 = bar_read(h, fn2, 0x10);
    // Bit 17 is the 128 KB step. With r1 = 0xB1840000, r2 = 0xB1860000 and the Delta at
    // 0xB1800000, function 2 differs: it receives 0xB1800000 and the Delta takes 0xB1860000. After
    // either swap the Delta's bit 17 is the opposite of r1's, so the spare-region step below then
    // applies too.
    if ((r1 ^ r2) & 0x20000) {
      // The Delta swaps control addresses with the rendering function whose
      // bit 17 differs from its own, so both rendering functions agree.
      bool first = ((r1 ^ entry->phys) & 0x20000) != 0;
      u16 partner = first ? fn1 : fn2;
      u32 theirs = first ? r1 : r2;
      _i_pci_write_long(h, partner, 0x10, entry->phys);
      if (first) r1 = entry->phys;
      entry->phys = theirs;
      _i_glint_delta_DLEN005(h, delta, 0x10);
      _i_glint_delta_DLEN005(h, partner, 0x10);
    }
  }
  // The Delta must end up with the same bit 17 as function 1. It borrows the half of the spare
  // region that matches: with r1 = 0xB1840000 and s = 0xB2020000 the bits differ, so it gets
  // 0xB2040000.
  if ((entry->phys ^ r1) & 0x20000) {
    if (s == 0) return GFX_ERR_BAD_MEMADDR;
    entry->phys = ((s ^ r1) & 0x20000) ? s + 0x20000 : s;
  }
  return GFX_OK;
}

// ---- Aperture mapping ---------------------------------------------------------

GFX_ERR _i_glint_get_addr_pure(HDL* h, u16 dev) {
  hdw_record* r = rec(h, dev);
  if (!r || !h->rec[0]) return GFX_ERR_NULL_HANDLE;
  hdw_record* r0 = h->rec[0];
  u16 a = r->pci_address;
  u16 b = r->board_num;

  // 1-2. Control region.
  u32 bar = bar_read(h, a, 0x10);
  MEMBASES_ENTRY ce = control_entry(bar ? bar : default_ctrl(b, dev));
  SAVED_BAR cs = map_request(a, 0x10, bar);
  // This can change ce.phys, while cs still holds the address first read from the BAR.
  GFX_ERR st = _i_glint_delta_DLEN002_DLEN005(h, dev, a, &ce);
  if (st != GFX_OK) return st;
  st = map_control(h, dev, &ce, &cs);
  if (st != GFX_OK) return st;
  _i_glint_delta_DLEN005(h, a, 0x10);

  // 3. A front end has no memory of its own.
  if (glint_is_delta(r->chip_code)) return GFX_OK;

  // 4. Local-buffer BAR: assigned, mapped only while it is sized.
  if (r->chip_code != GLINT_CHIP_PERMEDIA) {
    // Devices other than a PERMEDIA have their local buffer here; _i_glint_ramsize later reads
    // this address back and refuses to probe if it is 0.
    u32 v = bar_read(h, a, 0x14);
    _i_pci_write_long(h, a, 0x14, v ? v : default_bar14(b, dev));
    _i_glint_delta_DLEN005(h, a, 0x14);
  }

  // 5. Frame buffer. Its length is the memory device 0 has been sized to
  // (in bytes); before that the whole aperture.
  u32 f1 = _i_glint_find_fn(h, 1);
  // With a PERMEDIA as function 1 the frame buffer sits behind BAR 0x14, otherwise behind 0x18.
  u16 fb_bar = (f1 != 0xFFFF && _i_pci_read_word(h, (u16)f1, 2) == GLINT_CHIP_PERMEDIA) ? 0x14 : 0x18;
  MEMBASES_ENTRY fe{};
  fe.kind = GFX_AP_LINEAR;
  // The board code is device 0's: the other devices take theirs later.
  if (r0->board_code == GFX_BOARD_VELARA_PRO_DUAL || r0->board_code == GFX_BOARD_VELARA_PRO_GEOMETRY) {
    fe.size = fe.length = 32 * GLINT_MB;
  } else {
    fe.size = 16 * GLINT_MB;
    // mem_size is in KB: 8192 gives a length of 8 MB, while 0 (not sized yet) or more than 16 MB
    // gives the full 16 MB.
    u32 sized = r0->mem_size * 1024;
    fe.length = (sized && sized <= fe.size) ? sized : fe.size;
  }
  u32 v = bar_read(h, a, fb_bar);
  fe.phys = v ? v : default_fb(b, dev);

  // 6. Devices 0 and 1 map it.
  if (dev <= 1) {
    SAVED_BAR fs = map_request(a, fb_bar, v);
    u16 i = 0;
    st = map_entry(h, &fe, &fs, &i);
    if (st == GFX_OK) {
      r->la_index = i;
      // Device 0's linear aperture index is redirected to device 1's mapping, replacing the one
      // device 0 recorded for itself.
      if (dev == 1) r0->la_index = i;
    }
  }
  // Reached for every device that gets this far, even when it maps nothing or its mapping failed;
  // st carries that failure to the caller.
  _i_pci_write_long(h, a, fb_bar, fe.phys);
  _i_glint_delta_DLEN005(h, a, fb_bar);
  return st;
}

GFX_ERR _i_glint_get_addr_p2(HDL* h, u16 dev) {
  hdw_record* r = rec(h, dev);
  if (!r) return GFX_ERR_NULL_HANDLE;
  u16 a = r->pci_address;
  u32 bar = bar_read(h, a, 0x10);
  MEMBASES_ENTRY ce = control_entry(bar);
  SAVED_BAR cs = map_request(a, 0x10, bar);
  GFX_ERR st = map_control(h, dev, &ce, &cs);
  if (st != GFX_OK) return st;

  u32 fb = bar_read(h, a, 0x14);
  MEMBASES_ENTRY fe{};
  fe.phys = fb;
  // This length also caps the later SGRAM probe, which stops at the end of the mapping.
  fe.size = fe.length = 8 * GLINT_MB;
  fe.kind = GFX_AP_LINEAR;
  SAVED_BAR fs = map_request(a, 0x14, fb);
  u16 i = 0;
  st = map_entry(h, &fe, &fs, &i);
  if (st != GFX_OK) return st;
  r->la_index = i;
  _i_pci_write_long(h, a, 0x14, fb);
  return GFX_OK;
}

GFX_ERR _i_glint_get_addr_combi(HDL* h, u16 dev) {
  hdw_record* r = rec(h, dev);
  if (!r) return GFX_ERR_NULL_HANDLE;
  u16 a = r->pci_address;
  u16 b = r->board_num;
  u32 bar = bar_read(h, a, 0x10);
  MEMBASES_ENTRY ce = control_entry(bar ? bar : default_ctrl(b, dev));
  SAVED_BAR cs = map_request(a, 0x10, bar);
  GFX_ERR st = map_control(h, dev, &ce, &cs);
  // Only the control region is mapped here. Both memory BARs still get their addresses if that
  // mapping failed, and the failure is returned at the end.
  u32 v14 = bar_read(h, a, 0x14);
  _i_pci_write_long(h, a, 0x14, v14 ? v14 : default_bar14(b, dev));
  u32 v18 = bar_read(h, a, 0x18);
  _i_pci_write_long(h, a, 0x18, v18 ? v18 : default_fb(b, dev));
  return st;
}

// ---- Local-buffer probes ------------------------------------------------------

u32 _i_glint_lb_check(HDL* h, const MEMBASES_ENTRY* lb, u32 a, u32 b) {
  // Passes when cell a holds a value and then its complement while b is given the opposite each
  // time. If b aliases a, the write to b overwrites a and the first read fails. The pattern
  // depends on the address: a = 0x400000 gives 0x55EA5AA5. The old contents of both cells are
  // lost.
  a &= ~3u;
  b &= ~3u;
  u32 p = a + 0x55AA5AA5u;
  _i_io_delay(h, 10);
  cell_st(h, lb, a, p);
  cell_st(h, lb, b, ~p);
  u32 first = cell_ld(h, lb, a);
  cell_st(h, lb, a, ~p);
  cell_st(h, lb, b, p);
  u32 second = cell_ld(h, lb, a);
  return first == p && second == ~p;
}

u32 _i_glint_detect_lbmem_xl(HDL* h, u16 dev, const MEMBASES_ENTRY* lb) {
  hdw_record* r = h->rec[dev];
  glint_words* w0 = gw(h->rec[0]);
  if (r->board_code == GFX_BOARD_VELARA_PRO_GEOMETRY) {
    _i_glint_wr(h, dev, GLINT_LB_MEMORY_EDO, 0x1A);
    // The references update device 0's shadow together with the register written from it.
    u32& lbc = w0->shadow[GLINT_SH_LB_MEMCTL];
    lbc = (_i_glint_rd(h, dev, GLINT_LB_MEMORY_CTL) & ~0x180u) | 0x080u;
    _i_glint_wr(h, dev, GLINT_LB_MEMORY_CTL, lbc);
    u32& fbc = w0->shadow[GLINT_SH_FB_MEMCTL];
    fbc = (_i_glint_rd(h, dev, GLINT_FB_MEMORY_CTL) & ~0x3Cu) | 0x20u | 0x04u;
    _i_glint_wr(h, dev, GLINT_FB_MEMORY_CTL, fbc);
  } else {
    _i_glint_wr(h, dev, GLINT_LB_MEMORY_EDO, 0x1B);
  }
  // Tests the first cells above 16 MB. A mapping of 16 MB or less makes them count as absent, so
  // 32 MB can be found only when the nominal size is larger.
  return _i_glint_lb_check(h, lb, 0x1000000, 0x1000004) ? 32 * GLINT_MB : 16 * GLINT_MB;
}

u32 _i_glint_detect_lbmem_tx(HDL* h, u16 dev, const MEMBASES_ENTRY* lb) {
  // The nominal size is 1 MB << this field, so 4 means 16 MB; the two upper banks are probed in
  // that case alone.
  u32 nominal = (gw(h->rec[dev])->shadow[GLINT_SH_LB_MEMCTL] >> 24) & 7;
  _i_glint_wr(h, dev, GLINT_LB_MEMORY_EDO, nominal == 4 ? 0x19 : 0x17);
  u32 bits = 0;
  if (_i_glint_lb_check(h, lb, 0, 4)) bits |= 1;
  // Using cell 0 as the partner makes this fail when the second 4 MB merely mirrors the first.
  if (_i_glint_lb_check(h, lb, 0x400000, 0)) bits |= 2;
  if (nominal == 4) {
    if (_i_glint_lb_check(h, lb, 0x800000, 0x800004)) bits |= 4;
    if (_i_glint_lb_check(h, lb, 0xC00000, 0xC00004)) bits |= 8;
  }
  // Bits 0 to 3 stand for the banks at 0, 4, 8 and 12 MB. Thus 3 gives 8 MB, 7 gives 12 MB and 15
  // gives 16 MB; 9, the first and last bank alone, counts as 8 MB. Every other result, 0 included,
  // falls back to 4 MB.
  u32 size = 4 * GLINT_MB, mode = 0x17;
  if (bits == 3 || bits == 9) {
    size = 8 * GLINT_MB;
  } else if (bits == 7) {
    size = 12 * GLINT_MB;
    mode = 0x19;
  } else if (bits == 15) {
    size = 16 * GLINT_MB;
    mode = 0x19;
  }
  _i_glint_wr(h, dev, GLINT_LB_MEMORY_EDO, mode);
  return size;
}

u32 _i_glint_detect_lbmem_sx(HDL* h, u16 dev, const MEMBASES_ENTRY* lb) {
  // A reference into the shadow, so each change below is kept there as well as written to the
  // register.
  u32& s = gw(h->rec[dev])->shadow[GLINT_SH_LB_MEMCTL];
  s = (s & ~7u) | 4u | 1u;  // bits 1-2 = 2, bank interleave on
  _i_glint_wr(h, dev, GLINT_LB_MEMORY_CTL, s);
  u32 r = 0;
  if (_i_glint_lb_check(h, lb, 0, 4)) r |= 1;
  if (_i_glint_lb_check(h, lb, 4, 0)) r |= 2;
  // Second pass with interleave off, looking for a separate bank at 4 MB. Bit 0 of r may come from
  // either pass.
  s &= ~1u;
  _i_glint_wr(h, dev, GLINT_LB_MEMORY_CTL, s);
  if (_i_glint_lb_check(h, lb, 0, 0x400000)) r |= 1;
  if (_i_glint_lb_check(h, lb, 0x400000, 0)) r |= 4;
  u32 size = 4 * GLINT_MB;
  // 3 means both interleaved words answered and nothing was found at 4 MB, so interleave is turned
  // back on. 5 means a second bank at 4 MB, with interleave left off.
  if (r == 3) {
    size = 8 * GLINT_MB;
    s |= 1;
  } else if (r == 5) {
    size = 8 * GLINT_MB;
  }
  _i_glint_wr(h, dev, GLINT_LB_MEMORY_CTL, s);
  return size;
}

// ---- SGRAM of PERMEDIA-class boards ------------------------------------------

void _i_glint_get_memconfig(HDL* h, u32 size, u32* config, u32* control) {
  // The parameter store supplies the configuration, word 20 low and word 21 high, only if both are
  // at least 2; otherwise a default for the chip is used.
  u16 w20 = eeword(h, 20), w21 = eeword(h, 21);
  u32 cfg;
  if (w20 >= 2 && w21 >= 2)
    cfg = w20 | (u32)w21 << 16;
  else
    cfg = glint_is_p2(h->rec[0]->chip_code) ? 0x86022023u : 0x86006032u;
  // Size code for bits 29-30; a size not listed, 0 included, is coded like 2 MB. For 8 MB the
  // default 0x86022023 becomes 0xE6022023, and its clear bit 16 selects control value 0x20.
  u32 field = size == 2 * GLINT_MB ? 0 : size == 4 * GLINT_MB ? 1 : size == 6 * GLINT_MB ? 2 : size == 8 * GLINT_MB ? 3 : 0;
  cfg = (cfg & ~0x60000000u) | field << 29;
  *config = cfg;
  *control = (cfg & 0x10000) ? 0x30 : 0x20;
}

void _i_glint_config_sgram_permedia(HDL* h, u32 size) {
  // Bit 0 of the video control is off while the memory is reconfigured and is set at the end,
  // whatever it was before.
  _i_glint_mod(h, 0, GLINT_VIDEO_CONTROL, ~1u, 0);
  _i_glint_wrb(h, 0, GLINT_VGA_SEQ_INDEX, 5);
  u8 sr5 = _i_glint_rdb(h, 0, GLINT_VGA_SEQ_DATA);
  hdw_record* r0 = h->rec[0];
  // The word holds the sequencer index in its low byte and the data in its high byte: register 5
  // is zeroed here and gets its saved value back after the change.
  if (gw(r0)->ctrl_base) _i_storew(h, gw(r0)->ctrl_base + 0x63C4, 0x0005);
  u32 cfg = 0, ctl = 0;
  _i_glint_get_memconfig(h, size, &cfg, &ctl);
  _i_glint_wr(h, 0, GLINT_MEM_CONTROL_P2, ctl);
  _i_glint_wr(h, 0, GLINT_MEM_CONFIG_P2, cfg);
  gw(r0)->pm_memctl = ctl;
  gw(r0)->pm_memcfg = cfg;
  if (gw(r0)->ctrl_base) _i_storew(h, gw(r0)->ctrl_base + 0x63C4, (u16)(sr5 << 8 | 5));
  _i_glint_mod(h, 0, GLINT_VIDEO_CONTROL, ~1u, 1);
}

u32 _i_glint_detect_sgram_permedia(HDL* h, u16 dev) {
  // Set up for the largest size first, so that every 2 MB step can be addressed; the size found is
  // programmed at the end.
  _i_glint_config_sgram_permedia(h, 8 * GLINT_MB);
  // All bits must be writable, or the test patterns would not read back whole.
  _i_glint_wr(h, dev, GLINT_BYPASS_WRITE_MASK, 0xFFFFFFFFu);
  _i_glint_wr(h, dev, GLINT_FB_WRITE_MASK_P2, 0xFFFFFFFFu);
  u32 size = 0;
  MEMBASES* mb = h->membases;
  u16 la = h->rec[dev]->la_index;
  if (mb && la < mb->count && mb->entry[la].kind == GFX_AP_LINEAR && mb->entry[la].mapped) {
    const MEMBASES_ENTRY* fb = &mb->entry[la];
    static const u32 pattern[4] = {0x01234567u, 0x89ABCDEFu, 0xAAAAAAAAu, 0x55555555u};
    // Tests 16 bytes at the start of each 2 MB step. If those at 0 and 2 MB hold and those at 4 MB
    // do not, the size is 4 MB. Without a linear mapping the result stays 0.
    for (u32 off = 0; size < fb->length && fb->length - off >= 16;) {
      u32 saved[4];
      bool good = true;
      for (u32 i = 0; i < 4; i++) saved[i] = cell_ld(h, fb, off + 4 * i);
      for (u32 i = 0; i < 4; i++) cell_st(h, fb, off + 4 * i, pattern[i]);
      for (u32 i = 0; i < 4; i++) good = cell_ld(h, fb, off + 4 * i) == pattern[i] && good;
      // The old contents go back before the verdict is acted on, so a failing step is restored
      // too.
      for (u32 i = 0; i < 4; i++) cell_st(h, fb, off + 4 * i, saved[i]);
      if (!good) break;
      size += 2 * GLINT_MB;
      off += 2 * GLINT_MB;
    }
  }
  _i_glint_config_sgram_permedia(h, size);
  return size;
}

// ---- Memory sizing ------------------------------------------------------------

GFX_ERR _i_glint_ramsize(HDL* h, u16 dev) {
  hdw_record* r = rec(h, dev);
  if (!r || !h->rec[0]) return GFX_ERR_NULL_HANDLE;
  hdw_record* r0 = h->rec[0];
  glint_words* w = gw(r);

  // _i_glint_delta_DLEN002_DLEN005 can set this option while device 0 is being mapped, so mapping
  // has to come before sizing.
  if (opt(h, GFX_OPT_PERMEDIA)) {
    if (dev == 0) {
      // Provisional 8192 KB; the pass for device 1 replaces it with the probed size, so device 0
      // must be sized first.
      r->mem_size = 8 * GLINT_MB / 1024;
    } else {
      if (dev == 1) r0->mem_size = _i_glint_detect_sgram_permedia(h, dev) / 1024;
      r->mem_size = 0;
      if (dev == 1 && (r0->eerom_flags & 1) && r0->mem_size == 8192) {
        // The stored word counts 4 kHz units: 17500 gives 70 MHz. Values outside 30 to 145 MHz are
        // replaced by 70 MHz.
        u32 m = (u32)eeword(h, 15) * 4000;
        r->mclk = (m >= 30 * kMhz && m <= 145 * kMhz) ? m : 70 * kMhz;
      }
    }
    return GFX_OK;
  }
  if (opt(h, GFX_OPT_PERMEDIA2)) {
    u32 size = _i_glint_detect_sgram_permedia(h, dev);
    r->mem_size = size / 1024;
    if ((r0->eerom_flags & 1) && size > 4 * GLINT_MB) {
      u32 m = (u32)eeword(h, 15) * 4000;
      // Same unit with a narrower range: 20000 gives 80 MHz, and 65535 would be 262.14 MHz, so 80
      // MHz is used instead.
      r0->mclk = (m >= 60 * kMhz && m <= 120 * kMhz) ? m : 80 * kMhz;
    }
    return GFX_OK;
  }
  if (dev == 0) {
    u32 size = (r->board_code == GFX_BOARD_VELARA_PRO_DUAL || r->board_code == GFX_BOARD_VELARA_PRO_GEOMETRY)
                   ? 16 * GLINT_MB
                   : GLINT_MB << ((w->shadow[GLINT_SH_FB_MEMCTL] >> 29) & 7);
    r->mem_size = size / 1024;
    return GFX_OK;
  }

  // Local buffer, through a temporary mapping of BAR 0x14.
  u32 nominal = GLINT_MB << ((w->shadow[GLINT_SH_LB_MEMCTL] >> 24) & 7);
  u16 a = r->pci_address;
  u32 v = bar_read(h, a, 0x14);
  MEMBASES_ENTRY lb{};
  lb.phys = v;
  lb.size = lb.length = nominal;
  lb.kind = GFX_AP_LOCAL_BUFFER;
  SAVED_BAR s = map_request(a, 0x14, v);
  // A BAR that holds no address (not implemented) is never probed: the probe
  // would land wherever physical address 0 leads.
  GFX_ERR st = v ? _i_os_addr_xlate(h, &lb, &s) : GFX_ERR_OS;
  if (st != GFX_OK) {
    // A size of 4 MB is recorded even though the error is returned.
    r->mem_size = 4 * GLINT_MB / 1024;
    return st;
  }
  _i_pci_write_long(h, a, 0x14, lb.phys);
  u32 size;
  if (r->board_code == GFX_BOARD_VELARA_PRO_DUAL || r->board_code == GFX_BOARD_VELARA_PRO_GEOMETRY)
    size = _i_glint_detect_lbmem_xl(h, dev, &lb);
  else if ((r->chip_code == GLINT_CHIP_500TX || r->chip_code == GLINT_CHIP_MX) &&
           (w->shadow[GLINT_SH_LB_MEMCTL] & (1u << 22)))
    size = _i_glint_detect_lbmem_tx(h, dev, &lb);
  else
    size = _i_glint_detect_lbmem_sx(h, dev, &lb);
  // The mapping was never entered in MEMBASES, so it has to be released here; the BAR then gets
  // back the address read before the probe.
  _i_os_addr_unmap(h, &lb, &s);
  _i_pci_restore_BAR(h, &lb, &s);
  r->mem_size = size / 1024;
  return GFX_OK;
}
