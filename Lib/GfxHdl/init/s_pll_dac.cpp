// S3 family: the clock synthesizers inside RAMDACs. The TVP3026/TVP3030
// PLLs (from 8 x 14.31818 MHz, with or without an ICD2061A in front), the
// ATT20C409 PLL (14.31818 MHz) and the RGB528 PLL (from the 28.322 MHz the
// board's ICD2061A generates). Searches work in kHz and return the achieved
// frequency in Hz.
#include "gfxemit.h"
#include "s_dac.h"

namespace {

// Computes and loads the dividers of the PLLs built into several RAMDACs. The calc functions pick
// a post divider that suits the VCO, try each reference divider with a few multipliers around the
// ideal one, and replace the requested frequency with the achieved one. The set functions turn the
// result into emitted register writes, and where an ICD2061A feeds the DAC they program it first,
// because the DAC's PLL runs from its output. The frequency pointer is thus both input and output
// along the whole path.
constexpr u32 kTiRefHz = 114545440;   // 8 x 14,318,180
constexpr u32 kTiRefKhz = 114545;
constexpr u32 kAttRefHz = 14318180;
constexpr u32 kAttRefKhz = 14318;
constexpr u32 kTiPMin = 87500;        // kHz: the VCO must run above this
constexpr u32 kAttVcoMax = 272200;    // kHz
constexpr u32 kRgbVcoMax = 250000;    // kHz
constexpr u32 kTi3030IcdMax = 120000000;
// Starting cost of the searches. If no candidate beats it, the initial bn and bm stand.
constexpr u32 kBest0 = 0x1000000;
constexpr u8 kCr55 = 0x55;

hdw_record* rec0(HDL* h) { return h->rec[0]; }
u32 khz(u32 hz) { return hz / 1000 ? hz / 1000 : 1; }   // never zero: it divides
u32 absdiff(u32 a, u32 b) { return a > b ? a - b : b - a; }

// The TVP searches share the post divider and the byte layout.
void ti_post_divider(u32 f, u32* p, u32* code) {
  // Takes the smallest divider that brings the VCO above the minimum. For 25175 kHz, 2 x f is
  // 50350 and too low, 4 x f is 100700, so p is 4 and the code 2; p is always 2 to the power of
  // code.
  if (f > kTiPMin) *p = 1, *code = 0;
  else if (2 * f > kTiPMin) *p = 2, *code = 1;
  else if (4 * f > kTiPMin) *p = 4, *code = 2;
  else *p = 8, *code = 3;
}

void ti_bytes(u32 n, u32 m, u32 code, u8 bytes[3]) {
  // The PLL takes both dividers as 65 minus the value. The searches keep n within 3 to 25 and m
  // within 3 to 64, so both results stay between 1 and 62 and fit in six bits.
  bytes[0] = (u8)((65 - n) | 0x80);
  bytes[1] = (u8)(65 - m);
  bytes[2] = (u8)(code | 0xF0);
}

i32 clamp(i32 v, i32 lo, i32 hi) { return v < lo ? lo : v > hi ? hi : v; }

// Loads a TVP PLL: pointer reset, the first byte through the index, the
// others on the still selected data register, then the lock wait.
void ti_load(HDL* h, emit_state* s, u32 reg, const u8 bytes[3]) {
  _i_ks3_emit_ti30xx_wr(h, s, TI_PLL_ADDR, 0);
  _i_ks3_emit_ti30xx_wr(h, s, reg, bytes[0]);
  _i_emit_out_byte(h, s, S3_PORT_DAC_MASK, bytes[1]);
  _i_emit_out_byte(h, s, S3_PORT_DAC_MASK, bytes[2]);
  // The wait polls the data register still selected on the mask port, so it has to come before
  // CR55 is switched back.
  _i_emit_wait_byte(h, s, S3_PORT_DAC_MASK, TI_PLL_LOCKED, TI_PLL_LOCKED);
  _i_emit_rmw_cr(h, s, kCr55, 0xFC, 0);
}

GFX_ERR icd_send(HDL* h, emit_state* s, u32 which, u32* hz) {
  u32 word = 0;
  _i_ks3_pll_icd_calc(h, which, hz, &word);
  return _i_emit_clock_icd(h, s, word, 1);
}

}  // namespace

// ---- TVP3026 / TVP3030 --------------------------------------------------------------------

