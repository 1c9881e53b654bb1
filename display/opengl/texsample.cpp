// Texel sampling for host texturing: a visible pixel's S, T and Q turned
// into what the chip needs to texture it. On the GLINT 300SX the texels
// come from the level's host copy into the texel registers with the filter
// fractions, and the chip's filter unit blends them; on the GLINT 500TX
// and MX the chip fetches and filters the texels itself and only the mip
// levels are chosen here (level base addresses and the read mode). The
// routines of a target are chosen once (GLINT_SelectTMapFuncs) and called
// through its sampling slots.
//
// Host copies are read only inside their level: a texel outside it is the
// border colour (or, for the bordered layout, outside the copy), whatever
// the coordinates the client's primitive produces.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "hosttex.h"

namespace {

GlintInfo* g_gliTX = nullptr;

// Fetch hands this value out when the map has no extractor, has the null extractor or has no host
// copy at the level. It takes precedence over the border colour.
constexpr ULONG kNullTexel = 0xFF;
// These bits are ORed onto a level's own read mode together with the target's wrap bits. OR can
// only set bits, so whatever a level or the wrap word already holds in them stays set.
constexpr ULONG kReadModeLinear = 0x8000, kReadModeNML = 0x18000, kReadModeLML = 0x28000;

// The two layouts of a host copy. The checked one has no border and steps rows by the logarithm of
// the width; the bordered one steps rows by the full stored width and keeps a ring of one texel
// around the level, so that -1 and n are real positions in it.
enum Addressing { kAddrChecked, kAddrBordered };

VOID Reg(ULONG tag, ULONG value) { SendGLINTAMessage(tag, value); }
VOID Texel(ULONG i, ULONG v) { WriteTexelN(i, v); }
// Fractions are in 1/256 steps. The samplers give 0 to 255, and also 256 where the second texel is
// to take the whole weight.
VOID Interp(ULONG i, LONG f) { Reg(GLTAG_INTERP0 + i, static_cast<ULONG>(f)); }

// Writes TextureFilter unless the target's renderer word already holds it.
VOID Filter(TexTargetState* pts, ULONG v) {
  // The renderer word is the only record of what the register holds. Code that writes
  // TextureFilter by another way has to update the word too, or a needed write is skipped here.
  if (pts->ulRenderer == v) return;
  pts->ulRenderer = v;
  Reg(GLTAG_TEXTURE_FILTER, v);
}

// The result indexes aLevel, so it is capped whatever the map says.
ULONG Highest(const TMap* ptm) { return std::min<ULONG>(ptm->ulHighestLevel, TMAP_MAX_LEVEL); }
// Both logarithms serve as shift counts, also in F - lw - 1, which must not go below zero. With
// the smallest fraction width of 12 bits that needs a logarithm of 11 at most.
ULONG Log2W(const MipLevel& l) { return std::min<ULONG>(l.ulWidthLog2, TMAP_MAX_LEVEL); }
ULONG Log2H(const MipLevel& l) { return std::min<ULONG>(l.ulHeightLog2, TMAP_MAX_LEVEL); }
// Sizes leave the border out and are at least 1, so that n - 1 is a valid upper bound for the
// clamps even on a level with no size.
LONG W(const MipLevel& l) { return static_cast<LONG>(std::max<ULONG>(1, std::min<ULONG>(l.ulWidthNoBorder, 2048))); }
LONG H(const MipLevel& l) { return static_cast<LONG>(std::max<ULONG>(1, std::min<ULONG>(l.ulHeightNoBorder, 2048))); }

// The texel of a level at (row, column), the border colour outside it.
ULONG Fetch(const TexTargetState* pts, const TMap* ptm, ULONG level, LONG row, LONG col, Addressing a) {
  const MipLevel& l = ptm->aLevel[std::min<ULONG>(level, TMAP_MAX_LEVEL)];
  if (!ptm->pfnExtract || ptm->pfnExtract == __glGlintExtractNULLTexel || !l.pulHost) return kNullTexel;
  LONGLONG index;
  if (a == kAddrBordered) {
    // Row and column may be -1 or the size itself here, since those positions are the stored
    // border. One step further out gives the border colour.
    if (row < -1 || col < -1 || row > H(l) || col > W(l)) return pts->ulBorderColor;
    // A level 4 texels wide with its border has a stored width of 6: row 0, column 0 is word 1 * 6
    // + 0 + 1 = 7, and row -1, column -1 is word 0. The 64-bit product keeps a large row from
    // overflowing.
    index = (LONGLONG{row} + 1) * l.ulWidth + col + 1;
  } else {
    if (row < 0 || col < 0 || row >= H(l) || col >= W(l)) return pts->ulBorderColor;
    // Row 2, column 3 of a level 8 wide is word (2 << 3) + 3 = 19. The shift uses the logarithm
    // and the test above the width, so the two must describe the same level.
    index = (LONGLONG{row} << Log2W(l)) + col;
  }
  // The last guard does not depend on the sizes: when they promise more texels than the copy
  // holds, the read still stops at the copy's length.
  if (index < 0 || index >= static_cast<LONGLONG>(l.cHostWords)) return pts->ulBorderColor;
  return l.pulHost[index];
}

// The address of the extractor doubles as the mark of the layout. A bordered map given another
// extractor, even one with the same results, would be read with the wrong stride.
Addressing AddressingOf(const TMap* ptm) { return ptm->pfnExtract == __glGlintExtractTexelB ? kAddrBordered : kAddrChecked; }

const ULONG* Fixed(const TMap* ptm) { return ptm->aulFixed; }
// The number of fraction bits in the map's fixed-point coordinates. At least 12 keeps the shifts
// by F - 8 valid, and at most 30 keeps 1 << F a positive LONG.
LONG FxF(const TMap* ptm) { return static_cast<LONG>(std::clamp<ULONG>(Fixed(ptm)[TMFX_FRACTION], 12, 30)); }
LONG FxMask(const TMap* ptm) { return static_cast<LONG>((1u << FxF(ptm)) - 1); }
LONG FxHalf(const TMap* ptm) { return static_cast<LONG>(1u << (FxF(ptm) - 1)); }
LONG FxOne(const TMap* ptm) { return static_cast<LONG>(1u << FxF(ptm)); }

// ---- Float samplers ----

LONG NearestIndex(float s, float size, LONG n, bool repeat) {
  // Repeat keeps only the fraction of s: -0.25 on 8 texels becomes 0.75 * 8 = 6. The clamp below
  // is needed even then, because for a tiny negative s the difference rounds to 1.0 and the
  // product would be n.
  const LONG i = repeat ? lTruncFloat((s - std::floor(s)) * size) : lTruncFloat(s * size);
  return std::clamp<LONG>(i, 0, n - 1);
}

// The two neighbouring texels along one axis and the weight of i1 in 1/256 steps. An index may be
// -1 or n; Fetch turns those into the border.
struct LinearAxis {
  LONG i0, i1, frac;
};
// Texel centres lie at half positions, hence the 0.5 taken off before the floor. With s = 0.5 on 8
// texels, x is 4, x - 0.5 is 3.5, and the result is texels 3 and 4 with fraction 128.
LinearAxis LinearIndex(float s, float size, LONG n, bool repeat) {
  float x = s * size;
  LinearAxis a;
  if (repeat) {
    const float f = std::floor(x - 0.5f);
    // The mask wraps the index and works for powers of two only. At s = 0 on 8 texels the floor is
    // -1, which becomes 7, so the last texel is blended with the first.
    a.i0 = lTruncFloat(f) & (n - 1);
    a.i1 = (a.i0 + 1) & (n - 1);
    a.frac = lTruncFloat((x - 0.5f - f) * 256.0f);
  } else {
    // Holding x within 0 and size keeps the indices within -1 and n. At s = 0 they are -1 and 0
    // with fraction 128, which is half border and half first texel.
    x = std::clamp(x, 0.0f, size);
    const float f = std::floor(x - 0.5f);
    a.i0 = lTruncFloat(f);
    a.i1 = a.i0 + 1;
    a.frac = lTruncFloat((x - 0.5f - f) * 256.0f);
  }
  return a;
}

// ---- Fixed samplers ----

LONG NearestFixed(const TMap* ptm, LONG s, ULONG lw, LONG n, bool repeat) {
  const LONG F = FxF(ptm), mask = FxMask(ptm);
  // The top lw bits of the fraction are the index: with F = 16 and 8 texels, 0.25 is 0x4000, and
  // 0x4000 >> 13 is 2. Masking a negative s wraps it in two's complement, so -0.25 reads as 0.75.
  // The test on the upper bits lets in exactly 0 <= s < 1.
  if (repeat || (s & ~mask) == 0) return (s & mask) >> (F - static_cast<LONG>(lw));
  // Only clamped coordinates outside that range get here; those below take the first texel and
  // those from 1.0 up the last.
  return (s >> F) <= 0 ? 0 : n - 1;
}

// The integer counterpart of the repeating LinearIndex. With F = 16, lw = 3 and s = 0x8000 (0.5),
// s >> 12 is 8 half texels, (8 - 1) >> 1 is texel 3, and its neighbour is 4. The size must be a
// power of two, as the indices are wrapped with n - 1.
LinearAxis LinearFixedInRange(const TMap* ptm, LONG s, ULONG lw, LONG n) {
  const LONG F = FxF(ptm), mask = FxMask(ptm), half = FxHalf(ptm);
  const LONG sm = s & mask;
  // The position inside the texel, again with F fraction bits. The shift is done unsigned because
  // the bits above the mask may run out of a LONG.
  const LONG e = static_cast<LONG>(static_cast<ULONG>(mask) & (static_cast<ULONG>(sm) << lw));
  LinearAxis a;
  a.i0 = (n - 1) & ((((sm >> (F - static_cast<LONG>(lw) - 1)) - 1) >> 1));
  a.i1 = (n - 1) & (a.i0 + 1);
  // Moves the position by half a texel, modulo one, to measure it from the texel centre, then
  // keeps 8 bits. In the example e is 0, so the result is 0x8000 >> 8 = 128, the same as the float
  // sampler gives.
  a.frac = (e < half ? e + half : e - half) >> (F - 8);
  return a;
}

}  // namespace

