// S3 family: board identification (the get_boardinfo slot), the board-code
// search in the video BIOS, the remaining slots and the family's part of the
// exported hardware description.
#include <array>
#include <cstring>

#include "s_s3.h"

using namespace ks3;

namespace {

constexpr u32 kBiosPhys = 0xC0000;
constexpr u32 kBiosLength = 0x8000;
constexpr u32 kBiosWindow = 0x10000;
constexpr u32 kTagSearch = 0x500;
constexpr u32 kNameSearch = 0x3F0;
constexpr u32 kModelSearch = 0xFF0;
constexpr u16 kBoardPanel = GFX_BOARD_KORVEN_NOTE_PANEL;

// Offsets in the BIOS data block, from the start of the tag.
constexpr u32 kBlockBoard = 10, kBlockOptions = 12, kBlockMaxPclk = 14, kBlockMclk = 16, kBlockSize = 18;

template <size_t N>
struct shifted_text {
  std::array<char, N> s{};
  constexpr explicit shifted_text(const char (&t)[N]) {
    for (size_t i = 0; i + 1 < N; i++) s[i] = (char)((unsigned char)t[i] << 1);
  }
};

constexpr shifted_text kNotice1("Copyright ???? Tavo Graphics Systems, all rights.");
constexpr shifted_text kNotice2("(C) Tavo Graphics Systems ????. All rights res.");
static_assert(sizeof(kNotice1.s) == 49 + 1 && sizeof(kNotice2.s) == 47 + 1);

const char tavo[] = "TAVO";

hdw_record* rec0(HDL* h) { return h ? h->rec[0] : nullptr; }

bool boot_vga(HDL* h) { return rec0(h)->board_num == 0 && !(h->mbs && h->mbs->system_vga); }

u16 loadw(HDL* h, u32 a) { return (u16)(_i_loadb(h, a) | _i_loadb(h, a + 1) << 8); }

bool clock_ok(u32 hz, u32 lo, u32 hi) { return hz >= lo && hz <= hi; }

}  // namespace

const char tavo_mark[11] = {'\xA5', '\x5A', '\xC3', '\x3C', '\x96', '\x69', '\x0F', '\x1E', 'S', '3', 0};
const char* const s3_maker_notices[2] = {kNotice1.s.data(), kNotice2.s.data()};
const s3_board_code_row board_codes[7] = {
    {GFX_BOARD_S3_9B0, "OBVGA-9B0"}, {GFX_BOARD_S3_9C4, "OBVGA-9C4"}, {GFX_BOARD_S3_9C0, "OBVGA-9C0"},
    {GFX_BOARD_S3_9C2, "OBVGA-9C2"}, {GFX_BOARD_S3_9C6, "OBVGA-9C6"}, {GFX_BOARD_S3_9C8, "OBVGA-9C8"},
    {GFX_BOARD_S3_LAST, ""}};

// Board clocks from EEPROM or BIOS words (units of 4 kHz); a value outside
// the accepted range keeps the default the identification started with.
void _i_ks3_take_clocks(HDL* h, u16 max_pclk_units, u16 mclk_units) {
  hdw_record* r = rec0(h);
  u32 p = max_pclk_units * S3_CLOCK_UNIT_HZ, m = mclk_units * S3_CLOCK_UNIT_HZ;
  if (clock_ok(p, S3_PCLK_MIN_HZ, S3_PCLK_MAX_HZ)) r->max_pixclk = p;
  if (clock_ok(m, S3_MCLK_MIN_HZ, S3_MCLK_MAX_HZ)) r->mclk = m;
}

void _i_ks3_get_chipcode(HDL* h, u16* code, u16* rev) {
  u8 id = rd_cr(h, 0x30);
  if ((id & 0xF0) != 0xE0) {
    *rev = id & 7;
    *code = id & 0xF8;
    return;
  }
  u16 c = (u16)(rd_cr(h, 0x2D) << 8 | rd_cr(h, 0x2E));
  u16 r = rd_cr(h, 0x2F);
  if (c == S3_V968_ALIAS) c = S3_V968;
  if (c == S3_TRIO64 && (r & 0xC0) == 0x40) {
    c = S3_TRIO64VP;
    r &= 0x3F;
  }
  if (c == S3_TRIO64V2DX && (rd_cr(h, 0x6F) & 1)) c = S3_TRIO64V2GX;
  if (c == S3_VIRGE_DX && (rd_cr(h, 0x6F) & 1)) c = S3_VIRGE_GX;
  *code = c;
  *rev = r;
}

