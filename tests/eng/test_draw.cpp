// The engine stand-in's drawing objects and software drawing, checked
// against small per-pixel evaluators written here: ROP4 results per depth,
// brushes and their origin and realization, translations, clip regions and
// their enumeration orders, lines by the grid-intersection rule with
// styles and clipped-line runs, fills by both rules, text placement and
// stretching.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "engsim.h"
#include "hw/machine.h"

static bool operator==(const RECTL& a, const RECTL& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

namespace {

class Draw : public ::testing::Test {
 protected:
  void SetUp() override { hw::ResetMachine(); }
  void TearDown() override { hw::ResetMachine(); }
};

const ULONG kFormats[] = {BMF_1BPP, BMF_4BPP, BMF_8BPP, BMF_16BPP, BMF_24BPP, BMF_32BPP};
ULONG Bits(ULONG f) {
  static const ULONG b[] = {0, 1, 4, 8, 16, 24, 32};
  return b[f];
}
ULONG Mask(ULONG f) { return Bits(f) == 32 ? 0xFFFFFFFFu : (1u << Bits(f)) - 1; }

// A DIB with its own pixel access (independent of the engine's).
struct Dib {
  HBITMAP h;
  SURFOBJ* so;
  ULONG format;
  Dib(LONG cx, LONG cy, ULONG f, bool top_down = true) : format(f) {
    h = EngCreateBitmap(SIZEL{cx, cy}, 0, f, top_down ? BMF_TOPDOWN : 0, nullptr);
    so = EngLockSurface(h);
  }
  ~Dib() {
    EngUnlockSurface(so);
    EngDeleteSurface(h);
  }
  LONG cx() const { return so->sizlBitmap.cx; }
  LONG cy() const { return so->sizlBitmap.cy; }
  uint8_t* Row(LONG y) const { return static_cast<uint8_t*>(so->pvScan0) + y * so->lDelta; }
  ULONG At(LONG x, LONG y) const {
    const ULONG bits = Bits(format);
    const uint8_t* r = Row(y);
    if (bits < 8) {
      const ULONG bit = static_cast<ULONG>(x) * bits;
      return (r[bit / 8] >> (8 - bits - bit % 8)) & Mask(format);
    }
    ULONG v = 0;
    for (ULONG i = 0; i < bits / 8; ++i) v |= static_cast<ULONG>(r[x * (bits / 8) + i]) << (8 * i);
    return v;
  }
  void Set(LONG x, LONG y, ULONG v) {
    const ULONG bits = Bits(format);
    uint8_t* r = Row(y);
    if (bits < 8) {
      const ULONG bit = static_cast<ULONG>(x) * bits, shift = 8 - bits - bit % 8;
      r[bit / 8] = static_cast<uint8_t>((r[bit / 8] & ~(Mask(format) << shift)) | ((v & Mask(format)) << shift));
      return;
    }
    for (ULONG i = 0; i < bits / 8; ++i) r[x * (bits / 8) + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  void Fill(uint32_t seed) {
    for (LONG y = 0; y < cy(); ++y)
      for (LONG x = 0; x < cx(); ++x) {
        seed = seed * 1103515245u + 12345u;
        Set(x, y, (seed >> 8) ^ (seed << 13));
      }
  }
  std::vector<ULONG> All() const {
    std::vector<ULONG> v;
    for (LONG y = 0; y < cy(); ++y)
      for (LONG x = 0; x < cx(); ++x) v.push_back(At(x, y));
    return v;
  }
  std::set<std::pair<LONG, LONG>> Where(ULONG v) const {
    std::set<std::pair<LONG, LONG>> s;
    for (LONG y = 0; y < cy(); ++y)
      for (LONG x = 0; x < cx(); ++x)
        if (At(x, y) == v) s.insert({x, y});
    return s;
  }
};

// The ROP3 truth table, one bit at a time.
ULONG EvalRop3(ULONG rop, ULONG p, ULONG s, ULONG d, ULONG bits) {
  ULONG r = 0;
  for (ULONG b = 0; b < bits; ++b) {
    const ULONG i = (((p >> b) & 1) << 2) | (((s >> b) & 1) << 1) | ((d >> b) & 1);
    r |= ((rop >> i) & 1) << b;
  }
  return r;
}

LONG Mod(LONG a, LONG m) { return ((a % m) + m) % m; }

// ---- Raster operations ----

TEST_F(Draw, EveryRop3AndMaskedRop4MatchesTheTruthTableAtEveryDepth) {
  for (ULONG f : kFormats) {
    Dib src(24, 10, f), dst(24, 10, f), before(24, 10, f), mask(24, 10, BMF_1BPP);
    src.Fill(1);
    mask.Fill(7);
    std::vector<ULONG> colors(64);
    for (ULONG i = 0; i < 64; ++i) colors[i] = (i * 0x9E3779B1u) & Mask(f);
    eng::Brush brush(f, colors);
    POINTL org{3, 5}, from{4, 2}, mask_at{1, 3};
    RECTL r{2, 1, 19, 7};
    std::vector<ULONG> rops;
    for (ULONG rop3 = 0; rop3 < 256; ++rop3) rops.push_back(rop3 | (rop3 << 8));
    for (ULONG rop4 : {0xCCAAu, 0xAACCu, 0x5AF0u, 0x0F66u, 0xB8E2u}) rops.push_back(rop4);
    for (ULONG rop4 : rops) {
      dst.Fill(rop4 + 100);
      before.Fill(rop4 + 100);
      ASSERT_TRUE(EngBitBlt(dst.so, src.so, mask.so, nullptr, nullptr, &r, &from, &mask_at, brush.get(), &org, rop4))
          << f << " " << rop4;
      for (LONG y = 0; y < dst.cy(); ++y)
        for (LONG x = 0; x < dst.cx(); ++x) {
          ULONG want = before.At(x, y);
          if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) {
            const bool m = mask.At(x - r.left + mask_at.x, y - r.top + mask_at.y);
            const ULONG rop = m ? rop4 & 0xFF : rop4 >> 8;
            const ULONG p = colors[Mod(y - org.y, 8) * 8 + Mod(x - org.x, 8)];
            want = EvalRop3(rop, p, src.At(x - r.left + from.x, y - r.top + from.y), want, Bits(f));
          }
          ASSERT_EQ(dst.At(x, y), want) << "format " << f << " rop4 " << std::hex << rop4 << std::dec << " at " << x
                                        << "," << y;
        }
    }
  }
}

TEST_F(Draw, MonochromeBrushesSourcesAndTranslationTables) {
  // A 1-bpp source expands through its two-entry table; a mono brush's 1
  // bits are its foreground; indices beyond a table give 0.
  const uint8_t rows[8] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};
  eng::Brush mono(rows, 0x00AA00, 0x000055);
  Dib dst(16, 16, BMF_32BPP), src1(16, 16, BMF_1BPP), src8(16, 16, BMF_8BPP);
  src1.Fill(3);
  src8.Fill(4);
  RECTL r{0, 0, 16, 16};
  POINTL org{2, 0}, zero{0, 0};
  ASSERT_TRUE(EngBitBlt(dst.so, nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr, mono.get(), &org, 0xF0F0));
  for (LONG y = 0; y < 16; ++y)
    for (LONG x = 0; x < 16; ++x)
      ASSERT_EQ(dst.At(x, y), Mod(x - 2, 8) == Mod(y, 8) ? 0x00AA00u : 0x000055u) << x << "," << y;
  eng::Xlate two({0x111111, 0x222222});
  ASSERT_TRUE(EngBitBlt(dst.so, src1.so, nullptr, nullptr, two.get(), &r, &zero, nullptr, nullptr, nullptr, 0xCCCC));
  for (LONG y = 0; y < 16; ++y)
    for (LONG x = 0; x < 16; ++x) ASSERT_EQ(dst.At(x, y), src1.At(x, y) ? 0x222222u : 0x111111u);
  std::vector<ULONG> table(100);
  for (ULONG i = 0; i < 100; ++i) table[i] = i + 1000;
  eng::Xlate short_table(table);
  ASSERT_TRUE(EngCopyBits(dst.so, src8.so, nullptr, short_table.get(), &r, &zero));
  for (LONG y = 0; y < 16; ++y)
    for (LONG x = 0; x < 16; ++x) ASSERT_EQ(dst.At(x, y), src8.At(x, y) < 100 ? src8.At(x, y) + 1000 : 0u);
  EXPECT_EQ(XLATEOBJ_iXlate(short_table.get(), 99), 1099u);
  EXPECT_EQ(XLATEOBJ_iXlate(short_table.get(), 100), 0u);
  EXPECT_EQ(XLATEOBJ_piVector(short_table.get())[5], 1005u);
  // A mask is needed when the ROP4 bytes differ; a pattern needs a brush.
  EXPECT_FALSE(EngBitBlt(dst.so, src8.so, nullptr, nullptr, nullptr, &r, &zero, nullptr, nullptr, nullptr, 0xCCAA));
  EXPECT_FALSE(EngBitBlt(dst.so, nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr, nullptr, nullptr, 0xF0F0));
}

TEST_F(Draw, PaletteTranslationsGoThroughTheColour) {
  eng::Xlate to565(eng::PaletteSpec::Indexed({0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF}),
                   eng::PaletteSpec::Bitfields(0xF800, 0x07E0, 0x001F));
  XLATEOBJ* x = to565.get();
  EXPECT_TRUE(x->flXlate & XO_TABLE);
  ASSERT_EQ(x->cEntries, 4u);
  EXPECT_EQ(x->pulXlate[0], 0xF800u);  // red
  EXPECT_EQ(x->pulXlate[1], 0x07E0u);
  EXPECT_EQ(x->pulXlate[2], 0x001Fu);
  EXPECT_EQ(x->pulXlate[3], 0xFFFFu);
  eng::Xlate to_bgr(eng::PaletteSpec::Bitfields(0xF800, 0x07E0, 0x001F), eng::PaletteSpec::Bgr());
  EXPECT_EQ(to_bgr.get()->pulXlate, nullptr);
  EXPECT_EQ(XLATEOBJ_iXlate(to_bgr.get(), 0xF800), 0xFF0000u);
  EXPECT_EQ(XLATEOBJ_iXlate(to_bgr.get(), 0x001F), 0x0000FFu);
  eng::Xlate nearest(eng::PaletteSpec::Rgb(), eng::PaletteSpec::Indexed({0x000000, 0x808080, 0xFFFFFF}));
  EXPECT_EQ(XLATEOBJ_iXlate(nearest.get(), 0x707070), 1u);
  EXPECT_EQ(XLATEOBJ_iXlate(nearest.get(), 0xF0F0F0), 2u);
  ULONG pal[8] = {};
  EXPECT_EQ(XLATEOBJ_cGetPalette(nearest.get(), XO_DESTPALETTE, 8, pal), 3u);
  EXPECT_EQ(pal[1], 0x808080u);
  // A 16-bpp source to a 32-bpp target through the colour.
  Dib src(4, 1, BMF_16BPP), dst(4, 1, BMF_32BPP);
  src.Set(0, 0, 0xF800);
  src.Set(1, 0, 0x07E0);
  RECTL r{0, 0, 4, 1};
  POINTL zero{0, 0};
  ASSERT_TRUE(EngCopyBits(dst.so, src.so, nullptr, to_bgr.get(), &r, &zero));
  EXPECT_EQ(dst.At(0, 0), 0xFF0000u);
  EXPECT_EQ(dst.At(1, 0), 0x00FF00u);
}

// ---- Brushes ----

std::vector<std::pair<ULONG, ULONG>> g_realized;  // (pattern format, xlate entry 1)

BOOL Realize(BRUSHOBJ* pbo, SURFOBJ*, SURFOBJ* pattern, SURFOBJ* mask, XLATEOBJ* pxlo, ULONG) {
  if (mask) return FALSE;
  g_realized.push_back({pattern->iBitmapFormat, pxlo && pxlo->pulXlate ? pxlo->pulXlate[1] : 0});
  auto* p = static_cast<ULONG*>(BRUSHOBJ_pvAllocRbrush(pbo, 16));
  if (!p) return FALSE;
  p[0] = 0x5A5A5A5A;
  return TRUE;
}
BOOL Decline(BRUSHOBJ*, SURFOBJ*, SURFOBJ*, SURFOBJ*, XLATEOBJ*, ULONG) { return FALSE; }

TEST_F(Draw, BrushesAreRealizedOnFirstUseAndKept) {
  g_realized.clear();
  const uint8_t rows[8] = {0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0};
  eng::Brush mono(rows, 7, 3);
  EXPECT_EQ(mono.get()->iSolidColor, 0xFFFFFFFFu);
  EXPECT_EQ(mono.get()->pvRbrush, nullptr);
  EXPECT_EQ(BRUSHOBJ_pvGetRbrush(mono.get()), nullptr);  // no target driver, no realizer
  mono.SetRealizer(Realize);
  auto* rb = static_cast<ULONG*>(BRUSHOBJ_pvGetRbrush(mono.get()));
  ASSERT_NE(rb, nullptr);
  EXPECT_EQ(rb[0], 0x5A5A5A5Au);
  EXPECT_EQ(mono.get()->pvRbrush, rb);
  EXPECT_EQ(BRUSHOBJ_pvGetRbrush(mono.get()), rb);
  EXPECT_EQ(mono.realizations(), 1u);
  ASSERT_EQ(g_realized.size(), 1u);
  EXPECT_EQ(g_realized[0], std::make_pair(ULONG{BMF_1BPP}, ULONG{7}));  // the table is {bg, fg}
  eng::Brush solid(0x42);
  solid.SetRealizer(Realize);
  EXPECT_EQ(BRUSHOBJ_pvGetRbrush(solid.get()), nullptr);
  EXPECT_EQ(solid.realizations(), 0u);
  eng::Brush declined(BMF_8BPP, std::vector<ULONG>(64, 9));
  declined.SetRealizer(Decline);
  EXPECT_EQ(BRUSHOBJ_pvGetRbrush(declined.get()), nullptr);
  EXPECT_EQ(BRUSHOBJ_pvGetRbrush(declined.get()), nullptr);
  EXPECT_EQ(declined.realizations(), 2u);  // a decline is not kept
  EXPECT_EQ(BRUSHOBJ_pvAllocRbrush(declined.get(), 0), nullptr);
  EXPECT_EQ(BRUSHOBJ_pvAllocRbrush(declined.get(), 0x10001), nullptr);
}

// ---- Clip regions ----

using Rects = std::vector<RECTL>;

Rects Enumerate(CLIPOBJ* pco, ULONG direction, ULONG room, std::vector<bool>* more = nullptr) {
  CLIPOBJ_cEnumStart(pco, FALSE, CT_RECTANGLES, direction, 0);
  Rects out;
  std::vector<uint8_t> buf(4 + 16 * room + 16, 0xEE);
  bool again;
  do {
    again = CLIPOBJ_bEnum(pco, 4 + 16 * room, reinterpret_cast<ULONG*>(buf.data()));
    ULONG c;
    std::memcpy(&c, buf.data(), 4);
    EXPECT_LE(c, room);
    for (ULONG i = 0; i < c; ++i) {
      RECTL r;
      std::memcpy(&r, buf.data() + 4 + 16 * i, 16);
      out.push_back(r);
    }
    for (size_t i = 4 + 16 * room; i < buf.size(); ++i) EXPECT_EQ(buf[i], 0xEE) << "written past the buffer";
    if (more) more->push_back(again);
  } while (again && out.size() < 1000);
  return out;
}

TEST_F(Draw, ClipRegionsAreBandedAndEnumerateInEveryDirection) {
  // Two overlapping rectangles and one apart: the union in bands.
  eng::Clip clip({RECTL{0, 0, 10, 10}, RECTL{5, 5, 15, 15}, RECTL{20, 0, 25, 5}});
  CLIPOBJ* pco = clip.get();
  EXPECT_EQ(pco->iDComplexity, DC_COMPLEX);
  EXPECT_TRUE((pco->rclBounds == RECTL{0, 0, 25, 15}));
  const Rects down = {{0, 0, 10, 5}, {20, 0, 25, 5}, {0, 5, 15, 10}, {5, 10, 15, 15}};
  EXPECT_EQ(clip.rects(), down);
  EXPECT_EQ(Enumerate(pco, CD_RIGHTDOWN, 8), down);
  EXPECT_EQ(Enumerate(pco, CD_ANY, 8).size(), 4u);
  EXPECT_EQ(Enumerate(pco, CD_LEFTDOWN, 8), (Rects{{20, 0, 25, 5}, {0, 0, 10, 5}, {0, 5, 15, 10}, {5, 10, 15, 15}}));
  EXPECT_EQ(Enumerate(pco, CD_RIGHTUP, 8), (Rects{{5, 10, 15, 15}, {0, 5, 15, 10}, {0, 0, 10, 5}, {20, 0, 25, 5}}));
  EXPECT_EQ(Enumerate(pco, CD_LEFTUP, 3), (Rects{{5, 10, 15, 15}, {0, 5, 15, 10}, {20, 0, 25, 5}, {0, 0, 10, 5}}));
  EXPECT_EQ(CLIPOBJ_cEnumStart(pco, FALSE, CT_RECTANGLES, CD_ANY, 3), 0xFFFFFFFFu);
  // One rectangle's union is DC_RECT; nothing at all clips everything.
  eng::Clip one({RECTL{0, 0, 4, 4}, RECTL{1, 1, 3, 3}});
  EXPECT_EQ(one.get()->iDComplexity, DC_RECT);
  eng::Clip none({RECTL{5, 5, 5, 9}});
  EXPECT_EQ(none.get()->iDComplexity, DC_RECT);
  EXPECT_TRUE((none.get()->rclBounds == RECTL{0, 0, 0, 0}));
}

TEST_F(Draw, BankClipCutsToTheBoundsDropsEmptiesAndSaysMoreExactly) {
  Rects rects;
  for (LONG i = 0; i < 10; ++i) rects.push_back(RECTL{0, i * 10, 5, i * 10 + 5});
  eng::Clip clip(rects);
  CLIPOBJ* pco = clip.get();
  // Eight fit exactly (132 bytes): the first answer already says there are more.
  std::vector<bool> more;
  EXPECT_EQ(Enumerate(pco, CD_RIGHTDOWN, 8, &more).size(), 10u);
  EXPECT_EQ(more, (std::vector<bool>{true, false}));
  pco->fjOptions |= OC_BANK_CLIP;
  pco->rclBounds = RECTL{2, 12, 40, 73};  // bands 1 to 7 meet it, 1 and 7 in part
  more.clear();
  const Rects got = Enumerate(pco, CD_RIGHTDOWN, 6, &more);
  Rects want;
  for (LONG i = 1; i <= 7; ++i)
    want.push_back(RECTL{2, std::max<LONG>(i * 10, 12), 5, std::min<LONG>(i * 10 + 5, 73)});
  EXPECT_EQ(got, want);
  EXPECT_EQ(more, (std::vector<bool>{true, false}));
  pco->rclBounds = RECTL{0, 0, 5, 60};  // exactly six meet it: no "more" after them
  more.clear();
  EXPECT_EQ(Enumerate(pco, CD_RIGHTDOWN, 6, &more).size(), 6u);
  EXPECT_EQ(more, (std::vector<bool>{false}));
  // A buffer without room for one rectangle gets nothing written.
  uint8_t small[19];
  std::memset(small, 0xEE, sizeof small);
  CLIPOBJ_cEnumStart(pco, FALSE, CT_RECTANGLES, CD_ANY, 0);
  EXPECT_FALSE(CLIPOBJ_bEnum(pco, sizeof small, reinterpret_cast<ULONG*>(small)));
  for (uint8_t b : small) EXPECT_EQ(b, 0xEE);
}

TEST_F(Draw, OverlappingCopiesThroughAComplexClipReadTheOldPixels) {
  Dib d(16, 16, BMF_8BPP), ref(16, 16, BMF_8BPP);
  d.Fill(9);
  ref.Fill(9);
  eng::Clip clip({RECTL{0, 2, 16, 6}, RECTL{0, 6, 8, 16}});
  RECTL r{0, 2, 16, 16};
  POINTL from{1, 0};  // up and left by (1, 2): the first band's writes lie in the second's source
  ASSERT_TRUE(EngCopyBits(d.so, d.so, clip.get(), nullptr, &r, &from));
  for (LONG y = 0; y < 16; ++y)
    for (LONG x = 0; x < 16; ++x) {
      const bool in = (y >= 2 && y < 6) || (y >= 6 && x < 8);
      const bool src_in = x + 1 < 16;
      ASSERT_EQ(d.At(x, y), in && src_in ? ref.At(x + 1, y - 2) : ref.At(x, y)) << x << "," << y;
    }
}

TEST_F(Draw, PaintMixesTheBrushIntoTheClipRegionOnly) {
  Dib d(12, 12, BMF_16BPP), ref(12, 12, BMF_16BPP);
  d.Fill(5);
  ref.Fill(5);
  eng::Clip clip({RECTL{1, 1, 4, 11}, RECTL{6, 3, 11, 5}});
  eng::Brush brush(0x0FF0);
  ASSERT_TRUE(EngPaint(d.so, clip.get(), brush.get(), nullptr, (R2_XORPEN << 8) | R2_XORPEN));
  for (LONG y = 0; y < 12; ++y)
    for (LONG x = 0; x < 12; ++x) {
      const bool in = (x >= 1 && x < 4 && y >= 1 && y < 11) || (x >= 6 && x < 11 && y >= 3 && y < 5);
      ASSERT_EQ(d.At(x, y), in ? ref.At(x, y) ^ 0x0FF0 : ref.At(x, y));
    }
  // Every mix byte as its ROP2 of pen and destination.
  for (ULONG mix = 1; mix <= 16; ++mix) {
    Dib one(1, 1, BMF_8BPP);
    one.Set(0, 0, 0x3C);
    eng::Brush pen(0x5A);
    ASSERT_TRUE(EngPaint(one.so, nullptr, pen.get(), nullptr, mix | (mix << 8)));
    ULONG want = 0;
    for (ULONG b = 0; b < 8; ++b) {
      const ULONG p = (0x5A >> b) & 1, dd = (0x3C >> b) & 1;
      want |= (((mix - 1) >> ((p << 1) | dd)) & 1) << b;
    }
    EXPECT_EQ(one.At(0, 0), want) << mix;
  }
}

TEST_F(Draw, BlitsStayInsideTheTargetAndTheSource) {
  Dib d(8, 8, BMF_8BPP), s(4, 4, BMF_8BPP);
  s.Fill(2);
  RECTL r{-3, -3, 20, 20};
  POINTL from{-1, -1};  // target (-3, -3) reads source (-1, -1)
  ASSERT_TRUE(EngCopyBits(d.so, s.so, nullptr, nullptr, &r, &from));
  for (LONG y = 0; y < 8; ++y)
    for (LONG x = 0; x < 8; ++x) {
      const LONG sx = x + 2, sy = y + 2;
      ASSERT_EQ(d.At(x, y), sx < 4 && sy < 4 ? s.At(sx, sy) : 0u) << x << "," << y;
    }
}

// A source or mask offset from the target that does not fit 32 bits with
// the surface is refused (taken in 64 bits, never wrapped); one that fits
// draws nothing of a source so far off.
TEST_F(Draw, FarSourceAndMaskOffsetsAreRefusedNotWrapped) {
  Dib d(8, 8, BMF_8BPP), s(4, 4, BMF_8BPP), m(4, 4, BMF_1BPP);
  s.Fill(3);
  m.Fill(4);
  struct Case {
    RECTL r;
    POINTL src, mask;
    ROP4 rop;
    bool ok;
  } cases[] = {
      {{-0x100, 0, 8, 8}, {0x7FFFFFF0, 0}, {0, 0}, 0xCCCC, false},
      {{0, -0x100, 8, 8}, {0, 0x7FFFFFF0}, {0, 0}, 0xCCCC, false},
      {{10, 0, 20, 8}, {-0x7FFFFFFF - 1, 0}, {0, 0}, 0xCCCC, false},
      {{-0x100, 0, 8, 8}, {0, 0}, {0x7FFFFFF0, 0}, 0xCCAA, false},
      {{0, 10, 8, 20}, {0, 0}, {0, -0x7FFFFFFF - 1}, 0xCCAA, false},
      {{-100, 0, 8, 8}, {0x7FFFFF00, 0}, {0, 0}, 0xCCCC, true},
      {{0, 0, 8, 8}, {0, 0}, {0x7FFFFFF0, 0}, 0xCCAA, true},
  };
  for (const Case& c : cases) {
    RECTL r = c.r;
    POINTL src = c.src, mask = c.mask;
    EngSetLastError(0);
    EXPECT_EQ(EngBitBlt(d.so, s.so, m.so, nullptr, nullptr, &r, &src, &mask, nullptr, nullptr, c.rop), c.ok ? TRUE : FALSE)
        << c.src.x << "," << c.src.y << " " << c.mask.x << "," << c.mask.y;
    if (!c.ok) {
      EXPECT_EQ(EngGetLastError(), static_cast<ULONG>(ERROR_INVALID_PARAMETER));
    }
    if (c.rop == 0xCCCC) {
      EXPECT_EQ(d.Where(0).size(), 64u);  // nothing drawn
    }
  }
}

// ---- Lines ----

using Pixels = std::vector<std::pair<LONG, LONG>>;
using PixelSet = std::set<std::pair<LONG, LONG>>;

PixelSet Stroke(std::vector<POINTFIX> pts, LINEATTRS* la = nullptr, CLIPOBJ* pco = nullptr, bool closed = false) {
  Dib d(40, 40, BMF_8BPP);
  eng::Path path;
  path.MoveTo(pts[0]);
  for (size_t i = 1; i < pts.size(); ++i) path.LineTo(pts[i]);
  if (closed) path.Close();
  eng::Brush pen(1);
  EXPECT_TRUE(EngStrokePath(d.so, path.get(), pco, nullptr, pen.get(), nullptr, la, R2_COPYPEN | (R2_COPYPEN << 8)));
  return d.Where(1);
}

// Lines are drawn about (20, 20) so that every octant fits.
POINTFIX F(double x, double y) {
  return POINTFIX{static_cast<LONG>(x * 16 + 20 * 16), static_cast<LONG>(y * 16 + 20 * 16)};
}
PixelSet Sorted(const Pixels& p) {
  PixelSet s;
  for (auto [x, y] : p) s.insert({x + 20, y + 20});
  return s;
}

TEST_F(Draw, CosmeticLinesLightTheDiamondsTheyLeave) {
  struct Case {
    const char* what;
    double x0, y0, x1, y1;
    Pixels want;  // relative to (20, 20)
  };
  const Case cases[] = {
      {"right", 0, 0, 3, 0, {{0, 0}, {1, 0}, {2, 0}}},
      {"left", 3, 0, 0, 0, {{1, 0}, {2, 0}, {3, 0}}},
      {"down", 0, 0, 0, 3, {{0, 0}, {0, 1}, {0, 2}}},
      {"up", 0, 3, 0, 0, {{0, 1}, {0, 2}, {0, 3}}},
      {"diagonal down right", 0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}}},
      {"diagonal up left", 3, 3, 0, 0, {{1, 1}, {2, 2}, {3, 3}}},
      {"diagonal up right", 0, 3, 3, 0, {{2, 1}, {1, 2}, {0, 3}}},
      {"diagonal down left", 3, 0, 0, 3, {{3, 0}, {2, 1}, {1, 2}}},
      // x-major: rows nearest the line at each column, halfway to the upper row.
      {"shallow down", 0, 0, 4, 1, {{0, 0}, {1, 0}, {2, 0}, {3, 1}}},
      {"shallow up", 0, 0, 4, -1, {{2, -1}, {3, -1}, {0, 0}, {1, 0}}},
      // y-major: halfway to the left column.
      {"steep down", 0, 0, 1, 4, {{0, 0}, {0, 1}, {0, 2}, {1, 3}}},
      {"steep down left", 0, 0, -1, 4, {{0, 0}, {0, 1}, {-1, 2}, {-1, 3}}},
      // Fractional ends: an end on a diamond's corner counts as inside it.
      {"from a corner", 0.5, 0, 3.5, 0, {{0, 0}, {1, 0}, {2, 0}}},
      {"to a corner leftwards", 3.5, 0, 0.5, 0, {{1, 0}, {2, 0}, {3, 0}}},
      {"ends off the grid", 0.25, 0.125, 2.75, 0.125, {{0, 0}, {1, 0}, {2, 0}}},
      {"start on a diamond's side", 0.25, 0.25, 2.75, 0.125, {{1, 0}, {2, 0}}},
      {"inside one diamond", 0, 0, 0.25, 0, {}},
      {"from inside a diamond to past the next", 0.4375, 0, 1.5625, 0, {{0, 0}, {1, 0}}},
      {"from past a diamond into the next", 0.5625, 0, 1.4375, 0, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Stroke({F(c.x0, c.y0), F(c.x1, c.y1)}), Sorted(c.want)) << c.what;
  // EngLineTo draws the same whole-pixel lines.
  Dib d(40, 40, BMF_8BPP);
  eng::Brush pen(1);
  ASSERT_TRUE(EngLineTo(d.so, nullptr, pen.get(), 20, 20, 24, 21, nullptr, R2_COPYPEN | (R2_COPYPEN << 8)));
  EXPECT_EQ(d.Where(1), Sorted({{0, 0}, {1, 0}, {2, 0}, {3, 1}}));
}

// The diamond-exit definition itself, by exact geometry: the pixel of
// centre c is lit when the segment crosses the inside of its diamond
// |u| + |v| < 8 (28.4) and leaves it strictly between its two ends. Lines
// that touch a diamond's corner or end on a diamond's border are the cases
// the octant rules settle; they are left out here (the table above has them).
TEST_F(Draw, GenericLinesMatchTheDiamondExitDefinition) {
  uint32_t seed = 12345;
  auto rnd = [&](LONG range) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<LONG>((seed >> 8) % static_cast<uint32_t>(2 * range + 1)) - range;
  };
  int checked = 0;
  for (int n = 0; n < 3000; ++n) {
    const POINTFIX a{20 * 16 + rnd(200), 20 * 16 + rnd(200)}, b{20 * 16 + rnd(200), 20 * 16 + rnd(200)};
    const LONGLONG dx = b.x - a.x, dy = b.y - a.y;
    if (dx == 0 && dy == 0) continue;
    PixelSet want;
    bool ambiguous = false;
    for (LONG py = 0; py < 40 && !ambiguous; ++py)
      for (LONG px = 0; px < 40 && !ambiguous; ++px) {
        // t in [lo, hi] (fractions num/den, den > 0) inside the closed diamond.
        LONGLONG lo_n = -1, lo_d = 0, hi_n = 1, hi_d = 0;  // -inf, +inf
        bool empty = false;
        for (int s1 : {-1, 1})
          for (int s2 : {-1, 1}) {
            const LONGLONG c0 = s1 * (a.x - 16LL * px) + s2 * (a.y - 16LL * py), k = s1 * dx + s2 * dy;
            // c0 + t k <= 8
            if (k == 0) {
              if (c0 > 8) empty = true;
              continue;
            }
            LONGLONG num = 8 - c0, den = k;
            if (den < 0) {
              num = -num;
              den = -den;
              // t >= num / den
              if (lo_d == 0 || num * lo_d > lo_n * den) lo_n = num, lo_d = den;
            } else if (hi_d == 0 || num * hi_d < hi_n * den) {
              hi_n = num, hi_d = den;
            }
          }
        if (empty || lo_d == 0 || hi_d == 0) continue;
        const LONGLONG cmp = lo_n * hi_d - hi_n * lo_d;  // enter - exit
        if (cmp > 0) continue;                            // misses the diamond
        if (cmp == 0) {                                   // touches a corner only
          if (hi_n >= 0 && hi_n <= hi_d) ambiguous = true;
          continue;
        }
        if (hi_n == 0 || hi_n == hi_d) ambiguous = true;  // an end on the exit point
        if (hi_n > 0 && hi_n < hi_d) want.insert({px, py});
      }
    if (ambiguous) continue;
    ++checked;
    ASSERT_EQ(Stroke({a, b}), want) << a.x << "," << a.y << " to " << b.x << "," << b.y;
  }
  EXPECT_GT(checked, 1000);
}