// Steps back from the target's base level to the map that contains it. pLevel0 must therefore
// point at the first element of a map's aLevel; the magic word is read only after that step and
// turns down memory that is not a map.
TMap* pTMapOfTarget(TexTargetState* pts) {
  if (!pts || !pts->pLevel0) return nullptr;
  auto* ptm = reinterpret_cast<TMap*>(reinterpret_cast<PUCHAR>(pts->pLevel0) - offsetof(TMap, aLevel));
  return ptm->ulMagic == TMAP_MAGIC ? ptm : nullptr;
}

ULONG ulMipLevelOf(float fLambda, ULONG ulHighest) {
  // Written as a negated test so that a NaN also ends at level 0.
  if (!(fLambda > 0.5f)) return 0;
  // Rounds to the nearest level, with halves going down: 1.5 gives 1.99995 and so level 1, while
  // 1.6 gives 2.09995 and level 2.
  const LONG l = lTruncFloat(fLambda + 0.49995f);
  return l < 0 ? 0 : std::min(static_cast<ULONG>(l), ulHighest);
}

VOID GlintTXInit_glintInfo(GlintInfo* gli) { g_gliTX = gli; }

// ---- Samplers ----

namespace {

// The level indexes aLevel unclamped here, so callers must keep it within TMAP_MAX_LEVEL, as the
// filters do through Highest. A second-level sample goes to texel 1, beside the first in texel 0,
// so that a single fraction can blend the two.
VOID SampleNearest(TexTargetState* pts, TMap* ptm, ULONG level, float s, float t, bool two) {
  const MipLevel& l = ptm->aLevel[level];
  const LONG col = NearestIndex(s, static_cast<float>(W(l)), W(l), pts->ulWrapS == TEX_WRAP_REPEAT);
  const LONG row = two ? NearestIndex(t, static_cast<float>(H(l)), H(l), pts->ulWrapT == TEX_WRAP_REPEAT) : 0;
  Texel(ptm->ulSecondSet ? 1 : 0, Fetch(pts, ptm, level, row, col, AddressingOf(ptm)));
}

// The first level uses texels 0 and 1 with fraction 0, the second texels 4 and 5 with fraction 1.
// Fraction 2 stays free for the blend between the levels.
VOID EmitLinear1D(TexTargetState* pts, TMap* ptm, ULONG level, const LinearAxis& a) {
  const ULONG second = ptm->ulSecondSet ? 1 : 0;
  const Addressing m = AddressingOf(ptm);
  Interp(second ? 1 : 0, a.frac);
  Texel(second ? 4 : 0, Fetch(pts, ptm, level, 0, a.i0, m));
  Texel(second ? 5 : 1, Fetch(pts, ptm, level, 0, a.i1, m));
}

// The first level uses texels 0 to 3 with fractions 0 and 1, the second texels 4 to 7 with
// fractions 2 and 3, leaving fraction 4 for the blend between levels. Within a set the column
// changes first, then the row, and the S fraction comes before the T fraction to match.
VOID EmitLinear2D(TexTargetState* pts, TMap* ptm, ULONG level, const LinearAxis& s, const LinearAxis& t, Addressing m) {
  const ULONG b = ptm->ulSecondSet ? 4 : 0, f = ptm->ulSecondSet ? 2 : 0;
  Interp(f, s.frac);
  Interp(f + 1, t.frac);
  Texel(b + 0, Fetch(pts, ptm, level, t.i0, s.i0, m));
  Texel(b + 1, Fetch(pts, ptm, level, t.i0, s.i1, m));
  Texel(b + 2, Fetch(pts, ptm, level, t.i1, s.i0, m));
  Texel(b + 3, Fetch(pts, ptm, level, t.i1, s.i1, m));
}

// The fixed linear axis, out of range included (2-D rules with bTwo).
LinearAxis LinearFixedAxis(const TMap* ptm, LONG s, ULONG lw, LONG n, bool repeat, bool two) {
  if (repeat || (s >= 0 && s <= FxOne(ptm))) return LinearFixedInRange(ptm, s, lw, n);
  // In two dimensions a negative coordinate puts the whole weight on index -1, and one above 1.0
  // gives weight 256 to index n, so the result is pure border on either side.
  if (s < 0) return two ? LinearAxis{-1, 0, 0} : LinearAxis{0, 0, 0};
  return two ? LinearAxis{n - 1, n, 256} : LinearAxis{n, n, 256};
}

}  // namespace

