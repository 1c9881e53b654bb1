// The GLINT chip model's input-FIFO decode and 2-D rasteriser: word streams
// in each header form drawing into the frame buffer at 8, 16 and 32 bpp on
// every chip class, the write mask and block fill, scissor, logic ops and
// reads, area stipple, continues, host data and bit masks, the front ends'
// broadcast, register read-back, and the line counter on virtual time.
#include <functional>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "hal.h"
#include "hw/glint.h"
#include "hw/glint_dma.h"
#include "hw/glint_tags.h"
#include "hw/machine.h"
#include "hw/vtime.h"
#include "machines.h"

namespace {

using namespace hw;
using namespace hw::gtag;

constexpr u32 kPitch = 64;     // pixels per line in these tests: one code 2 term
constexpr u32 kPitchCode = 2;  // 16 << 2

u32 X(i32 v) { return static_cast<u32>(v) << 16; }

class GlintRasterTest : public ::testing::Test {
 protected:
  void TearDown() override { ResetMachine(); }

  void Load(const char* file, const std::vector<std::string>& knobs = {}) {
    MachineDesc d = support::MachineDesc(file);
    support::AddGlintKnobs(d, knobs);
    std::string error;
    ASSERT_TRUE(BuildMachine(d, &error)) << error;
    model = GlintModel(M().Glint());
    ASSERT_TRUE(model);
    base = M().Glint()->Function(0)->BarBase(0);
    for (GlintChip* c : model->chips)
      if (!c->IsFrontEnd() && !chip) chip = c;
    ASSERT_TRUE(chip && chip->raster);
    if (model->rom_frame_buffer) {
      fb = model->rom_frame_buffer->cells.data();
    } else {
      fb = M().Glint()->frame_buffer->host();
    }
    window = 0;
  }
  void Wr(u32 reg, u32 v) { PhysWrite(base + reg, 4, v); }
  u32 Rd(u32 reg) { return PhysRead(base + reg, 4); }
  void Tag(u32 tag, u32 v) { Wr(CoreOffset(tag), v); }
  // Words into the FIFO window, at consecutive addresses wrapping at 4032 bytes.
  void Fifo(std::initializer_list<u32> words) {
    for (u32 w : words) {
      Wr(kFifoWindow + window, w);
      window = (window + 4) % 0xFC0;
    }
  }
  void Pair(u32 tag, u32 v) { Fifo({tag, v}); }
  // The depth and pitch registers of the chip's class.
  void Mode(u32 bytes) {
    bpp = bytes;
    if (chip->device_id == 1) Wr(kFBModeSelect, bytes == 1 ? 4 : bytes == 2 ? 2 : 0);
    if (chip->IsPermediaClass()) Pair(kPermediaPixelSize, bytes == 1 ? 0 : bytes == 2 ? 1 : bytes == 3 ? 4 : 2);
    else Pair(kPixelSize, bytes == 4 ? 0 : bytes == 2 ? 1 : 2);
    Pair(kFBReadMode, kPitchCode);
    Pair(kFBHardwareWriteMask, ~0u);
    Pair(kFBPixelOffset, 0);
    Pair(kdY, 0x10000);
  }
  // Rectangle [l, r) x [t, b) with render command cmd, as the indexed header
  // of the five primitive registers.
  void Rect(i32 l, i32 t, i32 r, i32 b, u32 cmd) {
    Fifo({0x00D58000, X(l), X(r), X(t), static_cast<u32>(b - t), cmd});
  }
  u32 Px(i32 x, i32 y, u32 offset = 0) const {
    u32 v = 0;
    std::memcpy(&v, fb + (offset + y * kPitch + x) * bpp, bpp);
    return v;
  }
  void SetPx(i32 x, i32 y, u32 v) { std::memcpy(fb + (y * kPitch + x) * bpp, &v, bpp); }
  // The pixels of the 16 x 8 corner, '.' for 0 and '#' for anything else.
  std::string Picture(i32 w = 16, i32 h = 8) const {
    std::string s;
    for (i32 y = 0; y < h; ++y) {
      for (i32 x = 0; x < w; ++x) s += Px(x, y) ? '#' : '.';
      s += '\n';
    }
    return s;
  }
  u32 Mask() const { return bpp == 4 ? ~0u : (1u << (8 * bpp)) - 1; }

