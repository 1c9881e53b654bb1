// S3 family: the generation slots that bracket a mode (initial, basic,
// final), the return to VGA, and the frame fit and pitch programming.
#include "gfxemit.h"
#include "gfxhw.h"
#include "gfxspec.h"
#include "s_s3.h"

namespace {

hdw_record* rec0(HDL* h) { return h->rec[0]; }
bool opt(HDL* h, u16 o) { return GfxOptionQuery(h, o) != 0; }
u16 chip(HDL* h) { return rec0(h)->chip_code; }

GFX_ERR plain(HDL* h, emit_state* s, u32 opcode) { return _i_emitcode(h, s, IC_FIRST(opcode, 1), {}); }
void cr(HDL* h, emit_state* s, u32 i, u32 v) { _i_emit_out_cr(h, s, i, v & 0xFF); }
// The & 0xFF trims inverted masks to a register's width: cr_set with bits 0x80 passes ~0x80 =
// 0xFFFFFF7F, which goes out as 0x7F.
void crm(HDL* h, emit_state* s, u32 i, u32 a, u32 x) { _i_emit_rmw_cr(h, s, i, a & 0xFF, x & 0xFF); }
void cr_set(HDL* h, emit_state* s, u32 i, u32 bits) { crm(h, s, i, ~bits, bits); }
void cr_clr(HDL* h, emit_state* s, u32 i, u32 bits) { crm(h, s, i, ~bits, 0); }
void sr(HDL* h, emit_state* s, u32 i, u32 v) { _i_emit_out_sr(h, s, i, v & 0xFF); }
void srm(HDL* h, emit_state* s, u32 i, u32 a, u32 x) { _i_emit_rmw_sr(h, s, i, a & 0xFF, x & 0xFF); }
void unlock(HDL* h, emit_state* s) { plain(h, s, OPC_UNLOCK); }
// Opens the configuration registers with the alternative CR38 key. Callers in _i_ks3_gen_basic
// finish with unlock() to put the normal keys back.
void config_unlock(HDL* h, emit_state* s) {
  cr(h, s, 0x38, S3_CR38_KEY_ALT);
  cr(h, s, 0x39, S3_CR39_KEY_CONFIG);
}

u16 aperture_index(HDL* h) { return rec0(h)->ra_index; }
// Physical address of the linear aperture, or 0 when there is no aperture table or la_index lies
// outside it.
u32 linear_base(HDL* h) {
  MEMBASES* mb = h->membases;
  return mb && rec0(h)->la_index < (u16)mb->count ? mb->entry[rec0(h)->la_index].phys : 0;
}
bool linear_is_window(HDL* h) {
  MEMBASES* mb = h->membases;
  return mb && rec0(h)->la_index < (u16)mb->count && mb->entry[rec0(h)->la_index].kind == GFX_AP_VGA_WINDOW;
}
// True for a board numbered other than 0, and for board 0 too while system_vga is set.
bool secondary(HDL* h) { return rec0(h)->board_num != 0 || (h->mbs && h->mbs->system_vga); }

bool trio64_class(u16 c) { return s3_in(c, {S3_TRIO64, S3_TRIO64VP, S3_TRIO64V2DX}); }
bool virge_family(u16 c) {
  return s3_in(c, {S3_VIRGE, S3_VIRGE_VX, S3_VIRGE_DX, S3_VIRGE_GX, S3_VIRGE_GX2, S3_DUO_M5});
}

// CR40 for an enhanced mode. For the chips listed, bit 0 is set here and clear in cr40_vga, for
// example 0x59 against 0x58 on a local-bus 928; the two methods must be kept in step.
u8 cr40_basic(u16 c, bool vlb) {
  if (c == S3_805I) return 0x09;
  if (c == S3_928) return vlb ? 0x59 : 0x09;
  if (s3_in(c, {S3_928P, S3_VIRGE_GX2, S3_DUO_M5})) return 0x01;
  if (s3_in(c, {S3_V864, S3_V964, S3_V866, S3_V868, S3_V968})) return vlb ? 0xD1 : 0x01;
  if (s3_in(c, {S3_TRIO32, S3_TRIO64, S3_TRIO64VP, S3_TRIO64V2DX, S3_VIRGE, S3_VIRGE_VX, S3_VIRGE_DX, S3_VIRGE_GX}))
    return vlb ? 0xF1 : 0x01;
  return 0x00;
}

u8 cr40_vga(u16 c, bool vlb) {
  if (c == S3_805I) return 0x08;
  if (c == S3_928) return vlb ? 0x58 : 0x08;
  if (s3_in(c, {S3_V864, S3_V964, S3_V866, S3_V868, S3_V968, S3_TRIO32, S3_TRIO64, S3_TRIO64VP, S3_TRIO64V2DX,
                S3_VIRGE, S3_VIRGE_VX, S3_VIRGE_DX, S3_VIRGE_GX}))
    return vlb ? 0xD0 : 0x00;
  return 0x00;
}

// The chips listed keep the low two bits of SR0D, while the others have the register zeroed. SR8
// must hold its key at this point, so both callers write the key before and clear it after.
void sr0d(HDL* h, emit_state* s) {
  if (s3_in(chip(h), {S3_TRIO64, S3_TRIO64VP, S3_TRIO64V2DX, S3_VIRGE, S3_VIRGE_DX, S3_VIRGE_GX, S3_VIRGE_GX2,
                      S3_VIRGE_VX, S3_DUO_M5}))
    srm(h, s, 0x0D, 0x03, 0);
  else
    sr(h, s, 0x0D, 0);
}

// Emits one block write to consecutive CRTC registers: first = 0x31 with count 12 covers CR31 to
// CR3C. The data port is the index port plus one, and the standard index port stands in when the
// handle gives none.
void block(HDL* h, emit_state* s, u8 first, const u8* values, u32 count) {
  u32 idx = h->io ? h->io->crtc_index : S3_PORT_CRTC;
  if (!idx) idx = S3_PORT_CRTC;
  _i_emitcode(h, s, IC_FIRST(OPC_OUT_IDX_BLOCK, 0),
              {emit_lo(count), emit_hi(first), emit_word(idx), emit_word(idx + 1), emit_bytes(values)});
}

const u8 vga_tbl_cr_31[12] = {0x85, 0x00, 0x00, 0x00, 0x00, 0x19, 0x2F, 0x6B, 0xA8, 0x85, 0x5A, 0x10};
const u8 vga_tbl_cr_42[16] = {0x02, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFC, 0xFF,
                              0x00, 0x00, 0x1F, 0xFF, 0xFF, 0xDF, 0x00, 0x00};
const u8 vga_tbl_cr_53[24] = {0x00, 0x78, 0x00, 0x00, 0x00, 0x40, 0x00, 0x0A, 0x00, 0x01, 0x00, 0x00,
                              0x00, 0x07, 0x80, 0xA1, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFC, 0x00, 0x00};
const u8* const vga_tbl_cr_53_trio64 = vga_tbl_cr_53;  // its first 18 values
const u8 vga_tbl_cr_66_trio64[5] = {0x00, 0x00, 0xFC, 0x00, 0x00};

u32 bytes_pp(const mode_spec* m) { return m->bpp / 8u; }

}  // namespace

