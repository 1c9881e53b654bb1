// S3 family: pixel-mode setters and VGA functions of the RGB528, TVP3020,
// TVP3026 and TVP3030, with the TVP loop-clock PLL. Each setter stores the
// CRTC scaling words (G, M, C) and the clock ratio for gen_timing and the
// clock programming; a colour mode without a row is refused before any
// instruction is emitted.
#include "gfxemit.h"
#include "gfxspec.h"
#include "s_dac.h"

namespace {

hdw_record* rec0(HDL* h) { return h->rec[0]; }
// a and x are cut to a byte because callers pass 32-bit complements: ~kCr53Dac arrives as 0xDF. a
// carries the inverted field mask and x the new bits of that field.
void crm(HDL* h, emit_state* s, u32 i, u32 a, u32 x) { _i_emit_rmw_cr(h, s, i, a & 0xFF, x & 0xFF); }
void cr(HDL* h, emit_state* s, u32 i, u32 v) { _i_emit_out_cr(h, s, i, v & 0xFF); }
void out(HDL* h, emit_state* s, u32 port, u32 v) { _i_emit_out_byte(h, s, port, v & 0xFF); }

constexpr u8 kCr42 = 0x42, kCr53 = 0x53, kCr55 = 0x55, kCr65 = 0x65, kCr66 = 0x66, kCr67 = 0x67, kCr6D = 0x6D;
constexpr u32 kCr55DacExt = 0x01;     // RS2: the RAMDAC's upper register selects
constexpr u32 kCr53Dac = 0x20;
constexpr u32 kCr65DacMask = 0xC0, kCr65DacWide = 0x80;   // CR65 bits 7:6 <- 10
// Loop clock: the VCO constants of the 24-bit and the other paths, and the
// largest F the post divider alone covers.
constexpr u32 kLoopVco24 = 87500000, kLoopVco = 110000000, kLoopFMax = 16000;

// Stores all five words in one go for the RGB528 and TVP3020 setters. The TVP3026/3030 setters get
// width, multiplier and adjustment from the loop clock and add only the ratio mul/div themselves.
// Values are cut to 16 bits.
void words(HDL* h, u32 g, u32 m, u32 c, u32 mul, u32 div) {
  s3_words* w = s3w(rec0(h));
  w->char_width = (u16)g;
  w->char_mult = (u16)m;
  w->hbp_adjust = (u16)c;
  w->dac_clock_mul = (u16)mul;
  w->dac_clock_div = (u16)div;
}

// bit must be the S3_BOPT flag of the RAMDAC being programmed; the TVP3026 and the TVP3030 have
// separate flags in the same option word.
bool icd_clock(HDL* h, u32 bit) { return (rec0(h)->eerom_flags & bit) != 0; }
bool timing_only(const mode_spec* m) { return (m->flags & GFX_MODE_TIMING_ONLY) != 0; }
bool hsync_positive(const mode_spec* m) { return (m->timing.sync_flags & GFX_SYNC_HPOS) != 0; }

// ---- TVP3026 / TVP3030 common -----------------------------------------------------------

struct ti_row {
  u8 latch, true_color, mux;
};

// On false *r stays unset, so a setter has to test the result before it emits or reads the row.
// Example: 5:6:5 gives 6, 0x45, 0x54 on the TVP3026 and 6, 0x45, 0x55 on the TVP3030.
bool ti_row_for(u32 cm, bool is3030, ti_row* r) {
  u8 m = is3030 ? 1 : 0;  // the TVP3030's multiplex values carry its 128-bit bus bit
  switch (cm) {
    case GFX_CM_8_6: case GFX_CM_8_8: *r = {6, 0x80, (u8)(0x4C | m)}; return true;
    case GFX_CM_16_444: *r = {6, 0x41, (u8)(0x54 | m)}; return true;
    case GFX_CM_16_555: *r = {6, 0x44, (u8)(0x54 | m)}; return true;
    case GFX_CM_16_565: *r = {6, 0x45, (u8)(0x54 | m)}; return true;
    case GFX_CM_24_888: *r = {9, 0x56, (u8)(0x5C | m)}; return true;
    // 32 bits per pixel is the one row whose latch value also depends on the chip.
    case GFX_CM_32_888: *r = {(u8)(is3030 ? 6 : 7), 0x46, (u8)(0x5C | m)}; return true;
    default: return false;
  }
}

// The VGA return of both TVPs; icd chooses the external-clock variant.
void ti_vga(HDL* h, emit_state* s, bool icd) {
  _i_ks3_emit_ti30xx_wr(h, s, TI_CURSOR_CTL, 0);
  _i_ks3_emit_ti30xx_wr(h, s, TI_LATCH_CTL, 6);
  _i_ks3_emit_ti30xx_wr(h, s, TI_TRUE_COLOR_CTL, 0x80);
  _i_ks3_emit_ti30xx_wr(h, s, TI_MUX_CTL, 0x98);
  // This select and the TI_MCLK_LOOP_CTL write at the end belong together: 5 with 0x18 for the
  // RAMDAC's own PLL, 0 with 0x38 for the external clock.
  _i_ks3_emit_ti30xx_wr(h, s, TI_CLOCK_SEL, icd ? 0 : 5);
  _i_ks3_emit_ti30xx_wr(h, s, TI_PALETTE_PAGE, 0);
  _i_ks3_emit_ti30xx_wr(h, s, TI_GENERAL_CTL, 0);
  _i_ks3_emit_ti30xx_wr(h, s, TI_GP_CTL, 0x1F);
  _i_ks3_emit_ti30xx_wr(h, s, TI_GP_DATA, 0x0C);
  _i_ks3_emit_ti30xx_wr(h, s, TI_KEY_CTL, 0);
  _i_ks3_emit_ti30xx_wr(h, s, TI_MISC_CTL, 4);
  _i_ks3_emit_ti30xx_wr(h, s, TI_MCLK_LOOP_CTL, icd ? 0x38 : 0x18);
}

}  // namespace

