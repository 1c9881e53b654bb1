// S3 family: memory and pixel clock programming by clock-chip code, and the
// S3 integer-PLL searches (SDAC, ICS5342, Trio, ViRGE).
#include "gfxemit.h"
#include "gfxspec.h"
#include "s_dac.h"
#include "s_s3.h"

namespace {

constexpr u32 kRefHz = 14318180;
// Truncated, so it serves only for the first guess at M; errors and results are worked out from
// kRefHz.
constexpr u32 kRefKhz = 14318;

hdw_record* rec0(HDL* h) { return h->rec[0]; }
u16 chip(HDL* h) { return rec0(h)->chip_code; }

// A VCO frequency that is an exact multiple of the memory clock, or of which
// the memory clock is one, beats against it; both compared in kHz.
bool beats(HDL* h, u32 vco_hz) {
  u32 mk = rec0(h)->mclk / 1000, v = vco_hz / 1000;
  // Also keeps a clock below 1 kHz from causing a division by zero. With a 50 MHz memory clock, a
  // VCO of 100000400 Hz becomes 100000 kHz and counts as a beat.
  if (!mk || !v) return false;
  return v % mk == 0 || mk % v == 0;
}

// m and n are register values, each with 2 already subtracted and n carrying the post-divider
// code; hz is the frequency they really give.
struct pll_result {
  u32 m, n, hz;
};

// Upper VCO bound in kHz. The 0 for other chips makes every comparison in post_divider fail, which
// leads to its fallback divider.
u32 vco_limit(HDL* h, bool sdac_search) {
  u16 c = chip(h), dac = rec0(h)->dac_code;
  if (dac == S3_DAC_SDAC || dac == S3_DAC_ICS5342) return 320100;
  if (s3_in(c, {S3_VIRGE, S3_TRIO64VP, S3_TRIO32, S3_TRIO64})) return 270100;
  if (s3_in(c, {S3_TRIO64V2GX, S3_TRIO64V2DX, S3_VIRGE_GX, S3_VIRGE_DX})) return 340100;
  if (sdac_search && c == S3_VIRGE_GX2) return 340100;
  return 0;
}

// Post divider and its code for the target f (kHz).
void post_divider(HDL* h, bool sdac_search, u32 f, u32 limit, u32* p, u32* code) {
  u16 c = chip(h), rev = rec0(h)->dac_rev;
  bool five = s3_in(c, {S3_TRIO64V2DX, S3_VIRGE_DX, S3_VIRGE_GX}) || (sdac_search && c == S3_VIRGE_GX2);
  if (five) {
    // Largest divider first, which keeps the VCO as high as the limit allows. For f = 25175 and
    // limit 340100, 16 gives 402800 and fails, 8 gives 201400 and is taken with code 3.
    for (u32 k : {4u, 3u, 2u, 1u})
      if ((uint64_t)f * (1u << k) < limit) {
        *p = 1u << k, *code = k;
        return;
      }
    *p = 1, *code = 0;
    return;
  }
  if (rev == 3 || rev == 0x12 || rev == 0x20) {
    // Revision 3 gets 30 MHz less headroom; the test keeps the unsigned subtraction from wrapping
    // when the limit is 0.
    if (rev == 3) limit = limit > 30000 ? limit - 30000 : 0;
    for (u32 k : {3u, 2u, 1u})
      if ((uint64_t)f * (1u << k) < limit) {
        *p = 1u << k, *code = k;
        return;
      }
    *p = 1, *code = 0;
    return;
  }
  // The remaining revisions never get divider 1: when neither 8 nor 4 fits, 2 is used without a
  // check against the limit.
  for (u32 k : {3u, 2u})
    if ((uint64_t)f * (1u << k) < limit) {
      *p = 1u << k, *code = k;
      return;
    }
  *p = 2, *code = 1;
}

enum search_kind { kSdac, kTrioV, kVirgeVx };

// Tries a few M values around the ideal one for each N and keeps the pair with the smallest VCO
// error. It only computes; the callers write the registers.
pll_result s3_pll_search(HDL* h, u32 which, u32 hz, search_kind kind) {
  bool triov = kind == kTrioV;
  u32 f = (hz + 500) / 1000, p = 1, pcode = 0;
  if (kind == kVirgeVx) {
    p = 1, pcode = 0;
    for (u32 k : {4u, 3u, 2u, 1u})
      if ((uint64_t)f * (1u << k) < 440100) {
        p = 1u << k, pcode = k;
        break;
      }
  } else {
    post_divider(h, !triov, f, vco_limit(h, !triov), &p, &pcode);
  }
  // The largest N is 33, so N - 2 is at most 31 and stays clear of the post-divider code at bit 5.
  u32 nlo = kind == kVirgeVx ? 2 : 3, nhi = triov ? 7 : kind == kVirgeVx ? 5 : 33;
  uint64_t best = 0x1000000;
  u32 bm = 5, bn = nlo;
  for (u32 n = nlo; n <= nhi; n++) {
    // M that would hit the target for this N. With n = 3, f = 25175 and p = 8 it is 604200 / 14318
    // = 42. Clamping to 5..127 keeps the candidates within 3..129, so M - 2 fits seven bits.
    int64_t m0 = (int64_t)((uint64_t)n * f * p / kRefKhz);
    if (m0 < 5) m0 = 5;
    if (m0 > 127) m0 = 127;
    for (int64_t m = m0 - 2; m <= m0 + 2; m++) {
      if (m < 1) continue;
      int64_t e = (int64_t)n * p * f - (int64_t)((uint64_t)m * kRefHz / 1000);
      if (e < 0) e = -e;
      // e is still multiplied by n, so best is scaled up to match. An equal error is refused,
      // which lets the smaller N win a tie.
      if ((uint64_t)e >= best * n) continue;
      // The memory clock (which 3) is exempt, since it cannot beat against itself. If every
      // candidate is skipped, the starting pair bm = 5, bn = nlo is what comes out.
      if (which != 3 && beats(h, (u32)((uint64_t)m * kRefHz / n))) continue;
      best = (uint64_t)e / n;
      bm = (u32)m;
      bn = n;
    }
    if (triov && hz >= 1000) {
      u32 g = (u32)((uint64_t)bm * kRefHz / ((uint64_t)bn * p));
      // The ratio is in thousandths of the target, so 994 to 1006 is close enough and the search
      // stops at the lowest such N. The hz >= 1000 test protects this division.
      u32 ratio = g / (hz / 1000);
      if (ratio > 993 && ratio < 1007) break;
    }
  }
  pll_result r;
  r.hz = (u32)((uint64_t)bm * kRefHz / ((uint64_t)bn * p));
  r.m = bm - 2;
  r.n = (bn - 2) | (pcode << 5);
  return r;
}

// Shared by the Trio and ViRGE setters. M and N are both written before bit 5 of SR15 is pulsed,
// so the pair is complete at the pulse; SR8 opens the registers first and is cleared last.
void chip_pll_load(HDL* h, emit_state* s, u32 which, const pll_result& r, bool sr1a) {
  _i_emit_out_sr(h, s, 0x08, S3_SR8_KEY);
  if (which == 3) {
    _i_emit_out_sr(h, s, 0x11, r.m);
    _i_emit_out_sr(h, s, 0x10, r.n);
    if (sr1a) _i_emit_out_sr(h, s, 0x1A, r.n);
  } else {
    _i_emit_out_sr(h, s, 0x13, r.m);
    _i_emit_out_sr(h, s, 0x12, r.n);
  }
  _i_emit_rmw_sr(h, s, 0x15, (u8)~0x20, 0x20);
  _i_emit_rmw_sr(h, s, 0x15, (u8)~0x20, 0);
  _i_emit_out_sr(h, s, 0x08, 0);
}

// DUO M5: brute force over N and M. The pixel clock's register holds the
// post-divider code in bits 7:6, so its divider stops at 8 (code 3).
pll_result m5_search(u32 which, u32 hz) {
  u32 p = 1, pcode = 0;
  u32 top = which == 2 ? 3u : 4u;
  for (u32 k = top; k >= 1; k--)
    if ((uint64_t)hz * (1u << k) < 340100000u) {
      p = 1u << k, pcode = k;
      break;
    }
  int64_t best = 0x7FFFFFFF;
  u32 bm = 3, bn = 3, bg = 0;
  for (u32 n = 3; n <= 33; n++) {
    bool done = false;
    for (u32 m = 3; m <= 129; m++) {
      u32 g = (u32)((uint64_t)m * kRefHz / ((uint64_t)n * p));
      int64_t e = (int64_t)hz - g;
      if (e < 0) e = -e;
      if (e < best) best = e, bm = m, bn = n, bg = g;
      if (hz >= 1000) {
        u32 ratio = g / (hz / 1000);
        if (ratio > 993 && ratio < 1007) done = true;
      }
    }
    // Tested only after all M values of this N, so the best M is kept and not merely the first one
    // within range.
    if (done) break;
  }
  pll_result r;
  r.hz = bg;
  r.m = bm - 2;
  // For N = 3 and code 3 the pixel clock gets 0xC1 and the memory clock 0x61.
  r.n = (bn - 2) | (pcode << (which == 2 ? 6 : 5));
  return r;
}

}  // namespace