// ---- Engine, screen clear, palette ------------------------------------------------------

void _i_ks3_emit_reset_ge(HDL* h, emit_state* s) {
  // Emits nothing for the ViRGE family. The two branches below are the same sequence, once through
  // the aperture and once through I/O ports: reset, wait for the busy bit 0x200 to clear, enable.
  if (opt(h, GFX_OPT_S3_VIRGE)) return;
  if (opt(h, GFX_OPT_S3_MMIO)) {
    _i_emit_write_word(h, s, aperture_index(h), 0x42E8, 0x800F);
    _i_emit_wait_mmio_word(h, s, aperture_index(h), 0x9AE8, 0x200, 0);
    _i_emit_write_word(h, s, aperture_index(h), 0x42E8, 0x400F);
  } else {
    _i_emit_out_word(h, s, 0x42E8, 0x800F);
    _i_emit_wait_word(h, s, 0x9AE8, 0x200, 0);
    _i_emit_out_word(h, s, 0x42E8, 0x400F);
  }
}

void _i_ks3_gen_init_engine(HDL* h, emit_state* s, mode_spec* m) {
  u16 a = aperture_index(h);
  if (opt(h, GFX_OPT_S3_VIRGE)) {
    // The stride in bytes goes into both halves of the register: 1024 pixels at 16 bits is 2048 =
    // 0x800, written as 0x08000800. frame_width must already hold the fitted pitch, and a stride
    // has to fit in 16 bits.
    u32 st = bytes_pp(m) * m->frame_width;
    _i_emit_write_dword(h, s, a, 0xA4D4, 0);
    _i_emit_write_dword(h, s, a, 0xA4D8, 0);
    _i_emit_write_dword(h, s, a, 0xA4E4, st * 0x10001u);
  } else if (opt(h, GFX_OPT_S3_MMIO)) {
    _i_ks3_emit_reset_ge(h, s);
    for (u32 off : {0xAAE8u, 0xAAE8u, 0xAEE8u, 0xAEE8u}) _i_emit_write_word(h, s, a, off, 0xFFFF);
    _i_emit_write_word(h, s, a, 0xB2E8, 0);
    _i_emit_write_word(h, s, a, 0xB2E8, 0);
    _i_emit_write_word(h, s, a, 0xB6E8, 7);
    _i_emit_write_word(h, s, a, 0xBAE8, 0x27);
    // The top four bits of a word written to 0xBEE8 select an internal register and the rest is
    // its value. 0x1000 and 0x2000 put the top and left clip edges at 0, while 0x3FFF and 0x4FFF
    // push bottom and right to the maximum.
    for (u32 v : {0x1000u, 0x2000u, 0x3FFFu, 0x4FFFu, 0xA000u}) _i_emit_write_word(h, s, a, 0xBEE8, v);
  } else {
    plain(h, s, OPC_INIT_8514);
  }
  // The last engine write goes by port on the 928 and without the MMIO option, otherwise through
  // the aperture; a ViRGE with the MMIO option gets none.
  if (chip(h) == S3_928)
    _i_emit_out_word(h, s, 0xBEE8, 0xE040);
  else if (!opt(h, GFX_OPT_S3_MMIO))
    _i_emit_out_word(h, s, 0xBEE8, 0xE000);
  else if (!opt(h, GFX_OPT_S3_VIRGE))
    _i_emit_write_word(h, s, a, 0xBEE8, 0xE000);
}