void _i_ks3_pll_ti3026_calc(HDL*, u32, u32* hz, u8 bytes[3]) {
  const u32 f = khz(*hz);
  u32 p, code;
  ti_post_divider(f, &p, &code);
  u32 best = kBest0, bn = 3, bm = 5;
  for (u32 n = 3; n <= 25; n++) {
    // The ideal m is n x p x f / reference, rounded down, and the loop covers two steps either
    // side. For 100000 kHz with p = 1 and n = 8 this gives 6, while m = 7 is closer at 100226 kHz.
    i32 m0 = clamp((i32)((uint64_t)n * p * f / kTiRefKhz), 5, 62);
    for (i32 m = m0 - 2; m <= m0 + 2; m++) {
      u32 g = (u32)((uint64_t)kTiRefKhz * (u32)m / (n * p));
      // The cost is the error in thousandths, weighted so that a small n is preferred: without
      // error n = 3 costs 5000 and n = 8 costs 10000. A larger n wins only if it is clearly more
      // accurate.
      uint64_t c = (uint64_t)(n + 2) * (((uint64_t)absdiff(f, g) * 1000 / f) * 100 + 1000);
      if (c < best) best = (u32)c, bn = n, bm = (u32)m;
    }
  }
  *hz = (kTiRefHz / (p * bn)) * bm;
  ti_bytes(bn, bm, code, bytes);
}

void _i_ks3_pll_ti3030_calc(HDL*, u32, u32* hz, u8 bytes[3]) {
  const u32 f = khz(*hz);
  u32 p, code;
  ti_post_divider(f, &p, &code);
  uint64_t best = kBest0;
  u32 bn = 3, bm = 5;
  for (u32 n = 3; n <= 25; n++) {
    i32 m0 = clamp((i32)((uint64_t)n * p * f / kTiRefKhz), 5, 62);
    for (i32 m = m0 - 2; m <= m0 + 2; m++) {
      // Compares m x reference with n x p x f directly, so nothing is lost by dividing. The
      // difference can have either sign, hence the signed type.
      int64_t e = (int64_t)((uint64_t)(u32)m * kTiRefHz / 1000) - (int64_t)((uint64_t)n * p * f);
      if (e < 0) e = -e;
      if ((uint64_t)e < best) best = (uint64_t)e, bn = n, bm = (u32)m;
    }
  }
  *hz = (u32)((uint64_t)kTiRefHz * bm / ((uint64_t)p * bn));
  ti_bytes(bn, bm, code, bytes);
}

// Picks x so that the ICD2061A runs at hz / x, and returns the matching post divider code, with x
// = 8 >> code. 100 MHz gives x = 4 and 25 MHz from the ICD2061A; 50 MHz gives x = 2.
u32 _i_ks3_pll_ti3030_calc_mult(u32 hz, u32* x) {
  if (hz > kTi3030IcdMax) return *x = 8, 0;
  if ((uint64_t)hz * 2 > kTi3030IcdMax) return *x = 4, 1;
  if ((uint64_t)hz * 4 <= kTi3030IcdMax) return *x = 1, 3;
  return *x = 2, 2;
}

GFX_ERR _i_ks3_pll_ti3026_set(HDL* h, emit_state* s, u32 which, u32* hz) {
  u8 bytes[3];
  _i_ks3_pll_ti3026_calc(h, which, hz, bytes);
  ti_load(h, s, which == S3_CLOCK_PIXEL ? TI_PLL_PIXEL : TI_PLL_MEMORY, bytes);
  return GFX_OK;
}

GFX_ERR _i_ks3_pll_ti3030_set(HDL* h, emit_state* s, u32 which, u32* hz) {
  u8 bytes[3];
  _i_ks3_pll_ti3030_calc(h, which, hz, bytes);
  ti_load(h, s, which == S3_CLOCK_PIXEL ? TI_PLL_PIXEL : TI_PLL_MEMORY, bytes);
  return GFX_OK;
}

// Only the pixel clock comes from the ICD2061A; a memory-clock request
// programs nothing here.
GFX_ERR _i_ks3_pll_ti3026_ics_set(HDL* h, emit_state* s, u32 which, u32* hz) {
  if (which != S3_CLOCK_PIXEL) return GFX_OK;
  return icd_send(h, s, S3_CLOCK_PIXEL, hz);
}

