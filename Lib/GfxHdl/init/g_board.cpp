// GLINT and PERMEDIA family: board identification and the hardware record.
// Finds each device's PCI function, tells the pure, PERMEDIA 2 and
// combination boards apart, takes board code and clocks from the parameter
// EEPROM, derives DAC and clock codes, and programs the memory-control and
// set-up registers that every later mode set relies on.
#include <cstring>
#include <initializer_list>

#include "g_glint.h"
#include "gfxfamily.h"
#include "gfxos.h"
#include "s_s3.h"

namespace {

constexpr u32 kMhz = 1000000;

hdw_record* rec(HDL* h, u16 dev) { return (h && dev < GFX_MAX_DEVICES) ? h->rec[dev] : nullptr; }

u16 eeword(HDL* h, u16 index) { return (u16)_i_glint_eerom_read(h, index); }

bool opt(HDL* h, u16 option) { return GfxOptionQuery(h, option) != 0; }

bool board_in(u16 code, std::initializer_list<u16> list) {
  for (u16 c : list)
    if (c == code) return true;
  return false;
}

// Sets bit 0 of the VGA miscellaneous output register (colour I/O addresses).
void misc_set_bit0(HDL* h) {
  u8 misc = _i_inb(h, _i_xlate_port(h, 0x3CC));
  _i_outb(h, _i_xlate_port(h, 0x3C2), (u8)(misc | 1));
}

void pci_or_command(HDL* h, u16 address, u16 bits) {
  u16 cmd = _i_pci_read_word(h, address, 4);
  _i_pci_write_word(h, address, 4, (u16)(cmd | bits));
}

void set_chip(HDL* h, u16 dev) {
  hdw_record* r = h->rec[dev];
  u16 chip = 0, rev = 0;
  _i_pci_get_chipcode(h, dev, &chip, &rev);
  if (chip == GLINT_CHIP_P2 && rev == 0x11) chip = GLINT_CHIP_P2A;
  r->chip_code = chip;
  r->chip_rev = rev;
  r->bus_type = GFX_BUS_PCI;
  r->family = GFX_FAMILY_3D;
}

// Devices 1 and 2 take the board's identity from device 0.
void copy_board_identity(HDL* h, u16 dev) {
  hdw_record* r = h->rec[dev];
  hdw_record* r0 = h->rec[0];
  r->board_code = r0->board_code;
  r->board_name = r0->board_name;
  r->board_num = r0->board_num;
  r->dac_code = GLINT_DAC_NONE;
  r->clock_code = GLINT_CLOCK_ICD2061A;
  r->max_pixclk = 0;
}

}  // namespace

// ---- Control-register access ----------------------------------------------

void _i_glint_mod(HDL* h, u16 dev, u32 reg, u32 and_mask, u32 xor_value) {
  _i_glint_wr(h, dev, reg, (_i_glint_rd(h, dev, reg) & and_mask) ^ xor_value);
}

u8 _i_glint_rdb(HDL* h, u16 dev, u32 reg) {
  hdw_record* r = rec(h, dev);
  if (!r || !gw(r)->ctrl_base) return 0;
  return _i_loadb(h, gw(r)->ctrl_base + reg);
}

void _i_glint_wrb(HDL* h, u16 dev, u32 reg, u8 value) {
  hdw_record* r = rec(h, dev);
  if (!r || !gw(r)->ctrl_base) return;
  _i_storeb(h, gw(r)->ctrl_base + reg, value);
}

// ---- CRTC helpers -----------------------------------------------------------

u8 rd_cr(HDL* h, u8 index) {
  _i_outb(h, _i_xlate_port(h, 0x3D4), index);
  return _i_inb(h, _i_xlate_port(h, 0x3D5));
}

void wr_cr(HDL* h, u8 index, u8 value) {
  _i_outb(h, _i_xlate_port(h, 0x3D4), index);
  _i_outb(h, _i_xlate_port(h, 0x3D5), value);
}

void mod_cr(HDL* h, u8 index, u8 and_mask, u8 xor_value) {
  wr_cr(h, index, (u8)((rd_cr(h, index) & and_mask) ^ xor_value));
}

// ---- Detection hook ---------------------------------------------------------