// ---- Indexed register access ----------------------------------------------------------------

void _i_ks3_emit_ti30xx_wr(HDL* h, emit_state* s, u32 index, u32 value) {
  // The index has to be out before the data. It goes through the palette write index, so a palette
  // position set earlier is lost.
  _i_ks3_emit_out_dac(h, s, S3_SEL_TI30XX_INDEX, index);
  _i_ks3_emit_out_dac(h, s, S3_SEL_TI30XX_DATA, value);
}

void _i_ks3_emit_ti30xx_mod(HDL* h, emit_state* s, u32 index, u32 and_mask, u32 xor_value) {
  _i_ks3_emit_out_dac(h, s, S3_SEL_TI30XX_INDEX, index);
  _i_ks3_emit_rmw_dac(h, s, S3_SEL_TI30XX_DATA, and_mask, xor_value);
}

// Needs CR55 bit 0 set beforehand, which turns these two ports into the upper register selects;
// otherwise the index would land in the VGA pixel mask. Both TVP3020 functions set the bit before
// their first call.
void _i_ks3_emit_ti3020(HDL* h, emit_state* s, u32 index, u32 value) {
  out(h, s, S3_PORT_DAC_MASK, index);
  out(h, s, S3_PORT_DAC_RINDEX, value);
}

// The word write puts the low index byte on the write-index port and the high byte on the port
// above it; the value then goes through the mask port. As with the TVP3020, CR55 bit 0 must
// already be set.
void dac_wr(HDL* h, emit_state* s, u32 index, u32 value) {
  _i_emit_out_word(h, s, S3_PORT_DAC_WINDEX, index & 0xFFFF);
  out(h, s, S3_PORT_DAC_MASK, value);
}