// The unused T keeps the signature of the slot, so that one- and two-dimensional samplers can be
// swapped without the filters knowing.
VOID SampleNearest1D(TexTargetState* pts, TMap* ptm, ULONG level, float s, float) {
  SampleNearest(pts, ptm, level, s, 0, false);
}
VOID SampleNearest2D(TexTargetState* pts, TMap* ptm, ULONG level, float s, float t) {
  SampleNearest(pts, ptm, level, s, t, true);
}
VOID SampleLinear1D(TexTargetState* pts, TMap* ptm, ULONG level, float s, float) {
  const MipLevel& l = ptm->aLevel[level];
  EmitLinear1D(pts, ptm, level, LinearIndex(s, static_cast<float>(W(l)), W(l), pts->ulWrapS == TEX_WRAP_REPEAT));
}
VOID SampleLinear2D(TexTargetState* pts, TMap* ptm, ULONG level, float s, float t) {
  const MipLevel& l = ptm->aLevel[level];
  EmitLinear2D(pts, ptm, level, LinearIndex(s, static_cast<float>(W(l)), W(l), pts->ulWrapS == TEX_WRAP_REPEAT),
               LinearIndex(t, static_cast<float>(H(l)), H(l), pts->ulWrapT == TEX_WRAP_REPEAT), AddressingOf(ptm));
}
VOID SampleNearest1DFixed(TexTargetState* pts, TMap* ptm, ULONG level, LONG s, LONG) {
  const MipLevel& l = ptm->aLevel[level];
  const LONG col = NearestFixed(ptm, s, Log2W(l), W(l), pts->ulWrapS == TEX_WRAP_REPEAT);
  Texel(ptm->ulSecondSet ? 1 : 0, Fetch(pts, ptm, level, 0, col, AddressingOf(ptm)));
}
VOID SampleNearest2DFixed(TexTargetState* pts, TMap* ptm, ULONG level, LONG s, LONG t) {
  const MipLevel& l = ptm->aLevel[level];
  const LONG col = NearestFixed(ptm, s, Log2W(l), W(l), pts->ulWrapS == TEX_WRAP_REPEAT);
  const LONG row = NearestFixed(ptm, t, Log2H(l), H(l), pts->ulWrapT == TEX_WRAP_REPEAT);
  Texel(ptm->ulSecondSet ? 1 : 0, Fetch(pts, ptm, level, row, col, AddressingOf(ptm)));
}
// Taken when both axes repeat. The mask alone brings any coordinate into the level, so the range
// tests of NearestFixed drop out.
VOID SampleNearest2DFixedRepeat(TexTargetState* pts, TMap* ptm, ULONG level, LONG s, LONG t) {
  const MipLevel& l = ptm->aLevel[level];
  const LONG F = FxF(ptm), mask = FxMask(ptm);
  const LONG col = (s & mask) >> (F - static_cast<LONG>(Log2W(l))), row = (t & mask) >> (F - static_cast<LONG>(Log2H(l)));
  Texel(ptm->ulSecondSet ? 1 : 0, Fetch(pts, ptm, level, row, col, AddressingOf(ptm)));
}
VOID SampleLinear1DFixed(TexTargetState* pts, TMap* ptm, ULONG level, LONG s, LONG) {
  const MipLevel& l = ptm->aLevel[level];
  EmitLinear1D(pts, ptm, level, LinearFixedAxis(ptm, s, Log2W(l), W(l), pts->ulWrapS == TEX_WRAP_REPEAT, false));
}
VOID SampleLinear2DFixed(TexTargetState* pts, TMap* ptm, ULONG level, LONG s, LONG t) {
  const MipLevel& l = ptm->aLevel[level];
  EmitLinear2D(pts, ptm, level, LinearFixedAxis(ptm, s, Log2W(l), W(l), pts->ulWrapS == TEX_WRAP_REPEAT, true),
               LinearFixedAxis(ptm, t, Log2H(l), H(l), pts->ulWrapT == TEX_WRAP_REPEAT, true), AddressingOf(ptm));
}