void _i_ks3_gen_clear_screen(HDL* h, emit_state* s, mode_spec* m) {
  u16 a = aperture_index(h);
  if (opt(h, GFX_OPT_S3_VIRGE)) {
    // The engine must report ready before its registers are loaded.
    _i_emit_wait_mmio_dword(h, s, a, 0x8504, 0x2000, 0x2000);
    // The command at 0xA500 is issued again after 0xA4D8 moves to 0x00200000, so the second fill
    // works from that base.
    const u32 seq[][2] = {{0xA500, 0x78000000}, {0xA504, 0x07FF0400}, {0xA4E4, 0x08000800}, {0xA50C, 0},
                          {0xA500, 0x06000120}, {0xA4D8, 0x00200000}, {0xA500, 0x06000120}};
    for (const auto& w : seq) _i_emit_write_dword(h, s, a, w[0], w[1]);
    // The fill used its own stride and base, so the mode's stride and a base of 0 have to be put
    // back for later drawing.
    _i_emit_write_dword(h, s, a, 0xA4E4, bytes_pp(m) * m->frame_width * 0x10001u);
    _i_emit_write_dword(h, s, a, 0xA4D8, 0);
  } else if (opt(h, GFX_OPT_S3_MMIO)) {
    _i_emit_write_word(h, s, a, 0xA6E8, 0);
    _i_emit_write_word(h, s, a, 0xA6E8, 0);
    _i_emit_write_word(h, s, a, 0x82E8, 0);
    _i_emit_write_word(h, s, a, 0x86E8, 0);
    // The engine takes sizes less one: a 1024 by 768 frame gives 1023 and 767. The height shares
    // its word with the register number in the top four bits, and the 4096-line cap in
    // _i_ks3_get_valid_frame keeps it at 0x0FFF or below, so register 0 stays selected.
    _i_emit_write_word(h, s, a, 0x96E8, (u32)(m->frame_width - 1) & 0xFFFF);
    _i_emit_write_word(h, s, a, 0xBEE8, (u32)(m->frame_height - 1) & 0xFFFF);
    _i_emit_write_word(h, s, a, 0x9AE8, 0x40B3);
    _i_emit_wait_mmio_word(h, s, a, 0x9AE8, 0x200, 0);
  } else {
    plain(h, s, OPC_CLEAR_SCREEN);
  }
}

void _i_ks3_gen_load_palette(HDL* h, emit_state* s, mode_spec* m) {
  // The ramp is loaded for colour modes above GFX_CM_8_8 on a DAC with the ramp option; other
  // cases get the ordinary palette.
  plain(h, s, m->colormode > GFX_CM_8_8 && opt(h, GFX_OPT_DAC_RAMP) ? OPC_LOAD_RAMP : OPC_LOAD_PLT);
}

// ---- Slots ----------------------------------------------------------------------------------

GFX_ERR _i_ks3_gen_initial(HDL* h, u16, emit_state* s, mode_spec*) { return plain(h, s, OPC_FIND_ADDR); }