void dac_mod(HDL* h, emit_state* s, u32 index, u32 and_mask, u32 xor_value) {
  _i_emit_out_word(h, s, S3_PORT_DAC_WINDEX, index & 0xFFFF);
  // The same port is given for the read and the write, so the index written above serves both.
  _i_emit_rmw_byte(h, s, S3_PORT_DAC_MASK, S3_PORT_DAC_MASK, and_mask & 0xFF, xor_value & 0xFF);
}

// ---- RGB528 -------------------------------------------------------------------------------------

void _i_ks3_plt_rgb528_set_cr67_cr6d(HDL* h, emit_state* s, mode_spec* m, u32 shift) {
  hdw_record* r = rec0(h);
  // Revision E0 gets whole-register writes derived from depth and clock, and shift plays no part.
  // The other revisions change only bit 0 of CR67, which is set when the low three bits of shift
  // are not zero.
  if (r->dac_rev == RGB_REV_E0) {
    u32 p = m->timing.pixel_clock;
    cr(h, s, kCr67, m->bpp == 8 ? 1 : 0);
    // Both limits are the same byte rate: 220 MHz at two bytes and 110 MHz at four bytes per
    // pixel. A 16-bit mode at 200 MHz gets 6, at 230 MHz 0.
    bool fast = (m->bpp == 16 && p > 220000000u) || (m->bpp == 32 && p > 110000000u);
    cr(h, s, kCr6D, fast ? 0 : 6);
  } else {
    crm(h, s, kCr67, ~1u, (shift & 7) ? 1 : 0);
  }
}

GFX_ERR _i_ks3_plt_rgb528_set(HDL* h, emit_state* s, mode_spec* m) {
  const u32 p = m->timing.pixel_clock, cm = m->colormode;
  // Colour modes 1, 2, 5 and 8 have no pixel format here.
  if (!s3_in((u16)cm, {GFX_CM_8_6, GFX_CM_8_8, GFX_CM_16_555, GFX_CM_16_565, GFX_CM_32_888})) return GFX_ERR_BAD_MODE;
  // Has to precede the first dac_wr, whose ports address the RGB528 index only with this bit set.
  crm(h, s, kCr55, ~kCr55DacExt, kCr55DacExt);
  // k steps through 1, 3 and 5 as the clock rises, so j = k >> 1 is 0, 1 or 2. 32-bit modes stop
  // at 3: with j = 2 their shift below would be 0 and shift - 1 would wrap.
  u32 k = p <= 110000000u ? 1 : (p < 220000001u || cm == GFX_CM_32_888) ? 3 : 5;
  u32 j = k >> 1, g = 8u << j, mm = 1;
  _i_ks3_emit_out_dac(h, s, S3_SEL_RGB528_INDEX_CTL, 0);
  dac_wr(h, s, RGB_MISC_CLOCK, k);
  dac_wr(h, s, RGB_SYNC, 0);
  dac_wr(h, s, RGB_HSYNC_POS, 0);
  dac_wr(h, s, RGB_POWER, 0);
  dac_wr(h, s, RGB_DAC_OP, 2);
  dac_wr(h, s, RGB_PALETTE_CTL, 0);
  dac_wr(h, s, RGB_SYSTEM_CLOCK, 1);
  dac_wr(h, s, RGB_MISC1, 0x23);
  dac_wr(h, s, RGB_MISC2, cm == GFX_CM_8_6 ? 0x43 : 0x47);
  dac_wr(h, s, RGB_MISC3, 0);
  dac_wr(h, s, RGB_MISC4, 0);
  // A timing-only set leaves the cursor control as it was.
  if (!timing_only(m)) dac_wr(h, s, RGB_CURSOR_CTL, 0);
  u32 shift;
  switch (cm) {
    case GFX_CM_8_6: case GFX_CM_8_8:
      dac_wr(h, s, RGB_PIXEL_FORMAT, 3);
      dac_wr(h, s, RGB_8BPP_CTL, 0);
      // Example at 135 MHz: k = 3 and j = 1, so shift is 3, the character width goes from 16 to 32
      // and the multiplier becomes 2. CR66 then receives 0x62.
      shift = 4 - j;
      g *= 2, mm *= 2;
      break;
    case GFX_CM_16_555:
      dac_wr(h, s, RGB_PIXEL_FORMAT, 4);
      dac_wr(h, s, RGB_16BPP_CTL, 0);
      shift = 3 - j;
      break;
    case GFX_CM_16_565:
      dac_wr(h, s, RGB_PIXEL_FORMAT, 4);
      dac_wr(h, s, RGB_16BPP_CTL, 2);
      shift = 3 - j;
      break;
    default:  // 32 bits per pixel
      dac_wr(h, s, RGB_PIXEL_FORMAT, 6);
      dac_wr(h, s, RGB_32BPP_CTL, 0);
      shift = 2 - j;
      break;
  }
  // Both bits are cleared by the mask first, so a negative hsync or another revision also removes
  // what an earlier mode set.
  u32 cr42 = (hsync_positive(m) ? 0x04u : 0) | (rec0(h)->dac_rev == RGB_REV_F0 ? 0x08u : 0);
  crm(h, s, kCr42, ~0x0Cu, cr42);
  crm(h, s, kCr53, ~kCr53Dac, kCr53Dac);
  crm(h, s, kCr65, ~kCr65DacMask, kCr65DacWide);
  // Mask 0x80 keeps only bit 7. The low bits take shift - 1, which relies on shift being at least
  // 1 for every depth and clock accepted above.
  crm(h, s, kCr66, 0x80, ((shift - 1) & 0xFF) | 0x60);
  _i_ks3_plt_rgb528_set_cr67_cr6d(h, s, m, shift - 1);
  words(h, g, mm, 0, 1, 1);
  return GFX_OK;
}

