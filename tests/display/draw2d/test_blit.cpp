// The GLINT blits of the blit tables on the chip model of each board kind
// (300SX, Delta + 500TX, PERMEDIA 2, Gamma + MX): each call through the
// table entry the board gets, over no clip, one rectangle and several,
// compared pixel for pixel with the engine's own drawing of the same call
// on a copy of the frame buffer; the declines; the register words of the
// edge cases; the FIFO metering; the line-DMA buffer.
#include <algorithm>
#include <memory>
#include <vector>

#include "blit.h"
#include "draw2d.h"
#include "glint2d.h"
#include "pdev_builder.h"

namespace {

constexpr LONG kW = 320, kH = 240;       // the screen
constexpr LONG kBitmapY = kH + 16;       // a device bitmap below it
constexpr LONG kBitmapW = 96, kBitmapH = 64;
constexpr LONG kRows = kBitmapY + kBitmapH;

ULONG FormatOf(ULONG bpp) {
  switch (bpp) {
    case 1: return BMF_1BPP;
    case 4: return BMF_4BPP;
    case 8: return BMF_8BPP;
    case 16: return BMF_16BPP;
    case 24: return BMF_24BPP;
    default: return BMF_32BPP;
  }
}

uint32_t Next(uint32_t* s) {
  *s = *s * 1103515245u + 12345u;
  return *s >> 8;
}

// A clip of none (trivial), one rectangle, or several with holes and steps.
enum ClipKind { kNone, kOne, kSeveral };
std::vector<RECTL> ClipRects(ClipKind k) {
  if (k == kOne) return {RECTL{7, 5, 301, 233}};
  if (k == kSeveral)
    return {RECTL{0, 0, 100, 60},   RECTL{130, 0, 320, 60},  RECTL{0, 60, 320, 66},
            RECTL{21, 66, 77, 150}, RECTL{95, 66, 320, 150}, RECTL{0, 150, 300, 240}};
  return {};
}

class Blits : public pdevtest::LibPdev {
 protected:
  // The board in a kW x kH mode of bpp bits: the engine set up as the
  // surface enable leaves it, with the default read and rasterizer modes in
  // the rendering device's description as the mode set leaves them.
  void Board(const char* file, ULONG bpp) {
    Open(file, {}, bpp, kW, kH);
    pdev_->iBitmapFormat = FormatOf(bpp);
    pdev_->flColorMaskUnion = bpp == 8 ? 0xFF : bpp == 16 ? 0x7FFF : 0xFFFFFF;
    pdev_->ulRedMask = bpp == 16 ? 0x7C00 : 0xFF0000;
    pdev_->ulGreenMask = bpp == 16 ? 0x03E0 : 0x00FF00;
    pdev_->ulBlueMask = bpp == 16 ? 0x001F : 0x0000FF;
    Init();
    HDW* hdw = bOption(pdev_, GFX_OPT_DEV1_PRESENT) && h_->hdw[1] ? h_->hdw[1] : h_->hdw[0];
    const ULONG read = pdev_->pGLInfo->ulReadMode;
    std::memcpy(reinterpret_cast<BYTE*>(hdw) + GLHDW_DEFAULT_READ_MODE, &read, 4);
    ASSERT_TRUE(bInitGDISettings_GL(pdev_));
    T_InitializeFunctionPointer(pdev_);
    bytes_ = bpp / 8;
    delta_ = kW * bytes_;
    fb_ = Model()->rom_frame_buffer ? Model()->rom_frame_buffer->cells.data() : hw::M().Glint()->frame_buffer->host();
    ASSERT_NE(fb_, nullptr);
    MakeSurface(&screen_, &screen_oh_, &screen_dsurf_, 0, 0, kW, kH, STYPE_DEVICE);
    MakeSurface(&bitmap_, &bitmap_oh_, &bitmap_dsurf_, 0, kBitmapY, kBitmapW, kBitmapH, STYPE_DEVBITMAP);
    ref_.assign(static_cast<size_t>(kRows) * delta_, 0);
    ref_screen_ = EngCreateBitmap(SIZEL{kW, kH}, delta_, pdev_->iBitmapFormat, BMF_TOPDOWN, ref_.data());
    ref_bitmap_ = EngCreateBitmap(SIZEL{kBitmapW, kBitmapH}, delta_, pdev_->iBitmapFormat, BMF_TOPDOWN,
                                  ref_.data() + static_cast<size_t>(kBitmapY) * delta_);
    ASSERT_TRUE(ref_screen_ && ref_bitmap_);
  }
  void TearDown() override {
    if (ref_screen_) EngDeleteSurface(reinterpret_cast<HSURF>(ref_screen_));
    if (ref_bitmap_) EngDeleteSurface(reinterpret_cast<HSURF>(ref_bitmap_));
    ref_screen_ = ref_bitmap_ = nullptr;
    LibPdev::TearDown();
  }
  void MakeSurface(SURFOBJ* so, OH* poh, DFBSURF* d, LONG x, LONG y, LONG cx, LONG cy, USHORT type) {
    *poh = OH{};
    poh->lState = OH_USED;
    poh->x = x, poh->y = y, poh->cx = cx, poh->cy = cy;
    *d = DFBSURF{};
    d->ulLocation = DFB_IN_VIDEO_MEMORY;
    d->cx = cx, d->cy = cy;
    d->ppdev = pdev_;
    d->poh = poh;
    *so = SURFOBJ{};
    so->dhsurf = d;
    so->dhpdev = pdev_;
    so->sizlBitmap = SIZEL{cx, cy};
    so->pvScan0 = fb_ + static_cast<size_t>(y) * delta_ + static_cast<size_t>(x) * bytes_;
    so->lDelta = delta_;
    so->iBitmapFormat = pdev_->iBitmapFormat;
    so->iType = type;
  }
  SURFOBJ* Ref(const SURFOBJ* so) {
    return EngLockSurface(reinterpret_cast<HSURF>(so == &screen_ ? ref_screen_ : ref_bitmap_));
  }
  // Pseudo-random video memory, the same in the reference.
  void Scramble(uint32_t seed) {
    for (size_t i = 0; i < ref_.size(); ++i) fb_[i] = static_cast<BYTE>(Next(&seed));
    std::memcpy(ref_.data(), fb_, ref_.size());
  }
  size_t Differing() const {
    size_t n = 0;
    for (size_t i = 0; i < ref_.size(); i += bytes_) n += std::memcmp(fb_ + i, ref_.data() + i, bytes_) != 0;
    return n;
  }
  // One blit through the slot with the driver's clip walk, and the engine's
  // drawing of the same call on the reference. Returns what the slot
  // answered ("accelerated" TRUE, declined FALSE: then nothing may have
  // changed and the engine does not draw).
  BOOL Blit(PFN_BLITSINGLE pfn, SURFOBJ* trg, SURFOBJ* src, XLATEOBJ* pxlo, RECTL rcl, POINTL ptl, ULONG rop4,
            ClipKind clip) {
    eng::Clip c(ClipRects(clip));
    CLIPOBJ* pco = clip == kNone ? nullptr : c.get();
    const BOOL drawn = bBlitsEnum(pfn, pco, trg, src, pxlo, &rcl, &ptl, nullptr, nullptr, rop4);
    if (!drawn) return FALSE;
    SURFOBJ* rt = Ref(trg);
    SURFOBJ* rs = src == &screen_ || src == &bitmap_ ? Ref(src) : src;
    EXPECT_TRUE(EngBitBlt(rt, rs, nullptr, pco, pxlo, &rcl, &ptl, nullptr, nullptr, nullptr, rop4));
    EngUnlockSurface(rt);
    if (rs != src) EngUnlockSurface(rs);
    return TRUE;
  }

