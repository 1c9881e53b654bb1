// The RAMDAC's palette read-back fault knob.
#include <gtest/gtest.h>

#include <vector>

#include "hw/ramdac.h"

namespace {

using hw::u32;
using hw::u8;

// Reads the whole palette as a read pass does: read address 0, then 768
// data reads.
std::vector<u8> Pass(hw::Ramdac& dac) {
  std::vector<u8> v;
  dac.WriteDirect(3, 0);
  for (int i = 0; i < 768; i++) v.push_back(static_cast<u8>(dac.ReadDirect(1)));
  return v;
}

TEST(PaletteFault, WrongForTheGivenNumberOfPassesOnly) {
  auto dac = hw::MakeRamdac("PERMEDIA 2");
  dac->WriteDirect(0, 0);
  for (int i = 0; i < 768; i++) dac->WriteDirect(1, static_cast<u8>(i * 7));
  std::vector<u8> good = Pass(*dac);
  EXPECT_EQ(good[5], 35);
  dac->palette_read_fault = 2;
  std::vector<u8> first = Pass(*dac), second = Pass(*dac), third = Pass(*dac);
  EXPECT_NE(first, good);
  EXPECT_NE(second, good);
  EXPECT_NE(first, second) << "two faulty passes never agree";
  EXPECT_EQ(third, good);
  EXPECT_EQ(dac->palette_read_fault, 0u);
  EXPECT_EQ(dac->palette[1][2], 35) << "the palette itself is right";
  // A read address other than 0 neither starts nor ends a pass.
  dac->palette_read_fault = 1;
  dac->WriteDirect(3, 0);
  dac->WriteDirect(3, 1);
  EXPECT_NE(dac->ReadDirect(1), 21u);
}

}  // namespace
