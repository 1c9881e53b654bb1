// The GLINT rectangle fills on PDEVs over the library's records of simulated
// boards (also those the miniport does not claim): the pixels of the chip
// model against the engine's drawing of a copy of the frame buffer, on the
// screen and on device bitmaps at aligned and unaligned pixel offsets; and
// the words the chip receives where the fills' rules are about them (block
// colours, the offset and colour caches, the 300SX block fill, the 500TX
// idle, the scissor, the pending-register restore, the FIFO window bound).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "pdev_builder.h"
#include "brush.h"
#include "rectfill.h"

namespace {

constexpr ULONG kWidth = 1024, kHeight = 768;
constexpr LONG kLines = 600;  // lines of the frame the comparisons cover

struct Surface {
  OH oh{};
  DFBSURF ds{};
  SURFOBJ so{};
};

class RectFill : public pdevtest::LibPdev {
 protected:
  void Start(const std::string& file, ULONG bpp = 8, const std::vector<std::string>& knobs = {}) {
    Open(file, knobs, bpp, kWidth, kHeight);
    if (HasFatalFailure()) return;
    pdev_->iBitmapFormat = bpp == 8 ? BMF_8BPP : bpp == 16 ? BMF_16BPP : BMF_32BPP;
    pdev_->flColorMaskUnion = bpp == 8 ? 0xFF : bpp == 16 ? 0xFFFF : 0xFFFFFF;
    // What the mode set leaves for the engine: the read mode of the pitch
    // in the rendering device's record, the 300SX's pixel size.
    const ULONG shift = static_cast<ULONG>(pdev_->lPixelShift);
    const ULONG read_mode = ulGlintReadModeOf(static_cast<ULONG>(pdev_->lDelta), shift, bOption(pdev_, GFX_OPT_MX));
    for (HDW* hdw : {h_->hdw[0], h_->hdw[1]})
      if (hdw) std::memcpy(reinterpret_cast<uint8_t*>(hdw) + GLHDW_DEFAULT_READ_MODE, &read_mode, 4);
    if (bOption(pdev_, GFX_OPT_300SX)) {
      const ULONG sel = T_GLintCtrlRegRead(pdev_, GLINT_FB_MODE_SEL) & ~6u;
      T_GLintCtrlRegWrite(pdev_, GLINT_FB_MODE_SEL, sel | (bpp == 8 ? 4u : bpp == 16 ? 2u : 0u));
    }
    Init();
    if (HasFatalFailure()) return;
    T_InitializeFunctionPointer(pdev_);
    ASSERT_TRUE(bGdiDmaCreate_GL(pdev_));
    hw::GlintBoardModel* m = Model();
    fb_ = m->rom_frame_buffer ? m->rom_frame_buffer->cells.data() : m->board->frame_buffer->host();
    ASSERT_NE(fb_, nullptr);
    bytes_ = bpp / 8;
    // A known picture in the compared lines.
    for (LONG i = 0; i < kLines * pdev_->lDelta; ++i) fb_[i] = static_cast<uint8_t>(i * 7 + (i >> 10) * 13);
    RenderChip()->tag_log.Clear();
  }

  // A surface over a node at (x, y) of the frame buffer: the screen
  // (STYPE_DEVICE) or a device bitmap.
  void MakeSurface(Surface* s, LONG x, LONG y, LONG cx, LONG cy, USHORT type) {
    s->oh.lState = OH_PERMANENT;
    s->oh.x = s->oh.xBase = x;
    s->oh.y = y;
    s->oh.cx = cx;
    s->oh.cy = cy;
    s->ds = DFBSURF{DFB_IN_VIDEO_MEMORY, cx, cy, pdev_, {&s->oh}, 0, 0};
    s->so.dhsurf = &s->ds;
    s->so.dhpdev = pdev_;
    s->so.sizlBitmap = SIZEL{cx, cy};
    s->so.iBitmapFormat = pdev_->iBitmapFormat;
    s->so.iType = type;
  }