GFX_ERR _i_ks3_plt_rgb528_vga(HDL* h, emit_state* s, mode_spec*) {
  crm(h, s, kCr55, ~kCr55DacExt, kCr55DacExt);
  dac_wr(h, s, RGB_PLL_CTL1, 1);
  const u32 vga_clocks[3] = {25175000u, 28322000u, 40000000u};
  for (u32 i = 0; i < 3; i++) {
    // The search replaces hz with the clock it achieved, so it works on a copy and the table keeps
    // the nominal values.
    u32 hz = vga_clocks[i];
    u8 first = 0, second = 0;
    _i_ks3_pll_rgb_calc(h, S3_CLOCK_PIXEL, &hz, &first, &second);
    // Pair i occupies two registers: 40 MHz, with i = 2, goes to 0x24 and 0x25.
    dac_wr(h, s, RGB_F0 + 2 * i, first);
    dac_wr(h, s, RGB_F0 + 2 * i + 1, second);
  }
  // Register and value pairs, sent in table order. The cursor is switched off here without
  // condition, as a return to VGA has no timing-only form.
  const u8 tail[][2] = {{RGB_MISC_CLOCK, 1}, {RGB_SYNC, 0},        {RGB_HSYNC_POS, 0},    {RGB_POWER, 0},
                        {RGB_DAC_OP, 2},     {RGB_PALETTE_CTL, 0}, {RGB_SYSTEM_CLOCK, 1}, {RGB_MISC1, 0x23},
                        {RGB_MISC2, 2},      {RGB_MISC3, 0},       {RGB_MISC4, 0},        {RGB_CURSOR_CTL, 0}};
  for (const auto& t : tail) dac_wr(h, s, t[0], t[1]);
  return GFX_OK;
}

// ---- TVP3020 ------------------------------------------------------------------------------------

