// The bits per pixel of the surface formats, checked against the format
// check the surfaces use (every accepted format's pixel size must agree),
// and the colour-adjustment fixed point at the ends of its range.
//
// The overlay chips' frame-time measurement on a booted 500TX board: the
// shortest single frame of the chip model's video timing, plus one tick
// (a whole frame, unlike the 12/13 the TX/MX flips use).
#include <gtest/gtest.h>

#include <memory>

#include "ddint.h"
#include "pdev_builder.h"

namespace {

DDPIXELFORMAT Rgb(DWORD bits, DWORD r, DWORD g, DWORD b) {
  DDPIXELFORMAT f{};
  f.dwSize = sizeof f;
  f.dwFlags = DDPF_RGB;
  f.dwRGBBitCount = bits;
  f.dwRBitMask = r;
  f.dwGBitMask = g;
  f.dwBBitMask = b;
  return f;
}

DDPIXELFORMAT FourCC(char a, char b, char c, char d) {
  DDPIXELFORMAT f{};
  f.dwSize = sizeof f;
  f.dwFlags = DDPF_FOURCC;
  f.dwFourCC = static_cast<DWORD>(a) | static_cast<DWORD>(b) << 8 | static_cast<DWORD>(c) << 16 |
               static_cast<DWORD>(d) << 24;
  return f;
}

struct FormatCase {
  DDPIXELFORMAT pf;
  ULONG bits;
};

TEST(DdTexelSize, AgreesWithTheFormatCheckForEveryAcceptedFormat) {
  DDPIXELFORMAT pal{};
  pal.dwSize = sizeof pal;
  pal.dwFlags = DDPF_PALETTEINDEXED8;
  const FormatCase cases[] = {
      {FourCC('Y', '4', '1', '1'), 32},
      {FourCC('Y', '4', '2', '2'), 16},
      {FourCC('Y', 'U', 'Y', '2'), 16},
      {pal, 8},
      {Rgb(8, 0xE0, 0x1C, 0x03), 8},
      {Rgb(16, 0x1F, 0x3E0, 0x7C00), 16},
      {Rgb(16, 0x1F, 0x7E0, 0xF800), 16},
      {Rgb(16, 0xF00, 0xF0, 0xF), 16},
      {Rgb(16, 0x7C00, 0x3E0, 0x1F), 16},
      {Rgb(16, 0xF800, 0x7E0, 0x1F), 16},
      {Rgb(32, 0xFF0000, 0xFF00, 0xFF), 32},
  };
  auto pdev = std::make_unique<PDEV>();
  pdev->flChipClass = CC_PERMEDIA2;  // the class that accepts every format
  for (const FormatCase& c : cases) {
    GLDDSURF s{};
    ASSERT_TRUE(bCheckSurfaceAvailable_GL(pdev.get(), &c.pf, &s)) << c.bits;
    EXPECT_EQ(ulGetTexelFormatBitDepht(s.ulFormat), c.bits) << std::hex << s.ulFormat;
    EXPECT_EQ(ulGetTexelFormatBitDepht(s.ulFormat), 8u << s.ulPixelShift) << std::hex << s.ulFormat;
  }
  // Codes the surfaces never carry have no size.
  for (ULONG code : {0x00u, 0x02u, 0x05u, 0x41u, 0xFFu}) EXPECT_EQ(ulGetTexelFormatBitDepht(code), 0u) << code;
}

struct FixCase {
  LONG a, b, c;
  LONG product;  // a x b x c / 10000
};

TEST(DdFixed100, ProductsAndScalingAtTheEndsOfTheRange) {
  const FixCase cases[] = {
      {100, 100, 100, 100},           // 1 x 1 x 1
      {9999, 9999, 9999, 99970002},   // beyond 32 bits before the division
      {-9999, 9999, 100, -999800},    // negative values truncate towards 0
      {50, 50, 1, 0},
      {0, 9999, 9999, 0},
  };
  for (const FixCase& c : cases) EXPECT_EQ(Mul3Fix100(c.a, c.b, c.c), c.product) << c.a << " " << c.b << " " << c.c;
  const LONG scaled[][2] = {{10000, 100}, {9999, 99}, {-9999, -99}, {0, 0}, {-100, -1}};
  for (const auto& s : scaled) EXPECT_EQ(Fix10000ToFix100(s[0]), s[1]) << s[0];
}

}  // namespace

namespace {

class DdDuration : public pdevtest::EnabledPdev {};

TEST_F(DdDuration, TheShortestFramePlusOne) {
  Boot(false);
  PDEV* p = pdev_;
  const long double frame = FrameTicks();
  ASSERT_GT(frame, 0.0L);
  p->DdState.llFramePeriod = 0;
  vGetDisplayDuration(p);
  EXPECT_NEAR(static_cast<long double>(p->DdState.llFramePeriod), frame + 1, 1.0L) << frame;
  EXPECT_GT(static_cast<long double>(p->DdState.llFramePeriod), frame * 12 / 13 + 2);
}

}  // namespace
