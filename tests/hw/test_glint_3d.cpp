// The 3-D fragment path of the GLINT rendering chips: Gouraud triangles with
// interpolated depth against a reference computed here, on each GLINT class
// and its local buffer; the stencil test and its operations; the GID window
// test and the GID writes; logic ops and both write masks; colour formats;
// and the read units that send colour and depth to the output FIFO.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "hw/glint.h"
#include "hw/glint_tags.h"
#include "hw/machine.h"
#include "hw/shortcuts.h"
#include "machines.h"

namespace {

using namespace hw;
using namespace hw::gtag;

constexpr i32 kPitch = 64;     // pixels per line of both buffers: one code 2 term
constexpr u32 kPitchCode = 2;
// Local-buffer format: 16-bit depth, 8-bit stencil at bit 16, GID at bit 28.
constexpr u32 kLBFormat = (2u << 2) | (1u << 12) | (3u << 13);
constexpr u32 kDepthMask = 0xFFFF, kStencilShift = 16, kGidShift = 28;

u32 X(i32 v) { return static_cast<u32>(v) << 16; }

class Glint3DTest : public ::testing::Test {
 protected:
  void TearDown() override { ResetMachine(); }

  void Load(const char* file) {
    MachineDesc d = support::MachineDesc(file);
    std::string error;
    ASSERT_TRUE(BuildMachine(d, &error)) << error;
    GlintBoardModel* model = GlintModel(M().Glint());
    ASSERT_TRUE(model);
    base = M().Glint()->Function(0)->BarBase(0);
    for (GlintChip* c : model->chips)
      if (!c->IsFrontEnd() && !chip) chip = c;
    ASSERT_TRUE(chip && chip->fragment3d);
    fb = model->rom_frame_buffer ? model->rom_frame_buffer->cells.data() : M().Glint()->frame_buffer->host();
    // 32 bpp, both buffers top-down at 0 with the test's pitch, every write on.
    if (chip->device_id == 1) Wr(kFBModeSelect, 0);
    Tag(kPixelSize, 0);
    Tag(kFBReadMode, kPitchCode);
    Tag(kLBReadMode, kPitchCode);
    Tag(kLBReadFormat, kLBFormat);
    Tag(kLBWriteFormat, kLBFormat);
    Tag(kFBWriteMode, 1);
    Tag(kFBHardwareWriteMask, ~0u);
    Tag(kFBSoftwareWriteMask, ~0u);
    Tag(kdY, 0x10000);
  }
  void Wr(u32 reg, u32 v) { PhysWrite(base + reg, 4, v); }
  void Tag(u32 tag, u32 v) { Wr(CoreOffset(tag), v); }
  void Tag64(u32 upper, i64 v) {
    Tag(upper, static_cast<u32>(static_cast<u64>(v) >> 32));
    Tag(upper + 1, static_cast<u32>(v));
  }
  u32 Px(i32 x, i32 y) const {
    u32 v;
    std::memcpy(&v, fb + 4 * (y * kPitch + x), 4);
    return v;
  }
  void SetPx(i32 x, i32 y, u32 v) { std::memcpy(fb + 4 * (y * kPitch + x), &v, 4); }
  u32 Lb(i32 x, i32 y) const { return chip->fragment3d->LocalWord(static_cast<u64>(y * kPitch + x)); }
  void SetLb(i32 x, i32 y, u32 v) { chip->fragment3d->SetLocalWord(static_cast<u64>(y * kPitch + x), v); }
  // A rectangle [l, r) x [t, b) as one trapezoid.
  void Rect(i32 l, i32 t, i32 r, i32 b) {
    Tag(kStartXDom, X(l));
    Tag(kdXDom, 0);
    Tag(kStartXSub, X(r));
    Tag(kdXSub, 0);
    Tag(kStartY, X(t));
    Tag(kCount, static_cast<u32>(b - t));
    Tag(kRender, 0x40);
  }