GFX_ERR _i_ks3_plt_ti3020_set(HDL* h, emit_state* s, mode_spec* m) {
  const u32 p = m->timing.pixel_clock, cm = m->colormode;
  u32 tc, mux, pm, aux, c;
  switch (cm) {
    // The low three bits of pm are log2 of the pixels that fit in 64 bits: 3 for 8-bit, 2 for
    // 16-bit and 1 for 32-bit modes. The CR66 arithmetic below depends on this.
    case GFX_CM_8_6: case GFX_CM_8_8: tc = 0x80, mux = 0x1C, pm = 0x43, aux = 0x09, c = 46; break;
    case GFX_CM_16_444: tc = 0x41, mux = 0x04, pm = 0x42, aux = 0x0C, c = 30; break;
    case GFX_CM_16_555: tc = 0x44, mux = 0x04, pm = 0x42, aux = 0x0C, c = 30; break;
    case GFX_CM_16_565: tc = 0x45, mux = 0x04, pm = 0x42, aux = 0x0C, c = 30; break;
    case GFX_CM_32_888: tc = 0x46, mux = 0x04, pm = 0x41, aux = 0x0C, c = 26; break;
    default: return GFX_ERR_BAD_MODE;  // no 24-bit or 4-bit row
  }
  crm(h, s, kCr55, ~kCr55DacExt, kCr55DacExt);
  // With timing only, the cursor, palette page, general and key registers keep their contents.
  if (!timing_only(m)) {
    _i_ks3_emit_ti3020(h, s, TI3020_CURSOR_CTL, 0);
    _i_ks3_emit_ti3020(h, s, TI3020_PALETTE_PAGE, 0);
    _i_ks3_emit_ti3020(h, s, TI3020_GENERAL_CTL, 0);
    _i_ks3_emit_ti3020(h, s, TI3020_GP_CTL, 0x1F);
    _i_ks3_emit_ti3020(h, s, TI3020_KEY_CTL, 0);
  }
  // Bits 5:3 of pm take the clock step: 0 up to 60 MHz, 1 up to 120 MHz, 2 above. 32-bit modes
  // stop at step 1, because their low count of 1 less 2 would wrap in the CR66 value.
  if (p > 60000000u) pm |= (p < 120000001u || cm == GFX_CM_32_888) ? 0x08 : 0x10;
  u32 u = pm >> 3;
  // Bit 6 of pm adds 8 to u, which drops out modulo 8, so CR66 gets the low count less the clock
  // step. 8-bit at 100 MHz: pm = 0x4B, u = 9, result 2; the character width at the end is 8 << 1 =
  // 16.
  crm(h, s, kCr66, ~7u, (pm - u) & 7);
  u32 mul = 1, div = 1;
  if (p < 60000001u) {
    _i_ks3_emit_ti3020(h, s, TI3020_CLOCK_SEL, 0);
  } else {
    _i_ks3_emit_ti3020(h, s, TI3020_CLOCK_SEL, 0x10);
    // The ratio 1/2 goes with clock select 0x10 just as 1/1 goes with select 0; change both or
    // neither.
    div = 2;
  }
  _i_ks3_emit_ti3020(h, s, TI3020_GP_DATA, (hsync_positive(m) ? 4u : 0) | (cm != GFX_CM_8_6 ? 8u : 0));
  _i_ks3_emit_ti3020(h, s, TI3020_TRUE_COLOR_CTL, tc);
  _i_ks3_emit_ti3020(h, s, TI3020_MUX_CTL, mux);
  _i_ks3_emit_ti3020(h, s, TI3020_PIXEL_MUX, pm);
  _i_ks3_emit_ti3020(h, s, TI3020_AUX_CTL, aux);
  words(h, 8u << (u & 7), 1, c, mul, div);
  return GFX_OK;
}

