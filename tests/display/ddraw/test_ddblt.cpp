// The DirectDraw blits on the chip model of each chip class (Delta + 500TX,
// Gamma + MX, PERMEDIA, PERMEDIA 2): every blit kind through the Blt
// callback the class gets, compared pixel for pixel with the engine's own
// DirectDraw drawing of the same blit on a copy of video memory; the
// declines; the register words of the edge cases; and data blocks with bad
// rectangles and surfaces of another DirectDraw object.
#include "dd_blit_fixture.h"

namespace {

using namespace ddtest;

// ---- Every blit kind on the TX/MX class ------------------------------------------

struct KindCase {
  const char* machine;
  ULONG bits;
  bool keys;  // the chip keys copies (MX)
};

class DdBlitKinds : public DdBlits, public ::testing::WithParamInterface<KindCase> {};

TEST_P(DdBlitKinds, EachKindIsDrawnAsTheEngineDrawsIt) {
  Board(GetParam().machine, GetParam().bits);
  Surface a, b;
  const DWORD key = Key();
  PatternedPair(&a, &b, key);
  const BlitCase cases[] = {
      {"fill offscreen", &a, {3, 4, 40, 30}, nullptr, {}, DDBLT_COLORFILL},
      {"fill primary", &primary_, {100, 50, 300, 120}, nullptr, {}, DDBLT_COLORFILL},
      {"copy between surfaces", &b, {0, 0, 50, 40}, &a, {10, 5, 60, 45}, DDBLT_ROP},
      {"copy to the primary", &primary_, {200, 100, 264, 148}, &b, {0, 0, 64, 48}, DDBLT_ROP},
      {"source left and above", &primary_, {30, 25, 130, 85}, &primary_, {20, 20, 120, 80}, DDBLT_ROP},
      {"source right and below", &primary_, {20, 20, 120, 80}, &primary_, {30, 25, 130, 85}, DDBLT_ROP},
      {"source left and below", &primary_, {30, 20, 130, 80}, &primary_, {20, 25, 120, 85}, DDBLT_ROP},
      {"source right and above", &primary_, {20, 25, 120, 85}, &primary_, {30, 20, 130, 80}, DDBLT_ROP},
      {"source left on the same rows", &primary_, {30, 20, 130, 80}, &primary_, {20, 20, 120, 80}, DDBLT_ROP},
      {"source right on the same rows", &primary_, {20, 20, 120, 80}, &primary_, {27, 20, 127, 80}, DDBLT_ROP},
      {"source above in the same columns", &primary_, {20, 30, 120, 90}, &primary_, {20, 20, 120, 80}, DDBLT_ROP},
      {"keyed copy", &primary_, {201, 160, 265, 208}, &a, {0, 0, 64, 48}, DDBLT_ROP | DDBLT_KEYSRCOVERRIDE},
      {"keyed, source left and above", &primary_, {40, 40, 140, 100}, &primary_, {35, 30, 135, 90},
       DDBLT_ROP | DDBLT_KEYSRCOVERRIDE},
      {"keyed, source right and below", &primary_, {35, 30, 135, 90}, &primary_, {40, 40, 140, 100},
       DDBLT_ROP | DDBLT_KEYSRCOVERRIDE},
      {"keyed, source left on the same rows", &primary_, {33, 30, 133, 90}, &primary_, {30, 30, 130, 90},
       DDBLT_ROP | DDBLT_KEYSRCOVERRIDE},
  };
  for (const BlitCase& c : cases) {
    const bool declined = (c.flags & DDBLT_KEYSRCOVERRIDE) && !GetParam().keys;
    ExpectDrawn(Blt(KeyedBlock(c, key)), declined, c.what);
  }
  // Every copy left the registers as the GDI code expects them.
  ExpectGdiRegisters();
}

INSTANTIATE_TEST_SUITE_P(Classes, DdBlitKinds,
                         ::testing::Values(KindCase{"default.json", 8, true}, KindCase{"default.json", 15, true},
                                           KindCase{"default.json", 32, true},
                                           KindCase{"delta_500tx.json", 8, false},
                                           KindCase{"delta_500tx.json", 32, false}),
                         [](const auto& info) { return BoardName(info.param.machine, info.param.bits); });

// ---- Words of the edge cases ----------------------------------------------------

TEST_F(DdBlits, FillColourIsReplicatedAndSentOncePerColour) {
  struct Case {
    ULONG bits, want;
  };
  for (const Case c : {Case{8, 0x78787878}, Case{16, 0x56785678}, Case{32, 0x12345678}}) {
    Board("default.json", c.bits);
    DD_BLTDATA blk = Block(&primary_, RECTL{0, 0, 8, 8}, nullptr, RECTL{}, DDBLT_COLORFILL);
    blk.bltFX.dwFillColor = 0x12345678;
    const size_t before = TagWrites(GLTAG_FB_BLOCK_COLOR);
    EXPECT_EQ(Blt(blk).differing, 0u) << c.bits;
    EXPECT_EQ(Reg(GLTAG_FB_BLOCK_COLOR), c.want) << c.bits;
    blk.rDest = RECTL{8, 8, 16, 16};
    Blt(blk);
    EXPECT_EQ(TagWrites(GLTAG_FB_BLOCK_COLOR) - before, 1u) << c.bits;
    TearDown();
  }
}

// The MX at 15 bits per pixel: a key of 0x7FFF becomes the bounds of its
// components with any alpha.
TEST_F(DdBlits, KeyBoundsAt15BitsArePerComponent) {
  Board("default.json", 15);
  DD_BLTDATA blk = Block(&primary_, RECTL{100, 100, 120, 120}, &primary_, RECTL{0, 0, 20, 20},
                         DDBLT_ROP | DDBLT_KEYSRCOVERRIDE);
  blk.bltFX.ddckSrcColorkey = DDCOLORKEY{0x7FFF, 0x7FFF};
  EXPECT_EQ(Blt(blk).handled, DDHAL_DRIVER_HANDLED);
  EXPECT_EQ(Reg(GLTAG_CHROMA_LOWER_BOUND), 0x001F1F1Fu);
  EXPECT_EQ(Reg(GLTAG_CHROMA_UPPER_BOUND), 0xFF1F1F1Fu);
  EXPECT_EQ(Reg(GLTAG_ALPHA_BLEND_MODE), 0x2100u);  // 5:5:5, red high
}

// A copy within one surface whose source lies 10 pixels left and 5 rows
// above runs right to left and bottom-up.
TEST_F(DdBlits, OverlappingCopyRunsAwayFromItsSource) {
  Board("default.json", 8);
  DD_BLTDATA blk = Block(&primary_, RECTL{20, 15, 60, 45}, &primary_, RECTL{10, 10, 50, 40}, DDBLT_ROP);
  RenderChip()->tag_log.Capture(64);
  EXPECT_EQ(Blt(blk).differing, 0u);
  std::vector<std::pair<ULONG, ULONG>> words;
  for (const auto& e : RenderChip()->tag_log.Captured()) words.emplace_back(e.tag, e.value);
  auto value = [&](ULONG tag) {
    for (const auto& w : words)
      if (w.first == tag) return w.second;
    return ULONG{0xDEAD};
  };
  EXPECT_EQ(value(GLTAG_START_X_DOM), 60u << 16);
  EXPECT_EQ(value(GLTAG_START_X_SUB), 20u << 16);
  EXPECT_EQ(value(GLTAG_START_Y), (45u << 16) - 0x10000);
  EXPECT_EQ(value(GLTAG_DY), 0xFFFF0000u);
  EXPECT_EQ(value(GLTAG_FB_SOURCE_OFFSET), static_cast<ULONG>(-10 - 5 * kW));
}

// Stretches, and copies between surfaces of another size that do not cover
// the whole destination, are left to DirectDraw; a whole-surface copy is
// taken only when both surfaces have the screen's depth and the source
// holds the destination's size.
TEST_F(DdBlits, StretchesAndUnevenWholeCopiesAreLeftToDirectDraw) {
  Board("default.json", 8);
  Surface small, big, other;
  Describe(&small, 0, kH + 8, 32, 32);
  Describe(&big, 64, kH + 8, 64, 64);
  Describe(&other, 160, kH + 8, 64, 64);
  small.rec.bFormatDiffers = big.rec.bFormatDiffers = other.rec.bFormatDiffers = TRUE;
  struct Case {
    BlitCase blit;
    DWORD handled;
  };
  const Case cases[] = {
      {{"stretch", &big, {0, 0, 64, 64}, &small, {0, 0, 32, 32}, DDBLT_ROP}, DDHAL_DRIVER_NOTHANDLED},
      {{"part of the destination", &big, {0, 0, 48, 16}, &other, {0, 0, 32, 32}, DDBLT_ROP}, DDHAL_DRIVER_NOTHANDLED},
      {{"whole surface, same size", &big, {0, 0, 64, 64}, &other, {0, 0, 32, 32}, DDBLT_ROP}, DDHAL_DRIVER_HANDLED},
      {{"whole surface past the source", &big, {0, 0, 64, 64}, &other, {8, 8, 40, 40}, DDBLT_ROP},
       DDHAL_DRIVER_NOTHANDLED},
  };
  for (const Case& c : cases) {
    const Outcome o = Blt(Block(c.blit));
    EXPECT_EQ(o.handled, c.handled) << c.blit.what;
    EXPECT_EQ(o.ddRVal, DD_OK) << c.blit.what;
  }
  // Of another depth than the screen's: the chip would copy the wrong bytes.
  big.gbl.ddpfSurface.dwRGBBitCount = other.gbl.ddpfSurface.dwRGBBitCount = 16;
  EXPECT_EQ(Blt(Block(&big, RECTL{0, 0, 64, 64}, &other, RECTL{0, 0, 64, 64}, DDBLT_ROP)).handled,
            DDHAL_DRIVER_NOTHANDLED);
  // Keys the chip is not given: a destination key, and a source key kept
  // in the surface; drawn without them the blit would be wrong.
  Surface plain;
  Describe(&plain, 240, kH + 8, 32, 32);
  for (DWORD key : {DWORD{DDBLT_KEYDESTOVERRIDE}, DWORD{DDBLT_KEYDEST}, DWORD{DDBLT_KEYSRC}}) {
    const Outcome o = Blt(Block(&primary_, RECTL{0, 0, 32, 32}, &plain, RECTL{0, 0, 32, 32}, DDBLT_ROP | key));
    EXPECT_EQ(o.handled, DDHAL_DRIVER_NOTHANDLED) << key;
    EXPECT_EQ(o.renders, 0u) << key;
  }
  // A fill of a surface of another format is DirectDraw's too.
  EXPECT_EQ(Blt(Block(&big, RECTL{0, 0, 8, 8}, nullptr, RECTL{}, DDBLT_COLORFILL)).handled,
            DDHAL_DRIVER_NOTHANDLED);
}

// An asynchronous blit with fewer than 9 free FIFO entries, and a blit
// into the surface a pending flip still shows: DDERR_WASSTILLDRAWING.
TEST_F(DdBlits, BusyFifoAndPendingFlipAnswerStillDrawing) {
  Board("default.json", 8);
  for (hw::GlintChip* c : Model()->chips) c->fifo_space = 8;
  DD_BLTDATA async = Block(&primary_, RECTL{0, 0, 8, 8}, nullptr, RECTL{}, DDBLT_COLORFILL | DDBLT_ASYNC);
  Outcome o = Blt(async);
  EXPECT_EQ(o.handled, DDHAL_DRIVER_HANDLED);
  EXPECT_EQ(o.ddRVal, DDERR_WASSTILLDRAWING);
  EXPECT_EQ(o.renders, 0u);
  for (hw::GlintChip* c : Model()->chips) c->fifo_space = 32;
  EXPECT_EQ(Blt(async).ddRVal, DD_OK);

  DDSTATE& dd = DdStateOf(pdev_);
  dd.bFlipPending = TRUE;
  dd.fpFlipOldSurface = primary_.gbl.fpVidMem;
  dd.llFlipStamp = llDdNow();
  dd.llFramePeriod = 1LL << 40;
  dd.bBlankSinceFlip = FALSE;
  dd.lLineAtFlip = -1000000;
  o = Blt(Block(&primary_, RECTL{0, 0, 8, 8}, nullptr, RECTL{}, DDBLT_COLORFILL));
  EXPECT_EQ(o.ddRVal, DDERR_WASSTILLDRAWING);
  EXPECT_EQ(o.renders, 0u);
}

// ---- Refusals ---------------------------------------------------------------------

// Rectangles past their surface, empty, inverted or huge, in either place,
// and surfaces of another DirectDraw object or process: refused before a
// word reaches the chip, and no pixel changes.
TEST_F(DdBlits, BadRectanglesAndForeignSurfacesAreRefused) {
  Board("default.json", 8);
  Surface a, b;
  Describe(&a, 0, kH + 8, 32, 32);
  Describe(&b, 64, kH + 8, 32, 32);
  const RECTL ok{0, 0, 16, 16};
  const RECTL bad[] = {{0, 0, 33, 16},         {0, 0, 16, 33},        {-1, 0, 16, 16},
                       {16, 0, 16, 16},        {0, 16, 16, 0},        {20, 0, 10, 16},
                       {0, 0, 0x7FFFFFFF, 1},  {INT32_MIN, 0, 1, 1},  {0, 0x7FFFFFF0, 1, 0x7FFFFFFF},
                       {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}};
  for (const RECTL& r : bad) {
    for (DWORD flags : {DWORD{DDBLT_COLORFILL}, DWORD{DDBLT_ROP}, DWORD{DDBLT_ROP | DDBLT_KEYSRCOVERRIDE}}) {
      ExpectBadRectRefused(&a, (flags & DDBLT_COLORFILL) ? nullptr : &b, r, ok, flags);
    }
  }
  // The slot functions check for themselves too.
  DD_BLTDATA direct = Block(&a, RECTL{0, 0, 0x10000, 0x10000}, nullptr, RECTL{}, DDBLT_COLORFILL);
  EXPECT_EQ(ulDDColorFillDMA_TX(pdev_, &direct), DDHAL_DRIVER_HANDLED);
  EXPECT_EQ(direct.ddRVal, DDERR_INVALIDRECT);
  direct = Block(&a, ok, &b, RECTL{-5, 0, 11, 16}, DDBLT_ROP);
  EXPECT_EQ(ulDDSSCopy_TXMX(pdev_, &direct), DDHAL_DRIVER_HANDLED);
  EXPECT_EQ(direct.ddRVal, DDERR_INVALIDRECT);

  // Records of another DirectDraw object, of another process, and dead ones.
  DD_DIRECTDRAW_GLOBAL theirs{};
  theirs.dhpdev = pdev_;
  for (int k = 0; k < 3; ++k) {
    Surface foreign;
    Describe(&foreign, 128, kH + 8, 32, 32);
    if (k == 0) foreign.rec.lpDD = &theirs;
    if (k == 1) foreign.rec.hProcess = reinterpret_cast<HANDLE>(0x1234);
    if (k == 2) foreign.rec.ulMagic = 0;
    Outcome o = Blt(Block(&foreign, ok, nullptr, RECTL{}, DDBLT_COLORFILL));
    EXPECT_EQ(o.ddRVal, DDERR_INVALIDPARAMS) << k;
    o = Blt(Block(&a, ok, &foreign, ok, DDBLT_ROP));
    EXPECT_EQ(o.ddRVal, DDERR_INVALIDPARAMS) << k;
    EXPECT_EQ(o.renders + o.differing, 0u);
  }
  // No DirectDraw object, no surface.
  DD_BLTDATA none = Block(&a, ok, nullptr, RECTL{}, DDBLT_COLORFILL);
  none.lpDD = nullptr;
  EXPECT_EQ(DdBlt_GLTX(&none), DDHAL_DRIVER_HANDLED);
  EXPECT_EQ(none.ddRVal, DDERR_INVALIDPARAMS);
  none = Block(&a, ok, nullptr, RECTL{}, DDBLT_COLORFILL);
  none.lpDDDestSurface = nullptr;
  EXPECT_EQ(DdBlt_GLTX(&none), DDHAL_DRIVER_HANDLED);
  EXPECT_EQ(none.ddRVal, DDERR_INVALIDPARAMS);
}

// ---- The PERMEDIA class -----------------------------------------------------------

class DdBlitsPermedia : public DdBlits, public ::testing::WithParamInterface<const char*> {};

// Every blit is left to DirectDraw, with ddRVal as it was.
TEST_P(DdBlitsPermedia, EveryBlitIsLeftToDirectDraw) {
  Board(GetParam(), 8);
  Surface a;
  Describe(&a, 0, kH + 8, 32, 32);
  for (DWORD flags : {DWORD{DDBLT_COLORFILL}, DWORD{DDBLT_ROP}, DWORD{DDBLT_ROP | DDBLT_KEYSRCOVERRIDE}}) {
    DD_BLTDATA blk = Block(&primary_, RECTL{0, 0, 32, 32}, &a, RECTL{0, 0, 32, 32}, flags);
    blk.ddRVal = static_cast<HRESULT>(0x5A5A5A5A);
    const Outcome o = Blt(blk);
    EXPECT_EQ(o.handled, DDHAL_DRIVER_NOTHANDLED);
    EXPECT_EQ(o.ddRVal, static_cast<HRESULT>(0x5A5A5A5A));
    EXPECT_EQ(o.renders + o.differing, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Classes, DdBlitsPermedia, ::testing::Values("permedia_delta.json", "permedia2.json"),
                         [](const auto& info) { return MachineName(info.param); });

}  // namespace