// ---- Filters of the GLINT 300SX ----

namespace {

// The map a target samples: none while its base level was never given an
// image (a context's default textures start so), and the texel registers
// keep what the client loaded.
TMap* Bound(TexTargetState* pts) {
  TMap* ptm = pTMapOfTarget(pts);
  return ptm && ptm->aLevel[0].ulWidth ? ptm : nullptr;
}
bool Is2D(const TMap* ptm) { return ptm->ulDimension == 2; }
float Frac(float v) { return v - std::floor(v); }

}  // namespace

// Tells beforehand whether the filters below would do anything; they return without touching a
// register when there is no bound map.
BOOL bTexTargetSamples(TexTargetState* pts) { return pts && Bound(pts) ? TRUE : FALSE; }

VOID FilterNearest(TexTargetState* pts, float, float s, float t) {
  TMap* ptm = Bound(pts);
  if (!ptm) return;
  if (pts->ulRenderer != 0) Filter(pts, 0);
  // The base level is used whatever the level of detail, which makes this filter fit for both the
  // magnification and the plain minification slot.
  pTexSampling(pts)->pfnNearest(pts, ptm, 0, s, t);
}
VOID FilterNearestFixed(TexTargetState* pts, float, LONG s, LONG t) {
  TMap* ptm = Bound(pts);
  if (!ptm) return;
  if (pts->ulRenderer != 0) Filter(pts, 0);
  pTexSampling(pts)->pfnNearestFixed(pts, ptm, 0, s, t);
}
VOID FilterLinear(TexTargetState* pts, float, float s, float t) {
  TMap* ptm = Bound(pts);
  if (!ptm) return;
  // The mode follows the dimension because the samplers do: two texels and one fraction in one
  // dimension, four texels and two fractions in two.
  Filter(pts, Is2D(ptm) ? 3 : 1);
  pTexSampling(pts)->pfnLinear(pts, ptm, 0, s, t);
}
VOID FilterLinearFixed(TexTargetState* pts, float, LONG s, LONG t) {
  TMap* ptm = Bound(pts);
  if (!ptm) return;
  Filter(pts, Is2D(ptm) ? 3 : 1);
  pTexSampling(pts)->pfnLinearFixed(pts, ptm, 0, s, t);
}
VOID FilterNearestMipmapNearest(TexTargetState* pts, float lambda, float s, float t) {
  TMap* ptm = Bound(pts);
  if (!ptm) return;
  Filter(pts, 0);
  pTexSampling(pts)->pfnNearest(pts, ptm, ulMipLevelOf(lambda, Highest(ptm)), s, t);
}
VOID FilterLinearMipmapNearest(TexTargetState* pts, float lambda, float s, float t) {
  TMap* ptm = Bound(pts);
  if (!ptm) return;
  Filter(pts, Is2D(ptm) ? 3 : 1);
  pTexSampling(pts)->pfnLinear(pts, ptm, ulMipLevelOf(lambda, Highest(ptm)), s, t);
}

namespace {
// k of the linear-between-levels filters; false when out of range.
bool UpperLevel(const TMap* ptm, float lambda, ULONG* pk) {
  // k is the smaller of the two images to blend and k - 1 the larger. A lambda of 1.25 gives k =
  // 2, so levels 1 and 2. With a highest level of 3, a lambda of 3.0 gives k = 4, which fails, and
  // the caller samples the highest level alone.
  const LONG k = lTruncFloat(lambda) + 1;
  if (k < 1 || k > static_cast<LONG>(Highest(ptm))) return false;
  *pk = static_cast<ULONG>(k);
  return true;
}
}  // namespace

VOID FilterNearestMipmapLinear(TexTargetState* pts, float lambda, float s, float t) {
  TMap* ptm = Bound(pts);
  if (!ptm) return;
  TexSampling* ps = pTexSampling(pts);
  ULONG k;
  if (!UpperLevel(ptm, lambda, &k)) {
    Filter(pts, 0);
    ps->pfnNearest(pts, ptm, Highest(ptm), s, t);
    return;
  }
  // The same mode as one-dimensional linear filtering, even for a 2-D map: the two nearest texels
  // sit in texels 0 and 1 and fraction 0 blends them, here between levels instead of columns.
  Filter(pts, 1);
  ps->pfnNearest(pts, ptm, k - 1, s, t);
  // The flag lives in the map and redirects the next sampler call to the second register set. It
  // must be cleared again before returning, or later samples of this map would land in the wrong
  // registers. It also means that one map cannot be sampled by two callers at once.
  ptm->ulSecondSet = 1;
  ps->pfnNearest(pts, ptm, k, s, t);
  ptm->ulSecondSet = 0;
  // The weight of level k: lambda 1.25 has the fraction 0.25 and gives 64.
  Interp(0, lTruncFloat(Frac(lambda) * 256.0f));
}
VOID FilterLinearMipmapLinear(TexTargetState* pts, float lambda, float s, float t) {
  TMap* ptm = Bound(pts);
  if (!ptm) return;
  TexSampling* ps = pTexSampling(pts);
  const bool two = Is2D(ptm);
  Filter(pts, two ? 4 : 2);
  ULONG k;
  if (!UpperLevel(ptm, lambda, &k)) {
    ps->pfnLinear(pts, ptm, Highest(ptm), s, t);
    return;
  }
  ps->pfnLinear(pts, ptm, k - 1, s, t);
  ptm->ulSecondSet = 1;
  ps->pfnLinear(pts, ptm, k, s, t);
  ptm->ulSecondSet = 0;
  // The slot follows those the samplers have filled: 0 to 3 in two dimensions, 0 and 1 in one.
  Interp(two ? 4 : 2, lTruncFloat(Frac(lambda) * 256.0f));
}