  // The engine's fill of the same rectangles on a copy of the frame taken
  // before the driver drew: (x, y) is the surface's node.
  std::vector<uint8_t> Reference(const std::vector<uint8_t>& before, LONG x, LONG y, const std::vector<RECTL>& rects,
                                 ULONG color, ULONG rop4) {
    std::vector<uint8_t> ref = before;
    HBITMAP h = EngCreateBitmap(SIZEL{static_cast<LONG>(kWidth), kLines}, pdev_->lDelta, pdev_->iBitmapFormat,
                                BMF_TOPDOWN, ref.data());
    SURFOBJ* so = EngLockSurface(h);
    BRUSHOBJ bo{color, nullptr};
    POINTL origin{x, y};
    for (RECTL r : rects) {
      r = RECTL{r.left + x, r.top + y, r.right + x, r.bottom + y};
      if (r.right > r.left && r.bottom > r.top) {
        EXPECT_TRUE(EngBitBlt(so, nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr, &bo, &origin, rop4));
      }
    }
    EngUnlockSurface(so);
    EngDeleteSurface(h);
    return ref;
  }
  std::vector<uint8_t> Frame() const { return std::vector<uint8_t>(fb_, fb_ + kLines * pdev_->lDelta); }
  size_t Differing(const std::vector<uint8_t>& a) const {
    size_t n = 0;
    for (size_t i = 0; i < a.size(); i += bytes_) n += std::memcmp(&a[i], fb_ + i, bytes_) != 0;
    return n;
  }

  // The tags the chip took since the last Clear, in order.
  std::vector<hw::GlintTagLog::Entry> Log() const { return RenderChip()->tag_log.Entries(); }
  std::vector<ULONG> Tags() const {
    std::vector<ULONG> t;
    for (const auto& e : Log()) t.push_back(e.tag);
    return t;
  }
  // The last value written to a tag (0xDEADBEEF: never written).
  ULONG Last(ULONG tag) const {
    ULONG v = 0xDEADBEEF;
    for (const auto& e : Log())
      if (e.tag == tag) v = e.value;
    return v;
  }
  size_t Count(ULONG tag) const {
    size_t n = 0;
    for (const auto& e : Log()) n += e.tag == tag;
    return n;
  }