GFX_ERR _i_ks3_plt_ti3020_vga(HDL* h, emit_state* s, mode_spec*) {
  crm(h, s, kCr55, ~kCr55DacExt, kCr55DacExt);
  const u8 seq[][2] = {{TI3020_CURSOR_CTL, 0},    {TI3020_TRUE_COLOR_CTL, 0x80}, {TI3020_MUX_CTL, 0x98},
                       {TI3020_CLOCK_SEL, 0},     {TI3020_PIXEL_MUX, 0x40},      {TI3020_PALETTE_PAGE, 0},
                       {TI3020_GENERAL_CTL, 0},   {TI3020_AUX_CTL, 9},           {TI3020_GP_CTL, 0x1F},
                       {TI3020_GP_DATA, 4},       {TI3020_KEY_CTL, 0}};
  for (const auto& v : seq) _i_ks3_emit_ti3020(h, s, v[0], v[1]);
  return GFX_OK;
}

// ---- TVP3026 / TVP3030 ----------------------------------------------------------------------------

u32 _i_ks3_set_loop_clock_ti30xx(HDL* h, emit_state* s, u32 khz, u32 b, u32 w, u32 mux) {
  // Zero arguments are replaced because all three end up in divisors: a depth of 0 counts as 8,
  // the other two as 1.
  if (khz == 0) khz = 1;
  if (b == 0) b = 8;
  if (mux == 0) mux = 1;
  // r is the bus width over depth times multiplex: 64 / (8 * 1) = 8. It truncates, so 24 bits on a
  // 64-bit bus gives 2, and with mux 4 it would be 0 and is raised to 1.
  u32 r = w / (b * mux);
  if (r == 0) r = 1;
  u32 n, mp;
  uint64_t f;
  if (b == 24) {
    n = 8, mp = 3;
    f = (uint64_t)n * kLoopVco24 / ((uint64_t)khz * r * mp);
  } else {
    mp = 4;
    // n stands for four bus words of pixels, 32 for 8-bit pixels on 64 bits, so n / 4 is the pixel
    // count of one word.
    n = (w * 4) / b;
    f = (uint64_t)(n / 4) * kLoopVco / ((uint64_t)khz * r);
  }
  // pp becomes the smallest shift for which 2000 << pp reaches f, at most 3 in this range.
  // Example: 25175 kHz, 8 bits, bus 64, mux 1 gives r = 8 and f = 4369, hence pp = 2 and q = 0.
  u32 pp = 0, q = 0;
  if (f <= kLoopFMax) {
    while (((uint64_t)2 << pp) * 1000 < f) pp++;
  } else {
    pp = 3;
    // The loop divider has three bits.
    uint64_t excess = (f - kLoopFMax) / 16;
    // Beyond the post divider's range q takes up the rest: f = 40000 leaves an excess of 1500 and
    // gives q = 2. Larger values stop at 7.
    q = (u32)(excess / 1000 + 1 > 7 ? 7 : excess / 1000 + 1);
  }
  // The address is reset first because the three bytes that follow share one index and are told
  // apart by their order alone: N, M, then the post divider. n = 32 is sent as 0xA1 and mp = 4 as
  // 0x3D.
  _i_ks3_emit_ti30xx_wr(h, s, TI_PLL_ADDR, 0);
  _i_ks3_emit_ti30xx_wr(h, s, TI_PLL_LOOP, ((0x41 - n) | 0x80) & 0xFF);
  _i_ks3_emit_ti30xx_wr(h, s, TI_PLL_LOOP, (0x41 - mp) & 0xFF);
  _i_ks3_emit_ti30xx_wr(h, s, TI_PLL_LOOP, pp | (b == 24 ? 0xF8 : 0xF0));
  bool is3030 = rec0(h)->dac_code == S3_DAC_TI3030;
  u32 g, m;
  if (b == 24) {
    g = 64 / r, m = 3;
  } else {
    g = (n * 8) / (mp * r), m = 1;
    // Width and multiplier double together, so their quotient stays the same: 8 and 1 become 16
    // and 2.
    if (is3030 && b == 8) g *= 2, m *= 2;
  }
  s3_words* wd = s3w(rec0(h));
  wd->char_width = (u16)g;
  wd->char_mult = (u16)m;
  wd->hbp_adjust = 0;
  _i_ks3_emit_ti30xx_mod(h, s, TI_MCLK_LOOP_CTL, 0xF8, q);
  // Comes after g, which needs the undivided r. On the 128-bit bus 8-bit pixels with mux 1 have r
  // = 16; halved to 8 it yields a CR66 count of 3, the same as on 64 bits.
  if (w == 128) r /= 2;
  u32 halvings = 0;
  while (r > 1) r /= 2, halvings++;
  crm(h, s, kCr66, ~7u, halvings & 7);
  return q;
}

