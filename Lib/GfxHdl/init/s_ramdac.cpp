// S3 family: RAMDAC pixel-mode setters and VGA functions, dispatched by DAC
// code. Each setter stores the CRTC scaling words (G, M, C) and the clock
// ratio for gen_timing and the clock programming.
#include "g_gen.h"
#include "gfxemit.h"
#include "gfxspec.h"
#include "s_dac.h"
#include "s_s3.h"

namespace {

// Programs the RAMDAC for a graphics mode, or for the return to VGA, by emitting register accesses
// into the emit state. _i_ks3_gen_palette and _i_ks3_gen_palette_vga look up the record's dac_code
// in plt_table, call that row's set or vga function, then finish with the pixel mask. A setter
// picks register values from the colour mode and pixel clock and stores scaling words in the
// hardware record. plt_colormodes answers separately which colour modes a DAC takes, so it must
// change together with the setters' switches. Several DACs need an exact run of port accesses, so
// the order of the emitted calls matters.
hdw_record* rec0(HDL* h) { return h->rec[0]; }
u16 chip(HDL* h) { return rec0(h)->chip_code; }
void cr(HDL* h, emit_state* s, u32 i, u32 v) { _i_emit_out_cr(h, s, i, v & 0xFF); }
// The register becomes (old & a) ^ x. A field is replaced by clearing it in a and giving its new
// value in x; a bit that a keeps and x also holds is toggled instead. Callers may pass masks such
// as ~0x40u, which the & 0xFF cuts to 0xBF.
void crm(HDL* h, emit_state* s, u32 i, u32 a, u32 x) { _i_emit_rmw_cr(h, s, i, a & 0xFF, x & 0xFF); }
void sr(HDL* h, emit_state* s, u32 i, u32 v) { _i_emit_out_sr(h, s, i, v & 0xFF); }
void srm(HDL* h, emit_state* s, u32 i, u32 a, u32 x) { _i_emit_rmw_sr(h, s, i, a & 0xFF, x & 0xFF); }
// The read is emitted for its side effect on the DAC; the value goes nowhere.
void in(HDL* h, emit_state* s, u32 port) { _i_emit_in_byte(h, s, port); }
void out(HDL* h, emit_state* s, u32 port, u32 v) { _i_emit_out_byte(h, s, port, v & 0xFF); }

// G, M, C and the clock ratio of a mode.
void words(HDL* h, u16 g, u16 m, u16 c, u16 mul, u16 div) {
  // These go into the hardware record at once, not into the emit state. The VGA functions below do
  // not store them, so they keep the last setter's values.
  s3_words* w = s3w(rec0(h));
  w->char_width = g;
  w->char_mult = m;
  w->hbp_adjust = c;
  w->dac_clock_mul = mul;
  w->dac_clock_div = div;
}

// True only strictly above the limit: with 80, a clock of 80000000 Hz is not above and 80000001 Hz
// is. A limit of 0 makes every nonzero clock count as above.
bool above(const mode_spec* m, u32 mhz) { return m->timing.pixel_clock >= mhz * 1000000u + 1; }

// Four reads of the pixel mask after a read of the data port: the next
// access to 0x3C6 reaches the hidden command register.
void hidden(HDL* h, emit_state* s) {
  // The read of the data port restarts the DAC's count of mask reads, so the four reads below
  // count from zero whatever came before.
  in(h, s, S3_PORT_DAC_DATA);
  for (int i = 0; i < 4; i++) in(h, s, S3_PORT_DAC_MASK);
}

// ---- Internal DACs -------------------------------------------------------------------------

GFX_ERR _i_ks3_plt_trio_set(HDL* h, emit_state* s, mode_spec* m) {
  u16 c = chip(h);
  // Highest clock in MHz for the plain 8-bit format. A chip in neither list gets 0 and so takes
  // the v = 0x10 branch at any nonzero clock.
  u32 limit = s3_in(c, {S3_TRIO32, S3_TRIO64}) ? 80 : s3_in(c, {S3_TRIO64VP, S3_TRIO64V2DX, S3_TRIO64V2GX}) ? 150 : 0;
  u32 v = 0, g = 8;
  // The key opens the extended sequencer registers written below. Each way out of the function,
  // the refused mode included, writes 0 to SR08 again.
  sr(h, s, 0x08, S3_SR8_KEY);
  sr(h, s, 0x0B, 0);
  sr(h, s, 0x15, 3);
  sr(h, s, 0x18, 0x40);
  cr(h, s, 0x33, 0);
  switch (m->colormode) {
    case GFX_CM_4_6: case GFX_CM_4_8: case GFX_CM_8_6: case GFX_CM_8_8:
      // Only the 4- and 8-bit modes depend on the clock. On a Trio64 a 75 MHz mode keeps v = 0 and
      // SR15 = 3, while a 94.5 MHz mode gets v = 0x10 and SR15 = 0x13.
      if (above(m, limit)) {
        v = 0x10;
        sr(h, s, 0x15, 0x13);
        sr(h, s, 0x18, 0xC0);
        sr(h, s, 0x0D, 0);
      }
      break;
    case GFX_CM_16_555: v = 0x30, g = 4; sr(h, s, 0x0D, 0); break;
    case GFX_CM_16_565: v = 0x50, g = 4; sr(h, s, 0x0D, 0); break;
    case GFX_CM_32_888: v = 0xD0, g = 8; sr(h, s, 0x0D, 0); break;
    default: sr(h, s, 0x08, 0); return GFX_ERR_BAD_MODE;
  }
  cr(h, s, 0x67, v);
  sr(h, s, 0x08, 0);
  words(h, (u16)g, 1, 8, 1, 1);
  return GFX_OK;
}

GFX_ERR _i_ks3_plt_virge_set(HDL* h, emit_state* s, mode_spec* m) {
  u16 c = chip(h);
  // Same scheme as the Trio setter with other limits: a 140 MHz 8-bit mode stays plain on S3_VIRGE
  // but takes the fast branch on the GX, DX and GX2.
  u32 limit = c == S3_VIRGE ? 150 : s3_in(c, {S3_VIRGE_GX, S3_VIRGE_DX, S3_VIRGE_GX2}) ? 135 : 0;
  u32 v = 0, g = 8;
  sr(h, s, 0x08, S3_SR8_KEY);
  sr(h, s, 0x15, 3);
  sr(h, s, 0x18, 0x40);
  cr(h, s, 0x33, 0);
  switch (m->colormode) {
    case GFX_CM_8_6: case GFX_CM_8_8:
      if (above(m, limit)) {
        v = 0x10;
        sr(h, s, 0x15, 0x13);
        sr(h, s, 0x18, 0xC0);
        // Unlike the Trio setter, which writes 0 to all of SR0D, this keeps bit 1 and clears the
        // rest.
        srm(h, s, 0x0D, 2, 0);
      }
      break;
    case GFX_CM_16_555: v = 0x30, g = 4; srm(h, s, 0x0D, 2, 0); break;
    case GFX_CM_16_565: v = 0x50, g = 4; srm(h, s, 0x0D, 2, 0); break;
    case GFX_CM_24_888: v = 0xDC; srm(h, s, 0x0D, 2, 0); break;
    default: sr(h, s, 0x08, 0); return GFX_ERR_BAD_MODE;
  }
  cr(h, s, 0x67, v);
  sr(h, s, 0x08, 0);
  words(h, (u16)g, 1, 8, 1, 1);
  return GFX_OK;
}

// The second value of each colour mode applies above 135 MHz.
GFX_ERR _i_ks3_plt_virge_vx_set(HDL* h, emit_state* s, mode_spec* m) {
  bool hi = above(m, 135);
  u32 v, d, k;
  sr(h, s, 0x08, S3_SR8_KEY);
  sr(h, s, 0x18, 0x40);
  crm(h, s, 0x63, ~1u, 1);
  // CR55 bit 6 is set for every mode first; the 6-bit case below clears it again and then shares
  // the 8-bit values through the fallthrough.
  crm(h, s, 0x55, ~0x40u, 0x40);
  switch (m->colormode) {
    case GFX_CM_8_6: crm(h, s, 0x55, ~0x40u, 0); [[fallthrough]];
    case GFX_CM_8_8: v = hi ? 0x10 : 0, d = 0x20, k = 3; break;
    case GFX_CM_16_555: v = hi ? 0x30 : 0x20, d = 0x31, k = 2; break;
    case GFX_CM_16_565: v = hi ? 0x50 : 0x40, d = 0x31, k = 2; break;
    case GFX_CM_24_888: v = hi ? 0xDD : 0xDC, d = 0x70, k = 1; break;
    default: sr(h, s, 0x08, 0); return GFX_ERR_BAD_MODE;
  }
  // CR66 is changed in two steps: bits 2:0 take k, then bits 5:4 become 01. The other bits keep
  // their values.
  crm(h, s, 0x66, ~7u, k);
  crm(h, s, 0x66, ~0x30u, 0x10);
  // Bit 1 of CR67 is set in every mode on this chip, so the 24-bit values 0xDC and 0xDD reach the
  // register as 0xDE and 0xDF.
  cr(h, s, 0x67, v | 2);
  cr(h, s, 0x6D, d);
  sr(h, s, 0x08, 0);
  words(h, 8, 1, 8, 1, 1);
  return GFX_OK;
}

GFX_ERR _i_ks3_plt_trio_vga(HDL* h, emit_state* s, mode_spec* m) {
  if (chip(h) == S3_TRIO64V2DX) {
    // Clock 2 is the pixel clock. The frequency is a local variable because _i_ks3_pll_set
    // overwrites it with the one achieved.
    u32 f = 30000000;
    _i_ks3_pll_set(h, s, m, 2, &f);
  }
  sr(h, s, 0x08, S3_SR8_KEY);
  sr(h, s, 0x15, 3);
  sr(h, s, 0x18, 0x40);
  cr(h, s, 0x67, 0);
  sr(h, s, 0x08, 0);
  return GFX_OK;
}

GFX_ERR _i_ks3_plt_virge_vga(HDL* h, emit_state* s, mode_spec* m) {
  u16 c = chip(h);
  if (s3_in(c, {S3_VIRGE_GX, S3_VIRGE_GX2, S3_VIRGE_DX})) {
    u32 f = 32000000;
    _i_ks3_pll_set(h, s, m, 2, &f);
  }
  sr(h, s, 0x08, S3_SR8_KEY);
  sr(h, s, 0x15, 3);
  sr(h, s, 0x18, 0x40);
  // Needs the CR38 and CR39 keys before CR36 can be changed. The mask clears bits 3:2 and the XOR
  // sets bit 3, leaving them at 10 binary.
  if (c == S3_VIRGE_VX && rec0(h)->chip_rev >= 2) {
    cr(h, s, 0x38, S3_CR38_KEY_ALT);
    cr(h, s, 0x39, S3_CR39_KEY_CONFIG);
    crm(h, s, 0x36, ~0x0Cu, 0x08);
    _i_emitcode(h, s, IC_FIRST(OPC_UNLOCK, 1), {});
  }
  cr(h, s, 0x67, 0);
  sr(h, s, 0x08, 0);
  _i_emit_write_dword(h, s, rec0(h)->ra_index, 0xA500, 0x78000000);
  _i_emit_wait_mmio_dword(h, s, rec0(h)->ra_index, 0x8504, 0x2000, 0x2000);
  return GFX_OK;
}

// The ViRGE/VX returns to VGA like the other ViRGE parts; the revision-2
// unlock it needs is part of that common path.
GFX_ERR _i_ks3_plt_virge_vx_vga(HDL* h, emit_state* s, mode_spec* m) { return _i_ks3_plt_virge_vga(h, s, m); }

// ---- SDAC / ICS5342 ---------------------------------------------------------------------------

GFX_ERR _i_ks3_plt_sdac_set(HDL* h, emit_state* s, mode_spec* m) {
  // v goes both to DAC register 6 and to CR67, so the two sides agree on the pixel format. An
  // unknown colour mode returns before anything is emitted.
  u32 v;
  switch (m->colormode) {
    case GFX_CM_4_6: case GFX_CM_4_8: case GFX_CM_8_6: case GFX_CM_8_8:
      v = above(m, 80) ? 0x10 : 0; words(h, 8, 1, 8, 1, 1); break;
    case GFX_CM_16_555:
      // At 44000000 Hz or less a 16-bit mode uses the slower format with clock ratio 2/1; from
      // 44000001 Hz it uses the other format at 1/1.
      v = above(m, 44) ? 0x30 : 0x20;
      words(h, 4, 1, 8, above(m, 44) ? 1 : 2, 1);
      break;
    case GFX_CM_16_565:
      v = above(m, 44) ? 0x50 : 0x60;
      words(h, 4, 1, 8, above(m, 44) ? 1 : 2, 1);
      break;
    // Packed 24-bit is the one mode here with a fractional ratio, 3/2, and a character multiplier
    // of 3.
    case GFX_CM_24_888: v = 0x90; words(h, 8, 3, 8, 3, 2); break;
    case GFX_CM_32_888: v = 0x70; words(h, 2, 1, 8, 2, 1); break;
    default: return GFX_ERR_BAD_MODE;
  }
  _i_ks3_emit_out_dac(h, s, 6, v);
  cr(h, s, 0x67, v);
  return GFX_OK;
}

GFX_ERR _i_ks3_plt_sdac_vga(HDL* h, emit_state* s, mode_spec*) {
  _i_ks3_emit_out_dac(h, s, 6, 0);
  cr(h, s, 0x67, 0);
  return GFX_OK;
}

// ---- AT&T parts ----------------------------------------------------------------------------------

// CR67 bit 0 is set, not toggled: the mask keeps bits 3:1 only.
GFX_ERR att_set(HDL* h, emit_state* s, mode_spec* m, bool is409) {
  u32 v, c;
  u16 g = 8, mm = 1, mul = 1, div = 1;
  switch (m->colormode) {
    case GFX_CM_4_6: case GFX_CM_4_8: case GFX_CM_8_6: case GFX_CM_8_8:
      // Above 80 MHz the ratio is 1/2, so the DAC clock is half the pixel clock.
      if (above(m, 80)) v = is409 ? 0x10 : 0x11, c = 0x20, div = 2;
      else v = 0, c = 0;
      break;
    case GFX_CM_16_555: v = 0x30, c = 0x10, g = 4; break;
    case GFX_CM_16_565: v = 0x50, c = 0x30, g = 4; break;
    case GFX_CM_24_888:
      if (!is409) return GFX_ERR_BAD_MODE;
      v = 0x90, c = 0xE0, mm = 3, mul = 3, div = 2;
      break;
    case GFX_CM_32_888: v = 0x70, c = 0x50, g = 2, mul = 2; break;
    default: return GFX_ERR_BAD_MODE;
  }
  // Bit 1 of the command selects 8-bit colour components. An 8_6 mode above 80 MHz gives 0x20 | 5
  // = 0x25; a 32-bit mode gives 0x50 | 7 = 0x57.
  c |= (m->colormode == GFX_CM_4_6 || m->colormode == GFX_CM_8_6) ? 5 : 7;
  words(h, g, mm, 8, mul, div);
  if (is409) {
    // For the 20C409 the command is only remembered here; _i_ks3_att20c409_idx_init and
    // _i_ks3_att20c409_idx_exit are what send it to the chip.
    s3w(rec0(h))->att409_command = (u16)c;
  } else {
    hidden(h, s);
    out(h, s, S3_PORT_DAC_MASK, c);
  }
  // For example, an old value of 0x5F with v = 0x11 gives (0x5F & 0x0E) ^ 0x11 = 0x1F.
  crm(h, s, 0x67, 0x0E, v);
  return GFX_OK;
}

GFX_ERR _i_ks3_plt_att20c498_set(HDL* h, emit_state* s, mode_spec* m) { return att_set(h, s, m, false); }
GFX_ERR _i_ks3_plt_att20c409_set(HDL* h, emit_state* s, mode_spec* m) { return att_set(h, s, m, true); }

GFX_ERR _i_ks3_plt_att20c498_vga(HDL* h, emit_state* s, mode_spec*) {
  hidden(h, s);
  out(h, s, S3_PORT_DAC_MASK, 5);
  crm(h, s, 0x67, 0x0F, 0);
  return GFX_OK;
}

GFX_ERR _i_ks3_plt_att20c409_vga(HDL* h, emit_state* s, mode_spec*) {
  _i_ks3_att20c409_idx_init(h, s);
  // Cleared between init and exit: init has already sent the old command with bit 0 set, and exit
  // then writes 0 as the new command.
  s3w(rec0(h))->att409_command = 0;
  _i_ks3_att20c409_idx_wr(h, s, 5, 0);
  _i_ks3_att20c409_idx_wr(h, s, 6, 0x0B);
  _i_ks3_att20c409_idx_exit(h, s);
  return GFX_OK;
}

// ---- STG1700 -------------------------------------------------------------------------------------

GFX_ERR _i_ks3_plt_stg1700_set(HDL* h, emit_state* s, mode_spec* m) {
  u32 v, c = 0x1A, x, y = 2;
  u16 g = 8, mul = 1, div = 1;
  bool lo44 = !above(m, 44);
  switch (m->colormode) {
    case GFX_CM_4_6: case GFX_CM_4_8: case GFX_CM_8_6: case GFX_CM_8_8:
      if (above(m, 80)) {
        v = 0x11, x = 5, div = 2;
        y = m->timing.pixel_clock < 32000000u ? 0 : m->timing.pixel_clock < 64000000u ? 1 : 2;
      } else {
        v = 0x01, x = 0;
      }
      break;
    case GFX_CM_16_555: v = lo44 ? 0x21 : 0x31, c = lo44 ? 0xA0 : 0x1A, x = 2, g = 4, mul = lo44 ? 2 : 1; break;
    case GFX_CM_16_565: v = lo44 ? 0x61 : 0x51, c = lo44 ? 0xC0 : 0x1A, x = 3, g = 4, mul = lo44 ? 2 : 1; break;
    case GFX_CM_32_888: v = 0x71, x = 4, g = 2, mul = 2; break;
    default: return GFX_ERR_BAD_MODE;
  }
  // The 6-bit modes drop bit 1 of the command, so 0x1A becomes 0x18.
  if (m->colormode == GFX_CM_4_6 || m->colormode == GFX_CM_8_6) c &= ~2u;
  words(h, g, 1, 8, mul, div);
  hidden(h, s);
  out(h, s, S3_PORT_DAC_MASK, c);
  // From here the mask port takes a fixed run: five reads, then the bytes 3, 0, x, x and y. They
  // share one port and are told apart only by their position, so none may be added, dropped or
  // moved.
  for (int i = 0; i < 5; i++) in(h, s, S3_PORT_DAC_MASK);
  out(h, s, S3_PORT_DAC_MASK, 3);
  out(h, s, S3_PORT_DAC_MASK, 0);
  out(h, s, S3_PORT_DAC_MASK, x);
  out(h, s, S3_PORT_DAC_MASK, x);
  out(h, s, S3_PORT_DAC_MASK, y);
  // Ends the run, so that the next write to 0x3C6 reaches the pixel mask again.
  in(h, s, S3_PORT_DAC_DATA);
  crm(h, s, 0x67, 0x0E, v);
  return GFX_OK;
}

GFX_ERR _i_ks3_plt_stg1700_vga(HDL* h, emit_state* s, mode_spec*) {
  hidden(h, s);
  out(h, s, S3_PORT_DAC_MASK, 0);
  crm(h, s, 0x67, 0x0F, 0);
  return GFX_OK;
}

// ---- SC15025 -------------------------------------------------------------------------------------

GFX_ERR _i_ks3_plt_sc15025_set(HDL* h, emit_state* s, mode_spec* m) {
  // c is the command, a goes to indexed register 8 (0 only for 6-bit colour) and r to indexed
  // register 0x10 (1 only for 32-bit modes).
  u32 c, a, r;
  switch (m->colormode) {
    case GFX_CM_4_6: case GFX_CM_8_6: c = 0, a = 0, r = 0; words(h, 8, 1, 4, 1, 1); break;
    case GFX_CM_4_8: case GFX_CM_8_8: c = 0, a = 1, r = 0; words(h, 8, 1, 4, 1, 1); break;
    case GFX_CM_16_555: c = 0xA0, a = 1, r = 0; words(h, 4, 1, 4, 2, 1); break;
    case GFX_CM_16_565: c = 0xE0, a = 1, r = 0; words(h, 4, 1, 4, 2, 1); break;
    case GFX_CM_32_888: c = 0x60, a = 1, r = 1; words(h, 2, 1, 2, 4, 1); break;
    default: return GFX_ERR_BAD_MODE;
  }
  for (int i = 0; i < 5; i++) in(h, s, S3_PORT_DAC_MASK);
  // Bit 4 of the command opens the indexed registers: the index then goes to 0x3C7 and the data to
  // 0x3C8. The write of plain c at the end closes them, so indexed writes belong between the two.
  out(h, s, S3_PORT_DAC_MASK, c | 0x10);
  out(h, s, S3_PORT_DAC_RINDEX, 8);
  out(h, s, S3_PORT_DAC_WINDEX, a);
  for (u32 i : {0x0Du, 0x0Eu, 0x0Fu}) {
    out(h, s, S3_PORT_DAC_RINDEX, i);
    out(h, s, S3_PORT_DAC_WINDEX, 0xFF);
  }
  out(h, s, S3_PORT_DAC_RINDEX, 0x10);
  out(h, s, S3_PORT_DAC_WINDEX, r);
  out(h, s, S3_PORT_DAC_MASK, c);
  in(h, s, S3_PORT_DAC_DATA);
  return GFX_OK;
}

GFX_ERR _i_ks3_plt_sc15025_vga(HDL* h, emit_state* s, mode_spec*) {
  for (int i = 0; i < 5; i++) in(h, s, S3_PORT_DAC_MASK);
  out(h, s, S3_PORT_DAC_MASK, 0x10);
  out(h, s, S3_PORT_DAC_RINDEX, 8);
  out(h, s, S3_PORT_DAC_WINDEX, 0);
  out(h, s, S3_PORT_DAC_RINDEX, 0x10);
  out(h, s, S3_PORT_DAC_WINDEX, 0);
  out(h, s, S3_PORT_DAC_MASK, 0);
  in(h, s, S3_PORT_DAC_DATA);
  return GFX_OK;
}

// ---- BT485 ---------------------------------------------------------------------------------------

GFX_ERR _i_ks3_plt_bt485_set(HDL* h, emit_state* s, mode_spec* m) {
  u32 r1, r3;
  u16 g = 8, c = 4, div = 1;
  // 66 MHz itself still counts as slow. An 8-bit mode at 65 MHz gets r3 = 0 and width 8; at 75 MHz
  // it gets r3 = 8, width 32 and ratio 1/2.
  bool slow = m->timing.pixel_clock < 66000001u;
  switch (m->colormode) {
    case GFX_CM_4_6: case GFX_CM_4_8: r1 = 0x40, r3 = 0; break;
    case GFX_CM_8_6: case GFX_CM_8_8:
      r1 = 0x40;
      if (slow) r3 = 0;
      else r3 = 8, g = 32, div = 2;
      break;
    case GFX_CM_16_555: r1 = 0x20, r3 = 8, g = 16, div = 2; break;
    case GFX_CM_16_565: r1 = 0x28, r3 = 8, g = 16, div = 2; break;
    case GFX_CM_32_888: r1 = 0, r3 = 0, c = 2; break;
    default: return GFX_ERR_BAD_MODE;
  }
  // The doubler is switched off before the format changes; bit 3 of r3 turns it on again below
  // where the mode needs it.
  _i_ks3_bt485_clkdbl_off(h, s);
  out(h, s, S3_PORT_CRTC, 0x42);
  for (int i = 0; i < 4; i++) out(h, s, S3_PORT_CRTC + 1, 6);
  u32 r0 = (m->colormode == GFX_CM_4_6 || m->colormode == GFX_CM_8_6) ? 0x80 : 0x82;
  words(h, g, 1, c, 1, div);
  // Bit 7 in register 6 and then 1 in register 0 make select 10 reach the register that holds the
  // doubler bit, so both writes must come before it.
  _i_ks3_emit_out_dac(h, s, 6, r0);
  _i_ks3_emit_out_dac(h, s, 0, 1);
  // A timing-only change keeps what it does not own: register 10 changes bit 3 alone, and register
  // 9 keeps bits 1:0. A full mode set overwrites both.
  if (!(m->flags & GFX_MODE_TIMING_ONLY)) {
    _i_ks3_emit_out_dac(h, s, 10, r3);
    _i_ks3_emit_out_dac(h, s, 9, 0x30);
  } else {
    _i_ks3_emit_rmw_dac(h, s, 10, ~8u, r3);
    _i_ks3_emit_rmw_dac(h, s, 9, 3, 0x30);
  }
  _i_ks3_emit_out_dac(h, s, 8, r1);
  // 4-bit modes and slow 8-bit modes clear one bit in each of CR42, CR55 and CR53; the others set
  // all three. _i_ks3_plt_bt485_vga clears the same bits.
  bool clear = m->bpp == 4 || (m->bpp == 8 && slow);
  for (u32 reg : {0x42u, 0x55u, 0x53u}) {
    u32 bit = reg == 0x42 ? 0x04 : reg == 0x55 ? 0x08 : 0x20;
    crm(h, s, reg, ~bit, clear ? 0 : bit);
  }
  return GFX_OK;
}

GFX_ERR _i_ks3_plt_bt485_vga(HDL* h, emit_state* s, mode_spec*) {
  _i_ks3_bt485_clkdbl_off(h, s);
  _i_ks3_emit_out_dac(h, s, 9, 0);
  _i_ks3_emit_out_dac(h, s, 8, 0);
  crm(h, s, 0x42, ~0x04u, 0);
  crm(h, s, 0x55, ~0x08u, 0);
  crm(h, s, 0x53, ~0x20u, 0);
  cr(h, s, 0x57, 0);
  return GFX_OK;
}

// Adapters to the slot signature of the table rows.
template <GFX_ERR (*F)(HDL*, emit_state*, mode_spec*)>
GFX_ERR row(HDL* h, u16, emit_state* s, mode_spec* m) {
  return F(h, s, m);
}

}  // namespace