void _i_ks3_get_bustype(HDL* h, u16 chip, u16* bus) {
  out(h, S3_PORT_CRTC, 0x36);
  if (s3_in(chip, {S3_928P, S3_VIRGE_VX, S3_DUO_M5, S3_VIRGE_GX2})) {
    *bus = GFX_BUS_PCI;
    return;
  }
  static const u16 kBus[4] = {2, 3, 4, 1};
  *bus = kBus[in(h, S3_PORT_CRTC + 1) & 3];
}

void _i_ks3_ioaddr(HDL* h) {
  hdw_record* r = rec0(h);
  IO* io = h->mbs ? &h->mbs->io[r->board_num] : h->io;
  if (!io) return;
  io->dac_mask = 0x3C6;
  io->dac_read_index = 0x3C7;
  io->dac_state = 0x3C7;
  io->dac_write_index = 0x3C8;
  io->dac_data = 0x3C9;
  io->misc_read = 0x3CC;
  io->misc_write = 0x3C2;
  io->feature_read = 0x3CA;
  io->input_status1 = 0x3DA;
  io->input_status0 = 0x3C2;
  io->feature_write = 0x3DA;
  io->seq_index = 0x3C4;
  io->gc_index = 0x3CE;
  io->attr = 0x3C0;
  io->crtc_index = 0x3D4;
}

// ---- Video BIOS ------------------------------------------------------------------

GFX_ERR _i_ks3_map_bios(HDL* h, s3_bios_map* m) {
  hdw_record* r = rec0(h);
  std::memset(m, 0, sizeof *m);
  m->entry.length = kBiosLength;
  m->entry.size = kBiosWindow;
  m->entry.kind = GFX_AP_FIXED;
  m->bus.kind = 1;
  if (boot_vga(h)) {
    m->entry.phys = kBiosPhys;
    return _i_os_addr_xlate(h, &m->entry, &m->bus);
  }
  if (r->bus_type != GFX_BUS_PCI) return S3_ERR_GENERAL;
  GFX_ERR st = S3_ERR_NOT_FOUND;
  for (u32 window : {0xB0000u, 0xA0000u}) {
    m->entry.phys = window;
    m->entry.mapped = 0;
    st = _i_os_addr_xlate(h, &m->entry, &m->bus);
    if (st != GFX_OK) continue;
    out(h, S3_PORT_MISC_W, (u8)(in(h, S3_PORT_MISC_R) & ~2));
    mod_cr(h, 0x58, (u8)~0x10, 0);
    m->rom_bar = window | 1;
    _i_pci_write_long(h, r->pci_address, PCI_CFG_ROM_BASE, m->rom_bar);
    if (_i_loadb(h, m->entry.mapped) == 0x55 && _i_loadb(h, m->entry.mapped + 1) == 0xAA) return GFX_OK;
    // Not this window: ROM decoding off again and the window released.
    _i_pci_write_long(h, r->pci_address, PCI_CFG_ROM_BASE, window);
    m->rom_bar = 0;
    _i_os_addr_unmap(h, &m->entry, &m->bus);
    st = S3_ERR_NOT_FOUND;
  }
  return st;
}

// ROM decoding is switched off whenever the mapping switched it on, whatever
// the board number.
GFX_ERR _i_ks3_unmap_bios(HDL* h, s3_bios_map* m) {
  if (m->rom_bar) _i_pci_write_long(h, rec0(h)->pci_address, PCI_CFG_ROM_BASE, m->rom_bar & ~1u);
  m->rom_bar = 0;
  return _i_os_addr_unmap(h, &m->entry, &m->bus);
}