// A PERMEDIA-class board with its I/O decoding on keeps its own VGA; any
// other board of the family is never switched and the system VGA stays.
GFX_ERR _i_glint_board_found(HDL* h, u16 board) {
  if (!h || !h->mbs || board >= GFX_MAX_BOARDS) return GFX_OK;
  board_entry& e = h->mbs->entry[board];
  u16 chip = _i_pci_read_word(h, e.address, 2);
  u16 io_on = _i_pci_read_word(h, e.address, 4) & 1;
  bool own_vga = (chip == GLINT_CHIP_PERMEDIA || chip == GLINT_CHIP_P2 || chip == GLINT_CHIP_P2A ||
                  chip == GLINT_CHIP_P2V) && io_on;
  if (own_vga) return GFX_OK;
  e.select = _i_select_none;
  GfxBoardSelectVGA(h);
  e.select_state = 2;
  return GFX_OK;
}

// ---- Finding the device functions ------------------------------------------

// The n-th rendering function of the board's slot (n > 0), or its front end
// (n = 0); 0xFFFF when none matches.
u32 _i_glint_find_fn(HDL* h, u16 n) {
  hdw_record* r0 = rec(h, 0);
  if (!r0 || !h->mbs || r0->board_num >= GFX_MAX_BOARDS) return 0xFFFF;
  u16 entry = h->mbs->entry[r0->board_num].address;
  u16 slot = entry & 0xFFF8;
  u16 count = 0;
  for (u16 fn = 0; fn < 8; fn++) {
    u16 a = (u16)(slot | fn);
    u16 vendor = _i_pci_read_word(h, a, 0);
    if (vendor == 0xFFFF) continue;
    u16 device = _i_pci_read_word(h, a, 2);
    if (n > 0) {
      if (vendor == GLINT_VENDOR && device != GLINT_CHIP_DELTA && device != GLINT_CHIP_GAMMA &&
          device != GLINT_CHIP_P2V && ++count == n)
        return a;
    } else {
      bool front = (vendor == GLINT_VENDOR && device == GLINT_CHIP_DELTA) ||
                   (vendor == GLINT_VENDOR && device == GLINT_CHIP_GAMMA && (entry & 7) == 0) ||
                   (vendor == GLINT_VENDOR_P2 && (device == GLINT_CHIP_P2 || device == GLINT_CHIP_P2A)) ||
                   (vendor == GLINT_VENDOR && device == GLINT_CHIP_P2V);
      if (front) return a;
    }
  }
  return 0xFFFF;
}

u16 _i_glint_find_slot_fn(HDL* h, u16 n) {
  u32 a = _i_glint_find_fn(h, n);
  return a == 0xFFFF ? 0 : (u16)a;
}

// ---- Device enable ------------------------------------------------------------

void _i_glint_select(HDL* h, u16 dev) {
  hdw_record* r = rec(h, dev);
  if (!r) return;
  if (opt(h, GFX_OPT_GLINT_BOARD)) {
    if (dev == 0) {
      pci_or_command(h, r->pci_address, 6);
      u32 f1 = _i_glint_find_fn(h, 1);
      if (f1 != 0xFFFF && _i_pci_read_long(h, (u16)f1, 0x10) != 0) pci_or_command(h, (u16)f1, 2);
    } else {
      pci_or_command(h, r->pci_address, 2);
    }
    return;
  }
  // Combination board: the GLINT answers at the S3 function's address while
  // configuration routing is on; it takes the S3 function's interrupt line.
  pci_or_command(h, r->pci_address, 6);
  u16 w = _i_pci_read_word(h, r->pci_address, 0x3C);
  _i_pci_write_word(h, r->pci_address, 0x3C, (u16)((w & 0xFF00) | (r->irq_line & 0xFF)));
}

// Routes configuration cycles at the S3 function's address to the GLINT.
GFX_ERR _i_glint_enable_config(HDL* h, u16 dev) {
  hdw_record* r = rec(h, dev);
  if (!r) return GFX_ERR_NULL_HANDLE;
  u8 misc = _i_inb(h, _i_xlate_port(h, 0x3CC));
  _i_outb(h, _i_xlate_port(h, 0x3C2), (u8)(misc | 0x0C));
  u8 sel = (misc >> 2) & 3;
  if (sel == 2 || sel == 3) sel = rd_cr(h, 0x42) & 3;
  mod_cr(h, 0x42, 0xF4, (u8)(sel | 0x08));
  if (_i_pci_read_word(h, r->pci_address, 0) != GLINT_VENDOR) {
    mod_cr(h, 0x42, 0xF7, 0);
    return GLINT_ERR_COMBI_CONFIG;
  }
  return GFX_OK;
}