// Emits the part of the program that precedes the mode's timing: unlocking, chip start-up, the
// linear aperture, then board and chip special cases. Later steps change bits set by earlier ones,
// in CR53, CR58 and CR5C among others, so the order matters.
GFX_ERR _i_ks3_gen_basic(HDL* h, u16, emit_state* s, mode_spec* m) {
  hdw_record* r = rec0(h);
  u16 c = r->chip_code;
  bool vlb = r->bus_type == 3;
  unlock(h, s);
  // Keeps the low two bits of the miscellaneous output register, which choose the CRTC port
  // address and enable video memory, and replaces the others.
  _i_emit_rmw_byte(h, s, S3_PORT_MISC_R, S3_PORT_MISC_W, 0x03, 0xEC);
  cr(h, s, 0x40, cr40_basic(c, vlb));
  plain(h, s, OPC_INIT_CHIP);
  sr(h, s, 0x08, S3_SR8_KEY);
  sr0d(h, s);
  // Has to stay between the SR8 key and the write of 0 to SR8, so that the panel code runs with
  // the extended sequencer registers open.
  if (c == S3_DUO_M5 && (m->flags & GFX_MODE_FLAT_PANEL)) _i_ks3_gen_basic_panel(h, s, m);
  sr(h, s, 0x08, 0);
  u32 base = linear_base(h);
  // The top 16 address bits go out in two bytes: a base of 0xFD800000 gives CR59 = 0xFD and CR5A =
  // 0x80, the helper cutting each value to 8 bits.
  cr(h, s, 0x59, base >> 24);
  cr(h, s, 0x5A, base >> 16);
  if (c == S3_928 && vlb) cr(h, s, 0x48, 8);
  if (secondary(h)) {
    config_unlock(h, s);
    bool b930 = r->board_code == GFX_BOARD_KORVEN_30 && r->dac_code != S3_DAC_SDAC && r->dac_code != S3_DAC_ICS5342;
    if (b930 || s3_in(c, {S3_TRIO32, S3_TRIO64, S3_TRIO64VP, S3_TRIO64V2DX, S3_V864, S3_V964, S3_V866, S3_V868,
                          S3_V968})) {
      cr(h, s, 0x68, 0xAC);
      crm(h, s, 0x36, ~0x0Cu, 0x08);
    }
    unlock(h, s);
  }
  if (s3_in(r->board_code, {GFX_BOARD_KORVEN_20, GFX_BOARD_KORVEN_24_PRO})) {
    cr_set(h, s, 0x42, 0x04);
    cr_set(h, s, 0x5C, 0x10);
    cr_set(h, s, 0x53, 0x20);
    cr_set(h, s, 0x45, 0x20);
    cr_set(h, s, 0x55, 0x28);
    cr_set(h, s, 0x65, 0x40);
  }
  if (s3_in(r->board_code, {GFX_BOARD_COMBI_980, GFX_BOARD_COMBI_981, GFX_BOARD_COMBI_982})) {
    cr_clr(h, s, 0x5C, 0x80);
    cr_set(h, s, 0x50, 0x04);
    if (secondary(h)) {
      config_unlock(h, s);
      crm(h, s, 0x68, ~0x0Cu, 0x0C);
      cr_set(h, s, 0x37, 0x08);
      unlock(h, s);
    }
  }
  if (c == S3_VIRGE_VX && r->chip_rev >= 2) {
    config_unlock(h, s);
    crm(h, s, 0x36, ~0x0Cu, 0);
    unlock(h, s);
    cr(h, s, 0x80, 0xFF);
  }
  if (c == S3_VIRGE_DX) crm(h, s, 0x80, 0x1C, 0);
  if (s3_in(c, {S3_TRIO64V2DX, S3_TRIO64V2GX, S3_VIRGE_DX, S3_VIRGE_GX, S3_VIRGE_GX2, S3_DUO_M5})) {
    // In bits, so that 4 bits per pixel gives a whole number of 8-byte units.
    i32 v = (i32)((u32)m->bpp * m->xres) / 64 - 1;
    // Line length in 8-byte units less one: 1280 pixels at 32 bits is 40960 / 64 - 1 = 639 =
    // 0x27F, so CR91 gets 0x7F and CR90 gets 0x02 with bit 7 added, 0x82.
    cr(h, s, 0x91, (u32)v & 0xFF);
    cr(h, s, 0x90, ((u32)v >> 8) | 0x80);
  }
  bool cr53_done = true;
  if (s3_in(c, {S3_805I, S3_928, S3_928P, S3_V864, S3_V964, S3_TRIO32, S3_TRIO64}))
    cr_set(h, s, 0x53, 0x10);
  else if (s3_in(c, {S3_VIRGE, S3_VIRGE_DX, S3_VIRGE_GX, S3_VIRGE_GX2, S3_VIRGE_VX, S3_TRIO64VP, S3_TRIO64V2DX,
                     S3_DUO_M5}))
    crm(h, s, 0x53, ~0x18u, 0x08);
  else if (s3_in(c, {S3_V866, S3_V868, S3_V968}))
    crm(h, s, 0x53, ~0x18u, 0x18);
  else
    cr53_done = false;
  // Linear addressing is switched on for chips whose CR53 was set up above, unless the banked
  // option asks for the VGA window.
  if (cr53_done && !opt(h, GFX_OPT_S3_BANKED)) cr_set(h, s, 0x58, 0x10);
  if (!linear_is_window(h)) crm(h, s, 0x58, ~0x03u, 0x03);
  return GFX_OK;
}

GFX_ERR _i_ks3_gen_final(HDL* h, u16, emit_state* s, mode_spec* m) {
  u16 c = chip(h);
  _i_ks3_gen_init_engine(h, s, m);
  if (!(m->flags & GFX_MODE_NO_CLEAR)) _i_ks3_gen_clear_screen(h, s, m);
  if (!(m->flags & GFX_MODE_NO_PALETTE)) _i_ks3_gen_load_palette(h, s, m);
  // CR17 bit 7 starts the sync signals and clearing SR1 bit 5 turns the picture on. Both come
  // after the clear and the palette load, so stale memory is not displayed.
  cr_set(h, s, 0x17, 0x80);
  srm(h, s, 0x01, ~0x20u, 0);
  _i_emit_delay(h, s, 2000);
  if (virge_family(c)) _i_ks3_stream_proc_virge_init(h, s, m);
  if (c == S3_VIRGE_VX) {
    crm(h, s, 0x67, ~0x0Cu, 0);
    if (m->bpp != 24) cr_set(h, s, 0x54, 0x80);
  }
  _i_emit_delay(h, s, 1000);
  if (c == S3_VIRGE_VX) {
    // CR67 takes a first value, a delay, then the final one. At 8 bits, 100 MHz gives 0x50 then
    // 0x02, and 160 MHz gives 0x50 then 0x12. Modes with no match leave first at 0 and skip the
    // writes.
    bool low = m->timing.pixel_clock <= 135000000u;
    u32 first = 0, last = 0;
    if (m->bpp == 8) first = 0x50, last = low ? 0x02 : 0x12;
    else if (m->colormode == GFX_CM_16_555) first = 0x52, last = low ? 0x22 : 0x32;
    else if (m->colormode == GFX_CM_16_565) first = 0x52, last = low ? 0x42 : 0x52;
    if (first) {
      cr(h, s, 0x67, first);
      _i_emit_delay(h, s, 5000);
      cr(h, s, 0x67, last);
    }
  }
  return GFX_OK;
}

