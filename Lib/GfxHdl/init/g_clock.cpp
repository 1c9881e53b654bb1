// GLINT and PERMEDIA clock synthesis: the memory clock, then the pixel
// clock, each through the synthesizer that belongs to the board's DAC (the
// PLLs inside the RGB526DB / RGB624DB / RGB640 and the PERMEDIA 2 / 2V, and
// the board's ICD2061A for memory clocks and DAC reference clocks). The
// frequencies reached are written back into the hardware records and the
// mode specification.
#include "g_gen.h"

namespace {

constexpr u32 kMHz = 1000000;

bool is_p2_family(HDL* h) { return h->rec[0] && glint_is_p2(h->rec[0]->chip_code); }

// The frequency goes by pointer, so callers that only need a fixed reference pass a local variable
// and keep their own target out of the calculation.
GFX_ERR icd_clock(HDL* h, u16 dev, emit_state* s, u32 which, u32* hz) {
  u32 word = 0;
  _i_ks3_pll_icd_calc(h, which, hz, &word);
  return _i_glint_emit_clock(h, dev, s, word);
}

// Control register 0x40 bits 0-1 := 2.
void clock_select(HDL* h, u16 dev, emit_state* s) { _i_glint_emit_rmw_ctl(h, dev, s, GLINT_VCLK_CTL, ~3u, 2); }

// The PERMEDIA 2 / 2V memory-request divider in control register 0x40
// bits 2-31, from the pixel clock reached (bits 0-1 kept).
void p2_request_divider(HDL* h, u16 dev, emit_state* s, u32 hz) {
  // The quotient is truncated and never goes below 5: at 25.175 MHz without AGP, 528 / 25.175
  // gives 20, written as 80 after the shift. The floor takes over above 105.6 MHz, or above 211.2
  // MHz with AGP, and a zero clock gets it too.
  const u32 base = GfxOptionQuery(h, GFX_OPT_AGP) ? 1056000000u : 528000000u;
  u32 v = hz ? base / hz : 5;
  if (v < 5) v = 5;
  // Mask 3 preserves the selection that clock_select puts in the same register.
  _i_glint_emit_rmw_ctl(h, dev, s, GLINT_VCLK_CTL, 3, v << 2);
}

}  // namespace

GFX_ERR _i_glint_emit_clock(HDL* h, u16 dev, emit_state* s, u32 word) {
  return _i_emitcode(h, s, IC_FIRST(OPC_GLINT_CLOCK, 2),
                     {emit_lo(_i_glint_ctl_aperture(h, dev)), emit_hi(24), emit_word(word)});
}

// ---- Searches ------------------------------------------------------------------------

void _i_glint_pll_new_rgb_calc(HDL* h, u16 dev, u32 which, u32* hz, glint_rgb_pll* out) {
  // The reference, the largest N and the VCO limit follow the board code of device 0, whichever
  // device is being programmed. Without that record the 30 MHz defaults stand.
  const hdw_record* r0 = h->rec[0];
  const u16 board = r0 ? r0->board_code : 0;
  u32 fref = 30000000, n_max = 10, limit = 156000;
  if (board == GFX_BOARD_VELARA_220 || board == GFX_BOARD_VELARA_DUO) {
    fref = ICD2061A_REF_HZ;
    n_max = 8;
  } else if (board == GFX_BOARD_VELARA_PRO_GEOMETRY) {
    fref = r0 && (r0->eerom_flags & 1) ? 28322000 : 40000000;
    n_max = 12;
    limit = 220000;
  }

  // From here on the search works in kHz, rounded to nearest.
  const u32 f = (*hz + 500) / 1000;
  u32 p, code;
  // Takes the largest post-divider that keeps the VCO below the limit. For 25175 kHz, 8 x f is
  // 201400 and too high, while 4 x f is 100700, so p is 4 and code 2. A memory clock never uses p
  // = 1, even when 2 x f passes the limit.
  if (8 * f < limit) p = 8, code = 4;
  else if (4 * f < limit) p = 4, code = 2;
  else if (2 * f < limit || which == GLINT_CLK_MEMORY) p = 2, code = 1;
  else p = 1, code = 0;
  const u32 v = f * p;
  const u32 range = v < 128000 ? 1 : 2;

  const u32 ref_khz = fref / 1000;
  u32 best = 0x1000000, best_m = 5, best_n = 1;
  for (u32 n = 1; n <= n_max; n++) {
    const u32 t = n * v;
    i32 m0 = (i32)(t / ref_khz);
    if (m0 < 5) m0 = 5;
    // The clamp holds the centre of the window, so the M values tried run from 3 to 128 and m1
    // stays within 2 to 127.
    if (m0 > 126) m0 = 126;
    for (i32 m = m0 - 2; m <= m0 + 2; m++) {
      // The product is taken at full width: M x 40 MHz passes 32 bits.
      int64_t e = (int64_t)t - (int64_t)((uint64_t)m * fref / 1000);
      if (e < 0) e = -e;
      // The error grows with N, so it is compared per unit of N, and a tie keeps the earlier,
      // smaller N. With a 30 MHz reference and a VCO of 100700 kHz, N = 8 and M = 27 win with an
      // error of 4400 / 8 = 550 kHz; with p = 4 the clock reached is 25.3125 MHz.
      if (e < (int64_t)best * n) {
        best = (u32)(e / n);
        best_m = (u32)m;
        best_n = n;
      }
    }
  }
  *hz = (u32)((uint64_t)fref * best_m / (p * best_n));
  // The registers hold M and N less one.
  out->m1 = best_m - 1;
  out->n1 = best_n - 1;
  // The RGB640 takes its post-divider code doubled, so its setter must write the value unchanged.
  out->post = h->rec[dev] && h->rec[dev]->clock_code == GLINT_DAC_RGB640 ? 2 * code : code;
  out->range = range;
}