GFX_ERR _i_ks3_get_boardcode(HDL* h) {
  hdw_record* r = rec0(h);
  if (GfxOptionQuery(h, GFX_OPT_EEROM)) {
    u16 code = (u16)_i_ks3_eerom_read(h, S3_EEROM_WORD_BOARD);
    if (code < GFX_BOARD_S3_FIRST || code > GFX_BOARD_S3_LAST) return GFX_ERR_BAD_BOARDCODE;
    r->board_code = code;
    return GFX_OK;
  }
  s3_bios_map m;
  if (_i_ks3_map_bios(h, &m) != GFX_OK) return GFX_ERR_BAD_BOARDCODE;
  u32 base = m.entry.mapped;
  u32 tag = _i_search_rom_string(h, base, kTagSearch, tavo_mark, 0);
  // The block must lie whole inside the window searched.
  if (tag && tag + kBlockSize > base + kTagSearch) tag = 0;
  if (tag && (_i_search_rom_string(h, base, kTagSearch, s3_maker_notices[0], 1) ||
              _i_search_rom_string(h, base, kTagSearch, s3_maker_notices[1], 1))) {
    u16 code = loadw(h, tag + kBlockBoard);
    GFX_ERR st = GFX_OK;
    if (code < GFX_BOARD_S3_FIRST || code > GFX_BOARD_S3_LAST) {
      st = GFX_ERR_BAD_BOARDCODE;
    } else {
      r->board_code = code;
      r->eerom_flags = loadw(h, tag + kBlockOptions);
      _i_ks3_take_clocks(h, loadw(h, tag + kBlockMaxPclk), loadw(h, tag + kBlockMclk));
    }
    return st | _i_ks3_unmap_bios(h, &m);
  }
  if (r->board_num == 0 && _i_search_rom_string(h, base, kNameSearch, tavo, 0)) {
    GFX_ERR st = GFX_ERR_BAD_BOARDCODE;
    for (const s3_board_code_row* row = board_codes; row->code != 0x9FF; row++) {
      if (_i_search_rom_string(h, base, kModelSearch, row->model, 0)) {
        r->board_code = row->code;
        st = GFX_OK;
        break;
      }
    }
    return st | _i_ks3_unmap_bios(h, &m);
  }
  return GFX_ERR_BAD_BOARDCODE | _i_ks3_unmap_bios(h, &m);
}

// Copies the BIOS version text; nothing in the system asks for it.
GFX_ERR _i_ks3_get_biosversion(HDL* h, char* out) {
  if (!h || !rec0(h) || !out) return S3_ERR_GENERAL;
  out[0] = 0;
  s3_bios_map m;
  if (_i_ks3_map_bios(h, &m) != GFX_OK) return S3_ERR_NOT_FOUND;
  GFX_ERR st = _i_search_rom_version(h, m.entry.mapped, out, S3_BIOS_VERSION_SIZE) ? GFX_OK : S3_ERR_NOT_FOUND;
  return st | _i_ks3_unmap_bios(h, &m);
}

// ---- Legacy probe of ISA and local-bus boards -----------------------------------------
// Nothing in the system calls these: boards are found through PCI only.

namespace {
constexpr u8 kCr30First = 0x90, kCr30Last = 0xEF;
constexpr u8 kSetupMode = 0x10, kSetupEnable = 0x08, kOptionWake = 0x01;
constexpr u8 kSbrPark = 0x38;
}  // namespace

// An S3 chip answers on the VGA ports with a chip id in CR30 that writes
// do not change.
u32 _i_ks3_exist_win(HDL* h) {
  wr_cr(h, 0x38, S3_CR38_KEY);
  u8 id = rd_cr(h, 0x30);
  if (id < kCr30First || id > kCr30Last) return 0;
  for (u8 probe : {(u8)0x00, (u8)0xFF}) {
    wr_cr(h, 0x30, probe);
    if (rd_cr(h, 0x30) != id) return 0;
  }
  return 1;
}

// Wakes board 0 or 1 of a two-board set: setup mode with the board's
// number, the wake bit in the option port, then back to normal operation.
void _i_ks3_selectboard_kva(HDL* h, u16 board) {
  if (board > 1) return;
  out(h, S3_PORT_SETUP, (u8)(kSetupMode | board));
  out(h, S3_PORT_SETUP_OPTION, kOptionWake);
  out(h, S3_PORT_SETUP, kSetupEnable);
}

// Select callback of a board behind a board-select register: the entry's
// on or off value to its port, only when the state changes.
void _i_ks3_select_sbr(HDL* h, board_entry* e, u16 on) {
  if (!e || e->select_state == on) return;
  u8 v = on == 1 ? (u8)(e->select_values & 0xFF) : (u8)(e->select_values >> 8);
  out(h, e->select_port, v);
  e->select_state = on;
}

