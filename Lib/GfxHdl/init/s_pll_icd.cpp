// ICD2061A serial clock synthesizer: the search for its programming word.
// Used by the S3 family's clock programming and by the GLINT family for its
// memory clocks and RAMDAC reference clocks.
//
// The chip's VCO runs at 2 x 14.31818 MHz x P / Q; a post divider of 2^k
// follows. The word is (Q - 2) | k << 7 | (P - 3) << 10 | index << 17 |
// register << 21, the index choosing the VCO's range.
#include "g_gen.h"

namespace {

// VCO bounds in kHz that select the index field.
const u32 pllarray_icd2061[13] = {51000, 53200, 58500, 60700, 64400, 66800, 73500,
                                  75600, 80900, 83200, 91500, 100000, 120000};

constexpr u32 kVcoUnitKhz = 28636;  // 2 x reference, in kHz
constexpr u32 kQMin = 14, kQMax = 71, kPMin = 4, kPMax = 130;

// For clocks other than the memory clock: a VCO frequency that is an exact
// multiple of the memory clock, or of which the memory clock is one, would
// beat against it. Both are compared in kHz; a zero on either side (no
// memory clock known) excludes nothing.
bool beats_memory_clock(u32 p, u32 q, u32 mclk_khz) {
  u32 vco_khz = (u32)((uint64_t)p * ICD2061A_VCO_UNIT_HZ / q / 1000);
  if (mclk_khz == 0 || vco_khz == 0) return false;
  return vco_khz % mclk_khz == 0 || mclk_khz % vco_khz == 0;
}

}  // namespace

void _i_ks3_pll_icd_calc(HDL* h, u32 which, u32* hz, u32* word) {
  const hdw_record* r0 = h ? h->rec[0] : nullptr;
  const u32 mk = r0 ? r0->mclk / 1000 : 0;

  u32 f = *hz / 1000, k = 0;
  while (f < 50000 && k < 6) {
    f *= 2;
    k++;
  }
  u32 index = 13;
  for (u32 i = 0; i < 13; i++) {
    if (pllarray_icd2061[i] > f) {
      index = i;
      break;
    }
  }

  u32 best = 0x1000000, P = kPMin, Q = kQMin;
  for (u32 q = kQMin; q <= kQMax; q++) {
    for (u32 p = kPMin; p <= kPMax; p++) {
      i32 e = (i32)(f * q - kVcoUnitKhz * p - 1);
      if (e < 0) e = -e;
      if ((u32)e >= best * q) continue;
      if (which != 3 && beats_memory_clock(p, q, mk)) continue;
      best = (u32)e / q;
      P = p;
      Q = q;
    }
  }

  *hz = ((P * ICD2061A_VCO_UNIT_HZ) >> k) / Q;
  *word = (Q - 2) | k << 7 | (P - 3) << 10 | index << 17 | (which & 7) << 21;
}