GFX_ERR _i_ks3_plt_ti3026_set(HDL* h, emit_state* s, mode_spec* m) {
  const u32 p = m->timing.pixel_clock, cm = m->colormode;
  ti_row row;
  if (!ti_row_for(cm, false, &row)) return GFX_ERR_BAD_MODE;
  bool icd = icd_clock(h, S3_BOPT_TI3026_ICD);
  u32 div = 1;
  // The direct clock reaches 175 MHz with the RAMDAC's own PLL and 120 MHz with the ICD2061A.
  // Above that select 8 is used and the ratio becomes 1/2.
  if (p < (icd ? 120000001u : 175000001u)) {
    _i_ks3_emit_ti30xx_wr(h, s, TI_CLOCK_SEL, icd ? 0 : 5);
  } else {
    _i_ks3_emit_ti30xx_wr(h, s, TI_CLOCK_SEL, 8);
    div = 2;
  }
  if (!timing_only(m)) {
    _i_ks3_emit_ti30xx_wr(h, s, TI_CURSOR_CTL, 0);
    _i_ks3_emit_ti30xx_wr(h, s, TI_PALETTE_PAGE, 0);
    _i_ks3_emit_ti30xx_wr(h, s, TI_GENERAL_CTL, 0);
    _i_ks3_emit_ti30xx_wr(h, s, TI_GP_CTL, 0x1C);
    _i_ks3_emit_ti30xx_wr(h, s, TI_KEY_CTL, 0);
  }
  _i_ks3_emit_ti30xx_wr(h, s, TI_GP_DATA, 0x0E);
  // Example: 8-bit at 135 MHz takes mux 4, so the loop clock works with r = 2, stores a character
  // width of 32 and puts 1 in CR66.
  u32 mux = p < 60000001u ? 1 : (p < 120000001u || cm == GFX_CM_32_888) ? 2 : 4;
  _i_ks3_emit_ti30xx_wr(h, s, TI_LATCH_CTL, row.latch);
  _i_ks3_emit_ti30xx_wr(h, s, TI_TRUE_COLOR_CTL, row.true_color);
  _i_ks3_emit_ti30xx_wr(h, s, TI_MUX_CTL, row.mux);
  u32 q = _i_ks3_set_loop_clock_ti30xx(h, s, p / 1000, m->bpp, 64, mux);
  _i_ks3_emit_ti30xx_wr(h, s, TI_MISC_CTL, cm == GFX_CM_8_6 ? 0x04 : 0x0C);
  // The loop divider the loop clock chose stays in bits 2:0.
  _i_ks3_emit_ti30xx_wr(h, s, TI_MCLK_LOOP_CTL, 0x38 | q);
  // The loop clock has stored width, multiplier and adjustment but not the ratio, which would
  // otherwise keep the value of an earlier mode.
  s3_words* w = s3w(rec0(h));
  w->dac_clock_mul = 1;
  w->dac_clock_div = (u16)div;
  return GFX_OK;
}

