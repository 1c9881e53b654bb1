/*
 * Tests pixels against a colour range and copies a line of them, writing just those the test
 * keeps. Sample reads the chip's registers into a ChromaTest and calls Prepare, which turns the
 * bounds into per-component shifts, masks and ranges. CopyLine then picks the pixel type by size,
 * and CopyPixels asks Keeps about each pixel. Registers are not read again after Sample, so a
 * later change needs a new one.
 */
#include "hw/glint_chroma.h"

#include <cstring>

#include "hw/glint.h"
#include "hw/glint_tags.h"

namespace hw {

namespace {

// Bit widths and positions of red, green, blue and alpha.
struct Layout {
  u8 bits[4];
  u8 shift[4];
};
// Red in the low bits, then red in the high bits.
constexpr Layout k8888[2] = {{{8, 8, 8, 8}, {0, 8, 16, 24}}, {{8, 8, 8, 8}, {16, 8, 0, 24}}};
constexpr Layout k5551[2] = {{{5, 5, 5, 1}, {0, 5, 10, 15}}, {{5, 5, 5, 1}, {10, 5, 0, 15}}};
constexpr Layout k4444[2] = {{{4, 4, 4, 4}, {0, 4, 8, 12}}, {{4, 4, 4, 4}, {8, 4, 0, 12}}};
constexpr Layout k332[2] = {{{3, 3, 2, 0}, {0, 3, 6, 0}}, {{3, 3, 2, 0}, {5, 2, 0, 0}}};
constexpr Layout kIndex{{8, 0, 0, 0}, {0, 0, 0, 0}};

const Layout& LayoutOf(u32 code, bool rgb) {
  switch (code) {
    case 1: return k5551[rgb];
    case 2: return k4444[rgb];
    case 5: return k332[rgb];
    case 0xE: return kIndex;
    default: return k8888[rgb];
  }
}

}  // namespace

ChromaTest ChromaTest::Sample(const GlintChip& chip) {
  ChromaTest t;
  if (chip.device_id != glint_id::kMX && !chip.IsPermediaClass()) return t;
  auto r = [&](u32 tag) { return chip.Peek(gtag::CoreOffset(tag), 4); };
  const u32 mode = r(gtag::kChromaTestMode);
  if (!(mode & 1)) return t;
  t.on = true;
  t.test_destination = ((mode >> 1) & 3) == 1;
  t.drop_within = (mode >> 3) & 3;
  t.drop_outside = (mode >> 5) & 3;
  const u32 blend = r(gtag::kAlphaBlendMode);
  t.layout = (blend >> 8) & 0xF;
  t.rgb_order = blend & 0x2000;
  t.upper = r(gtag::kChromaUpperBound);
  t.lower = r(gtag::kChromaLowerBound);
  // A test that drops nothing needs no work per fragment.
  if (!t.drop_within && !t.drop_outside) t.on = false;
  t.Prepare();
  return t;
}

// Works from layout, rgb_order, upper and lower, so it must run again after any of them changes.
void ChromaTest::Prepare() {
  const Layout& l = LayoutOf(layout, rgb_order);
  empty_ = false;
  for (int k = 0; k < 4; ++k) {
    shift_[k] = l.shift[k];
    mask_[k] = l.bits[k] ? (1u << l.bits[k]) - 1 : 0;
    lo_[k] = (lower >> (8 * k)) & 0xFF;
    const u32 hi = (upper >> (8 * k)) & 0xFF;
    // One component with its lower bound above its upper, such as 0x20 over 0x10, marks the whole
    // range empty.
    if (lo_[k] > hi) empty_ = true;
    span_[k] = hi - lo_[k];
  }
}

namespace {

// Both pixels are read before the write. Where source and destination overlap, step must reach
// each source before it is overwritten: with shift -4 and 4-byte pixels, stepping up reads back
// the pixel just written.
template <typename P>
u64 CopyPixels(const ChromaTest& t, u8* p, i64 shift, u32 n, i64 step) {
  u64 written = 0;
  for (u32 i = 0; i < n; ++i, p += step) {
    P s, d = 0;
    std::memcpy(&s, p + shift, sizeof s);
    if (t.test_destination) std::memcpy(&d, p, sizeof d);
    if (!t.Keeps(s, d)) continue;
    std::memcpy(p, &s, sizeof s);
    ++written;
  }
  return written;
}

}  // namespace

u64 ChromaTest::CopyLine(u8* fb, u64 at, i64 shift, u32 n, u32 bytes, int dir) const {
  // Widened before negation, since -4 in u32 would be 4294967292.
  const i64 step = dir > 0 ? i64(bytes) : -i64(bytes);
  switch (bytes) {
    case 1: return CopyPixels<u8>(*this, fb + at, shift, n, step);
    case 2: return CopyPixels<u16>(*this, fb + at, shift, n, step);
    default: return CopyPixels<u32>(*this, fb + at, shift, n, step);
  }
}

// Fields keep their own width: in 5:5:5:1 with red high, 0x7C00 gives 0x1F, not 0xFF.
u32 ChromaTest::Components(u32 pixel) const {
  const Layout& l = LayoutOf(layout, rgb_order);
  u32 c = 0;
  for (int k = 0; k < 4; ++k)
    if (l.bits[k]) c |= ((pixel >> l.shift[k]) & ((1u << l.bits[k]) - 1)) << (8 * k);
  return c;
}


}  // namespace hw