  uint8_t* fb_ = nullptr;
  size_t bytes_ = 1;
};

// ---- Pixels ----

struct PixelCase {
  const char* machine;
  ULONG bpp;
};
const PixelCase kPixelBoards[] = {{"sx300.json", 8},     {"permedia2.json", 8},  {"permedia2.json", 16},
                                  {"permedia2.json", 32}, {"delta_500tx.json", 8}, {"default.json", 16}};

class RectFillPixels : public RectFill, public ::testing::WithParamInterface<PixelCase> {};

// Every fill ROP through the installed slot, on the screen and on device
// bitmaps whose pixel offset is and is not a multiple of 32, one rectangle
// at a time and as a list: the pixels are the engine's.
TEST_P(RectFillPixels, TheSlotAndTheListMatchTheEngineOnEverySurface) {
  const PixelCase& pc = GetParam();
  Start(pc.machine, pc.bpp);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_NE(pdev_->fn.pfnRectDrawSingle, nullptr);
  const ULONG color = pc.bpp == 8 ? 0x3C : pc.bpp == 16 ? 0x5A5A : 0x00C3A5;
  const ULONG rops[] = {0xF0F0, 0x5A5A, 0x5555, 0x0000, 0xA0A0, 0x0F0F, 0xAAAA, 0xFAFA, 0x5050};
  struct Where {
    LONG x, y;
    USHORT type;
  };
  const Where where[] = {{0, 0, STYPE_DEVICE}, {37, 300, STYPE_DEVBITMAP}, {64, 320, STYPE_DEVBITMAP}};
  for (const Where& w : where) {
    Surface s;
    MakeSurface(&s, w.x, w.y, 400, 250, w.type);
    for (ULONG rop : rops) {
      SCOPED_TRACE(testing::Message() << pc.machine << " " << pc.bpp << " bpp, node " << w.x << "," << w.y << " rop "
                                      << std::hex << rop);
      const std::vector<RECTL> one{{5, 7, 203, 111}};
      std::vector<uint8_t> before = Frame();
      BRUSHOBJ bo{color, nullptr};
      RECTL r = one[0];
      ASSERT_TRUE(pdev_->fn.pfnRectDrawSingle(&s.so, &r, &bo, nullptr, rop));
      EXPECT_EQ(Differing(Reference(before, w.x, w.y, one, color, rop)), 0u);
      // A list of rectangles, some empty, more than one batch.
      std::vector<RECTL> list;
      for (LONG i = 0; i < 19; ++i) list.push_back(RECTL{i * 19, 120 + i * 5, i * 19 + 17 - (i % 4 == 3) * 17, 200});
      before = Frame();
      ASSERT_TRUE(bRectDrawList_GL(&s.so, static_cast<ULONG>(list.size()), list.data(), &bo, nullptr, rop));
      EXPECT_EQ(Differing(Reference(before, w.x, w.y, list, color, rop)), 0u);
      EXPECT_EQ(pdev_->PendingRegs.cWords, 0u);
      EXPECT_EQ(pdev_->GdiDma.pulCurrent, pdev_->GdiDma.pulStart);
    }
  }
  // The 300SX never block-fills at an offset it cannot.
  EXPECT_EQ(RenderChip()->raster->block_fill_faults, 0u);
}

INSTANTIATE_TEST_SUITE_P(Boards, RectFillPixels, ::testing::ValuesIn(kPixelBoards));

// ---- Words ----

TEST_F(RectFill, ABlockFillReplicatesTheColourAndARepeatSendsOnlyTheRectangle) {
  Start("permedia2.json", 8);
  Surface s;
  MakeSurface(&s, 0, 0, 640, 480, STYPE_DEVICE);
  BRUSHOBJ bo{0x12, nullptr};
  RECTL r{10, 20, 110, 60};
  ASSERT_TRUE(bRectDrawSingle_GL(&s.so, &r, &bo, nullptr, 0xF0F0));
  EXPECT_EQ(Last(GLTAG_FB_BLOCK_COLOR), 0x12121212u);
  EXPECT_EQ(Last(GLTAG_RENDER), ulGlHdwWord(pdev_, GLHDW_BLOCK_FILL_RENDER));
  EXPECT_EQ(Last(GLTAG_START_X_DOM), 10u << 16);
  EXPECT_EQ(Last(GLTAG_START_X_SUB), 110u << 16);
  EXPECT_EQ(Last(GLTAG_START_Y), 20u << 16);
  EXPECT_EQ(Last(GLTAG_COUNT), 40u);
  RenderChip()->tag_log.Clear();
  r = RECTL{200, 20, 300, 60};
  ASSERT_TRUE(bRectDrawSingle_GL(&s.so, &r, &bo, nullptr, 0xF0F0));
  EXPECT_EQ(Tags(), (std::vector<ULONG>{GLTAG_START_X_DOM, GLTAG_START_X_SUB, GLTAG_START_Y, GLTAG_COUNT, GLTAG_RENDER}));
  // At 16 bpp the half-word is repeated.
  TearDown();
  SetUp();
  Start("permedia2.json", 16);
  MakeSurface(&s, 0, 0, 640, 480, STYPE_DEVICE);
  bo.iSolidColor = 0x1234;
  ASSERT_TRUE(bRectDrawSingle_GL(&s.so, &r, &bo, nullptr, 0xF0F0));
  EXPECT_EQ(Last(GLTAG_FB_BLOCK_COLOR), 0x12341234u);
}

TEST_F(RectFill, RopsWithoutABrushAndThoseThatDecline) {
  Start("permedia2.json", 8);
  Surface s;
  MakeSurface(&s, 0, 0, 640, 480, STYPE_DEVICE);
  RECTL r{0, 0, 8, 8};
  // Invert, black and white need no brush; black and white are block fills.
  EXPECT_TRUE(bRectDrawSingle_GL(&s.so, &r, nullptr, nullptr, 0x5555));
  EXPECT_EQ(Last(GLTAG_LOGICAL_OP_MODE), 0u);  // restored
  EXPECT_EQ(Log()[1].value, (GLOP_INVERT << 1) | 1);
  EXPECT_EQ(Last(GLTAG_FB_READ_MODE), ulGlDefaultReadMode(pdev_));
  RenderChip()->tag_log.Clear();
  ulGlCachedBlockColor(pdev_) = 0x77777777;
  EXPECT_TRUE(bRectDrawSingle_GL(&s.so, &r, nullptr, nullptr, 0x0000));
  EXPECT_EQ(Last(GLTAG_FB_BLOCK_COLOR), 0u);
  EXPECT_TRUE(bRectDrawSingle_GL(&s.so, &r, nullptr, nullptr, 0xFFFF));
  EXPECT_EQ(Last(GLTAG_FB_BLOCK_COLOR), 0xFFFFFFFFu);
  RenderChip()->tag_log.Clear();
  // The no-op draws nothing; differing bytes, a missing brush and a ROP
  // that needs a source decline with nothing written.
  EXPECT_TRUE(bRectDrawSingle_GL(&s.so, &r, nullptr, nullptr, 0xAAAA));
  EXPECT_FALSE(bRectDrawSingle_GL(&s.so, &r, nullptr, nullptr, 0xF0F0));
  BRUSHOBJ bo{3, nullptr};
  EXPECT_FALSE(bRectDrawSingle_GL(&s.so, &r, &bo, nullptr, 0xF05A));
  EXPECT_FALSE(bRectDrawSingle_GL(&s.so, &r, &bo, nullptr, 0xCCCC));
  EXPECT_FALSE(bRectDrawSingle_GL(&s.so, &r, &bo, nullptr, 0x6666));
  RectFillState st{};
  EXPECT_FALSE(bRectSetup_GL(&s.so, &bo, nullptr, 0x6666, &st));
  EXPECT_TRUE(Log().empty());
  // An empty rectangle is drawn without a word.
  RECTL empty{5, 5, 5, 9};
  EXPECT_TRUE(bRectDrawSingle_GL(&s.so, &empty, &bo, nullptr, 0xF0F0));
  EXPECT_TRUE(Log().empty());
}

TEST_F(RectFill, The300SXBlockFillNeedsAnOffsetAlignedTo32) {
  Start("sx300.json", 8);
  Surface aligned, unaligned;
  MakeSurface(&aligned, 64, 100, 200, 100, STYPE_DEVBITMAP);
  MakeSurface(&unaligned, 37, 100, 200, 100, STYPE_DEVBITMAP);
  BRUSHOBJ bo{0x21, nullptr};
  RECTL r{0, 0, 50, 10};
  ASSERT_TRUE(bRectDrawSingle_GL(&unaligned.so, &r, &bo, nullptr, 0xF0F0));
  // A trapezoid in the colour register, no block fill.
  EXPECT_EQ(Last(GLTAG_FB_PIXEL_OFFSET), 100u * kWidth + 37);
  EXPECT_EQ(Last(GLTAG_COLOR), 0x21u);
  EXPECT_EQ(Last(GLTAG_RENDER), GLRENDER_TRAPEZOID);
  EXPECT_EQ(Count(GLTAG_FB_BLOCK_COLOR), 0u);
  RenderChip()->tag_log.Clear();
  ASSERT_TRUE(bRectDrawSingle_GL(&aligned.so, &r, &bo, nullptr, 0xF0F0));
  // The preamble, then offset and block colour, then the block fill.
  const std::vector<hw::GlintTagLog::Entry> log = Log();
  ASSERT_GE(log.size(), 7u);
  const ULONG pre[][2] = {{GLTAG_FB_HW_WRITE_MASK, 0},
                          {GLTAG_300SX_026, 0xFFFF0000},
                          {GLTAG_300SX_027, 0},
                          {GLTAG_FB_HW_WRITE_MASK, ulGlWriteMask(pdev_)},
                          {GLTAG_FB_PIXEL_OFFSET, 100 * kWidth + 64},
                          {GLTAG_FB_BLOCK_COLOR, 0x21212121}};
  for (size_t i = 0; i < std::size(pre); ++i) {
    EXPECT_EQ(log[i].tag, pre[i][0]) << i;
    EXPECT_EQ(log[i].value, pre[i][1]) << i;
  }
  EXPECT_EQ(Last(GLTAG_RENDER), ulGlHdwWord(pdev_, GLHDW_BLOCK_FILL_RENDER));
  // The list set-up computes the same block-fill render command.
  RectFillState st{};
  ASSERT_TRUE(bRectSetup_GL(&aligned.so, &bo, nullptr, 0xF0F0, &st));
  EXPECT_EQ(st.ulRender, ((ulGlHdwWord(pdev_, GLHDW_FB_WRITE_MODE) & 6) | 9) << 3);
  EXPECT_EQ(st.ulRender & GLRENDER_BLOCK_FILL, GLRENDER_BLOCK_FILL);
  EXPECT_EQ(st.flags, RFS_KIND_SOLID);
  st = RectFillState{};
  ASSERT_TRUE(bRectSetup_GL(&unaligned.so, &bo, nullptr, 0xF0F0, &st));
  EXPECT_EQ(st.ulRender, GLRENDER_TRAPEZOID);
  EXPECT_EQ(Last(GLTAG_COLOR), 0x21212121u);
  vRectCleanup_GL(&unaligned.so, &st);
  EXPECT_EQ(RenderChip()->raster->block_fill_faults, 0u);
}

TEST_F(RectFill, The500TXIdlesBeforeABlockFillAndInvertsBySpanFill) {
  Start("delta_500tx.json", 8);
  EXPECT_EQ(pdev_->fn.pfnRectDrawSingle, &bRectDrawSingle_GLTX);
  Surface s;
  MakeSurface(&s, 0, 0, 640, 480, STYPE_DEVICE);
  BRUSHOBJ bo{0x44, nullptr};
  RECTL r{0, 0, 32, 16};
  ASSERT_TRUE(pdev_->fn.pfnRectDrawSingle(&s.so, &r, &bo, nullptr, 0xF0F0));
  // A full Sync before the block fill.
  const std::vector<ULONG> tags = Tags();
  const auto sync = std::find(tags.begin(), tags.end(), GLTAG_SYNC);
  const auto block = std::find(tags.begin(), tags.end(), GLTAG_FB_BLOCK_COLOR);
  ASSERT_NE(sync, tags.end());
  EXPECT_LT(sync, block);
  RenderChip()->tag_log.Clear();
  ASSERT_TRUE(pdev_->fn.pfnRectDrawSingle(&s.so, &r, nullptr, nullptr, 0x5555));
  EXPECT_EQ(Last(GLTAG_RENDER), GLRENDER_SPAN_FILL);
  EXPECT_EQ(Count(GLTAG_FB_FAST_FILL_SELECT), 2u);
  EXPECT_EQ(Last(GLTAG_FB_FAST_FILL_SELECT), 0u);
  EXPECT_EQ(Count(GLTAG_SYNC), 0u);
}

TEST_F(RectFill, TheScissorOnOffAndItsPixelOffset) {
  Start("permedia2.json", 8);
  Surface s;
  MakeSurface(&s, 0, 0, 640, 480, STYPE_DEVICE);
  // Off even when it was never on.
  vClipRectSet_GL(&s.so, nullptr);
  EXPECT_EQ(Tags(), std::vector<ULONG>{GLTAG_SCISSOR_MODE});
  EXPECT_EQ(Last(GLTAG_SCISSOR_MODE), 0u);
  RenderChip()->tag_log.Clear();
  ulGlCachedPixelOffset(pdev_) = 77;
  RECTL r{10, 20, 300, 400};
  vClipRectSet_GL(&s.so, &r);
  EXPECT_EQ(Tags(), (std::vector<ULONG>{GLTAG_FB_PIXEL_OFFSET, GLTAG_SCISSOR_MODE, GLTAG_SCISSOR_MIN, GLTAG_SCISSOR_MAX}));
  EXPECT_EQ(Last(GLTAG_FB_PIXEL_OFFSET), 0u);
  EXPECT_EQ(Last(GLTAG_SCISSOR_MODE), 1u);
  EXPECT_EQ(Last(GLTAG_SCISSOR_MIN), (20u << 16) | 10);
  EXPECT_EQ(Last(GLTAG_SCISSOR_MAX), (400u << 16) | 300);
  // The register form writes the mode last.
  RenderChip()->tag_log.Clear();
  vClipRectSetReg_GL(&s.so, &r);
  EXPECT_EQ(Tags(), (std::vector<ULONG>{GLTAG_SCISSOR_MIN, GLTAG_SCISSOR_MAX, GLTAG_SCISSOR_MODE}));
  vClipRectSetReg_GL(&s.so, nullptr);
  EXPECT_EQ(Last(GLTAG_SCISSOR_MODE), 0u);
}

// Lists far longer than the FIFO window: every group lands inside the
// window (the stream starts again at its start), so every rectangle is
// drawn and nothing reaches the registers behind the window.
TEST_F(RectFill, LongListsStayInsideTheFifoWindow) {
  Start("permedia2.json", 8);
  Surface s;
  MakeSurface(&s, 0, 0, 1024, 600, STYPE_DEVICE);
  std::vector<RECTL> list;
  for (LONG i = 0; i < 500; ++i) list.push_back(RECTL{(i % 50) * 20, (i / 50) * 20, (i % 50) * 20 + 7, (i / 50) * 20 + 9});
  const std::vector<uint8_t> before = Frame();
  BRUSHOBJ bo{0x99, nullptr};
  for (ULONG rop : {0xF0F0u, 0x5A5Au}) {
    RenderChip()->tag_log.Clear();
    const std::vector<uint8_t> start = Frame();
    ASSERT_TRUE(bRectDrawList_GL(&s.so, static_cast<ULONG>(list.size()), list.data(), &bo, nullptr, rop));
    EXPECT_EQ(Count(GLTAG_RENDER), list.size());
    EXPECT_EQ(Differing(Reference(start, 0, 0, list, 0x99, rop)), 0u);
    EXPECT_GE(pdev_->GdiDma.pulCurrent, pdev_->GdiDma.pulStart);
    EXPECT_LE(pdev_->GdiDma.pulCurrent, pdev_->GdiDma.pulLimit);
  }
  // The words land in the FIFO: no tag outside the 2-D set was decoded.
  for (const auto& e : Log()) EXPECT_TRUE(e.window) << std::hex << e.tag;
}

// The FIFO room asked for before a group of words: PERMEDIA 2 counts the
// words, other chips the pairs (one more, given back, with a reserve).
TEST_F(RectFill, TheFifoWaitCountsWordsOrPairs) {
  struct Case {
    const char* machine;
    ULONG reserve;
    ULONG words;
    LONG taken;
  };
  const Case cases[] = {{"permedia2.json", 3, 6, 6}, {"permedia2.json", 0, 5, 5}, {"sx300.json", 3, 6, 3},
                        {"sx300.json", 0, 6, 3},    {"sx300.json", 0, 5, 3},    {"sx300.json", 2, 5, 3}};
  for (const Case& c : cases) {
    Start(c.machine);
    pdev_->ulFifoReserve = c.reserve;
    pdev_->lFifoFree = 100;
    vInlIFifoSpaceWait(pdev_, c.words);
    EXPECT_EQ(pdev_->lFifoFree, 100 - c.taken) << c.machine << " reserve " << c.reserve << " words " << c.words;
    // Without engine synchronization nothing is waited for.
    pbs_->EngineSynchronization = 0;
    vInlIFifoSpaceWait(pdev_, c.words);
    EXPECT_EQ(pdev_->lFifoFree, 100 - c.taken);
    TearDown();
    SetUp();
  }
}

// The screen clear at surface enable and the overlay fill go through the
// installed fill in video-memory coordinates.
TEST_F(RectFill, AFillInMemoryCoordinatesCoversTheMemoryRectangle) {
  Start("permedia2.json", 32);
  RECTL r{0, 0, 64, 4};
  ASSERT_TRUE(bRectDrawMemory_GL(pdev_, &r, 0x00ABCDEF, 0xF0F0));
  const auto* px = reinterpret_cast<const ULONG*>(fb_);
  EXPECT_EQ(px[0], 0x00ABCDEFu);
  EXPECT_EQ(px[3 * kWidth + 63], 0x00ABCDEFu);
  EXPECT_NE(px[4 * kWidth], 0x00ABCDEFu);
  pdev_->fn.pfnRectDrawSingle = nullptr;
  EXPECT_FALSE(bRectDrawMemory_GL(pdev_, &r, 0, 0xF0F0));
}

}  // namespace

