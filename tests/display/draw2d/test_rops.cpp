// The ROP tables: the logic op of every mix and two-operand ROP3, the class
// of each ROP3, and which ROPs read the source and the pattern.
#include <gtest/gtest.h>

#include "draw2d.h"

namespace {

TEST(RopTables, MixesAndTwoOperandRopsMapToTheirLogicOps) {
  // ROP3 and logic op of every mix agree: a mix's ROP3 maps to its op.
  for (int mix = 1; mix <= 16; ++mix) EXPECT_EQ(Rop3_2_GLRop2[Rop2_2_Rop3[mix]], Rop2_2_GLRop2[mix]) << mix;
  const struct {
    BYTE rop3, cls, op;
  } rows[] = {{0xCC, 2, 3}, {0x66, 2, 6}, {0x88, 2, 1}, {0xF0, 1, 3}, {0x5A, 1, 6}, {0x55, 0, 10},
              {0xAA, 0, 5}, {0x00, 0, 0}, {0xFF, 0, 15}, {0x33, 2, 12}, {0xE2, 8, 0}};
  for (const auto& r : rows) {
    EXPECT_EQ(ropTable[r.rop3][0], r.cls) << int(r.rop3);
    EXPECT_EQ(ropTable[r.rop3][1], r.op) << int(r.rop3);
    if (r.cls <= 2) {
      EXPECT_EQ(Rop3_2_GLRop2[r.rop3], r.op) << int(r.rop3);
    }
  }
  int counts[3] = {};
  for (int r = 0; r < 256; ++r)
    if (ropTable[r][0] <= 2) ++counts[ropTable[r][0]];
  EXPECT_EQ(counts[0], 4);
  EXPECT_EQ(counts[1], 12);
  EXPECT_EQ(counts[2], 12);
  EXPECT_TRUE(bRopNeedsSource(0xCCCC) && !bRopNeedsPattern(0xCCCC));
  EXPECT_TRUE(bRopNeedsPattern(0xF0F0) && !bRopNeedsSource(0xF0F0));
  EXPECT_TRUE(bRopNeedsSource(0xB8B8) && bRopNeedsPattern(0xB8B8));
}

}  // namespace