void _i_ks3_stream_proc_virge_init(HDL* h, emit_state* s, mode_spec* m) {
  u16 a = aperture_index(h), c = chip(h);
  _i_emit_write_dword(h, s, a, 0xA4F0, 0);
  _i_emit_write_dword(h, s, a, 0xA4F4, 0xFF);
  _i_emit_write_dword(h, s, a, 0xA4E8, 0xFFFFFFFF);
  _i_emit_write_dword(h, s, a, 0xA4EC, 0xFFFFFFFF);
  if (m->colormode == GFX_CM_24_888) {
    u32 st = bytes_pp(m) * m->frame_width;
    // Double scanning shows each line twice, so the window height counts 2 * yres.
    u32 y = (m->scan & 1) ? 2u * m->yres : m->yres;
    // Width less one in the high half, height in the low half: 640 by 480 gives 0x027F01E0.
    u32 w = ((u32)(m->xres - 1) << 16) | y;
    crm(h, s, 0x67, ~0x0Cu, 0x0C);
    // Waiting for the retrace bit to go low and then high catches the start of a vertical retrace
    // instead of joining one already under way.
    _i_emit_wait_byte(h, s, S3_PORT_STATUS1, 8, 0);
    _i_emit_wait_byte(h, s, S3_PORT_STATUS1, 8, 8);
    const u32 seq[][2] = {{0x8184, 0x10000000}, {0x8190, 0x06000000}, {0x8194, 0}, {0x8198, 0}, {0x81A0, 0x01000000},
                          {0x81C0, 0}, {0x81C4, 0}, {0x81D0, 0}, {0x81D4, 0}, {0x81D8, st}, {0x81CC, 0}, {0x81E0, 0},
                          {0x81E4, 0}, {0x81E8, 0}, {0x81DC, 0}, {0x81F0, 0x00010001}, {0x81F4, w},
                          {0x81F8, 0xFFFFFFFF}, {0x81FC, 0}, {0x8180, 0x06000000}, {0x81C8, st}};
    for (const auto& v : seq) _i_emit_write_dword(h, s, a, v[0], v[1]);
  }
  _i_emit_write_dword(h, s, a, 0x8208, s3_in(c, {S3_VIRGE_GX, S3_VIRGE_GX2, S3_VIRGE_DX}) ? 0x4010 : 0x2010);
  if (s3_in(c, {S3_VIRGE_VX, S3_VIRGE_DX})) {
    _i_emit_write_dword(h, s, a, 0x8204, 0x00000405);
    _i_emit_write_dword(h, s, a, 0x820C, 0x08080708);
  } else if (s3_in(c, {S3_VIRGE_GX, S3_VIRGE_GX2})) {
    _i_emit_write_dword(h, s, a, 0x8204, 0x80000405);
    _i_emit_write_dword(h, s, a, 0x820C, 0x08080708);
  } else {
    _i_emit_write_dword(h, s, a, 0x8204, 0x00000404);
    _i_emit_write_dword(h, s, a, 0x820C, 0x08081008);
  }
  // Whole MHz, rounded down: 25.175 MHz becomes 25, which is not below the first b67 limit of 25
  // and so takes the second step.
  u32 f = m->timing.pixel_clock / 1000000u;
  static const u32 b34[] = {40, 55, 75, 92, 110, 130, 150, 170};
  static const u32 b67[] = {25, 31, 38, 45, 57, 65, 75, 85, 90, 95, 100, 105};
  static const u32 b8[] = {28, 32, 38, 45, 52, 60, 68, 73, 77, 80};
  // Walks the rising limits and adds 0x1000 for each one that f has reached. At 65 MHz with b67,
  // six limits are reached, giving 0x3000 + 0x6000 = 0x9000. Past the last b67 or b8 limit the
  // result is 0xF000. The limits must stay sorted.
  auto pick = [f](const u32* b, u32 n, u32 first) {
    for (u32 i = 0; i < n; i++)
      if (f < b[i]) return first + 0x1000 * i;
    return first + 0x1000 * n;
  };
  u32 v = 0;
  if (m->colormode == GFX_CM_8_6 || m->colormode == GFX_CM_8_8) v = pick(b34, 8, 0x3000);
  else if (m->colormode == GFX_CM_16_555 || m->colormode == GFX_CM_16_565) v = pick(b67, 12, 0x3000);
  else if (m->colormode == GFX_CM_24_888) v = pick(b8, 10, 0x5000);
  _i_emit_write_dword(h, s, a, 0x8200, v);
}