namespace {

// ---- Pattern brushes ----

class RectFillPattern : public RectFill {
 protected:
  void StartWithCache(const std::string& file) {
    Start(file, 8);
    if (HasFatalFailure()) return;
    // A pattern strip of four 16 by 16 slots below the compared lines.
    strip_.lState = OH_PERMANENT;
    strip_.x = strip_.xBase = 0;
    strip_.y = 700;
    strip_.cx = 64;
    strip_.cy = 16;
    PDEV_HEAP_BLOCK& b = pdev_->hb;
    b.pohPattern = &strip_;
    b.cPatternRows = b.cPatternUsable = 4;
    b.iPatternFirst = b.iPatternNext = 0;
    b.flPatternCache = PATTERN_CACHE_ON;
    for (ULONG i = 0; i < 4; ++i)
      b.aPattern[i] = PatternCacheEntry{PATTERN_ROW_EMPTY, PATTERN_ALIGN_NONE, PATTERN_ALIGN_NONE,
                                        static_cast<LONG>(16 * i), 700};
    MakeSurface(&screen_, 0, 0, 640, 480, STYPE_DEVICE);
  }
  void TearDown() override {
    if (pdev_) pdev_->hb.pohPattern = nullptr;
    RectFill::TearDown();
  }
  // A realized brush made as the realization makes it.
  BRUSHOBJ* Brush(bool mono, ULONG fg = 5, ULONG bg = 9) {
    const ULONG row = mono ? RB_MONO_ROW_BYTES : 8;
    rb_.assign(RB_HEADER_BYTES + RB_ROWS * row, 0);
    auto* prb = reinterpret_cast<RealizedBrush*>(rb_.data());
    prb->ulSize = static_cast<ULONG>(rb_.size());
    prb->flBrush = mono ? RB_MONOCHROME : RB_COLOR;
    prb->ulUnique = ++unique_;
    prb->ulForeColor = fg;
    prb->ulBackColor = bg;
    prb->iBitmapFormat = mono ? BMF_1BPP : BMF_8BPP;
    prb->cjRow = row;
    for (USHORT& s : prb->ausSlot) s = RB_NO_SLOT;
    for (ULONG y = 0; y < RB_ROWS; ++y)
      for (ULONG x = 0; x < (mono ? 1 : 8); ++x) prb->ajBits[y * row + x] = static_cast<BYTE>(mono ? 0x81 >> y : y * 8 + x);
    bo_ = BRUSHOBJ{0xFFFFFFFF, prb};
    return &bo_;
  }
  // The (source offset, x from, x to, y, count) of each Render after the
  // fill's first word 0x017, read from the log.
  struct Prim {
    LONG so;
    ULONG x0, x1, y, count;
  };
  std::vector<Prim> Prims() const {
    std::vector<Prim> out;
    bool on = false;
    Prim cur{};
    for (const auto& e : Log()) {
      if (e.tag == GLTAG_WAIT_FOR_COMPLETION) on = true;
      if (!on) continue;
      switch (e.tag) {
        case GLTAG_FB_SOURCE_OFFSET: cur.so = static_cast<LONG>(e.value); break;
        case GLTAG_START_X_DOM: cur.x0 = e.value >> 16; break;
        case GLTAG_START_X_SUB: cur.x1 = e.value >> 16; break;
        case GLTAG_START_Y: cur.y = e.value >> 16; break;
        case GLTAG_COUNT: cur.count = e.value; break;
        case GLTAG_RENDER: out.push_back(cur); break;
        default: break;
      }
    }
    return out;
  }

