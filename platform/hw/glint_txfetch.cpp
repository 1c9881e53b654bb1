// The TX-class texel fetch of host-stepped pixels (see glint_txfetch.h).
#include "hw/glint_txfetch.h"

#include <cmath>
#include <cstring>

#include "hw/glint.h"
#include "hw/glint_3d.h"
#include "hw/glint_tags.h"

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

}  // namespace

bool GlintTxFetch(const GlintChip& chip, i32 x, const GlintTxSpan& span, u32* colour) {
  if ((chip.device_id != glint_id::k500TX && chip.device_id != glint_id::kMX) || !chip.fragment3d) return false;
  const u32 rm = Reg(chip, kTextureReadMode);
  if (!(rm & kEnable) || ((rm >> 9) & 7) != 5) return false;
  const float r = static_cast<float>(span.row), dx = static_cast<float>(x - span.first_x);
  const float S = F(chip, kSStart) + r * F(chip, kdSdyDom) + dx * F(chip, kdSdx);
  const float T = F(chip, kTStart) + r * F(chip, kdTdyDom) + dx * F(chip, kdTdx);
  float Q = F(chip, kQStart) + r * F(chip, kdQdyDom) + dx * F(chip, kdQdx);
  if (Q == 0.0f) Q = 1.0f;
  const float s = S / Q, t = T / Q;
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
