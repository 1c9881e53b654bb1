// The programmable RAMDAC models of S3 boards on their own: the TVP PLL
// lock, the RGB528's 16-bit index and PLL decoding, the ATT20C409's indexed
// command register and PLLs.
#include <gtest/gtest.h>

#include "hw/s3ramdac.h"

namespace {

using hw::u32;
using hw::u8;

// Selects as the S3 chip forms them: RS3:RS2 from CR55, RS1:RS0 from the port.
constexpr u8 kTiIndex = 0, kTiData = 10;

void TiWrite(hw::Tvp3026Model& t, u8 index, u8 value) {
  t.Write(kTiIndex, index);
  t.Write(kTiData, value);
}

// Polls the PLL status as the lock wait does; the number of reads until bit
// 6 shows, 0 when it never does within the limit.
unsigned ReadsUntilLock(hw::Tvp3026Model& t, unsigned limit) {
  for (unsigned i = 1; i <= limit; i++) {
    u8 v = 0;
    t.Read(kTiData, &v);
    if (v & 0x40) return i;
  }
  return 0;
}

TEST(Tvp3026Model, PllLocksOnlyAfterAllThreeValuesAndWithinAHundredReads) {
  hw::Tvp3026Model t(0x26, 1);
  TiWrite(t, 0x2C, 0);
  TiWrite(t, 0x2D, 0xAC);
  t.Write(kTiData, 0x2B);
  EXPECT_EQ(ReadsUntilLock(t, 100), 0u) << "two values are no programmed PLL";
  // A new pointer write starts over: the earlier values do not count.
  TiWrite(t, 0x2C, 0);
  TiWrite(t, 0x2D, 0xAC);
  t.Write(kTiData, 0x2B);
  t.Write(kTiData, 0xF1);
  unsigned n = ReadsUntilLock(t, 100);
  EXPECT_GT(n, 1u);
  EXPECT_LE(n, 100u);
  // N = 65 - 0x2C, M = 65 - 0x2B, P = 2: 8 x 14.31818 MHz x 22 / (21 x 2).
  EXPECT_EQ(t.PllHz(0), 59999992u);
}

TEST(Tvp3026Model, ClockSourcesFollowTheClockSelectAndTheMultiplier) {
  hw::S3Ramdac::ClockInputs in;
  in.ext_pixel_hz = 25000000;
  in.ext_memory_hz = 50000000;
  u32 pixel = 0, memory = 0;
  hw::Tvp3026Model t26(0x26, 1);
  TiWrite(t26, 0x1A, 0);  // external pixel clock
  t26.Clocks(in, &pixel, &memory);
  EXPECT_EQ(pixel, 25000000u);
  EXPECT_EQ(memory, 50000000u);  // memory PLL never switched on
  hw::Tvp3026Model t30(0x30, 1);
  TiWrite(t30, 0x2C, 0);
  TiWrite(t30, 0x2D, 0xBE);
  t30.Write(kTiData, 0x3E);
  t30.Write(kTiData, 0xB1);  // bit 6 clear: the external clock times 8 >> 1
  t30.Clocks(in, &pixel, &memory);
  EXPECT_EQ(pixel, 100000000u);
}

TEST(Rgb528Model, SixteenBitIndexReachesTheUpperFileAndPllPairsDecode) {
  hw::Rgb528Model r(0xF0);
  u8 v = 0;
  r.Write(4, 0x01);
  r.Write(5, 0x00);
  ASSERT_TRUE(r.Read(6, &v));
  EXPECT_EQ(v, 2) << "index 1 identifies the part";
  r.Write(6, 0x55);  // read-only
  r.Read(6, &v);
  EXPECT_EQ(v, 2);
  r.Write(4, 0x23);
  r.Write(5, 0x01);
  r.Write(6, 0x5A);
  EXPECT_EQ(r.Reg(0x123), 0x5A);
  EXPECT_EQ(r.regs[0x23], 0);
  // Pair 2 selected: M byte 0x00 | 0x40 range (P 2, d 2), M 65 + 0x26, N 20.
  const u8 writes[][2] = {{0x10, 3}, {0x11, 2}, {0x24, 0x40 | 0x26}, {0x25, 20}};
  for (const auto& w : writes) {
    r.Write(4, w[0]);
    r.Write(5, 0);
    r.Write(6, w[1]);
  }
  hw::S3Ramdac::ClockInputs in;
  in.ext_pixel_hz = 28322000;
  u32 pixel = 0, memory = 0;
  r.Clocks(in, &pixel, &memory);
  EXPECT_EQ(pixel, (u32)(14161000ull * 103 / 40));
}

TEST(HiddenDacModel, Att409IndexedModeReachesTheCommandAndThePll) {
  hw::HiddenDacModel d(hw::HiddenDacModel::kAtt409);
  u8 v = 0;
  d.Read(0, &v);  // a read of 0x3C8 restarts the count
  for (int i = 0; i < 4; i++) d.Read(2, &v);
  d.Write(2, 0x01);  // the command register: indexed mode on
  const u8 writes[][2] = {{0x48, 61}, {0x49, (u8)(1 << 6 | 5)}, {0x4A, 0x8B}, {0x01, 0x57}};
  for (const auto& w : writes) {
    d.Write(0, w[0]);
    d.Write(2, w[1]);
  }
  EXPECT_EQ(d.command, 0x57) << "index 1 is the command register";
  EXPECT_EQ(d.PixelMode(), "32 bpp");
  EXPECT_EQ(d.Att409Hz(0x48), (u32)(14318180ull * 63 / (7 * 2)));
}

}  // namespace
