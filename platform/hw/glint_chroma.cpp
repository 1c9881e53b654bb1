#include "hw/glint_chroma.h"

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
  if (chip.device_id != 6 && !chip.IsPermediaClass()) return t;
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
  return t;
}

u32 ChromaTest::Components(u32 pixel) const {
  const Layout& l = LayoutOf(layout, rgb_order);
  u32 c = 0;
  for (int k = 0; k < 4; ++k)
    if (l.bits[k]) c |= ((pixel >> l.shift[k]) & ((1u << l.bits[k]) - 1)) << (8 * k);
  return c;
}

bool ChromaTest::Within(u32 pixel) const {
  const u32 c = Components(pixel);
  for (int k = 0; k < 32; k += 8) {
    const u32 v = (c >> k) & 0xFF, lo = (lower >> k) & 0xFF, hi = (upper >> k) & 0xFF;
    if (v < lo || v > hi) return false;
  }
  return true;
}

}  // namespace hw
