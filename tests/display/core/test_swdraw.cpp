// CPU drawing through the aperture: the access bracket (once per call, only
// while the PDEV is enabled and a surface is not an engine bitmap), the
// plain copies with their refusals, the translating copies with their
// dword merges and table bounds, the fill ROPs, and the shadow surfaces of a
// punted call.
#include "pdev_builder.h"

namespace displaytest {

using namespace pdevtest;

namespace {

// The hooks below bump these, and Screen() zeroes both, so each test starts from a known count. A
// test that wants to prove no bracket was taken clears g_enters itself and expects it to stay 0.
int g_enters = 0, g_leaves = 0;
VOID CountEnter(PDEV*) { ++g_enters; }
// CountLeave passes on to the GLint routine because the tests also check the owner it records,
// 0x10000 in ulChipOwner. CountEnter only counts: the PDEV has no registers mapped, so a hook that
// synchronized the chip could not run here.
VOID CountLeave(PDEV* ppdev) {
  ++g_leaves;
  T_ReenableHwAccelAccess_GLint(ppdev);
}

class CpuDraw : public HandPdev {
 protected:
  // Video memory is built twice as high as the screen, so there are real rows below the surface
  // where an overrun shows up. The hooks go in after Build() and before the front surface is
  // created.
  void Screen(ULONG bpp, LONG w = 64, LONG h = 32) {
    Build(kTx500, Geometry{w, h * 2, w, h, bpp});
    P()->fn.pfnEnableDirectFrameBufferAccess = CountEnter;
    P()->fn.pfnReenableHwAccelAccess = CountLeave;
    g_enters = g_leaves = 0;
    ASSERT_TRUE(bSurfaceCreateFront(P()));
  }
  // The front surface is destroyed while the PDEV still exists, so this must come before the base
  // TearDown. built_ covers a test that ends before anything was built.
  void TearDown() override {
    if (built_) bSurfaceDestroyFront(P());
    for (HSURF h : dibs_) EngDeleteSurface(h);
    HandPdev::TearDown();
  }
  // Passing no bits lets the engine allocate them, and BMF_TOPDOWN puts row 0 at the start. The
  // handle is kept in dibs_ so that TearDown deletes the bitmap; tests must not delete it
  // themselves.
  SURFOBJ* Dib(LONG cx, LONG cy, ULONG format) {
    HBITMAP h = EngCreateBitmap(SIZEL{cx, cy}, 0, format, BMF_TOPDOWN, nullptr);
    dibs_.push_back(h);
    return eng::PeekSurface(h);
  }
  SURFOBJ* Front() { return P()->sbFront.pso; }
  // Rows are stepped by lDelta, since a pitch can be wider than the pixels. For a 4-bpp surface
  // the tests pass bytes = 1, and x then counts bytes of two pixels each.
  uint8_t* Px(SURFOBJ* so, LONG x, LONG y, LONG bytes) {
    return static_cast<uint8_t*>(so->pvScan0) + y * so->lDelta + x * bytes;
  }
  std::vector<HSURF> dibs_;
};

TEST_F(CpuDraw, PlainCopiesBothWaysWithOneBracketPerCall) {
  Screen(8);
  SURFOBJ* dib = Dib(40, 10, BMF_8BPP);
  for (LONG y = 0; y < 10; ++y)
    for (LONG x = 0; x < 40; ++x) *Px(dib, x, y, 1) = static_cast<uint8_t>(x + 10 * y);
  // An unaligned start on the screen: byte head, dwords, byte tail.
  RECTL r{3, 2, 3 + 37, 2 + 8};
  POINTL p{1, 1};
  ASSERT_TRUE(bBlitMxSxSingle_SW(Front(), dib, nullptr, &r, &p, nullptr, nullptr, 0xCCCC));
  EXPECT_EQ(g_enters, 1);
  EXPECT_EQ(g_leaves, 1);
  // The owner value comes from the GLint leave routine that CountLeave calls, so this shows the
  // leave hook ran its real work.
  EXPECT_EQ(P()->ulChipOwner, 0x10000u);
  for (LONG y = 0; y < 8; ++y)
    for (LONG x = 0; x < 37; ++x) ASSERT_EQ(*Px(Front(), 3 + x, 2 + y, 1), static_cast<uint8_t>(x + 1 + 10 * (y + 1)));
  // The copy covers x 3 to 39. The pixels on either side, 2 and 40, must keep their 0, which
  // catches a dword store that spills over an edge.
  EXPECT_EQ(*Px(Front(), 2, 2, 1), 0);
  EXPECT_EQ(*Px(Front(), 40, 2, 1), 0);
  // And back out into another DIB.
  SURFOBJ* out = Dib(37, 8, BMF_8BPP);
  RECTL o{0, 0, 37, 8};
  POINTL q{3, 2};
  ASSERT_TRUE(bBlitSxMxSingle_SW(out, Front(), nullptr, &o, &q, nullptr, nullptr, 0xCCCC));
  // Pixel (36, 7) of the new DIB is screen (39, 9), which came from (37, 8) of the first DIB: 37 +
  // 10 * 8 = 117.
  EXPECT_EQ(*Px(out, 36, 7, 1), static_cast<uint8_t>(37 + 80));
  // Refusals draw nothing and take no bracket; an empty rectangle is done.
  g_enters = 0;
  EXPECT_FALSE(bBlitMxSxSingle_SW(Front(), dib, nullptr, &r, &p, nullptr, nullptr, 0x6666));
  eng::Xlate table(std::vector<ULONG>(256, 0));
  // The plain copy takes no colour table: with one given it must refuse rather than copy
  // untranslated pixels.
  EXPECT_FALSE(bBlitMxSxSingle_SW(Front(), dib, table.get(), &r, &p, nullptr, nullptr, 0xCCCC));
  RECTL beyond{30, 0, 70, 4};
  // The right edge of 70 passes the 64-pixel screen, and 40 pixels from source x 1 pass the
  // 40-pixel DIB. Copies refuse such a rectangle whole, while the fill further down trims it.
  EXPECT_FALSE(bBlitMxSxSingle_SW(Front(), dib, nullptr, &beyond, &p, nullptr, nullptr, 0xCCCC));
  RECTL empty{5, 5, 5, 9};
  EXPECT_TRUE(bBlitMxSxSingle_SW(Front(), dib, nullptr, &empty, &p, nullptr, nullptr, 0xCCCC));
  EXPECT_EQ(g_enters, 0);
  // Two DIBs need no bracket; a disabled PDEV gets none.
  SURFOBJ* other = Dib(40, 10, BMF_8BPP);
  RECTL all{0, 0, 40, 10};
  POINTL zero{0, 0};
  EXPECT_TRUE(bBlitSxMxSingle_SW(other, dib, nullptr, &all, &zero, nullptr, nullptr, 0xCCCC));
  P()->ulEnableState = PDEV_DISABLED;
  // The copy still reports success with the PDEV disabled; only the bracket is left out.
  EXPECT_TRUE(bBlitMxSxSingle_SW(Front(), dib, nullptr, &r, &p, nullptr, nullptr, 0xCCCC));
  EXPECT_EQ(g_enters, 0);
}

TEST_F(CpuDraw, TheBracketSyncsOnlyWhenTheCpuWasNotTheLastUser) {
  Screen(8);
  // With the CPU as the last user nothing is synchronized (no register
  // access: this PDEV has no registers mapped).
  P()->ulChipOwner = 0x10000;
  T_EnableDirectFrameBufferAccess_GLint(P());
  // Clearing the owner first makes the last check mean something: the 0x10000 can then only come
  // from the leave routine.
  P()->ulChipOwner = 0;
  T_ReenableHwAccelAccess_GLint(P());
  EXPECT_EQ(P()->ulChipOwner, 0x10000u);
}

TEST_F(CpuDraw, SixteenBitTargetsMergeOddPixelsIntoTheirDwords) {
  Screen(16);
  // A filler that no table entry produces makes each pixel outside the rectangle recognisable, so
  // a faulty merge shows in its neighbour.
  std::memset(fb_.data(), 0xEE, fb_.size());
  SURFOBJ* src = Dib(8, 1, BMF_8BPP);
  for (LONG x = 0; x < 8; ++x) *Px(src, x, 0, 1) = static_cast<uint8_t>(x);
  std::vector<ULONG> t(256);
  // The upper half of each entry is deliberately not zero. Index 1 gives 0xABC01001 and must be
  // stored as 0x1001; unmasked high bits would run into the other pixel of the dword.
  for (ULONG i = 0; i < 256; ++i) t[i] = 0xABC00000u | (0x1000 + i);
  eng::Xlate xl(t);
  // 3 pixels from the odd pixel 1: a merged high half, then a full dword.
  RECTL r{1, 0, 4, 1};
  POINTL p{0, 0};
  ASSERT_TRUE(bBlitM8S16Single_SW(Front(), src, xl.get(), &r, &p, nullptr, nullptr, 0xCCCC));
  uint16_t px[5];
  std::memcpy(px, Px(Front(), 0, 0, 2), sizeof px);
  EXPECT_EQ(px[0], 0xEEEE);
  EXPECT_EQ(px[1], 0x1000);
  EXPECT_EQ(px[2], 0x1001);
  EXPECT_EQ(px[3], 0x1002);
  EXPECT_EQ(px[4], 0xEEEE);
  // A 4-bpp source from an odd pixel takes the low nibble first; a single
  // pixel at the end replaces only its low half.
  SURFOBJ* nib = Dib(4, 1, BMF_4BPP);
  *Px(nib, 0, 0, 1) = 0x12;
  *Px(nib, 1, 0, 1) = 0x34;  // pixels 2 and 3
  RECTL r2{8, 0, 11, 1};
  POINTL p2{1, 0};
  ASSERT_TRUE(bBlitM4S16Single_SW(Front(), nib, xl.get(), &r2, &p2, nullptr, nullptr, 0xCCCC));
  uint16_t q[4];
  std::memcpy(q, Px(Front(), 8, 0, 2), sizeof q);
  // Source pixel 1 is the low nibble of 0x12, so index 2 gives 0x1002. The next byte, 0x34,
  // supplies indices 3 and 4. Pixel 11 shares a dword with pixel 10 and keeps its filler.
  EXPECT_EQ(q[0], 0x1002);
  EXPECT_EQ(q[1], 0x1000 + 0x3);
  EXPECT_EQ(q[2], 0x1000 + 0x4);
  EXPECT_EQ(q[3], 0xEEEE);
  // Pixels beyond a short table read 0 instead of memory past it.
  eng::Xlate shortt(std::vector<ULONG>{0x1111, 0x2222});
  RECTL r3{0, 1, 8, 2};
  ASSERT_TRUE(bBlitM8S16Single_SW(Front(), src, shortt.get(), &r3, &p, nullptr, nullptr, 0xCCCC));
  std::memcpy(px, Px(Front(), 0, 1, 2), sizeof px);
  EXPECT_EQ(px[1], 0x2222);
  EXPECT_EQ(px[2], 0);
  // Indexed pixels mean nothing without a table, so a null translation is refused here, the
  // reverse of the plain copies.
  EXPECT_FALSE(bBlitM8S16Single_SW(Front(), src, nullptr, &r3, &p, nullptr, nullptr, 0xCCCC));
}

TEST_F(CpuDraw, ThirtyTwoBitTargetsFromTablesAnd555) {
  Screen(32);
  SURFOBJ* s16 = Dib(3, 1, BMF_16BPP);
  const uint16_t in[3] = {0x7FFF, 0x4210, 0x8000};
  std::memcpy(s16->pvScan0, in, sizeof in);
  RECTL r{0, 0, 3, 1};
  POINTL p{0, 0};
  ASSERT_TRUE(bBlitM16S32Single_SW(Front(), s16, nullptr, &r, &p, nullptr, nullptr, 0xCCCC));
  uint32_t out[3];
  std::memcpy(out, Front()->pvScan0, sizeof out);
  EXPECT_EQ(out[0], 0x00FFFFFFu);
  // Each 5-bit field is widened by repeating its top bits. In 0x4210 each field is 16, and 16 << 3
  // | 16 >> 2 = 132 = 0x84. This way 31 becomes 255 and 0 stays 0.
  EXPECT_EQ(out[1], 0x00848484u);
  EXPECT_EQ(out[2], 0u);  // bit 15 is ignored
  eng::Xlate table(std::vector<ULONG>(16, 5));
  // The 5:5:5 conversion is computed from the pixel bits, so a table is refused rather than
  // ignored.
  EXPECT_FALSE(bBlitM16S32Single_SW(Front(), s16, table.get(), &r, &p, nullptr, nullptr, 0xCCCC));
  SURFOBJ* s8 = Dib(2, 1, BMF_8BPP);
  *Px(s8, 0, 0, 1) = 1;
  *Px(s8, 1, 0, 1) = 200;
  eng::Xlate t2(std::vector<ULONG>{0x10, 0x00123456});
  RECTL r8{4, 0, 6, 1};
  ASSERT_TRUE(bBlitM8S32Single_SW(Front(), s8, t2.get(), &r8, &p, nullptr, nullptr, 0xCCCC));
  std::memcpy(out, Px(Front(), 4, 0, 4), 8);
  EXPECT_EQ(out[0], 0x00123456u);
  // Index 200 is far beyond the two-entry table and reads as 0, the same bound the 16-bit targets
  // keep.
  EXPECT_EQ(out[1], 0u);
  SURFOBJ* s4 = Dib(2, 1, BMF_4BPP);
  *Px(s4, 0, 0, 1) = 0x10;
  RECTL r4{8, 0, 10, 1};
  ASSERT_TRUE(bBlitM4S32Single_SW(Front(), s4, t2.get(), &r4, &p, nullptr, nullptr, 0xCCCC));
  std::memcpy(out, Px(Front(), 8, 0, 4), 8);
  EXPECT_EQ(out[0], 0x00123456u);  // high nibble first
  EXPECT_EQ(out[1], 0x10u);
}

TEST_F(CpuDraw, FillCoversTheSixteenPatternAndDestinationRops) {
  Screen(8);
  struct Case {
    ULONG rop3;
    uint8_t d, c, expect;
  };
  // These two values contain all four pairings of a destination bit with a pattern bit, so the
  // sixteen ROPs give sixteen different results and no two can be confused. For example 0x5A is
  // pattern XOR destination: 0x3C ^ 0x5A = 0x66.
  const uint8_t d = 0x3C, c = 0x5A;
  const Case cases[] = {
      {0xF0, d, c, c},
      {0x00, d, c, 0},
      {0xFF, d, c, 0xFF},
      {0x0F, d, c, static_cast<uint8_t>(~c)},
      {0x55, d, c, static_cast<uint8_t>(~d)},
      {0x5A, d, c, static_cast<uint8_t>(d ^ c)},
      {0xA5, d, c, static_cast<uint8_t>(~(d ^ c))},
      {0xA0, d, c, static_cast<uint8_t>(d & c)},
      {0x5F, d, c, static_cast<uint8_t>(~(d & c))},
      {0xFA, d, c, static_cast<uint8_t>(d | c)},
      {0x05, d, c, static_cast<uint8_t>(~(d | c))},
      {0x50, d, c, static_cast<uint8_t>(~d & c)},
      {0x0A, d, c, static_cast<uint8_t>(d & ~c)},
      {0xF5, d, c, static_cast<uint8_t>(~d | c)},
      {0xAF, d, c, static_cast<uint8_t>(d | ~c)},
      {0xAA, d, c, d},
  };
  for (const Case& k : cases) {
    std::memset(fb_.data(), k.d, fb_.size());
    RECTL r{1, 1, 5, 3};
    BRUSHOBJ bo{k.c, nullptr};
    // The ROP goes into both the foreground and the background byte, as a fill without a mask
    // needs. Unequal bytes, such as 0xF00F below, are declined.
    ASSERT_TRUE(bRectDrawSingle_SW(Front(), &r, &bo, nullptr, k.rop3 << 8 | k.rop3));
    EXPECT_EQ(*Px(Front(), 2, 2, 1), k.expect) << std::hex << k.rop3;
    EXPECT_EQ(*Px(Front(), 0, 0, 1), k.d) << std::hex << k.rop3;
  }
  // Declined: a pattern brush, mixed ROP bytes, no brush.
  RECTL r{0, 0, 4, 4};
  // A solid colour of 0xFFFFFFFF is how GDI marks a brush that is not one plain colour.
  BRUSHOBJ pat{0xFFFFFFFFu, nullptr};
  EXPECT_FALSE(bRectDrawSingle_SW(Front(), &r, &pat, nullptr, 0xF0F0));
  BRUSHOBJ solid{1, nullptr};
  EXPECT_FALSE(bRectDrawSingle_SW(Front(), &r, &solid, nullptr, 0xF00F));
  EXPECT_FALSE(bRectDrawSingle_SW(Front(), &r, nullptr, nullptr, 0xF0F0));
  // A rectangle reaching beyond the surface is kept inside it.
  RECTL big{-5, -5, 1000, 1000};
  EXPECT_TRUE(bRectDrawSingle_SW(Front(), &big, &solid, nullptr, 0xF0F0));
  EXPECT_EQ(*Px(Front(), 63, 31, 1), 1);
  EXPECT_EQ(fb_[64 * 32], d);  // the row below the surface is untouched
}

TEST_F(CpuDraw, ShadowSurfacesCopyTheAffectedAreaOutAndBack) {
  Screen(8);
  // Pixels that follow their address expose a copy from the wrong place: (5, 2) holds 133 and (20,
  // 2) holds 148.
  for (size_t i = 0; i < fb_.size(); ++i) fb_[i] = static_cast<uint8_t>(i);
  SURFOBJ *trg = nullptr, *src = nullptr;
  HSURF ht = nullptr, hs = nullptr;
  ULONG types = 0;
  // Left and right are swapped, and so are top and bottom. Once ordered, the area is x 2 to 9 and
  // y 1 to 3, so (5, 2) lies inside and (20, 2) outside.
  RECTL rt{10, 4, 2, 1};  // not normalised
  ASSERT_TRUE(bShadowSurfaceCreate(&trg, &src, &ht, &hs, &types, Front(), nullptr, nullptr, &rt, nullptr, 0xF0F0));
  ASSERT_NE(trg, Front());
  EXPECT_EQ(trg->iType, STYPE_BITMAP);
  EXPECT_EQ(*Px(trg, 5, 2, 1), *Px(Front(), 5, 2, 1));
  EXPECT_EQ(*Px(trg, 20, 2, 1), 0);  // outside the rectangle: not copied
  *Px(trg, 5, 2, 1) = 0x77;          // what the engine drew
  *Px(trg, 20, 2, 1) = 0x66;         // outside: never written back
  const uint8_t outside = *Px(Front(), 20, 2, 1);
  // Destroy gets the same rectangle and ROP as Create, because they decide which area is copied
  // back to the screen. It also clears the handles and returns the front surface to STYPE_DEVICE.
  ASSERT_TRUE(bShadowSurfaceDestroy(&trg, &src, &ht, &hs, &types, Front(), nullptr, nullptr, &rt, nullptr, 0xF0F0));
  EXPECT_EQ(*Px(Front(), 5, 2, 1), 0x77);
  EXPECT_EQ(*Px(Front(), 20, 2, 1), outside);
  EXPECT_EQ(Front()->iType, STYPE_DEVICE);
  EXPECT_EQ(ht, nullptr);
  // A screen-to-screen source shares the target's DIB.
  RECTL rs{0, 0, 8, 8};
  ASSERT_TRUE(bShadowSurfaceCreate(&trg, &src, &ht, &hs, &types, Front(), Front(), nullptr, &rt, &rs, 0xCCCC));
  EXPECT_EQ(src, trg);
  // Row 7 is outside the target rectangle, which ends at row 4, so this pixel is present only if
  // the shared DIB was also filled from the source rectangle.
  EXPECT_EQ(*Px(src, 7, 7, 1), *Px(Front(), 7, 7, 1));
  ASSERT_TRUE(bShadowSurfaceDestroy(&trg, &src, &ht, &hs, &types, Front(), Front(), nullptr, &rt, &rs, 0xCCCC));
  // A failed DIB leaves nothing and restores the types.
  hw::FaultPoint& f = eng::Fault(eng::EngFault::Surface);
  // One more than the calls made so far makes the very next surface creation fail. The 0 set
  // afterwards ends this, or the Dib() call below would fail too.
  f.fail_from = f.calls + 1;
  EXPECT_FALSE(bShadowSurfaceCreate(&trg, &src, &ht, &hs, &types, Front(), nullptr, nullptr, &rt, nullptr, 0xF0F0));
  f.fail_from = 0;
  EXPECT_EQ(Front()->iType, STYPE_DEVICE);
  EXPECT_TRUE(bSurfaceIsDIB(Dib(4, 4, BMF_8BPP)));
  EXPECT_FALSE(bSurfaceIsDIB(Front()));
  EXPECT_FALSE(bSurfaceIsDIB(nullptr));
}

TEST_F(CpuDraw, DeepScreensAreTheirOwnShadowInsideTheBracket) {
  Screen(32);
  SURFOBJ *trg = nullptr, *src = nullptr;
  HSURF ht = nullptr, hs = nullptr;
  ULONG types = 0;
  RECTL rt{0, 0, 4, 4};
  ASSERT_TRUE(bShadowSurfaceCreate(&trg, &src, &ht, &hs, &types, Front(), nullptr, nullptr, &rt, nullptr, 0xF0F0));
  EXPECT_EQ(trg, Front());
  EXPECT_EQ(Front()->iType, STYPE_BITMAP);
  // No DIB is made at this depth. The front surface itself becomes an engine bitmap, and the
  // bracket opened by Create is closed by Destroy, so the two calls must be paired.
  EXPECT_EQ(g_enters, 1);
  ASSERT_TRUE(bShadowSurfaceDestroy(&trg, &src, &ht, &hs, &types, Front(), nullptr, nullptr, &rt, nullptr, 0xF0F0));
  EXPECT_EQ(Front()->iType, STYPE_DEVICE);
  EXPECT_EQ(g_leaves, 1);
}

TEST_F(CpuDraw, TwentyFourBitCopiesStoreThreeBytesAndConvertTrueColour) {
  Screen(24);
  std::memset(fb_.data(), 0xEE, fb_.size());
  SURFOBJ* s8 = Dib(2, 1, BMF_8BPP);
  *Px(s8, 0, 0, 1) = 1;
  *Px(s8, 1, 0, 1) = 0;
  eng::Xlate t(std::vector<ULONG>{0xAA112233u, 0x00445566u});
  RECTL r{1, 0, 3, 1};
  POINTL p{0, 0};
  ASSERT_TRUE(bBlitM8S24Single_SW(Front(), s8, t.get(), &r, &p, nullptr, nullptr, 0xCCCC));
  // Pixel 0 and the first byte of pixel 3 keep the filler. Entry 0 is 0xAA112233: its top byte is
  // dropped and the rest is stored low byte first as 33 22 11. A four-byte store would overwrite
  // the last 0xEE.
  const uint8_t want[] = {0xEE, 0xEE, 0xEE, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0xEE};
  EXPECT_EQ(std::memcmp(Front()->pvScan0, want, sizeof want), 0);
  EXPECT_EQ(g_enters, 1);
  EXPECT_FALSE(bBlitM8S24Single_SW(Front(), s8, nullptr, &r, &p, nullptr, nullptr, 0xCCCC));
  EXPECT_FALSE(bBlitM8S24Single_SW(Front(), s8, t.get(), &r, &p, nullptr, nullptr, 0x6666));
}

TEST_F(CpuDraw, TrueColourSourcesReachSixteenBitScreensThroughTheEngineConversion) {
  Screen(16);
  SURFOBJ* s24 = Dib(3, 1, BMF_24BPP);
  const uint8_t in[9] = {0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x00};  // red, green, blue
  std::memcpy(s24->pvScan0, in, sizeof in);
  eng::Xlate xl(eng::PaletteSpec::Bgr(), eng::PaletteSpec::Bitfields(0xF800, 0x07E0, 0x001F));
  RECTL r{0, 0, 3, 1};
  POINTL p{0, 0};
  ASSERT_TRUE(bBlitM24S16Single_SW(Front(), s24, xl.get(), &r, &p, nullptr, nullptr, 0xCCCC));
  uint16_t out[3];
  std::memcpy(out, Front()->pvScan0, sizeof out);
  EXPECT_EQ(out[0], 0xF800);
  EXPECT_EQ(out[1], 0x07E0);
  EXPECT_EQ(out[2], 0x001F);
  // Without a conversion there is nothing to draw with.
  eng::Xlate trivial;
  // 24-bit pixels cannot be copied as they are to 16 bits, so both a missing translation and a
  // trivial one are refused.
  EXPECT_FALSE(bBlitM24S16Single_SW(Front(), s24, nullptr, &r, &p, nullptr, nullptr, 0xCCCC));
  EXPECT_FALSE(bBlitM24S16Single_SW(Front(), s24, trivial.get(), &r, &p, nullptr, nullptr, 0xCCCC));
}

TEST_F(CpuDraw, ListCopiesAndTheTableDispatch) {
  Screen(8);
  SURFOBJ* dib = Dib(8, 8, BMF_8BPP);
  for (LONG y = 0; y < 8; ++y)
    for (LONG x = 0; x < 8; ++x) *Px(dib, x, y, 1) = static_cast<uint8_t>(1 + x + 8 * y);
  // Setup only answers whether the list copy may be used, from the ROP, the table and the formats;
  // the list routine then draws without returning a result.
  EXPECT_TRUE(bBlitMxSxSetup_SW(Front(), dib, nullptr, 0xCCCC));
  EXPECT_FALSE(bBlitMxSxSetup_SW(Front(), dib, nullptr, 0x6666));
  eng::Xlate t(std::vector<ULONG>(256, 1));
  EXPECT_FALSE(bBlitSxMxSetup_SW(dib, Front(), t.get(), 0xCCCC));
  EXPECT_FALSE(bBlitMxS16Setup_SW(Front(), dib, t.get(), 0xCCCC));  // the screen is 8 bpp
  RECTL rects[2] = {{0, 0, 2, 1}, {10, 3, 11, 4}};
  POINTL pts[2] = {{0, 0}, {7, 7}};
  vBlitMxSxList_SW(Front(), dib, nullptr, 2, rects, pts);
  EXPECT_EQ(*Px(Front(), 0, 0, 1), 1);
  EXPECT_EQ(*Px(Front(), 1, 0, 1), 2);
  // Each point is the source corner of the rectangle with the same index: (7, 7) holds 1 + 7 + 8 *
  // 7 = 64.
  EXPECT_EQ(*Px(Front(), 10, 3, 1), 64);
  // The count of 3 is more than the array holds, so the missing points have to end the call before
  // a third rectangle is read.
  vBlitMxSxList_SW(Front(), dib, nullptr, 3, rects, nullptr);  // no source points: nothing
  // The dispatch through the blit tables: a DIB to the screen by the DIB's
  // format; an empty entry or a format beyond the table declines.
  std::memset(fb_.data(), 0, fb_.size());
  RECTL r{4, 4, 6, 5};
  POINTL p{0, 1};
  P()->fn.apfnBlitToScreen[BMF_8BPP] = nullptr;
  EXPECT_FALSE(bBlitSingle_HW(Front(), dib, nullptr, &r, &p, nullptr, nullptr, 0xCCCC));
  P()->fn.apfnBlitToScreen[BMF_8BPP] = bBlitMxSxSingle_SW;
  ASSERT_TRUE(bBlitSingle_HW(Front(), dib, nullptr, &r, &p, nullptr, nullptr, 0xCCCC));
  // The source starts at (0, 1), so screen (5, 4) takes DIB pixel (1, 1): 1 + 1 + 8 = 10.
  EXPECT_EQ(*Px(Front(), 5, 4, 1), 10);
  const ULONG fmt = dib->iBitmapFormat;
  dib->iBitmapFormat = 99;
  EXPECT_FALSE(bBlitSingle_HW(Front(), dib, nullptr, &r, &p, nullptr, nullptr, 0xCCCC));
  // The real format goes back at once, since the calls below and the bitmap's deletion use the
  // same surface.
  dib->iBitmapFormat = fmt;
  EXPECT_FALSE(bBlitSingle_HW(dib, dib, nullptr, &r, &p, nullptr, nullptr, 0xCCCC));  // no screen at all
  EXPECT_TRUE(bBlitNOOPSingle(Front(), dib, t.get(), &r, &p, nullptr, nullptr, 0xCCCC));
}

TEST_F(CpuDraw, StretchDoublesPixelsAndKeepsInsideBothSurfaces) {
  Screen(16);
  SURFOBJ* src = Dib(2, 2, BMF_16BPP);
  const uint16_t in[4] = {0x1111, 0x2222, 0x3333, 0x4444};
  for (LONG y = 0; y < 2; ++y) std::memcpy(Px(src, 0, y, 2), in + 2 * y, 4);
  RECTL d{2, 1, 6, 5}, s{0, 0, 2, 2};
  ASSERT_TRUE(bStretchDIB_HW(Front(), src, &d, &s));
  EXPECT_EQ(g_enters, 1);
  for (LONG y = 0; y < 4; ++y)
    for (LONG x = 0; x < 4; ++x) {
      uint16_t v;
      std::memcpy(&v, Px(Front(), 2 + x, 1 + y, 2), 2);
      // Halving the offsets finds the source pixel: offset (3, 3) gives in[1 * 2 + 1], which is
      // 0x4444.
      ASSERT_EQ(v, in[(y / 2) * 2 + x / 2]) << x << "," << y;
    }
  // The PERMEDIA entry draws the same pixels through the processor.
  std::memset(fb_.data(), 0, fb_.size());
  ASSERT_TRUE(bStretchDIB_GLP1(Front(), src, &d, &s));
  uint16_t corner;
  std::memcpy(&corner, Px(Front(), 5, 4, 2), 2);
  EXPECT_EQ(corner, 0x4444);
  // One rectangle passes the screen's right edge at 64, one asks for a third source column of two,
  // and one has left beyond right. Stretches refuse all three instead of clipping or mirroring.
  RECTL past{60, 0, 70, 4}, beyond{0, 0, 3, 2}, flipped{6, 1, 2, 5};
  EXPECT_FALSE(bStretchDIB_HW(Front(), src, &past, &s));
  EXPECT_FALSE(bStretchDIB_HW(Front(), src, &d, &beyond));
  EXPECT_FALSE(bStretchDIB_HW(Front(), src, &flipped, &s));
  SURFOBJ* s8 = Dib(2, 2, BMF_8BPP);
  EXPECT_FALSE(bStretchDIB_HW(Front(), s8, &d, &s));
}

TEST(BoxEnumeration, GridInEveryDirectionWithCutEdges) {
  // The grid is anchored at the top left whatever the direction, so the cut boxes stay in the
  // right column (18 to 20) and the bottom row (24 to 25). The flags change only the order.
  const RECTL rc{10, 20, 20, 25};  // 10 x 5 in boxes of 4 x 4: 3 columns, 2 rows
  struct Case {
    FLONG fl;
    RECTL first, last;
  } cases[] = {
      {0, {10, 20, 14, 24}, {18, 24, 20, 25}},
      {ENUMBOXES_RIGHT_TO_LEFT, {18, 20, 20, 24}, {10, 24, 14, 25}},
      {ENUMBOXES_BOTTOM_TO_TOP, {10, 24, 14, 25}, {18, 20, 20, 24}},
      {ENUMBOXES_RIGHT_TO_LEFT | ENUMBOXES_BOTTOM_TO_TOP, {18, 24, 20, 25}, {10, 20, 14, 24}},
  };
  for (const Case& c : cases) {
    BOXENUM be;
    EnumBoxesStart(&be, &rc, 4, 4, c.fl);
    std::vector<RECTL> boxes;
    RECTL b;
    while (EnumBoxes(&be, &b)) boxes.push_back(b);
    ASSERT_EQ(boxes.size(), 6u) << c.fl;
    auto same = [](const RECTL& a, const RECTL& e) {
      return a.left == e.left && a.top == e.top && a.right == e.right && a.bottom == e.bottom;
    };
    EXPECT_TRUE(same(boxes.front(), c.first)) << c.fl;
    EXPECT_TRUE(same(boxes.back(), c.last)) << c.fl;
    LONG area = 0;
    for (const RECTL& x : boxes) area += (x.right - x.left) * (x.bottom - x.top);
    // Six boxes with a total area of 10 * 5 = 50 show that the edge boxes were cut to the
    // rectangle and none was lost or returned twice.
    EXPECT_EQ(area, 50) << c.fl;
  }
  BOXENUM be;
  RECTL b;
  // A box width of 0 would never advance across the rectangle, so the enumeration must end at
  // once, as it does for an empty rectangle.
  EnumBoxesStart(&be, &rc, 0, 4, 0);
  EXPECT_FALSE(EnumBoxes(&be, &b));
  const RECTL empty{5, 5, 5, 9};
  EnumBoxesStart(&be, &empty, 4, 4, 0);
  EXPECT_FALSE(EnumBoxes(&be, &b));
}

int g_syncs = 0;
VOID CountSync(PDEV*) { ++g_syncs; }

TEST_F(CpuDraw, TheOtherBracketVariants) {
  Screen(8);
  g_syncs = 0;
  P()->fn.pfnSync = CountSync;
  // This variant synchronizes through the PDEV's pfnSync, so a counting hook is enough to observe
  // it without registers.
  T_EnableDirectFrameBufferAccess_S3(P());
  EXPECT_EQ(g_syncs, 1);
  P()->ulChipOwner = 0;
  T_EnableDirectFrameBufferAccess_NOP(P());
  T_ReenableHwAccelAccess_NOP(P());
  // The owner was set to 0 just before, so a no-op variant that recorded the CPU as last user
  // would show here.
  EXPECT_EQ(P()->ulChipOwner, 0u);
  EXPECT_EQ(g_syncs, 1);
  vFlushWCBuffer();
}

}  // namespace
}  // namespace displaytest