// The row with code 0 ends the search, so no DAC may use 0 as its code. The extern declaration in
// s_s3.h gives this const array external linkage.
const plt_table_entry plt_table[] = {
    {S3_DAC_TI3020, row<_i_ks3_plt_ti3020_set>, row<_i_ks3_plt_ti3020_vga>},
    {S3_DAC_TI3026, row<_i_ks3_plt_ti3026_set>, row<_i_ks3_plt_ti3026_vga>},
    {S3_DAC_TI3030, row<_i_ks3_plt_ti3030_set>, row<_i_ks3_plt_ti3030_vga>},
    {S3_DAC_BT485, row<_i_ks3_plt_bt485_set>, row<_i_ks3_plt_bt485_vga>},
    {S3_DAC_SC15025, row<_i_ks3_plt_sc15025_set>, row<_i_ks3_plt_sc15025_vga>},
    {S3_DAC_RGB528, row<_i_ks3_plt_rgb528_set>, row<_i_ks3_plt_rgb528_vga>},
    {S3_DAC_SDAC, row<_i_ks3_plt_sdac_set>, row<_i_ks3_plt_sdac_vga>},
    {S3_DAC_ICS5342, row<_i_ks3_plt_sdac_set>, row<_i_ks3_plt_sdac_vga>},
    {S3_DAC_TRIO32, row<_i_ks3_plt_trio_set>, row<_i_ks3_plt_trio_vga>},
    {S3_DAC_TRIO64, row<_i_ks3_plt_trio_set>, row<_i_ks3_plt_trio_vga>},
    {S3_DAC_VIRGE, row<_i_ks3_plt_virge_set>, row<_i_ks3_plt_virge_vga>},
    {S3_DAC_VIRGE_VX, row<_i_ks3_plt_virge_vx_set>, row<_i_ks3_plt_virge_vx_vga>},
    {S3_DAC_DUO_M5, row<_i_ks3_plt_m5_set>, row<_i_ks3_plt_m5_vga>},
    {S3_DAC_ATT20C498, row<_i_ks3_plt_att20c498_set>, row<_i_ks3_plt_att20c498_vga>},
    {S3_DAC_ATT20C409, row<_i_ks3_plt_att20c409_set>, row<_i_ks3_plt_att20c409_vga>},
    {S3_DAC_STG1700, row<_i_ks3_plt_stg1700_set>, row<_i_ks3_plt_stg1700_vga>},
    {0, nullptr, nullptr}};