// The platform's end and corner rules as its cosmetic-line rasteriser
// states them (octant flags, the rounding table, the end columns, rows by
// strips), evaluated here for lines whose ends sit on and around the
// diamonds' corners, against what the engine draws.
PixelSet RuleLine(POINTFIX a, POINTFIX b) {
  static const uint32_t kRoundTable[8] = {0x8080, 0x8080, 0x80, 0x8000, 0x8000, 0, 0x80, 0};
  long long x0 = a.x, y0 = a.y, x1 = b.x, y1 = b.y;
  uint32_t fl = 0;
  if (x0 > x1) {
    std::swap(x0, x1);
    std::swap(y0, y1);
    fl |= 0x200;
  }
  long long dM = x1 - x0;
  if (y1 < y0) {
    y0 = -y0;
    y1 = -y1;
    fl |= 0x08;
  }
  long long dN = y1 - y0;
  if (dN > dM) {
    std::swap(x0, y0);
    std::swap(x1, y1);
    std::swap(dM, dN);
    fl |= 0x05;
  }
  if (dN == dM) fl |= 0x10;
  fl |= kRoundTable[(fl >> 2) & 7];
  PixelSet out;
  if (dM == 0) return out;
  const long long x = x0 >> 4, y = y0 >> 4, M0 = x0 & 15, N0 = y0 & 15;
  long long gamma = (N0 + 8) * dM - M0 * dN;
  if (fl & 0x8000) gamma -= 1;
  gamma >>= 4;
  const long long beta = ~gamma;
  long long xe = (M0 + dM) >> 4, xs;
  const long long M1 = (M0 + dM) & 15, N1 = (N0 + dN) & 15;
  auto rnd = [&](long long v) { return (v + 8 - ((fl & 0x80) ? 1 : 0)) >> 4; };
  if (fl & 0x200) {
    if ((N1 == 0 && rnd(M1) != 0) || (N1 != 0 && std::llabs(N1 - 8) + M1 > 16)) xe += 1;
    bool skip = false;
    xs = 1;
    if ((fl & 0x90) == 0x10) {
      if (N1 > 0 && M1 == N1 + 8) xe += 1;
      if (N0 > 0 && M0 == N0 + 8) {
        xs = 2;
        skip = true;
      }
    }
    if (!skip) xs = ((N0 == 0 && rnd(M0) != 0) || (N0 != 0 && std::llabs(N0 - 8) + M0 > 16)) ? 2 : 1;
  } else {
    xe -= 1;
    if (M1 > 0 && ((N1 == 0 && rnd(M1) != 0) || (N1 != 0 && std::llabs(N1 - 8) <= M1))) xe += 1;
    bool skip = false;
    xs = 0;
    if ((fl & 0x90) == 0x90) {
      if (M1 > 0 && N1 == M1 + 8) xe -= 1;
      if (M0 > 0 && N0 == M0 + 8) skip = true;
    }
    if (!skip) xs = (M0 > 0 && ((N0 == 0 && rnd(M0) != 0) || (N0 != 0 && std::llabs(N0 - 8) <= M0))) ? 1 : 0;
  }
  if (xe - xs + 1 <= 0) return out;
  long long row = (xs * dN + gamma) / dM;
  for (long long i = xs; i <= xe; ++i) {
    while (dN > 0 && i > ((row + 1) * dM + beta) / dN) ++row;
    long long px = x + i, py = y + row;
    if (fl & 0x04) std::swap(px, py);
    if (fl & 0x08) py = -py;
    out.insert({static_cast<LONG>(px), static_cast<LONG>(py)});
  }
  return out;
}