void _i_glint_disable_config(HDL* h) { mod_cr(h, 0x42, 0xF7, 0); }

// ---- Codes --------------------------------------------------------------------

GFX_ERR _i_glint_get_boardcode(HDL* h, u16 dev) {
  hdw_record* r = rec(h, dev);
  if (!r) return GFX_ERR_NULL_HANDLE;
  r->board_code = eeword(h, 2);
  if (r->board_code < GFX_BOARD_GLINT_FIRST || r->board_code > GFX_BOARD_GLINT_LAST) return GFX_ERR_BAD_BOARDCODE;
  return GFX_OK;
}

// Reads the RAMDAC identification (index 1) and revision (index 0) through
// the indexed DAC registers of the control region.
void _i_glint_get_plt_pll_code(HDL* h, u16 dev) {
  hdw_record* r = rec(h, dev);
  if (!r) return;
  _i_glint_wrb(h, dev, GLINT_DAC_REG(DAC_INDEX_LOW), 1);
  _i_glint_wrb(h, dev, GLINT_DAC_REG(DAC_INDEX_HIGH), 0);
  u8 id = _i_glint_rdb(h, dev, GLINT_DAC_REG(DAC_INDEX_DATA));
  u16 code = id == 0x02 ? GLINT_DAC_RGB526DB : id == 0x30 ? GLINT_DAC_RGB624DB : GLINT_DAC_NONE;
  _i_glint_wrb(h, dev, GLINT_DAC_REG(DAC_INDEX_LOW), 0);
  _i_glint_wrb(h, dev, GLINT_DAC_REG(DAC_INDEX_HIGH), 0);
  r->dac_rev = _i_glint_rdb(h, dev, GLINT_DAC_REG(DAC_INDEX_DATA));
  r->dac_code = code;
  r->clock_code = code;
}

GFX_ERR _i_glint_get_hwcodes(HDL* h, u16 dev) {
  hdw_record* r = rec(h, dev);
  if (!r) return GFX_ERR_NULL_HANDLE;
  // Boards of the table either name their RAMDAC or carry one that the
  // clock-chip probe identifies.
  const glint_board_class& c = _i_glint_board_class(r->board_code);
  if (c.kind == GLINT_KIND_UNKNOWN || c.kind == GLINT_KIND_COMBI) return GLINT_ERR_BAD_HWCODE;
  if (c.dac == GLINT_DAC_NONE) {
    _i_glint_get_plt_pll_code(h, dev);
    return GFX_OK;
  }
  const u16 code = c.dac;
  r->dac_code = code;
  r->clock_code = code;
  return GFX_OK;
}

// ---- Identification slot ------------------------------------------------------

GFX_ERR _i_glint_get_boardinfo(HDL* h, u16 dev) {
  hdw_record* r = rec(h, dev);
  if (!r || !h->rec[0] || !h->mbs || h->rec[0]->board_num >= GFX_MAX_BOARDS) return GFX_ERR_NULL_HANDLE;
  if (dev > 0 && !opt(h, GFX_OPT_GLINT_BOARD)) return _i_glint_get_boardinfo_combi(h, dev);
  if (dev == 0) {
    // The board's own entry: in detection order this is the last one found.
    r->pci_address = h->mbs->entry[r->board_num].address;
  } else {
    // A missing rendering function must not identify whatever sits at
    // address 0 of the bus.
    u32 a = _i_glint_find_fn(h, dev);
    if (a == 0xFFFF) return GLINT_ERR_NO_FUNCTION;
    r->pci_address = (u16)a;
  }
  r->irq_line = _i_pci_read_word(h, r->pci_address, 0x3C) & 0xFF;
  set_chip(h, dev);
  if (dev == 0) GfxOptionSet(h, GFX_OPT_GLINT_BOARD);
  GFX_ERR st = glint_is_p2(r->chip_code) ? _i_glint_get_boardinfo_p2(h, dev) : _i_glint_get_boardinfo_pure(h, dev);
  // A device 0 that fails is not present, so handle destruction never calls
  // its destroy slot: the EEPROM cache goes here.
  if (dev == 0 && st != GFX_OK) _i_glint_eerom_flush(h);
  return st;
}