  OH strip_{};
  Surface screen_;
  std::vector<uint8_t> rb_;
  BRUSHOBJ bo_{};
  ULONG unique_ = 0;
};

TEST_F(RectFillPattern, ACopyOfAColourPatternGrowsByDoubling) {
  StartWithCache("permedia2.json");
  const LONG stride = lGlStride(pdev_);
  // 100 by 3: one 8 by 3 block, then copies of 8, 16, 32 and 36 pixels.
  RECTL r{10, 20, 110, 23};
  ASSERT_TRUE(bRectDrawSingle_GL(&screen_.so, &r, Brush(false), nullptr, 0xF0F0));
  std::vector<Prim> p = Prims();
  ASSERT_EQ(p.size(), 5u);
  EXPECT_EQ(p[0].x0, 10u);
  EXPECT_EQ(p[0].x1, 18u);
  EXPECT_EQ(p[0].count, 3u);
  const LONG widths[] = {8, 16, 32, 36};
  LONG right = 18;
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(p[i + 1].so, -(right - 10)) << i;
    EXPECT_EQ(p[i + 1].x0, static_cast<ULONG>(right)) << i;
    EXPECT_EQ(p[i + 1].x1, static_cast<ULONG>(right + widths[i])) << i;
    right += widths[i];
  }
  EXPECT_EQ(Last(GLTAG_FB_READ_MODE), ulGlDefaultReadMode(pdev_));
  EXPECT_EQ(pdev_->PendingRegs.cWords, 0u);
  // 5 by 30: down by copies of 8 and 14 lines from 8 and 16 lines up.
  RenderChip()->tag_log.Clear();
  r = RECTL{10, 40, 15, 70};
  ASSERT_TRUE(bRectDrawSingle_GL(&screen_.so, &r, Brush(false), nullptr, 0xF0F0));
  p = Prims();
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0].count, 8u);
  EXPECT_EQ(p[1].so, -8 * stride);
  EXPECT_EQ(p[1].y, 48u);
  EXPECT_EQ(p[1].count, 8u);
  EXPECT_EQ(p[2].so, -16 * stride);
  EXPECT_EQ(p[2].y, 56u);
  EXPECT_EQ(p[2].count, 14u);
  // 20 by 30: across by doubling, then one copy of 22 lines from 8 up.
  RenderChip()->tag_log.Clear();
  r = RECTL{10, 80, 30, 110};
  ASSERT_TRUE(bRectDrawSingle_GL(&screen_.so, &r, Brush(false), nullptr, 0xF0F0));
  p = Prims();
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(p[3].so, -8 * stride);
  EXPECT_EQ(p[3].y, 88u);
  EXPECT_EQ(p[3].count, 22u);
  EXPECT_EQ(p[3].x1, 30u);
}

