// The 300SX text form on a PDEV over the 300SX board's own records and chip
// model: strings of the engine's font drawn by bTextOut_GLSX at each depth,
// unclipped and clipped, against the engine's EngTextOut on a copy of the
// frame buffer; the bit-mask words of a glyph repacked to its exact width.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engsim.h"
#include "hw/glint.h"
#include "hw/machine.h"
#include "pdev_builder.h"
#include "text.h"

namespace {

using pdevtest::LibPdev;

constexpr LONG kWidth = 640, kHeight = 480;

class SxText : public LibPdev {
 protected:
  // The board at a depth (8, 16 or 32 bpp): the engine set up for the GDI,
  // the frame buffer's pixel size and pitch, and the screen as a device
  // surface at the start of video memory.
  void Start(ULONG bpp) {
    Open("sx300.json", {}, bpp, kWidth, kHeight);
    Init();
    PDEV* p = pdev_;
    p->iBitmapFormat = bpp == 8 ? BMF_8BPP : bpp == 16 ? BMF_16BPP : BMF_32BPP;
    vGlintChangeFBDepth(p, p->lPixelShift);
    vGlintRegWriteWaited(p, GLTAG_FB_READ_MODE, p->pGLInfo->ulReadMode);
    oh_ = OH{};
    dfb_ = DFBSURF{};
    dfb_.ulLocation = DFB_IN_VIDEO_MEMORY;
    dfb_.cx = kWidth;
    dfb_.cy = kHeight;
    dfb_.ppdev = p;
    dfb_.poh = &oh_;
    so_ = SURFOBJ{};
    so_.dhsurf = &dfb_;
    so_.dhpdev = p;
    so_.sizlBitmap = SIZEL{kWidth, kHeight};
    so_.iBitmapFormat = p->iBitmapFormat;
    so_.iType = STYPE_DEVICE;
    so_.lDelta = p->lDelta;
    so_.pvScan0 = Frame();
    std::memset(Frame(), 0x5C, static_cast<size_t>(p->lDelta) * kHeight);
  }
  static uint8_t* Frame() { return hw::M().Glint()->frame_buffer->host(); }

  // The call on the screen by the chip and on a copy by the engine: the
  // pixels that differ.
  uint64_t Compare(const std::function<BOOL(SURFOBJ*, bool)>& call, BOOL* drawn) {
    HBITMAP h = EngCreateBitmap(so_.sizlBitmap, 0, so_.iBitmapFormat, BMF_TOPDOWN, nullptr);
    SURFOBJ* ref = EngLockSurface(h);
    for (LONG y = 0; y < kHeight; ++y) std::memcpy(Row(ref, y), Row(&so_, y), static_cast<size_t>(so_.lDelta));
    RenderChip()->tag_log.Clear();
    *drawn = call(&so_, true);
    EXPECT_TRUE(call(ref, false));
    uint64_t differ = 0;
    const size_t bytes = static_cast<size_t>(so_.lDelta / kWidth);
    for (LONG y = 0; y < kHeight; ++y)
      for (LONG x = 0; x < kWidth; ++x) differ += std::memcmp(Row(ref, y) + x * bytes, Row(&so_, y) + x * bytes, bytes) != 0;
    EngUnlockSurface(ref);
    EngDeleteSurface(h);
    return differ;
  }
  static uint8_t* Row(SURFOBJ* so, LONG y) { return static_cast<uint8_t*>(so->pvScan0) + y * so->lDelta; }