GFX_ERR _i_glint_get_boardinfo_pure(HDL* h, u16 dev) {
  hdw_record* r = h->rec[dev];
  hdw_record* r0 = h->rec[0];
  GFX_ERR st = _i_glint_get_addr_pure(h, dev);
  if (st == GFX_OK) {
    _i_glint_select(h, dev);
    if (dev == 0) {
      eeword(h, 0);
      st = _i_eerom_crc_check(h);
      if (st == GFX_OK) st = _i_glint_get_boardcode(h, 0);
      if (st == GFX_OK) st = _i_glint_get_hwcodes(h, 0);
      r->mclk = (u32)eeword(h, glint_is_delta(r->chip_code) ? 14 : 8) * 4000;
      r->max_pixclk = (u32)eeword(h, 7) * 4000;
      r->eerom_flags = eeword(h, 6);
    } else {
      copy_board_identity(h, dev);
      r->mclk = (u32)eeword(h, 8) * 4000;
    }
    if (st == GFX_OK) {
      _i_glint_set_options(h, dev);
      st = _i_glint_hardware_pure(h, dev);
      if (st == GFX_OK) st = _i_glint_ramsize(h, dev);
      if (dev == 0) _i_glint_get_eerom_timing(h);
    }
  }
  if ((dev == 0 ? r : r0)->board_code == GFX_BOARD_VELARA_PRO_GEOMETRY) misc_set_bit0(h);
  return st;
}

GFX_ERR _i_glint_get_boardinfo_p2(HDL* h, u16 dev) {
  hdw_record* r = h->rec[dev];
  GFX_ERR st = _i_glint_get_addr_p2(h, dev);
  if (st != GFX_OK) return st;
  GfxOptionSet(h, GFX_OPT_PERMEDIA2);
  GfxOptionSet(h, GFX_OPT_FLASH_EEROM);
  GfxOptionSet(h, GFX_OPT_I2C_EEROM);
  _i_glint_select(h, dev);
  eeword(h, 0);
  st = _i_eerom_crc_check(h);
  if (st == GFX_OK) st = _i_glint_get_boardcode(h, dev);
  if (st == GFX_OK) st = _i_glint_get_hwcodes(h, dev);
  r->mclk = (u32)eeword(h, 8) * 4000;
  r->max_pixclk = (u32)eeword(h, 7) * 4000;
  r->eerom_flags = eeword(h, 6);
  if (st == GFX_OK) {
    _i_glint_set_options(h, dev);
    st = _i_glint_hardware_pure(h, dev);
    if (st == GFX_OK) st = _i_glint_ramsize(h, dev);
    _i_glint_get_eerom_timing(h);
  }
  if (r->board_code == GFX_BOARD_VELARA_LITE_2V) misc_set_bit0(h);
  return st;
}

// GLINT half of an S3+GLINT combination board (device d > 0 of an S3 board).
GFX_ERR _i_glint_get_boardinfo_combi(HDL* h, u16 dev) {
  hdw_record* r = h->rec[dev];
  hdw_record* r0 = h->rec[0];
  r->pci_address = h->mbs->entry[r0->board_num].address;
  u16 irq = _i_pci_read_word(h, r->pci_address, 0x3C) & 0xFF;
  r->irq_line = irq;
  r0->irq_line = irq;
  GFX_ERR st = _i_glint_enable_config(h, dev);
  if (st != GFX_OK) return st;
  set_chip(h, dev);
  copy_board_identity(h, dev);
  r->mclk = 40 * kMhz;
  if (opt(h, GFX_OPT_EEROM)) {
    u32 m = (_i_ks3_eerom_read(h, 14) & 0xFFFF) * 4000;
    if (m >= 30 * kMhz && m <= 65 * kMhz) r->mclk = m;
  }
  _i_glint_set_options(h, dev);
  st = _i_glint_get_addr_combi(h, dev);
  if (st == GFX_OK) {
    _i_glint_select(h, dev);
    st = _i_glint_hardware_combi(h, dev);
    if (st == GFX_OK) st = _i_glint_ramsize(h, dev);
  }
  _i_glint_disable_config(h);
  return st;
}

// ---- Memory and set-up registers ---------------------------------------------