  GlintBoardModel* model = nullptr;
  GlintChip* chip = nullptr;  // the first rendering chip
  u32 base = 0, window = 0, bpp = 4;
  u8* fb = nullptr;
};

// ---- Decode and the chip classes ------------------------------------------------------

struct ClassCase {
  const char* file;
  u32 bytes;
};

class EveryClass : public GlintRasterTest, public ::testing::WithParamInterface<ClassCase> {};

// A solid fill written with tag/value pairs, with hold headers and with the
// indexed header draws the same rectangle; the start registers read back
// what was written.
TEST_P(EveryClass, EachHeaderFormFillsTheRectangle) {
  Load(GetParam().file);
  Mode(GetParam().bytes);
  const u32 colour = 0x89ABCDEF & Mask();
  const std::string want =
      "................\n"
      "..####..........\n"
      "..####..........\n"
      "................\n";
  for (int form = 0; form < 3; ++form) {
    std::memset(fb, 0, 4 * kPitch * 4);
    Pair(kColor, colour);
    if (form == 0) {
      Fifo({kStartXDom, X(2), kStartXSub, X(6), kStartY, X(1), kCount, 2, kRender, 0x40});
    } else if (form == 1) {
      // Hold headers: the last of several values counts.
      Fifo({(2u << 16) | kStartXDom, X(9), X(7), X(2), (1u << 16) | kStartXSub, X(0), X(6)});
      Fifo({kStartY, X(1), kCount, 2, kRender, 0x40});
    } else {
      Rect(2, 1, 6, 3, 0x40);
    }
    EXPECT_EQ(Picture(16, 4), want) << "form " << form;
    EXPECT_EQ(Px(2, 1), colour);
    EXPECT_EQ(Rd(CoreOffset(kStartXSub)), X(6));
    EXPECT_EQ(Rd(CoreOffset(kCount)), 2u);
  }
}

INSTANTIATE_TEST_SUITE_P(Classes, EveryClass,
                         ::testing::Values(ClassCase{"sx300.json", 1}, ClassCase{"sx300.json", 2},
                                           ClassCase{"sx300.json", 4}, ClassCase{"delta_500tx.json", 1},
                                           ClassCase{"delta_500tx.json", 4}, ClassCase{"default.json", 2},
                                           ClassCase{"default.json", 4}, ClassCase{"permedia_delta.json", 1},
                                           ClassCase{"permedia_delta.json", 2}, ClassCase{"permedia2.json", 4},
                                           ClassCase{"permedia2v.json", 1}),
                         [](const auto& info) {
                           std::string n = info.param.file;
                           n = n.substr(0, n.find('.'));
                           return n + "_" + std::to_string(8 * info.param.bytes);
                         });

TEST_F(GlintRasterTest, TagLogRecordsTheDecodedStream) {
  Load("delta_500tx.json");
  DeltaChip* delta = static_cast<DeltaChip*>(model->ChipAt(0));
  delta->tag_log.Clear();
  chip->tag_log.Clear();
  Fifo({0x02048150, 0x40, 0x12121212});  // 0x152, 0x159
  Tag(kFBSourceOffset, 7);                 // a direct store
  const auto front = delta->tag_log.Entries();
  ASSERT_EQ(front.size(), 3u);
  EXPECT_EQ(front[0].tag, kFBPixelOffset);
  EXPECT_TRUE(front[0].window);
  EXPECT_EQ(front[1].tag, kFBBlockColor);
  EXPECT_EQ(front[1].value, 0x12121212u);
  EXPECT_EQ(front[2].tag, kFBSourceOffset);
  EXPECT_FALSE(front[2].window);
  // Behind the front end every tag arrives as a store.
  const auto behind = chip->tag_log.Entries();
  ASSERT_EQ(behind.size(), 3u);
  EXPECT_FALSE(behind[0].window);
  EXPECT_EQ(chip->Peek(CoreOffset(kFBPixelOffset), 4), 0x40u);
  // The log keeps the newest entries, oldest first.
  constexpr u32 kMore = GlintTagLog::kLimit + 10;
  for (u32 i = 0; i < kMore; ++i) Tag(0x100, i);
  const auto newest = chip->tag_log.Entries();
  ASSERT_EQ(newest.size(), GlintTagLog::kLimit);
  EXPECT_EQ(chip->tag_log.Dropped(), 13u);
  EXPECT_EQ(newest.front().value, 10u);
  EXPECT_EQ(newest.back().value, kMore - 1);
}

// Every tag reads back the value last written, on the rendering chip and
// through the front end; a render tag written directly draws as through the
// window.
// The Gamma's context, rectangle-DMA and output-DMA tags: it answers them
// itself (glint_gamma.h).
bool GammaOwn(u32 tag) { return (tag >= 0x1B8 && tag <= 0x1BA) || (tag >= 0x535 && tag <= 0x542); }

TEST_F(GlintRasterTest, EveryTagReadsBack) {
  Load("default.json");
  for (u32 tag = 0; tag < 0x6D0; ++tag) {
    if (tag >= kRender && tag <= kContinue) continue;  // they draw: below
    if (tag >= 0x260 && tag < 0x2A0) continue;          // the Gamma's own registers
    if (tag == 0x530 || tag == 0x531) continue;         // the Gamma's DMA
    if (GammaOwn(tag)) continue;
    Tag(tag, 0x1000 + tag);
  }
  for (u32 tag = 0; tag < 0x6D0; ++tag) {
    if ((tag >= kRender && tag <= kContinue) || (tag >= 0x260 && tag < 0x2A0) || tag == 0x530 || tag == 0x531 ||
        GammaOwn(tag))
      continue;
    ASSERT_EQ(Rd(CoreOffset(tag)), 0x1000 + tag) << std::hex << tag;
    ASSERT_EQ(chip->Peek(CoreOffset(tag), 4), 0x1000 + tag) << std::hex << tag;
  }
  Mode(4);
  Tag(kCount, 0);
  Tag(kRender, 0x40);
  Tag(kContinue, 0);
  EXPECT_EQ(Rd(CoreOffset(kRender)), 0x40u);
}

// ---- Block fill and write mask --------------------------------------------------------

struct BlockCase {
  const char* name;
  u32 bytes, colour, mask;
  u32 want[4];  // pixels 0..3 of line 0
};

class BlockFill : public GlintRasterTest, public ::testing::WithParamInterface<BlockCase> {};

// Block fills write the 32-bit block colour on each pixel's own byte lanes
// under the write mask.
TEST_P(BlockFill, LanesAndWriteMask) {
  const BlockCase& c = GetParam();
  Load("default.json");
  Mode(c.bytes);
  for (i32 x = 0; x < 4; ++x) SetPx(x, 0, 0x5A5A5A5A & Mask());
  Pair(kFBHardwareWriteMask, c.mask);
  Fifo({0x02048150, 0, c.colour});
  Rect(0, 0, 4, 1, 0x48);
  for (i32 x = 0; x < 4; ++x) EXPECT_EQ(Px(x, 0), c.want[x]) << "pixel " << x;
  EXPECT_EQ(Px(4, 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlockFill,
    ::testing::Values(BlockCase{"replicated8", 1, 0x12121212, ~0u, {0x12, 0x12, 0x12, 0x12}},
                      BlockCase{"unreplicated8", 1, 0x000000AB, ~0u, {0xAB, 0, 0, 0}},
                      BlockCase{"unreplicated16", 2, 0x00001234, ~0u, {0x1234, 0, 0x1234, 0}},
                      BlockCase{"mask8", 1, 0xFFFFFFFF, 0x0F0F0F0F, {0x5F, 0x5F, 0x5F, 0x5F}},
                      BlockCase{"masklanes8", 1, 0, 0xFF00FF00, {0x5A, 0, 0x5A, 0}},
                      BlockCase{"overlay32", 4, 0x7F000000, 0xFF000000,
                                {0x7F5A5A5A, 0x7F5A5A5A, 0x7F5A5A5A, 0x7F5A5A5A}}),
    [](const auto& info) { return std::string(info.param.name); });

// The display driver's write-mask probe: a point in the constant colour 0xFF
// under mask 0xA5 leaves 0xA5 in the low byte of dword 0, unless the chip
// ignores its write mask.
TEST_F(GlintRasterTest, WriteMaskProbe) {
  for (bool broken : {false, true}) {
    Load("delta_500tx.json", broken ? std::vector<std::string>{"no_write_mask"} : std::vector<std::string>{});
    Mode(4);
    Tag(kLogicalOpMode, 32);
    Tag(kConstantColor, 255);
    Tag(kStartXDom, 0);
    Tag(kStartY, 0);
    Tag(kFBHardwareWriteMask, 0xA5);
    Tag(kRender, 128);
    EXPECT_EQ(fb[0], broken ? 0xFF : 0xA5);
    EXPECT_EQ(fb[4], 0);
    ResetMachine();
    chip = nullptr;
  }
}

// The 300SX: a block fill at a pixel offset that is not a multiple of 32
// draws nothing and is counted; the revision-2 probe fills dword 4 unless
// block fills are restricted.
TEST_F(GlintRasterTest, Sx300BlockFillRules) {
  Load("sx300.json");
  Mode(1);
  Fifo({0x02048150, 5, 0x33333333});
  Rect(0, 0, 8, 1, 0x48);
  EXPECT_EQ(chip->raster->block_fill_faults, 1u);
  EXPECT_EQ(Px(0, 0, 5), 0u);
  Pair(kColor, 0x33);
  Rect(0, 0, 8, 1, 0x40);  // the unaligned path: a plain fill
  EXPECT_EQ(Px(7, 0, 5), 0x33u);
  for (bool restricted : {false, true}) {
    ResetMachine();
    chip = nullptr;
    Load("sx300.json", restricted ? std::vector<std::string>{"block_fill_restricted"} : std::vector<std::string>{});
    Wr(kFBModeSelect, 0);
    Fifo({kFBHardwareWriteMask, ~0u, kFBReadMode, 29, 0x157, 5, kFBBlockColor, 1, kStartXDom, 0x40000, kStartXSub, 0x50000, kStartY, 0,
          kCount, 1, kRender, 0x68});
    u32 dword4;
    std::memcpy(&dword4, fb + 16, 4);
    EXPECT_EQ(dword4, restricted ? 0u : 1u);
  }
}

// ---- Scissor, logic ops, reads ----------------------------------------------------------

TEST_F(GlintRasterTest, ScissorIsInPrimitiveCoordinatesMaxExclusive) {
  Load("default.json");
  Mode(1);
  Fifo({0x00078030, 1, (1u << 16) | 2, (3u << 16) | 5});
  Pair(kColor, 9);
  Rect(0, 0, 10, 4, 0x40);
  EXPECT_EQ(Picture(12, 4),
            "............\n"
            "..###.......\n"
            "..###.......\n"
            "............\n");
  Fifo({0x00018030, 0});
  Rect(0, 3, 1, 4, 0x40);
  EXPECT_EQ(Px(0, 3), 9u);
}

struct OpCase {
  u32 op;
  bool read_dest;
  u32 want;  // for source 0xC (1100) and destination 0xA (1010)
};

class LogicOps : public GlintRasterTest, public ::testing::WithParamInterface<OpCase> {};

TEST_P(LogicOps, SourceAndDestination) {
  const OpCase& c = GetParam();
  Load("default.json");
  Mode(1);
  for (i32 x = 0; x < 4; ++x) SetPx(x, 0, 0xA);
  Pair(kColor, 0xC);
  Pair(kLogicalOpMode, c.op << 1 | 1);
  Pair(kFBReadMode, kPitchCode | (c.read_dest ? kReadDestination : 0));
  Rect(0, 0, 4, 1, 0x40);
  EXPECT_EQ(Px(0, 0), c.want);
  EXPECT_EQ(Px(3, 0), c.want);
}

INSTANTIATE_TEST_SUITE_P(Ops, LogicOps,
                         ::testing::Values(OpCase{0, true, 0x00}, OpCase{1, true, 0x08}, OpCase{2, true, 0x04},
                                           OpCase{3, true, 0x0C}, OpCase{5, true, 0x0A}, OpCase{6, true, 0x06},
                                           OpCase{7, true, 0x0E}, OpCase{10, true, 0xF5}, OpCase{12, true, 0xF3},
                                           OpCase{15, true, 0xFF},
                                           // without the destination read the chip sees 0
                                           OpCase{6, false, 0x0C}, OpCase{10, false, 0xFF}));

// The span fill of the 500TX and MX inverts with constant colour 0 from 0x160.
TEST_F(GlintRasterTest, SpanFillInvert) {
  Load("default.json");
  Mode(2);
  SetPx(1, 0, 0x1234);
  Fifo({kLogicalOpMode, 10 << 1 | 1, kFBReadMode, kPitchCode | kReadDestination, kFastFillSelect, 1,
        kFastFillColor, 0, kFBBlockColor, 0x5555});
  Rect(1, 0, 3, 1, 0x40048);
  EXPECT_EQ(Px(1, 0), 0xEDCBu);
  EXPECT_EQ(Px(2, 0), 0xFFFFu);
  EXPECT_EQ(Px(3, 0), 0u);
}

struct CopyCase {
  const char* name;
  i32 dx, dy;  // source = target + (dx, dy)
};

class Copies : public GlintRasterTest, public ::testing::WithParamInterface<CopyCase> {};

// Overlapping screen copies in the directions the driver chooses (right to
// left for a source on the left of the same lines, bottom up for a source
// above) move the picture intact.
TEST_P(Copies, OverlappingCopyMovesThePicture) {
  const CopyCase& c = GetParam();
  Load("delta_500tx.json");
  Mode(4);
  auto value = [](i32 x, i32 y) { return static_cast<u32>(0x100 * y + x + 1); };
  for (i32 y = 0; y < 12; ++y)
    for (i32 x = 0; x < 20; ++x) SetPx(x, y, value(x, y));
  const i32 xt = 4, yt = 4, w = 6, h = 5;
  const bool rtl = c.dx < 0 && c.dy == 0, up = c.dy < 0;
  Fifo({kFBSourceOffset, static_cast<u32>(c.dy * static_cast<i32>(kPitch) + c.dx), kFBReadMode,
        kPitchCode | kReadSource, kdY, up ? 0xFFFF0000u : 0x10000u});
  Fifo({0x00D58000, X(rtl ? xt + w : xt), X(rtl ? xt : xt + w), X(up ? yt + h - 1 : yt), static_cast<u32>(h),
        0x40048});
  for (i32 y = 0; y < 12; ++y)
    for (i32 x = 0; x < 20; ++x) {
      const bool inside = x >= xt && x < xt + w && y >= yt && y < yt + h;
      ASSERT_EQ(Px(x, y), inside ? value(x + c.dx, y + c.dy) : value(x, y)) << x << "," << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Directions, Copies,
                         ::testing::Values(CopyCase{"right", -1, 0}, CopyCase{"left", 3, 0},
                                           CopyCase{"down", 0, -1}, CopyCase{"up", 2, 1},
                                           CopyCase{"diagonal", -2, -3}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RowCase {
  const char* name;
  bool copy;
  i32 dy;        // lines walked down (1) or up (-1)
  bool scissor;  // lines 5 to 12 only
  i32 source;    // the copy's source offset in pixels
};

class Rows : public GlintRasterTest, public ::testing::WithParamInterface<RowCase> {};

// Fills and copies whose edges keep their x go from line to line in fixed
// steps; under a logic op that keeps the source the same primitive walks
// fragment by fragment. Both leave the same picture and fragment count, in
// either direction, under the y scissor and with the copy reading lines it
// wrote itself.
TEST_P(Rows, StepLikeTheFragmentWalk) {
  const RowCase& c = GetParam();
  Load("default.json");
  Mode(1);
  std::vector<u32> pictures[2];
  u64 fragments[2] = {};
  for (int walk = 0; walk < 2; ++walk) {
    for (i32 y = 0; y < 24; ++y)
      for (i32 x = 0; x < 32; ++x) SetPx(x, y, static_cast<u32>(7 * y + x + 1) & 0xFF);
    Pair(kLogicalOpMode, walk ? (3 << 1 | 1) : 0);
    if (c.scissor)
      Fifo({0x00078030, 1, 5u << 16, (13u << 16) | 60});
    else
      Pair(kScissorMode, 0);
    Pair(kFBReadMode, kPitchCode | (c.copy ? kReadSource : 0));
    Pair(kFBSourceOffset, static_cast<u32>(c.source));
    Pair(kColor, 0x5A);
    Pair(kdY, static_cast<u32>(c.dy) << 16);
    const u64 before = chip->raster->fragments;
    Fifo({0x00D58000, X(3), X(11), X(c.dy > 0 ? 2 : 19), 16, 0x40});
    fragments[walk] = chip->raster->fragments - before;
    for (i32 y = 0; y < 24; ++y)
      for (i32 x = 0; x < 32; ++x) pictures[walk].push_back(Px(x, y));
  }
  EXPECT_EQ(pictures[0], pictures[1]);
  EXPECT_EQ(fragments[0], fragments[1]);
  EXPECT_EQ(fragments[0], c.scissor ? 8u * 8 : 16u * 8);
}

INSTANTIATE_TEST_SUITE_P(
    Walks, Rows,
    ::testing::Values(RowCase{"fill_down", false, 1, false, 0}, RowCase{"fill_up", false, -1, false, 0},
                      RowCase{"fill_scissored", false, 1, true, 0},
                      RowCase{"copy_from_above", true, 1, false, -static_cast<i32>(kPitch)},
                      RowCase{"copy_from_below_upwards", true, -1, false, static_cast<i32>(kPitch)},
                      RowCase{"copy_from_above_upwards_scissored", true, -1, true, -2 * static_cast<i32>(kPitch)},
                      RowCase{"copy_from_the_left", true, 1, false, -1},
                      RowCase{"copy_from_the_right", true, 1, true, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// A fill whose edges keep their x fills the lines within the scissor as one
// run where they adjoin or overlap; it must leave what the fill line by
// line leaves: the same bytes of the whole frame buffer and the same count,
// and a continue after it starts where the walk stopped. Constant-colour and
// block fills at 8, 16 and 32 bpp, spans as wide as the pitch and narrower,
// wider than it (lines overlapping), up and down, steps of 0 and 2 lines, the
// y scissor cutting either end or every line, at a line's offset into the
// frame buffer.
TEST_F(GlintRasterTest, ColumnFillsAsTheLineByLineFill) {
  Load("default.json");
  const u32 fb_bytes = M().Glint()->frame_buffer->plain_bytes();
  struct Case {
    const char* name;
    u32 bytes;
    bool block;
    i32 left, top, right, lines, dy;
    u32 pitch_code;
    bool scissor;  // x 10-50, y 5-12
    u32 offset;    // FBPixelOffset
    bool zero;     // in colour 0 (the screen clear's)
  } cases[] = {
      {"full_pitch", 4, false, 0, 2, kPitch, 30, 1, kPitchCode, false, 0, false},
      {"full_pitch_up", 4, false, 0, 30, kPitch, 25, -1, kPitchCode, false, 0, false},
      {"full_pitch_8", 1, false, 0, 3, kPitch, 20, 1, kPitchCode, false, 5, false},
      {"full_pitch_block_16", 2, true, 0, 3, kPitch, 20, 1, kPitchCode, false, 0, false},
      {"block_8_odd", 1, true, 3, 1, 29, 12, 1, kPitchCode, false, 1, false},
      {"narrow", 4, false, 3, 2, 20, 12, 1, kPitchCode, false, 0, false},
      {"narrow_up_16", 2, false, 7, 20, 33, 15, -1, kPitchCode, false, 3, false},
      {"wider_than_pitch", 1, false, 0, 2, 3 * kPitch + 5, 10, 1, kPitchCode, false, 0, false},
      {"wider_than_pitch_up", 2, true, 0, 12, 2 * kPitch, 10, -1, kPitchCode, false, 0, false},
      {"scissored", 4, false, 0, 0, kPitch, 20, 1, kPitchCode, true, 0, false},
      {"scissored_up", 1, true, 0, 18, kPitch, 18, -1, kPitchCode, true, 0, false},
      {"scissored_out", 4, false, 0, 20, kPitch, 5, 1, kPitchCode, true, 0, false},
      {"scissored_two_lines", 4, false, 0, 0, kPitch, 12, 2, kPitchCode, true, 0, false},
      {"two_lines_up", 2, false, 0, 30, kPitch, 12, -2, kPitchCode, true, 0, false},
      {"step_zero", 4, false, 5, 7, 40, 9, 0, kPitchCode, true, 0, false},
      {"step_zero_out", 4, false, 5, 13, 40, 9, 0, kPitchCode, true, 0, false},
      {"pitch_zero", 1, false, 5, 7, 40, 9, 1, 0, false, 0, false},
      {"narrow_pitch", 4, true, 0, 0, 70, 40, 1, 1, false, 0, false},
      {"zero_block_fill", 4, true, 0, 0, kPitch, 40, 1, kPitchCode, false, 0, true},
      {"zero_fill_8", 1, false, 0, 30, kPitch, 20, -1, kPitchCode, false, 0, true},
  };
  std::vector<u8> seen[2], seen_continue[2];
  for (const Case& c : cases) {
    u64 fragments[2], continued[2];
    for (int general = 0; general < 2; ++general) {
      for (u32 i = 0; i < fb_bytes; i += 4) {
        const u32 v = i * 2654435761u;
        std::memcpy(fb + i, &v, 4);
      }
      chip->raster->closed_form_walks = !general;
      Mode(c.bytes);
      Pair(kFBReadMode, c.pitch_code);
      Pair(kFBPixelOffset, c.offset);
      if (c.scissor)
        Fifo({0x00078030, 1, (5u << 16) | 10, (13u << 16) | 50});
      else
        Pair(kScissorMode, 0);
      Pair(kColor, c.zero ? 0 : c.bytes == 1 ? 0xA5 : c.bytes == 2 ? 0xBEEF : 0x12345678);
      Pair(kFBBlockColor, c.zero ? 0 : 0x89ABCDEF);
      Pair(kdY, static_cast<u32>(c.dy) << 16);
      u64 before = chip->raster->fragments;
      Rect(c.left, c.top, c.right, c.top + c.lines, c.block ? 0x48 : 0x40);
      fragments[general] = chip->raster->fragments - before;
      seen[general].assign(fb, fb + fb_bytes);
      // Three more lines from where the walk stopped, in another colour.
      Pair(kColor, 0x3C);
      Pair(kFBBlockColor, 0x13579BDF);
      before = chip->raster->fragments;
      Pair(kContinue, 3);
      continued[general] = chip->raster->fragments - before;
      seen_continue[general].assign(fb, fb + fb_bytes);
    }
    EXPECT_TRUE(seen[0] == seen[1]) << c.name;
    EXPECT_EQ(fragments[0], fragments[1]) << c.name;
    EXPECT_TRUE(seen_continue[0] == seen_continue[1]) << c.name;
    EXPECT_EQ(continued[0], continued[1]) << c.name;
    if (std::string(c.name).find("_out") == std::string::npos) {
      EXPECT_GT(fragments[0], 0u) << c.name;
    }
  }
  chip->raster->closed_form_walks = true;
}

// Fragments are copied in drawing order: a copy from one pixel to the left
// drawn left to right repeats the first pixel (which is why the driver draws
// such copies right to left); under a write mask the same holds.
TEST_F(GlintRasterTest, CopyFollowsTheDrawingOrder) {
  Load("default.json");
  Mode(1);
  for (u32 mask : {~0u, 0x0F0F0F0Fu}) {
    auto v = [](i32 x) { return static_cast<u32>(0x11 * x + 1); };
    for (i32 x = 0; x < 8; ++x) SetPx(x, 0, v(x));
    Fifo({kFBHardwareWriteMask, mask, kFBReadMode, kPitchCode | kReadSource, kFBSourceOffset, static_cast<u32>(-1)});
    Rect(1, 0, 6, 1, 0x40);
    for (i32 x = 1; x < 6; ++x) EXPECT_EQ(Px(x, 0), mask == ~0u ? v(0) : (v(x) & 0xF0) | (v(0) & 0x0F)) << x;
    EXPECT_EQ(Px(6, 0), v(6));
  }
}

// A primitive reads the lines it wrote itself: a copy from 8 lines above
// repeats an 8-line band all the way down, and the doubling copy of a column
// pattern doubles to the right (start registers kept across the renders).
TEST_F(GlintRasterTest, CopiesReadWhatThePrimitiveWrote) {
  Load("default.json");
  Mode(1);
  for (i32 y = 0; y < 8; ++y)
    for (i32 x = 0; x < 8; ++x) SetPx(x, y, static_cast<u32>(8 * y + x + 1));
  Fifo({kFBReadMode, kPitchCode | kReadSource, kFBSourceOffset, static_cast<u32>(-8)});
  Fifo({0x00D58000, X(8), X(16), X(0), 8, 0x40});
  Fifo({kFBSourceOffset, static_cast<u32>(-16), 0x00858000, X(16), X(32), 0x40});  // 0x004/0x006 kept
  Fifo({kFBSourceOffset, static_cast<u32>(-8 * static_cast<i32>(kPitch)), 0x00D58000, X(0), X(32), X(8), 22, 0x40});
  for (i32 y = 0; y < 30; ++y)
    for (i32 x = 0; x < 32; ++x) ASSERT_EQ(Px(x, y), static_cast<u32>(8 * (y % 8) + x % 8 + 1)) << x << "," << y;
  EXPECT_EQ(Px(0, 30), 0u);
}

// The tiled pattern copy: a continue takes the source offset written since
// the render, so each chunk of lines copies from the pattern's own rows.
TEST_F(GlintRasterTest, ContinueSamplesTheNewSourceOffset) {
  Load("delta_500tx.json");
  Mode(1);
  for (i32 y = 0; y < 2; ++y)
    for (i32 x = 0; x < 2; ++x) SetPx(40 + x, y, static_cast<u32>(2 * y + x + 1));  // a 2 x 2 pattern at (40, 0)
  const i32 so = 40 - 4;  // target band at (4, 4): source = target + (36, -4)
  Fifo({kFBReadMode, kPitchCode | kReadSource, kFBSourceOffset, static_cast<u32>(so - 4 * static_cast<i32>(kPitch))});
  Rect(4, 4, 6, 6, 0x40);
  Fifo({kFBSourceOffset, static_cast<u32>(so - 6 * static_cast<i32>(kPitch)), kContinue, 2});
  for (i32 y = 4; y < 8; ++y)
    for (i32 x = 4; x < 6; ++x) EXPECT_EQ(Px(x, y), static_cast<u32>(2 * (y % 2) + x % 2 + 1)) << x << "," << y;
}

// ---- Area stipple -------------------------------------------------------------------------

// The driver's stipple modes for brush origin (bx, by): the foreground pass
// draws where the brush bit (MSB first, row (y - by) & 7, column (x - bx) & 7)
// is 1, the background pass (inverted) where it is 0.
TEST_F(GlintRasterTest, AreaStippleFollowsTheBrushOrigin) {
  Load("default.json");
  Mode(1);
  const u8 rows[8] = {0x80, 0x41, 0x22, 0x14, 0x08, 0xFF, 0x00, 0x3C};
  for (u32 i = 0; i < 8; ++i) Pair(kAreaStipplePattern0 + i, rows[i] * 0x01010101u);
  for (u32 bx : {0u, 3u, 7u}) {
    for (u32 by : {0u, 5u}) {
      auto mode = [&](u32 c) {
        return (((bx & 7) * 128 + 0xB80) ^ c) | ((0x8000 - (by & 7) * 4096) & 0x1F000) | 0x40001;
      };
      std::memset(fb, 0, 24 * kPitch);
      Fifo({kAreaStippleMode, mode(0x20FA8), kColor, 1});
      Rect(0, 0, 20, 12, 0x41);
      Fifo({kAreaStippleMode, mode(0xFA8), kColor, 2});
      Rect(0, 0, 20, 12, 0x41);
      for (i32 y = 0; y < 12; ++y)
        for (i32 x = 0; x < 20; ++x) {
          const u32 bit = (rows[(y - static_cast<i32>(by)) & 7] >> (7 - ((x - static_cast<i32>(bx)) & 7))) & 1;
          ASSERT_EQ(Px(x, y), bit ? 2u : 1u) << "origin " << bx << "," << by << " pixel " << x << "," << y;
        }
    }
  }
  // Without the render's stipple bit the mode does nothing.
  Pair(kColor, 3);
  Rect(0, 0, 20, 1, 0x40);
  EXPECT_EQ(Px(1, 0), 3u);
}

// ---- Walks and continues ------------------------------------------------------------------

TEST_F(GlintRasterTest, ContinuesAndStrips) {
  Load("default.json");
  Mode(1);
  Pair(kColor, 1);
  // Two lines, then a continue for three more with the same edges.
  Rect(1, 0, 3, 2, 0x40);
  Pair(kContinue, 3);
  // Horizontal strips stepping down: new dominant and subordinate edges.
  Fifo({kStartXDom, X(5), kStartXSub, X(8), kStartY, X(0), kCount, 1, kRender, 0x40});
  Fifo({kStartXDom, X(10), kContinueNewDom, 1, kStartXSub, X(12), kContinueNewSub, 1});
  // A trapezoid with slopes: x grows by 0.5 per line on both edges.
  Fifo({kdXDom, 0x8000, kdXSub, 0x8000, 0x00D58000, X(0) + 0xFFFF, X(2) + 0xFFFF, X(6), 2, 0x40});
  Fifo({kdXDom, 0, kdXSub, 0});
  EXPECT_EQ(Picture(14, 8),
            ".##..###......\n"
            ".##.....##....\n"
            ".##.......##..\n"
            ".##...........\n"
            ".##...........\n"
            "..............\n"
            "##............\n"
            ".##...........\n");
  // The start registers still hold what was written.
  EXPECT_EQ(Rd(CoreOffset(kStartXDom)), X(0) + 0xFFFF);
  EXPECT_EQ(Rd(CoreOffset(kStartY)), X(6));
}

// Lines: start at the pixel centre, Count pixels, the last not drawn, and
// 0x008 continues from where the line stopped with new steps.
TEST_F(GlintRasterTest, LinePrimitive) {
  Load("permedia2.json");
  Mode(1);
  Pair(kColor, 1);
  Fifo({0x00F38000, X(1) + 0x7FFF, 0x10000, X(0) + 0x7FFF, 0x8000, 4, 0});  // 0x000 0x001 0x004 0x005 0x006 0x007
  Fifo({kdXDom, 0, kdY, 0x10000, kContinueNewLine, 3});
  EXPECT_EQ(Picture(8, 6),
            ".##.....\n"
            "...##...\n"
            ".....#..\n"
            ".....#..\n"
            ".....#..\n"
            "........\n");
}

// ---- Host data and bit masks ----------------------------------------------------------------

// One host word per fragment in span order, right to left when the dominant
// edge is on the right; another tag abandons a primitive still waiting.
TEST_F(GlintRasterTest, HostDataOneWordPerFragment) {
  Load("default.json");
  Mode(4);
  Fifo({0x00D58000, X(3), X(0), X(0), 2, 0x1040});
  for (u32 v : {1u, 2u, 3u, 4u}) Tag(kColor, v);  // straight to the register, as the blits do
  EXPECT_EQ(Px(2, 0), 1u);
  EXPECT_EQ(Px(0, 0), 3u);
  EXPECT_EQ(Px(2, 1), 4u);
  EXPECT_TRUE(chip->raster->Waiting());
  Pair(kFBPixelOffset, 0);
  EXPECT_FALSE(chip->raster->Waiting());
  Tag(kColor, 9);
  EXPECT_EQ(Px(1, 1), 0u);
}

struct PackedCase {
  u32 bytes;
  std::vector<u32> words;
  std::vector<u32> want;  // pixels 0..5 of lines 0 and 1
};

class PackedHostData : public GlintRasterTest, public ::testing::WithParamInterface<PackedCase> {};

// Packed host words (first pixel in the low bits, a new word per span); the
// scissor hides the leading pixels the driver widened the span by.
TEST_P(PackedHostData, PixelsPerWordAndScissor) {
  const PackedCase& c = GetParam();
  Load("delta_500tx.json");
  Mode(c.bytes);
  Fifo({0x00078030, 1, 1, (2u << 16) | 6});
  Fifo({0x00D58000, X(0), X(5), X(0), 2, 0x41048});
  for (u32 w : c.words) Tag(kColor, w);
  for (i32 y = 0; y < 2; ++y)
    for (i32 x = 0; x < 6; ++x) EXPECT_EQ(Px(x, y), c.want[6 * y + x]) << x << "," << y;
  EXPECT_FALSE(chip->raster->Waiting());
}

INSTANTIATE_TEST_SUITE_P(
    Depths, PackedHostData,
    ::testing::Values(PackedCase{1, {0x04030201, 0x00000005, 0x14131211, 0x00000015},
                                 {0, 2, 3, 4, 5, 0, 0, 0x12, 0x13, 0x14, 0x15, 0}},
                      PackedCase{2, {0x00020001, 0x00040003, 0x00000005, 0x00120011, 0x00140013, 0x00000015},
                                 {0, 2, 3, 4, 5, 0, 0, 0x12, 0x13, 0x14, 0x15, 0}},
                      PackedCase{4, {1, 2, 3, 4, 5, 0x11, 0x12, 0x13, 0x14, 0x15},
                                 {0, 2, 3, 4, 5, 0, 0, 0x12, 0x13, 0x14, 0x15, 0}}));

struct BitMaskCase {
  const char* name;
  u32 raster_mode;
  u32 word;  // bits for 16 pixels of one line
};

class BitMask : public GlintRasterTest, public ::testing::WithParamInterface<BitMaskCase> {};

// The same 16 mask bits in the byte and bit orders the drivers use: the
// first pixel is the first byte's MSB, both unswapped with rasterizer-mode
// bits 0, 7 and 8 and byte-reversed with bit 0 alone; bit 1 inverts.
TEST_P(BitMask, BitOrder) {
  const BitMaskCase& c = GetParam();
  Load("default.json");
  Mode(1);
  Fifo({kRasterizerMode, c.raster_mode, kFastFillSelect, 1, kFastFillColor, 0x07070707});
  Rect(0, 0, 16, 1, 0x40848);
  Fifo({kBitMaskPattern, c.word});
  const bool inverted = c.raster_mode & 2;
  EXPECT_EQ(Picture(16, 1), inverted ? ".###..#.########\n" : "#...##.#........\n");
  EXPECT_EQ(Px(0, 0), inverted ? 0u : 7u);
}

INSTANTIATE_TEST_SUITE_P(Orders, BitMask,
                         ::testing::Values(BitMaskCase{"unswapped", 0x181, 0x0000008D},
                                           BitMaskCase{"reversed", 0x001, 0x8D000000},
                                           BitMaskCase{"lsbfirst", 0x000, 0x000000B1},
                                           BitMaskCase{"inverted", 0x183, 0x0000008D}),
                         [](const auto& info) { return std::string(info.param.name); });

// Text: a glyph's rows packed without padding into bit-mask words under a
// count that never runs out; the next glyph's set-up abandons the waiting
// primitive. Bits run on across lines.
TEST_F(GlintRasterTest, GlyphsThroughTheBitMask) {
  Load("default.json");
  Mode(1);
  Fifo({kRasterizerMode, 0x181, kColor, 5});
  Fifo({kFBPixelOffset, 0, 0x00D58000, X(0), X(8), X(0), 0xFFF, 0x840});
  Fifo({(1u << 16) | kBitMaskPattern, 0x81422418, 0x00FF0000});  // rows 18 24 42 81, 00 00 FF 00
  EXPECT_TRUE(chip->raster->Waiting());
  Fifo({kFBPixelOffset, 10, 0x00D58000, X(0), X(8), X(0), 0xFFF, 0x840});
  Fifo({kBitMaskPattern, 0x000000FF});
  Pair(kColor, 6);  // ends the second glyph: the next mask word draws nothing
  Fifo({kBitMaskPattern, 0xFFFFFFFF});
  EXPECT_EQ(Picture(20, 8),
            "...##.....########..\n"
            "..#..#..............\n"
            ".#....#.............\n"
            "#......#............\n"
            "....................\n"
            "....................\n"
            "########............\n"
            "....................\n");
}

struct FedCase {
  const char* name;
  bool host;           // host words, else bit-mask words
  i32 offset;          // pixel offset: below 0 the first lines start before the frame buffer
  bool scissor;        // x in [2, 9), y in [1, 3)
  bool right_to_left;  // the dominant edge on the right
};

class FedWalk : public GlintRasterTest, public ::testing::WithParamInterface<FedCase> {};

// A fed primitive of 4 lines of 12 fragments writes, fragment by fragment in
// span order, only where the pixel lies within the frame buffer and the
// scissor, and stops waiting after its last fragment: each host word is a
// fragment's colour, each mask bit (taken from bit 0 up) one fragment. Host
// words draw the same stored by the model's own path, through the register
// access function one by one and as one run of stores (with three words
// more, which only reach the register): each costs its access time and is
// logged once.
TEST_P(FedWalk, KeepsToTheFrameBufferAndTheScissor) {
  const FedCase& c = GetParam();
  enum Via { kModel, kStores, kRun };
  for (const Via via : {kModel, kStores, kRun}) {
    if (!c.host && via != kModel) break;
    SCOPED_TRACE(via);
    chip = nullptr;
    Load("default.json");
    Mode(1);
    Fifo({kRasterizerMode, 0, kColor, 5});
    if (c.scissor) Fifo({0x00078030, 1, (1u << 16) | 2, (3u << 16) | 9});
    Pair(kFBPixelOffset, static_cast<u32>(c.offset));
    const i32 dom = c.right_to_left ? 13 : 1, sub = c.right_to_left ? 1 : 13;
    Fifo({0x00D58000, X(dom), X(sub), X(0), 4, c.host ? 0x1040u : 0x840u});
    const u32 mask[2] = {0xA5C3F00Fu, 0x3C5A96E1u};
    constexpr i32 kShown = 5 * static_cast<i32>(kPitch);
    std::vector<u8> want(fb, fb + kShown);
    for (i32 k = 0; k < 48; ++k) {
      const i32 y = k / 12, x = c.right_to_left ? 12 - k % 12 : 1 + k % 12;
      const bool on = c.host || ((mask[k / 32] >> (k % 32)) & 1);
      const i32 at = c.offset + y * static_cast<i32>(kPitch) + x;
      const bool inside = !c.scissor || (x >= 2 && x < 9 && y >= 1 && y < 3);
      if (on && inside && at >= 0 && at < kShown) want[static_cast<size_t>(at)] = c.host ? static_cast<u8>(k + 1) : 5;
    }
    ULONG words[51];
    for (u32 k = 0; k < 51; ++k) words[k] = 0x100 + k + 1;  // the pixel keeps the low byte
    if (via == kModel && c.host) {
      for (u32 k = 0; k < 48; ++k) Tag(kColor, words[k]);
    } else if (c.host) {
      auto* regs = static_cast<u8*>(MmMapIoSpace(PHYSICAL_ADDRESS{.QuadPart = base}, 0x10000, MmNonCached));
      ASSERT_NE(regs, nullptr);
      auto* colour = reinterpret_cast<PULONG>(regs + CoreOffset(kColor));
      const u64 t0 = Now(), logged = chip->tag_log.Total();
      if (via == kStores)
        for (ULONG w : words) WRITE_REGISTER_ULONG(colour, w);
      else
        WRITE_REGISTER_STREAM_ULONG(colour, words, 51);
      EXPECT_EQ(Now() - t0, 51 * kRegisterAccessNs);
      EXPECT_EQ(chip->tag_log.Total() - logged, 51u);
      EXPECT_EQ(chip->Peek(CoreOffset(kColor), 4), words[50]);
    } else {
      for (u32 w : mask) Tag(kBitMaskPattern, w);
    }
    EXPECT_FALSE(chip->raster->Waiting());
    for (i32 i = 0; i < kShown; ++i) ASSERT_EQ(fb[i], want[static_cast<size_t>(i)]) << "pixel index " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Walks, FedWalk,
                         ::testing::Values(FedCase{"host_inside", true, 0, false, false},
                                           FedCase{"host_before_start", true, -66, false, false},
                                           FedCase{"host_scissor", true, 0, true, false},
                                           FedCase{"host_right_to_left", true, -66, true, true},
                                           FedCase{"mask_inside", false, 0, false, false},
                                           FedCase{"mask_before_start", false, -66, false, false},
                                           FedCase{"mask_scissor", false, 0, true, false},
                                           FedCase{"mask_right_to_left", false, -66, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Renders that differ only in their pixel offset keep the set-up decoded
// for the first (and a straight walk's first span): what they draw must be
// what every render decoded afresh draws (the raster's keep_setup off),
// whether the kept set-up is checked by comparing its registers or, while
// the chip's watch count stands, not at all. A run of glyph renders, one
// register store among them made by the case in one of the ways a core
// register is stored; every way must leave the same frame buffer and
// fragment count.
enum StoreWay : u8 { kWindow, kCoreStore, kFile, kWindowRun, kByte, kDma };
constexpr const char* kWayNames[] = {"window", "core", "file", "window_run", "byte", "dma"};

struct KeptCase {
  std::string name;
  u32 tag, value;
  StoreWay way;
};
void PrintTo(const KeptCase& c, std::ostream* os) { *os << c.name; }

class KeptSetUp : public GlintRasterTest, public ::testing::WithParamInterface<KeptCase> {
 protected:
  // Stores value in tag's register the case's way (a byte store: its low byte).
  void Store(const KeptCase& c) {
    auto* regs = static_cast<u8*>(MmMapIoSpace(PHYSICAL_ADDRESS{.QuadPart = base}, 0x10000, MmNonCached));
    ASSERT_NE(regs, nullptr);
    switch (c.way) {
      case kWindow: Pair(c.tag, c.value); break;
      case kCoreStore: Tag(c.tag, c.value); break;
      case kFile: chip->Poke(CoreOffset(c.tag), 4, c.value); break;
      case kWindowRun: {
        ULONG pair[] = {c.tag, c.value};
        WRITE_REGISTER_BUFFER_ULONG(reinterpret_cast<PULONG>(regs + kFifoWindow + window), pair, 2);
        window = (window + 8) % 0xFC0;
        break;
      }
      case kByte: WRITE_REGISTER_UCHAR(regs + CoreOffset(c.tag), static_cast<UCHAR>(c.value)); break;
      case kDma: {
        auto* ram = static_cast<u32*>(M().mem.AllocContiguous(kPageSize, ~u64(0)));
        ASSERT_NE(ram, nullptr);
        ram[0] = c.tag, ram[1] = c.value;
        Wr(kDMAAddress, HostToPhys(ram));
        Wr(kDMACount, 2);
        ASSERT_EQ(Rd(kDMACount), 0u);
        break;
      }
    }
    MmUnmapIoSpace(regs, 0x10000);
  }
  // The frame buffer's first lines and the fragments after the glyphs.
  std::pair<std::vector<u8>, u64> Glyphs(bool keep, bool watch, const KeptCase& c) {
    chip = nullptr;
    ResetMachine();
    Load("default.json");
    chip->raster->keep_setup = keep;
    chip->raster->watch_setup = watch;
    Mode(1);
    Fifo({kRasterizerMode, 0, kColor, 5, kStartXDom, 0, kStartY, 0, kCount, 0xFFF, kStartXSub, X(8)});
    Fifo({kScissorMin, 0, kScissorMax, (2u << 16) | 5});
    for (u32 g = 0; g < 6; ++g) {
      if (g == 3) Store(c);
      Fifo({kFBPixelOffset, 10 * g + 3 * kPitch, kRender, 0x840, kBitMaskPattern, 0xF0C3A55A + g, kBitMaskPattern,
            0x0FF0 + g});
    }
    EXPECT_EQ(chip->Peek(CoreOffset(c.tag), c.way == kByte ? 1 : 4), c.way == kByte ? c.value & 0xFF : c.value);
    const u64 drawn = chip->raster->fragments;
    return {std::vector<u8>(fb, fb + 32 * kPitch), drawn};
  }
};

TEST_P(KeptSetUp, AStoreBetweenRendersIsSeen) {
  const auto general = Glyphs(false, false, GetParam());
  const auto compared = Glyphs(true, false, GetParam()), watched = Glyphs(true, true, GetParam());
  EXPECT_GT(general.second, 0u);
  EXPECT_EQ(compared.second, general.second);
  EXPECT_TRUE(compared.first == general.first);
  EXPECT_EQ(watched.second, general.second);
  EXPECT_TRUE(watched.first == general.first);
}

// Every register of the kept set-up that changes what these glyphs draw
// (with a value that does, and fits a byte), each stored every way; and
// registers of the walk, which are no part of the set-up.
std::vector<KeptCase> KeptCases() {
  struct Reg {
    const char* name;
    u32 tag, value;
  };
  const Reg kRegs[] = {{"colour", kColor, 9},
                       {"bit_order", kRasterizerMode, 1},
                       {"write_mask", kFBHardwareWriteMask, 0x0F},
                       {"logic_op", kLogicalOpMode, 1 | (6 << 1)},
                       {"scissor", kScissorMode, 1},
                       {"pitch", kFBReadMode, 3},
                       {"depth", kPixelSize, 1},
                       {"count", kCount, 3},
                       {"edge", kStartXSub, X(16)},
                       {"start_y", kStartY, X(2)}};
  std::vector<KeptCase> cases;
  for (const Reg& r : kRegs)
    for (u8 way = kWindow; way <= kDma; ++way) {
      if (way == kByte && r.value > 0xFF) continue;
      cases.push_back({std::string(r.name) + "_" + kWayNames[way], r.tag, r.value, static_cast<StoreWay>(way)});
    }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Stores, KeptSetUp, ::testing::ValuesIn(KeptCases()),
                         [](const auto& info) { return info.param.name; });

// The chip's watch count moves with a store of every register of the
// rasteriser's set-up, by each way a core register is stored (the front
// end's stores, its window words one by one and as a run, the rendering
// chip's own stores, a byte, Poke, DMA, and on a board of two rendering
// chips the broadcast), on every chip that takes the store (Poke: the one
// it is made on).
TEST_F(GlintRasterTest, EveryStoreOfASetUpRegisterMovesTheWatchCount) {
  for (const char* file : {"default.json", "dual_500tx.json", "sx300.json"}) {
    SCOPED_TRACE(file);
    chip = nullptr;
    ResetMachine();
    Load(file);
    std::vector<GlintChip*> chips;
    for (GlintChip* c : model->chips)
      if (!c->IsFrontEnd()) chips.push_back(c);
    if (chips.size() > 1) Tag(kBroadcastMask, 3);
    auto* regs = static_cast<u8*>(MmMapIoSpace(PHYSICAL_ADDRESS{.QuadPart = base}, 0x10000, MmNonCached));
    ASSERT_NE(regs, nullptr);
    auto* ram = static_cast<u32*>(M().mem.AllocContiguous(kPageSize, ~u64(0)));
    ASSERT_NE(ram, nullptr);
    for (u16 tag : GlintRaster::SetupTags()) {
      for (u8 way = kWindow; way <= kDma; ++way) {
        SCOPED_TRACE(testing::Message() << "tag " << tag << " way " << kWayNames[way]);
        std::vector<u32> before;
        for (GlintChip* c : chips) before.push_back(c->WatchCount(GlintChip::kWatchRaster));
        const u32 v = 0x5A + way;
        if (way == kWindow) Pair(tag, v);
        if (way == kCoreStore) Tag(tag, v);
        if (way == kFile) chips[0]->Poke(CoreOffset(tag), 4, v);
        if (way == kWindowRun) {
          ULONG pair[] = {tag, v};
          WRITE_REGISTER_BUFFER_ULONG(reinterpret_cast<PULONG>(regs + kFifoWindow + window), pair, 2);
          window = (window + 8) % 0xFC0;
        }
        if (way == kByte) WRITE_REGISTER_UCHAR(regs + CoreOffset(tag) + 1, 0);
        if (way == kDma) {
          ram[0] = tag, ram[1] = v;
          Wr(kDMAAddress, HostToPhys(ram));
          Wr(kDMACount, 2);
        }
        for (size_t i = 0; i < chips.size(); ++i) {
          if (way == kFile && i > 0) break;
          EXPECT_NE(chips[i]->WatchCount(GlintChip::kWatchRaster), before[i]) << "chip " << i;
          EXPECT_EQ(chips[i]->Peek(CoreOffset(tag), 1), way == kByte ? 0x5A + kWindowRun : v) << "chip " << i;
        }
      }
    }
    MmUnmapIoSpace(regs, 0x10000);
  }
}

// Each watcher has its own count: the registers a string stores with every
// glyph that only a host texture watches (its pixel offset, scissor and
// window base) move the host texture's count and leave the rasteriser's,
// so its kept set-up is not compared again glyph by glyph; a register both
// watch moves both.
TEST_F(GlintRasterTest, AWatchCountMovesOnlyWithItsOwnRegisters) {
  Load("default.json");
  struct Case {
    u32 tag;
    bool raster, host_texture;
  };
  for (const Case& c : {Case{kFBPixelOffset, false, true}, Case{kScissorMin, false, true},
                        Case{kScissorMax, false, true}, Case{kFBWindowBase, false, true},
                        Case{kStartXDom, false, false}, Case{kRasterizerMode, true, false},
                        Case{kFBReadMode, true, true}, Case{kScissorMode, true, true}}) {
    SCOPED_TRACE(testing::Message() << "tag " << c.tag);
    const u32 raster = chip->WatchCount(GlintChip::kWatchRaster);
    const u32 host_texture = chip->WatchCount(GlintChip::kWatchHostTexture);
    Tag(c.tag, chip->Peek(CoreOffset(c.tag), 4) + 1);
    EXPECT_EQ(chip->WatchCount(GlintChip::kWatchRaster) != raster, c.raster);
    EXPECT_EQ(chip->WatchCount(GlintChip::kWatchHostTexture) != host_texture, c.host_texture);
  }
}

// Walks drawn with the kept set-up (and first span) and with every render
// decoded afresh (the raster's keep_setup off) on a fresh machine at 8 bpp:
// draw returns the pixels to compare, which must agree, as must the
// fragment counts.
class KeptWalks : public GlintRasterTest {
 protected:
  void ExpectKeptAsGeneral(const std::function<std::vector<u8>()>& draw) {
    std::vector<u8> want;
    u64 want_fragments = 0;
    for (const bool keep : {false, true}) {
      SCOPED_TRACE(keep);
      chip = nullptr;
      ResetMachine();
      Load("default.json");
      chip->raster->keep_setup = keep;
      Mode(1);
      const std::vector<u8> got = draw();
      if (HasFatalFailure()) return;
      if (!keep) {
        want = got;
        want_fragments = chip->raster->fragments;
        EXPECT_GT(want_fragments, 0u);
        continue;
      }
      EXPECT_EQ(chip->raster->fragments, want_fragments);
      EXPECT_TRUE(got == want);
    }
  }
};

// The kept first span of a straight walk is used only where the walk's
// first and last lines lie within the frame buffer at this render's pixel
// offset: glyphs of one set-up from before the frame buffer's start to
// past its end draw as the general path draws them.
TEST_F(KeptWalks, KeptFirstSpanKeepsToTheFrameBuffer) {
  ExpectKeptAsGeneral([&] {
    const i64 pixels = M().Glint()->frame_buffer->plain_bytes();
    EXPECT_GT(pixels, 64 * kPitch);
    if (pixels <= 64 * kPitch) return std::vector<u8>{};
    std::memset(fb, 0, 8 * kPitch);
    std::memset(fb + pixels - 8 * kPitch, 0, 8 * kPitch);
    Fifo({kRasterizerMode, 0, kColor, 7, kStartXDom, 0, kStartY, 0, kCount, 6, kStartXSub, X(8)});
    const i64 offsets[] = {2 * kPitch, 3 * kPitch + 8,    -3 * kPitch,         -8,         kPitch,
                           pixels - 4 * kPitch, pixels - 6 * kPitch - 8, pixels - 7 * kPitch, pixels - 6 * kPitch + 3,
                           5 * kPitch};
    for (const i64 o : offsets)
      Fifo({kFBPixelOffset, static_cast<u32>(o), kRender, 0x840, kBitMaskPattern, 0xFFFFFFFF, kBitMaskPattern,
            0xA5A5A5A5});
    std::vector<u8> got(fb, fb + 8 * kPitch);
    got.insert(got.end(), fb + pixels - 8 * kPitch, fb + pixels);
    return got;
  });
}

// Glyphs of one set-up under a scissor that the clipped text path moves
// with every glyph: rectangles repeated (the kept cut), changed between
// glyphs and back, back after several others, two that the kept cuts file
// in one place taken in turn, the same rectangle over a glyph of another
// width (another first span), cutting the glyph's x, its first or last
// lines, all of it or none of it, draw as every render decoded afresh
// draws them.
TEST_F(KeptWalks, KeptSpanFollowsTheScissorOfEachGlyph) {
  const u32 scissors[][3] = {  // min, max, the glyph's width
      {0, (6u << 16) | 5, 8},          {0, (6u << 16) | 5, 8},          {0, (6u << 16) | 8, 8},
      {0, (6u << 16) | 5, 8},          {(1u << 16) | 2, 4u << 16 | 8, 8}, {(1u << 16) | 2, 4u << 16 | 8, 8},
      {0, (40u << 16) | 40, 8},        {0, 0, 8},                       {0, (40u << 16) | 40, 8},
      {3, (6u << 16) | 5, 8},          {0, (14u << 16) | 4, 8},         {0, (6u << 16) | 5, 8},
      {0, (14u << 16) | 4, 8},         {0, (6u << 16) | 5, 8},          {0, (2u << 16) | 3, 8},
      {0, (3u << 16) | 3, 8},          {0, (6u << 16) | 12, 8},         {0, (6u << 16) | 12, 16},
      {0, (6u << 16) | 12, 16},        {0, (6u << 16) | 5, 16},         {0, (6u << 16) | 12, 8},
  };
  ExpectKeptAsGeneral([&] {
    Fifo({kRasterizerMode, 0x181, kColor, 7, kStartXDom, 0, kStartY, 0, kCount, 0xFFF, kStartXSub, X(8),
          kScissorMode, 1});
    u32 g = 0, width = 8;
    for (const auto& s : scissors) {
      if (s[2] != width) Fifo({kStartXSub, X(static_cast<i32>(s[2]))});
      width = s[2];
      // Four glyphs a row, 16 pixels apart, rows 8 lines apart.
      Fifo({kScissorMin, s[0], kScissorMax, s[1], kFBPixelOffset, 16 * (g % 4) + (8 * (g / 4) + 2) * kPitch, kRender,
            0x840, kBitMaskPattern, 0xF7C3A55A + g, kBitMaskPattern, 0x3CFF0FF0 + g});
      ++g;
    }
    return std::vector<u8>(fb, fb + 56 * kPitch);
  });
}

// Strings of glyphs (bit-mask walks of one set-up, a render a glyph with
// the pixel offset and at times the width changed before it) drawn with
// every shortcut on, their words stored one by one and as runs of window
// stores (short ones and ones as long as the window), and with every
// shortcut off: the frame buffer, the fragments and
// renders counted, and whether a walk still waits (after each glyph, its
// words one by one) agree.
struct GlyphStringCase {
  const char* name;
  u32 bytes;        // per pixel
  u32 raster_mode;  // bit order
  // A glyph: its width (0: the last one's), count, pixel offset (from the
  // frame buffer's end when negative: kFromEnd + pixels before it) and
  // bit-mask words; then, when continue_words is not empty, a stray tag
  // (a register of the kept set-up, else one outside it) abandons the walk
  // after `words` and a continue of continue_count lines takes
  // continue_words.
  struct Glyph {
    u32 width, count;
    i64 offset;
    std::vector<u32> words;
    u32 continue_count = 0;
    std::vector<u32> continue_words = {};
    u32 stray = kFBSourceOffset;
  };
  std::vector<Glyph> glyphs;
  // Scissor rectangles (x0, y0, x1, y1 in the walk's coordinates, the
  // glyph's first pixel at 0, 0), glyph i under the i-th modulo their
  // number, the scissor on for the string (none: off).
  std::vector<std::array<i32, 4>> scissors = {};
  u32 dy = 1u << 16;  // the walks' line step
};
constexpr i64 kFromEnd = i64(1) << 40;

class GlyphStrings : public GlintRasterTest, public ::testing::WithParamInterface<GlyphStringCase> {};

TEST_P(GlyphStrings, ShortcutsDrawAsThePlainModel) {
  const GlyphStringCase& c = GetParam();
  struct After {
    std::vector<u8> pixels;
    u64 fragments = 0, renders = 0;
    std::vector<bool> waiting;
  };
  // run: the words of a run of window stores (0: one by one).
  auto draw = [&](bool shortcuts, u32 run) {
    const bool was = SetShortcuts(shortcuts);
    chip = nullptr;
    ResetMachine();
    Load("default.json");
    Mode(c.bytes);
    const u32 fb_bytes = M().Glint()->frame_buffer->plain_bytes();
    const i64 pixels = fb_bytes / c.bytes;
    std::memset(fb, 0x5C, fb_bytes);
    After a;
    // The pairs of the set-up, then of each glyph.
    std::vector<std::vector<u32>> glyphs = {
        {kRasterizerMode, c.raster_mode, kColor, 0xA1B2C35Au & Mask(), kStartXDom, X(0), kStartY, X(0), kdY, c.dy,
         kScissorMode, c.scissors.empty() ? 0u : 1u}};
    auto xy = [](i32 x, i32 y) { return static_cast<u32>(y) << 16 | (static_cast<u32>(x) & 0xFFFF); };
    u32 width = 0;
    for (const GlyphStringCase::Glyph& g : c.glyphs) {
      std::vector<u32>& words = glyphs.emplace_back();
      if (!c.scissors.empty()) {
        const std::array<i32, 4>& r = c.scissors[(glyphs.size() - 2) % c.scissors.size()];
        words.insert(words.end(), {kScissorMin, xy(r[0], r[1]), kScissorMax, xy(r[2], r[3])});
      }
      if (g.width && g.width != width) words.insert(words.end(), {kStartXSub, X(static_cast<i32>(g.width))});
      if (g.width) width = g.width;
      const i64 offset = g.offset >= kFromEnd / 2 ? pixels - (g.offset - kFromEnd) : g.offset;
      words.insert(words.end(), {kCount, g.count, kFBPixelOffset, static_cast<u32>(offset), kRender, 0x840u});
      for (u32 w : g.words) words.insert(words.end(), {kBitMaskPattern, w});
      if (g.continue_words.empty()) continue;
      words.insert(words.end(), {g.stray, 0, kContinue, g.continue_count});
      for (u32 w : g.continue_words) words.insert(words.end(), {kBitMaskPattern, w});
    }
    if (run) {
      auto* regs = static_cast<u8*>(MmMapIoSpace(PHYSICAL_ADDRESS{.QuadPart = base}, 0x10000, MmNonCached));
      EXPECT_NE(regs, nullptr);
      // Runs of 24 words: a glyph's pairs now in one run, now across two.
      std::vector<ULONG> w;
      for (const std::vector<u32>& g : glyphs) w.insert(w.end(), g.begin(), g.end());
      for (size_t i = 0; i < w.size(); i += run)
        WRITE_REGISTER_BUFFER_ULONG(reinterpret_cast<PULONG>(regs + kFifoWindow), w.data() + i,
                                    static_cast<ULONG>(std::min<size_t>(run, w.size() - i)));
      MmUnmapIoSpace(regs, 0x10000);
      a.waiting.push_back(chip->raster->Waiting());
    } else {
      for (const std::vector<u32>& g : glyphs) {
        for (size_t i = 0; i < g.size(); i += 2) Pair(g[i], g[i + 1]);
        a.waiting.push_back(chip->raster->Waiting());
      }
    }
    a.pixels.assign(fb, fb + fb_bytes);
    a.fragments = chip->raster->fragments;
    a.renders = chip->raster->renders;
    SetShortcuts(was);
    return a;
  };
  const After plain = draw(false, 0);
  EXPECT_GT(plain.fragments, 0u);
  for (const u32 run : {0u, 24u, GlintChip::kFifoWindowUsable / 4}) {
    SCOPED_TRACE(testing::Message() << "runs of " << run);
    const After fast = draw(true, run);
    EXPECT_EQ(fast.fragments, plain.fragments);
    EXPECT_EQ(fast.renders, plain.renders);
    EXPECT_EQ(fast.waiting, run ? std::vector<bool>{plain.waiting.back()} : plain.waiting);
    EXPECT_TRUE(fast.pixels == plain.pixels);
  }
}

using Glyph = GlyphStringCase::Glyph;
constexpr u32 kRow = 2 * kPitch;  // a string's glyphs 2 lines apart, to see each one's last line

// Glyph words: sparse rows, empty bytes among them.
const std::vector<u32> kW1 = {0x08142241u}, kW2 = {0x0804FF10u, 0x00804020u},
                       kW3 = {0x81422418u, 0x00FF0001u, 0x7E3C1800u}, kW5 = {0x11223344u, 0x80000001u, 0x0F0F0F0Fu,
                                                                              0xF0F0F0F0u, 0x5A5A5A5Au};

// A string for the bit orders, and one for the wider fragments: widths
// changing, a walk ending within a word, one past the frame buffer's end,
// one abandoned and continued.
const std::vector<Glyph> kShortString = {
    {8, 0xFFF, 2 * kRow, kW3}, {0, 5, 2 * kRow + 9, kW2}, {0, 0xFFF, 2 * kRow + 18, kW1}};
const std::vector<Glyph> kDeepString = {{8, 0xFFF, 4 * kPitch + 3, kW2},
                                        {0, 0xFFF, 4 * kPitch + 13, kW1},
                                        {16, 0xFFF, 4 * kPitch + 23, kW3},
                                        {8, 5, 4 * kPitch + 43, kW5},
                                        {0, 0xFFF, kFromEnd + 5 * kPitch - 9, kW3},
                                        {0, 0xFFF, 14 * kPitch + 13, kW1, 3, kW1},
                                        {0, 0xFFF, 14 * kPitch + 23, kW2}};

// Glyphs 8 wide, words of 8 lines with every column set in some line.
const std::vector<u32> kFull = {0xFF8142FFu, 0xC3A51899u}, kCols = {0x0102048Fu, 0xF0402010u, 0x55AA55AAu};
const std::vector<Glyph> kScissorString = {
    {8, 0xFFF, 2 * kPitch, kFull},      {0, 0xFFF, 2 * kPitch + 9, kCols},   {0, 0xFFF, 2 * kPitch + 18, kFull},
    {0, 0xFFF, 2 * kPitch + 27, kW5},   {0, 0xFFF, 2 * kPitch + 36, kFull},  {0, 0xFFF, 2 * kPitch + 45, kCols},
    {0, 0xFFF, 2 * kPitch + 54, kFull}, {0, 0xFFF, 12 * kPitch, kFull},      {0, 0xFFF, 12 * kPitch + 9, kW3},
    {0, 0xFFF, 12 * kPitch + 18, kFull}, {0, 0xFFF, 12 * kPitch + 27, kFull}, {0, 5, 12 * kPitch + 36, kFull},
    {0, 5, 12 * kPitch + 45, kFull},    {0, 0xFFF, 12 * kPitch + 54, kW1},   {0, 0xFFF, 22 * kPitch, kFull},
    {0, 0xFFF, 22 * kPitch + 9, kCols}, {0, 0xFFF, 22 * kPitch + 18, kFull}, {0, 0xFFF, 22 * kPitch + 27, kW2},
    {0, 0xFFF, 22 * kPitch + 36, kFull}, {0, 0xFFF, 22 * kPitch + 45, kFull}, {0, 0xFFF, 22 * kPitch + 54, kCols},
    {0, 0xFFF, 32 * kPitch, kFull},     {0, 0xFFF, 32 * kPitch + 9, kW5},    {0, 0xFFF, 32 * kPitch + 18, kFull}};
// Glyphs taller than the memo's first words (16 lines), under rectangles
// that end, start or lie within their lines past the 16th: the words kept
// cut in the memo and the words cut one by one after them.
const std::vector<Glyph> kTallScissorString = {
    {8, 0xFFF, 2 * kPitch, kW5},       {0, 0xFFF, 2 * kPitch + 9, kW5},    {0, 0xFFF, 2 * kPitch + 18, kW5},
    {0, 0xFFF, 2 * kPitch + 27, kW5},  {0, 0xFFF, 2 * kPitch + 36, kW5},   {0, 0xFFF, 2 * kPitch + 45, kW5},
    {0, 0xFFF, 2 * kPitch + 54, kW5},  {0, 0xFFF, 32 * kPitch, kW5},       {0, 0xFFF, 32 * kPitch + 9, kW5},
    {0, 0xFFF, 32 * kPitch + 18, kW5}, {0, 0xFFF, 32 * kPitch + 27, kW5},  {0, 0xFFF, 32 * kPitch + 36, kW5}};
const std::vector<std::array<i32, 4>> kTallScissors = {{0, 0, 5, 18}, {0, 0, 5, 18}, {1, 14, 7, 19}, {1, 14, 7, 19},
                                                       {0, 17, 8, 30}, {0, 17, 8, 30}, {2, 15, 6, 17}, {2, 15, 6, 17},
                                                       {0, 0, 8, 20}, {0, 0, 8, 20}, {0, 3, 8, 16}, {0, 3, 8, 16}};
// Glyphs of more words than the kept span draws at once (127, 508 lines),
// of as many, and ending within them: n words, no two alike, a column set
// on every line.
std::vector<u32> TallWords(u32 n) {
  std::vector<u32> w(n);
  for (u32 i = 0; i < n; ++i) w[i] = (0x9E3779B9u * (i + 1) ^ (i << 5)) | 0x10101010u;
  return w;
}
const std::vector<Glyph> kVeryTallString = {
    {8, 0xFFF, 2 * kPitch, TallWords(150)},      {0, 0xFFF, 2 * kPitch + 9, TallWords(150)},
    {0, 509, 2 * kPitch + 18, TallWords(130)},   {0, 508, 2 * kPitch + 27, TallWords(128)},
    {0, 508, 2 * kPitch + 36, TallWords(127)},   {0, 507, 2 * kPitch + 45, TallWords(128)},
    {0, 507, 2 * kPitch + 54, TallWords(127)},   {0, 0xFFF, 2 * kPitch + 63 - 8, TallWords(127)}};
// Glyphs whose lines lie on one line, and a line apart going up.
const std::vector<Glyph> kSteppedString = {{8, 0xFFF, 2 * kPitch, kW3}, {0, 0xFFF, 2 * kPitch + 9, kW2},
                                           {0, 6, 2 * kPitch + 18, kW5}, {0, 6, 2 * kPitch + 27, kW5},
                                           {0, 0xFFF, 2 * kPitch + 36, kW1}};
const std::vector<std::array<i32, 4>> kScissors = {
    {0, 0, 5, 6},   {0, 0, 5, 6},   {0, 0, 8, 8},    {0, 0, 5, 6},   {0, 0, 3, 7},    {0, 0, 5, 6},
    {3, 0, 8, 8},   {3, 0, 8, 8},   {0, 2, 8, 8},    {0, 2, 8, 8},   {0, 0, 8, 5},    {0, 0, 8, 5},
    {2, 3, 6, 6},   {2, 3, 6, 6},   {9, 0, 20, 8},   {9, 0, 20, 8},  {0, -6, 8, -1},  {0, -6, 8, -1},
    {4, 4, 4, 4},   {4, 4, 4, 4},   {-4, -4, 40, 40}, {-4, -4, 40, 40}, {0, 0, 5, 6}, {0, 1, 7, 11}};

INSTANTIATE_TEST_SUITE_P(
    Strings, GlyphStrings,
    ::testing::Values(
        // Widths 8 (a line a byte) and others, changing between glyphs and
        // back; glyphs of 1, 2, 3 and 5 words.
        GlyphStringCase{"widths", 1, 0x181,
                        {{8, 0xFFF, 4 * kPitch + 3, kW2},
                         {0, 0xFFF, 4 * kPitch + 13, kW1},
                         {16, 0xFFF, 4 * kPitch + 23, kW3},
                         {8, 0xFFF, 4 * kPitch + 43, kW5},
                         {1, 0xFFF, 4 * kPitch + 53, kW1},
                         {32, 0xFFF, 24 * kPitch + 3, kW5},
                         {8, 0xFFF, 24 * kPitch + 43, kW3},
                         {40, 0xFFF, 34 * kPitch + 3, kW5},
                         {8, 0xFFF, 34 * kPitch + 50, kW1},
                         {0, 0xFFF, 34 * kPitch + 58, kW2}}},
        // Walks of 1 to 9 lines, each twice (the second on the first one's
        // kept span), the words past their end dropped, a count of 0, and
        // continues after walks that ended.
        GlyphStringCase{"heights", 1, 0x181,
                        {{8, 1, 2 * kPitch, kW2},
                         {0, 1, 2 * kPitch + 9, kW1, 2, kW1},
                         {0, 1, 2 * kPitch + 18, kW2},
                         {0, 2, 2 * kPitch + 27, kW2},
                         {0, 2, 2 * kPitch + 36, kW2},
                         {0, 3, 2 * kPitch + 45, kW3},
                         {0, 3, 2 * kPitch + 54, kW1, 1, kW1},
                         {0, 4, 8 * kPitch, kW2},
                         {0, 4, 8 * kPitch + 9, kW1},
                         {0, 5, 8 * kPitch + 18, kW2},
                         {0, 5, 8 * kPitch + 27, kW2, 2, kW1},
                         {0, 7, 8 * kPitch + 36, kW3},
                         {0, 7, 8 * kPitch + 45, kW1},
                         {0, 8, 8 * kPitch + 54, kW3},
                         {0, 8, 18 * kPitch, kW2, 3, kW1},
                         {0, 9, 18 * kPitch + 9, kW5},
                         {0, 9, 18 * kPitch + 18, kW3, 2, kW1},
                         {0, 9, 18 * kPitch + 27, kW2},
                         {0, 0, 18 * kPitch + 36, kW1},
                         {0, 0, 18 * kPitch + 45, kW1},
                         {0, 5, 28 * kPitch, kW1},
                         {0, 5, 28 * kPitch + 9, kW1},
                         {0, 12, 28 * kPitch + 18, kW3},
                         {0, 12, 28 * kPitch + 27, kW3},
                         {0, 12, 28 * kPitch + 36, kW5},
                         {0, 10, 28 * kPitch + 45, kW3},
                         {0, 10, 28 * kPitch + 54, kW3},
                         {0, 10, 44 * kPitch, kW2, 4, kW1}}},
        // The same offset again, offsets taken in turn, a glyph a line on.
        GlyphStringCase{"repeated_offsets", 1, 0x001,
                        {{8, 0xFFF, 3 * kRow, kW2},
                         {0, 0xFFF, 3 * kRow, kW1},
                         {0, 0xFFF, 3 * kRow + 9, kW2},
                         {0, 0xFFF, 3 * kRow, kW3},
                         {0, 0xFFF, 3 * kRow + 9, kW1},
                         {0, 0xFFF, 3 * kRow + kPitch, kW2}}},
        // Glyphs whose first line lies before the frame buffer, whose lines
        // run past its end (the walk's straight lines ending within a word
        // or after it), then back within it.
        GlyphStringCase{"near_the_ends", 1, 0x181,
                        {{8, 0xFFF, 8 * kPitch, kW2},
                         {0, 0xFFF, kFromEnd + 6 * kPitch, kW2},
                         {0, 0xFFF, kFromEnd + 5 * kPitch - 9, kW3},
                         {0, 0xFFF, kFromEnd + 4 * kPitch + 20, kW5},
                         {0, 0xFFF, kFromEnd + 3 * kPitch + 30, kW2},
                         {0, 0xFFF, kFromEnd + 7 * kPitch + 40, kW5},
                         {0, 6, kFromEnd + 6 * kPitch + 50, kW2},
                         {0, 0xFFF, -2 * i64(kPitch) + 3, kW3},
                         {0, 0xFFF, -i64(kPitch) - 4, kW2},
                         {0, 0xFFF, 8 * kPitch + 20, kW2},
                         {0, 0xFFF, kFromEnd + 5 * kPitch - 9, kW3}}},
        // Walks abandoned within a glyph or before its first word, by a
        // register of the kept set-up or by one outside it (the glyph's
        // render then the set-up kept), and a continue that goes on from
        // where the words left them.
        GlyphStringCase{"abandoned", 1, 0x181,
                        {{8, 0xFFF, 4 * kPitch + 3, kW2},
                         {0, 0xFFF, 4 * kPitch + 13, kW1, 3, kW1},
                         {0, 0xFFF, 4 * kPitch + 23, {}, 5, kW2},
                         {0, 0xFFF, 4 * kPitch + 33, kW1, 0xFFF, kW2},
                         {0, 0xFFF, 4 * kPitch + 43, kW2},
                         {0, 6, 14 * kPitch + 3, kW1, 2, kW2},
                         {0, 0xFFF, 14 * kPitch + 13, kW3},
                         {0, 0xFFF, 14 * kPitch + 23, kW3},
                         {0, 0xFFF, 14 * kPitch + 33, {}, 5, kW2, kScissorMin},
                         {0, 0xFFF, 14 * kPitch + 43, kW2},
                         {0, 0xFFF, 24 * kPitch + 3, kW1, 3, kW1, kScissorMin},
                         {0, 0xFFF, 24 * kPitch + 13, kW1},
                         {0, 0xFFF, 24 * kPitch + 23, kW2, 0xFFF, kW3, kScissorMin},
                         {0, 0xFFF, 24 * kPitch + 33, kW2},
                         {0, 6, 24 * kPitch + 43, kW2, 4, kW1, kScissorMin},
                         {0, 6, 34 * kPitch + 3, kW1},
                         {0, 6, 34 * kPitch + 13, {}, 2, kW1, kScissorMin}}},
        // Other bit orders: bytes swapped in the halves, halves swapped,
        // inverted.
        GlyphStringCase{"swapped_in_halves", 1, 0x081, kShortString},
        GlyphStringCase{"halves_swapped", 1, 0x100, kShortString},
        GlyphStringCase{"inverted", 1, 0x183, kShortString},
        // 16 and 32 bpp.
        GlyphStringCase{"16bpp", 2, 0x181, kDeepString},
        GlyphStringCase{"32bpp", 4, 0x181, kDeepString},
        // Under a scissor that the clipped text path moves with every glyph
        // (the kept span's cut, 8 lines a glyph, bits set in every column):
        // within the glyph (cutting the columns past x1 and the lines past
        // y1), the same again and changed between glyphs, cutting each side,
        // outside it, empty, holding all of it; at each depth and bit order.
        GlyphStringCase{"scissor_8bpp", 1, 0x181, kScissorString, kScissors},
        GlyphStringCase{"scissor_8bpp_lsb_first", 1, 0x001, kScissorString, kScissors},
        GlyphStringCase{"scissor_16bpp", 2, 0x181, kScissorString, kScissors},
        GlyphStringCase{"scissor_16bpp_lsb_first", 2, 0x001, kScissorString, kScissors},
        GlyphStringCase{"scissor_32bpp", 4, 0x181, kScissorString, kScissors},
        GlyphStringCase{"scissor_32bpp_lsb_first", 4, 0x001, kScissorString, kScissors},
        GlyphStringCase{"tall_scissor_8bpp", 1, 0x181, kTallScissorString, kTallScissors},
        GlyphStringCase{"tall_scissor_32bpp_lsb_first", 4, 0x001, kTallScissorString, kTallScissors},
        // Glyphs of hundreds of lines, the kept span's words and those after
        // them, at each depth and bit order.
        GlyphStringCase{"very_tall_8bpp", 1, 0x181, kVeryTallString},
        GlyphStringCase{"very_tall_8bpp_lsb_first_inverted", 1, 0x003, kVeryTallString},
        GlyphStringCase{"very_tall_16bpp", 2, 0x101, kVeryTallString},
        GlyphStringCase{"very_tall_32bpp", 4, 0x081, kVeryTallString},
        // Lines that do not step (each line on the last one's fragments),
        // and lines a line apart going up from the glyph's first.
        GlyphStringCase{"lines_on_one_line_8bpp", 1, 0x181, kSteppedString, {}, 0},
        GlyphStringCase{"lines_on_one_line_32bpp", 4, 0x181, kSteppedString, {}, 0},
        GlyphStringCase{"lines_going_up_8bpp", 1, 0x181,
                        {{8, 0xFFF, 40 * kPitch, kW3}, {0, 0xFFF, 40 * kPitch + 9, kW5}, {0, 6, 40 * kPitch + 18, kW5},
                         {0, 0xFFF, 40 * kPitch + 27, kW5}},
                        {},
                        0xFFFF0000u}),
    [](const auto& info) { return std::string(info.param.name); });

// FIFO-window words stored one by one and as one run of stores leave the
// same chip behind: pixels, both chips' logs, the output FIFO, the window
// overruns, the DMA model's record of the window words and the clock. One
// run holds a bit-mask primitive, a Sync (a tag that does more than go on),
// a colour that ends nothing and runs past the window's usable end; the
// others, within the window, a string of glyphs and host colours fed to a
// waiting walk, a plain fill and a bit-mask walk from right to left (the
// rasteriser's walk and data words, which the run hands straight to it).
TEST_F(GlintRasterTest, WindowWordsAsARunAreTheWordsOneByOne) {
  const KeepWindowRecord keep;  // the run and the words one by one compare their records
  const struct {
    const char* name;
    u32 from;  // byte offset in the window of the first word
    std::vector<u32> words;
  } cases[] = {
      {"sync_past_the_end", 0xFC0 - 16 * 4,
       {kRasterizerMode, 0,  kColor, 5, kFBPixelOffset, 0,
        0x00D58000, X(1), X(13), X(0), 4, 0x840u,           // a 12 x 4 bit-mask rectangle
        (1u << 16) | kBitMaskPattern, 0xA5C3F00Fu, 0x3C5A96E1u,
        kSync, 0,  kColor, 7,  kFBPixelOffset, 64,
        0x00D58000, X(0), X(8), X(0), 1, 0x840u, kBitMaskPattern, 0xFFu}},
      {"syncs_in_the_run_filtered", 0x200,
       {kFilterMode, 0xC00, kRasterizerMode, 0, kColor, 9, kFBPixelOffset, 0,
        0x00D58000, X(0), X(8), X(0), 2, 0x840u, kBitMaskPattern, 0x81u,  // half a walk, then a Sync
        kSync, 0x11, kBitMaskPattern, 0x3Cu, kSync, 0x22, kFBPixelOffset, 2 * kPitch,
        0x00D58000, X(2), X(10), X(0), 1, 0x840u, kBitMaskPattern, 0xF0u, kSync, 0x33}},
      // A string as the register variant of the driver's text sends it:
      // the set-up while no walk waits (after one that did), a glyph's
      // bit-mask pairs in a row (its walk 8 pixels wide, then 12), one walk
      // ending within them (the words past its end dropped), pairs after a
      // hold of bit-mask words and a bit-mask pair while no walk waits.
      {"glyph_pairs", 0x300,
       {kRasterizerMode, 0, kFBPixelOffset, 0, 0x00D58000, X(0), X(8), X(0), 0xFFF, 0x840u,
        kBitMaskPattern, 0x81u, kFBPixelOffset, 0, kStartXDom, 0, kStartY, 0, kCount, 0xFFF, kColor, 9,
        kStartXSub, X(8), kFBPixelOffset, 1, kRender, 0x840u,
        kBitMaskPattern, 0x0F0F0F0Fu, kBitMaskPattern, 0x3CC3A55Au, kBitMaskPattern, 0xFF0000FFu,
        kCount, 5, kFBPixelOffset, 20, kRender, 0x840u,
        kBitMaskPattern, 0x18244281u, kBitMaskPattern, 0xC3C3C3C3u, kBitMaskPattern, 0xFFFFFFFFu,
        kStartXSub, X(12), kCount, 3, kFBPixelOffset, 40, kRender, 0x840u,
        kBitMaskPattern, 0x0F0F0F0Fu, kBitMaskPattern, 0x3CC3A55Au, kBitMaskPattern, 0x77777777u,
        kStartXSub, X(8), kCount, 0xFFF, kFBPixelOffset, 4 * kPitch + 30, kRender, 0x840u,
        (1u << 16) | kBitMaskPattern, 0x11111111u, 0x22222222u, kBitMaskPattern, 0x44444444u,
        kBitMaskPattern, 0x88888888u,
        kStartXDom, X(2), kColor, 4, kBitMaskPattern, 0x5u, kBitMaskPattern, 0x6u}},
      {"walk_and_data_words", 0x100,
       {kRasterizerMode, 0, kFBPixelOffset, 0,
        0x00D58000, X(2), X(6), X(1), 1, 0x1040u,           // 4 host colours on line 1
        (3u << 16) | kColor, 0x11, 0x22, 0x33, 0x44, kColor, 0x55,
        kColor, 6, 0x00D58000, X(0), X(3), X(2), 1, 0x40u,  // a 3 x 1 fill on line 2
        kFBPixelOffset, 1, 0x00D58000, X(9), X(1), X(0), 2, 0x840u,
        kBitMaskPattern, 0x0000A5F0u}},
  };
  struct After {
    std::vector<u8> pixels;
    std::vector<std::pair<u32, u32>> log, front_log;
    std::vector<u32> window;
    size_t output = 0;
    u64 overruns = 0, time = 0;
  };
  // The glyphs' rows at 8 bpp a line at once and (the knob off) bit by bit.
  for (const bool masked : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (masked ? "" : " bit by bit"));
      auto run = [&](bool as_run) {
        chip = nullptr;
        Load("default.json");
        chip->raster->masked_rows = masked;
        Mode(1);
        GlintChip* front = model->chips[0];
        EXPECT_TRUE(front->IsFrontEnd());
        auto* regs = static_cast<u8*>(MmMapIoSpace(PHYSICAL_ADDRESS{.QuadPart = base}, 0x10000, MmNonCached));
        EXPECT_NE(regs, nullptr);
        auto* at = reinterpret_cast<PULONG>(regs + kFifoWindow + c.from);
        std::vector<ULONG> w(c.words.begin(), c.words.end());
        const u64 t0 = Now(), overruns = front->fifo_window_overruns;
        EXPECT_TRUE(front->keep_window_words);
        front->window_words.clear();
        if (as_run)
          WRITE_REGISTER_BUFFER_ULONG(at, w.data(), static_cast<ULONG>(w.size()));
        else
          for (size_t i = 0; i < w.size(); ++i) WRITE_REGISTER_ULONG(at + i, w[i]);
        After a;
        a.pixels.assign(fb, fb + 16 * kPitch);
        for (const auto& e : chip->tag_log.Entries()) a.log.push_back({e.tag, e.value});
        for (const auto& e : front->tag_log.Entries()) a.front_log.push_back({e.tag, e.value});
        a.window.assign(front->window_words.begin(), front->window_words.end());
        a.output = chip->output_fifo.size();
        a.overruns = front->fifo_window_overruns - overruns;
        a.time = Now() - t0;
        return a;
      };
      const After one = run(false), all = run(true);
      EXPECT_EQ(one.time, c.words.size() * kRegisterAccessNs);
      EXPECT_EQ(one.overruns > 0, c.from + 4 * c.words.size() > 0xFC0);
      EXPECT_NE(one.pixels, std::vector<u8>(16 * kPitch, 0));
      EXPECT_EQ(all.pixels, one.pixels);
      EXPECT_EQ(all.log, one.log);
      EXPECT_EQ(all.front_log, one.front_log);
      EXPECT_EQ(one.window, c.words);
      EXPECT_EQ(all.window, one.window);
      EXPECT_EQ(all.output, one.output);
      EXPECT_EQ(all.overruns, one.overruns);
      EXPECT_EQ(all.time, one.time);
    }
  }
}

// A string's set-up pairs, which a run of window stores logs and stores
// from locals, leave the chips as the same words one by one: across the
// end of the front end's ring, and while either log keeps its entries
// apart (a capture), when the words go by the shared log word by word.
TEST_F(GlintRasterTest, SetUpPairsAsARunAreThePairsOneByOne) {
  const struct {
    const char* name;
    bool ring_end;  // direct stores first, up to 3 entries before the ring's end
    bool capture_front, capture_chip;
  } cases[] = {
      {"across_the_ring_end", true, false, false},
      {"front_captures", false, true, false},
      {"chip_captures", false, false, true},
  };
  const std::vector<ULONG> words{kFBPixelOffset, 0,     kStartXDom,      0,           kStartY,         0,
                                 kCount,         0xFFF, kColor,          9,           kStartXSub,      X(8),
                                 kFBPixelOffset, 64,    kRender,         0x840u,      kBitMaskPattern, 0xF0F0F0F0u,
                                 kBitMaskPattern, 0x0F0F0F0Fu, kFBPixelOffset, 3 * kPitch, kdY, 0x10000};
  using Log = std::vector<std::pair<u32, u32>>;
  struct After {
    std::vector<u8> pixels;
    Log log, front_log, captured, front_captured;
    u64 total = 0, front_total = 0, time = 0;
    u32 regs[4] = {};
  };
  auto entries = [](const auto& v) {
    Log l;
    for (const auto& e : v) l.push_back({e.tag, e.value});
    return l;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = [&](bool as_run) {
      chip = nullptr;
      Load("default.json");
      Mode(1);
      GlintChip* front = model->chips[0];
      EXPECT_TRUE(front->IsFrontEnd());
      if (c.ring_end)
        while ((front->tag_log.Total() + 3) % GlintTagLog::kLimit) Tag(kFBSourceOffset, 1);
      if (c.capture_front) front->tag_log.Capture(6);
      if (c.capture_chip) chip->tag_log.Capture(6);
      auto* regs = static_cast<u8*>(MmMapIoSpace(PHYSICAL_ADDRESS{.QuadPart = base}, 0x10000, MmNonCached));
      EXPECT_NE(regs, nullptr);
      auto* at = reinterpret_cast<PULONG>(regs + kFifoWindow + 0x400);
      std::vector<ULONG> w = words;
      const u64 t0 = Now();
      if (as_run)
        WRITE_REGISTER_BUFFER_ULONG(at, w.data(), static_cast<ULONG>(w.size()));
      else
        for (size_t i = 0; i < w.size(); ++i) WRITE_REGISTER_ULONG(at + i, w[i]);
      After a;
      a.time = Now() - t0;
      a.pixels.assign(fb, fb + 16 * kPitch);
      a.log = entries(chip->tag_log.Entries());
      a.front_log = entries(front->tag_log.Entries());
      a.captured = entries(chip->tag_log.Captured());
      a.front_captured = entries(front->tag_log.Captured());
      a.total = chip->tag_log.Total();
      a.front_total = front->tag_log.Total();
      const u32 tags[] = {kStartXSub, kCount, kFBPixelOffset, kdY};
      for (u32 i = 0; i < 4; ++i) a.regs[i] = chip->Peek(CoreOffset(tags[i]), 4);
      return a;
    };
    const After one = run(false), all = run(true);
    EXPECT_EQ(one.front_total, all.front_total);
    EXPECT_EQ(one.front_total >= GlintTagLog::kLimit, c.ring_end);
    EXPECT_EQ(all.total, one.total);
    EXPECT_EQ(all.log, one.log);
    EXPECT_EQ(all.front_log, one.front_log);
    EXPECT_EQ(all.captured, one.captured);
    EXPECT_EQ(all.front_captured, one.front_captured);
    EXPECT_EQ(one.captured.size() + one.front_captured.size(), c.capture_front || c.capture_chip ? 6u : 0u);
    EXPECT_NE(one.pixels, std::vector<u8>(16 * kPitch, 0));
    EXPECT_EQ(all.pixels, one.pixels);
    EXPECT_EQ(all.time, one.time);
    EXPECT_EQ(one.regs[3], 0x10000u);
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(all.regs[i], one.regs[i]) << i;
  }
}

// A Sync between the bit-mask words of a glyph ends its walk (the clipped
// text path sends one after every glyph): the word after it draws nothing,
// whether the words come one by one or as one run of window stores; with
// nothing between them both words draw.
TEST_F(GlintRasterTest, ASyncEndsTheWaitingWalk) {
  const struct {
    const char* name;
    bool sync, as_run;
    const char* want;
  } cases[] = {
      {"words_one_by_one", false, false, "########\n#......#\n#......#\n########\n"
                                         "########\n#......#\n#......#\n########\n"},
      {"words_as_a_run", false, true, "########\n#......#\n#......#\n########\n"
                                      "########\n#......#\n#......#\n########\n"},
      {"sync_one_by_one", true, false, "########\n#......#\n#......#\n########\n"
                                       "........\n........\n........\n........\n"},
      {"sync_in_a_run", true, true, "########\n#......#\n#......#\n########\n"
                                    "........\n........\n........\n........\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    chip = nullptr;
    Load("default.json");
    Mode(1);
    ASSERT_TRUE(model->chips[0]->IsFrontEnd());
    std::vector<ULONG> w{kRasterizerMode, 0x181, kColor, 3, 0x00D58000, X(0), X(8), X(0), 8, 0x840,
                         kBitMaskPattern, 0xFF8181FF};
    if (c.sync) w.insert(w.end(), {kSync, 0});
    w.insert(w.end(), {kBitMaskPattern, 0xFF8181FF});
    auto* regs = static_cast<u8*>(MmMapIoSpace(PHYSICAL_ADDRESS{.QuadPart = base}, 0x10000, MmNonCached));
    ASSERT_NE(regs, nullptr);
    auto* at = reinterpret_cast<PULONG>(regs + kFifoWindow);
    if (c.as_run)
      WRITE_REGISTER_BUFFER_ULONG(at, w.data(), static_cast<ULONG>(w.size()));
    else
      for (size_t i = 0; i < w.size(); ++i) WRITE_REGISTER_ULONG(at + i, w[i]);
    MmUnmapIoSpace(regs, 0x10000);
    EXPECT_EQ(Picture(8, 8), c.want);
  }
}

// The 300SX text path: exactly cx bits per row, bit 31 first, the bits of a
// word running on into the next rows; the tail of the last word is dropped.
TEST_F(GlintRasterTest, Sx300GlyphBitStream) {
  Load("sx300.json");
  Mode(1);
  Fifo({kRasterizerMode, 0x001, kColor, 3});
  Rect(2, 1, 7, 4, 0x840);  // 5 x 3
  // rows 10001 01110 11011, then a tail of ones that must not show
  Fifo({kBitMaskPattern, 0b10001'01110'11011'11111111111111111u});
  EXPECT_FALSE(chip->raster->Waiting());
  EXPECT_EQ(Picture(8, 5),
            "........\n"
            "..#...#.\n"
            "...###..\n"
            "..##.##.\n"
            "........\n");
}

struct RowsCase {
  const char* name;
  i32 left, right;     // the two edges' x: right < left draws right to left
  u32 lines;           // Count
  u32 words;           // bit-mask words sent
  u32 raster_mode;     // bit order
  i32 offset;          // pixel offset; kNearEnd: the last lines lie past the frame buffer
  i32 scissor[4];      // x0, y0, x1, y1 (max exclusive); all 0: no scissor
  bool lanes;          // the fast-fill colour's byte lanes, else a constant colour
  u32 bytes = 1;       // per pixel
  bool masked = true;  // the raster's masked_rows knob (off: the general path)
};
constexpr i32 kNearEnd = -1000000;

class BitMaskRows : public GlintRasterTest, public ::testing::WithParamInterface<RowsCase> {};

// The fragments of a bit-mask rectangle whatever its width, bit order,
// place, scissor and depth: every bit, in span order across lines and words, is the
// fragment at its place, written only within the frame buffer and the
// scissor, and the bits past the walk's last line are dropped. Widths of
// whole bytes, right or left of the frame buffer's ends and the scissor's
// edges, cover the walk a byte of bits at a time and its way in and out.
TEST_P(BitMaskRows, EveryBitIsItsFragment) {
  const RowsCase& c = GetParam();
  Load("default.json");
  Mode(c.bytes);
  chip->raster->masked_rows = c.masked;
  const i64 fb_pixels = M().Glint()->frame_buffer->installed() / c.bytes;
  const i32 offset = c.offset == kNearEnd ? static_cast<i32>(fb_pixels - 3 * kPitch + 4) : c.offset;
  const bool scissor = c.scissor[2] != 0;
  constexpr u32 kLanes = 0x44332211;
  const u32 colour = 0xA1B2C35A & Mask();
  // The fast-fill word's lanes at a pixel.
  auto lanes = [&](i64 at) {
    u32 v = 0;
    for (u32 j = 0; j < c.bytes; ++j) v |= ((kLanes >> (8 * ((at * c.bytes + j) & 3))) & 0xFF) << (8 * j);
    return v;
  };
  Fifo({kRasterizerMode, c.raster_mode, kColor, colour, kFastFillSelect, 1, kFastFillColor, kLanes});
  if (scissor)
    Fifo({0x00078030, 1, static_cast<u32>(c.scissor[1]) << 16 | static_cast<u32>(c.scissor[0]),
          static_cast<u32>(c.scissor[3]) << 16 | static_cast<u32>(c.scissor[2])});
  Pair(kFBPixelOffset, static_cast<u32>(offset));
  Fifo({0x00D58000, X(c.left), X(c.right), X(0), c.lines, c.lanes ? 0x40848u : 0x840u});
  std::vector<u32> words(c.words);
  u32 seed = 12345;
  for (u32& w : words) {  // sparse, with empty bytes
    seed = seed * 1103515245u + 12345u;
    const u32 a = seed;
    seed = seed * 1103515245u + 12345u;
    w = a & seed & 0xFF00FFFFu;
  }
  // What each bit draws, from the bit order's rules.
  const bool forward = c.left <= c.right;
  const u32 width = static_cast<u32>(forward ? c.right - c.left : c.left - c.right);
  std::vector<std::pair<i64, u32>> want;
  for (u32 k = 0; k < width * c.lines && k < 32 * c.words; ++k) {
    u32 w = words[k / 32];
    if (c.raster_mode & 0x80) w = ((w & 0x00FF00FFu) << 8) | ((w >> 8) & 0x00FF00FFu);
    if (c.raster_mode & 0x100) w = (w << 16) | (w >> 16);
    if (c.raster_mode & 2) w = ~w;
    const u32 bit = (c.raster_mode & 1) ? 31 - k % 32 : k % 32;
    if (!((w >> bit) & 1)) continue;
    const i32 y = static_cast<i32>(k / width), p = static_cast<i32>(k % width);
    const i32 x = forward ? c.left + p : c.left - 1 - p;
    if (scissor && (x < c.scissor[0] || x >= c.scissor[2] || y < c.scissor[1] || y >= c.scissor[3])) continue;
    const i64 at = offset + i64(y) * kPitch + x;
    if (at < 0 || at >= fb_pixels) continue;
    want.emplace_back(at, c.lanes ? lanes(at) : colour);
  }
  // Every pixel of the lines the walk covers, and one line either side,
  // starts as a background that the clear bits keep.
  const i64 first = offset - i64(kPitch);
  constexpr u8 kBackground = 0x5C;
  const u32 background = 0x5C5C5C5Cu & Mask();
  std::vector<u32> expect(static_cast<size_t>(kPitch) * (c.lines + 2), background);
  for (size_t i = 0; i < expect.size(); ++i)
    if (const i64 at = first + static_cast<i64>(i); at >= 0 && at < fb_pixels)
      std::memset(fb + at * c.bytes, kBackground, c.bytes);
  const u64 before = chip->raster->fragments;
  for (u32 w : words) Tag(kBitMaskPattern, w);
  EXPECT_EQ(chip->raster->Waiting(), 32 * c.words < width * c.lines);
  EXPECT_EQ(chip->raster->fragments - before, want.size());
  for (const auto& [at, v] : want) expect[static_cast<size_t>(at - first)] = v;
  for (size_t i = 0; i < expect.size(); ++i) {
    const i64 at = first + static_cast<i64>(i);
    u32 v = 0;
    if (at >= 0 && at < fb_pixels) {
      std::memcpy(&v, fb + at * c.bytes, c.bytes);
      ASSERT_EQ(v, expect[i]) << "pixel index " << at;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Walks, BitMaskRows,
    ::testing::Values(RowsCase{"w8_waiting", 3, 11, 0xFFF, 3, 0x181, 100, {}, false},
                      RowsCase{"w8_ends_in_a_word", 3, 11, 5, 2, 0x181, 100, {}, false},
                      RowsCase{"w8_ends_on_a_word", 0, 8, 8, 2, 0x001, 64, {}, false},
                      RowsCase{"w16_msb_first", 5, 21, 7, 4, 0x001, 40, {}, false},
                      RowsCase{"w24_lsb_first", 1, 25, 6, 5, 0x000, 0, {}, false},
                      RowsCase{"w40_inverted", 2, 42, 4, 5, 0x183, 0, {}, false},
                      RowsCase{"w8_swapped_in_halves", 3, 11, 6, 2, 0x081, 0, {}, false},
                      RowsCase{"w16_halves_swapped", 3, 19, 6, 3, 0x101, 0, {}, false},
                      RowsCase{"w24_lsb_first_swapped", 3, 27, 6, 5, 0x080, 0, {}, false},
                      RowsCase{"w12_not_bytes", 0, 12, 9, 4, 0x181, 0, {}, false},
                      RowsCase{"w8_lanes", 1, 9, 9, 3, 0x181, 1, {}, true},
                      RowsCase{"w16_lanes", 3, 19, 5, 3, 0x000, 2, {}, true},
                      RowsCase{"w16_scissor_around", 4, 20, 6, 3, 0x181, 0, {4, 0, 20, 6}, false},
                      RowsCase{"w16_scissor_cuts_x", 4, 20, 6, 3, 0x181, 0, {6, 0, 30, 6}, false},
                      RowsCase{"w8_scissor_cuts_first_lines", 4, 12, 8, 2, 0x181, 0, {0, 1, 60, 8}, false},
                      RowsCase{"w8_scissor_cuts_last_lines", 4, 12, 8, 2, 0x181, 0, {0, 0, 60, 5}, false},
                      // A word's four lines (of 8 fragments) end or start
                      // on a scissor edge, or lose their last line.
                      RowsCase{"w8_scissor_ends_on_a_word", 4, 12, 8, 2, 0x181, 0, {0, 0, 60, 4}, false},
                      RowsCase{"w8_scissor_starts_on_a_word", 4, 12, 8, 2, 0x181, 0, {0, 4, 60, 8}, false},
                      RowsCase{"w8_scissor_cuts_a_words_last_line", 4, 12, 8, 2, 0x181, 0, {0, 0, 60, 3}, false},
                      RowsCase{"w8_scissor_within_lines_and_x", 4, 12, 8, 2, 0x181, 0, {5, 2, 9, 6}, false},
                      RowsCase{"w8_before_start", 3, 11, 8, 2, 0x181, -3 * 64 + 10, {}, false},
                      RowsCase{"w24_before_start", 3, 27, 8, 6, 0x000, -2 * 64 - 1, {}, false},
                      RowsCase{"w8_past_end", 3, 11, 6, 2, 0x181, kNearEnd, {}, false},
                      RowsCase{"w16_right_to_left", 20, 4, 6, 3, 0x181, 0, {}, false},
                      RowsCase{"w8_16bpp", 3, 11, 0xFFF, 3, 0x181, 100, {}, false, 2},
                      RowsCase{"w16_16bpp_lanes", 1, 17, 5, 3, 0x001, 3, {}, true, 2},
                      RowsCase{"w24_32bpp", 2, 26, 6, 5, 0x000, 0, {2, 0, 26, 6}, false, 4},
                      RowsCase{"w8_32bpp_lanes_ends", 0, 8, 5, 2, 0x181, 64, {}, true, 4},
                      RowsCase{"w8_32bpp_past_end", 3, 11, 6, 2, 0x181, kNearEnd, {}, false, 4},
                      // The general path of the same rows at 8 bpp.
                      RowsCase{"w8_waiting_general", 3, 11, 0xFFF, 3, 0x181, 100, {}, false, 1, false},
                      RowsCase{"w16_msb_first_general", 5, 21, 7, 4, 0x001, 40, {}, false, 1, false},
                      RowsCase{"w24_lsb_first_general", 1, 25, 6, 5, 0x000, 0, {}, false, 1, false},
                      RowsCase{"w8_scissor_cuts_first_lines_general", 4, 12, 8, 2, 0x181, 0, {0, 1, 60, 8}, false, 1,
                               false}),
    [](const auto& info) { return std::string(info.param.name); });

// A continue goes on from the line where the bit-mask words left the walk.
TEST_F(GlintRasterTest, ContinueAfterBitMaskLines) {
  Load("default.json");
  Mode(1);
  Fifo({kRasterizerMode, 0, kColor, 9});
  Rect(2, 0, 10, 0xFFF, 0x840);
  Fifo({(1u << 16) | kBitMaskPattern, 0x01010101, 0x80808080});  // lines 0-3 at x 2, lines 4-7 at x 9
  Fifo({kContinue, 2, kBitMaskPattern, 0xFFFF1842});              // lines 8 and 9, the rest dropped
  EXPECT_FALSE(chip->raster->Waiting());
  EXPECT_EQ(Picture(12, 11),
            "..#.........\n"
            "..#.........\n"
            "..#.........\n"
            "..#.........\n"
            ".........#..\n"
            ".........#..\n"
            ".........#..\n"
            ".........#..\n"
            "...#....#...\n"
            ".....##.....\n"
            "............\n");
}

// ---- Frame-buffer address ---------------------------------------------------------------------

struct PitchCase {
  const char* file;
  u32 read_mode, pitch;
};

class Pitches : public GlintRasterTest, public ::testing::WithParamInterface<PitchCase> {};

// The pitch is the sum of the partial products (the MX has a fourth), and a
// pixel lies at pixel offset + y x pitch + x.
TEST_P(Pitches, PartialProducts) {
  const PitchCase& c = GetParam();
  Load(c.file);
  Mode(1);
  Pair(kFBReadMode, c.read_mode);
  EXPECT_EQ(chip->raster->Pitch(), c.pitch);
  Fifo({kFBPixelOffset, 3, kColor, 0x44});
  Rect(1, 2, 2, 3, 0x40);
  EXPECT_EQ(fb[3 + 2 * c.pitch + 1], 0x44);
  EXPECT_EQ(chip->raster->fragments, 1u);
}

INSTANTIATE_TEST_SUITE_P(Codes, Pitches,
                         ::testing::Values(PitchCase{"default.json", 6 | 6 << 3, 2048},
                                           PitchCase{"default.json", 6 | 4 << 3, 1280},
                                           PitchCase{"delta_500tx.json", 6 | 3 << 3, 1152},
                                           PitchCase{"default.json", 5 | 4 << 3 | 1u << 25, 800},
                                           PitchCase{"delta_500tx.json", 5 | 1u << 25, 512},  // no fourth term
                                           PitchCase{"permedia2.json", 6 | 5 << 3 | 4 << 6, 1792}));

// Words fetched by the DMA engine draw as the same words through the window.
TEST_F(GlintRasterTest, DmaWordsDraw) {
  Load("default.json");
  Mode(1);
  auto* ram = static_cast<u32*>(M().mem.AllocContiguous(kPageSize, ~u64(0)));
  ASSERT_TRUE(ram);
  const u32 words[] = {kColor, 6, 0x00D58000, X(1), X(3), X(1), 1, 0x40};
  std::memcpy(ram, words, sizeof words);
  Wr(0x28, HostToPhys(ram));
  Wr(0x30, 8);
  EXPECT_EQ(Picture(4, 3), "....\n.##.\n....\n");
}

// ---- Front ends ---------------------------------------------------------------------------------

// On the dual board the Delta decodes its window and routes each tag by the
// broadcast mask in effect at that word, also when the stream changes it.
TEST_F(GlintRasterTest, DeltaBroadcastFollowsTheStream) {
  Load("dual_500tx.json");
  GlintChip* a = model->ChipAt(1);
  GlintChip* b = model->ChipAt(2);
  ASSERT_TRUE(a && b);
  Mode(1);  // the mask is 0 after reset: the first chip
  Fifo({kBroadcastMask, 3, kFBSourceOffset, 0x11, kBroadcastMask, 2, kFBSourceOffset, 0x22, kBroadcastMask, 1});
  EXPECT_EQ(a->Peek(CoreOffset(kFBSourceOffset), 4), 0x11u);
  EXPECT_EQ(b->Peek(CoreOffset(kFBSourceOffset), 4), 0x22u);
  EXPECT_EQ(model->ChipAt(0)->Peek(CoreOffset(kBroadcastMask), 4), 1u);
  EXPECT_EQ(a->Peek(CoreOffset(kBroadcastMask), 4), 0u);  // the front end keeps its own register
  Pair(kColor, 4);
  Rect(0, 0, 2, 1, 0x40);
  EXPECT_EQ(Px(1, 0), 4u);
  EXPECT_EQ(b->raster->renders, 0u);
  EXPECT_EQ(a->raster->renders, 1u);
  // A Sync broadcast to both chips answers in each output FIFO.
  Fifo({kBroadcastMask, 3, kFilterMode, kFilterSyncTag | kFilterSyncData, kSync, 0});
  EXPECT_EQ(a->output_fifo.size(), 2u);
  EXPECT_EQ(b->output_fifo.size(), 2u);
}

// The Gamma takes its DMA address tag from the FIFO window.
TEST_F(GlintRasterTest, GammaDmaAddressThroughTheWindow) {
  Load("default.json");
  Pair(0x530, 0x123000);
  EXPECT_EQ(Rd(0xA980), 0x123000u);
}

// ---- Video timing ---------------------------------------------------------------------------

TEST_F(GlintRasterTest, LineCounterAdvancesAndWraps) {
  Load("default.json");
  Wr(kVLimit, 800);
  Wr(kVBlankEnd, 40);
  const u64 frame = chip->frame_ns;
  const u64 start = (Now() / frame + 1) * frame;
  Advance(start - Now());
  EXPECT_EQ(Rd(kLineNumber), 0u);  // the frame starts in the blank
  Advance(frame / 2 + frame / 1600);
  EXPECT_EQ(Rd(kLineNumber), 400u);
  // The count stays until the next line begins, and changes then.
  const u64 next = PhysStableUntil(base + kLineNumber, 4);
  EXPECT_GT(next, Now());
  EXPECT_LE(next - Now(), frame / 800 + 1);
  Advance(next - 1 - Now());
  EXPECT_EQ(chip->LineNumber(), 400u);
  Advance(1);
  EXPECT_EQ(chip->LineNumber(), 401u);
  Advance(frame / 2);
  EXPECT_LE(chip->LineNumber(), 1u);  // wrapped
}

// The counter read at any time, and the time it holds until, follow the
// line formula through changes of the line total and of the frame time.
TEST_F(GlintRasterTest, LineCounterFollowsTheTimingWhenItChanges) {
  Load("default.json");
  auto expect_line = [&](const char* when) {
    const u64 frame = chip->frame_ns, total = Rd(kVLimit) & 0xFFFF, now = Now();
    const u64 line = now % frame * total / frame;
    ASSERT_EQ(chip->LineNumber(), line) << when << " at " << now;
    // The next line starts at the first nanosecond the formula reaches it.
    const u64 until = PhysStableUntil(base + kLineNumber, 4), start = now - now % frame;
    ASSERT_GT(until, now) << when;
    ASSERT_EQ((until - 1 - start) * total / frame, line) << when;
    ASSERT_EQ((until - start) * total / frame % total, (line + 1) % total) << when;
  };
  const struct {
    u32 total;
    u64 frame_ns;
  } kTimings[] = {{800, 16666667}, {806, 16666667}, {525, 13333333}, {3, 1000}, {806, 806}};
  for (const auto& t : kTimings) {
    Wr(kVLimit, t.total);
    chip->frame_ns = t.frame_ns;
    for (u64 step : {u64{1}, u64{7}, t.frame_ns / t.total, t.frame_ns / 3 + 1, u64{1}}) {
      expect_line("after a change");
      Advance(step);
      expect_line("after a step");
    }
  }
}

// On a PERMEDIA the line total is its VBlankEnd value + 1 (its VLimit
// counts for nothing): a write of it, within the line the counter shows,
// is seen at the next read.
TEST_F(GlintRasterTest, PermediaLineCounterFollowsItsBlankEnd) {
  Load("permedia2.json");
  const u64 frame = chip->frame_ns;
  Advance(frame / 3);
  for (u32 end : {524u, 805u, 2u, 524u}) {
    Wr(kVBlankEnd, end);
    Wr(kVLimit, end / 2 + 7);
    for (u64 step : {u64{0}, u64{1}, frame / (end + 1), frame / 5 + 3}) {
      Advance(step);
      const u64 now = Now();
      ASSERT_EQ(chip->LineNumber(), now % frame * (end + 1) / frame) << end << " at " << now;
    }
  }
}

// Line 0 begins when the DMA model raises its retrace flag.
TEST_F(GlintRasterTest, LineZeroAtTheRetrace) {
  Load("default.json");
  Wr(kVLimit, 806);
  Wr(0x10, 0x10);  // IntFlags: clear the retrace flag
  const u64 frame = chip->frame_ns, step = frame / 806 / 4;
  Advance(frame / 3);
  for (u64 waited = 0; !(Rd(0x10) & 0x10) && waited < 2 * frame; waited += step) Advance(step);
  ASSERT_TRUE(Rd(0x10) & 0x10);
  EXPECT_EQ(chip->LineNumber(), 0u);
}

// Tag 0x18F takes effect at the next frame start; a PERMEDIA loads it into
// its screen base.
TEST_F(GlintRasterTest, FrameBlankScanoutChange) {
  Load("permedia2.json");
  const u64 frame = chip->frame_ns;
  Advance(frame / 3);
  Tag(kSuspendUntilFrameBlank, 0x1234);
  EXPECT_EQ(chip->Scanout(), 0u);
  EXPECT_EQ(Rd(kScreenBase), 0u);
  Advance(frame - Now() % frame);
  EXPECT_EQ(Rd(kScreenBase), 0x1234u);
  EXPECT_EQ(chip->Scanout(), 0x1234u);
  EXPECT_EQ(chip->scanout_changes, 1u);
}

// A change whose frame start passed is shown even when the next change
// comes before anything read the chip; the PERMEDIA flip-pending bits of
// the video control end at the next frame start.
TEST_F(GlintRasterTest, EveryFrameBlankChangeIsShownAndFlipPendingEnds) {
  Load("permedia2.json");
  const u64 frame = chip->frame_ns;
  Advance(frame / 3);
  Tag(kSuspendUntilFrameBlank, 0x100);
  Advance(frame);
  Tag(kSuspendUntilFrameBlank, 0x200);
  Advance(frame);
  EXPECT_EQ(chip->Scanout(), 0x200u);
  EXPECT_EQ(chip->scanout_changes, 2u);
  Wr(0x3058, 0x781);
  EXPECT_EQ(Rd(0x3058), 0x781u);
  Advance(frame / 2);
  Advance(frame - Now() % frame);
  EXPECT_EQ(Rd(0x3058), 0x601u);
}

}  // namespace