// ---- Filters of the GLINT 500TX and MX: the chip fetches the texels ----

namespace {
// The pairs that load one level: its base address, then the read mode.
VOID TXLevelPairs(const TexTargetState* pts, const TMap* ptm, ULONG level, ULONG extra, ULONG* pul) {
  // The caller's array needs room for four words. Both the per-pixel path and
  // cTexConstantPixelPairs get their values here, so the two cannot drift apart.
  const MipLevel& l = ptm->aLevel[level];
  pul[0] = GLTAG_TEX_BASE_ADDRESS0;
  pul[1] = l.ulAddress * 32;
  pul[2] = GLTAG_TEXTURE_READ_MODE;
  pul[3] = l.ulReadMode | pts->ulReadModeWrap | extra;
}
VOID TXLevel(TexTargetState* pts, const TMap* ptm, ULONG level, ULONG extra) {
  ULONG p[4];
  TXLevelPairs(pts, ptm, level, extra, p);
  Reg(p[0], p[1]);
  Reg(p[2], p[3]);
}
// Loads the larger image's address in the first base register and the smaller one's in the next,
// with the blend fraction in the same slot the GLINT 300SX filters use. The read mode comes from
// the larger image. Outside the blendable range a single level is loaded instead.
VOID TXBetween(TexTargetState* pts, float lambda, bool linear) {
  TMap* ptm = Bound(pts);
  if (!ptm) return;
  ULONG k;
  if (!UpperLevel(ptm, lambda, &k)) return TXLevel(pts, ptm, Highest(ptm), linear ? kReadModeLinear : 0);
  Reg(GLTAG_TEX_BASE_ADDRESS0, ptm->aLevel[k - 1].ulAddress * 32);
  Reg(GLTAG_TEX_BASE_ADDRESS0 + 1, ptm->aLevel[k].ulAddress * 32);
  Interp(linear ? (Is2D(ptm) ? 4 : 2) : 0, lTruncFloat(Frac(lambda) * 256.0f));
  Reg(GLTAG_TEXTURE_READ_MODE,
      ptm->aLevel[k - 1].ulReadMode | pts->ulReadModeWrap | (linear ? kReadModeLML : kReadModeNML));
}
}  // namespace

// S and T go unused in this group because the chip does the fetching; what a pixel can change is
// at most the level and the blend between levels.
VOID __glGlintTXNearestFilter(TexTargetState* pts, float, float, float) {
  if (TMap* ptm = Bound(pts)) TXLevel(pts, ptm, 0, 0);
}
VOID __glGlintTXLinearFilter(TexTargetState* pts, float, float, float) {
  if (TMap* ptm = Bound(pts)) TXLevel(pts, ptm, 0, kReadModeLinear);
}
VOID __glGlintTXNMNFilter(TexTargetState* pts, float lambda, float, float) {
  if (TMap* ptm = Bound(pts)) TXLevel(pts, ptm, ulMipLevelOf(lambda, Highest(ptm)), 0);
}
VOID __glGlintTXLMNFilter(TexTargetState* pts, float lambda, float, float) {
  if (TMap* ptm = Bound(pts)) TXLevel(pts, ptm, ulMipLevelOf(lambda, Highest(ptm)), kReadModeLinear);
}
VOID __glGlintTXNMLFilter(TexTargetState* pts, float lambda, float, float) { TXBetween(pts, lambda, false); }
VOID __glGlintTXLMLFilter(TexTargetState* pts, float lambda, float, float) { TXBetween(pts, lambda, true); }

// SampleMagOnly's filter takes neither the level of detail nor S and T.
ULONG cTexConstantPixelPairs(TexTargetState* pts, ULONG* pul) {
  // Returns the number of tag and value pairs stored, 2 or 0, so that a caller can send them once
  // for a run of pixels. On 0 the array is left untouched.
  TMap* ptm = pts ? Bound(pts) : nullptr;
  if (!ptm || pTexSampling(pts)->pfnSample != SampleMagOnly) return 0;
  const PFN_FILTER_F mag = pTexSampling(pts)->pfnMag;
  // The filter's address is the proof that its writes do not change from pixel to pixel. The GLINT
  // 300SX filters fail this test, since their texels depend on S and T.
  if (mag != __glGlintTXLinearFilter && mag != __glGlintTXNearestFilter) return 0;
  TXLevelPairs(pts, ptm, 0, mag == __glGlintTXLinearFilter ? kReadModeLinear : 0, pul);
  return 2;
}

// ---- Dispatchers and the level of detail ----

VOID SampleMagOnly(TexTargetState* pts, float s, float t, float) { pTexSampling(pts)->pfnMag(pts, 0, s, t); }
VOID SampleMagOnlyFixed(TexTargetState* pts, LONG s, LONG t) {
  // The slot is null on the GLINT 500TX and MX, where the selection stops before the fixed filters
  // are filled in.
  if (PFN_FILTER_I f = pTexSampling(pts)->pfnMagFixed) f(pts, 0, s, t);
}
// Passes 0 as the level of detail because this dispatcher is selected only for minification
// filters without mipmaps, which ignore it.
VOID SampleByLod(TexTargetState* pts, float s, float t, float lod) {
  TexSampling* ps = pTexSampling(pts);
  if (lod > ps->fLodThreshold)
    ps->pfnMin(pts, 0, s, t);
  else
    ps->pfnMag(pts, 0, s, t);
}
VOID SampleByLodMipmap(TexTargetState* pts, float s, float t, float lod) {
  TexSampling* ps = pTexSampling(pts);
  // lod is a squared scale, so a threshold of 1.0 stands for lambda 0 and 2.0 for lambda 0.5. The
  // magnification filters ignore the lod handed to them here.
  if (lod <= ps->fLodThreshold) return ps->pfnMag(pts, lod, s, t);
  // The factor 0.5 undoes the square: a lod of 16 is 4 texels per pixel, and 0.5 * 4 gives level
  // 2.
  const float lambda = lod == 0.0f ? 0.0f : 0.5f * std::log2(lod);
  ps->pfnMin(pts, lambda, s, t);
}