GFX_ERR _i_glint_hardware_pure(HDL* h, u16 dev) {
  hdw_record* r = h->rec[dev];
  hdw_record* r0 = h->rec[0];
  glint_words* w = gw(r);
  glint_words* w0 = gw(r0);
  u16 chip = r->chip_code;
  u16 board = r->board_code;
  GFX_ERR st = GFX_OK;

  // 1. Presence and input-FIFO space.
  GfxOptionSet(h, (u16)(GFX_OPT_DEV0_PRESENT + dev));
  r0->fifo_depth = (u16)_i_glint_rd(h, dev, GLINT_IN_FIFO_SPACE);

  // 2. Broadcast mask: one bit per rendering device.
  if (dev == 0 && glint_is_delta(chip))
    w0->shadow[GLINT_SH_BCAST_MASK] = 0;
  else
    w0->shadow[GLINT_SH_BCAST_MASK] |= (r->pci_address & 7) > 1 ? 2u : 1u;
  _i_glint_wr(h, 0, GLINT_TAG_REG(GLTAG_BROADCAST_MASK), w0->shadow[GLINT_SH_BCAST_MASK]);

  // 3. Memory shadows.
  w->shadow[GLINT_SH_LB_MEMCTL] = _i_glint_rd(h, dev, GLINT_LB_MEMORY_CTL);
  w->shadow[GLINT_SH_FB_MEMCTL] = _i_glint_rd(h, dev, GLINT_FB_MEMORY_CTL);
  w->shadow[GLINT_SH_FB_MODESEL] = _i_glint_rd(h, dev, GLINT_FB_MODE_SEL);

  // 4. Frame-buffer memory timing. The EEPROM flags are the board's (device
  // 0's); a rendering chip writes its own memory control.
  u16 flags = r0->eerom_flags;
  if (!(board_in(board, {GFX_BOARD_VELARA_200_PRO, GFX_BOARD_VELARA_PRO}) && (flags & 2))) {
    u32& fb = w->shadow[GLINT_SH_FB_MEMCTL];
    if (!board_in(board, {GFX_BOARD_VELARA_PRO_DUAL, GFX_BOARD_VELARA_PRO_GEOMETRY}))
      fb = (fb & ~0x3Fu) | (r->mclk >= 55 * kMhz ? 0x05u : 0u);
    if (chip == GLINT_CHIP_300SX || chip == GLINT_CHIP_500TX || chip == GLINT_CHIP_MX) _i_glint_wr(h, dev, GLINT_FB_MEMORY_CTL, fb);
  }

  // 5. Frame-buffer mode select.
  u32& ms = w->shadow[GLINT_SH_FB_MODESEL];
  ms = (ms & ~0xC00u) | (board != GFX_BOARD_VELARA_PRO_GEOMETRY && (flags & 1) ? 0x400u : 0x800u);
  ms &= ~0x8u;
  if (!board_in(board, {GFX_BOARD_VELARA_220, GFX_BOARD_VELARA_DUO, GFX_BOARD_VELARA_LITE_2,
                        GFX_BOARD_VELARA_LITE_2_AGP, GFX_BOARD_VELARA_LITE_8, GFX_BOARD_VELARA_LITE_2V,
                        GFX_BOARD_VELARA_LITE_2R, GFX_BOARD_VELARA_PRO_2V, GFX_BOARD_VELARA_PRO_2R}))
    _i_glint_wr(h, dev, GLINT_FB_MODE_SEL, ms);

  // 6. FIFO disconnect.
  if (board == GFX_BOARD_VELARA_PRO_GEOMETRY)
    _i_glint_wr(h, dev, GLINT_FIFO_DISCONNECT, 3);
  else if (!(chip == GLINT_CHIP_300SX && r->chip_rev <= 1))
    _i_glint_wr(h, dev, GLINT_FIFO_DISCONNECT, 1);

  // 7. Delta disconnect control.
  if (glint_is_delta(chip)) _i_glint_wr(h, dev, GLINT_DELTA_FIFO_DISCONNECT, 1);

  // 8. Delta mode, from the rendering chip of device 1.
  if (dev == 1) {
    u32 mode = 0;
    switch (chip) {
      case GLINT_CHIP_300SX: mode = 2u << 2; break;
      case GLINT_CHIP_500TX:
      case GLINT_CHIP_MX: mode = 1u | 2u << 2; break;
      case GLINT_CHIP_PERMEDIA: mode = 2u; break;
      case GLINT_CHIP_P2V:
      case GLINT_CHIP_P2:
      case GLINT_CHIP_P2A: mode = 0; break;
      default: st = GFX_ERR_BAD_BOARDCODE; break;
    }
    w0->shadow[GLINT_SH_DELTA_MODE] = mode;
    _i_glint_wr(h, 0, GLINT_TAG_REG(GLTAG_DELTA_MODE), mode);
  }

  // 9. PERMEDIA-class set-up.
  if (chip == GLINT_CHIP_PERMEDIA) {
    _i_glint_wr(h, 0, GLINT_APERTURE_ONE, 0);
    _i_glint_wr(h, 0, GLINT_APERTURE_TWO, 0);
    _i_glint_mod(h, 0, GLINT_CHIP_CONFIG, ~0x60u, 0x60);
    _i_glint_wr(h, 0, GLINT_VCLK_CTL, 0x50);
  } else if (glint_is_p2(chip)) {
    _i_glint_wr(h, 0, GLINT_APERTURE_ONE, 0);
    _i_glint_wr(h, 0, GLINT_APERTURE_TWO, 0);
    _i_glint_mod(h, 0, GLINT_CHIP_CONFIG, ~0x20u, 0x20);
  }

  // 10. Second rendering chip of a dual board.
  if (dev == 2 && opt(h, GFX_OPT_DUAL_GLINT)) {
    _i_glint_wr(h, 2, GLINT_TAG_REG(GLTAG_FB_BLOCK_COLOR), 0);
    _i_glint_wr(h, 2, GLINT_TAG_REG(GLTAG_FILTER_MODE), 0);
    _i_glint_wr(h, 2, GLINT_TAG_REG(GLTAG_SYNC), 0);
  }

  // 11. Granularity, loop-through and the video control words.
  r0->h_gran = 32;
  if (dev == 0) {
    _i_glint_check_loop_thru(h, dev);
    _i_glint_wr(h, 0, GLINT_LOCAL_BUFFER_STRAP, 0);
    _i_glint_wr(h, 0, GLINT_DISPLAY_SELECT, 0);
  }
  return st;
}