// Searches every M and N pair after fixing the post-divider, and replaces the request in hz with
// the frequency reached. Neither the handle nor the kind of clock affects the result.
void _i_glint_pll_p2_calc(HDL*, u32, u32* hz, glint_p2_pll* out) {
  const u32 f = (*hz + 500) / 1000;
  u32 p = 1, code = 0;
  // Doubles the divider until the VCO passes 150 MHz or p reaches 8. A 100 MHz request stops at p
  // = 2 with code 1; 25.175 MHz goes on to p = 8 with code 3.
  while (code < 3 && p * f <= 150000) {
    p *= 2;
    code++;
  }
  u32 best = 0x7FFFFFFF, best_m = 2, best_n = 2;
  for (u32 n = 2; n <= 14; n++) {
    for (u32 m = 2; m <= 255; m++) {
      i32 e = (i32)f - (i32)(m * 14318 / (n * p));
      if (e < 0) e = -e;
      // Only a strictly smaller error replaces the best, so equal ratios keep the smallest N. For
      // 100 MHz, M = 28 with N = 2 gives 100226 kHz, and the same ratio at 42 / 3 is ignored.
      if ((u32)e < best) {
        best = (u32)e;
        best_m = m;
        best_n = n;
      }
    }
  }
  *hz = ICD2061A_REF_HZ / (p * best_n) * best_m;
  out->m = best_m;
  out->n = best_n;
  out->p = code;
}

void _i_glint_pll_p2v_calc(HDL* h, u32 which, u32* hz, glint_p2_pll* out) { _i_glint_pll_p2_calc(h, which, hz, out); }

// ---- Programming per synthesizer -------------------------------------------------------

GFX_ERR _i_glint_pll_rgb526db_set(HDL* h, u16 dev, emit_state* s, mode_spec*, u32 which, u32* hz) {
  const bool permedia = GfxHwQueryGlintChipCode(h) == GLINT_CHIP_PERMEDIA;
  glint_rgb_pll pll;
  if (which == GLINT_CLK_MEMORY) {
    if (permedia) {
      // The DAC's own memory-clock PLL, from the 14.318 MHz reference.
      dac_wr(h, dev, s, 0x08, 5);
      _i_glint_pll_new_rgb_calc(h, dev, which, hz, &pll);
      dac_wr(h, dev, s, 0x16, pll.m1);
      dac_wr(h, dev, s, 0x15, pll.n1);
      dac_wr(h, dev, s, 0x17, pll.post);
      dac_wr(h, dev, s, 0x18, pll.range);
      // A separate variable keeps the memory frequency just reached in hz from being replaced by
      // the reference.
      u32 ref = ICD2061A_REF_HZ;
      icd_clock(h, dev, s, 2, &ref);
      clock_select(h, dev, s);
      _i_emit_delay(h, s, 5000);
    } else {
      icd_clock(h, dev, s, 3, hz);
      _i_emit_delay(h, s, 5000);
      if (GfxHwQueryGlintChipCode(h) == GLINT_CHIP_MX) _i_glint_emit_clock(h, dev, s, 0xC20000);
      dac_wr(h, dev, s, 0x08, 0x41);
    }
    return GFX_OK;
  }
  // A request for the second clock ends here, with nothing emitted and hz unchanged.
  if (which != GLINT_CLK_PIXEL) return GFX_OK;
  // The search does not see this value; it picks its own reference from the board code. The two
  // must agree, or the real pixel clock is off by their ratio.
  u32 ref = permedia ? ICD2061A_REF_HZ : 30000000;
  icd_clock(h, dev, s, 2, &ref);
  clock_select(h, dev, s);
  _i_emit_delay(h, s, 5000);
  _i_glint_pll_new_rgb_calc(h, dev, which, hz, &pll);
  dac_wr(h, dev, s, 0x10, 5);
  dac_wr(h, dev, s, 0x11, 2);
  dac_wr(h, dev, s, 0x28, pll.m1);
  dac_wr(h, dev, s, 0x29, pll.n1);
  dac_wr(h, dev, s, 0x2A, pll.post);
  dac_wr(h, dev, s, 0x2B, pll.range);
  return GFX_OK;
}