float LodZero(const RasterModel*, TexTargetState*, float, float, float) { return 0.0f; }
float LodProjected(const RasterModel* pm, TexTargetState* pts, float s, float t, float q) {
  return LodPerspective(pm, pts, s, t, q);
}
// Gives the squared number of texels of the base level that one pixel step covers. It projects the
// points one step before and after the pixel in x and in y and takes the differences. S and T must
// come in before the division by Q, because the steps apply to the undivided values.
float LodPerspective(const RasterModel* pm, TexTargetState* pts, float s, float t, float q) {
  const TMap* ptm = Bound(pts);
  if (!ptm || !pm) return 0.0f;
  const float w = static_cast<float>(W(ptm->aLevel[0])), h = static_cast<float>(H(ptm->aLevel[0]));
  const float dSdx = pm->afLod[0], dTdx = pm->afLod[1], dSdy = pm->afLod[2], dTdy = pm->afLod[3];
  // Q's two steps are stored with y first, the reverse of the order used for S and T.
  const float dQdy = pm->afLod[4], dQdx = pm->afLod[5];
  // A zero divisor is replaced by a large finite factor, which keeps infinities and NaN out of the
  // differences.
  auto recip = [](float d) { return d == 0.0f ? 100000.0f : 1.0f / d; };
  const float rpx = recip(q + dQdx), rmx = recip(q - dQdx), rpy = recip(q + dQdy), rmy = recip(q - dQdy);
  const float ax = w * ((s + dSdx) * rpx - (s - dSdx) * rmx), bx = h * ((t + dTdx) * rpx - (t - dTdx) * rmx);
  const float ay = w * ((s + dSdy) * rpy - (s - dSdy) * rmy), by = h * ((t + dTdy) * rpy - (t - dTdy) * rmy);
  const float lx = ax * ax + bx * bx, ly = ay * ay + by * by;
  // The differences span two pixels, so their squares are four times too large, and about a
  // quarter brings them back. For a map 64 wide with dSdx = 1/32 and Q = 1, ax is 4, its square 16
  // and the result 4.04, a lambda just above 1. The larger of the two directions decides.
  return 0.2525f * (lx > ly ? lx : ly);
}

// ---- Pixel callbacks ----

VOID TexNewPixelFloat(RasterModel* pm, float s, float t, float q) {
  TexTargetState* pts = pm->pTex ? pm->pTex->pCurrent : nullptr;
  if (!pts) return;
  TexSampling* ps = pTexSampling(pts);
  // Must come before the division below, since the level of detail does its own division by Q at
  // the neighbouring points.
  const float lod = ps->pfnLod ? ps->pfnLod(pm, pts, s, t, q) : 0.0f;
  if (q != 1.0f) {
    const float r = q == 0.0f ? 100000.0f : 1.0f / q;
    s *= r;
    t *= r;
  }
  if (ps->pfnSample) ps->pfnSample(pts, s, t, lod);
}

VOID TexNewPixelFixed(RasterModel* pm, LONG s, LONG t, LONG q) {
  TexTargetState* pts = pm->pTex ? pm->pTex->pCurrent : nullptr;
  TMap* ptm = pTMapOfTarget(pts);
  if (!ptm) return;
  // The value of 1.0 depends on the map's fraction width, so the map has to be found before Q can
  // be judged.
  const LONG one = FxOne(ptm);
  if (q != one) {
    // Division in float avoids a 64-bit intermediate: with F = 16 and Q = 0x20000 (2.0) the ratio
    // is 0.5 and S and T are halved. A zero Q leaves them as they are.
    const float r = q == 0 ? 1.0f : static_cast<float>(one) / static_cast<float>(q);
    s = lTruncFloat(static_cast<float>(s) * r);
    t = lTruncFloat(static_cast<float>(t) * r);
  }
  if (PFN_SAMPLE_I f = pTexSampling(pts)->pfnSampleFixed) f(pts, s, t);
}

VOID GLINT_TexNewPixelCallback(PVOID pv) {
  auto* p = static_cast<HostTexPixel*>(pv);
  if (!p || !p->pm) return;
  float v[3];
  std::memcpy(v, p->aulSTQ, sizeof v);
  TexNewPixelFloat(p->pm, v[0], v[1], v[2]);
}
VOID GLINT_TexNewPixelCallbackI(PVOID pv) {
  auto* p = static_cast<HostTexPixel*>(pv);
  if (!p || !p->pm) return;
  TexNewPixelFixed(p->pm, static_cast<LONG>(p->aulSTQ[0]), static_cast<LONG>(p->aulSTQ[1]),
                   static_cast<LONG>(p->aulSTQ[2]));
}

// ---- Extractors ----
// The value of a level's texel; a texel outside the level reads 0 here
// (the samplers give the target's border colour themselves).
ULONG __glGlintExtractTexel(const MipLevel* pLevel, LONG lRow, LONG lColumn) {
  if (!pLevel || !pLevel->pulHost || lRow < 0 || lColumn < 0 || lRow >= H(*pLevel) || lColumn >= W(*pLevel)) return 0;
  const LONGLONG i = (LONGLONG{lRow} << Log2W(*pLevel)) + lColumn;
  return i < static_cast<LONGLONG>(pLevel->cHostWords) ? pLevel->pulHost[i] : 0;
}
// Bounds the read by the copy's length only, not by row and column. Its address also tells
// AddressingOf that a map has the bordered layout.
ULONG __glGlintExtractTexelB(const MipLevel* pLevel, LONG lRow, LONG lColumn) {
  if (!pLevel || !pLevel->pulHost) return 0;
  const LONGLONG i = (LONGLONG{lRow} + 1) * pLevel->ulWidth + lColumn + 1;
  return i >= 0 && i < static_cast<LONGLONG>(pLevel->cHostWords) ? pLevel->pulHost[i] : 0;
}
// Fetch compares against this function's address and returns the same value without calling it.
ULONG __glGlintExtractNULLTexel(const MipLevel*, LONG, LONG) { return kNullTexel; }

// ---- Fast samplers of the GLINT 300SX ----