// A DAC code without a row has no driver (never the first row's).
const plt_table_entry* _i_ks3_plt_switch(HDL* h) {
  u16 code = rec0(h)->dac_code;
  for (const plt_table_entry* r = plt_table; r->code != 0; r++)
    if (r->code == code) return r;
  return nullptr;
}

namespace {

// The cast to u16 leaves room for colour modes 0 to 15 only.
constexpr u16 cm_bit(u32 cm) { return (u16)(1u << cm); }
constexpr u16 kCm4 = cm_bit(GFX_CM_4_6) | cm_bit(GFX_CM_4_8);
constexpr u16 kCm8 = cm_bit(GFX_CM_8_6) | cm_bit(GFX_CM_8_8);
constexpr u16 kCm16 = cm_bit(GFX_CM_16_555) | cm_bit(GFX_CM_16_565);
constexpr u16 kCm24 = cm_bit(GFX_CM_24_888), kCm32 = cm_bit(GFX_CM_32_888), kCm444 = cm_bit(GFX_CM_16_444);

// The colour modes each RAMDAC driver has a pixel format for (its setter
// refuses the others).
constexpr struct {
  // Bit n of modes stands for colour mode n. A case added to or removed from a setter needs the
  // same change here.
  u16 code, modes;
} plt_colormodes[] = {
    {S3_DAC_TI3020, kCm8 | kCm444 | kCm16 | kCm32},
    {S3_DAC_TI3026, kCm8 | kCm444 | kCm16 | kCm24 | kCm32},
    {S3_DAC_TI3030, kCm8 | kCm444 | kCm16 | kCm24 | kCm32},
    {S3_DAC_BT485, kCm4 | kCm8 | kCm16 | kCm32},
    {S3_DAC_SC15025, kCm4 | kCm8 | kCm16 | kCm32},
    {S3_DAC_RGB528, kCm8 | kCm16 | kCm32},
    {S3_DAC_SDAC, kCm4 | kCm8 | kCm16 | kCm24 | kCm32},
    {S3_DAC_ICS5342, kCm4 | kCm8 | kCm16 | kCm24 | kCm32},
    {S3_DAC_TRIO32, kCm4 | kCm8 | kCm16 | kCm32},
    {S3_DAC_TRIO64, kCm4 | kCm8 | kCm16 | kCm32},
    {S3_DAC_VIRGE, kCm8 | kCm16 | kCm24},
    {S3_DAC_VIRGE_VX, kCm8 | kCm16 | kCm24},
    {S3_DAC_DUO_M5, kCm8 | kCm16 | kCm24 | kCm32},
    {S3_DAC_ATT20C498, kCm4 | kCm8 | kCm16 | kCm32},
    {S3_DAC_ATT20C409, kCm4 | kCm8 | kCm16 | kCm24 | kCm32},
    {S3_DAC_STG1700, kCm4 | kCm8 | kCm16 | kCm32},
};

}  // namespace