  u32 base = 0;
  GlintChip* chip = nullptr;
  u8* fb = nullptr;
};

// ---- Gouraud triangles with depth ---------------------------------------------------

struct DepthCase {
  const char* machine;
  u32 func;
  bool (*pass)(u32 fragment, u32 stored);
};

class GouraudDepth : public Glint3DTest, public ::testing::WithParamInterface<DepthCase> {};

// A triangle with a vertical dominant edge at x = 8 from line 4 to 20 whose
// other edges meet at (24, 12): a render of 8 lines and a continue with a
// new subordinate edge for the other 8. Colour and depth are planes over
// the dominant edge; the local buffer holds a depth pattern that the
// triangle crosses, so each function keeps a different set of pixels.
TEST_P(GouraudDepth, TriangleAgainstTheReference) {
  const DepthCase& c = GetParam();
  Load(c.machine);
  constexpr i32 kLeft = 8, kTop = 4, kLines = 16;
  constexpr u32 kBackground = 0x11223344;
  auto stored = [](i32 x, i32 y) { return static_cast<u32>(x * 331 + y * 97 + 900) & kDepthMask; };
  for (i32 y = 0; y < 24; ++y)
    for (i32 x = 0; x < 32; ++x) {
      SetPx(x, y, kBackground);
      SetLb(x, y, (3u << kGidShift) | (0x5Au << kStencilShift) | stored(x, y));
    }
  const i64 z0 = i64(1000) << 32, dzdx = (i64(300) << 32) + 0x80000000, dzdy = i64(500) << 32;
  const i32 r0 = 10 << 16, drdx = 20 << 16, drdy = 3 << 16;                   // red clamps at 255
  const i32 g0 = 200 << 16, dgdx = -(4 << 16) - 0x8000, dgdy = 1 << 15;
  const i32 b0 = 50 << 16;
  Tag(kColorDDAMode, 3);  // enabled, Gouraud
  Tag(kRStart, static_cast<u32>(r0));
  Tag(kRStart + 1, static_cast<u32>(drdx));
  Tag(kRStart + 2, static_cast<u32>(drdy));
  Tag(kRStart + 3, static_cast<u32>(g0));
  Tag(kRStart + 4, static_cast<u32>(dgdx));
  Tag(kRStart + 5, static_cast<u32>(dgdy));
  Tag(kRStart + 6, static_cast<u32>(b0));
  Tag(kRStart + 7, 0);
  Tag(kRStart + 8, 0);
  for (u32 t = kRStart + 9; t < kRStart + 12; ++t) Tag(t, 0);
  Tag64(kZStartU, z0);
  Tag64(kdZdxU, dzdx);
  Tag64(kdZdyDomU, dzdy);
  Tag(kDepthMode, 1 | 2 | (c.func << 4));  // test, write, interpolated depth
  Tag(kLBWriteMode, 1);
  Tag(kStartXDom, X(kLeft));
  Tag(kdXDom, 0);
  Tag(kStartXSub, X(kLeft));
  Tag(kdXSub, X(2));
  Tag(kStartY, X(kTop));
  Tag(kCount, kLines / 2);
  Tag(kRender, 0x40);
  Tag(kStartXSub, X(kLeft + kLines));
  Tag(kdXSub, static_cast<u32>(-X(2)));
  Tag(kContinueNewSub, kLines / 2);

  auto component = [](i64 v) { return static_cast<u32>(std::clamp<i64>(v >> 16, 0, 255)); };
  int drawn = 0, kept = 0;
  for (i32 y = 0; y < 24; ++y) {
    for (i32 x = 0; x < 32; ++x) {
      const i32 k = y - kTop;
      const i32 width = k < 0 || k >= kLines ? 0 : k < kLines / 2 ? 2 * k : 2 * (kLines - k);
      const bool inside = x >= kLeft && x < kLeft + width;
      const u32 old = stored(x, y);
      u32 want_px = kBackground, want_depth = old;
      if (inside) {
        const i64 dx = x - kLeft;
        const u32 z = static_cast<u32>((z0 + k * dzdy + dx * dzdx) >> 32);
        if (c.pass(z, old)) {
          const u32 r = component(r0 + i64(k) * drdy + dx * drdx);
          const u32 g = component(g0 + i64(k) * dgdy + dx * dgdx);
          want_px = r << 16 | g << 8 | (b0 >> 16);
          want_depth = z;
          ++drawn;
        } else {
          ++kept;
        }
      }
      ASSERT_EQ(Px(x, y), want_px) << x << "," << y;
      ASSERT_EQ(Lb(x, y), (3u << kGidShift) | (0x5Au << kStencilShift) | want_depth) << x << "," << y;
    }
  }
  // Each function was tried where it matters.
  if (c.func != 0 && c.func != 7) {
    EXPECT_GT(drawn, 0);
    EXPECT_GT(kept, 0);
  }
}

bool Less(u32 a, u32 b) { return a < b; }
bool GEqual(u32 a, u32 b) { return a >= b; }
bool Never(u32, u32) { return false; }
bool Always(u32, u32) { return true; }
bool Greater(u32 a, u32 b) { return a > b; }

INSTANTIATE_TEST_SUITE_P(Chips, GouraudDepth,
                         ::testing::Values(DepthCase{"default.json", 1, Less}, DepthCase{"default.json", 6, GEqual},
                                           DepthCase{"default.json", 0, Never}, DepthCase{"default.json", 7, Always},
                                           DepthCase{"delta_500tx.json", 1, Less},
                                           DepthCase{"delta_500tx.json", 4, Greater},
                                           DepthCase{"sx300.json", 1, Less}, DepthCase{"dual_500tx.json", 6, GEqual}));

// ---- Stencil ------------------------------------------------------------------------

struct StencilCase {
  const char* name;
  u32 mode;          // StencilMode without the enable bit
  u32 data;          // StencilData
  u32 depth_func;
  u32 want_stencil;  // from a stored 0x05
  bool drawn;
};

class StencilTest : public Glint3DTest, public ::testing::WithParamInterface<StencilCase> {};

constexpr u32 Ops(u32 sfail, u32 dpfail, u32 dppass) { return sfail << 1 | dpfail << 4 | dppass << 7; }
constexpr u32 Func(u32 f) { return f << 10; }
constexpr u32 Data(u32 ref, u32 mask, u32 wmask) { return wmask << 16 | mask << 8 | ref; }

TEST_P(StencilTest, TestAndOperation) {
  const StencilCase& c = GetParam();
  Load("default.json");
  for (i32 x = 0; x < 8; ++x) {
    SetLb(x, 0, (0x05u << kStencilShift) | 0x100);
    SetPx(x, 0, 0);
  }
  Tag(kColorDDAMode, 1);
  Tag(kDdaConstantColor, 0x00C0FFEE);
  Tag(kStencilMode, 1 | c.mode);
  Tag(kStencilData, c.data);
  Tag(kStencil, 0x33);
  Tag(kDepthMode, 1 | (2u << 2) | (c.depth_func << 4));
  Tag(kDepth, 0x80);
  Tag(kLBWriteMode, 1);
  Rect(2, 0, 6, 1);
  for (i32 x = 0; x < 8; ++x) {
    const bool in = x >= 2 && x < 6;
    EXPECT_EQ(Lb(x, 0), ((in ? c.want_stencil : 0x05u) << kStencilShift) | 0x100) << x;
    EXPECT_EQ(Px(x, 0), in && c.drawn ? 0x00EEFFC0u : 0u) << x;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StencilTest,
    ::testing::Values(StencilCase{"EqualPassIncrements", Ops(1, 1, 3) | Func(2), Data(5, 0xFF, 0xFF), 7, 6, true},
                      StencilCase{"EqualFailZeroes", Ops(1, 3, 3) | Func(2), Data(4, 0xFF, 0xFF), 7, 0, false},
                      StencilCase{"DepthFailInverts", Ops(0, 5, 3) | Func(7), Data(0, 0xFF, 0xFF), 0, 0xFA, false},
                      StencilCase{"LessPassDecrements", Ops(0, 0, 4) | Func(1), Data(3, 0xFF, 0xFF), 7, 4, true},
                      StencilCase{"CompareMaskHidesBits", Ops(1, 1, 2) | Func(2), Data(0x15, 0x0F, 0xFF), 7, 0x15,
                                  true},
                      StencilCase{"WriteMaskKeepsBits", Ops(0, 0, 2) | Func(7), Data(0xA3, 0xFF, 0x0F), 7, 0x03, true},
                      StencilCase{"RegisterSource", Ops(0, 0, 0) | Func(7) | (1u << 13), Data(0, 0, 0xFF), 7, 0x33,
                                  true},
                      StencilCase{"NeverFailsAndDecrements", Ops(4, 0, 0) | Func(0), Data(0, 0, 0xFF), 7, 4, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- GID window test and GID writes -------------------------------------------------

TEST_F(Glint3DTest, GidTestKeepsTheWindowsOwnPixels) {
  Load("default.json");
  for (i32 x = 0; x < 8; ++x) SetLb(x, 0, (x < 4 ? 3u : 5u) << kGidShift);
  Tag(kColorDDAMode, 1);
  Tag(kDdaConstantColor, 0x000000FF);  // red
  struct {
    u32 window;
    u32 want_mask;  // bit x: pixel x drawn
  } cases[] = {{1 | 3u << 5, 0x0F}, {1 | 1u << 1 | 3u << 5, 0xF0}, {1 | 2u << 1 | 3u << 5, 0xFF}, {1 | 9u << 5, 0x00}};
  for (const auto& c : cases) {
    for (i32 x = 0; x < 8; ++x) SetPx(x, 0, 0);
    Tag(kWindow, c.window);
    Rect(0, 0, 8, 1);
    for (i32 x = 0; x < 8; ++x)
      EXPECT_EQ(Px(x, 0), (c.want_mask >> x) & 1 ? 0x00FF0000u : 0u) << std::hex << c.window << " " << x;
  }
}

TEST_F(Glint3DTest, GidPlanesAreWrittenWithoutTouchingColourDepthOrStencil) {
  Load("default.json");
  for (i32 y = 0; y < 4; ++y)
    for (i32 x = 0; x < 8; ++x) {
      SetLb(x, y, (2u << kGidShift) | (0x77u << kStencilShift) | static_cast<u32>(x + y));
      SetPx(x, y, 0x123456);
    }
  // The GID fill of a window's visible rectangle: forced update from the
  // register, frame-buffer writes off.
  Tag(kFBWriteMode, 0);
  Tag(kFBReadMode, 0);
  Tag(kLBWriteMode, 1);
  Tag(kWindow, 25 + 6 * 32);
  Rect(2, 1, 6, 3);
  for (i32 y = 0; y < 4; ++y)
    for (i32 x = 0; x < 8; ++x) {
      const bool in = x >= 2 && x < 6 && y >= 1 && y < 3;
      EXPECT_EQ(Lb(x, y), ((in ? 6u : 2u) << kGidShift) | (0x77u << kStencilShift) | static_cast<u32>(x + y));
      EXPECT_EQ(Px(x, y), 0x123456u);
    }
}

// ---- Logic ops and write masks ------------------------------------------------------

struct LogicCase {
  const char* name;
  u32 logic;          // LogicalOpMode
  bool read_dest;
  u32 hw_mask, sw_mask;
  u32 dest, src, want;
};

class LogicTest : public Glint3DTest, public ::testing::WithParamInterface<LogicCase> {};

TEST_P(LogicTest, MergesWithTheDestination) {
  const LogicCase& c = GetParam();
  Load("default.json");
  SetPx(0, 0, c.dest);
  SetPx(1, 0, c.dest);
  Tag(kColorDDAMode, 1);
  Tag(kDdaConstantColor, (c.src >> 16 & 0xFF) | (c.src & 0xFF00) | (c.src & 0xFF) << 16 | (c.src & 0xFF000000));
  Tag(kLogicalOpMode, c.logic);
  Tag(kFBReadMode, kPitchCode | (c.read_dest ? kReadDestination : 0));
  Tag(kFBHardwareWriteMask, c.hw_mask);
  Tag(kFBSoftwareWriteMask, c.sw_mask);
  Rect(0, 0, 1, 1);
  EXPECT_EQ(Px(0, 0), c.want);
  EXPECT_EQ(Px(1, 0), c.dest);
}

constexpr u32 Op(u32 op) { return 1 | op << 1; }

INSTANTIATE_TEST_SUITE_P(
    Cases, LogicTest,
    ::testing::Values(LogicCase{"Copy", Op(3), true, ~0u, ~0u, 0x0F0F0F0F, 0x12345678, 0x12345678},
                      LogicCase{"Xor", Op(6), true, ~0u, ~0u, 0x0F0F0F0F, 0x12345678, 0x1D3B5977},
                      LogicCase{"And", Op(1), true, ~0u, ~0u, 0x0F0F0F0F, 0x12345678, 0x02040608},
                      LogicCase{"InvertDestination", Op(10), true, ~0u, ~0u, 0x0F0F0F0F, 0x12345678, 0xF0F0F0F0},
                      LogicCase{"NoOp", Op(5), true, ~0u, ~0u, 0x0F0F0F0F, 0x12345678, 0x0F0F0F0F},
                      LogicCase{"XorWithoutReadSeesZero", Op(6), false, ~0u, ~0u, 0x0F0F0F0F, 0x12345678, 0x12345678},
                      LogicCase{"BothMasks", 0, true, 0x00FF00FF, 0xFFFF0000, 0x0F0F0F0F, 0x12345678, 0x0F340F0F},
                      LogicCase{"SoftwareMaskAlone", 0, true, ~0u, 0x0000FFFF, 0xAAAAAAAA, 0x12345678, 0xAAAA5678}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Colour formats -----------------------------------------------------------------

TEST_F(Glint3DTest, ColourFormatsPackTheComponents) {
  Load("default.json");
  Tag(kColorDDAMode, 1);
  Tag(kDdaConstantColor, 0x80F0A864);  // A 0x80, B 0xF0, G 0xA8, R 0x64
  struct {
    u32 pixel_size, format, bytes, want;
  } cases[] = {
      {1, 2, 2, (0x64u >> 3) << 11 | (0xA8u >> 2) << 5 | (0xF0u >> 3)},                    // 5:6:5
      {1, 1, 2, 1u << 15 | (0x64u >> 3) << 10 | (0xA8u >> 3) << 5 | (0xF0u >> 3)},         // 5:5:5:1
      {2, 3, 1, (0x64u >> 5) << 5 | (0xA8u >> 5) << 2 | (0xF0u >> 6)},                     // 3:3:2
      {2, 15, 1, 0x64},                                                                      // colour index
      {0, 0, 4, 0x8064A8F0},                                                                 // 8:8:8:8
  };
  for (const auto& c : cases) {
    std::memset(fb, 0, 64);
    Tag(kPixelSize, c.pixel_size);
    Tag(kDitherMode, c.format << 2);
    Rect(1, 0, 2, 1);
    u32 v = 0;
    std::memcpy(&v, fb + c.bytes, c.bytes);
    EXPECT_EQ(v, c.want) << c.format;
    u32 before = 0;
    std::memcpy(&before, fb, c.bytes);
    EXPECT_EQ(before, 0u);
  }
}

// ---- Plain spans -------------------------------------------------------------------

// A flat-colour render fills its spans as one run where they adjoin; it
// must leave the same pixels, counts and plane DDAs as the walk of single
// fragments (which a local-buffer write forces): full-pitch and narrower
// rectangles, top-down and bottom-up, all bits or a write mask, 8, 16 and
// 32 bpp, then a Gouraud continue that starts from the DDAs the render stepped.
TEST_F(Glint3DTest, PlainSpansLeaveWhatSingleFragmentsLeave) {
  Load("default.json");
  struct Case {
    u32 pixel_size, bytes;
    i32 left, right;
    bool bottom_up;
    u32 write_mask;
  } cases[] = {
      {0, 4, 0, kPitch, false, ~0u},    {0, 4, 3, 20, false, ~0u},        {0, 4, 0, kPitch, true, ~0u},
      {0, 4, 5, 9, true, 0x00FF00F0u},  {2, 1, 0, 4 * kPitch, false, ~0u}, {2, 1, 0, 4 * kPitch, true, 0x0F0F0F0Fu},
      {2, 1, 7, 100, false, ~0u},       {1, 2, 0, 2 * kPitch, false, ~0u}, {1, 2, 3, 40, true, ~0u},
  };
  constexpr size_t kBytes = 4 * kPitch * 40;
  for (const Case& c : cases) {
    std::vector<u8> seen[2];
    u64 fragments[2], writes[2];
    for (int single = 0; single < 2; ++single) {
      for (size_t i = 0; i < kBytes; ++i) fb[i] = static_cast<u8>(i * 7);
      GlintFragment3D& f = *chip->fragment3d;
      f.fragments = f.colour_writes = 0;
      Tag(kPixelSize, c.pixel_size);
      Tag(kFBReadMode, kPitchCode | (c.bottom_up ? kReadWindowBottomUp : 0));
      Tag(kFBWindowBase, c.bottom_up ? 30 * kPitch * 4 / c.bytes : 0);
      Tag(kFBHardwareWriteMask, c.write_mask);
      Tag(kDitherMode, (c.bytes == 1 ? 15u : 0u) << 2);
      Tag(kLBWriteMode, single ? 1 : 0);
      Tag(kColorDDAMode, 1);
      Tag(kDdaConstantColor, 0x80F0A864);
      for (u32 k = 0; k < 4; ++k) {
        Tag(kRStart + 3 * k, (0x10u + 0x20 * k) << 16);
        Tag(kRStart + 3 * k + 1, 0x800);
        Tag(kRStart + 3 * k + 2, 0x3000 * (k + 1));
      }
      Rect(c.left, 2, c.right, 14);
      Tag(kLBWriteMode, 0);
      Tag(kColorDDAMode, 3);
      Tag(kContinueNewLine, 6);
      seen[single].assign(fb, fb + kBytes);
      fragments[single] = f.fragments;
      writes[single] = f.colour_writes;
    }
    const std::string what = std::to_string(c.bytes) + " bytes " + std::to_string(c.left) + "-" +
                             std::to_string(c.right) + (c.bottom_up ? " up" : " down");
    EXPECT_TRUE(seen[0] == seen[1]) << what;
    EXPECT_EQ(fragments[0], fragments[1]) << what;
    EXPECT_EQ(writes[0], writes[1]) << what;
    EXPECT_GT(writes[0], 0u) << what;
  }
}

// A flat-colour rectangle takes its lines within the frame buffer together;
// it must leave what the line-by-line walk leaves: the same bytes of the
// whole frame buffer, the same counts, and the same edges and plane DDAs
// for a continue. Rectangles inside, crossing the start and the end of the
// frame buffer and of the local buffer, scissored, walking up and down
// top-down and bottom-up windows, with y wrapping, cut short by the budget
// (lines overlapping at a narrow pitch), at 8, 16 and 32 bpp, under a write
// mask and in colour 0 (the screen clear's zero fill).
TEST_F(Glint3DTest, RectangleWalksAsTheLineByLineWalk) {
  Load("default.json");
  const u32 fb_bytes = M().Glint()->frame_buffer->plain_bytes();
  constexpr i64 kLbPixels = (16 << 20) / 4;
  ASSERT_GE(fb_bytes, 8u << 20);
  constexpr i64 kEnd = i64(1) << 40;
  struct Case {
    const char* name;
    u32 bytes;
    i32 left, top, right, lines;
    i32 dy;            // lines stepped (1 down, -1 up; else a non-rectangle step in 16.16)
    bool bottom_up;
    i64 fb_base, lb_base;  // window bases in pixels (kEnd - n: n pixels before the memory's end)
    u32 pitch_code;        // FBReadMode's partial products
    bool scissor;          // x 10-50, y 5-12
    u32 write_mask, colour;
  } cases[] = {
      {"inside", 4, 3, 2, 20, 12, 1, false, 0, 0, kPitchCode, false, ~0u, 0x80F0A864},
      {"full_pitch_down", 4, 0, 2, kPitch, 30, 1, false, 0, 0, kPitchCode, false, ~0u, 0x80F0A864},
      {"full_pitch_up", 4, 0, 30, kPitch, 25, -1, false, 0, 0, kPitchCode, false, ~0u, 0x12345678},
      {"full_pitch_bottom_up", 4, 0, 2, kPitch, 12, 1, true, 40 * kPitch, 0, kPitchCode, false, ~0u, 0x80F0A864},
      {"bottom_up_walking_up", 1, 0, 20, kPitch, 12, -1, true, 40 * kPitch, 0, kPitchCode, false, ~0u, 0x5A},
      {"scissored", 4, 0, 0, kPitch, 20, 1, false, 0, 0, kPitchCode, true, ~0u, 0x80F0A864},
      {"scissored_up", 2, 5, 18, 60, 18, -1, false, 0, 0, kPitchCode, true, ~0u, 0xBEEF},
      {"fb_start", 4, 0, 0, kPitch, 9, 1, false, -3 * kPitch - 7, 0, kPitchCode, false, ~0u, 0x80F0A864},
      {"fb_start_up", 4, 3, 9, 40, 9, -1, false, -3 * kPitch - 20, 0, kPitchCode, false, ~0u, 0x80F0A864},
      {"fb_end_lb_end", 4, 0, 0, kPitch, 14, 1, false, kEnd - (6 * kPitch + 10), kEnd - 9 * kPitch, kPitchCode, false, ~0u,
       0x80F0A864},
      {"fb_end_up", 4, 2, 13, 50, 14, -1, false, kEnd - (6 * kPitch + 10), 0, kPitchCode, false, ~0u, 0x80F0A864},
      {"lb_start", 4, 0, 0, kPitch, 10, 1, false, kEnd - 3 * kPitch, -2 * kPitch - 5, kPitchCode, false, ~0u,
       0x80F0A864},
      {"write_mask_8", 1, 7, 2, 100, 14, 1, false, 0, 0, kPitchCode, false, 0x0F0F0F0Fu, 0xA5},
      {"write_mask_16", 2, 0, 2, kPitch, 14, 1, true, 30 * kPitch, 0, kPitchCode, false, 0x00FF00F0u, 0x1234},
      {"zero_fill", 4, 0, 0, kPitch, 40, 1, false, 0, 0, kPitchCode, false, ~0u, 0},
      {"pitch_zero", 4, 5, 0, 30, 50, 1, false, 100, 0, 0, false, ~0u, 0x80F0A864},
      {"y_wraps", 1, 0, 32760, kPitch, 20, 1, false, 32768 * kPitch + 1000, 0, kPitchCode, false, ~0u, 0x77},
      {"y_wraps_up", 1, 3, -32760, 40, 20, -1, false, 32768 * kPitch + 1000, 0, kPitchCode, false, ~0u, 0x77},
      {"budget", 4, 0, 0, 2000, 0xFFFF, 1, false, 0, 0, 1, false, ~0u, 0x80F0A864},
      {"budget_up", 4, 0, 0x7000, 2000, 0xFFFF, -1, false, 0, 0, 1, false, ~0u, 0x80F0A864},
      {"y_half_step", 4, 0, 2, kPitch, 12, 0x8000, false, 0, 0, kPitchCode, false, ~0u, 0x80F0A864},
  };
  std::vector<u8> seen[2], seen_continue[2];
  for (const Case& c : cases) {
    u64 fragments[2], writes[2];
    GlintFragment3D::WalkState after[2], after_continue[2];
    for (int general = 0; general < 2; ++general) {
      for (u32 i = 0; i < fb_bytes; i += 4) {
        const u32 v = i * 2654435761u;
        std::memcpy(fb + i, &v, 4);
      }
      GlintFragment3D& f = *chip->fragment3d;
      f.closed_form_walks = !general;
      f.fragments = f.colour_writes = 0;
      const i64 fb_pixels = fb_bytes / c.bytes;
      const i64 fb_base = c.fb_base > kEnd / 2 ? fb_pixels - (kEnd - c.fb_base) : c.fb_base;
      const i64 lb_base = c.lb_base > kEnd / 2 ? kLbPixels - (kEnd - c.lb_base) : c.lb_base;
      Tag(kPixelSize, c.bytes == 4 ? 0 : c.bytes == 2 ? 1 : 2);
      Tag(kFBReadMode, c.pitch_code | (c.bottom_up ? kReadWindowBottomUp : 0));
      Tag(kFBWindowBase, static_cast<u32>(fb_base));
      Tag(kLBWindowBase, static_cast<u32>(lb_base));
      Tag(kFBHardwareWriteMask, c.write_mask);
      Tag(kDitherMode, (c.bytes == 1 ? 15u : 0u) << 2);
      Tag(kScissorMode, c.scissor ? 1 : 0);
      Tag(kScissorMin, (5u << 16) | 10);
      Tag(kScissorMax, (12u << 16) | 50);
      Tag(kColorDDAMode, 1);
      Tag(kDdaConstantColor, c.colour);
      for (u32 k = 0; k < 4; ++k) {
        Tag(kRStart + 3 * k, (0x10u + 0x20 * k) << 16);
        Tag(kRStart + 3 * k + 1, 0x800);
        Tag(kRStart + 3 * k + 2, 0x3000 * (k + 1));
      }
      Tag(kdY, c.dy == 1 || c.dy == -1 ? static_cast<u32>(c.dy) << 16 : static_cast<u32>(c.dy));
      Tag(kStartXDom, X(c.left));
      Tag(kdXDom, 0);
      Tag(kStartXSub, X(c.right));
      Tag(kdXSub, 0);
      Tag(kStartY, X(c.top));
      Tag(kCount, static_cast<u32>(c.lines));
      Tag(kRender, 0x40);
      after[general] = f.State();
      fragments[general] = f.fragments;
      writes[general] = f.colour_writes;
      seen[general].assign(fb, fb + fb_bytes);
      // A Gouraud continue from where the walk stopped, line by line.
      Tag(kColorDDAMode, 3);
      Tag(kContinueNewLine, 3);
      after_continue[general] = f.State();
      Tag(kScissorMode, 0);
      seen_continue[general].assign(fb, fb + fb_bytes);
    }
    EXPECT_TRUE(seen[0] == seen[1]) << c.name;
    EXPECT_EQ(fragments[0], fragments[1]) << c.name;
    EXPECT_EQ(writes[0], writes[1]) << c.name;
    EXPECT_GT(writes[0], 0u) << c.name;
    EXPECT_TRUE(after[0] == after[1]) << c.name << ": y " << after[0].y << " against " << after[1].y;
    EXPECT_TRUE(after_continue[0] == after_continue[1]) << c.name;
    EXPECT_TRUE(seen_continue[0] == seen_continue[1]) << c.name;
  }
  Tag(kFBWindowBase, 0);
  Tag(kLBWindowBase, 0);
}

// ---- Read-back ----------------------------------------------------------------------

TEST_F(Glint3DTest, ReadUnitsSendColourDepthAndStencilThroughTheFilter) {
  Load("default.json");
  for (i32 y = 0; y < 2; ++y)
    for (i32 x = 0; x < 3; ++x) {
      SetPx(x, y, 0x1000u + static_cast<u32>(y * 3 + x));
      SetLb(x, y, (static_cast<u32>(x) << kStencilShift) | (0x200u + static_cast<u32>(y * 3 + x)));
    }
  chip->output_fifo.clear();
  // Colour: values only, frame buffer unchanged.
  Tag(kFBWriteMode, 0);
  Tag(kFBReadMode, kPitchCode | kReadDestination | kReadColourOut);
  Tag(kFilterMode, 0x200);
  Rect(0, 0, 3, 2);
  std::vector<u32> got(chip->output_fifo.begin(), chip->output_fifo.end());
  EXPECT_EQ(got, (std::vector<u32>{0x1000, 0x1001, 0x1002, 0x1003, 0x1004, 0x1005}));
  EXPECT_EQ(Px(0, 0), 0x1000u);
  // Depth with tags, then stencil values.
  chip->output_fifo.clear();
  Tag(kFBReadMode, kPitchCode);
  Tag(kLBReadMode, kPitchCode | 0x400 | (2u << 16));
  Tag(kFilterMode, 0x30);
  Rect(1, 1, 3, 2);
  got.assign(chip->output_fifo.begin(), chip->output_fifo.end());
  EXPECT_EQ(got, (std::vector<u32>{kLBDepthTag, 0x204, kLBDepthTag, 0x205}));
  chip->output_fifo.clear();
  Tag(kLBReadMode, kPitchCode | 0x400 | (1u << 16));
  Tag(kFilterMode, 0x80);
  Rect(0, 0, 3, 1);
  got.assign(chip->output_fifo.begin(), chip->output_fifo.end());
  EXPECT_EQ(got, (std::vector<u32>{0, 1, 2}));
  // Without the filter's bits nothing comes out.
  chip->output_fifo.clear();
  Tag(kFilterMode, 0);
  Rect(0, 0, 3, 1);
  EXPECT_TRUE(chip->output_fifo.empty());
  // A rectangle larger than the FIFO's plain depth arrives whole.
  Tag(kLBReadMode, kPitchCode);
  Tag(kFBReadMode, kPitchCode | kReadDestination | kReadColourOut);
  Tag(kFilterMode, 0x200);
  Rect(0, 0, 64, 100);
  ASSERT_EQ(chip->output_fifo.size(), 6400u);
  EXPECT_EQ(chip->output_fifo.front(), 0x1000u);
  EXPECT_EQ(chip->output_fifo.back(), Px(63, 99));
}

// Read-backs with the shortcuts on and off: colour, depth and stencil with
// and without their tags, windows bottom-up and partly outside both memories
// (a negative base, lines past the end), walks right to left, a walk with a
// test on (which reads with Fragment both ways). The same words come out in
// the same order and the same fragments are counted.
TEST_F(Glint3DTest, ReadSpansSendWhatSingleFragmentsSend) {
  struct Case {
    const char* what;
    u32 fb_read, lb_read, filter;
    i32 fb_base, lb_base;
    i32 l, r;  // the span: from l towards r (l > r: right to left)
    u32 depth_mode;
    u32 queued = 0;  // words in the output FIFO before (near its read-back depth: the oldest go)
    u32 pixel_size = 0;  // PixelSize: 0 four bytes, 1 two, 2 one
    bool fb_end = false;  // the span's last pixel is the first past the frame buffer's end
  };
  const u32 colour = kPitchCode | kReadDestination | kReadColourOut;
  const u32 nearly_full = static_cast<u32>(GlintChip::kReadBackWords) - 50;
  const Case cases[] = {
      {"colour values", colour, kPitchCode, 0x200, 0, 0, 0, 40, 0},
      {"colour with tags", colour, kPitchCode, 0x300, 0, 0, 3, 17, 0},
      {"depth", kPitchCode, kPitchCode | 0x400 | (2u << 16), 0x30, 0, 0, 2, 30, 0},
      {"stencil values", kPitchCode, kPitchCode | 0x400 | (1u << 16), 0x80, 0, 0, 0, 9, 0},
      {"colour and depth", colour, kPitchCode | 0x400 | (2u << 16), 0x220, 0, 0, 0, 21, 0},
      {"right to left", colour, kPitchCode | 0x400 | (2u << 16), 0x320, 0, 0, 30, 4, 0},
      {"bottom-up windows", colour | kReadWindowBottomUp, kPitchCode | kLBReadBottomUp | 0x400 | (2u << 16), 0x220,
       12 * kPitch + 5, 12 * kPitch + 5, 0, 20, 0},
      {"bases before both memories", colour, kPitchCode | 0x400 | (2u << 16), 0x220, -3 * kPitch - 7,
       -2 * kPitch - 9, 0, 50, 0},
      {"nothing let through", colour, kPitchCode | 0x400 | (2u << 16), 0, 0, 0, 0, 12, 0},
      {"a depth test on", colour, kPitchCode | 0x400 | (2u << 16), 0x220, 0, 0, 0, 12, 1 | (2u << 2) | (7u << 4)},
      // One kind of value alone, as a driver's plain read-back takes it.
      {"depth values", kPitchCode, kPitchCode | 0x400 | (2u << 16), 0x20, 0, 0, 1, 33, 0},
      {"depth values right to left", kPitchCode, kPitchCode | 0x400 | (2u << 16), 0x20, 0, 0, 33, 1, 0},
      // Spans whose width is no multiple of the four words a gather step takes.
      {"depth values of an odd width", kPitchCode, kPitchCode | 0x400 | (2u << 16), 0x20, 0, 0, 2, 33, 0},
      {"stencil values of an odd width", kPitchCode, kPitchCode | 0x400 | (1u << 16), 0x80, 0, 0, 3, 9, 0},
      {"stencil values bottom-up", kPitchCode, kPitchCode | kLBReadBottomUp | 0x400 | (1u << 16), 0x80, 0,
       12 * kPitch + 5, 0, 20, 0},
      {"colour values right to left", colour, kPitchCode, 0x200, 0, 0, 40, 0, 0},
      {"colour values before memory", colour, kPitchCode, 0x200, -3 * kPitch - 7, 0, 0, 50, 0},
      {"depth values before memory", kPitchCode, kPitchCode | 0x400 | (2u << 16), 0x20, 0, -2 * kPitch - 9, 0, 50,
       0},
      {"depth values past the end", kPitchCode, kPitchCode | 0x400 | (2u << 16), 0x20, 0, 0x3FFFFF00, 0, 50, 0},
      {"colour values into a nearly full FIFO", colour, kPitchCode, 0x200, 0, 0, 0, 20, 0, nearly_full},
      {"colour values across the frame buffer's end", colour, kPitchCode, 0x200, 0, 0, 0, 40, 0, 0, 0, true},
      {"16-bit colour values", colour, kPitchCode, 0x200, 0, 0, 0, 40, 0, 0, 1},
      {"16-bit colour values right to left", colour, kPitchCode, 0x200, 0, 0, 40, 0, 0, 0, 1},
      {"16-bit colour values across the end", colour, kPitchCode, 0x200, 0, 0, 0, 40, 0, 0, 1, true},
      {"8-bit colour values", colour, kPitchCode, 0x200, 5, 0, 0, 40, 0, 0, 2},
      {"8-bit colour values across the end", colour, kPitchCode, 0x200, 0, 0, 40, 0, 0, 0, 2, true},
  };
  for (const Case& c : cases) {
    std::vector<u32> words[2];
    u64 fragments[2];
    for (int fast = 0; fast < 2; ++fast) {
      const bool was = SetShortcuts(fast == 1);
      ResetMachine();
      chip = nullptr;
      Load("default.json");
      if (HasFatalFailure()) return;
      for (i32 y = 0; y < 16; ++y)
        for (i32 x = 0; x < kPitch; ++x) {
          SetPx(x, y, 0x01000000u * static_cast<u32>(y) + static_cast<u32>(x) * 0x101u);
          SetLb(x, y, (static_cast<u32>(x + y) << kStencilShift) | (0x1000u + static_cast<u32>(y * kPitch + x)));
        }
      chip->output_fifo.assign(c.queued, 0xABCD);
      chip->fragment3d->fragments = 0;
      Tag(kFBWriteMode, 0);
      Tag(kDepthMode, c.depth_mode);
      Tag(kFBReadMode, c.fb_read);
      Tag(kLBReadMode, c.lb_read);
      Tag(kPixelSize, c.pixel_size);
      const i64 fb_pixels = static_cast<i64>(M().Glint()->frame_buffer->plain_bytes() >> (2 - c.pixel_size));
      Tag(kFBWindowBase, static_cast<u32>(c.fb_end ? fb_pixels - 39 : c.fb_base));
      Tag(kLBWindowBase, static_cast<u32>(c.lb_base));
      Tag(kFilterMode, c.filter);
      Tag(kStartXDom, X(c.l));
      Tag(kdXDom, 0);
      Tag(kStartXSub, X(c.r));
      Tag(kdXSub, 0);
      Tag(kStartY, X(0));
      Tag(kCount, 6);
      Tag(kRender, 0x40);
      words[fast].assign(chip->output_fifo.begin(), chip->output_fifo.end());
      fragments[fast] = chip->fragment3d->fragments;
      SetShortcuts(was);
    }
    EXPECT_TRUE(words[1] == words[0]) << c.what;
    EXPECT_EQ(words[1].size(), words[0].size()) << c.what;
    EXPECT_EQ(fragments[1], fragments[0]) << c.what;
    if (c.filter) {
      EXPECT_FALSE(words[0].empty()) << c.what;
    }
  }
}

// A bottom-up window: y grows upwards from the window base, in both buffers.
TEST_F(Glint3DTest, BottomUpWindowsAddressFromTheBase) {
  Load("default.json");
  const i32 bottom = 10;
  Tag(kFBWindowBase, static_cast<u32>(bottom * kPitch + 4));
  Tag(kLBWindowBase, static_cast<u32>(bottom * kPitch + 4));
  Tag(kFBReadMode, kPitchCode | kReadWindowBottomUp);
  Tag(kLBReadMode, kPitchCode | kLBReadBottomUp);
  Tag(kColorDDAMode, 1);
  Tag(kDdaConstantColor, 0xFF);
  Tag(kDepthMode, 1 | 2 | (2u << 2) | (7u << 4));
  Tag(kDepth, 0x4321);
  Tag(kLBWriteMode, 1);
  Rect(0, 0, 2, 3);  // window lines 0-2: screen lines 10, 9, 8
  for (i32 y = 6; y < 12; ++y) {
    const bool in = y >= 8 && y <= 10;
    EXPECT_EQ(Px(4, y), in ? 0x00FF0000u : 0u) << y;
    EXPECT_EQ(Lb(5, y) & kDepthMask, in ? 0x4321u : 0u) << y;
    EXPECT_EQ(Px(6, y), 0u);
  }
}

// Patch mode: every window has the one base (the patch-layout address of
// the screen's bottom-left pixel, as the driver loads it) and its own
// offset; each window's depth lands at its own place on the screen and
// two windows never share a word.
TEST_F(Glint3DTest, PatchModeAddressesTheLocalBufferByScreenPlace) {
  Load("default.json");
  constexpr i32 kLines = 64;
  const u32 patch_base = static_cast<u32>(((kLines - 1) & 0xFFF0) * kPitch + 240);
  struct Window {
    i32 left, bottom;  // screen place (bottom: one past the last line)
    u32 depth;
  };
  const Window windows[] = {{4, 20, 0x1111}, {12, 22, 0x2222}, {0, kLines, 0x3333}, {40, 3, 0x4444}};
  Tag(kLBReadMode, kPitchCode | kLBReadBottomUp | kLBReadScreenPlace);
  Tag(kDepthMode, 1 | 2 | (2u << 2) | (7u << 4));
  Tag(kLBWriteMode, 1);
  Tag(kFBWriteMode, 0);
  for (const Window& w : windows) {
    Tag(kLBWindowBase, patch_base);
    Tag(kLBWindowOffset, static_cast<u32>(kLines - w.bottom) << 16 | static_cast<u32>(w.left));
    Tag(kDepth, w.depth);
    Rect(0, 0, 3, 2);  // window lines 0-1: screen lines bottom-1, bottom-2
  }
  std::vector<u32> want(kLines * kPitch, 0);
  for (const Window& w : windows)
    for (i32 y = w.bottom - 2; y < w.bottom; ++y)
      for (i32 x = w.left; x < w.left + 3; ++x) want[y * kPitch + x] = w.depth;
  for (i32 y = 0; y < kLines; ++y)
    for (i32 x = 0; x < kPitch; ++x) EXPECT_EQ(Lb(x, y) & kDepthMask, want[y * kPitch + x]) << x << "," << y;
}

// Moving a window's buffers: one render copies the colour and, with the
// forced update from the source word, the whole local-buffer word.
TEST_F(Glint3DTest, CopyMovesColourAndLocalBufferTogether) {
  Load("default.json");
  for (i32 y = 0; y < 3; ++y)
    for (i32 x = 0; x < 8; ++x) {
      SetPx(x, y, 0xA0000u + static_cast<u32>(16 * y + x));
      SetLb(x, y, 0xB0000000u + static_cast<u32>(16 * y + x));
    }
  Tag(kFBReadMode, kPitchCode | kReadSource);
  Tag(kLBReadMode, kPitchCode | kReadSource);
  Tag(kFBSourceOffset, 3);
  Tag(kLBSourceOffset, 3);
  Tag(kWindow, 8);
  Tag(kLBWriteMode, 1);
  Rect(0, 0, 3, 2);
  for (i32 y = 0; y < 3; ++y)
    for (i32 x = 0; x < 8; ++x) {
      const bool in = x < 3 && y < 2;
      const u32 from = static_cast<u32>(16 * y + (in ? x + 3 : x));
      EXPECT_EQ(Px(x, y), 0xA0000u + from) << x << "," << y;
      EXPECT_EQ(Lb(x, y), 0xB0000000u + from) << x << "," << y;
    }
}

// A PERMEDIA-class chip keeps 16-bit local-buffer pixels in its frame
// buffer, depth 15 bits and a stencil bit with format 7.
TEST_F(Glint3DTest, PermediaLocalBufferLiesInTheFrameBuffer) {
  Load("permedia2.json");
  constexpr u32 kLbBase = 0x40000;  // local-buffer pixels: byte 0x80000 of the frame buffer
  Tag(kPermediaPixelSize, 2);
  Tag(kLBWindowBase, kLbBase);
  Tag(kLBReadFormat, 7);
  Tag(kLBWriteFormat, 7);
  auto lb = [&](i32 x) {
    u16 v;
    std::memcpy(&v, fb + 2 * (kLbBase + static_cast<u32>(x)), 2);
    return v;
  };
  for (i32 x = 0; x < 4; ++x) {
    const u16 v = static_cast<u16>(0x8000 | (x < 2 ? 0x100 : 0x300));  // stencil bit set
    std::memcpy(fb + 2 * (kLbBase + static_cast<u32>(x)), &v, 2);
    SetPx(x, 0, 0);
  }
  Tag(kColorDDAMode, 1);
  Tag(kDdaConstantColor, 0xFF);
  Tag(kDepthMode, 1 | 2 | (2u << 2) | (1u << 4));  // less, write, the Depth register
  Tag(kDepth, 0x200);
  Tag(kLBWriteMode, 1);
  Rect(0, 0, 4, 1);
  for (i32 x = 0; x < 4; ++x) {
    EXPECT_EQ(lb(x), x < 2 ? 0x8100 : 0x8200) << x;  // the stencil bit kept
    EXPECT_EQ(Px(x, 0), x < 2 ? 0u : 0x00FF0000u) << x;
  }
}

// A render with host data takes one Depth, Stencil or Color word per
// fragment, in walk order; another tag ends it.
TEST_F(Glint3DTest, HostDataFeedsDepthStencilAndColour) {
  Load("default.json");
  for (i32 y = 0; y < 3; ++y)
    for (i32 x = 0; x < 4; ++x) SetLb(x, y, 0);
  Tag(kFBWriteMode, 0);
  Tag(kLBWriteMode, 1);
  Tag(kDepthMode, 0x7B);  // test always, write, the Depth register's words
  auto fed_rect = [&](i32 l, i32 t, i32 r, i32 b) {
    Tag(kStartXDom, X(l));
    Tag(kStartXSub, X(r));
    Tag(kStartY, X(t));
    Tag(kCount, static_cast<u32>(b - t));
    Tag(kRender, 0x1040);
  };
  fed_rect(0, 0, 3, 2);
  for (u32 i = 0; i < 7; ++i) Tag(kDepth, 0x100 + i);  // the seventh finds no fragment
  for (i32 y = 0; y < 3; ++y)
    for (i32 x = 0; x < 4; ++x)
      EXPECT_EQ(Lb(x, y), x < 3 && y < 2 ? 0x100u + static_cast<u32>(3 * y + x) : 0u) << x << "," << y;
  // Stencil words, cut short by another tag.
  Tag(kDepthMode, 0);
  Tag(kStencilMode, 0x3C01);
  Tag(kStencilData, 0xFF << 16);
  fed_rect(0, 2, 4, 3);
  Tag(kStencil, 0x11);
  Tag(kStencil, 0x22);
  Tag(kFBSourceOffset, 0);
  Tag(kStencil, 0x33);
  for (i32 x = 0; x < 4; ++x)
    EXPECT_EQ(Lb(x, 2), x == 0 ? 0x11u << kStencilShift : x == 1 ? 0x22u << kStencilShift : 0u) << x;
  // Colour words into the frame buffer.
  Tag(kStencilMode, 0);
  Tag(kLBWriteMode, 0);
  Tag(kFBWriteMode, 1);
  Tag(kColorDDAMode, 0);
  Tag(kWindow, 8);  // forced updates with no local-buffer write: only turns the path on
  fed_rect(5, 0, 7, 1);
  Tag(kColor, 0xAB);
  Tag(kColor, 0xCD);
  EXPECT_EQ(Px(5, 0), 0xABu);
  EXPECT_EQ(Px(6, 0), 0xCDu);
}

// A render without any 3-D mode stays 2-D: the local buffer is not touched.
TEST_F(Glint3DTest, TwoDimensionalRendersLeaveTheLocalBuffer) {
  Load("default.json");
  SetLb(0, 0, 0xDEADBEEF);
  Tag(kColor, 0x55);
  Rect(0, 0, 2, 1);
  EXPECT_EQ(Px(0, 0), 0x55u);
  EXPECT_EQ(Lb(0, 0), 0xDEADBEEFu);
  EXPECT_EQ(chip->fragment3d->renders, 0u);
}

// A fast fill goes to the block-fill unit whatever the colour DDA says: after
// flat or Gouraud drawing it writes FBBlockColor, never the DDA's colour, and
// the 3-D path does not take it; a plain render under the same modes still
// draws the DDA's colour.
TEST_F(Glint3DTest, FastFillTakesTheBlockColourWhileTheColourDdaIsOn) {
  struct Case {
    const char* name;
    u32 dda_mode;
    u32 drawn;  // what the plain render leaves
  };
  // ConstantColor is A B G R; the pixel 8:8:8:8 is A R G B.
  constexpr u32 kConstant = 0xFF0000FF, kConstantPixel = 0xFFFF0000, kBlock = 0x00336699;
  // (The Gouraud planes are all 0: black at every pixel.)
  const Case cases[] = {{"flat", 1, kConstantPixel}, {"gouraud", 3, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Load("default.json");
    Tag(kColorDDAMode, c.dda_mode);
    Tag(kDdaConstantColor, kConstant);
    for (u32 i = 0; i < 12; ++i) Tag(kRStart + i, 0);
    Rect(0, 0, 8, 2);
    EXPECT_EQ(Px(3, 1), c.drawn);
    const u32 renders = chip->fragment3d->renders;
    Tag(kFBBlockColor, kBlock);
    Tag(kStartXDom, X(0));
    Tag(kStartXSub, X(8));
    Tag(kStartY, X(0));
    Tag(kCount, 2);
    Tag(kRender, 0x48);
    for (i32 x = 0; x < 8; ++x) EXPECT_EQ(Px(x, 1), kBlock) << x;
    EXPECT_EQ(chip->fragment3d->renders, renders);
    ResetMachine();
    chip = nullptr;
  }
}

}  // namespace