// hz carries the wanted frequency in and the reached one out. The other calc functions work the
// same way, and none of them touches the hardware.
void _i_ks3_pll_sdac_calc(HDL* h, u32 which, u32* hz, u32* m, u32* n) {
  pll_result r = s3_pll_search(h, which, *hz, kSdac);
  *hz = r.hz, *m = r.m, *n = r.n;
}

void _i_ks3_pll_m5_calc(HDL*, u32 which, u32* hz, u32* m, u32* n) {
  pll_result r = m5_search(which, *hz);
  *hz = r.hz, *m = r.m, *n = r.n;
}

void _i_ks3_pll_TrioV_calc(HDL* h, u32 which, u32* hz, u32* m, u32* n) {
  pll_result r = s3_pll_search(h, which, *hz, kTrioV);
  *hz = r.hz, *m = r.m, *n = r.n;
}

void _i_ks3_pll_virge_vx_calc(HDL* h, u32 which, u32* hz, u32* m, u32* n) {
  pll_result r = s3_pll_search(h, which, *hz, kVirgeVx);
  *hz = r.hz, *m = r.m, *n = r.n;
}

// ---- programming, one function per clock chip -----------------------------------------------

GFX_ERR _i_ks3_pll_sdac_set(HDL* h, emit_state* s, mode_spec*, u32 which, u32* hz) {
  pll_result p = s3_pll_search(h, which, *hz, kSdac);
  // CR55 bit 0 switches the DAC ports over for the PLL writes and is cleared at the end. M must
  // precede N, as both go through the same data port.
  _i_emit_rmw_cr(h, s, 0x55, (u8)~1, 1);
  _i_emit_out_byte(h, s, S3_PORT_DAC_WINDEX, which == 3 ? 10 : 2);
  _i_emit_out_byte(h, s, S3_PORT_DAC_DATA, p.m);
  _i_emit_out_byte(h, s, S3_PORT_DAC_DATA, p.n);
  _i_emit_out_byte(h, s, S3_PORT_DAC_WINDEX, 0x0E);
  _i_emit_out_byte(h, s, S3_PORT_DAC_DATA, 0);
  _i_emit_rmw_cr(h, s, 0x55, (u8)~1, 0);
  *hz = p.hz;
  return GFX_OK;
}