GFX_ERR _i_ks3_plt_ti3030_set(HDL* h, emit_state* s, mode_spec* m) {
  const u32 p = m->timing.pixel_clock, cm = m->colormode;
  ti_row row;
  if (!ti_row_for(cm, true, &row)) return GFX_ERR_BAD_MODE;
  bool icd = icd_clock(h, S3_BOPT_TI3030_ICD);
  // An index and data pair that replaces the whole of CR42, not a masked change as in the RGB528
  // setter.
  out(h, s, S3_PORT_CRTC, kCr42);
  out(h, s, S3_PORT_CRTC + 1, 6);
  _i_ks3_emit_ti30xx_wr(h, s, TI_CLOCK_SEL, 5);
  if (!timing_only(m)) {
    _i_ks3_emit_ti30xx_wr(h, s, TI_CURSOR_CTL, 0);
    _i_ks3_emit_ti30xx_wr(h, s, TI3030_PALETTE_PAGE, 0xE4);
    _i_ks3_emit_ti30xx_wr(h, s, TI_PALETTE_PAGE, 0);
    _i_ks3_emit_ti30xx_wr(h, s, TI_GENERAL_CTL, 0);
    _i_ks3_emit_ti30xx_wr(h, s, TI_KEY_CTL, 0);
  }
  // Follows the block above, which clears this register and would wipe the sync bit. With timing
  // only, the other bits survive.
  _i_ks3_emit_ti30xx_mod(h, s, TI_GENERAL_CTL, ~1u, hsync_positive(m) ? 1 : 0);
  u32 mux = p < 110000001u ? 1 : (p < 220000001u || cm == GFX_CM_32_888) ? 2 : 4;
  _i_ks3_emit_ti30xx_wr(h, s, TI_LATCH_CTL, row.latch);
  _i_ks3_emit_ti30xx_wr(h, s, TI_TRUE_COLOR_CTL, row.true_color);
  _i_ks3_emit_ti30xx_wr(h, s, TI_MUX_CTL, row.mux);
  u32 q = _i_ks3_set_loop_clock_ti30xx(h, s, p / 1000, m->bpp, 128, mux);
  crm(h, s, kCr53, ~kCr53Dac, kCr53Dac);
  crm(h, s, kCr65, ~kCr65DacMask, kCr65DacWide);
  // Mask 0x8F spares bits 2:0, where the loop clock has just put its count.
  crm(h, s, kCr66, 0x8F, 0x60);
  bool wide;
  // Without the ICD2061A only 16-bit modes above 220 MHz are wide. With it the 16-bit limit is 110
  // MHz, 8-bit modes join above 220 MHz and 32-bit modes are wide at any clock.
  if (!icd) wide = m->bpp == 16 && p > 220000000u;
  else wide = (m->bpp == 8 && p > 220000000u) || (m->bpp == 16 && p > 110000000u) || m->bpp == 32;
  cr(h, s, kCr67, wide ? 1 : 0);
  cr(h, s, kCr6D, wide ? 0 : 1);
  if (icd) {
    _i_ks3_emit_ti30xx_wr(h, s, TI_PLL_ADDR, 8);
    _i_ks3_emit_ti30xx_wr(h, s, TI_PLL_MEMORY, 0x30);
  }
  _i_ks3_emit_ti30xx_wr(h, s, TI_MISC_CTL, cm == GFX_CM_8_6 ? 0 : 8);
  _i_ks3_emit_ti30xx_wr(h, s, TI_MCLK_LOOP_CTL, 0x38 | q);
  s3_words* w = s3w(rec0(h));
  w->dac_clock_mul = 1;
  w->dac_clock_div = 1;
  return GFX_OK;
}

GFX_ERR _i_ks3_plt_ti3026_vga(HDL* h, emit_state* s, mode_spec*) {
  ti_vga(h, s, icd_clock(h, S3_BOPT_TI3026_ICD));
  return GFX_OK;
}

// The TVP3030 takes its own ICD bit (bit 0): the pixel clock of a board
// with bit 0 comes from the ICD2061A in VGA too.
GFX_ERR _i_ks3_plt_ti3030_vga(HDL* h, emit_state* s, mode_spec*) {
  ti_vga(h, s, icd_clock(h, S3_BOPT_TI3030_ICD));
  _i_ks3_emit_ti30xx_wr(h, s, TI3030_PALETTE_PAGE, 0xE4);
  return GFX_OK;
}