  OH oh_{};
  DFBSURF dfb_{};
  SURFOBJ so_{};
};

struct SxCase {
  ULONG bpp;
  std::vector<RECTL> clip;
  LONG scale;
  bool opaque;
};
void PrintTo(const SxCase& c, std::ostream* os) {
  *os << c.bpp << " bpp, " << c.clip.size() << " clip rectangles, scale " << c.scale << (c.opaque ? ", opaque" : "");
}

class SxStrings : public SxText, public ::testing::WithParamInterface<SxCase> {};

TEST_P(SxStrings, DrawLikeTheEngine) {
  const SxCase& c = GetParam();
  Start(c.bpp);
  ASSERT_EQ(pdev_->fn.pfnTextOut, &bTextOut_GLSX);
  eng::Font font(c.scale);
  std::unique_ptr<eng::Clip> clip;
  if (!c.clip.empty()) clip = std::make_unique<eng::Clip>(c.clip);
  const ULONG fore = c.bpp == 8 ? 0xE1 : c.bpp == 16 ? 0x7C1F : 0x00C0FFEE;
  eng::Brush fg(fore), bg(0x1234 & (c.bpp == 8 ? 0xFF : 0xFFFF));
  ASSERT_NE(pdev_->fn.pfnRectDrawSingle, nullptr);
  // Odd origins: glyph rows start inside a frame-buffer word; the spaces
  // have no bits.
  for (POINTL at : {POINTL{3, 20}, POINTL{17, 57}, POINTL{-5, 90}}) {
    eng::Text text(font, POINTL{at.x, at.y + 7 * c.scale}, "Wide glyphs, w m M W @ gjpq", 4);
    RECTL opaque = text.get()->rclBkGround;
    RECTL* prclOpaque = c.opaque ? &opaque : nullptr;
    BOOL drawn = FALSE;
    const uint64_t differ = Compare(
        [&](SURFOBJ* so, bool chip) {
          STROBJ_vEnumStart(text.get());
          return chip ? bTextOut_GLSX(so, text.get(), font.get(), clip ? clip->get() : nullptr, nullptr, prclOpaque,
                                      fg.get(), bg.get(), nullptr, 0xF0F0)
                      : EngTextOut(so, text.get(), font.get(), clip ? clip->get() : nullptr, nullptr, prclOpaque,
                                   fg.get(), bg.get(), nullptr, 0x0D0D);
        },
        &drawn);
    // Without a clip a string that leaves the screen is the engine's.
    EXPECT_EQ(drawn, at.x >= 0 || clip != nullptr) << at.x;
    if (drawn) {
      EXPECT_EQ(differ, 0u) << at.x << "," << at.y;
    }
    EXPECT_EQ(Core(RenderChip(), GLTAG_SCISSOR_MODE), 0u);
  }
}

const std::vector<RECTL> kHalf = {RECTL{0, 0, kWidth, 60}};
const std::vector<RECTL> kBands = {RECTL{0, 0, 40, kHeight}, RECTL{44, 15, 61, 70}, RECTL{75, 25, kWidth, kHeight}};

INSTANTIATE_TEST_SUITE_P(Depths, SxStrings,
                         ::testing::Values(SxCase{8, {}, 1, false}, SxCase{16, {}, 1, true}, SxCase{32, {}, 1, false},
                                           SxCase{8, {}, 3, true}, SxCase{8, kHalf, 1, true},
                                           SxCase{16, kBands, 2, false}, SxCase{32, kBands, 1, true},
                                           SxCase{32, kHalf, 5, false}));

// A glyph 5 pixels wide and 4 high goes as one word carrying its 20 bits at
// the top, row after row; the opaque rectangle goes through the fill slot,
// and without one the call declines.
TEST_F(SxText, GlyphRowsAreRepackedToTheirWidth) {
  Start(8);
  std::vector<uint64_t> storage(8, 0);
  auto* gb = reinterpret_cast<GLYPHBITS*>(storage.data());
  gb->sizlBitmap = SIZEL{5, 4};
  gb->ptlOrigin = POINTL{0, -4};
  const BYTE rows[4] = {0xF8, 0x88, 0x50, 0x20};
  std::memcpy(gb->aj, rows, 4);
  GLYPHDEF gdf{};
  gdf.pgb = gb;
  GLYPHPOS pos{1, &gdf, POINTL{33, 44}};
  STROBJ str{};
  str.cGlyphs = 1;
  str.pgp = &pos;
  str.rclBkGround = RECTL{33, 40, 38, 44};
  eng::Brush fg(0x3C);
  BOOL drawn = FALSE;
  const uint64_t differ = Compare(
      [&](SURFOBJ* so, bool chip) {
        return chip ? bTextOut_GLSX(so, &str, nullptr, nullptr, nullptr, nullptr, fg.get(), nullptr, nullptr, 0xF0F0)
                    : EngTextOut(so, &str, nullptr, nullptr, nullptr, nullptr, fg.get(), nullptr, nullptr, 0x0D0D);
      },
      &drawn);
  EXPECT_TRUE(drawn);
  EXPECT_EQ(differ, 0u);
  std::vector<hw::u32> words;
  for (const auto& e : RenderChip()->tag_log.Entries())
    if (e.tag == GLTAG_BIT_MASK_PATTERN) words.push_back(e.value);
  // 11111 10001 01010 00100: 20 bits from bit 31 down.
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(words[0], 0xFC544000u);

  // Only the copy pen; an opaque rectangle needs the fill slot.
  RECTL opaque = str.rclBkGround;
  eng::Brush bg(0x11);
  EXPECT_FALSE(bTextOut_GLSX(&so_, &str, nullptr, nullptr, nullptr, nullptr, fg.get(), nullptr, nullptr, 0x5AF0));
  EXPECT_EQ(bTextOut_GLSX(&so_, &str, nullptr, nullptr, nullptr, &opaque, fg.get(), bg.get(), nullptr, 0xF0F0),
            pdev_->fn.pfnRectDrawSingle != nullptr);
}

}  // namespace
