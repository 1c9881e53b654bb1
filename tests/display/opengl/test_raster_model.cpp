// The rasteriser model's tables: the bit-mask test by the rasterizer mode
// and the point-table loads.
#include <gtest/gtest.h>

#include "hosttex.h"

namespace {

// The rasteriser model's bit-mask test: bit index of the pattern, mirrored
// by RasterizerMode bit 0, inverted by bit 1; an index off the word is clear.
struct BitMaskCase {
  ULONG ulMask, ulMode;
  LONG lIndex;
  BOOL bSet;
};

TEST(RasterModelTables, BitMaskTestFollowsTheRasterizerMode) {
  const BitMaskCase cases[] = {
      {0x00000001u, 0, 0, TRUE},   {0x00000001u, 0, 1, FALSE},  {0x00000001u, 1, 31, TRUE},
      {0x00000001u, 1, 0, FALSE},  {0x80000000u, 1, 0, TRUE},   {0x00000001u, 2, 0, FALSE},
      {0x00000001u, 2, 1, TRUE},   {0x80000000u, 3, 0, FALSE},  {0xFFFFFFFFu, 0, 32, FALSE},
      {0xFFFFFFFFu, 2, 32, TRUE},  {0xFFFFFFFFu, 0, -1, FALSE},
  };
  for (const BitMaskCase& c : cases) {
    RasterModel m{};
    m.ulBitMask = c.ulMask;
    m.ulRasterizerMode = c.ulMode;
    m.lBitIndex = c.lIndex;
    EXPECT_EQ(checkBitMask(&m), c.bSet) << std::hex << c.ulMask << " mode " << c.ulMode << " index " << std::dec
                                        << c.lIndex;
  }
}

// Point-table loads: tags 0x010 to 0x013 fill eight entries each, nibble i
// of the value times 1/8 pixel in 16.16; other tags leave the table alone.
TEST(RasterModelTables, PointTableLoadsEightEntriesPerTag) {
  RasterModel m{};
  for (LONG& e : m.alPointTable) e = -1;
  SetRasterPointTable(&m, 0x011, 0xF0000021u);
  SetRasterPointTable(&m, 0x013, 0x00000008u);
  SetRasterPointTable(&m, 0x014, 0xFFFFFFFFu);
  SetRasterPointTable(&m, 0x00F, 0xFFFFFFFFu);
  struct {
    ULONG i;
    LONG v;
  } const expect[] = {{0, -1}, {7, -1}, {8, 0x2000}, {9, 0x4000}, {10, 0}, {14, 0}, {15, 0x1E000},
                      {16, -1}, {23, -1}, {24, 0x10000}, {25, 0}, {31, 0}};
  for (const auto& e : expect) EXPECT_EQ(m.alPointTable[e.i], e.v) << "entry " << e.i;
}

}  // namespace