GFX_ERR _i_glint_pll_rgb640_set(HDL* h, u16 dev, emit_state* s, mode_spec*, u32 which, u32* hz) {
  const u16 board = h->rec[0] ? h->rec[0]->board_code : 0;
  switch (which) {
    case GLINT_CLK_MEMORY:
      icd_clock(h, dev, s, 3, hz);
      _i_emit_delay(h, s, 2000);
      dac_wr(h, dev, s, 0x17, 1);
      return GFX_OK;
    case GLINT_CLK_SECOND:
      icd_clock(h, dev, s, 2, hz);
      _i_glint_emit_out_ctl(h, dev, s, GLINT_VCLK_CTL, 2);
      return GFX_OK;
    case GLINT_CLK_PIXEL: {
      // On the excepted board, ICD output 2 carries the second clock set by the case above, and
      // loading 30 MHz would overwrite it. The search uses 28.322 or 40 MHz there instead.
      if (board != GFX_BOARD_VELARA_PRO_GEOMETRY) {
        u32 ref = 30000000;
        icd_clock(h, dev, s, 2, &ref);
        _i_glint_emit_out_ctl(h, dev, s, GLINT_VCLK_CTL, 2);
        _i_emit_delay(h, s, 2000);
      }
      glint_rgb_pll pll;
      _i_glint_pll_new_rgb_calc(h, dev, which, hz, &pll);
      // M goes to the higher index and N to the lower, the reverse of the RGB526DB order.
      dac_wr(h, dev, s, 0x11, pll.m1);
      dac_wr(h, dev, s, 0x10, pll.n1);
      dac_wr(h, dev, s, 0x12, pll.post);  // already doubled for this part
      dac_wr(h, dev, s, 0x13, pll.range | 4);
      return GFX_OK;
    }
    default: return GFX_OK;
  }
}

GFX_ERR _i_glint_pll_p2_set(HDL* h, u16 dev, emit_state* s, mode_spec*, u32 which, u32* hz) {
  glint_p2_pll pll;
  _i_glint_pll_p2_calc(h, which, hz, &pll);
  auto p2 = [&](u32 index, u32 value) { _i_glint_emit_out_p2dac(h, dev, s, index, value); };
  if (which == GLINT_CLK_MEMORY) {
    // Bit 3 of this control index is clear while N and M change and is set again only by the last
    // write, together with the post-divider. The pixel branch keeps the same order at index 0x28.
    p2(0x32, 6);
    p2(0x31, pll.n);
    p2(0x30, pll.m);
    p2(0x32, pll.p | 8);
  } else {
    p2(0x28, pll.p);
    clock_select(h, dev, s);
    p2(0x27, pll.n);
    p2(0x26, pll.m);
    p2(0x28, pll.p | 8);
    _i_emit_delay(h, s, 2000);
    // By now hz holds the frequency reached, not the one requested, so the divider matches the
    // real clock.
    p2_request_divider(h, dev, s, *hz);
  }
  _i_emit_delay(h, s, 5000);
  return GFX_OK;
}

GFX_ERR _i_glint_pll_p2v_set(HDL* h, u16 dev, emit_state* s, mode_spec*, u32 which, u32* hz) {
  glint_p2_pll pll;
  _i_glint_pll_p2v_calc(h, which, hz, &pll);
  auto p2v = [&](u32 index, u32 value) { _i_glint_emit_out_p2v_dac(h, dev, s, index, value); };
  if (which == GLINT_CLK_MEMORY) {
    // The control index is zeroed before the dividers change and gets 0x0B only once all three are
    // loaded; the pixel branch does the same at 0x200.
    p2v(0x20D, 0);
    p2v(0x20F, pll.m);
    p2v(0x20E, pll.n);
    p2v(0x210, pll.p);
    p2v(0x20D, 0x0B);
  } else {
    p2v(0x200, 0);
    p2v(0x209, pll.p);
    p2v(0x208, pll.m);
    p2v(0x207, pll.n);
    p2v(0x200, 0x0B);
    p2_request_divider(h, dev, s, *hz);
  }
  _i_emit_delay(h, s, 5000);
  return GFX_OK;
}