// Second select callback: the board-select port parked, the board switched
// through the setup ports.
void _i_ks3_select_ss(HDL* h, board_entry* e, u16 on) {
  if (!e || e->select_state == on) return;
  out(h, S3_PORT_SBR, kSbrPark);
  out(h, S3_PORT_SETUP, kSetupMode);
  out(h, S3_PORT_SETUP_OPTION, on == 1 ? kOptionWake : 0);
  out(h, S3_PORT_SETUP, kSetupEnable);
  e->select_state = on;
}

// ---- Slots ----------------------------------------------------------------------------

GFX_ERR _i_ks3_get_boardinfo(HDL* h, u16) {
  hdw_record* r = rec0(h);
  if (!r || !h->mbs) return GFX_ERR_NULL_HANDLE;
  const board_entry& e = h->mbs->entry[r->board_num];
  _i_ks3_get_chipcode(h, &r->chip_code, &r->chip_rev);
  _i_ks3_get_bustype(h, r->chip_code, &r->bus_type);
  r->pci_address = e.address;
  if (r->bus_type == GFX_BUS_PCI) r->irq_line = _i_pci_read_word(h, e.address, PCI_CFG_INTERRUPT_LINE) & 0xFF;
  _i_ks3_ioaddr(h);
  r->mclk = S3_MCLK_DEFAULT_HZ;
  r->max_pixclk = S3_PCLK_DEFAULT_HZ;

  GFX_ERR st = _i_ks3_eerom_prepare(h);
  if (st == GFX_OK) st = _i_ks3_get_boardcode(h);
  if (st != GFX_OK) {
    _i_ks3_eerom_flush(h);
    return st;
  }
  if (GfxOptionQuery(h, GFX_OPT_EEROM)) {
    _i_ks3_take_clocks(h, (u16)_i_ks3_eerom_read(h, S3_EEROM_WORD_MAXPCLK),
                       (u16)_i_ks3_eerom_read(h, S3_EEROM_WORD_MCLK));
    r->eerom_flags = (u16)_i_ks3_eerom_read(h, S3_EEROM_WORD_OPTIONS);
  }
  GFX_ERR codes = _i_ks3_get_hwcodes(h);
  _i_ks3_set_options(h);
  if (GfxOptionQuery(h, GFX_OPT_EEROM)) _i_ks3_get_eerom_timing(h);
  st = codes;
  if (st == GFX_OK) st = _i_ks3_hardware(h);
  if (st == GFX_OK) st = _i_ks3_ramsize(h);
  if (st == GFX_OK) st = _i_ks3_get_addr(h);
  if (st == GFX_OK) st = _i_ks3_get_mmio(h);
  if (r->board_code == kBoardPanel) s3w(r)->exported[S3_EXP_PANEL] = rd_cr(h, 0x37);
  // A refused board keeps no EEPROM cache (the core's destruction frees only
  // devices the option rules marked present).
  if (st != GFX_OK) _i_ks3_eerom_flush(h);
  return st;
}

GFX_ERR _i_ks3_destroy_handle(HDL* h, u16) {
  _i_ks3_eerom_flush(h);
  return GFX_OK;
}

GFX_ERR _i_ks3_pre_init(HDL*, u16) { return GFX_OK; }

GFX_ERR _i_ks3_post_init(HDL* h) {
  if (h && h->ext[2]) {
    dc_dpms_reinit_fn reinit = static_cast<dc_ext*>(h->ext[2])->dpms_reinit;
    if (reinit) reinit(h);
  }
  return GFX_OK;
}

void _i_ks3_export_hdw_family(HDL* h, u16 dev) {
  if (!h || dev >= GFX_MAX_DEVICES || !h->rec[0] || !h->hdw[dev]) return;
  const s3_words* w = s3w(h->rec[0]);
  u8* dst = reinterpret_cast<u8*>(h->hdw[dev]);
  std::memcpy(dst + 140, &w->opt18_a, 2);
  std::memcpy(dst + 142, &w->opt18_b, 2);
  std::memcpy(dst + 148, w->exported, sizeof w->exported);
}