  BYTE* fb_ = nullptr;
  LONG bytes_ = 1, delta_ = 0;
  OH screen_oh_{}, bitmap_oh_{};
  DFBSURF screen_dsurf_{}, bitmap_dsurf_{};
  SURFOBJ screen_{}, bitmap_{};
  std::vector<BYTE> ref_;
  HBITMAP ref_screen_ = nullptr, ref_bitmap_ = nullptr;
};

// A DIB of pseudo-random pixels with its translation to the screen: a table
// of the source's entries for 1, 4 and 8 bpp, none for deeper sources.
struct Image {
  Image(ULONG bpp, SIZEL size, ULONG screen_bpp, uint32_t seed) {
    h = EngCreateBitmap(size, 0, FormatOf(bpp), BMF_TOPDOWN, nullptr);
    so = EngLockSurface(reinterpret_cast<HSURF>(h));
    for (LONG y = 0; y < size.cy; ++y) {
      auto* row = static_cast<BYTE*>(so->pvScan0) + static_cast<ptrdiff_t>(y) * so->lDelta;
      for (LONG i = 0; i < so->lDelta; ++i) row[i] = static_cast<BYTE>(Next(&seed));
    }
    if (bpp <= 8) {
      std::vector<ULONG> table(1u << bpp);
      const ULONG mask = screen_bpp == 8 ? 0xFF : screen_bpp == 16 ? 0x7FFF : 0xFFFFFF;
      for (ULONG& e : table) e = Next(&seed) & mask;
      xlate = std::make_unique<eng::Xlate>(table);
    } else if (bpp == 16 && screen_bpp == 32) {
      // 5-5-5 to 0x00RRGGBB as the engine hands it: through the colours.
      xlate = std::make_unique<eng::Xlate>(eng::PaletteSpec::Bitfields(0x7C00, 0x03E0, 0x001F), eng::PaletteSpec::Bgr());
    } else {
      xlate = std::make_unique<eng::Xlate>();
    }
  }
  ~Image() {
    EngUnlockSurface(so);
    EngDeleteSurface(reinterpret_cast<HSURF>(h));
  }
  HBITMAP h;
  SURFOBJ* so;
  std::unique_ptr<eng::Xlate> xlate;
};

struct BoardDepth {
  const char* file;
  ULONG bpp;
};
void PrintTo(const BoardDepth& b, std::ostream* os) { *os << b.file << "@" << b.bpp; }

class EveryBoard : public Blits, public ::testing::WithParamInterface<BoardDepth> {};

// Screen copies in every direction, overlapping and not, on the screen and
// from a device bitmap, with ROPs of source and destination, under each
// clip: all drawn by the chip exactly as the engine draws them.
TEST_P(EveryBoard, ScreenCopiesMatchTheEngine) {
  Board(GetParam().file, GetParam().bpp);
  PFN_BLITSINGLE pfn = pdev_->fn.apfnBlitFromScreen[0];
  ASSERT_EQ(pfn, &bBlitSSSingle_GL);
  struct Copy {
    const char* what;
    LONG dx, dy;  // source minus target
    bool from_bitmap;
  };
  const Copy copies[] = {
      {"right one pixel (right to left)", -1, 0, false}, {"left one pixel", 1, 0, false},
      {"down one line (bottom up)", 0, -1, false},      {"up one line", 0, 1, false},
      {"down and right", -7, -5, false},               {"down and left", 9, -3, false},
      {"up and right", -6, 4, false},                  {"up and left", 11, 13, false},
      {"source 20 pixels before", -20, 0, false},       {"source 31 before", -31, 0, false},
      {"source 32 before", -32, 0, false},              {"far, no overlap", 0, 0, false},
      {"from a device bitmap", 0, 0, true},
  };
  const ULONG rops[] = {0xCCCC, 0x6666, 0x3333, 0x8888, 0xEEEE, 0x1111, 0x9999};
  uint32_t seed = 1;
  for (const Copy& c : copies)
    for (ULONG rop : rops)
      for (ClipKind clip : {kNone, kOne, kSeveral}) {
        Scramble(seed++);
        RECTL r{40, 30, 260, 200};
        POINTL p{r.left + c.dx, r.top + c.dy};
        SURFOBJ* src = &screen_;
        if (c.from_bitmap) r = RECTL{60, 20, 60 + kBitmapW - 5, 20 + kBitmapH - 3}, p = POINTL{3, 1}, src = &bitmap_;
        if (c.dx == 0 && c.dy == 0 && !c.from_bitmap) r = RECTL{10, 10, 110, 90}, p = POINTL{200, 140};
        ASSERT_TRUE(Blit(pfn, &screen_, src, nullptr, r, p, rop, clip)) << c.what;
        ASSERT_EQ(Differing(), 0u) << c.what << " rop " << std::hex << rop << " clip " << clip;
      }
  // Into the device bitmap from the screen.
  Scramble(seed);
  ASSERT_TRUE(Blit(pfn, &bitmap_, &screen_, nullptr, RECTL{2, 3, 90, 60}, POINTL{100, 100}, 0x6666, kNone));
  EXPECT_EQ(Differing(), 0u);
}

// DIBs of every depth to the screen through the table entry of their
// format, with ROPs, source points that are odd and not 32-aligned, under
// each clip: drawn exactly as the engine draws them where the board has an
// entry (on the chip, or by the CPU for plain copies); no entry punts.
TEST_P(EveryBoard, ImagesMatchTheEngine) {
  Board(GetParam().file, GetParam().bpp);
  const ULONG screen = GetParam().bpp;
  const ULONG rops[] = {0xCCCC, 0x6666, 0x3333, 0x8888, 0xEEEE};
  const POINTL sources[] = {{0, 0}, {1, 2}, {37, 5}};
  uint32_t seed = 100;
  for (ULONG bpp : {1u, 4u, 8u, 16u, 24u, 32u}) {
    PFN_BLITSINGLE pfn = pdev_->fn.apfnBlitToScreen[FormatOf(bpp)];
    // The entries the tables give: 1 bpp and the screen's own format, 4
    // and 8 bpp to 16 and 32 bpp, 16 bpp to 32 bpp (at 24 bpp, whose
    // one-word-per-pixel path sends the 24-bit pixel, only the first two).
    const bool entry = bpp == 1 || bpp == screen || ((screen == 16 || screen == 32) && (bpp == 4 || bpp == 8)) ||
                       (screen == 32 && bpp == 16);
    EXPECT_EQ(pfn != nullptr, entry) << bpp;
    if (!pfn) continue;
    Image img(bpp, SIZEL{200, 150}, screen, seed++);
    // A 16-bpp source translated through its colours is declined: the
    // chip's expansion takes the pixels as 5-5-5 untranslated.
    const bool declined = bpp == 16 && screen == 32;
    for (ULONG rop : rops)
      for (const POINTL& p : sources)
        for (ClipKind clip : {kNone, kOne, kSeveral}) {
          Scramble(seed++);
          const RECTL r{13 + p.x % 3, 21, 13 + 151 - p.x % 2, 21 + 123};
          ASSERT_EQ(Blit(pfn, &screen_, img.so, img.xlate->get(), r, p, rop, clip), !declined) << bpp;
          ASSERT_EQ(Differing(), 0u) << bpp << " bpp rop " << std::hex << rop << std::dec << " from " << p.x << ","
                                     << p.y << " clip " << clip;
        }
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, EveryBoard,
                         ::testing::Values(BoardDepth{"sx300.json", 8}, BoardDepth{"sx300.json", 16},
                                           BoardDepth{"sx300.json", 32}, BoardDepth{"delta_500tx.json", 8},
                                           BoardDepth{"delta_500tx.json", 16}, BoardDepth{"delta_500tx.json", 32},
                                           BoardDepth{"permedia2.json", 8}, BoardDepth{"permedia2.json", 16},
                                           BoardDepth{"permedia2.json", 32}, BoardDepth{"permedia2.json", 24},
                                           BoardDepth{"default.json", 8},
                                           BoardDepth{"default.json", 16}, BoardDepth{"default.json", 32}));

// ---- Register words of the edge cases ----

class BlitWords : public Blits {
 protected:
  void Start() { RenderChip()->tag_log.Clear(); }
  // The values the rendering chip took for a tag, in order.
  std::vector<hw::u32> Values(ULONG tag) const {
    std::vector<hw::u32> v;
    for (const auto& e : RenderChip()->tag_log.Entries())
      if (e.tag == tag) v.push_back(e.value);
    return v;
  }
  hw::u32 Last(ULONG tag) const {
    const auto v = Values(tag);
    return v.empty() ? 0xDEADBEEF : v.back();
  }
  size_t Count(ULONG tag, hw::u32 value) const {
    const auto v = Values(tag);
    return static_cast<size_t>(std::count(v.begin(), v.end(), value));
  }
  hw::u32 Reg(ULONG tag) const { return Core(RenderChip(), tag); }
  // What every blit leaves: no pending registers, the y step and logic op
  // at their defaults, the scissor off.
  void ExpectDefaultsBack() const {
    EXPECT_EQ(pdev_->PendingRegs.cWords, 0u);
    EXPECT_EQ(Reg(GLTAG_DY), 0x10000u);
    EXPECT_EQ(Reg(GLTAG_LOGICAL_OP_MODE), 0u);
    EXPECT_EQ(Reg(GLTAG_SCISSOR_MODE), 0u);
    EXPECT_EQ(Reg(GLTAG_FB_READ_MODE), ulGlDefaultReadMode(pdev_));
  }
  BOOL Copy(RECTL r, POINTL p, ULONG rop = 0xCCCC) {
    return bBlitSSSingle_GL(&screen_, &screen_, nullptr, &r, &p, nullptr, nullptr, rop);
  }
};

TEST_F(BlitWords, ScreenCopyDirectionsAndTheFastCopy) {
  Board("delta_500tx.json", 32);
  // One pixel to the right on the same rows: each line right to left.
  Start();
  ASSERT_TRUE(Copy(RECTL{10, 20, 50, 30}, POINTL{9, 20}));
  EXPECT_EQ(Last(GLTAG_START_X_DOM), 50u << 16);
  EXPECT_EQ(Last(GLTAG_START_X_SUB), 10u << 16);
  EXPECT_EQ(Last(GLTAG_START_Y), 20u << 16);
  EXPECT_EQ(Last(GLTAG_FB_SOURCE_OFFSET), static_cast<hw::u32>(-1));
  // A source one pixel before the target in frame-buffer order: no fast copy.
  EXPECT_EQ(Last(GLTAG_RENDER), 0x40u);
  EXPECT_EQ(Values(GLTAG_FB_READ_MODE).front() & (GLREAD_SOURCE | GLREAD_DEST), GLREAD_SOURCE);
  ExpectDefaultsBack();

  // One line down: the bottom line first with a y step of -1.0, +1.0 after.
  Start();
  ASSERT_TRUE(Copy(RECTL{10, 21, 50, 31}, POINTL{10, 20}));
  EXPECT_EQ(Values(GLTAG_DY), (std::vector<hw::u32>{0xFFFF0000u, 0x10000u}));
  EXPECT_EQ(Last(GLTAG_START_Y), 30u << 16);
  EXPECT_EQ(Last(GLTAG_START_X_DOM), 10u << 16);
  EXPECT_EQ(Last(GLTAG_FB_SOURCE_OFFSET), static_cast<hw::u32>(-kW));
  EXPECT_EQ(Last(GLTAG_RENDER), 0x40048u);
  ExpectDefaultsBack();

  // The source 1 to 31 pixels before the target: 0x40; 32 before: the fast copy.
  for (LONG back : {1L, 17L, 31L, 32L}) {
    Start();
    ASSERT_TRUE(Copy(RECTL{100, 50, 200, 60}, POINTL{100 - back, 50}));
    EXPECT_EQ(Last(GLTAG_RENDER), back < 32 ? 0x40u : 0x40048u) << back;
  }
  // A source point at y 0 with x below 4 at 8 bpp is no fast copy either;
  // at 32 bpp it is.
  Start();
  ASSERT_TRUE(Copy(RECTL{100, 50, 200, 60}, POINTL{2, 0}));
  EXPECT_EQ(Last(GLTAG_RENDER), 0x40048u);

  // Xor: logic op 6, reads of source and destination, no fast copy.
  Start();
  ASSERT_TRUE(Copy(RECTL{100, 50, 200, 60}, POINTL{10, 10}, 0x6666));
  EXPECT_EQ(Values(GLTAG_LOGICAL_OP_MODE), (std::vector<hw::u32>{0x0D, 0}));
  EXPECT_EQ(Values(GLTAG_FB_READ_MODE).front() & (GLREAD_SOURCE | GLREAD_DEST), GLREAD_SOURCE | GLREAD_DEST);
  EXPECT_EQ(Last(GLTAG_RENDER), 0x40u);
  ExpectDefaultsBack();
}

TEST_F(BlitWords, ScreenCopyCornerRuleAtEightBppAndOtherChips) {
  Board("delta_500tx.json", 8);
  Start();
  ASSERT_TRUE(Copy(RECTL{100, 50, 200, 60}, POINTL{2, 0}));
  EXPECT_EQ(Last(GLTAG_RENDER), 0x40u);
  Start();
  ASSERT_TRUE(Copy(RECTL{100, 50, 200, 60}, POINTL{4, 0}));
  EXPECT_EQ(Last(GLTAG_RENDER), 0x40048u);
  // The PERMEDIA copy never uses the fast copy.
  Start();
  RECTL r{100, 50, 200, 60};
  POINTL p{4, 0};
  ASSERT_TRUE(bBlitSSSingle_GLP1(&screen_, &screen_, nullptr, &r, &p, nullptr, nullptr, 0xCCCC));
  EXPECT_EQ(Last(GLTAG_RENDER), 0x40u);
}

TEST_F(BlitWords, EmptyRectanglesAndDeclinesDrawNothing) {
  Board("default.json", 16);
  Scramble(5);
  Start();
  // Empty: drawn, after the ROP check.
  EXPECT_TRUE(Copy(RECTL{10, 10, 10, 50}, POINTL{0, 0}));
  EXPECT_TRUE(Copy(RECTL{10, 10, 50, 5}, POINTL{0, 0}));
  EXPECT_FALSE(Copy(RECTL{10, 10, 10, 50}, POINTL{0, 0}, 0xCC66));
  EXPECT_EQ(Values(GLTAG_RENDER).size(), 0u);
  // ROPs the copies decline: bytes that differ, pattern ROPs, no source.
  EXPECT_FALSE(Copy(RECTL{10, 10, 50, 50}, POINTL{0, 0}, 0xCCAA));
  EXPECT_FALSE(Copy(RECTL{10, 10, 50, 50}, POINTL{0, 0}, 0xB8B8));
  EXPECT_FALSE(Copy(RECTL{10, 10, 50, 50}, POINTL{0, 0}, 0x5555));
  Image img8(8, SIZEL{64, 64}, 16, 3), img1(1, SIZEL{64, 64}, 16, 4), img4(4, SIZEL{64, 64}, 16, 5);
  RECTL r{10, 10, 50, 50};
  POINTL p{0, 0};
  auto m8 = [&](XLATEOBJ* x, ULONG rop) { return bBlitM8S16Single_GL(&screen_, img8.so, x, &r, &p, nullptr, nullptr, rop); };
  EXPECT_FALSE(m8(img8.xlate->get(), 0xB8B8));
  EXPECT_FALSE(m8(img8.xlate->get(), 0x66CC));
  EXPECT_FALSE(m8(nullptr, 0x6666));  // translating without a table
  eng::Xlate colours(eng::PaletteSpec::Bitfields(0x7C00, 0x03E0, 0x001F), eng::PaletteSpec::Bgr());
  EXPECT_FALSE(m8(colours.get(), 0x6666));  // neither trivial nor a table
  // A source rectangle beyond the DIB.
  POINTL beyond{40, 40};
  EXPECT_FALSE(bBlitM8S16Single_GL(&screen_, img8.so, img8.xlate->get(), &r, &beyond, nullptr, nullptr, 0x6666));
  EXPECT_FALSE(bBlitM1SxSingle_GLTX(&screen_, img1.so, img1.xlate->get(), &r, &p, nullptr, nullptr, 0xB8B8));
  EXPECT_FALSE(bBlitM1SxSingle_GLTX(&screen_, img1.so, img1.xlate->get(), &r, &beyond, nullptr, nullptr, 0x6666));
  EXPECT_FALSE(bBlitM4S16Single_GL(&screen_, img4.so, nullptr, &r, &p, nullptr, nullptr, 0x6666));
  EXPECT_EQ(Values(GLTAG_RENDER).size(), 0u);
  EXPECT_EQ(Differing(), 0u);
  ExpectDefaultsBack();
  // Host-data blits that declined leave the FIFO count at 0 and the
  // disconnect as they found it.
  EXPECT_EQ(pdev_->lFifoFree, 0);
  EXPECT_EQ(pdev_->ulFifoReserve, 3u);
}

TEST_F(BlitWords, FourBppAtAnOddXIsDrawnOnePixelWiderUnderTheScissor) {
  Board("delta_500tx.json", 32);
  Image img(4, SIZEL{64, 16}, 32, 9);
  Scramble(2);
  Start();
  const ClipKind none = kNone;
  ASSERT_TRUE(Blit(&bBlitM4S32Single_GL, &screen_, img.so, img.xlate->get(), RECTL{20, 5, 31, 9}, POINTL{3, 1},
                   0x6666, none));
  EXPECT_EQ(Differing(), 0u);
  EXPECT_EQ(Last(GLTAG_START_X_DOM), 19u << 16);
  EXPECT_EQ(Last(GLTAG_START_X_SUB), 31u << 16);  // 11 + 1 pixels, even
  EXPECT_EQ(Values(GLTAG_SCISSOR_MODE), (std::vector<hw::u32>{1, 0}));
  EXPECT_EQ(Last(GLTAG_SCISSOR_MIN), (5u << 16) | 20);
  EXPECT_EQ(Last(GLTAG_SCISSOR_MAX), (9u << 16) | 31);
  EXPECT_EQ(Last(GLTAG_RENDER), 0x1040u);
  // 12 host words per row.
  EXPECT_EQ(Values(GLTAG_COLOR).size(), 4u * 12);
  ExpectDefaultsBack();
  EXPECT_EQ(pdev_->lFifoFree, 0);
}

TEST_F(BlitWords, MonochromeXorOverABlackBackgroundDrawsOnlyTheForeground) {
  Board("default.json", 8);
  Image img(1, SIZEL{96, 16}, 8, 11);
  img.xlate = std::make_unique<eng::Xlate>(std::vector<ULONG>{0x00, 0x5A});
  Scramble(3);
  Start();
  // Source x 37: the span starts 5 pixels to the left, the scissor hides them.
  ASSERT_TRUE(Blit(pdev_->fn.apfnBlitToScreen[BMF_1BPP], &screen_, img.so, img.xlate->get(), RECTL{50, 10, 90, 16},
                   POINTL{37, 2}, 0x6666, kNone));
  EXPECT_EQ(Differing(), 0u);
  EXPECT_EQ(Last(GLTAG_START_X_DOM), 45u << 16);
  EXPECT_EQ(Last(GLTAG_START_X_SUB), (45u + 64) << 16);  // 40 + 5 pixels: two words
  EXPECT_EQ(Last(GLTAG_SCISSOR_MIN), (10u << 16) | 50);
  EXPECT_EQ(Last(GLTAG_SCISSOR_MAX), (16u << 16) | 90);
  // One foreground pass per row, the mask not inverted, the colour replicated.
  EXPECT_EQ(Count(GLTAG_RENDER, 0x40848), 6u);
  EXPECT_EQ(Values(GLTAG_FB_FAST_FILL_COLOR), std::vector<hw::u32>(6, 0x5A5A5A5Au));
  EXPECT_EQ(Values(GLTAG_BIT_MASK_PATTERN).size(), 12u);
  for (hw::u32 v : Values(GLTAG_RASTERIZER_MODE)) EXPECT_EQ(v & 2, 0u);
  EXPECT_EQ(Values(GLTAG_SYNC).size(), 6u);  // the MX: a Sync after every pass
  ExpectDefaultsBack();
  // With a background that is not black: two passes per row, the first
  // with the mask inverted.
  img.xlate = std::make_unique<eng::Xlate>(std::vector<ULONG>{0x21, 0x5A});
  Start();
  ASSERT_TRUE(Blit(pdev_->fn.apfnBlitToScreen[BMF_1BPP], &screen_, img.so, img.xlate->get(), RECTL{50, 10, 90, 16},
                   POINTL{37, 2}, 0x6666, kNone));
  EXPECT_EQ(Differing(), 0u);
  EXPECT_EQ(Count(GLTAG_RENDER, 0x40848), 12u);
  EXPECT_EQ(Values(GLTAG_FB_FAST_FILL_COLOR).front(), 0x21212121u);
}

TEST_F(BlitWords, The300SXExpandsRowByRowWithReversedBytes) {
  Board("sx300.json", 8);
  Image img(1, SIZEL{96, 16}, 8, 12);
  img.xlate = std::make_unique<eng::Xlate>(std::vector<ULONG>{0x11, 0xE0});
  ASSERT_EQ(pdev_->fn.apfnBlitToScreen[BMF_1BPP], &bBlitM1SxSingle_GL);
  for (ULONG rop : {0xCCCCu, 0x3333u, 0x6666u, 0x8888u, 0xEEEEu}) {
    Scramble(rop);
    Start();
    ASSERT_TRUE(Blit(&bBlitM1SxSingle_GL, &screen_, img.so, img.xlate->get(), RECTL{50, 10, 90, 16}, POINTL{37, 2},
                     rop, kSeveral));
    EXPECT_EQ(Differing(), 0u) << std::hex << rop;
    ExpectDefaultsBack();
  }
  // The bit-mask words are the DIB's words with their bytes reversed.
  Start();
  RECTL r{50, 10, 90, 11};
  POINTL p{37, 2};
  ASSERT_TRUE(bBlitM1SxSingle_GL(&screen_, img.so, img.xlate->get(), &r, &p, nullptr, nullptr, 0xCCCC));
  const auto* row = reinterpret_cast<const ULONG*>(static_cast<const BYTE*>(img.so->pvScan0) + 2 * img.so->lDelta);
  EXPECT_EQ(Values(GLTAG_BIT_MASK_PATTERN), (std::vector<hw::u32>{__builtin_bswap32(row[1]), __builtin_bswap32(row[2])}));
  // A copy: the row's background as a plain fill, then the foreground pass.
  EXPECT_EQ(Values(GLTAG_RENDER), (std::vector<hw::u32>{0x40, 0x840}));
}

// The 5-5-5 expansion of the 16-bpp source to 32 bpp (the engine hands a
// translation through the colours, which this blit declines; without one
// the chip takes the pixels as 5-5-5).
TEST_F(BlitWords, FiveFiveFiveExpandsToTrueColour) {
  Board("default.json", 32);
  HBITMAP h = EngCreateBitmap(SIZEL{4, 1}, 0, BMF_16BPP, BMF_TOPDOWN, nullptr);
  SURFOBJ* so = EngLockSurface(reinterpret_cast<HSURF>(h));
  const uint16_t px[4] = {0x7FFF, 0x4210, 0x8000, 0x001F};
  std::memcpy(so->pvScan0, px, sizeof px);
  std::memset(fb_, 0, static_cast<size_t>(delta_) * 4);
  RECTL r{8, 2, 12, 3};
  POINTL p{0, 0};
  // Or over black is the source.
  ASSERT_TRUE(bBlitM16S32Single_GL(&screen_, so, nullptr, &r, &p, nullptr, nullptr, 0xEEEE));
  const auto* line = reinterpret_cast<const ULONG*>(fb_ + 2 * delta_);
  EXPECT_EQ(line[8], 0x00FFFFFFu);
  EXPECT_EQ(line[9], 0x00848484u);
  EXPECT_EQ(line[10], 0u);
  EXPECT_EQ(line[11], 0x000000FFu);
  EngUnlockSurface(so);
  EngDeleteSurface(reinterpret_cast<HSURF>(h));
}

// Application pixels beyond a short translation table read as 0, as the
// engine's drawing reads them.
TEST_F(BlitWords, TranslationTablesAreBoundedByTheirEntryCount) {
  struct Row {
    ULONG screen, source;
    ULONG entries;
  };
  for (const Row& c : {Row{8, 8, 16}, Row{16, 8, 3}, Row{32, 8, 40}, Row{16, 4, 5}, Row{32, 4, 1}, Row{8, 1, 1}}) {
    Board("delta_500tx.json", c.screen);
    {
      Image img(c.source, SIZEL{64, 32}, c.screen, c.entries);
      std::vector<ULONG> table(c.entries);
      for (ULONG i = 0; i < c.entries; ++i) table[i] = 0x10 + i;
      img.xlate = std::make_unique<eng::Xlate>(table);
      for (ULONG rop : {0xCCCCu, 0x6666u}) {
        Scramble(rop + c.entries);
        ASSERT_TRUE(Blit(pdev_->fn.apfnBlitToScreen[FormatOf(c.source)], &screen_, img.so, img.xlate->get(),
                         RECTL{5, 5, 60, 30}, POINTL{1, 1}, rop, kNone))
            << c.screen << " " << c.source;
        EXPECT_EQ(Differing(), 0u) << c.screen << " " << c.source << " " << std::hex << rop;
      }
    }
    TearDown();
    SetUp();
  }
}

// ---- FIFO metering ----

TEST_F(BlitWords, WaitNotFullPollsOnlyWhenTheCountHasRunOut) {
  Board("delta_500tx.json", 8);
  const LONG space = static_cast<LONG>(T_GLintCtrlRegRead(pdev_, GLINT_IN_FIFO_SPACE));
  pdev_->lFifoFree = 5;
  EXPECT_EQ(T_GLintIFifoWaitNotFull(pdev_), 5);
  EXPECT_EQ(pdev_->lFifoFree, 0);
  EXPECT_EQ(T_GLintIFifoWaitNotFull(pdev_), space - static_cast<LONG>(pdev_->ulFifoReserve));
  EXPECT_EQ(pdev_->lFifoFree, 0);
  // While the stream is active the count is taken as it is.
  pdev_->GdiDma.bActive = 1;
  pdev_->lFifoFree = -2;
  EXPECT_EQ(T_GLintIFifoWaitNotFull(pdev_), -2);
  pdev_->GdiDma.bActive = 0;
  // Engine synchronization off: no wait, nothing changed.
  pbs_->EngineSynchronization = 0;
  pdev_->lFifoFree = 7;
  EXPECT_EQ(T_GLintIFifoWaitNotFull(pdev_), 0x7FFFFFFF);
  EXPECT_EQ(pdev_->lFifoFree, 7);
  // And a host-data blit draws all the same.
  Image img(8, SIZEL{64, 32}, 8, 21);
  Scramble(9);
  ASSERT_TRUE(Blit(pdev_->fn.apfnBlitToScreen[BMF_8BPP], &screen_, img.so, img.xlate->get(), RECTL{5, 5, 60, 30},
                   POINTL{1, 1}, 0x6666, kNone));
  EXPECT_EQ(Differing(), 0u);
}

TEST_F(BlitWords, HostDataBlitsDrainAndSwitchDisconnectOnForTheirRun) {
  Board("delta_500tx.json", 32);
  Image img(8, SIZEL{64, 32}, 32, 22);
  // Without a reserve: disconnect on (reserve 3) while the blit runs, and
  // off again (reserve 0) afterwards.
  pdev_->ulFifoReserve = 0;
  hw::GlintChip* front = Model()->chips.front();
  ASSERT_TRUE(front->IsFrontEnd());
  front->Poke(GLINT_DELTA_FIFO_DISCONNECT, 4, 7);
  Start();
  RECTL r{5, 5, 20, 8};
  POINTL p{0, 0};
  ASSERT_TRUE(bBlitM8S32Single_GL(&screen_, img.so, img.xlate->get(), &r, &p, nullptr, nullptr, 0x6666));
  EXPECT_EQ(pdev_->ulFifoReserve, 0u);
  EXPECT_EQ(front->Peek(GLINT_DELTA_FIFO_DISCONNECT, 4), 0u);
  EXPECT_EQ(pdev_->lFifoFree, 0);
  // The drain: the rasterizer mode with bit 0 toggled, then back.
  const ULONG raster = ulGlDefaultRasterizerMode(pdev_);
  const auto modes = Values(GLTAG_RASTERIZER_MODE);
  ASSERT_GE(modes.size(), 2u);
  EXPECT_EQ(modes[0], raster ^ 1);
  EXPECT_EQ(modes[1], raster);
  // One host word per pixel.
  EXPECT_EQ(Values(GLTAG_COLOR).size(), 15u * 3);
}

// ---- The PERMEDIA 2 line-DMA buffer ----

TEST_F(BlitWords, LineDmaBufferIsHeldUnderTheBoardSetKeyAndReleased) {
  Board("permedia2.json", 8);
  // No DMA buffers: nothing to hold.
  EXPECT_FALSE(bEnableLineDMABuffer_GLP2(pdev_));
  // A table with one free buffer.
  auto* table = static_cast<DMA_BUFFER_TABLE*>(EngAllocMem(FL_ZERO_MEMORY, 8 + sizeof(DMA_BUFFER_DESC), ulAllocTag));
  ASSERT_NE(table, nullptr);
  table->cBuffers = 1;
  table->aDesc[0].ulBusAddressLow = 0x100000;
  table->aDesc[0].ulSize = 0x10000;
  DMABufferInfo = table;
  ASSERT_TRUE(bEnableLineDMABuffer_GLP2(pdev_));
  const ULONG key = reinterpret_cast<ULONG>(pbs_) | 0xF;
  EXPECT_EQ(pbs_->dmaLine.ulOwner, key);
  EXPECT_EQ(pbs_->dmaLine.ulSize, 0x10000u);
  EXPECT_TRUE(bEnableLineDMABuffer_GLP2(pdev_));  // already held: the same buffer
  EXPECT_EQ(T_GLintDMABuffersGetIndexOf(pdev_, key), 0);
  // The screen-to-DIB DMA copies decline.
  Image img(8, SIZEL{16, 16}, 8, 1);
  RECTL r{0, 0, 8, 8};
  POINTL p{0, 0};
  EXPECT_FALSE(bBlitSxMxSetupDMA_GLP2(img.so, &screen_, nullptr, 0xCCCC));
  EXPECT_FALSE(bBlitSxMxSingleDMA_GLP2(img.so, &screen_, nullptr, &r, &p, nullptr, nullptr, 0xCCCC));
  vBlitSxMxListDMA_GLP2(img.so, &screen_, nullptr, 1, &r, &p);
  // Released with the surface; a second release finds nothing.
  EXPECT_TRUE(bDisableLineDMABuffer_GLP2(pdev_));
  EXPECT_EQ(pbs_->dmaLine.ulSize, 0u);
  EXPECT_EQ(T_GLintDMABuffersGetIndexOf(pdev_, key), -1);
  EXPECT_FALSE(bDisableLineDMABuffer_GLP2(pdev_));
}

TEST_F(BlitWords, LineDmaBufferOnlyOnThePermedia2) {
  Board("delta_500tx.json", 8);
  EXPECT_FALSE(bEnableLineDMABuffer_GLP2(pdev_));
  EXPECT_FALSE(bDisableLineDMABuffer_GLP2(pdev_));
}

}  // namespace