GFX_ERR _i_glint_pll_set(HDL* h, u16 dev, emit_state* s, mode_spec* spec, u32 which, u32* hz) {
  switch (h->rec[dev] ? h->rec[dev]->clock_code : 0) {
    case GLINT_DAC_RGB640: return _i_glint_pll_rgb640_set(h, dev, s, spec, which, hz);
    case GLINT_DAC_P2: return _i_glint_pll_p2_set(h, dev, s, spec, which, hz);
    case GLINT_DAC_P2V: return _i_glint_pll_p2v_set(h, dev, s, spec, which, hz);
    case GLINT_DAC_RGB526DB:
    case GLINT_DAC_RGB624DB: return _i_glint_pll_rgb526db_set(h, dev, s, spec, which, hz);
    default: return GFX_OK;  // no synthesizer of this family: the frequency stays as asked
  }
}

// ---- Clock order ---------------------------------------------------------------------------

void _i_glint_set_clock(HDL* h, u16 dev, emit_state* s, mode_spec* spec) {
  hdw_record* r0 = h->rec[0];
  hdw_record* rd = h->rec[dev];
  if (!r0 || !rd) return;
  const bool p2 = is_p2_family(h);

  // A timing-only mode set leaves the memory clock alone, but the recorded mclk still steers the
  // pixel clock below.
  if (!(spec->flags & GFX_MODE_TIMING_ONLY)) {
    if (p2) {
      _i_glint_pll_set(h, dev, s, spec, GLINT_CLK_MEMORY, &r0->mclk);
    } else {
      // Outside the PERMEDIA 2 family the memory clock belongs to rendering device 1, or to device
      // 0 when there is no such record. The setter works on the record's field directly, so later
      // code sees the frequency reached.
      hdw_record* r1 = h->rec[1] ? h->rec[1] : r0;
      _i_glint_pll_set(h, dev, s, spec, GLINT_CLK_MEMORY, &r1->mclk);
      if (r0->board_code == GFX_BOARD_VELARA_PRO_GEOMETRY)
        _i_glint_pll_set(h, dev, s, spec, GLINT_CLK_SECOND, &r0->mclk);
    }
  }

  // A zero multiplier or divisor counts as 1, which also prevents a division by zero here and in
  // the conversion back.
  const u32 mul = gw(rd)->pclk_mul ? gw(rd)->pclk_mul : 1;
  const u32 div = gw(rd)->pclk_div ? gw(rd)->pclk_div : 1;
  // The synthesizer runs at pixel clock x mul / div, rounded to nearest; 135 MHz with mul 1 and
  // div 2 asks for 67.5 MHz.
  u32 k = (u32)(((uint64_t)spec->timing.pixel_clock * mul + div / 2) / div);

  if (p2 && r0->mclk) {
    // A pixel clock whose multiples come within 1 MHz of the memory clock
    // (or the reverse) beats against it: it is moved just below.
    const int64_t m = r0->mclk;
    int64_t kk = k;
    for (int64_t i = 1; i <= 1024; i++) {
      const int64_t u = i * kk;
      // With an 80 MHz memory clock, a request of 40.2 MHz doubles to 80.4, inside the 79 to 81
      // window, so it becomes 79 / 2 = 39.5 MHz.
      if (m - kMHz < u && u < m + kMHz) kk = (m - kMHz) / i;
      const int64_t v = i * m;
      // The reverse case: 160.3 MHz lies within 1 MHz of 2 x 80, so it drops to 159 MHz.
      if (kk - kMHz < v && v < kk + kMHz) kk = v - kMHz;
      if (kk <= 0) {
        kk = k;  // a memory clock below 1 MHz gives nothing to keep away from
        break;
      }
      // Both products grow with i, so the search stops once each has passed the other clock by at
      // least 2 MHz.
      if (!(u < m + 2 * kMHz || v < kk + 2 * kMHz)) break;
    }
    k = (u32)kk;
  }

  _i_glint_pll_set(h, dev, s, spec, GLINT_CLK_PIXEL, &k);
  // Undoes the mul / div scaling on the frequency reached, so the mode specification reports the
  // true pixel rate and not the synthesizer rate.
  const u32 pixel = (u32)(((uint64_t)k * div + mul / 2) / mul);
  spec->timing.pixel_clock = pixel;
  spec->clock = pixel;
}