bool _i_ks3_plt_has_colormode(HDL* h, u32 colormode) {
  // A larger number has no bit in the u16 mask, and from 32 up the shift in cm_bit would be
  // undefined.
  if (colormode >= 16) return false;
  u16 code = rec0(h)->dac_code;
  for (const auto& r : plt_colormodes)
    if (r.code == code) return (r.modes & cm_bit(colormode)) != 0;
  return false;
}

// Bits 3:2 of select go to CR55 bits 1:0 and bits 1:0 choose the port, with bit 1 inverted. Select
// 6 gives CR55 = 1 and port 0x3C6; select 9 gives 2 and 0x3C9. CR55 stays on that bank afterwards.
void _i_ks3_emit_out_dac(HDL* h, emit_state* s, u32 select, u32 value) {
  crm(h, s, 0x55, 0xFC, (select >> 2) & 3);
  out(h, s, S3_PORT_DAC_MASK + ((select & 3) ^ 2), value);
}

void _i_ks3_emit_rmw_dac(HDL* h, emit_state* s, u32 select, u32 and_mask, u32 xor_value) {
  crm(h, s, 0x55, 0xFC, (select >> 2) & 3);
  u32 port = S3_PORT_DAC_MASK + ((select & 3) ^ 2);
  _i_emit_rmw_byte(h, s, port, port, and_mask & 0xFF, xor_value & 0xFF);
}