GFX_ERR _i_ks3_pll_trio_set(HDL* h, emit_state* s, mode_spec*, u32 which, u32* hz) {
  u16 c = chip(h);
  // These chips use the search with N up to 7; the other Trio chips take the SDAC search, with N
  // up to 33.
  bool triov = s3_in(c, {S3_TRIO64VP, S3_TRIO64V2DX, S3_TRIO64V2GX});
  pll_result p = s3_pll_search(h, which, *hz, triov ? kTrioV : kSdac);
  chip_pll_load(h, s, which, p, s3_in(c, {S3_TRIO64, S3_TRIO64VP}));
  *hz = p.hz;
  return GFX_OK;
}

GFX_ERR _i_ks3_pll_virge_set(HDL* h, emit_state* s, mode_spec*, u32 which, u32* hz) {
  pll_result p = s3_pll_search(h, which, *hz, kSdac);
  chip_pll_load(h, s, which, p, false);
  *hz = p.hz;
  return GFX_OK;
}

GFX_ERR _i_ks3_pll_virge_vx_set(HDL* h, emit_state* s, mode_spec*, u32 which, u32* hz) {
  pll_result p = s3_pll_search(h, which, *hz, kVirgeVx);
  chip_pll_load(h, s, which, p, false);
  *hz = p.hz;
  return GFX_OK;
}

GFX_ERR _i_ks3_pll_m5_set(HDL* h, emit_state* s, mode_spec* spec, u32 which, u32* hz) {
  pll_result p = m5_search(which, *hz);
  _i_emit_out_sr(h, s, 0x08, S3_SR8_KEY);
  _i_emit_out_sr(h, s, which == 2 ? 0x13 : 0x11, p.m);
  _i_emit_out_sr(h, s, which == 2 ? 0x12 : 0x10, p.n);
  // Placed before the load pulse and while SR8 still holds its key. The spec may be null, in which
  // case the panel step is skipped.
  if (spec && (spec->flags & GFX_MODE_FLAT_PANEL)) _i_ks3_pll_m5_panel(h, s, spec, which);
  _i_emit_rmw_sr(h, s, 0x15, (u8)~0x20, 0x20);
  _i_emit_rmw_sr(h, s, 0x15, (u8)~0x20, 0);
  *hz = p.hz;
  return GFX_OK;
}

