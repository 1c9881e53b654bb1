// The chroma test of the GLINT chip model: the colour-key formats, the
// bounds per component, what is dropped, the source or destination colour,
// and the chips that have no such unit.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "glint_chip_fixture.h"
#include "hw/glint_chroma.h"

namespace {

using namespace hw;
using namespace hw::gtag;

constexpr u32 kPitch = 64, kPitchCode = 2;  // 16 << 2 pixels
constexpr u32 kKeyCopy = 0x40, kSpanCopy = 0x40048, kBlockFill = 0x48;
u32 X(i32 v) { return static_cast<u32>(v) << 16; }

// ---- The comparison alone ------------------------------------------------------

struct LayoutCase {
  const char* name;
  u32 blend;  // AlphaBlendMode
  u32 pixel;
  u32 components;
};

class ChromaLayouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ChromaLayouts, ComponentsAreThePlainFieldsWithRedInByteZero) {
  ChromaTest t;
  t.layout = (GetParam().blend >> 8) & 0xF;
  t.rgb_order = GetParam().blend & 0x2000;
  EXPECT_EQ(t.Components(GetParam().pixel), GetParam().components) << std::hex << GetParam().pixel;
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ChromaLayouts,
    ::testing::Values(LayoutCase{"rgb8888", 0x2000, 0x80112233, 0x80332211},
                      LayoutCase{"bgr8888", 0x0000, 0x80112233, 0x80112233},
                      LayoutCase{"rgb5551", 0x2100, 0xFC1F, 0x011F001F},  // red 31, green 0, blue 31, alpha 1
                      LayoutCase{"rgb5551_green", 0x2100, 0x03E0, 0x00001F00},
                      LayoutCase{"bgr5551", 0x0100, 0x001F, 0x0000001F},
                      LayoutCase{"rgb4444", 0x2200, 0xF123, 0x0F030201},
                      LayoutCase{"rgb332", 0x2500, 0xE3, 0x00030007},  // red 7, green 0, blue 3
                      LayoutCase{"rgb332_green", 0x2500, 0x1C, 0x00000700},
                      LayoutCase{"bgr332", 0x0500, 0xC7, 0x00030007},
                      LayoutCase{"index", 0x2E00, 0xA5, 0x000000A5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChromaBounds, EveryComponentMustLieWithinItsBounds) {
  ChromaTest t;
  t.layout = 0;
  t.rgb_order = false;
  t.lower = 0x00102030;
  t.upper = 0xFF203040;
  t.Prepare();
  EXPECT_TRUE(t.Within(0x00102030));   // lower bound included
  EXPECT_TRUE(t.Within(0xAB203040));   // upper bound included, alpha free
  EXPECT_FALSE(t.Within(0x0010202F));  // red below
  EXPECT_FALSE(t.Within(0x00104F30));  // green above
  EXPECT_FALSE(t.Within(0x00203041));  // red above
}

// ---- Through the chip -----------------------------------------------------------

class ChromaChip : public hwtest::GlintChipTest {
 protected:
  void Load(const char* file, u32 bytes) {
    LoadBoard(file);
    if (HasFatalFailure()) return;
    bytes_ = bytes;
    if (chip_->device_id == 1) Wr(kFBModeSelect, bytes == 1 ? 4 : bytes == 2 ? 2 : 0);
    if (chip_->IsPermediaClass()) Pair(kPermediaPixelSize, bytes == 1 ? 0 : bytes == 2 ? 1 : 2);
    else Pair(kPixelSize, bytes == 4 ? 0 : bytes == 2 ? 1 : 2);
    Pair(kFBReadMode, kPitchCode);
    Pair(kFBHardwareWriteMask, ~0u);
    Pair(kFBPixelOffset, 0);
    Pair(kdY, 0x10000);
  }
  u32 Px(i32 x, i32 y) const {
    u32 v = 0;
    std::memcpy(&v, fb_ + (y * kPitch + x) * bytes_, bytes_);
    return v;
  }
  void SetPx(i32 x, i32 y, u32 v) { std::memcpy(fb_ + (y * kPitch + x) * bytes_, &v, bytes_); }
  // Row 0 holds the source (four pixels), row 1 the destination: the copy
  // of the four with the test of the given mode.
  std::vector<u32> KeyedCopy(const std::vector<u32>& src, u32 dest, u32 mode, u32 lower, u32 upper, u32 blend,
                             u32 render = kKeyCopy) {
    for (size_t i = 0; i < src.size(); ++i) {
      SetPx(static_cast<i32>(i), 0, src[i]);
      SetPx(static_cast<i32>(i), 1, dest);
    }
    Fifo({0x00048100, blend});
    Fifo({0x000E81E0, upper, lower, mode});
    Fifo({0x00078150, kPitchCode | 0x200, static_cast<u32>(-static_cast<i32>(kPitch)), 0});
    Fifo({0x00D58000, X(0), X(static_cast<i32>(src.size())), X(1), 1, render});
    Pair(kChromaTestMode, 0);
    Pair(kFBReadMode, kPitchCode);
    std::vector<u32> out;
    for (size_t i = 0; i < src.size(); ++i) out.push_back(Px(static_cast<i32>(i), 1));
    return out;
  }

  u32 bytes_ = 4;
};

// A source key at 15 bits per pixel as the DirectDraw copy sets it: the
// pixels of the key keep the destination, the others are copied.
TEST_F(ChromaChip, SourceKeyDropsThePixelsOfTheKeyOnTheMx) {
  Load("default.json", 2);
  const u32 key = 0x1F1F1F;  // 0x7FFF in components
  const auto got = KeyedCopy({0x7FFF, 0x7C00, 0x7FFF, 0x001F}, 0x1234, 9, key, 0xFF000000 | key, 0x2100);
  EXPECT_EQ(got, (std::vector<u32>{0x1234, 0x7C00, 0x1234, 0x001F}));
}

// At 32 bits per pixel with a range of keys: red 0x10-0x20, any alpha.
TEST_F(ChromaChip, KeyRangeAt32BitsIncludesBothBounds) {
  Load("default.json", 4);
  const auto got = KeyedCopy({0x00100000, 0x00200000, 0x00210000, 0xFF0F0000}, 0xCAFE, 9, 0x00000010,
                             0xFF000020, 0x2000);
  EXPECT_EQ(got, (std::vector<u32>{0xCAFE, 0xCAFE, 0x00210000, 0xFF0F0000}));
}

// Dropping what lies outside, and testing the destination instead.
TEST_F(ChromaChip, ModeChoosesWhatIsTestedAndWhatIsDropped) {
  Load("permedia2.json", 1);
  // Outside the bounds dropped: only the key is copied.
  EXPECT_EQ(KeyedCopy({5, 6, 5, 7}, 0x99, 1 | 1 << 5, 5, 5, 0x2E00), (std::vector<u32>{5, 0x99, 5, 0x99}));
  // The destination tested: it is the key, so nothing is copied.
  EXPECT_EQ(KeyedCopy({5, 6, 5, 7}, 0x99, 1 | 2 | 1 << 3, 0x99, 0x99, 0x2E00),
            (std::vector<u32>{0x99, 0x99, 0x99, 0x99}));
  // Switched off: a plain copy.
  EXPECT_EQ(KeyedCopy({5, 6, 5, 7}, 0x99, 8, 5, 5, 0x2E00), (std::vector<u32>{5, 6, 5, 7}));
}

// The 500TX has no chroma unit, and a block fill passes by it on every chip.
TEST_F(ChromaChip, The500TxIgnoresTheTestAndBlockFillsPassByIt) {
  Load("delta_500tx.json", 1);
  EXPECT_EQ(KeyedCopy({5, 6, 5, 7}, 0x99, 9, 5, 5, 0x2E00), (std::vector<u32>{5, 6, 5, 7}));
  ResetMachine();
  chip_ = nullptr;
  window_ = 0;
  Load("default.json", 1);
  Fifo({0x000E81E0, 0xFF, 0, 9});  // every colour within the bounds
  Fifo({0x02048150, 0, 0x42424242});
  Fifo({0x00D58000, X(0), X(4), X(2), 1, kBlockFill});
  for (i32 x = 0; x < 4; ++x) EXPECT_EQ(Px(x, 2), 0x42u);
  // The span copy the bottom-up keyed copy uses is tested as well.
  EXPECT_EQ(KeyedCopy({5, 6, 5, 7}, 0x99, 9, 5, 5, 0x2E00, kSpanCopy), (std::vector<u32>{0x99, 6, 0x99, 7}));
}

}  // namespace