namespace {

// Does the work of dispatcher, filter and sampler in one call for the base level of a 2-D map. The
// wrap mode and layout come from the template arguments, not from the target, so the caller must
// pick the matching variant. TextureFilter is not written and must already hold the right mode.
template <bool kLinear, bool kRepeat, bool kBordered>
VOID Fast(TexTargetState* pts, LONG s, LONG t) {
  TMap* ptm = Bound(pts);
  if (!ptm) return;
  const MipLevel& l = ptm->aLevel[0];
  const Addressing m = kBordered ? kAddrBordered : kAddrChecked;
  const LONG F = FxF(ptm), mask = FxMask(ptm), half = FxHalf(ptm), one = FxOne(ptm);
  const LONG lw = static_cast<LONG>(Log2W(l)), lh = static_cast<LONG>(Log2H(l));
  if constexpr (!kLinear) {
    LONG col, row;
    if constexpr (kRepeat) {
      col = (s & mask) >> (F - lw);
      row = (t & mask) >> (F - lh);
    } else if constexpr (kBordered) {
      col = NearestFixed(ptm, s, static_cast<ULONG>(lw), W(l), false);
      row = NearestFixed(ptm, t, static_cast<ULONG>(lh), H(l), false);
    } else {
      // No clamping here: the arithmetic shift leaves a negative coordinate negative and one past
      // 1.0 at n or more, and Fetch answers both with the border colour.
      col = s >> (F - lw);
      row = t >> (F - lh);
    }
    Texel(0, Fetch(pts, ptm, 0, row, col, m));
  } else {
    auto axis = [&](LONG v, LONG lg, LONG n) {
      if constexpr (kRepeat) {
        return LinearFixedInRange(ptm, v, static_cast<ULONG>(lg), n);
      } else if constexpr (kBordered) {
        // The coordinate in half texels. Beyond either end the result is the one found exactly at
        // that end, fraction 128 between the border texel and the edge texel, so the blend does
        // not jump at 0 or 1.0.
        const LONG e = v >> (F - lg - 1);
        LinearAxis a;
        if (e < 0) {
          a.i0 = -1, a.frac = 128;
        } else if (v > one) {
          a.i0 = n - 1, a.frac = 128;
        } else {
          const LONG f = static_cast<LONG>(static_cast<ULONG>(mask) & (static_cast<ULONG>(v) << lg));
          a.i0 = (e - 1) >> 1;
          a.frac = (f < half ? f + half : f - half) >> (F - 8);
        }
        a.i1 = a.i0 + 1;
        return a;
      } else {
        // As in the bordered case, but the indices run on freely outside the level. With F = 16
        // and 8 texels, v = 0x8000 gives e = 7 and texels 3 and 4.
        const LONG e = (v >> (F - lg - 1)) - 1;
        LinearAxis a;
        a.i0 = e >> 1;
        a.i1 = a.i0 + 1;
        const LONG f = static_cast<LONG>(static_cast<ULONG>(mask) & (static_cast<ULONG>(v) << lg));
        // When both indices are negative both texels are the border colour, so the fraction does
        // not matter and is set to 0.
        a.frac = a.i1 < 0 ? 0 : (f < half ? f + half : f - half) >> (F - 8);
        return a;
      }
    };
    EmitLinear2D(pts, ptm, 0, axis(s, lw, W(l)), axis(t, lh, H(l)), m);
  }
}

}  // namespace

VOID FastNearestRepeat(TexTargetState* pts, LONG s, LONG t) { Fast<false, true, false>(pts, s, t); }
VOID FastNearestRepeatBordered(TexTargetState* pts, LONG s, LONG t) { Fast<false, true, true>(pts, s, t); }
VOID FastNearestClamp(TexTargetState* pts, LONG s, LONG t) { Fast<false, false, false>(pts, s, t); }
VOID FastNearestClampBordered(TexTargetState* pts, LONG s, LONG t) { Fast<false, false, true>(pts, s, t); }
VOID FastLinearRepeat(TexTargetState* pts, LONG s, LONG t) { Fast<true, true, false>(pts, s, t); }
VOID FastLinearRepeatBordered(TexTargetState* pts, LONG s, LONG t) { Fast<true, true, true>(pts, s, t); }
VOID FastLinearClamp(TexTargetState* pts, LONG s, LONG t) { Fast<true, false, false>(pts, s, t); }
VOID FastLinearClampBordered(TexTargetState* pts, LONG s, LONG t) { Fast<true, false, true>(pts, s, t); }

// Linear counts 4, repeat 2 and bordered 1, and the table must keep that order: linear, clamped
// and bordered is entry 5, FastLinearClampBordered.
PFN_SAMPLE_I pfnFastSampler(BOOL bLinear, BOOL bRepeat, BOOL bBordered) {
  static constexpr PFN_SAMPLE_I k[8] = {FastNearestClamp, FastNearestClampBordered, FastNearestRepeat,
                                        FastNearestRepeatBordered, FastLinearClamp, FastLinearClampBordered,
                                        FastLinearRepeat, FastLinearRepeatBordered};
  return k[(bLinear ? 4 : 0) | (bRepeat ? 2 : 0) | (bBordered ? 1 : 0)];
}

// ---- Slot selection ----