GFX_ERR _i_ks3_gen_vga(HDL* h, u16 dev, emit_state* s, mode_spec* m) {
  hdw_record* r = rec0(h);
  u16 c = r->chip_code;
  unlock(h, s);
  if (!opt(h, GFX_OPT_S3_MMIO)) {
    // CR40 bit 0 has to be on before the enhanced port is written; the cr40_vga write at the end
    // turns it off again.
    cr_set(h, s, 0x40, 0x01);
    _i_emit_out_word(h, s, S3_PORT_ADVFUNC, 0x8A);
  } else if (c == S3_TRIO64VP || c == S3_TRIO64V2DX) {
    cr_clr(h, s, 0x66, 0x01);
  } else {
    _i_emit_write_word(h, s, aperture_index(h), 0x850C, 0x8A);
  }
  _i_ks3_emit_reset_ge(h, s);
  _i_ks3_gen_palette_vga(h, dev, s, m);
  block(h, s, 0x31, vga_tbl_cr_31, 12);
  block(h, s, 0x42, vga_tbl_cr_42, 16);
  if (trio64_class(c)) {
    // Covers CR53 to CR64, and the next block CR66 to CR6A, so CR65 is left alone.
    block(h, s, 0x53, vga_tbl_cr_53_trio64, 18);
    block(h, s, 0x66, vga_tbl_cr_66_trio64, 5);
    if (r->chip_rev == 0x14 || c == S3_TRIO64V2DX) cr(h, s, 0x60, 0x0F);
  } else if (s3_in(c, {S3_VIRGE, S3_VIRGE_DX, S3_VIRGE_GX, S3_VIRGE_GX2, S3_DUO_M5})) {
    // Split in two to leave out CR59 and CR5A, which hold the linear aperture address. The second
    // block starts at table offset 8 and its 10 values end at CR64.
    block(h, s, 0x53, vga_tbl_cr_53_trio64, 6);
    block(h, s, 0x5B, vga_tbl_cr_53_trio64 + (0x5B - 0x53), 0x64 - 0x5B + 1);
    block(h, s, 0x66, vga_tbl_cr_66_trio64, 5);
  } else {
    block(h, s, 0x53, vga_tbl_cr_53, 24);
  }
  sr(h, s, 0x08, S3_SR8_KEY);
  sr0d(h, s);
  sr(h, s, 0x08, 0);
  cr(h, s, 0x6D, 0);
  if (s3_in(c, {S3_V866, S3_V868, S3_V968})) cr(h, s, 0x60, r->chip_rev < 2 ? 0x07 : 0x11);
  // Comes last because the engine reset and the earlier port writes still need the enhanced
  // registers.
  cr(h, s, 0x40, cr40_vga(c, r->bus_type == 3));
  return GFX_OK;
}

GFX_ERR _i_ks3_gen_vga_fixup(HDL*, u16, emit_state*, mode_spec*) { return GFX_OK; }

// ---- Frame fit ------------------------------------------------------------------------------

namespace {

struct frame_row {
  u16 mask, pitch;
};
// One mask bit stands for one pitch. The row with mask 0 ends the search loop, so it must stay
// last.
const frame_row frames[] = {{0x80, 2048}, {0x40, 1600}, {0x20, 1280}, {0x10, 1152}, {0x08, 1024},
                            {0x04, 800},  {0x02, 640},  {0x01, 512},  {0, 0}};

u16 board_mask(HDL* h, const mode_spec* m) {
  hdw_record* r = rec0(h);
  // The default allows every pitch in the table except 512. The tests below mostly clear bits to
  // take pitches away, and several can apply to one mode.
  u16 mask = 0xFE, b = r->board_code;
  u32 y = m->yres, x = m->xres, bpp = m->bpp, f = m->clock, rev = r->chip_rev;
  if (s3_in(b, {GFX_BOARD_KORVEN_10, GFX_BOARD_KORVEN_12, GFX_BOARD_S3_914})) {
    // The limits add up: 1024 lines start from 0xDE, then lose 0x10 and 0x40, leaving 0x8E, that
    // is 2048, 1024, 800 and 640.
    if (y > 819) mask = 0xDE;
    if (y > 910) mask &= ~0x10;
    if (y > 655) mask &= ~0x40;
    if (rev < 4 && (b == GFX_BOARD_KORVEN_10 || b == GFX_BOARD_KORVEN_12)) mask &= ~0x50;
  } else if (b == GFX_BOARD_S3_91A) {
    mask = 0xBE;
  } else if (b == GFX_BOARD_KORVEN_20) {
    if (rev < 4) {
      mask = 0xAE;
      if (bpp == 16 || bpp == 32) mask &= 0xD9;
    }
  } else if (b == GFX_BOARD_KORVEN_24_PRO) {
    if (bpp > 8 && f > 120000000u) mask = 0x88;
    if (bpp > 16 && f > 60000000u) mask = 0x88;
    if (rev < 4) mask &= 0xAF;
  } else if (s3_in(b, {GFX_BOARD_KORVEN_30, GFX_BOARD_KORVEN_32, GFX_BOARD_KORVEN_32_PLUS, GFX_BOARD_KORVEN_34,
                       GFX_BOARD_S3_935, GFX_BOARD_S3_936, GFX_BOARD_S3_937, GFX_BOARD_S3_93A})) {
    if (bpp > 16) mask = 0x7E;
  } else if (s3_in(b, {GFX_BOARD_S3_934, GFX_BOARD_S3_938, GFX_BOARD_S3_939, GFX_BOARD_KORVEN_NOTE_PANEL,
                       GFX_BOARD_S3_93C, GFX_BOARD_S3_96C})) {
    if (bpp > 8) mask = 0x7E;
    if (bpp > 16) mask &= ~0x40;
    mask |= 0x01;
  } else if (s3_in(b, {GFX_BOARD_KORVEN_40, GFX_BOARD_KORVEN_44, GFX_BOARD_KORVEN_44_PRO, GFX_BOARD_S3_943,
                       GFX_BOARD_COMBI_980, GFX_BOARD_COMBI_982})) {
    // At a low clock this leaves 2048 and 1024, and at 32 bits the next test removes 2048 as well.
    if (f < 30000000u) mask = 0x88;
    if (bpp == 32) mask &= ~0x80;
    if (x == 1600 && y == 1000 && bpp > 8) mask &= ~0x40;
  } else if (s3_in(b, {GFX_BOARD_S3_948, GFX_BOARD_S3_94A, GFX_BOARD_S3_94B, GFX_BOARD_COMBI_981})) {
    if (b == GFX_BOARD_S3_948 || b == GFX_BOARD_S3_94A) {
      if (bpp == 8) mask = 0x8A;
    }
    if (f < 30000000u) mask &= 0x89;
    if (bpp == 32) mask &= ~0x80;
    if (m->pages > 1) {
      if (bpp == 8) mask &= 0x89;
      if (bpp == 16) mask &= 0xF9;
    }
  } else if (s3_in(b, {GFX_BOARD_KORVEN_V3_PLUS, GFX_BOARD_KORVEN_V3_PLUS_PRO, GFX_BOARD_KORVEN_STUDIO_V,
                       GFX_BOARD_KORVEN_STUDIO_V2, GFX_BOARD_S3_964, GFX_BOARD_S3_96A})) {
    mask = 0xFF;
  } else if (b == GFX_BOARD_S3_9B0) {
    mask = rev < 2 ? 0xAE : 0xBE;
  }
  return mask;
}

}  // namespace

