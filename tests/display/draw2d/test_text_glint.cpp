// The 300SX text form on a PDEV over the 300SX board's own records and chip
// model: strings of the engine's font drawn by bTextOut_GLSX at each depth,
// unclipped and clipped, against the engine's EngTextOut on a copy of the
// frame buffer; the bit-mask words of a glyph repacked to its exact width.
// Then the register form's FIFO waits on the boards whose register writes
// go through the FIFO window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engsim.h"
#include "glint2d.h"
#include "hw/glint.h"
#include "hw/machine.h"
#include "hw/trace.h"
#include "hw/vtime.h"
#include "machines.h"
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
  void Start(ULONG bpp, const char* board = "sx300.json") {
    Open(board, {}, bpp, kWidth, kHeight);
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

// ---- The register form's waits ----

// Glyphs of the given sizes side by side, their bits a pattern of the
// glyph's number, as a STROBJ that carries its positions.
class GlyphRow {
 public:
  explicit GlyphRow(const std::vector<SIZEL>& sizes) {
    LONG x = 4;
    for (const SIZEL& z : sizes) {
      const size_t bytes = static_cast<size_t>((z.cx + 7) / 8 * z.cy);
      storage_.emplace_back((offsetof(GLYPHBITS, aj) + bytes + 7) / 8 + 1, 0);
      auto* gb = reinterpret_cast<GLYPHBITS*>(storage_.back().data());
      gb->sizlBitmap = z;
      gb->ptlOrigin = POINTL{0, -z.cy};
      for (size_t i = 0; i < bytes; ++i) gb->aj[i] = static_cast<BYTE>(0x5A ^ (i * 7 + sizes.size()));
      gdf_.push_back(GLYPHDEF{});
      gdf_.back().pgb = gb;
      pos_.push_back(GLYPHPOS{static_cast<HGLYPH>(pos_.size()), nullptr, POINTL{x, 200}});
      x += z.cx + 3;
    }
    for (size_t i = 0; i < pos_.size(); ++i) pos_[i].pgdf = &gdf_[i];
    str_.cGlyphs = static_cast<ULONG>(pos_.size());
    str_.pgp = pos_.data();
    str_.rclBkGround = RECTL{4, 0, x, 200};
  }
  STROBJ* get() { return &str_; }
  const GLYPHBITS& Bits(size_t i) const { return *gdf_[i].pgb; }
  POINTL At(size_t i) const { return pos_[i].ptl; }
  size_t size() const { return pos_.size(); }

 private:
  std::vector<std::vector<uint64_t>> storage_;
  std::vector<GLYPHDEF> gdf_;
  std::vector<GLYPHPOS> pos_;
  STROBJ str_{};
};

// On the MX behind a Gamma (each register a pair through the FIFO window,
// two entries) and on a 500TX behind a Delta (registers stored directly).
class RegisterWaits : public SxText, public ::testing::WithParamInterface<const char*> {
 protected:
  // The access log of call() (the lines without their time stamps) and the
  // virtual time it took, from the same state: the input FIFO drained, the
  // window's ring at its start, the free count at lFree and the caches of
  // the pixel offset and the block colour as given.
  std::pair<std::vector<std::string>, hw::u64> Logged(LONG lFree, ULONG ulOffset, ULONG ulBlock,
                                                      const std::function<void()>& call) {
    T_GLintSync(pdev_);
    pdev_->pGLInfo->ulFifoIndex = 0;
    pdev_->lFifoFree = lFree;
    ulGlCachedPixelOffset(pdev_) = ulOffset;
    ulGlCachedBlockColor(pdev_) = ulBlock;
    const std::string path = support::TempPath("register_waits.log");
    EXPECT_TRUE(hw::trace::Start(path));
    const hw::u64 start = hw::Now();
    call();
    const hw::u64 took = hw::Now() - start;
    hw::trace::Stop();
    return {support::AccessLogLines(path), took};
  }
  // FIFO entries a register takes.
  LONG Per() const { return (pdev_->flChipClass & CC_GAMMA_FIFO) ? 2 : 1; }
  // Registers after one FIFO wait for all of them.
  void Group(std::initializer_list<std::pair<ULONG, ULONG>> regs) {
    T_GLintIFifoWait(pdev_, Per() * static_cast<LONG>(regs.size()));
    for (const auto& r : regs) vIFifoRegWrite_GL(pdev_, r.first, r.second);
  }
  // The string's set-up groups: the pixel offset and the block colour each
  // when they differ from their caches, then the glyphs' origin, count and
  // colour. Returns the target's pixel offset, its adjustment in *pdx, *pdy.
  ULONG SetUp(ULONG ulFore, ULONG ulOffset, ULONG ulBlock, LONG* pdx, LONG* pdy) {
    const ULONG offset = static_cast<ULONG>(lGlPixelOffset(pdev_, &so_));
    vGlSurfaceAdjust(pdev_, &so_, pdx, pdy);
    if (ulOffset != offset) Group({{GLTAG_FB_PIXEL_OFFSET, offset}});
    if (ulBlock != 0) Group({{GLTAG_FB_BLOCK_COLOR, 0}});
    Group({{GLTAG_START_X_DOM, 0}, {GLTAG_START_Y, 0}, {GLTAG_COUNT, 0xFFF}, {GLTAG_COLOR, ulFore}});
    return offset;
  }
  // What the register form writes for the string, register by register:
  // a FIFO wait before each group (the pixel offset and the block colour
  // each when they differ from their caches; the glyphs' origin, count and
  // colour; per glyph its width when it changed, then its pixel offset and
  // the render, then its bit-mask words 4 at a time).
  void OneByOne(const GlyphRow& row, ULONG ulFore, ULONG ulOffset, ULONG ulBlock) {
    PDEV* p = pdev_;
    const LONG per = Per();
    LONG dx, dy;
    const ULONG offset = SetUp(ulFore, ulOffset, ulBlock, &dx, &dy);
    ULONG width = 0;
    for (size_t i = 0; i < row.size(); ++i) {
      const GLYPHBITS& gb = row.Bits(i);
      const ULONG cj = static_cast<ULONG>(gb.sizlBitmap.cx + 7) / 8, bytes = cj * static_cast<ULONG>(gb.sizlBitmap.cy);
      if (cj * 8 != width) Group({{GLTAG_START_X_SUB, cj * 8 << 16}});
      width = cj * 8;
      const LONG x = row.At(i).x + gb.ptlOrigin.x + dx, y = row.At(i).y + gb.ptlOrigin.y + dy;
      Group({{GLTAG_FB_PIXEL_OFFSET, offset + static_cast<ULONG>(lGlStride(p) * y + x)},
             {GLTAG_RENDER, GLRENDER_MASK_TRAPEZOID}});
      ULONG w[4];
      for (ULONG k = 0, n = (bytes + 3) / 4; k < n;) {
        ULONG c = 0;
        for (; c < 4 && k < n; ++c, ++k) {
          w[c] = 0;
          std::memcpy(&w[c], gb.aj + 4 * k, std::min<ULONG>(4, bytes - 4 * k));
        }
        T_GLintIFifoWait(p, per * static_cast<LONG>(c));
        for (ULONG j = 0; j < c; ++j) vIFifoRegWrite_GL(p, GLTAG_BIT_MASK_PATTERN, w[j]);
      }
    }
  }
  // The same for a clipped string: the scissor's enable, then for each of
  // the clip's rectangles in turn each glyph that meets it: its scissor
  // (relative to its top-left pixel), its width when it changed, its pixel
  // offset, the render, its bit-mask words, then on the MX a Sync; the
  // scissor's disable last. A glyph whose entries the free count covers
  // takes them at once, else every register waits for its own. Returns the
  // last pixel offset written.
  ULONG OneByOneClipped(const GlyphRow& row, CLIPOBJ* pco, ULONG ulFore, ULONG ulOffset, ULONG ulBlock) {
    PDEV* p = pdev_;
    const LONG per = Per();
    std::vector<std::pair<ULONG, ULONG>> regs;  // of a glyph
    auto reg = [&](ULONG tag, ULONG value) { regs.push_back({tag, value}); };
    auto glyph = [&] {
      const LONG entries = per * static_cast<LONG>(regs.size());
      const bool once = p->lFifoFree >= entries;
      if (once) p->lFifoFree -= entries;
      for (const auto& r : regs) {
        if (!once) T_GLintIFifoWait(p, per);
        vIFifoRegWrite_GL(p, r.first, r.second);
      }
      regs.clear();
    };
    LONG dx, dy;
    const ULONG offset = SetUp(ulFore, ulOffset, ulBlock, &dx, &dy);
    Group({{GLTAG_SCISSOR_MODE, 1}});
    ULONG last = offset;
    std::vector<RECTL> rects;
    if (pco->iDComplexity == DC_RECT) {
      rects.push_back(pco->rclBounds);
    } else {
      CLIPOBJ_cEnumStart(pco, TRUE, CT_RECTANGLES, CD_ANY, 0);
      for (BOOL more = TRUE; more;) {
        struct {
          ULONG c;
          RECTL arcl[8];
        } e{};
        more = CLIPOBJ_bEnum(pco, sizeof e, reinterpret_cast<ULONG*>(&e));
        rects.insert(rects.end(), e.arcl, e.arcl + e.c);
      }
    }
    ULONG width = 0;
    for (const RECTL& k : rects)
      for (size_t i = 0; i < row.size(); ++i) {
        const GLYPHBITS& gb = row.Bits(i);
        const LONG cx = gb.sizlBitmap.cx, cy = gb.sizlBitmap.cy;
        const LONG x = row.At(i).x + gb.ptlOrigin.x, y = row.At(i).y + gb.ptlOrigin.y;
        if (x >= k.right || x + cx <= k.left || y >= k.bottom || y + cy <= k.top) continue;
        reg(GLTAG_SCISSOR_MIN, static_cast<ULONG>(std::max(k.top - y, LONG{0})) << 16 | std::max(k.left - x, LONG{0}));
        reg(GLTAG_SCISSOR_MAX, static_cast<ULONG>(std::min(k.bottom - y, cy)) << 16 | std::min(k.right - x, cx));
        const ULONG cj = static_cast<ULONG>(cx + 7) / 8, bytes = cj * static_cast<ULONG>(cy);
        if (cj * 8 != width) reg(GLTAG_START_X_SUB, cj * 8 << 16);
        width = cj * 8;
        last = offset + static_cast<ULONG>(lGlStride(p) * (y + dy) + x + dx);
        reg(GLTAG_FB_PIXEL_OFFSET, last);
        reg(GLTAG_RENDER, GLRENDER_MASK_TRAPEZOID);
        for (ULONG w = 0; w < (bytes + 3) / 4; ++w) {
          ULONG v = 0;
          std::memcpy(&v, gb.aj + 4 * w, std::min<ULONG>(4, bytes - 4 * w));
          reg(GLTAG_BIT_MASK_PATTERN, v);
        }
        if (p->flChipClass & CC_MX) reg(GLTAG_SYNC, 0);
        glyph();
      }
    Group({{GLTAG_SCISSOR_MODE, 0}});
    return last;
  }
};

// The register form gathers a string's pairs into runs and takes the
// entries of several waits at once where the free count covers them all:
// from any free count, and with the caches matching or not, it makes the
// accesses of the registers written one by one after their waits, line for
// line (the reads of the free count included) and in the same virtual time.
// The glyphs change width, end on a part word, and one of them takes more
// pairs than a run holds.
TEST_P(RegisterWaits, MakeTheAccessesOfRegistersOneByOne) {
  Start(8, GetParam());
  GlyphRow row({{8, 4}, {8, 1}, {7, 7}, {16, 10}, {16, 9}, {8, 16}, {24, 3}, {8, 120}, {8, 17}, {5, 33}, {8, 2}});
  eng::Brush fg(0x3C);
  const ULONG self = static_cast<ULONG>(lGlPixelOffset(pdev_, &so_));
  for (const LONG free : {0, 1, 2, 3, 5, 7, 8, 12, 20, 31}) {
    for (const bool cached : {false, true}) {
      const ULONG offset = cached ? self : self + 1, block = cached ? 0 : 0x11111111;
      const auto drawn = Logged(free, offset, block, [&] {
        EXPECT_TRUE(bTextOutReg_GL(&so_, row.get(), nullptr, nullptr, nullptr, nullptr, fg.get(), nullptr, nullptr,
                                   0xF0F0));
      });
      const auto single = Logged(free, offset, block, [&] { OneByOne(row, 0x3C, offset, block); });
      ASSERT_GT(single.first.size(), 90u);  // every register, and the reads
      EXPECT_EQ(drawn.first, single.first) << "free " << free << (cached ? ", cached" : "");
      EXPECT_EQ(drawn.second, single.second) << "free " << free << (cached ? ", cached" : "");
    }
  }
  EXPECT_FALSE(bGlintWaitFailed(pdev_));
}

// The same for clipped strings: glyphs within a rectangle, cut by it on
// any side, missed by it, and met by two rectangles of a complex clip, one
// of them too long for a run; from any free count, and with a wait limit
// of one entry (below the two a register takes behind a Gamma). The free
// count and the pixel offset's cache are left as the registers one by one
// leave them.
TEST_P(RegisterWaits, MakeTheAccessesOfRegistersOneByOneWhenClipped) {
  Start(8, GetParam());
  GlyphRow row({{8, 4}, {8, 1}, {7, 7}, {16, 10}, {16, 9}, {8, 16}, {24, 3}, {8, 120}, {8, 17}, {5, 33}, {8, 2}});
  eng::Brush fg(0x3C);
  const ULONG self = static_cast<ULONG>(lGlPixelOffset(pdev_, &so_));
  const std::vector<std::vector<RECTL>> clips = {
      {RECTL{0, 0, kWidth, kHeight}},
      {RECTL{10, 185, 130, 198}},
      {RECTL{0, 0, 40, kHeight}, RECTL{40, 150, 120, 196}, RECTL{120, 190, kWidth, kHeight}},
      {},  // the first again, with the wait limit at one entry
  };
  const ULONG reserve = pdev_->ulFifoReserve;
  for (const auto& listed : clips) {
    const bool narrow = listed.empty();
    pdev_->ulFifoReserve = narrow ? pdev_->pGLInfo->ulFifoDepth - 1 : reserve;
    const auto& rects = narrow ? clips[0] : listed;
    eng::Clip clip(rects);
    for (const LONG free : {0, 1, 2, 3, 5, 7, 8, 12, 20, 31}) {
      const ULONG offset = free % 2 ? self : self + 1, block = free % 3 ? 0 : 0x11111111;
      const auto drawn = Logged(free, offset, block, [&] {
        EXPECT_TRUE(bTextOutReg_GL(&so_, row.get(), nullptr, clip.get(), nullptr, nullptr, fg.get(), nullptr, nullptr,
                                   0xF0F0));
      });
      const LONG drawnFree = pdev_->lFifoFree;
      const ULONG drawnOffset = ulGlCachedPixelOffset(pdev_);
      ULONG last = 0;
      const auto single =
          Logged(free, offset, block, [&] { last = OneByOneClipped(row, clip.get(), 0x3C, offset, block); });
      ASSERT_GT(single.first.size(), 40u);
      EXPECT_EQ(drawn.first, single.first) << rects.size() << " rectangles, free " << free;
      EXPECT_EQ(drawn.second, single.second) << rects.size() << " rectangles, free " << free;
      EXPECT_EQ(drawnFree, pdev_->lFifoFree) << rects.size() << " rectangles, free " << free;
      EXPECT_EQ(drawnOffset, last) << rects.size() << " rectangles, free " << free;
    }
  }
  pdev_->ulFifoReserve = reserve;
  // A glyph too tall for the chip declines the string: the cache holds the
  // pixel offset of the glyph sent before it.
  GlyphRow tall({{8, 4}, {8, 0x1000}, {8, 4}});
  eng::Clip screen({RECTL{0, 0, kWidth, kHeight}});
  ulGlCachedPixelOffset(pdev_) = 0;
  EXPECT_FALSE(
      bTextOutReg_GL(&so_, tall.get(), nullptr, screen.get(), nullptr, nullptr, fg.get(), nullptr, nullptr, 0xF0F0));
  LONG dx, dy;
  vGlSurfaceAdjust(pdev_, &so_, &dx, &dy);
  EXPECT_EQ(ulGlCachedPixelOffset(pdev_), self + static_cast<ULONG>(lGlStride(pdev_) * (tall.At(0).y - 4 + dy) +
                                                                    tall.At(0).x + dx));
  EXPECT_FALSE(bGlintWaitFailed(pdev_));
}

INSTANTIATE_TEST_SUITE_P(Boards, RegisterWaits, ::testing::Values("default.json", "delta_500tx.json"));

}  // namespace