// Opens indexed access by sending the remembered command with bit 0 set. Calls to
// _i_ks3_att20c409_idx_wr belong between this and the exit function.
void _i_ks3_att20c409_idx_init(HDL* h, emit_state* s) {
  in(h, s, S3_PORT_DAC_WINDEX);
  for (int i = 0; i < 4; i++) in(h, s, S3_PORT_DAC_MASK);
  s3_words* w = s3w(rec0(h));
  w->att409_command |= 1;
  out(h, s, S3_PORT_DAC_MASK, w->att409_command);
}

void _i_ks3_att20c409_idx_wr(HDL* h, emit_state* s, u32 index, u32 value) {
  out(h, s, S3_PORT_DAC_WINDEX, index);
  out(h, s, S3_PORT_DAC_MASK, value);
}

void _i_ks3_att20c409_idx_exit(HDL* h, emit_state* s) {
  s3_words* w = s3w(rec0(h));
  w->att409_command &= (u16)~1u;
  // The command register is itself index 1, so this last indexed write also ends indexed access.
  _i_ks3_att20c409_idx_wr(h, s, 1, w->att409_command);
}

void _i_ks3_bt485_clkdbl_off(HDL* h, emit_state* s) {
  _i_ks3_emit_out_dac(h, s, 6, 0x80);
  _i_ks3_emit_out_dac(h, s, 0, 1);
  // Clears only bit 3. Register 6 goes back to 0 afterwards, which drops the access path set up
  // above, and the delay follows the change of clock.
  _i_ks3_emit_rmw_dac(h, s, 10, ~8u, 0);
  _i_ks3_emit_out_dac(h, s, 6, 0);
  _i_emit_delay(h, s, 10);
}