TEST_F(Draw, LineEndsOnDiamondCornersFollowThePlatformsOctantRules) {
  uint32_t seed = 99;
  auto next = [&]() {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  // Fractions on the corners and sides of the diamonds and beside them.
  const LONG fractions[] = {0, 0, 8, 8, 1, 7, 9, 15, 4, 12};
  auto coordinate = [&]() {
    return static_cast<LONG>(16 * (20 + static_cast<LONG>(next() % 9) - 4) + fractions[next() % 10]);
  };
  int differing = 0;
  for (int n = 0; n < 20000; ++n) {
    POINTFIX a{coordinate(), coordinate()}, b{coordinate(), coordinate()};
    if (n % 4 == 0) {  // exact diagonals
      const LONG d = static_cast<LONG>(next() % 64) - 32;
      b = POINTFIX{a.x + d, a.y + ((next() & 1) ? d : -d)};
    }
    const PixelSet want = RuleLine(a, b);
    const PixelSet got = Stroke({a, b});
    if (got != want && ++differing <= 5)
      ADD_FAILURE() << a.x << "," << a.y << " to " << b.x << "," << b.y;
  }
  EXPECT_EQ(differing, 0);
}

TEST_F(Draw, StylesRunAlongTheLineAndCarryTheirState) {
  LINEATTRS alt{};
  alt.fl = LA_ALTERNATE;
  // Every other pixel, continued round the corner.
  EXPECT_EQ(Stroke({F(0, 0), F(4, 0), F(4, 4)}, &alt), Sorted({{0, 0}, {2, 0}, {4, 0}, {4, 2}}));
  EXPECT_EQ(alt.elStyleState, 0);
  alt.elStyleState = 1 << 16;  // starts one pixel in: in the gap
  EXPECT_EQ(Stroke({F(0, 0), F(5, 0)}, &alt), Sorted({{1, 0}, {3, 0}}));
  EXPECT_EQ(alt.elStyleState, 0);
  // A style array in units of three pixels, with and without a starting gap.
  FLOAT_LONG dash_gap[2] = {1, 1};
  LINEATTRS user{};
  user.cstyle = 2;
  user.pstyle = dash_gap;
  EXPECT_EQ(Stroke({F(0, 0), F(10, 0)}, &user), Sorted({{0, 0}, {1, 0}, {2, 0}, {6, 0}, {7, 0}, {8, 0}}));
  EXPECT_EQ(user.elStyleState, (3 << 16) | 1);  // 10 pixels: 3 units and 1 pixel
  user.elStyleState = 0;
  user.fl = LA_STARTGAP;
  EXPECT_EQ(Stroke({F(0, 0), F(7, 0)}, &user), Sorted({{3, 0}, {4, 0}, {5, 0}}));
  // An odd count alternates dash and gap on the repeat; leftward lines
  // start their style at their own start.
  FLOAT_LONG one[1] = {1};
  LINEATTRS odd{};
  odd.cstyle = 1;
  odd.pstyle = one;
  EXPECT_EQ(Stroke({F(9, 0), F(0, 0)}, &odd), Sorted({{9, 0}, {8, 0}, {7, 0}, {3, 0}, {2, 0}, {1, 0}}));
  // Styles the engine cannot draw are refused.
  FLOAT_LONG zero[2] = {0, 0};
  LINEATTRS bad{};
  bad.cstyle = 2;
  bad.pstyle = zero;
  Dib d(8, 8, BMF_8BPP);
  eng::Path path;
  path.MoveTo(eng::Path::Px(0, 0));
  path.LineTo(eng::Path::Px(5, 0));
  eng::Brush pen(1);
  EXPECT_FALSE(EngStrokePath(d.so, path.get(), nullptr, nullptr, pen.get(), nullptr, &bad, 0x0D0D));
  bad.fl = LA_GEOMETRIC;
  bad.cstyle = 0;
  EXPECT_FALSE(EngStrokePath(d.so, path.get(), nullptr, nullptr, pen.get(), nullptr, &bad, 0x0D0D));
  // A subpath with PD_RESETSTYLE starts over; others continue.
  eng::Path two;
  two.MoveTo(eng::Path::Px(0, 0));
  two.LineTo(eng::Path::Px(3, 0));
  two.MoveTo(eng::Path::Px(0, 2));
  two.LineTo(eng::Path::Px(3, 2));
  two.MoveTo(eng::Path::Px(0, 4), true);
  two.LineTo(eng::Path::Px(3, 4));
  alt.elStyleState = 0;
  Dib t(8, 8, BMF_8BPP);
  ASSERT_TRUE(EngStrokePath(t.so, two.get(), nullptr, nullptr, pen.get(), nullptr, &alt, 0x0D0D));
  EXPECT_EQ(t.Where(1), (std::set<std::pair<LONG, LONG>>{{0, 0}, {2, 0}, {1, 2}, {0, 4}, {2, 4}}));
}

TEST_F(Draw, ClipLinesGiveRunsInTheLinesOwnDirection) {
  eng::Clip clip({RECTL{2, 0, 5, 40}, RECTL{10, 0, 15, 40}});
  Dib d(40, 40, BMF_8BPP);
  eng::Path path;
  path.MoveTo(eng::Path::Px(20, 5));
  path.LineTo(eng::Path::Px(0, 5));  // leftwards: pixel k is at x = 20 - k
  path.LineTo(eng::Path::Px(0, 9));
  LINEATTRS alt{};
  alt.fl = LA_ALTERNATE;
  PATHOBJ_vEnumStartClipLines(path.get(), clip.get(), d.so, &alt);
  struct {
    CLIPLINE cl;
    RUN more[1];
  } buf;
  static_assert(sizeof buf == 40);
  std::vector<std::vector<LONG>> seen;
  bool again;
  do {
    again = PATHOBJ_bEnumClipLines(path.get(), 32, &buf.cl);  // room for one run
    std::vector<LONG> v{buf.cl.ptfxA.x / 16, buf.cl.ptfxB.x / 16, buf.cl.lStyleState};
    for (ULONG i = 0; i < buf.cl.c; ++i) {
      v.push_back(buf.cl.arun[i].iStart);
      v.push_back(buf.cl.arun[i].iStop);
    }
    seen.push_back(v);
  } while (again && seen.size() < 10);
  // The horizontal line twice (one run per call); the vertical one at x 0 is clipped away.
  EXPECT_EQ(seen, (std::vector<std::vector<LONG>>{{20, 0, 0, 6, 10}, {20, 0, 0, 16, 18}}));
  // The stroke through the same clip draws exactly those runs, styled.
  eng::Brush pen(1);
  ASSERT_TRUE(EngStrokePath(d.so, path.get(), clip.get(), nullptr, pen.get(), nullptr, &alt, 0x0D0D));
  std::set<std::pair<LONG, LONG>> want;
  for (LONG k : {6, 8, 10, 16, 18}) want.insert({20 - k, 5});
  EXPECT_EQ(d.Where(1), want);
}

TEST_F(Draw, LinesFarBeyondTheSurfaceDrawOnlyWhatShowsButCountTheirLength) {
  Dib d(16, 16, BMF_8BPP);
  eng::Path path;
  path.MoveTo(eng::Path::Px(-1000000, 5));
  path.LineTo(eng::Path::Px(1000000, 5));
  LINEATTRS alt{};
  alt.fl = LA_ALTERNATE;
  alt.elStyleState = 1 << 16;
  eng::Brush pen(1);
  ASSERT_TRUE(EngStrokePath(d.so, path.get(), nullptr, nullptr, pen.get(), nullptr, &alt, 0x0D0D));
  // Pixel k = x + 1000000 at position 1 + k: a dash where x is odd.
  std::set<std::pair<LONG, LONG>> want;
  for (LONG x = 1; x < 16; x += 2) want.insert({x, 5});
  EXPECT_EQ(d.Where(1), want);
  EXPECT_EQ(alt.elStyleState, 1 << 16);  // 2000000 pixels later: the same phase
  // Stretches: a huge destination shows its visible part; beyond 2^28 is refused.
  Dib src(2, 1, BMF_8BPP), dst(8, 1, BMF_8BPP);
  src.Set(0, 0, 5);
  src.Set(1, 0, 9);
  RECTL sr{0, 0, 2, 1}, huge{-1000000, 0, 1000008, 1}, too_big{0, 0, 1 << 29, 1};
  ASSERT_TRUE(EngStretchBlt(dst.so, src.so, nullptr, nullptr, nullptr, nullptr, nullptr, &huge, &sr, nullptr, COLORONCOLOR));
  // The middle of the 2000008 pixels lies between x 3 and 4.
  for (LONG x = 0; x < 8; ++x) EXPECT_EQ(dst.At(x, 0), x < 4 ? 5u : 9u) << x;
  EXPECT_FALSE(EngStretchBlt(dst.so, src.so, nullptr, nullptr, nullptr, nullptr, nullptr, &too_big, &sr, nullptr, COLORONCOLOR));
}

// ---- Fills ----

TEST_F(Draw, FillsTakePixelCentresByTheAlternateAndWindingRules) {
  auto fill = [](const std::vector<std::vector<POINTFIX>>& subs, FLONG mode) {
    Dib d(24, 24, BMF_8BPP);
    eng::Path path;
    for (const auto& s : subs) {
      path.MoveTo(s[0]);
      for (size_t i = 1; i < s.size(); ++i) path.LineTo(s[i]);
      path.Close();
    }
    eng::Brush brush(1);
    EXPECT_TRUE(EngFillPath(d.so, path.get(), nullptr, brush.get(), nullptr, 0x0D0D, mode));
    return d.Where(1);
  };
  auto box = [](LONG l, LONG t, LONG r, LONG b) {
    std::set<std::pair<LONG, LONG>> s;
    for (LONG y = t; y < b; ++y)
      for (LONG x = l; x < r; ++x) s.insert({x, y});
    return s;
  };
  // Whole-pixel corners: left and top edges in, right and bottom out.
  EXPECT_EQ(fill({{{16, 16}, {80, 16}, {80, 48}, {16, 48}}}, FP_ALTERNATEMODE), box(1, 1, 5, 3));
  // Fractional corners: the centres inside.
  EXPECT_EQ(fill({{{8, 8}, {57, 8}, {57, 40}, {8, 40}}}, FP_WINDINGMODE), box(1, 1, 4, 3));
  // Two overlapping squares drawn the same way round.
  const std::vector<POINTFIX> a{{0, 0}, {160, 0}, {160, 160}, {0, 160}}, b{{80, 80}, {240, 80}, {240, 240}, {80, 240}};
  auto both = box(0, 0, 10, 10);
  for (auto p : box(5, 5, 15, 15)) both.insert(p);
  auto alternate = both;
  for (auto p : box(5, 5, 10, 10)) alternate.erase(p);
  EXPECT_EQ(fill({a, b}, FP_WINDINGMODE), both);
  EXPECT_EQ(fill({a, b}, FP_ALTERNATEMODE), alternate);
  // A triangle: rows 0..7 with the right edge x = y, its centres on the edge out.
  std::set<std::pair<LONG, LONG>> tri;
  for (LONG y = 0; y < 8; ++y)
    for (LONG x = 0; x < y; ++x) tri.insert({x, y});
  EXPECT_EQ(fill({{{0, 0}, {128, 128}, {0, 128}}}, FP_ALTERNATEMODE), tri);
}

// ---- Text ----

TEST_F(Draw, GlyphsLandAtTheOriginPlusTheirOffsetAndOpaqueFillsFirst) {
  eng::Font font;
  eng::Text text(font, POINTL{10, 20}, "A ,", 0);
  STROBJ* s = text.get();
  ASSERT_EQ(s->cGlyphs, 3u);
  ASSERT_NE(s->pgp, nullptr);
  EXPECT_EQ(s->ulCharInc, 6u);
  EXPECT_TRUE((s->rclBkGround == RECTL{10, 13, 28, 21}));
  const GLYPHBITS* a = s->pgp[0].pgdf->pgb;
  EXPECT_EQ(a->ptlOrigin.x, 0);
  EXPECT_EQ(a->ptlOrigin.y, -7);
  EXPECT_EQ(a->sizlBitmap.cx, 5);
  EXPECT_EQ(a->sizlBitmap.cy, 7);
  EXPECT_EQ(a->aj[0], 0x70);  // .###.
  EXPECT_EQ(s->pgp[1].pgdf->pgb->sizlBitmap.cx, 0);  // the space is empty
  const GLYPHBITS* comma = s->pgp[2].pgdf->pgb;
  EXPECT_EQ(comma->ptlOrigin.x, 1);
  EXPECT_EQ(comma->ptlOrigin.y, -3);
  HGLYPH hg = 'A';
  PVOID pv = nullptr;
  ASSERT_EQ(FONTOBJ_cGetGlyphs(font.get(), FO_GLYPHBITS, 1, &hg, &pv), 1u);
  EXPECT_EQ(static_cast<GLYPHDATA*>(pv)->gdf.pgb, a);

  Dib d(40, 30, BMF_32BPP);
  eng::Brush fg(0xFFFFFF), bg(0x000080);
  eng::Clip clip({RECTL{0, 0, 12, 30}, RECTL{20, 0, 40, 30}});
  RECTL opaque = s->rclBkGround;
  ASSERT_TRUE(EngTextOut(d.so, s, font.get(), clip.get(), nullptr, &opaque, fg.get(), bg.get(), nullptr, 0x0D0D));
  for (LONG y = 0; y < 30; ++y)
    for (LONG x = 0; x < 40; ++x) {
      const bool clipped_in = x < 12 || x >= 20;
      ULONG want = 0;
      if (clipped_in && x >= 10 && x < 28 && y >= 13 && y < 21) want = 0x000080;
      // 'A' rows: .###. #...# #...# ##### #...# #...# #...#
      static const uint8_t rowsA[7] = {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11};
      if (clipped_in && x >= 10 && x < 15 && y >= 13 && y < 20 && (rowsA[y - 13] & (0x10 >> (x - 10)))) want = 0xFFFFFF;
      // ',' at (22 + 1, 20 - 3): rows .#, .#, #. in its ink box (columns 1..2 of the cell)
      if (clipped_in && ((x == 24 && (y == 17 || y == 18)) || (x == 23 && y == 19))) want = 0xFFFFFF;
      ASSERT_EQ(d.At(x, y), want) << x << "," << y;
    }
}

// Fonts of a scale share one set of glyphs, built once: every font reads
// the same bits and records, and a glyph a reader wrote into is put back
// when its font ends, so the next font starts from the glyphs as built.
TEST_F(Draw, FontsShareTheirGlyphsAndAWrittenGlyphIsPutBack) {
  auto record = [](eng::Font& font, HGLYPH hg) {
    PVOID pv = nullptr;
    EXPECT_EQ(FONTOBJ_cGetGlyphs(font.get(), FO_GLYPHBITS, 1, &hg, &pv), 1u);
    return static_cast<GLYPHDATA*>(pv);
  };
  // A glyph's record and bits as plain bytes (its bits after the header:
  // rows of (cx + 7) / 8 bytes and the 4 spare bytes).
  auto bytes = [](const GLYPHDATA* gd) {
    const GLYPHBITS* gb = gd->gdf.pgb;
    const size_t n = offsetof(GLYPHBITS, aj) + static_cast<size_t>((gb->sizlBitmap.cx + 7) / 8) * gb->sizlBitmap.cy + 4;
    GLYPHDATA d = *gd;
    d.gdf.pgb = nullptr;
    std::vector<uint8_t> out(reinterpret_cast<const uint8_t*>(&d), reinterpret_cast<const uint8_t*>(&d) + sizeof d);
    out.insert(out.end(), reinterpret_cast<const uint8_t*>(gb), reinterpret_cast<const uint8_t*>(gb) + n);
    return out;
  };
  std::vector<std::vector<uint8_t>> built;
  {
    eng::Font first(2);
    for (HGLYPH hg = 0x20; hg <= 0x7F; ++hg) built.push_back(bytes(record(first, hg)));
    eng::Font second(2);
    EXPECT_NE(first.get()->iUniq, second.get()->iUniq);
    EXPECT_EQ(record(second, 'A')->gdf.pgb, record(first, 'A')->gdf.pgb);
    // A reader writes into the glyph's bits and record.
    GLYPHDATA* a = record(second, 'A');
    a->gdf.pgb->aj[0] ^= 0xFF;
    a->gdf.pgb->sizlBitmap.cx = 1;
    a->fxD = 0;
  }
  eng::Font third(2);
  for (HGLYPH hg = 0x20; hg <= 0x7F; ++hg) EXPECT_EQ(bytes(record(third, hg)), built[hg - 0x20]) << hg;
  // The glyphs of another scale are their own.
  eng::Font other(3);
  EXPECT_EQ(record(other, 'A')->gdf.pgb->sizlBitmap.cx, 15);
}

TEST_F(Draw, TextEnumeratesInBatchesAndLargeGlyphsKeepTheirRows) {
  eng::Font big(4);
  eng::Text text(big, POINTL{0, 40}, "HELLO", 2);
  STROBJ* s = text.get();
  EXPECT_EQ(s->pgp, nullptr);
  STROBJ_vEnumStart(s);
  std::vector<ULONG> batches;
  std::vector<LONG> xs;
  ULONG c;
  GLYPHPOS* gp;
  bool more;
  do {
    more = STROBJ_bEnum(s, &c, &gp);
    batches.push_back(c);
    for (ULONG i = 0; i < c; ++i) xs.push_back(gp[i].ptl.x);
  } while (more);
  EXPECT_EQ(batches, (std::vector<ULONG>{2, 2, 1}));
  EXPECT_EQ(xs, (std::vector<LONG>{0, 24, 48, 72, 96}));
  // 'H' at scale 4 is 20 pixels wide: 3 bytes a row.
  STROBJ_vEnumStart(s);
  STROBJ_bEnum(s, &c, &gp);
  const GLYPHBITS* h = gp[0].pgdf->pgb;
  EXPECT_EQ(h->sizlBitmap.cx, 20);
  EXPECT_EQ(h->sizlBitmap.cy, 28);
  EXPECT_EQ(h->aj[0], 0xF0);  // #...# : the first dot 4 pixels wide
  EXPECT_EQ(h->aj[2], 0xF0);  // the last dot in pixels 16..19
  Dib d(128, 48, BMF_8BPP);
  eng::Brush fg(7);
  ASSERT_TRUE(EngTextOut(d.so, s, big.get(), nullptr, nullptr, nullptr, fg.get(), nullptr, nullptr, 0x0D0D));
  EXPECT_EQ(d.At(0, 12), 7u);   // 'H' left stroke, 28 rows above the baseline at 40
  EXPECT_EQ(d.At(19, 39), 7u);  // its right stroke's last row
  EXPECT_EQ(d.At(4, 12), 0u);
  EXPECT_EQ(d.At(0, 40), 0u);   // the baseline row itself is below the ink
}

// ---- Stretching ----

TEST_F(Draw, StretchModesSampleOrCombineTheSourceRanges) {
  Dib src(4, 1, BMF_8BPP);
  const ULONG px[4] = {0xF0, 0x3C, 0x0F, 0x81};
  for (LONG x = 0; x < 4; ++x) src.Set(x, 0, px[x]);
  auto stretch = [&](RECTL dr, ULONG mode, SURFOBJ* mask = nullptr) {
    Dib d(8, 1, BMF_8BPP);
    RECTL sr{0, 0, 4, 1};
    POINTL at{0, 0};
    EXPECT_TRUE(EngStretchBlt(d.so, src.so, mask, nullptr, nullptr, nullptr, nullptr, &dr, &sr, mask ? &at : nullptr, mode));
    std::vector<ULONG> v;
    for (LONG x = 0; x < 8; ++x) v.push_back(d.At(x, 0));
    return v;
  };
  using V = std::vector<ULONG>;
  EXPECT_EQ(stretch(RECTL{0, 0, 2, 1}, COLORONCOLOR), (V{0x3C, 0x81, 0, 0, 0, 0, 0, 0}));  // centres 1 and 3
  EXPECT_EQ(stretch(RECTL{0, 0, 2, 1}, HALFTONE), (V{0x3C, 0x81, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(stretch(RECTL{0, 0, 2, 1}, BLACKONWHITE), (V{0xF0 & 0x3C, 0x0F & 0x81, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(stretch(RECTL{0, 0, 2, 1}, WHITEONBLACK), (V{0xF0 | 0x3C, 0x0F | 0x81, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(stretch(RECTL{0, 0, 8, 1}, COLORONCOLOR), (V{0xF0, 0xF0, 0x3C, 0x3C, 0x0F, 0x0F, 0x81, 0x81}));
  EXPECT_EQ(stretch(RECTL{8, 0, 0, 1}, BLACKONWHITE), (V{0x81, 0x81, 0x0F, 0x0F, 0x3C, 0x3C, 0xF0, 0xF0}));  // mirrored
  EXPECT_EQ(stretch(RECTL{1, 0, 4, 1}, COLORONCOLOR), (V{0, 0xF0, 0x0F, 0x81, 0, 0, 0, 0}));  // 4 to 3: centres 0, 2, 3
  Dib mask(4, 1, BMF_1BPP);
  mask.Set(1, 0, 1);
  mask.Set(2, 0, 1);
  EXPECT_EQ(stretch(RECTL{0, 0, 8, 1}, COLORONCOLOR, mask.so), (V{0, 0, 0x3C, 0x3C, 0x0F, 0x0F, 0, 0}));
  Dib d(8, 1, BMF_8BPP);
  RECTL dr{0, 0, 8, 1}, sr{0, 0, 4, 1};
  EXPECT_FALSE(EngStretchBlt(d.so, src.so, nullptr, nullptr, nullptr, nullptr, nullptr, &dr, &sr, nullptr, 5));
}

}  // namespace