// The ICD2061A feeds both clocks; the pixel clock it makes is multiplied
// by x in the TVP3030's PLL.
GFX_ERR _i_ks3_pll_ti3030_ics_set(HDL* h, emit_state* s, u32 which, u32* hz) {
  if (which != S3_CLOCK_PIXEL) return icd_send(h, s, S3_CLOCK_MEMORY, hz);
  u32 x = 1, code = _i_ks3_pll_ti3030_calc_mult(*hz, &x);
  u32 f = *hz / x;
  GFX_ERR st = icd_send(h, s, S3_CLOCK_PIXEL, &f);
  if (st != GFX_OK) return st;
  *hz = f * x;
  // In the layout of ti_bytes the first two bytes are n = 3 and m = 3, which cancel out. What
  // remains is the PLL's factor of 8 divided by 2 to the power of code, which is x.
  const u8 bytes[3] = {0xBE, 0x3E, (u8)(0xB0 | code)};
  ti_load(h, s, TI_PLL_PIXEL, bytes);
  return GFX_OK;
}

// ---- ATT20C409 ------------------------------------------------------------------------------

void _i_ks3_pll_att20c409_calc(HDL*, u32 which, u32* hz, s3_att409_pll* out) {
  const u32 f = khz(*hz);
  u32 p, code;
  // Takes the largest divider that keeps the VCO under its maximum. For 65000 kHz, 8 x f is 520000
  // and too high, 4 x f is 260000, so p is 4.
  if ((uint64_t)8 * f < kAttVcoMax) p = 8, code = 3;
  else if ((uint64_t)4 * f < kAttVcoMax) p = 4, code = 2;
  else if ((uint64_t)2 * f < kAttVcoMax) p = 2, code = 1;
  else p = 1, code = 0;
  u32 best = kBest0, bn = 2, bm = 4;
  for (u32 n = 2; n <= 11; n++) {
    i32 m0 = clamp((i32)((uint64_t)n * p * f / kAttRefKhz), 4, 255);
    for (i32 m = m0 - 2; m <= m0 + 2; m++) {
      u32 g = (u32)((uint64_t)(u32)m * kAttRefKhz / (n * p));
      uint64_t c = (uint64_t)(n + 1) * (((uint64_t)absdiff(f, g) * 1000 / f) * 100 + 1000);
      if (c < best) best = (u32)c, bn = n, bm = (u32)m;
    }
  }
  *hz = (kAttRefHz / (p * bn)) * bm;
  // The registers hold m and n less 2. With m between 2 and 257 the result just fits a byte.
  out->m = (u8)(bm - 2);
  out->n = (u8)(bn - 2);
  out->pcode = (u8)code;
  out->filter = which == S3_CLOCK_MEMORY ? 0xA6 : 0x8B;
}

GFX_ERR _i_ks3_pll_att20c409_set(HDL* h, emit_state* s, u32 which, u32* hz) {
  s3_att409_pll v;
  _i_ks3_pll_att20c409_calc(h, which, hz, &v);
  u32 base = which == S3_CLOCK_MEMORY ? ATT409_PLL_MEMORY : ATT409_PLL_PIXEL;
  _i_ks3_att20c409_idx_init(h, s);
  _i_ks3_att20c409_idx_wr(h, s, base, v.m);
  // The post divider code sits in bits 7 and 6 above n: code 2 with a stored n of 3 gives 0x83.
  _i_ks3_att20c409_idx_wr(h, s, base + 1, (u32)(v.pcode << 6) | v.n);
  _i_ks3_att20c409_idx_wr(h, s, base + 2, v.filter);
  _i_ks3_att20c409_idx_wr(h, s, ATT409_PLL_CTL, 0x20);
  _i_ks3_att20c409_idx_wr(h, s, ATT409_CLOCK_SEL, 0x2F);
  _i_ks3_att20c409_idx_exit(h, s);
  // Restores the pixel mask once indexed access is closed, so that all palette index bits pass.
  _i_emit_out_byte(h, s, S3_PORT_DAC_MASK, 0xFF);
  return GFX_OK;
}

// ---- RGB528 ---------------------------------------------------------------------------------