// Fits a frame for chips with fixed pitches. The requested pitch comes in through *pitch; on
// success both outputs are set and 1 is returned, and on failure they are left untouched.
u32 _i_ks3_get_valid_frame(HDL* h, mode_spec* m, u16* pitch, u16* lines) {
  u32 c = *pitch;
  if (m->bpp == 4) {
    c = 2048;
  } else {
    for (u32 p : {512u, 640u, 800u, 1024u, 1152u, 1280u, 1600u, 2048u})
      if (c <= p) {
        c = p;
        break;
      }
  }
  u16 mask = board_mask(h, m);
  u32 q = 0;
  // Picks the smallest pitch that the board allows and that is no less than c. A request of 1100
  // becomes 1152, or 1280 when bit 0x10 is masked out. Above 2048 no row fits and q stays 0.
  for (const frame_row* row = frames; row->mask; row++)
    if ((mask & row->mask) && row->pitch >= c && (q == 0 || row->pitch < q)) q = row->pitch;
  if (!q || !m->bpp) return 0;
  // mem_size is in kilobytes, and 8192 turns it into bits: 1024 KB at pitch 1024 and 8 bits gives
  // 8388608 / 1024 / 8 = 1024 lines.
  u32 n = (rec0(h)->mem_size * 8192u / q) / m->bpp;
  if (n > 4096) n = 4096;
  u32 pages = m->pages ? m->pages : 1;
  n /= pages;
  // With several pages, four lines per page are held back when the pitch is not a multiple of 1024
  // or the reserve option is set; the test keeps the subtraction from going below zero.
  if (pages > 1 && (q % 1024 || opt(h, GFX_OPT_S3_PAGE_RESERVE))) n = n >= 4 ? n - 4 : 0;
  if (q < m->xres || n < m->yres) return 0;
  *pitch = (u16)q;
  *lines = (u16)n;
  return 1;
}

GFX_ERR _i_ks3_get_valid_frame_virge(HDL* h, mode_spec* m, u16* pitch, u16* lines) {
  hdw_record* r = rec0(h);
  // n starts at 0, so a VX board that matches no case below gets 0 lines, which _i_ks3_spec_frame
  // then rejects as fewer than yres.
  u32 p = *pitch, b = m->bpp, n = 0;
  if (!p || !b) return GFX_ERR_BAD_FRAME;
  // The CRTC offset holds 10 bits of 8-byte units: a longer line cannot be scanned.
  if (p * b / 64 >= 1024) return GFX_ERR_BAD_FRAME;
  GFX_ERR st = GFX_OK;
  if (r->chip_code == S3_VIRGE_VX) {
    if (s3_in(r->board_code, {GFX_BOARD_KORVEN_V3_PLUS, GFX_BOARD_KORVEN_V3_PLUS_PRO}))
      n = (r->mem_size * 8192u / p) / b;
    else if (r->board_code == GFX_BOARD_KORVEN_STUDIO_V) n = 0x1000000u / p / b;
    else if (r->board_code == GFX_BOARD_KORVEN_STUDIO_V2) n = 0x2000000u / p / b;
    else if (r->board_code == GFX_BOARD_S3_964) n = 0x4000000u / p / b;
  } else {
    n = (r->mem_size * 8192u / p) / b;
    if (n > 4096) n = 4096;
    if (r->chip_code == S3_VIRGE && r->mem_size == 1024) st = GFX_ERR_BAD_FRAME;
  }
  *lines = (u16)(n / (m->pages ? m->pages : 1));
  return st;
}