VOID GLINT_SelectTMapFuncs(RenderContext* prc, TexTargetState* pts, ULONG ulTarget) {
  if (!pts) return;
  TexSampling* ps = pTexSampling(pts);
  // Slots a target cannot use stay null, and the fixed-point callers test for that. The choice
  // depends on the filters, the wrap modes and the chip, so it has to be made again when one of
  // them changes.
  std::memset(ps, 0, sizeof *ps);
  ps->pfnLodAlternative = LodProjected;
  ps->pfnLod = LodPerspective;
  ps->pfnSampleFixed = SampleMagOnlyFixed;
  const ULONG chip = prc && prc->ppdev ? ulGlintChipCode(prc->ppdev) : 0;
  const ULONG min = pts->ulMinFilter, mag = pts->ulMagFilter;
  if (min == TEX_FILTER_NEAREST || min == TEX_FILTER_LINEAR) {
    if (min == mag) {
      ps->pfnSample = SampleMagOnly;
      // With equal filters the level of detail decides nothing, so its calculation is replaced by
      // a constant.
      ps->pfnLod = ps->pfnLodAlternative = LodZero;
    } else {
      ps->pfnSample = SampleByLod;
    }
  } else {
    ps->pfnSample = SampleByLodMipmap;
  }
  ps->fLodThreshold = (mag == TEX_FILTER_LINEAR &&
                       (min == TEX_FILTER_NEAREST_MIPMAP_NEAREST || min == TEX_FILTER_LINEAR_MIPMAP_NEAREST))
                          ? 2.0f
                          : 1.0f;
  // These chips return before the sampler slots are set, which their filters do not call.
  if (chip == GLCHIP_500TX || chip == GLCHIP_MX) {
    ps->pfnMag = mag == TEX_FILTER_LINEAR ? __glGlintTXLinearFilter : __glGlintTXNearestFilter;
    switch (min) {
      case TEX_FILTER_LINEAR: ps->pfnMin = __glGlintTXLinearFilter; break;
      case TEX_FILTER_NEAREST_MIPMAP_NEAREST: ps->pfnMin = __glGlintTXNMNFilter; break;
      case TEX_FILTER_LINEAR_MIPMAP_NEAREST: ps->pfnMin = __glGlintTXLMNFilter; break;
      case TEX_FILTER_NEAREST_MIPMAP_LINEAR: ps->pfnMin = __glGlintTXNMLFilter; break;
      case TEX_FILTER_LINEAR_MIPMAP_LINEAR: ps->pfnMin = __glGlintTXLMLFilter; break;
      default: ps->pfnMin = __glGlintTXNearestFilter; break;
    }
    return;
  }
  const bool two = ulTarget == TEX_TARGET_2D;
  if (two) {
    ps->pfnNearest = SampleNearest2D;
    ps->pfnNearestFixed = pts->ulWrapS == TEX_WRAP_REPEAT && pts->ulWrapT == TEX_WRAP_REPEAT
                              ? SampleNearest2DFixedRepeat
                              : SampleNearest2DFixed;
    ps->pfnLinear = SampleLinear2D;
    ps->pfnLinearFixed = SampleLinear2DFixed;
  } else {
    ps->pfnNearest = SampleNearest1D;
    ps->pfnNearestFixed = SampleNearest1DFixed;
    ps->pfnLinear = SampleLinear1D;
    ps->pfnLinearFixed = SampleLinear1DFixed;
  }
  const bool magLinear = mag == TEX_FILTER_LINEAR;
  ps->pfnMag = magLinear ? FilterLinear : FilterNearest;
  ps->pfnMagFixed = magLinear ? FilterLinearFixed : FilterNearestFixed;
  switch (min) {
    case TEX_FILTER_NEAREST:
      ps->pfnMin = FilterNearest;
      ps->pfnMinFixed = FilterNearestFixed;
      break;
    case TEX_FILTER_LINEAR:
      ps->pfnMin = FilterLinear;
      ps->pfnMinFixed = FilterLinearFixed;
      break;
    // The mipmap cases leave the fixed minification slot null. The fixed dispatcher uses the
    // magnification slot only, and bTexTargetFixed admits just the targets with equal filters.
    case TEX_FILTER_NEAREST_MIPMAP_NEAREST: ps->pfnMin = FilterNearestMipmapNearest; break;
    case TEX_FILTER_LINEAR_MIPMAP_NEAREST: ps->pfnMin = FilterLinearMipmapNearest; break;
    case TEX_FILTER_NEAREST_MIPMAP_LINEAR: ps->pfnMin = FilterNearestMipmapLinear; break;
    case TEX_FILTER_LINEAR_MIPMAP_LINEAR: ps->pfnMin = FilterLinearMipmapLinear; break;
    default: ps->pfnMin = FilterNearest; break;
  }
}

// Whether a target walks in fixed point: a GLINT 300SX whose target
// samples one filter only.
BOOL bTexTargetFixed(PDEV* ppdev, TexTargetState* pts) {
  if (!pts || ulGlintChipCode(ppdev) != GLCHIP_300SX) return FALSE;
  // Reads the slot set by GLINT_SelectTMapFuncs, so that must have run first. The fixed path
  // carries no level of detail and could not choose between two filters.
  return pTexSampling(pts)->pfnSample == SampleMagOnly;
}

// The extractor without the level check: the row and column are taken as
// inside the level; only the host copy's length bounds the read.
ULONG __glGlintExtractTexelFast(const MipLevel* pLevel, LONG lRow, LONG lColumn) {
  if (!pLevel || !pLevel->pulHost) return 0;
  const LONGLONG i = (LONGLONG{lRow} << Log2W(*pLevel)) + lColumn;
  return i >= 0 && i < static_cast<LONGLONG>(pLevel->cHostWords) ? pLevel->pulHost[i] : 0;
}

// ---- Texel writers ----
VOID WriteTexel0(ULONG v) { Reg(GLTAG_TEXEL0 + 0, v); }
VOID WriteTexel1(ULONG v) { Reg(GLTAG_TEXEL0 + 1, v); }
VOID WriteTexel2(ULONG v) { Reg(GLTAG_TEXEL0 + 2, v); }
VOID WriteTexel3(ULONG v) { Reg(GLTAG_TEXEL0 + 3, v); }
VOID WriteTexel4(ULONG v) { Reg(GLTAG_TEXEL0 + 4, v); }
VOID WriteTexel5(ULONG v) { Reg(GLTAG_TEXEL0 + 5, v); }
VOID WriteTexel6(ULONG v) { Reg(GLTAG_TEXEL0 + 6, v); }
VOID WriteTexel7(ULONG v) { Reg(GLTAG_TEXEL0 + 7, v); }

VOID WriteTexelN(ULONG n, ULONG v) {
  static VOID (*const apfn[8])(ULONG) = {WriteTexel0, WriteTexel1, WriteTexel2, WriteTexel3,
                                         WriteTexel4, WriteTexel5, WriteTexel6, WriteTexel7};
  // The mask keeps the index inside the table of eight; 9 would write texel 1.
  apfn[n & 7u](v);
}