void _i_glint_check_loop_thru(HDL* h, u16 dev) {
  if (dev != 0 || !opt(h, GFX_OPT_VGA_LOOP)) return;
  hdw_record* r0 = h->rec[0];
  if ((r0->pci_address & 0xFFF8) != (h->mbs->entry[0].address & 0xFFF8) && !h->mbs->system_vga) {
    GfxOptionClear(h, GFX_OPT_VGA_LOOP);
    return;
  }
  u32 strap = _i_glint_rd(h, 0, GLINT_LOCAL_BUFFER_STRAP);
  if ((strap & 0x30) == 0x10)
    GfxOptionClear(h, GFX_OPT_VGA_LOOP);
  else
    GfxOptionSet(h, GFX_OPT_VGA_LOOP);
}

GFX_ERR _i_glint_hardware_combi(HDL* h, u16 dev) {
  hdw_record* r = h->rec[dev];
  glint_words* w = gw(r);
  h->rec[0]->fifo_depth = (u16)_i_glint_rd(h, dev, GLINT_IN_FIFO_SPACE);
  w->shadow[GLINT_SH_LB_MEMCTL] = _i_glint_rd(h, dev, GLINT_LB_MEMORY_CTL);
  w->shadow[GLINT_SH_FB_MEMCTL] = _i_glint_rd(h, dev, GLINT_FB_MEMORY_CTL);
  w->shadow[GLINT_SH_FB_MODESEL] = _i_glint_rd(h, dev, GLINT_FB_MODE_SEL);
  u32& fb = w->shadow[GLINT_SH_FB_MEMCTL];
  fb = (fb & ~0x3Fu) | (r->mclk >= 41 * kMhz ? 0x10u : 0u);
  _i_glint_wr(h, dev, GLINT_FB_MEMORY_CTL, fb);
  u32& ms = w->shadow[GLINT_SH_FB_MODESEL];
  ms = (ms & ~0xC00u) | 0x400u | 0x8u;
  _i_glint_wr(h, dev, GLINT_FB_MODE_SEL, ms);
  if (!(r->chip_code == GLINT_CHIP_300SX && r->chip_rev <= 1)) _i_glint_wr(h, dev, GLINT_FIFO_DISCONNECT, 1);
  if (fb & (1u << 25)) GfxOptionSet(h, GFX_OPT_DMA);
  return GFX_OK;
}