GFX_ERR _i_ks3_spec_frame(HDL* h, u16 dev, mode_spec* m) {
  if (!h || !rec0(h)) return GFX_ERR_NULL_HANDLE;
  // A colour mode the RAMDAC has no pixel format for is refused here, where
  // the mode is made, not first when its program is generated (0: none
  // chosen yet, the frame is fitted by the depth alone).
  if (m->colormode && !_i_ks3_plt_has_colormode(h, m->colormode)) return GFX_ERR_BAD_COLORMODE;
  // A page count of 0 means one page, and the fitting and the retry below rely on it being at
  // least 1.
  if (m->pages == 0) m->pages = 1;
  GFX_ERR result = GFX_ERR_BAD_FRAME;
  bool virge = virge_family(chip(h));
  u16 pitch = 0, lines = 0;
  if (m->frame_width) {
    if (virge) {
      u32 p = m->frame_width > m->xres ? m->frame_width : m->xres;
      // Rounds the pitch up to a multiple of 16 pixels: 1366 becomes 1376.
      pitch = (u16)((p + 15) & ~15u);
      result = _i_ks3_get_valid_frame_virge(h, m, &pitch, &lines);
      if (result == GFX_OK && lines < m->yres) result = GFX_ERR_BAD_FRAME;
    } else {
      pitch = m->frame_width > m->xres ? m->frame_width : m->xres;
      u16 want = m->frame_width;
      // A pitch other than the one the caller asked for still succeeds, but with a warning.
      if (_i_ks3_get_valid_frame(h, m, &pitch, &lines)) result = pitch == want ? GFX_OK : GFX_WARN_SPEC_MODIFIED;
    }
  } else if (virge) {
    pitch = m->xres;
    result = _i_ks3_get_valid_frame_virge(h, m, &pitch, &lines);
    if (result == GFX_OK && lines < m->yres) result = GFX_ERR_BAD_FRAME;
  } else {
    // With no width given, 1024 is tried first, then 2048, then the visible width. A pitch below
    // xres is refused by the fit, so a 1280 mode moves past 1024, and it reaches its own width if
    // 2048 fails.
    for (u16 p : {(u16)1024, (u16)2048, m->xres}) {
      pitch = p;
      if (_i_ks3_get_valid_frame(h, m, &pitch, &lines)) {
        result = GFX_OK;
        break;
      }
    }
  }
  // A mode that does not fit with several pages is tried again with one. The recursion goes one
  // level deep because pages is then 1, and the lowered count stays in m, so a fit is reported as
  // modified.
  if (result != GFX_OK && result != GFX_WARN_SPEC_MODIFIED && m->pages > 1) {
    m->pages = 1;
    GFX_ERR again = _i_ks3_spec_frame(h, dev, m);
    return again == GFX_OK ? GFX_WARN_SPEC_MODIFIED : again;
  }
  m->frame_width = pitch;
  m->frame_height = lines;
  return result;
}

GFX_ERR _i_ks3_gen_frame(HDL* h, u16, emit_state* s, mode_spec* m) {
  u16 c = chip(h), b = rec0(h)->board_code;
  // w is the line length in 8-byte units.
  u32 p = m->frame_width, bpp = m->bpp, w = (p * bpp) / 64;
  if (virge_family(c)) {
    // Moves bits 8 and 9 of w to bits 4 and 5 of CR51: 1280 pixels at 32 bits is 640 = 0x280,
    // giving 0x20.
    cr(h, s, 0x51, (w >> 4) & 0x30);
    if (c != S3_VIRGE_VX) cr_set(h, s, 0x66, 0x01);
    return GFX_OK;
  }
  GFX_ERR st = GFX_OK;
  if (p > 2047 || bpp < 8) cr_set(h, s, 0x31, 0x02);
  // The extra CR51 bit applies to two boards, and there only to the pitches 1024 and 2048; the
  // other cases clear it.
  u32 e = (b == GFX_BOARD_KORVEN_20 || b == GFX_BOARD_KORVEN_24_PRO) ? 0x40 : 0, code = 0;
  switch (p) {
    case 640: code = 0x40, e = 0; break;
    case 800: code = 0x80, e = 0; break;
    case 1024: code = 0x00; break;
    case 1152: code = 0x01, e = 0; break;
    case 1280: code = 0xC0, e = 0; break;
    case 1600: code = 0x81, e = 0; break;
    case 2048: code = 0x00; break;
    // The error is returned at the end, yet the registers below are still emitted, with code 0.
    default: st = GFX_ERR_BAD_FRAME; break;
  }
  u32 len = bpp == 16 ? 0x10 : bpp == 24 ? 0x20 : bpp == 32 ? 0x30 : 0;
  // Bits 1 to 3 of CR50 are kept while the pitch code and depth replace the others: 1280 at 16
  // bits gives 0xC0 | 0x10 = 0xD0.
  crm(h, s, 0x50, 0x0E, code | len);
  cr(h, s, 0x51, ((w >> 4) & 0x30) | e);
  u32 afc = 0;
  if (s3_in(c, {S3_805, S3_805I, S3_928, S3_928P})) {
    // On these older chips a pitch of 1024 takes the value 7 as well as depths below 8 bits; the
    // next group looks at the depth alone.
    afc = (bpp < 8 || p == 1024) ? 7 : 1;
    _i_emit_out_word(h, s, S3_PORT_ADVFUNC, afc);
  } else if (s3_in(c, {S3_V864, S3_V964, S3_TRIO32, S3_TRIO64, S3_V866, S3_V868, S3_V968})) {
    afc = bpp < 8 ? 7 : 1;
    if (opt(h, GFX_OPT_S3_MMIO)) _i_emit_write_word(h, s, aperture_index(h), 0x850C, afc);
    else _i_emit_out_word(h, s, S3_PORT_ADVFUNC, afc);
  } else if (c == S3_TRIO64VP || c == S3_TRIO64V2DX) {
    cr_set(h, s, 0x66, 0x01);
  }
  if (bpp == 4) cr_clr(h, s, 0x3A, 0x10);
  return st;
}
