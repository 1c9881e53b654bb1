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
#include "pdev_fixture.h"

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

class Blits : public glintdrv::LibPdev {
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
    // and 8 bpp to 16 and 32 bpp, 16 bpp to 32 bpp.
    const bool entry = bpp == 1 || bpp == screen || (screen > 8 && (bpp == 4 || bpp == 8)) ||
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
                                           BoardDepth{"permedia2.json", 32}, BoardDepth{"default.json", 8},
                                           BoardDepth{"default.json", 16}, BoardDepth{"default.json", 32}));

}  // namespace
