// The dither brushes: pure colours, mixed colours among the vertices of
// their colour cube, and monochrome.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "trovad.h"

namespace {

std::array<BYTE, 64> ColorBrush(ULONG rgb) {
  ULONG pul[64];
  std::memset(pul, 0xCC, sizeof pul);
  EXPECT_EQ(DrvDitherColor(nullptr, DM_DEFAULT, rgb, pul), static_cast<ULONG>(DCR_DRIVER));
  std::array<BYTE, 64> b;
  std::memcpy(b.data(), pul, 64);
  return b;
}

TEST(Dither, PureColoursFillTheBrushWithTheirSystemIndex) {
  struct Case {
    ULONG rgb;
    BYTE index;
  };
  for (const Case& c : {Case{0x000000, 0}, Case{0xFFFFFF, 255}, Case{0x0000FF, 249}, Case{0x000080, 1},
                        Case{0x808080, 248}, Case{0x00FF00, 250}, Case{0xFF0000, 252}, Case{0xFFFF00, 254}}) {
    const auto b = ColorBrush(c.rgb);
    for (BYTE v : b) ASSERT_EQ(v, c.index) << std::hex << c.rgb;
  }
}

TEST(Dither, AMixedColourSharesTheSixtyFourPixelsAmongItsVertices) {
  // Dark orange (red 200, green 100, blue 30) lies between black, dark red,
  // red and the dark yellow vertices; the pixels of each index must make up
  // the colour's components on average.
  for (ULONG rgb : {0x1E64C8u, 0x3070A0u, 0xC0C040u, 0x20E0F0u}) {
    const auto b = ColorBrush(rgb);
    // The palette colour of each vertex index.
    auto color = [](BYTE i) -> std::array<int, 3> {
      switch (i) {
        case 0: return {0, 0, 0};
        case 1: return {128, 0, 0};
        case 2: return {0, 128, 0};
        case 3: return {128, 128, 0};
        case 4: return {0, 0, 128};
        case 5: return {128, 0, 128};
        case 6: return {0, 128, 128};
        case 7: return {192, 192, 192};
        case 248: return {128, 128, 128};
        case 249: return {255, 0, 0};
        case 250: return {0, 255, 0};
        case 251: return {255, 255, 0};
        case 252: return {0, 0, 255};
        case 253: return {255, 0, 255};
        case 254: return {0, 255, 255};
        case 255: return {255, 255, 255};
      }
      ADD_FAILURE() << "not a vertex index: " << int(i);
      return {0, 0, 0};
    };
    int sum[3] = {0, 0, 0};
    for (BYTE v : b)
      for (int k = 0; k < 3; ++k) sum[k] += color(v)[k];
    const int want[3] = {int(rgb & 0xFF), int((rgb >> 8) & 0xFF), int((rgb >> 16) & 0xFF)};
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(sum[k] / 64.0, want[k], 24.0) << std::hex << rgb << " component " << k;
  }
}

TEST(Dither, MonochromeSetsOneBitPerQuarterOfBrightness) {
  struct Case {
    ULONG rgb;
    int bits;
  };
  for (const Case& c : {Case{0xFFFFFF, 64}, Case{0x000000, 0}, Case{0x808080, 32}, Case{0x0000FF, 19}}) {
    ULONG pul[8];
    std::memset(pul, 0xFF, sizeof pul);
    EXPECT_EQ(DrvDitherColor(nullptr, DM_MONOCHROME, c.rgb, pul), static_cast<ULONG>(DCR_DRIVER));
    int bits = 0;
    for (ULONG row : pul) {
      EXPECT_EQ(row & ~0xFFu, 0u) << "only the low byte of a row is used";
      bits += __builtin_popcount(row);
    }
    EXPECT_EQ(bits, c.bits) << std::hex << c.rgb;
  }
  // Half brightness is the even checkerboard of the ordered dither.
  ULONG half[8];
  DrvDitherColor(nullptr, DM_MONOCHROME, 0x808080, half);
  for (int r = 0; r < 8; ++r) EXPECT_EQ(half[r], (r & 1) ? 0x55u : 0xAAu) << r;
}

}  // namespace
