// Shortcut: the TX-class texel fetch of one host-memory level at a
// position near it (glint_txfetch.h), both axes at once in SSE2 lanes:
// the same single-precision coordinates, double positions, floors,
// fractions, wraps and blends as the fetch's, inline for a caller that
// fetches a span's pixels from one kept set-up.
#pragma once
#include <emmintrin.h>

#include <cstring>

#include "hw/glint_txfetch.h"

namespace hw {

namespace txnear {

// Blend's a + (b - a) x g / 256 (truncated) on 16-bit lanes of components
// 0-255, g at most 256: |b - a| x g fits a lane, the sign put back after.
[[gnu::always_inline]] inline __m128i Lerp(__m128i a, __m128i b, __m128i g) {
  const __m128i d = _mm_sub_epi16(b, a);
  const __m128i sign = _mm_srai_epi16(d, 15);
  const __m128i magnitude = _mm_sub_epi16(_mm_xor_si128(d, sign), sign);
  const __m128i q = _mm_srli_epi16(_mm_mullo_epi16(magnitude, g), 8);
  return _mm_add_epi16(a, _mm_sub_epi16(_mm_xor_si128(q, sign), sign));
}

[[gnu::always_inline]] inline __m128i Word(const u8* host, u32 index) {
  i32 v;
  std::memcpy(&v, host + 4 * index, 4);
  return _mm_cvtsi32_si128(v);
}

}  // namespace txnear

// The colour of the pixel dx from its span's first, as GlintTxFetch gives
// it, from a set-up GlintTxCheck brought up to date (with no register
// stored with a new value since and the span the same); false where the
// fetch takes more than this (kept.near clear, a position far off the
// level, not a number): then GlintTxFetch gives it.
[[gnu::always_inline]] inline bool GlintTxNear(const GlintTxKept& k, i32 dx, u32* colour) {
  using namespace txnear;
  if (!k.near) return false;
  // S, T, Q = the row's + dx x the steps; Q of 0 taken as 1; S / Q, T / Q.
  const __m128 d = _mm_set1_ps(static_cast<float>(dx));
  const __m128 stq = _mm_add_ps(_mm_loadu_ps(k.row_stq), _mm_mul_ps(d, _mm_loadu_ps(k.d_stq)));
  __m128 q = _mm_shuffle_ps(stq, stq, _MM_SHUFFLE(2, 2, 2, 2));
  const __m128 zero = _mm_cmpeq_ps(q, _mm_setzero_ps());
  q = _mm_or_ps(_mm_andnot_ps(zero, q), _mm_and_ps(zero, _mm_set1_ps(1.0f)));
  const __m128 st = _mm_div_ps(stq, q);
  // The positions in texels, near the level (else the plain way takes them).
  const __m128d x = _mm_sub_pd(_mm_mul_pd(_mm_cvtps_pd(st), _mm_loadu_pd(k.size)), _mm_loadu_pd(k.offset));
  const __m128d magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), x);
  if (_mm_movemask_pd(_mm_cmplt_pd(magnitude, _mm_set1_pd(double{1 << 24}))) != 3) return false;
  // Floors (the truncation less one where it lies above), the fractions in
  // 1/256.
  __m128i fl = _mm_cvttpd_epi32(x);
  const __m128d above = _mm_cmpgt_pd(_mm_cvtepi32_pd(fl), x);
  fl = _mm_add_epi32(fl, _mm_shuffle_epi32(_mm_castpd_si128(above), _MM_SHUFFLE(3, 3, 2, 0)));
  const __m128i frac = _mm_cvttpd_epi32(_mm_mul_pd(_mm_sub_pd(x, _mm_cvtepi32_pd(fl)), _mm_set1_pd(256.0)));
  // Column, next column, row, next row: wrapped where the axis repeats,
  // else clamped to the level.
  const __m128i v = _mm_add_epi32(_mm_shuffle_epi32(fl, _MM_SHUFFLE(1, 1, 0, 0)), _mm_set_epi32(1, 0, 1, 0));
  const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(k.last));
  const __m128i repeat = _mm_loadu_si128(reinterpret_cast<const __m128i*>(k.repeat));
  const __m128i low = _mm_andnot_si128(_mm_cmpgt_epi32(_mm_setzero_si128(), v), v);
  const __m128i over = _mm_cmpgt_epi32(low, last);
  const __m128i clamped = _mm_or_si128(_mm_and_si128(over, last), _mm_andnot_si128(over, low));
  const __m128i i = _mm_or_si128(_mm_and_si128(repeat, _mm_and_si128(v, last)), _mm_andnot_si128(repeat, clamped));
  // Texel indices (row << lw) + column: 00, 01, 10, 11.
  const __m128i rows = _mm_sll_epi32(i, _mm_cvtsi32_si128(static_cast<int>(k.a.lw)));
  const __m128i at = _mm_add_epi32(_mm_shuffle_epi32(i, _MM_SHUFFLE(1, 0, 1, 0)),
                                   _mm_shuffle_epi32(rows, _MM_SHUFFLE(3, 3, 2, 2)));
  const u8* const host = k.a.host;
  const __m128i t00 = Word(host, static_cast<u32>(_mm_cvtsi128_si32(at)));
  if (!k.linear) {
    *colour = static_cast<u32>(_mm_cvtsi128_si32(t00));
    return true;
  }
  const __m128i t01 = Word(host, static_cast<u32>(_mm_cvtsi128_si32(_mm_shuffle_epi32(at, 1))));
  const __m128i t10 = Word(host, static_cast<u32>(_mm_cvtsi128_si32(_mm_shuffle_epi32(at, 2))));
  const __m128i t11 = Word(host, static_cast<u32>(_mm_cvtsi128_si32(_mm_shuffle_epi32(at, 3))));
  // Blend(Blend(t00, t01, fs), Blend(t10, t11, fs), ft): both rows at
  // once, then between them (the fractions lie below 256).
  const __m128i z = _mm_setzero_si128();
  const __m128i fs = _mm_shufflelo_epi16(frac, 0);
  const __m128i r = Lerp(_mm_unpacklo_epi8(_mm_unpacklo_epi32(t00, t10), z),
                         _mm_unpacklo_epi8(_mm_unpacklo_epi32(t01, t11), z), _mm_unpacklo_epi64(fs, fs));
  const __m128i c = Lerp(r, _mm_srli_si128(r, 8), _mm_shufflelo_epi16(frac, _MM_SHUFFLE(2, 2, 2, 2)));
  *colour = static_cast<u32>(_mm_cvtsi128_si32(_mm_packus_epi16(c, c)));
  return true;
}

}  // namespace hw