void _i_ks3_pll_rgb_calc(HDL*, u32, u32* hz, u8* first, u8* second) {
  const u32 f = khz(*hz);
  u32 p, div, bits;
  if ((uint64_t)4 * f < kRgbVcoMax) p = 4, div = 2, bits = 0x00;
  else if ((uint64_t)2 * f < kRgbVcoMax) p = 2, div = 2, bits = 0x40;
  else p = 1, div = 1, bits = 0xC0;
  // The reference is halved except in the p = 1 range. For 65000 kHz, 4 x f exceeds the VCO
  // maximum but 2 x f does not, so p is 2 and the reference about 14.161 MHz.
  const u32 r = RGB_REF_HZ / div, rk = r / 1000;
  uint64_t best = kBest0;
  u32 bn = 2, bm = 67;
  for (u32 n = 2; n <= 31; n++) {
    i32 m0 = clamp((i32)((uint64_t)n * f * p / rk), 67, 126);
    for (i32 m = m0 - 2; m <= m0 + 2; m++) {
      int64_t e = (int64_t)((uint64_t)n * p * f) - (int64_t)((uint64_t)(u32)m * r / 1000);
      if (e < 0) e = -e;
      // The error e grows with n, so e / n is what gets compared; multiplying best by n does this
      // without a division.
      if ((uint64_t)e < best * n) best = (uint64_t)e / n, bn = n, bm = (u32)m;
    }
  }
  *hz = (u32)((uint64_t)r * bm / ((uint64_t)p * bn));
  *first = (u8)((bm - 65) | bits);
  *second = (u8)bn;
}

GFX_ERR _i_ks3_pll_rgb528_set(HDL* h, emit_state* s, u32 which, u32* hz) {
  constexpr u8 kCr17 = 0x17, kCr42 = 0x42, kCr5C = 0x5C, kSr1 = 0x01;
  constexpr u32 kCr5CLines = 0xA0, kCr42Sync = 0x08;
  u8 first = 0, second = 0;
  _i_emit_rmw_cr(h, s, kCr55, (u8)~1u, 1);
  if (which == S3_CLOCK_MEMORY) {
    _i_ks3_pll_rgb_calc(h, which, hz, &first, &second);
    dac_wr(h, s, RGB_SYSCLK_M, first);
    dac_wr(h, s, RGB_SYSCLK_N, second);
    _i_emit_delay(h, s, 2000);
  } else {
    // The ICD2061A must deliver the reference before the dividers are loaded, since they are
    // computed from it.
    u32 ref = RGB_REF_HZ;
    GFX_ERR st = icd_send(h, s, S3_CLOCK_PIXEL, &ref);
    if (st != GFX_OK) return st;
    _i_ks3_pll_rgb_calc(h, which, hz, &first, &second);
    dac_wr(h, s, RGB_PLL_CTL1, 3);
    dac_wr(h, s, RGB_PLL_CTL2, 2);
    dac_wr(h, s, RGB_F0 + 4, first);
    dac_wr(h, s, RGB_F0 + 5, second);
    _i_emit_rmw_cr(h, s, kCr5C, (u8)~kCr5CLines, kCr5CLines);
    // Turns the sync signals on through CR17 and ends screen blanking through SR1, so that the
    // display is running when the sense bit is tested after the delay.
    _i_emit_rmw_cr(h, s, kCr17, 0x7F, 0x80);
    _i_emit_rmw_sr(h, s, kSr1, (u8)~0x20u, 0);
    _i_emit_delay(h, s, 3000);
    // The step after the skip: its size in words, counted by a dry run.
    const bool f0 = rec0(h)->dac_rev == RGB_REV_F0;
    // Emitted twice, once to count and once for real, so both runs must produce the same number of
    // words.
    auto step = [&](emit_state* es) {
      if (f0) dac_mod(h, es, RGB_MISC_CLOCK, (u8)~0x10u, 0x10);
      else _i_emit_rmw_cr(h, es, kCr42, (u8)~kCr42Sync, kCr42Sync);
    };
    emit_state dry;
    // With no buffer and no capacity, this state serves only to count words.
    _i_emit_init(&dry, nullptr, 0);
    step(&dry);
    if (!f0) _i_emit_rmw_cr(h, s, kCr42, (u8)~kCr42Sync, 0);
    constexpr u32 kSkipWords = 4;
    // Skips the next step if the sense bit reads as set. The distance covers this instruction's
    // own 4 words plus the step: a step of 5 words would give 9. Nothing may be emitted between
    // this and the step.
    _i_emitcode(h, s, IC_FIRST(OPC_SKIP_BYTE_EQ, kSkipWords),
                {emit_operand(S3_PORT_STATUS0), emit_word(S3_STATUS0_SENSE), emit_word(S3_STATUS0_SENSE),
                 emit_word(kSkipWords + dry.count)});
    step(s);
    _i_emit_rmw_cr(h, s, kCr5C, (u8)~kCr5CLines, 0);
  }
  _i_emit_rmw_cr(h, s, kCr55, (u8)~1u, 0);
  return GFX_OK;
}
