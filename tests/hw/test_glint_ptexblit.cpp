// The texture-mapped rectangle of the PERMEDIA-class chip model: which
// renders it takes, the texel walk (steps, both directions, the texture's
// own pitch and base), and the units it shares with the 2-D rasteriser
// (the chroma test on the texel, the write mask, the scissor).
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "glint_chip_fixture.h"
#include "hw/glint_ptexblit.h"

namespace {

using namespace hw;
using namespace hw::gtag;
using TB = GlintPermediaTexBlit;

constexpr u32 kPitch = 64, kPitchCode = 2;  // 16 << 2 pixels
constexpr u32 kTexPitchCode = 1;            // the texture's rows: 32 texels
constexpr u32 kTexBase = 8 * kPitch;        // the texture at row 8
constexpr u32 kRenderTexture = 0x2040;
constexpr u32 kFlat = 0x77;                 // the colour a 2-D render draws
u32 X(i32 v) { return static_cast<u32>(v) << 16; }
constexpr u32 kOne = 1u << 20;              // 1.0 in the texture coordinates

class TexBlit : public hwtest::GlintChipTest {
 protected:
  void Load(const char* file) {
    LoadBoard(file);
    if (HasFatalFailure()) return;
    if (chip_->IsPermediaClass()) Pair(kPermediaPixelSize, 0);
    else Pair(kPixelSize, 2);
    Pair(kFBReadMode, kPitchCode);
    Pair(kFBHardwareWriteMask, ~0u);
    Pair(kFBPixelOffset, 0);
    Pair(kColor, kFlat);
    // The texture: texel (s, t) = 16 t + s + 1, rows of 32 texels.
    for (u32 t = 0; t < 8; ++t)
      for (u32 s = 0; s < 32; ++s) fb_[kTexBase + t * 32 + s] = static_cast<u8>(16 * t + s + 1);
  }
  // The texture on, its coordinates, and a render of the rectangle
  // [x0, x1) x [y, y + rows) walked from xdom to xsub, top-down or up.
  void Draw(u32 s0, u32 dsdx, u32 t0, u32 dtdy, i32 xdom, i32 xsub, i32 y, u32 rows, bool up = false,
            bool texture_on = true, bool read_on = true) {
    Pair(TB::kTextureBaseAddress, kTexBase);
    Pair(TB::kTextureMapFormat, kTexPitchCode);
    Pair(TB::kTextureAddressMode, texture_on ? 1 : 0);
    Pair(TB::kTextureReadMode, read_on ? 1 : 0);
    for (auto [tag, v] : std::initializer_list<std::pair<u32, u32>>{
             {TB::kSStart, s0}, {TB::kdSdx, dsdx}, {TB::kdSdyDom, 0}, {TB::kTStart, t0}, {TB::kdTdx, 0},
             {TB::kdTdyDom, dtdy}, {kStartXDom, X(xdom)}, {kStartXSub, X(xsub)},
             {kStartY, up ? X(y + static_cast<i32>(rows)) - 0x10000 : X(y)}, {kdY, up ? 0xFFFF0000u : 0x10000u},
             {kCount, rows}})
      Pair(tag, v);
    Pair(kRender, kRenderTexture);
    Pair(kdY, 0x10000);
  }
  std::vector<u32> Row(i32 y, i32 x0, i32 x1) const {
    std::vector<u32> v;
    for (i32 x = x0; x < x1; ++x) v.push_back(fb_[y * kPitch + x]);
    return v;
  }
};

// Only a PERMEDIA-class chip with both texture units on takes the render;
// otherwise the 2-D rasteriser draws its flat colour as before.
TEST_F(TexBlit, TheRenderIsTakenOnlyWithTheTextureOnAPermediaChip) {
  struct Case {
    const char* machine;
    bool address_on, read_on;
    bool textured;
  };
  const Case cases[] = {{"permedia2.json", true, true, true},     {"permedia_delta.json", true, true, true},
                        {"permedia2.json", false, true, false},   {"permedia2.json", true, false, false},
                        {"default.json", true, true, false}};
  for (const Case& c : cases) {
    Load(c.machine);
    if (HasFatalFailure()) return;
    Draw(0, kOne, 0, kOne, 0, 4, 1, 1, false, c.address_on, c.read_on);
    EXPECT_EQ(Row(1, 0, 4), c.textured ? (std::vector<u32>{1, 2, 3, 4}) : (std::vector<u32>{kFlat, kFlat, kFlat, kFlat}))
        << c.machine << " " << c.address_on << c.read_on;
    if (c.textured) {
      EXPECT_EQ(chip_->ptexblit->renders, 1u);
    }
    ResetMachine();
    chip_ = nullptr;
    window_ = 0;
  }
}

// The texel of each pixel: steps of a half texel magnify, a texel and a
// half skips, the walk right to left starts at the right edge's
// coordinate, and a bottom-up walk with a negative step reads rows upwards.
TEST_F(TexBlit, TexelsFollowTheCoordinatePlanesInEitherDirection) {
  Load("permedia2.json");
  Draw(0, kOne / 2, 0, kOne, 0, 6, 1, 1);
  EXPECT_EQ(Row(1, 0, 6), (std::vector<u32>{1, 1, 2, 2, 3, 3}));
  Draw(0, kOne + kOne / 2, 0, kOne, 0, 4, 2, 1);
  EXPECT_EQ(Row(2, 0, 4), (std::vector<u32>{1, 2, 4, 5}));
  Draw(4 * kOne, kOne, 0, kOne, 4, 0, 3, 1);  // right to left: pixel 3 first
  EXPECT_EQ(Row(3, 0, 4), (std::vector<u32>{1, 2, 3, 4}));
  Draw(0, kOne, 2 * kOne, static_cast<u32>(-static_cast<i32>(kOne)), 0, 2, 4, 3, true);
  EXPECT_EQ(Row(4, 0, 2), (std::vector<u32>{1, 2}));    // texture row 0
  EXPECT_EQ(Row(6, 0, 2), (std::vector<u32>{33, 34}));  // texture row 2, drawn first
}

// The texel passes the chroma test as a copied pixel does, and the write
// mask and the scissor hold.
TEST_F(TexBlit, ChromaTestWriteMaskAndScissorApply) {
  Load("permedia2.json");
  for (i32 x = 0; x < 4; ++x) fb_[1 * kPitch + x] = 0x99;
  Pair(kAlphaBlendMode, 0x2E00);
  Pair(kChromaUpperBound, 2);
  Pair(kChromaLowerBound, 2);
  Pair(kChromaTestMode, 9);
  Draw(0, kOne, 0, kOne, 0, 4, 1, 1);
  Pair(kChromaTestMode, 0);
  EXPECT_EQ(Row(1, 0, 4), (std::vector<u32>{1, 0x99, 3, 4}));

  for (i32 x = 0; x < 4; ++x) fb_[2 * kPitch + x] = 0xF0;
  Pair(kFBHardwareWriteMask, 0x0F0F0F0F);
  Draw(0, kOne, 0, kOne, 0, 4, 2, 1);
  Pair(kFBHardwareWriteMask, ~0u);
  EXPECT_EQ(Row(2, 0, 4), (std::vector<u32>{0xF1, 0xF2, 0xF3, 0xF4}));

  Pair(kScissorMin, 0x00000001);  // x from 1
  Pair(kScissorMax, 0x00100003);  // x below 3
  Pair(kScissorMode, 1);
  Draw(0, kOne, 0, kOne, 0, 4, 3, 1);
  Pair(kScissorMode, 0);
  EXPECT_EQ(Row(3, 0, 4), (std::vector<u32>{0, 2, 3, 0}));
}

}  // namespace