TEST_F(RectFillPattern, OtherOpsTileTheColourPatternBlockByBlock) {
  StartWithCache("permedia2.json");
  const LONG stride = lGlStride(pdev_);
  RECTL r{10, 20, 30, 40};  // 3 bands of 8, 8, 4 columns; 3 chunks of 8, 8, 4 lines
  ASSERT_TRUE(bRectDrawSingle_GL(&screen_.so, &r, Brush(false), nullptr, 0x5A5A));
  // One primitive per band, continued for each further chunk of 8 lines
  // with the source moved up by the lines drawn.
  const std::vector<Prim> p = Prims();
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0].x1 - p[0].x0, 8u);
  EXPECT_EQ(p[2].x1 - p[2].x0, 4u);
  EXPECT_EQ(p[1].so, p[0].so - 8);
  EXPECT_EQ(p[2].so, p[0].so - 16);
  std::vector<LONG> chunk_so;
  std::vector<ULONG> chunks;
  LONG so = 0;
  for (const auto& e : Log()) {
    if (e.tag == GLTAG_FB_SOURCE_OFFSET) so = static_cast<LONG>(e.value);
    if (e.tag == GLTAG_CONTINUE) {
      chunks.push_back(e.value);
      chunk_so.push_back(so);
    }
  }
  EXPECT_EQ(chunks, (std::vector<ULONG>{8, 4, 8, 4, 8, 4}));
  ASSERT_EQ(chunk_so.size(), 6u);
  EXPECT_EQ(chunk_so[0], p[0].so - 8 * stride);
  EXPECT_EQ(chunk_so[1], p[0].so - 16 * stride);
  EXPECT_EQ(Last(GLTAG_LOGICAL_OP_MODE), 0u);
}