GFX_ERR _i_ks3_gen_palette(HDL* h, u16 dev, emit_state* s, mode_spec* m) {
  const plt_table_entry* r = _i_ks3_plt_switch(h);
  if (!r) return GFX_ERR_UNSUPPORTED;
  // A refused mode returns here, before the closing writes.
  GFX_ERR st = r->set(h, dev, s, m);
  if (st != GFX_OK) return st;
  // Setters that use _i_ks3_emit_out_dac leave CR55 on another bank; without this reset the 0xFF
  // below would reach a different DAC register instead of the pixel mask.
  crm(h, s, 0x55, 0xFC, 0);
  out(h, s, S3_PORT_DAC_MASK, 0xFF);
  return GFX_OK;
}

GFX_ERR _i_ks3_gen_palette_vga(HDL* h, u16 dev, emit_state* s, mode_spec* m) {
  const plt_table_entry* r = _i_ks3_plt_switch(h);
  // Unlike _i_ks3_gen_palette, a missing row or a failed call does not stop the closing steps: the
  // mask and the VGA palette load are still emitted, and the status is returned at the end.
  GFX_ERR st = r ? r->vga(h, dev, s, m) : GFX_ERR_UNSUPPORTED;
  crm(h, s, 0x55, 0xFC, 0);
  out(h, s, S3_PORT_DAC_MASK, 0xFF);
  _i_emitcode(h, s, IC_FIRST(OPC_LOAD_PLT_VGA, 1), {});
  return st;
}
