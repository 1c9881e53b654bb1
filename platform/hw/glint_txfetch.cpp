// The TX-class texel fetch of host-stepped pixels (see glint_txfetch.h).
#include "hw/glint_txfetch.h"

#include <emmintrin.h>

#include <cmath>
#include <cstring>

#include "hw/glint.h"
#include "hw/glint_3d.h"
#include "hw/glint_tags.h"
#include "hw/glint_txnear.h"
#include "hw/shortcuts.h"

namespace hw {

namespace {

using gtag::kdQdx, gtag::kdQdyDom, gtag::kdSdx, gtag::kdSdyDom, gtag::kdTdx, gtag::kdTdyDom, gtag::kInterp0,
    gtag::kQStart, gtag::kSStart, gtag::kTextureReadMode, gtag::kTStart;
constexpr u32 kBase0 = gtag::kTextureBaseAddress0, kBase1 = kBase0 + 1, kInterp4 = kInterp0 + 4;
constexpr u32 kEnable = 1, kLinear = 1u << 15, kNearestBetween = 1u << 16, kLinearBetween = 1u << 17,
              kRepeatS = 1u << 18, kRepeatT = 1u << 20;

// A core register's word, straight from the chip's register bytes (every
// tag here lies inside them).
u32 Reg(const GlintChip& chip, u32 tag) {
  u32 v;
  std::memcpy(&v, chip.CoreRegisterBytes() + 8 * tag, 4);
  return v;
}
float F(const GlintChip& chip, u32 tag) {
  const u32 w = Reg(chip, tag);
  float f;
  std::memcpy(&f, &w, 4);
  return std::isfinite(f) ? f : 0.0f;
}

// One 8-bit component at bit s of a blended to b's by f in 1/256.
template <u32 kShift>
[[gnu::always_inline]] inline u32 BlendComponent(u32 a, u32 b, i32 f) {
  const i32 ca = (a >> kShift) & 0xFF, cb = (b >> kShift) & 0xFF;
  return static_cast<u32>((ca + ((cb - ca) * f) / 256) & 0xFF) << kShift;
}

u32 Blend(u32 a, u32 b, u32 f) {
  const i32 g = static_cast<i32>(f > 256 ? 256 : f);
  return BlendComponent<0>(a, b, g) | BlendComponent<8>(a, b, g) | BlendComponent<16>(a, b, g) |
         BlendComponent<24>(a, b, g);
}

struct Level {
  u32 address, lw, lh;
};

i32 Wrap(i64 i, u32 log2n, bool repeat) {
  const i64 n = i64{1} << log2n;
  if (repeat) return static_cast<i32>(i & (n - 1));
  return static_cast<i32>(i < 0 ? 0 : i >= n ? n - 1 : i);
}

// Row and column lie inside the level (Wrap), less than 2^15 each, and
// the address is a word address of the local buffer: the sum fits 32 bits.
u32 Texel(const GlintFragment3D& f, const Level& l, i32 row, i32 column) {
  return f.LocalWord(l.address + (static_cast<u32>(row) << l.lw) + static_cast<u32>(column));
}

// Far outside the level a position only matters modulo the size: x less
// a multiple of 2^24 as fmod gives it (exact; x itself inside).
double Reduced(double x) {
  constexpr double kSpan = 1 << 24;
  return std::fabs(x) < kSpan ? x : std::fmod(x, kSpan);
}

// One axis of a linear read: the two texels and the fraction in 1/256.
void Axis(float s, u32 log2n, bool repeat, i32* i0, i32* i1, u32* frac) {
  const double x = static_cast<double>(s) * static_cast<double>(1u << log2n) - 0.5;
  const double xr = Reduced(x);
  if (std::fabs(xr) < 1 << 24) {
    // The same values in 32-bit integers (exact here): the floor, then the
    // fraction, which lies in [0, 256).
    i32 fl = static_cast<i32>(xr);
    if (static_cast<double>(fl) > xr) --fl;
    *i0 = Wrap(fl, log2n, repeat);
    *i1 = Wrap(i64{fl} + 1, log2n, repeat);
    *frac = static_cast<u32>(static_cast<i32>((xr - fl) * 256));
    return;
  }
  const double fl = std::floor(xr);
  *i0 = Wrap(static_cast<i64>(fl), log2n, repeat);
  *i1 = Wrap(static_cast<i64>(fl) + 1, log2n, repeat);
  *frac = static_cast<u32>((xr - fl) * 256);
}

u32 Sample(const GlintFragment3D& f, const Level& l, float s, float t, bool linear, bool rs, bool rt) {
  if (!linear) {
    auto index = [](float v, u32 log2n, bool repeat) {
      const double x = Reduced(static_cast<double>(v) * static_cast<double>(1u << log2n));
      return Wrap(static_cast<i64>(std::floor(x)), log2n, repeat);
    };
    return Texel(f, l, index(t, l.lh, rt), index(s, l.lw, rs));
  }
  i32 c0, c1, r0, r1;
  u32 fs, ft;
  Axis(s, l.lw, rs, &c0, &c1, &fs);
  Axis(t, l.lh, rt, &r0, &r1, &ft);
  return Blend(Blend(Texel(f, l, r0, c0), Texel(f, l, r0, c1), fs), Blend(Texel(f, l, r1, c0), Texel(f, l, r1, c1), fs),
               ft);
}

// Whether the chip reads texels under read mode rm.
bool Reads(const GlintChip& chip, u32 rm) {
  return (chip.device_id == glint_id::k500TX || chip.device_id == glint_id::kMX) && chip.fragment3d &&
         (rm & kEnable) && ((rm >> 9) & 7) == 5;
}

// The texture coordinates of the pixel at x of a span.
[[gnu::always_inline]] inline void Coordinates(const GlintChip& chip, i32 x, const GlintTxSpan& span, float* s,
                                               float* t) {
  const float r = static_cast<float>(span.row), dx = static_cast<float>(x - span.first_x);
  const float S = F(chip, kSStart) + r * F(chip, kdSdyDom) + dx * F(chip, kdSdx);
  const float T = F(chip, kTStart) + r * F(chip, kdTdyDom) + dx * F(chip, kdTdx);
  float Q = F(chip, kQStart) + r * F(chip, kdQdyDom) + dx * F(chip, kdQdx);
  if (Q == 0.0f) Q = 1.0f;
  *s = S / Q;
  *t = T / Q;
}

// ---- Shortcut: the set-up kept, levels read from host memory ---------------------

// Blend's on 16-bit lanes (glint_txnear.h).
using txnear::Lerp;
// The components of lo and hi as lanes 0-3 and 4-7.
[[gnu::always_inline]] inline __m128i Lanes(u32 lo, u32 hi) {
  return _mm_unpacklo_epi8(_mm_set_epi32(0, 0, static_cast<int>(hi), static_cast<int>(lo)), _mm_setzero_si128());
}
[[gnu::always_inline]] inline __m128i Fraction(u32 f) { return _mm_set1_epi16(static_cast<short>(f > 256 ? 256 : f)); }
// Lanes 0-3 as a word.
[[gnu::always_inline]] inline u32 WordOf(__m128i v) {
  return static_cast<u32>(_mm_cvtsi128_si32(_mm_packus_epi16(v, v)));
}

[[gnu::always_inline]] inline u32 BlendLanes(u32 a, u32 b, u32 f) {
  return WordOf(Lerp(Lanes(a, 0), Lanes(b, 0), Fraction(f)));
}
// Blend(Blend(t00, t01, fs), Blend(t10, t11, fs), ft), both rows at once.
[[gnu::always_inline]] inline u32 Bilinear(u32 t00, u32 t01, u32 t10, u32 t11, u32 fs, u32 ft) {
  const __m128i rows = Lerp(Lanes(t00, t10), Lanes(t01, t11), Fraction(fs));
  return WordOf(Lerp(rows, _mm_srli_si128(rows, 8), Fraction(ft)));
}

constexpr double kNear = 1 << 24;  // positions inside this need no reduction (Reduced)

// Axis of a position x inside kNear (false otherwise: the plain way takes
// it), in 32-bit integers; i0 is also the nearest read's index of x.
[[gnu::always_inline]] inline bool NearAxis(double x, i32 last, bool repeat, i32* i0, i32* i1, u32* frac) {
  if (!(std::fabs(x) < kNear)) return false;
  i32 fl = static_cast<i32>(x);
  if (static_cast<double>(fl) > x) --fl;
  *frac = static_cast<u32>(static_cast<i32>((x - fl) * 256));
  if (repeat) {
    *i0 = fl & last;
    *i1 = (fl + 1) & last;
  } else {
    *i0 = fl < 0 ? 0 : fl > last ? last : fl;
    *i1 = fl + 1 < 0 ? 0 : fl + 1 > last ? last : fl + 1;
  }
  return true;
}

[[gnu::always_inline]] inline u32 HostTexel(const GlintTxKept::Level& l, i32 row, i32 column) {
  u32 v;
  std::memcpy(&v, l.host + 4 * ((static_cast<u32>(row) << l.lw) + static_cast<u32>(column)), 4);
  return v;
}

// Sample of a kept level: from host memory for positions near the level,
// the plain way otherwise.
[[gnu::always_inline]] inline u32 KeptSample(const GlintFragment3D& f, const GlintTxKept::Level& l, float s, float t,
                                             bool linear, bool rs, bool rt) {
  if (l.host) {
    const double x = static_cast<double>(s) * l.width, y = static_cast<double>(t) * l.height;
    i32 c0, c1, r0, r1;
    u32 fs, ft;
    if (!linear) {
      if (NearAxis(x, l.last_w, rs, &c0, &c1, &fs) && NearAxis(y, l.last_h, rt, &r0, &r1, &ft))
        return HostTexel(l, r0, c0);
    } else if (NearAxis(x - 0.5, l.last_w, rs, &c0, &c1, &fs) && NearAxis(y - 0.5, l.last_h, rt, &r0, &r1, &ft)) {
      return Bilinear(HostTexel(l, r0, c0), HostTexel(l, r0, c1), HostTexel(l, r1, c0), HostTexel(l, r1, c1), fs, ft);
    }
  }
  return Sample(f, Level{l.address, l.lw, l.lh}, s, t, linear, rs, rt);
}

void Keep(const GlintChip& chip, GlintTxKept& k, u32 rm, u32 base0, u32 base1) {
  k.valid = true;
  k.row_known = false;
  k.fragment = chip.fragment3d.get();
  k.read_mode = rm, k.base0 = base0, k.base1 = base1;
  k.reads = Reads(chip, rm);
  if (!k.reads) return;
  k.between = (rm & (kNearestBetween | kLinearBetween)) != 0;
  k.linear = k.between ? (rm & kLinearBetween) != 0 : (rm & kLinear) != 0;
  k.repeat_s = (rm & kRepeatS) != 0, k.repeat_t = (rm & kRepeatT) != 0;
  const GlintFragment3D& f = *chip.fragment3d;
  auto level = [&](GlintTxKept::Level& l, u32 base, u32 lw, u32 lh) {
    l.address = base / 32, l.lw = lw, l.lh = lh;
    l.last_w = (1 << lw) - 1, l.last_h = (1 << lh) - 1;
    l.width = static_cast<double>(1u << lw), l.height = static_cast<double>(1u << lh);
    l.host = f.LocalWordsInHost(l.address, u64{1} << (lw + lh));
  };
  const u32 lw = (rm >> 1) & 15, lh = (rm >> 5) & 15;
  level(k.a, base0, lw, lh);
  level(k.b, base1, lw ? lw - 1 : 0, lh ? lh - 1 : 0);
  k.near = !k.between && k.a.host;
  k.size[0] = k.a.width, k.size[1] = k.a.height;
  k.offset[0] = k.offset[1] = k.linear ? 0.5 : 0.0;
  for (u32 i = 0; i < 4; ++i) {
    const bool s = i < 2;
    k.last[i] = s ? k.a.last_w : k.a.last_h;
    k.repeat[i] = (s ? k.repeat_s : k.repeat_t) ? -1 : 0;
  }
}

[[gnu::always_inline]] inline bool Check(const GlintChip& chip, const GlintTxSpan& span, GlintTxKept& k) {
  const u32 rm = Reg(chip, kTextureReadMode), base0 = Reg(chip, kBase0), base1 = Reg(chip, kBase1);
  if (!k.valid || ((rm ^ k.read_mode) | (base0 ^ k.base0) | (base1 ^ k.base1)) ||
      k.fragment != chip.fragment3d.get()) [[unlikely]]
    Keep(chip, k, rm, base0, base1);
  if (!k.reads) return false;
  // Coordinates' sums, the row's part kept while no watched register was
  // stored and the row stays.
  const u32 count = chip.WatchCount(GlintChip::kWatchHostTexture);
  if (!k.row_known || count != k.watch_count || span.row != k.row) [[unlikely]] {
    const float r = static_cast<float>(span.row);
    constexpr u32 kStart[3] = {kSStart, kTStart, kQStart}, kDy[3] = {kdSdyDom, kdTdyDom, kdQdyDom},
                  kDx[3] = {kdSdx, kdTdx, kdQdx};
    for (u32 i = 0; i < 3; ++i) {
      k.row_stq[i] = F(chip, kStart[i]) + r * F(chip, kDy[i]);
      k.d_stq[i] = F(chip, kDx[i]);
    }
    k.row = span.row, k.watch_count = count, k.row_known = true;
  }
  return true;
}

bool KeptFetch(const GlintChip& chip, GlintTxKept& k, i32 x, const GlintTxSpan& span, u32* colour) {
  if (!Check(chip, span, k)) return false;
  if (GlintTxNear(k, x - span.first_x, colour)) [[likely]]
    return true;
  const float dx = static_cast<float>(x - span.first_x);
  float Q = k.row_stq[2] + dx * k.d_stq[2];
  if (Q == 0.0f) Q = 1.0f;
  const float s = (k.row_stq[0] + dx * k.d_stq[0]) / Q, t = (k.row_stq[1] + dx * k.d_stq[1]) / Q;
  const bool rs = k.repeat_s, rt = k.repeat_t, linear = k.linear;
  const GlintFragment3D& f = *chip.fragment3d;
  if (k.between) [[unlikely]] {
    const u32 frac = Reg(chip, linear ? kInterp4 : kInterp0) & 0x1FF;
    *colour = BlendLanes(KeptSample(f, k.a, s, t, linear, rs, rt), KeptSample(f, k.b, s, t, linear, rs, rt), frac);
    return true;
  }
  *colour = KeptSample(f, k.a, s, t, linear, rs, rt);
  return true;
}

}  // namespace

void GlintTxWatch(GlintChip& chip) {
  for (u32 tag : {kSStart, kdSdx, kdSdyDom, kTStart, kdTdx, kdTdyDom, kQStart, kdQdx, kdQdyDom})
    chip.Watch(tag, GlintChip::kWatchHostTexture);
}

bool GlintTxCheck(const GlintChip& chip, const GlintTxSpan& span, GlintTxKept& kept) {
  return Check(chip, span, kept);
}

bool GlintTxFetch(const GlintChip& chip, i32 x, const GlintTxSpan& span, u32* colour, GlintTxKept* kept) {
  if (kept && Shortcuts()) return KeptFetch(chip, *kept, x, span, colour);
  const u32 rm = Reg(chip, kTextureReadMode);
  if (!Reads(chip, rm)) return false;
  float s, t;
  Coordinates(chip, x, span, &s, &t);
  const bool rs = (rm & kRepeatS) != 0, rt = (rm & kRepeatT) != 0;
  const Level a{Reg(chip, kBase0) / 32, (rm >> 1) & 15, (rm >> 5) & 15};
  const GlintFragment3D& f = *chip.fragment3d;
  if (rm & (kNearestBetween | kLinearBetween)) {
    const bool linear = (rm & kLinearBetween) != 0;
    const Level b{Reg(chip, kBase1) / 32, a.lw ? a.lw - 1 : 0, a.lh ? a.lh - 1 : 0};
    const u32 frac = Reg(chip, linear ? kInterp4 : kInterp0) & 0x1FF;
    *colour = Blend(Sample(f, a, s, t, linear, rs, rt), Sample(f, b, s, t, linear, rs, rt), frac);
    return true;
  }
  *colour = Sample(f, a, s, t, (rm & kLinear) != 0, rs, rt);
  return true;
}

}  // namespace hw