// ICD2061A and the other external clock chips: one serial word, select 1
// for the memory clock.
GFX_ERR _i_ks3_pll_icd2061_set(HDL* h, emit_state* s, mode_spec*, u32 which, u32* hz) {
  u32 word = 0;
  _i_ks3_pll_icd_calc(h, which, hz, &word);
  return _i_emit_clock_icd(h, s, word, which == 3 ? 1 : 0);
}

// Chooses by clock_code, not dac_code. Codes without a case of their own are treated as an
// external serial clock chip.
GFX_ERR _i_ks3_pll_set(HDL* h, emit_state* s, mode_spec* spec, u32 which, u32* hz) {
  hdw_record* r = rec0(h);
  switch (r->clock_code) {
    case S3_DAC_SDAC:
    case S3_DAC_ICS5342:
      return _i_ks3_pll_sdac_set(h, s, spec, which, hz);
    case S3_DAC_TRIO32:
    case S3_DAC_TRIO64:
      return _i_ks3_pll_trio_set(h, s, spec, which, hz);
    case S3_DAC_VIRGE:
      return _i_ks3_pll_virge_set(h, s, spec, which, hz);
    case S3_DAC_VIRGE_VX:
      return _i_ks3_pll_virge_vx_set(h, s, spec, which, hz);
    case S3_DAC_DUO_M5:
      return _i_ks3_pll_m5_set(h, s, spec, which, hz);
    case S3_DAC_RGB528:
      return _i_ks3_pll_rgb528_set(h, s, which, hz);
    case S3_DAC_TI3026:
      // The option bit diverts only the pixel clock here, whereas the Ti3030 option below diverts
      // both clocks.
      if (which == S3_CLOCK_PIXEL && (r->eerom_flags & S3_BOPT_TI3026_ICD))
        return _i_ks3_pll_ti3026_ics_set(h, s, which, hz);
      return _i_ks3_pll_ti3026_set(h, s, which, hz);
    case S3_DAC_TI3030:
      if (r->eerom_flags & S3_BOPT_TI3030_ICD) return _i_ks3_pll_ti3030_ics_set(h, s, which, hz);
      return _i_ks3_pll_ti3030_set(h, s, which, hz);
    case S3_DAC_ATT20C409:
      return _i_ks3_pll_att20c409_set(h, s, which, hz);
    default:
      return _i_ks3_pll_icd2061_set(h, s, spec, which, hz);
  }
}

GFX_ERR _i_ks3_set_clock(HDL* h, emit_state* s, mode_spec* m) {
  hdw_record* r = rec0(h);
  s3_words* w = s3w(r);
  if (!(m->flags & GFX_MODE_TIMING_ONLY)) {
    u32 mclk = r->mclk;
    // The memory clock goes first and its reached value is stored, because the pixel search
    // rejects VCO frequencies that beat against r->mclk.
    GFX_ERR st = _i_ks3_pll_set(h, s, m, 3, &mclk);
    if (st != GFX_OK) return st;
    r->mclk = mclk;
    if (r->board_code == 0x930 && r->dac_code == S3_DAC_ATT20C498) _i_emit_clock_icd(h, s, 0xC00000, 0);
  } else if (h->crt && m->timing.pixel_clock == h->crt->pixel_clock && r->dac_code != S3_DAC_RGB528) {
    // A timing-only change at the current pixel clock needs no reprogramming; the RGB528 is
    // excluded and is programmed each time.
    return GFX_OK;
  }
  u32 mul = w->dac_clock_mul, div = w->dac_clock_div;
  if (!mul || !div) return GFX_ERR_BAD_MODE;
  u32 p = m->timing.pixel_clock;
  // Converts the pixel clock to the DAC clock, rounded to nearest: 65 MHz with mul 1 and div 2
  // gives 32.5 MHz. The 64-bit product avoids overflow.
  u32 f = (u32)(((uint64_t)p * mul + div / 2) / div);
  GFX_ERR st = _i_ks3_pll_set(h, s, m, 2, &f);
  if (st != GFX_OK) return st;
  // The inverse conversion, so the mode ends up with the clock really reached and not the one
  // requested.
  p = (u32)(((uint64_t)f * div + mul / 2) / mul);
  m->timing.pixel_clock = p;
  m->clock = p;
  return GFX_OK;
}