TEST_F(RectFillPattern, AMonochromeCopyOnThe500TXIsABlockFillThenOneStippledPass) {
  StartWithCache("delta_500tx.json");
  RECTL r{8, 8, 72, 40};
  ASSERT_TRUE(pdev_->fn.pfnRectDrawSingle(&screen_.so, &r, Brush(true, 0x11, 0x22), nullptr, 0xF0F0));
  std::vector<ULONG> renders;
  for (const auto& e : Log())
    if (e.tag == GLTAG_RENDER) renders.push_back(e.value);
  ASSERT_EQ(renders.size(), 2u);
  EXPECT_EQ(renders[0], ulGlHdwWord(pdev_, GLHDW_BLOCK_FILL_RENDER));
  EXPECT_EQ(renders[1], GLRENDER_STIPPLE);
  EXPECT_EQ(Last(GLTAG_FB_BLOCK_COLOR), 0x22222222u);
  EXPECT_EQ(Last(GLTAG_COLOR), 0x11u);
  EXPECT_EQ(Last(GLTAG_AREA_STIPPLE_MODE), 0u);  // restored
  // Another op: two stippled passes, background then foreground.
  RenderChip()->tag_log.Clear();
  ASSERT_TRUE(pdev_->fn.pfnRectDrawSingle(&screen_.so, &r, Brush(true), nullptr, 0x5A5A));
  renders.clear();
  for (const auto& e : Log())
    if (e.tag == GLTAG_RENDER) renders.push_back(e.value);
  EXPECT_EQ(renders, (std::vector<ULONG>{GLRENDER_STIPPLE, GLRENDER_STIPPLE}));
  EXPECT_EQ(pdev_->PendingRegs.cWords, 0u);
}