// ---- Other slots ----------------------------------------------------------------

GFX_ERR _i_glint_destroy_handle(HDL* h, u16 dev) {
  if (dev == 0) _i_glint_eerom_flush(h);
  else if (!opt(h, GFX_OPT_GLINT_BOARD)) _i_glint_restore_bars_combi(h, dev);
  return GFX_OK;
}

// The GLINT of a combination board answers configuration cycles at the S3
// function's address only while CR42 routes them to it; the handle's
// destruction restores saved BARs with routing off, where they would reach
// the S3 function. So the GLINT's own saved BARs are put back here, with
// routing on, and taken out of the core's restore.
void _i_glint_restore_bars_combi(HDL* h, u16 dev) {
  hdw_record* r = rec(h, dev);
  MEMBASES* mb = h->membases;
  if (!r || !mb) return;
  u8 k38 = rd_cr(h, 0x38), k39 = rd_cr(h, 0x39);
  wr_cr(h, 0x38, S3_CR38_KEY);
  wr_cr(h, 0x39, S3_CR39_KEY);
  mod_cr(h, 0x42, 0xF7, 0x08);
  i16 count = mb->count > GFX_MAX_APERTURES ? (i16)GFX_MAX_APERTURES : mb->count;
  for (i16 i = 0; i < count; i++) {
    SAVED_BAR* saved = &mb->saved[i];
    if (mb->entry[i].kind != GFX_AP_GLINT_CTRL || saved->kind != GFX_BUS_PCI || saved->pci_address != r->pci_address)
      continue;
    _i_pci_restore_BAR(h, &mb->entry[i], saved);
    saved->kind = 0;
  }
  _i_glint_disable_config(h);
  wr_cr(h, 0x39, k39);
  wr_cr(h, 0x38, k38);
}

void _i_glint_export_hdw_family(HDL* h, u16 dev) {
  hdw_record* r = rec(h, dev);
  if (!r || !h->hdw[dev]) return;
  const glint_words* w = gw(r);
  glint_hdw_tail* t = gt(h->hdw[dev]);
  t->pci_address = r->pci_address;
  t->irq_line = r->irq_line;
  t->ctrl_index = w->ctrl_index;
  t->ctrl_index2 = w->ctrl_index2;
  t->ctrl_base = w->ctrl_base;
  t->ctrl_base2 = w->ctrl_base2;
  t->w136 = w->w168;
  t->w140 = w->w172;
  std::memcpy(t->shadow, w->shadow, sizeof t->shadow);
  if (h->rec[0]) h->hdw[dev]->fifo_depth = h->rec[0]->fifo_depth;
}

GFX_ERR _i_glint_pre_init(HDL*, u16) { return GFX_OK; }
GFX_ERR _i_glint_post_init(HDL*) { return GFX_OK; }

// Device 0 of a board opened from a caller's PCI configuration image: the
// PERMEDIA 2 identification without a PCI scan.
GFX_ERR _i_glint_fill_handle(HDL* h, const u8* config) {
  if (!h || !config || !h->mbs) return GFX_ERR_NULL_HANDLE;
  if (!h->rec[0]) {
    GFX_ERR st = _i_init_hdw(h, 0, GFX_FAMILY_3D, 0);
    if (st != GFX_OK) return st;
  }
  hdw_record* r = h->rec[0];
  r->pci_address = h->mbs->entry[0].address;
  r->chip_code = _i_extract_pci_config_word(config, PCI_CFG_DEVICE_ID);
  r->chip_rev = _i_extract_pci_config_dword(config, PCI_CFG_REVISION) & 0xFF;  // the class code above it
  if (r->chip_code == GLINT_CHIP_P2 && r->chip_rev == GLINT_REV_P2A) r->chip_code = GLINT_CHIP_P2A;
  r->irq_line = _i_extract_pci_config_dword(config, PCI_CFG_INTERRUPT_LINE) & 0xFF;
  r->bus_type = GFX_BUS_PCI;
  r->family = GFX_FAMILY_3D;
  GfxOptionSet(h, GFX_OPT_GLINT_BOARD);
  return _i_glint_get_boardinfo_p2(h, 0);
}