TEST_F(RectFillPattern, EmptyRectanglesAndMissingCachesAreNotDrawn) {
  StartWithCache("permedia2.json");
  RECTL empty{10, 10, 10, 30};
  EXPECT_TRUE(bRectDrawSingleCplx_GL(&screen_.so, &empty, Brush(false), nullptr, 0xF0F0));
  EXPECT_TRUE(Log().empty());
  // A list skips its empty rectangles; a monochrome brush takes two passes.
  RECTL list[] = {{0, 0, 16, 16}, {20, 0, 20, 16}, {30, 0, 46, 0}, {50, 0, 66, 16}};
  ASSERT_TRUE(bRectDrawList_GL(&screen_.so, 4, list, Brush(true), nullptr, 0x5A5A));
  EXPECT_EQ(Count(GLTAG_RENDER), 4u);
  EXPECT_EQ(pdev_->PendingRegs.cWords, 0u);
  EXPECT_EQ(Last(GLTAG_AREA_STIPPLE_MODE), 0u);
  // Without the cache area a colour pattern declines before any word.
  RenderChip()->tag_log.Clear();
  pdev_->hb.flPatternCache = 0;
  RECTL r{0, 0, 8, 8};
  EXPECT_FALSE(bRectDrawSingle_GL(&screen_.so, &r, Brush(false), nullptr, 0xF0F0));
  RectFillState st{};
  EXPECT_FALSE(bRectSetup_GL(&screen_.so, Brush(false), nullptr, 0xF0F0, &st));
  EXPECT_TRUE(Log().empty());
}

}  // namespace

namespace {

// The address half of a DMA start: DMAAddress, or the Gamma's tag.
TEST_F(RectFill, TheDmaAddressGoesToTheRegisterOrTheGammaTag) {
  Start("permedia2.json", 8);
  hw::GlintChip* c = Model()->chips[0];
  T_GLintDmaAddressSet(pdev_, 0x00123000);
  EXPECT_EQ(c->Peek(GLINT_DMA_ADDRESS, 4), 0x00123000u);
  GlintBoardStatus[0] |= GBS_GAMMA;
  RenderChip()->tag_log.Clear();
  T_GLintDmaAddressSet(pdev_, 0x00456000);
  EXPECT_EQ(Last(GLTAG_GAMMA_DMA_ADDRESS), 0x00456000u);
  EXPECT_EQ(c->Peek(GLINT_DMA_ADDRESS, 4), 0x00123000u);
}

}  // namespace
