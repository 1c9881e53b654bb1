// The OpenGL drawables: while no OpenGL window exists, no window uses a back
// or depth buffer and the screen-to-screen copy moves overlapping rows
// right; over each chip kind's records and model, the swap's
// screen-to-screen copy (render word and direction by chip and source
// position), double write per board code, the rectangle subtraction the
// negative back-buffer rectangles are built with, and those rectangles and
// the copies of a shrunk page-flipped window on each board of a desktop.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "pdev_builder.h"
#include "glext.h"
#include "gldraw.h"
#include "glint2d.h"
#include "slots.h"
#include "hal.h"
#include "hw/glint_dma.h"
#include "hw/glint_scanout.h"
#include "hw/vtime.h"

namespace displaytest {

using namespace pdevtest;

namespace {

class Drawables : public HandPdev {};

// Without an OpenGL window no window uses a back or depth buffer, and the
// swap, double write and page flipping are refused.
TEST_F(Drawables, WithoutAWindowNoBufferIsUsedAndTheSwapIsRefused) {
  Build(kTx500, Geometry{64, 64, 64, 32, 8});
  ASSERT_TRUE(bSurfaceCreateFront(P()));
  SURFOBJ* screen = P()->sbFront.pso;
  EXPECT_FALSE(DrvSwapBuffers(screen, nullptr));
  EXPECT_FALSE(bBackBufferUsed(P()));
  EXPECT_FALSE(bZBufferUsed(P()));
  EXPECT_FALSE(bEnableDoubleWrite(P(), nullptr));
  EXPECT_FALSE(bEnablePageflipMode(nullptr));
  bSurfaceDestroyFront(P());
}

TEST_F(Drawables, ScreenToScreenCopyHandlesOverlapAndRefusesOutsideMemory) {
  Build(kTx500, Geometry{16, 16, 16, 8, 8});
  for (size_t i = 0; i < fb_.size(); ++i) fb_[i] = static_cast<uint8_t>(i);
  const std::vector<uint8_t> before = fb_;
  // Down by one line over itself: every row gets the row above's old bytes.
  RECTL r{0, 1, 16, 9};
  POINTL p{0, 0};
  vGlintCopyScrn2Scrn(P(), &r, &p);
  for (LONG y = 1; y < 9; ++y)
    for (LONG x = 0; x < 16; ++x) ASSERT_EQ(fb_[y * 16 + x], before[(y - 1) * 16 + x]) << x << "," << y;
  const std::vector<uint8_t> after = fb_;
  RECTL out{0, 10, 16, 17};
  vCopyScrn2Scrn_HW(P(), &out, &p);
  EXPECT_EQ(fb_, after);
}

}  // namespace
}  // namespace displaytest

namespace {

using pdevtest::LibPdev;

class GlDrawables : public LibPdev {
 protected:
  void Enable(const char* file) {
    Open(file, {}, 8, 640, 480);
    Init();
    pdev_->rclDesktop = RECTL{0, 0, 640, 480};
    pdev_->sbFront.rcl = pdev_->sbFront.rclWork = RECTL{0, 0, 640, 480};
  }
  // The rendering chip that takes the 3-D words (the first behind a front end).
  hw::GlintChip* Chip() {
    for (hw::GlintChip* c : hw::GlintModel(hw::M().Glint())->chips)
      if (!c->IsFrontEnd()) return c;
    return nullptr;
  }
  // The values the chip took for a tag since the log was cleared.
  std::vector<hw::u32> Taken(hw::u32 tag) {
    std::vector<hw::u32> v;
    for (const auto& e : Chip()->tag_log.Entries())
      if (e.tag == tag) v.push_back(e.value);
    return v;
  }
};

struct CopyCase {
  const char* name;
  const char* file;
  hw::u32 render;
};
class GlDrawablesChips : public GlDrawables, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(GlDrawablesChips, TheSwapCopyRendersByChipAndRunsAwayFromItsSource) {
  const CopyCase& c = GetParam();
  Enable(c.file);
  struct Dir {
    POINTL src;
    hw::u32 dy;
    bool rtl;
  };
  // Reference (100, 100): a source above-left runs bottom-up and right to
  // left; below-right top-down and left to right.
  for (const Dir& d : {Dir{{90, 80}, 0xFFFF0000u, true}, Dir{{120, 130}, 0x10000u, false}}) {
    Chip()->tag_log.Clear();
    RECTL r{100, 100, 140, 120}, ref{100, 100, 140, 120};
    POINTL src = d.src;
    vGlintCopyScrn2Scrn(pdev_, &r, 1, &src, &ref);
    const LONG offset = (src.y - ref.top) * (pdev_->rclMemory.right - pdev_->rclMemory.left) + src.x - ref.left;
    ASSERT_EQ(Taken(GLTAG_RENDER), std::vector<hw::u32>{c.render}) << c.name;
    EXPECT_EQ(Taken(GLTAG_FB_SOURCE_OFFSET), std::vector<hw::u32>{static_cast<hw::u32>(offset)});
    EXPECT_EQ(Taken(GLTAG_DY), std::vector<hw::u32>{d.dy});
    EXPECT_EQ(Taken(GLTAG_START_X_DOM), std::vector<hw::u32>{(d.rtl ? 140u : 100u) << 16});
    EXPECT_EQ(Taken(GLTAG_START_Y), std::vector<hw::u32>{(d.rtl ? 119u : 100u) << 16});
    EXPECT_EQ(Taken(GLTAG_COUNT), std::vector<hw::u32>{20u});
  }
  // The PERMEDIA-class form of the slot: the same copy, a plain trapezoid
  // on every chip.
  Chip()->tag_log.Clear();
  RECTL fx{100, 100, 140, 120}, fxref{100, 100, 140, 120};
  POINTL above{90, 80};
  vGlintFXCopyScrn2Scrn(pdev_, &fx, 1, &above, &fxref);
  EXPECT_EQ(Taken(GLTAG_RENDER), std::vector<hw::u32>{0x40u});
  EXPECT_EQ(Taken(GLTAG_FB_SOURCE_OFFSET),
            std::vector<hw::u32>{static_cast<hw::u32>(-20 * (pdev_->rclMemory.right - pdev_->rclMemory.left) - 10)});
  EXPECT_EQ(Taken(GLTAG_DY), std::vector<hw::u32>{0xFFFF0000u});
  // A rectangle wholly off the board is not drawn.
  Chip()->tag_log.Clear();
  RECTL off{700, 500, 720, 520}, ref{700, 500, 720, 520};
  POINTL src{0, 0};
  vGlintCopyScrn2Scrn(pdev_, &off, 1, &src, &ref);
  EXPECT_TRUE(Taken(GLTAG_RENDER).empty());
}

INSTANTIATE_TEST_SUITE_P(Boards, GlDrawablesChips,
                         ::testing::Values(CopyCase{"GLINT300SX", "sx300.json", 0x40},
                                           CopyCase{"GLINT500TXDelta", "delta_500tx.json", 0x40048},
                                           CopyCase{"DualGLINT500TX", "dual_500tx.json", 0x40048},
                                           CopyCase{"PermediaDelta", "permedia_delta.json", 0x40},
                                           CopyCase{"Permedia2", "permedia2.json", 0x40},
                                           CopyCase{"GammaMX", "default.json", 0x40048}),
                         [](const auto& info) { return std::string(info.param.name); });

// The display-buffer select of each chip class as the chip model shows it:
// buffer 1 once the frame start passed (at once for the select register),
// and buffer 0 again.
struct ShowCase {
  const char* name;
  const char* file;
  ULONG flags;  // GlintInfo flags of the form
};
class GlDrawablesShow : public GlDrawables, public ::testing::WithParamInterface<ShowCase> {};

TEST_P(GlDrawablesShow, TheChipShowsTheSelectedDisplayBuffer) {
  const ShowCase& c = GetParam();
  Enable(c.file);
  GlintInfo* gli = pdev_->pGLInfo;
  gli->flFlags |= GLI_DISPLAY_SELECT | c.flags;
  const LONG lines = 512;  // buffer 1 starts this many lines down
  gli->aulDisplayBufferOffset[1] = static_cast<ULONG>(640 * lines);
  pdev_->hb.sbBack.rcl = RECTL{0, lines, 640, lines + 480};
  hw::GlintBoardModel* m = hw::GlintModel(hw::M().Glint());
  for (ULONG n : {1u, 0u, 1u}) {
    ASSERT_TRUE(bGlintSelectHWBuffer(pdev_, n, TRUE)) << c.name;
    hw::Advance(Chip()->frame_ns);
    const hw::GlintScanoutState st = hw::GlintScanoutOf(m);
    EXPECT_EQ(st.buffer, n) << c.name;
    // The screen base and the flip row say where buffer 1 starts.
    if (n && !c.flags) {
      EXPECT_EQ(st.base_bytes, 640u * lines) << c.name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, GlDrawablesShow,
                         ::testing::Values(ShowCase{"GLINT300SX", "sx300.json", GLI_DOUBLE_BUFFERED2},
                                           ShowCase{"GLINT500TXRow", "delta_500tx.json", 0},
                                           ShowCase{"DualGLINT500TX", "dual_500tx.json", GLI_DOUBLE_BUFFERED2},
                                           ShowCase{"PermediaDelta", "permedia_delta.json", 0},
                                           ShowCase{"Permedia2", "permedia2.json", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Host data through each download engine of the buffer regions, and the
// fast rectangle fill, on PDEVs whose frame buffer the test reads.
class GlDrawablesPixels : public GlDrawables {
 protected:
  void Start(const char* file, ULONG bpp) {
    Open(file, {}, bpp, 1024, 768);
    if (HasFatalFailure()) return;
    pdev_->iBitmapFormat = bpp == 8 ? BMF_8BPP : bpp == 16 ? BMF_16BPP : BMF_32BPP;
    pdev_->flColorMaskUnion = bpp == 8 ? 0xFF : bpp == 16 ? 0xFFFF : 0xFFFFFF;
    const ULONG read_mode =
        ulGlintReadModeOf(static_cast<ULONG>(pdev_->lDelta), static_cast<ULONG>(pdev_->lPixelShift),
                          bOption(pdev_, GFX_OPT_MX));
    for (HDW* hdw : {h_->hdw[0], h_->hdw[1]})
      if (hdw) std::memcpy(reinterpret_cast<uint8_t*>(hdw) + GLHDW_DEFAULT_READ_MODE, &read_mode, 4);
    read_mode_ = read_mode;
    Init();
    if (HasFatalFailure()) return;
    pdev_->rclDesktop = RECTL{0, 0, 1024, 768};
    pdev_->sbFront.rcl = pdev_->sbFront.rclWork = RECTL{0, 0, 1024, 768};
    T_InitializeFunctionPointer(pdev_);
    ASSERT_TRUE(bGdiDmaCreate_GL(pdev_));
    px_ = bpp / 8;
  }
  uint8_t* Fb() {
    hw::GlintBoardModel* m = hw::GlintModel(hw::M().Glint());
    return m->rom_frame_buffer ? m->rom_frame_buffer->cells.data() : m->board->frame_buffer->host();
  }
  std::vector<uint8_t> Screen() { return std::vector<uint8_t>(Fb(), Fb() + static_cast<size_t>(pdev_->lDelta) * 768); }
  void Clear() { std::memset(Fb(), 0, static_cast<size_t>(pdev_->lDelta) * 768); }
  ULONG Pixel(LONG x, LONG y) {
    ULONG v = 0;
    std::memcpy(&v, Fb() + y * pdev_->lDelta + x * static_cast<LONG>(px_), px_);
    return v;
  }
  // Colour host data written plainly into the screen from its top left.
  void HostColourState() {
    const std::pair<ULONG, ULONG> regs[] = {
        {GLTAG_FB_WRITE_MODE, 1},      {GLTAG_FB_READ_MODE, read_mode_},        {GLTAG_LB_READ_MODE, 0},
        {GLTAG_LB_WRITE_MODE, 0},      {GLTAG_LOGICAL_OP_MODE, 0},       {GLTAG_COLOR_DDA_MODE, 0},
        {GLTAG_FB_PIXEL_OFFSET, 0},    {GLTAG_FB_WINDOW_BASE, 0},        {GLTAG_WINDOW_ORIGIN, 0},
        {GLTAG_SCISSOR_MODE, 0},       {GLTAG_FB_HW_WRITE_MASK, ~0u},    {GLTAG_DEPTH_MODE, 0},
        {GLTAG_STENCIL_MODE, 0},       {GLTAG_WINDOW, 0}};
    for (const auto& [tag, value] : regs) vGlintRegWriteWaited(pdev_, tag, value);
  }
  ULONG px_ = 1, read_mode_ = 0;
};

TEST_F(GlDrawablesPixels, EveryRegionDownloadEngineWritesTheSamePixels) {
  Start("default.json", 32);
  ASSERT_TRUE(pdev_->pulBoardStatus && (*pdev_->pulBoardStatus & GBS_GAMMA));
  // A line buffer in memory the chips read by its physical address.
  constexpr ULONG kLineBytes = 16384;
  PHYSICAL_ADDRESS highest;
  highest.QuadPart = 0xFFFFFFFFll;
  void* line = MmAllocateContiguousMemory(kLineBytes, highest);
  ASSERT_NE(line, nullptr);
  GlintInfo* gli = pdev_->pGLInfo;
  const LINE_BUFFER_INFO saved = gli->LineBuffer;
  gli->LineBuffer.pvKernelAddress = line;
  gli->LineBuffer.ulSize = kLineBytes;
  gli->LineBuffer.ulBusAddressLow = MmGetPhysicalAddress(line).u.LowPart;
  EXPECT_TRUE(bRegionLineBufferAvailable(pdev_));
  HostColourState();
  // 90 x 50 words: more than one run of the line buffer.
  constexpr LONG kW = 90, kH = 50;
  std::vector<ULONG> words(kW * kH);
  for (LONG i = 0; i < kW * kH; ++i) words[i] = static_cast<ULONG>(i * 2654435761u) & 0xFFFFFF;
  Clear();
  ASSERT_TRUE(GlintFifoBufferDownload(pdev_, 2, 3, kW, kH, words.data(), kW, GLTAG_COLOR));
  T_GLintSync(pdev_);
  const std::vector<uint8_t> by_fifo = Screen();
  EXPECT_EQ(Pixel(2, 3), words[0]);
  EXPECT_EQ(Pixel(2 + kW - 1, 3 + kH - 1), words.back());
  hw::GlintDmaModel* dma = hw::GlintDma(hw::M().Glint());
  ASSERT_NE(dma, nullptr);
  dma->transfers.clear();
  Clear();
  ASSERT_TRUE(GlintDMABufferDownload(pdev_, 2, 3, kW, kH, words.data(), kW, GLTAG_COLOR));
  EXPECT_EQ(Screen(), by_fifo);
  // Two runs: 4095 words and the rest, each behind its header.
  std::vector<hw::u32> counts;
  for (const auto& t : dma->transfers) counts.push_back(t.words);
  EXPECT_EQ(counts, (std::vector<hw::u32>{4096u, kW * kH - 4095u + 1}));
  // The rectangle DMA reads the rows itself, a pitch apart, from memory the
  // Gamma may read (here the line buffer, rows of 100 words).
  constexpr LONG kPitch = 100, kRows = 40;
  auto* lw = static_cast<ULONG*>(line);
  for (LONG y = 0; y < kRows; ++y)
    for (LONG x = 0; x < kW; ++x) lw[y * kPitch + x] = words[y * kW + x];
  Clear();
  ASSERT_TRUE(GlintFifoBufferDownload(pdev_, 2, 3, kW, kRows, words.data(), kW, GLTAG_COLOR));
  T_GLintSync(pdev_);
  const std::vector<uint8_t> fifo_rows = Screen();
  Clear();
  ASSERT_TRUE(GlintLockedDMABufferDownload(pdev_, 2, 3, kW, kRows, gli->LineBuffer.ulBusAddressLow, kPitch,
                                           GLTAG_COLOR));
  EXPECT_EQ(Screen(), fifo_rows);
  // What the engines cannot take is refused before the chip sees it.
  Chip()->tag_log.Clear();
  EXPECT_FALSE(GlintLockedDMABufferDownload(pdev_, 0, 0, 0x1000, 1, gli->LineBuffer.ulBusAddressLow, 0x1000,
                                            GLTAG_COLOR));
  EXPECT_FALSE(GlintLockedDMABufferDownload(pdev_, 0, 0, 4, 4, 0, 4, GLTAG_COLOR));
  EXPECT_FALSE(GlintLockedDMABufferDownload(pdev_, 0, 0, 4, 4, gli->LineBuffer.ulBusAddressLow, 2, GLTAG_COLOR));
  EXPECT_FALSE(GlintDMABufferDownload(pdev_, 0, 0, 4, 4, words.data(), 2, GLTAG_COLOR));
  EXPECT_FALSE(GlintFifoBufferDownload(pdev_, 0, 0, 0, 4, words.data(), 4, GLTAG_COLOR));
  EXPECT_TRUE(Taken(GLTAG_RENDER).empty());
  gli->LineBuffer = saved;
  EXPECT_FALSE(GlintDMABufferDownload(pdev_, 0, 0, 4, 4, words.data(), 4, GLTAG_COLOR));
  MmFreeContiguousMemory(line);
}

struct FastRectCase {
  const char* name;
  const char* file;
  ULONG bpp;
};
class GlDrawablesFastRect : public GlDrawablesPixels, public ::testing::WithParamInterface<FastRectCase> {};

TEST_P(GlDrawablesFastRect, FillsRaggedEdgesAndNothingElse) {
  Start(GetParam().file, GetParam().bpp);
  const ULONG colour = 0x5A5A5A & (px_ == 4 ? 0xFFFFFFu : (1u << (8 * px_)) - 1);
  const RECTL cases[] = {{3, 5, 70, 9}, {4, 10, 8, 12}, {1, 20, 3, 21}, {1021, 760, 1030, 770}};
  for (const RECTL& r : cases) {
    SCOPED_TRACE(r.left);
    Clear();
    ASSERT_TRUE(vGlintRenderFastRect(pdev_, &r, colour));
    T_GLintSync(pdev_);
    LONG wrong = 0, inside = 0;
    for (LONG y = std::max<LONG>(0, r.top - 2); y < std::min<LONG>(768, r.bottom + 2); ++y)
      for (LONG x = std::max<LONG>(0, r.left - 5); x < std::min<LONG>(1024, r.right + 5); ++x) {
        const bool in = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
        inside += in ? 1 : 0;
        wrong += Pixel(x, y) != (in ? colour : 0u) ? 1 : 0;
      }
    EXPECT_GT(inside, 0);
    EXPECT_EQ(wrong, 0);
  }
  EXPECT_FALSE(vGlintRenderFastRect(nullptr, &cases[0], colour));
}

INSTANTIATE_TEST_SUITE_P(Boards, GlDrawablesFastRect,
                         ::testing::Values(FastRectCase{"GammaMX8", "default.json", 8},
                                           FastRectCase{"GammaMX16", "default.json", 16},
                                           FastRectCase{"GammaMX32", "default.json", 32},
                                           FastRectCase{"Permedia2_8", "permedia2.json", 8},
                                           FastRectCase{"Permedia2_16", "permedia2.json", 16},
                                           FastRectCase{"Permedia2_32", "permedia2.json", 32}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GlDrawables, DoubleWriteTakesTheFormOfTheContextAndTheBoard) {
  Enable("delta_500tx.json");
  const LONG gdi = pdev_->pGLInfo->l2DContext, gl = gdi + 1;
  // The GDI context: the mirror switch (bit 1 of "on" counts as on).
  vSetDoubleWrite_GL(pdev_, 2, gdi);
  EXPECT_EQ(pbs_->ulGdiMirroring & 1, 1u);
  EXPECT_TRUE(bGetDoubleWrite_GL(pdev_, gdi));
  vSetDoubleWrite_GL(pdev_, 0, gdi);
  EXPECT_EQ(pbs_->ulGdiMirroring & 1, 0u);
  // Another context: bit 0 of the double-write register, other bits kept.
  T_GLintCtrlRegWrite(pdev_, GLINT_LOCAL_BUFFER_STRAP, 0x10);
  vSetDoubleWrite_GL(pdev_, 1, gl);
  EXPECT_EQ(T_GLintCtrlRegRead(pdev_, GLINT_LOCAL_BUFFER_STRAP), 0x11u);
  EXPECT_TRUE(bGetDoubleWrite_GL(pdev_, gl));
  vSetDoubleWrite_GL(pdev_, 0, gl);
  EXPECT_EQ(T_GLintCtrlRegRead(pdev_, GLINT_LOCAL_BUFFER_STRAP), 0x10u);
  EXPECT_FALSE(bGetDoubleWrite_GL(pdev_, gl));
  // Board 0xA42 without the record's keep bits writes the register whole
  // and clears both bits off.
  pdev_->pHdl->hdw[0]->board_code = GFX_BOARD_VELARA_PRO_GEOMETRY;
  pdev_->pHdl->hdw[0]->state_flags = 0;
  T_GLintCtrlRegWrite(pdev_, GLINT_LOCAL_BUFFER_STRAP, 0x12);
  vSetDoubleWrite_GL(pdev_, 1, gl);
  EXPECT_EQ(T_GLintCtrlRegRead(pdev_, GLINT_LOCAL_BUFFER_STRAP), 0x1u);
  T_GLintCtrlRegWrite(pdev_, GLINT_LOCAL_BUFFER_STRAP, 0x12);
  EXPECT_TRUE(bGetDoubleWrite_GL(pdev_, gl));  // bit 1 counts on this board
  vSetDoubleWrite_GL(pdev_, 0, gl);
  EXPECT_EQ(T_GLintCtrlRegRead(pdev_, GLINT_LOCAL_BUFFER_STRAP), 0u);
}

// One board's PDEV of a desktop: the board's rectangle in the desktop, its
// origin and the desktop (the board's screen is 640 x 480 in every case).
struct BoardPlace {
  const char* what;
  LONG x, y;      // the board's origin in the desktop
  RECTL desktop;  // the whole desktop
};
const BoardPlace kPlaces[] = {
    {"one board", 0, 0, {0, 0, 640, 480}},
    {"second board side by side", 640, 0, {0, 0, 1280, 480}},
    {"second board stacked", 0, 480, {0, 0, 640, 960}},
};

class GlDrawablesBoards : public GlDrawables {
 protected:
  void Place(const BoardPlace& b) {
    pdev_->xOrigin = b.x;
    pdev_->yOrigin = b.y;
    pdev_->rclDesktop = b.desktop;
    pdev_->sbFront.rcl = pdev_->sbFront.rclWork = RECTL{b.x, b.y, b.x + 640, b.y + 480};
    // Display buffer 1 512 lines down the board's memory, kept with the
    // board's origin added.
    pdev_->hb.sbBack.rcl = RECTL{b.x, b.y + 512, b.x + 640, b.y + 992};
  }
  // A window bound to one render context; rectangles given relative to the
  // board's origin.
  void Window(const BoardPlace& b, const RECTL& client) {
    std::memset(&wnd_, 0, sizeof wnd_);
    std::memset(&rc_, 0, sizeof rc_);
    wnd_.ulMagic = OGLWINDOW_MAGIC;
    wnd_.ppdev = pdev_;
    wnd_.ulDBMode = OGLDB_PAGEFLIP;
    wnd_.rclClient = Moved(b, client);
    wnd_.rcFirst.prc = &rc_;
    rc_.ulMagic = RC_MAGIC;
    rc_.ppdev = pdev_;
    rc_.pwnd = &wnd_;
  }
  static RECTL Moved(const BoardPlace& b, const RECTL& r) {
    return RECTL{r.left + b.x, r.top + b.y, r.right + b.x, r.bottom + b.y};
  }
  OglWindow wnd_{};
  RenderContext rc_{};
};

struct BlitLog {
  SURFOBJ* trg;
  RECTL rcl;
  POINTL src;
};
std::vector<BlitLog> g_blits;

// The negative back-buffer rectangles of a window across the board's left
// (or top) edge are the covered part of what lies on this board, in desktop
// coordinates, and the copy before a flip moves exactly that part between
// the board's two buffers.
TEST_F(GlDrawablesBoards, NegativeRectanglesAreThePartOnTheBoard) {
  Enable("default.json");
  SURFOBJ front{}, back{};
  pdev_->sbFront.pso = &front;
  pdev_->hb.sbBack.pso = &back;
  pdev_->psbCurrent = &pdev_->sbFront;
  pdev_->psbCurrentBack = &pdev_->hb.sbBack;
  pdev_->fn.apfnBlitFromScreen[0] = [](SURFOBJ* trg, SURFOBJ*, XLATEOBJ*, RECTL* prcl, POINTL* pptl, PVOID, PVOID,
                                       ULONG) -> BOOL {
    g_blits.push_back(BlitLog{trg, *prcl, *pptl});
    return TRUE;
  };
  for (const BoardPlace& b : kPlaces) {
    SCOPED_TRACE(b.what);
    Place(b);
    // 40 columns left of the board and 60 on it; the left 20 of those are
    // visible, the rest covered.
    const bool stacked = b.y != 0;
    const RECTL client = stacked ? RECTL{100, -40, 200, 60} : RECTL{-40, 100, 60, 200};
    const RECTL visible = stacked ? RECTL{100, -40, 200, 20} : RECTL{-40, 100, 20, 200};
    const RECTL covered = stacked ? RECTL{100, 20, 200, 60} : RECTL{20, 100, 60, 200};
    const RECTL bounds = stacked ? RECTL{100, 0, 200, 20} : RECTL{0, 100, 20, 200};
    Window(b, client);
    WNDOBJ wo{};
    wo.coClient.iDComplexity = DC_RECT;
    wo.coClient.rclBounds = Moved(b, visible);
    wo.coClient.iUniq = 7;
    RECTL rclClient = wnd_.rclClient;
    ASSERT_TRUE(bCalulateNegBackbufferRects(&rc_, &rclClient, &wo));
    const RECTL* list = nullptr;
    ASSERT_EQ(cNegBackbufferRects(&rc_, &list), 1u);
    const RECTL want = Moved(b, covered), clip = Moved(b, bounds);
    EXPECT_EQ(std::vector<LONG>({list[0].left, list[0].top, list[0].right, list[0].bottom}),
              std::vector<LONG>({want.left, want.top, want.right, want.bottom}));
    const RECTL& cb = rc_.rclNegClipBounds;
    EXPECT_EQ(std::vector<LONG>({cb.left, cb.top, cb.right, cb.bottom}),
              std::vector<LONG>({clip.left, clip.top, clip.right, clip.bottom}));
    // Front to back, the whole list on the board.
    g_blits.clear();
    EXPECT_TRUE(bUpdateNegBackbufferRects(pdev_, &wnd_, nullptr, 0));
    ASSERT_EQ(g_blits.size(), 1u);
    EXPECT_EQ(g_blits[0].trg, &back);
    EXPECT_EQ(std::vector<LONG>({g_blits[0].rcl.left, g_blits[0].rcl.top, g_blits[0].rcl.right, g_blits[0].rcl.bottom}),
              std::vector<LONG>({want.left, want.top, want.right, want.bottom}));
    EXPECT_EQ(g_blits[0].src.x, want.left);
    EXPECT_EQ(g_blits[0].src.y, want.top);
    // Bounds that only reach the visible part copy nothing.
    g_blits.clear();
    RECTL only_visible = Moved(b, bounds);
    EXPECT_TRUE(bUpdateNegBackbufferRects(pdev_, &wnd_, &only_visible, 1));
    EXPECT_TRUE(g_blits.empty());
    vFreeNegBackbufferRects(pdev_, &rc_);
  }
}

// After a page-flipped window shrank, the desktop it left is copied from
// the shown buffer into the other in the board's own coordinates: the
// same trapezoid and source offset on every board.
TEST_F(GlDrawablesBoards, TheUncoveredDesktopIsCopiedInTheBoardsCoordinates) {
  Enable("default.json");
  GlintExtInfo ext{};
  ext.l3DContext = lGlintCurrentContext(pdev_->ulBoard);
  pdev_->pGlintExt = &ext;
  pbs_->ulGdiMirroring = 1;
  const LONG W = pdev_->rclMemory.right - pdev_->rclMemory.left;
  for (const BoardPlace& b : kPlaces) {
    for (const ULONG shown : {1u, 0u}) {
      SCOPED_TRACE(std::string(b.what) + (shown ? ", back buffer shown" : ", front buffer shown"));
      Place(b);
      Window(b, RECTL{100, 100, 150, 200});
      wnd_.rclClientOld = Moved(b, RECTL{100, 100, 200, 200});
      wnd_.rclBounds = wnd_.rclClient;
      wnd_.bBackShown = shown;
      Chip()->tag_log.Clear();
      vCopyChangedClipRegions(pdev_, &wnd_);
      EXPECT_EQ(Taken(GLTAG_FB_SOURCE_OFFSET), std::vector<hw::u32>{static_cast<hw::u32>((shown ? 512 : -512) * W)});
      EXPECT_EQ(Taken(GLTAG_START_X_DOM), std::vector<hw::u32>{150u << 16});
      EXPECT_EQ(Taken(GLTAG_START_Y), std::vector<hw::u32>{(shown ? 100u : 199u) << 16});
      EXPECT_EQ(Taken(GLTAG_COUNT), std::vector<hw::u32>{100u});
    }
  }
  pdev_->pGlintExt = nullptr;
}

// The colour-space swap of a window whose pixels hold two 4-bit buffers:
// per draw buffer of its contexts the colour format and write mask it
// writes, the half the RAMDAC is asked to show, and the masks exchanged.
class GlDrawablesColourSpace : public GlDrawables {
 protected:
  void SetUp() override {
    GlDrawables::SetUp();
    Enable("delta_500tx.json");
    gli_ = pdev_->pGLInfo;
    gli_->flFlags |= GLI_COLOUR_SPACE;
    gli_->aulDeviceInfo[GLDI_RAMDAC] = 2;  // a RAMDAC that switches the halves at retrace
    icbSaved_ = gli_->pInterruptCmdBuf;
    gli_->pInterruptCmdBuf = &icb_;
    std::memset(&wnd_, 0, sizeof wnd_);
    wnd_.ulMagic = OGLWINDOW_MAGIC;
    wnd_.ppdev = pdev_;
    wnd_.ulDBMode = OGLDB_COLOURSPACE;
    for (RenderContext* prc : {&rc_[0], &rc_[1]}) {
      std::memset(prc, 0, sizeof *prc);
      prc->ulMagic = RC_MAGIC;
      prc->ppdev = pdev_;
      prc->pwnd = &wnd_;
      prc->lGlintContext = lGlintCurrentContext(pdev_->ulBoard);
      prc->ulWriteMask = 0x12345678u;
      prc->ulAlphaBlendMode = 0xABCDE5F1u;  // bits outside the colour format are kept
    }
    wnd_.rcFirst.prc = &rc_[0];
  }
  void TearDown() override {
    gli_->pInterruptCmdBuf = icbSaved_;
    GlDrawables::TearDown();
  }
  // Swaps once as the interrupt routine would see it: the action pending
  // flag is taken back as at the next retrace.
  BOOL Swap(ULONG front) {
    wnd_.aulBufOffset[0] = front;
    wnd_.aulBufOffset[1] = ~front;
    icb_.lFlags = 0;
    icb_.ulAction = ICB_ACTION_NONE;
    pdev_->ulColorSpaceBuffer = 7;
    Chip()->tag_log.Clear();
    return bColourSpaceSwap(pdev_, &wnd_);
  }
  GlintInfo* gli_ = nullptr;
  InterruptCmdBuf* icbSaved_ = nullptr;
  InterruptCmdBuf icb_{};
  OglWindow wnd_{};
  RenderContext rc_[2]{};
  RCNODE node_{};
};

TEST_F(GlDrawablesColourSpace, EachDrawBufferGetsItsFormatAndMaskAndTheOtherHalfIsShown) {
  constexpr ULONG kLow = 0x0F0F0F0Fu, kHigh = 0xF0F0F0F0u;
  struct Case {
    ULONG drawBuffer, front;
    bool hwMask;        // the state block's hardware write-mask flag
    ULONG format, mask;  // colour-format field written, write mask written
  };
  const Case cases[] = {
      {0, kLow, true, 4, 0},
      {1, kLow, true, 4, 0x12345678u & kHigh},
      {2, kLow, true, 3, 0x12345678u & kLow},
      {3, kLow, true, 4, 0x12345678u},
      {0, kHigh, true, 3, 0},
      {1, kHigh, false, 3, 0x12345678u & kLow},
      {2, kHigh, false, 4, 0x12345678u & kHigh},
      {3, kHigh, false, 3, 0x12345678u},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "draw buffer " << k.drawBuffer << ", front " << std::hex << k.front);
    if (k.hwMask)
      gli_->flFlags |= GLI_HW_WRITE_MASK;
    else
      gli_->flFlags &= ~GLI_HW_WRITE_MASK;
    rc_[0].ulDrawBuffer = k.drawBuffer;
    rc_[0].ulAlphaBlendMode = 0xABCDE5F1u;
    ASSERT_TRUE(Swap(k.front));
    const hw::u32 word = 0xABCDE0F1u | k.format << 8;
    EXPECT_EQ(Taken(GLTAG_ALPHA_BLEND_MODE), std::vector<hw::u32>{word});
    EXPECT_EQ(rc_[0].ulAlphaBlendMode, word);
    EXPECT_EQ(Taken(k.hwMask ? GLTAG_FB_HW_WRITE_MASK : GLTAG_FB_SOFTWARE_WRITE_MASK), std::vector<hw::u32>{k.mask});
    EXPECT_TRUE(Taken(k.hwMask ? GLTAG_FB_SOFTWARE_WRITE_MASK : GLTAG_FB_HW_WRITE_MASK).empty());
    const ULONG half = k.front == kLow ? 1 : 0;
    EXPECT_EQ(pdev_->ulColorSpaceBuffer, half);
    EXPECT_EQ(static_cast<ULONG>(icb_.ulAction), static_cast<ULONG>(half ? ICB_ACTION_PIXEL_MASK_HIGH : ICB_ACTION_PIXEL_MASK_LOW));
    EXPECT_TRUE(icb_.lFlags & ICB_FLAG_ACTION);
    EXPECT_EQ(wnd_.aulBufOffset[0], ~k.front);
    EXPECT_EQ(wnd_.aulBufOffset[1], k.front);
  }
}

TEST_F(GlDrawablesColourSpace, EveryLiveContextOfTheListIsSetUntilADeadOne) {
  gli_->flFlags |= GLI_HW_WRITE_MASK;
  rc_[0].ulDrawBuffer = 1;
  rc_[1].ulDrawBuffer = 2;
  node_.prc = &rc_[1];
  wnd_.rcFirst.pNext = &node_;
  ASSERT_TRUE(Swap(0x0F0F0F0Fu));
  EXPECT_EQ(Taken(GLTAG_ALPHA_BLEND_MODE), (std::vector<hw::u32>{0xABCDE4F1u, 0xABCDE3F1u}));
  EXPECT_EQ(Taken(GLTAG_FB_HW_WRITE_MASK), (std::vector<hw::u32>{0x12345678u & 0xF0F0F0F0u, 0x12345678u & 0x0F0F0F0Fu}));
  // A dead entry ends the walk; the swap still happens.
  rc_[1].ulMagic = 0;
  ASSERT_TRUE(Swap(0x0F0F0F0Fu));
  EXPECT_EQ(Taken(GLTAG_ALPHA_BLEND_MODE).size(), 1u);
  EXPECT_EQ(wnd_.aulBufOffset[0], 0xF0F0F0F0u);
}

TEST_F(GlDrawablesColourSpace, RefusedWithTheMasksKept) {
  enum Fault { kDeadFirst, kNoFirst, kDrawBuffer4, kNoColourSpace };
  struct Case {
    const char* what;
    Fault fault;
    bool written;  // the contexts' words were written before the refusal
  };
  const Case cases[] = {
      {"dead first context", kDeadFirst, false},
      {"no first context", kNoFirst, false},
      {"draw buffer 4", kDrawBuffer4, false},
      {"colour-space flag clear", kNoColourSpace, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    switch (k.fault) {
      case kDeadFirst: rc_[0].ulMagic = 0; break;
      case kNoFirst: wnd_.rcFirst.prc = nullptr; break;
      case kDrawBuffer4: rc_[0].ulDrawBuffer = 4; break;
      case kNoColourSpace: gli_->flFlags &= ~GLI_COLOUR_SPACE; break;
    }
    EXPECT_FALSE(Swap(0x0F0F0F0Fu));
    EXPECT_EQ(wnd_.aulBufOffset[0], 0x0F0F0F0Fu);
    EXPECT_EQ(wnd_.aulBufOffset[1], 0xF0F0F0F0u);
    EXPECT_EQ(static_cast<ULONG>(icb_.ulAction), static_cast<ULONG>(ICB_ACTION_NONE));
    EXPECT_EQ(Taken(GLTAG_ALPHA_BLEND_MODE).size(), k.written ? 1u : 0u);
    TearDown();
    SetUp();
  }
}

TEST(RectSubtract, CutsAPieceIntoUpToFourInOrder) {
  struct Case {
    RECTL piece, sub;
    bool last;
    LONG answer;
    std::vector<RECTL> pieces;  // the piece's new value first
  };
  const Case cases[] = {
      // Disjoint: unchanged.
      {{0, 0, 10, 10}, {10, 0, 20, 10}, true, 0, {{0, 0, 10, 10}}},
      // A band through the middle: left and right.
      {{0, 10, 100, 20}, {50, 0, 60, 30}, true, 1, {{0, 10, 50, 20}, {60, 10, 100, 20}}},
      // A hole: top, left, right, bottom.
      {{0, 0, 30, 30}, {10, 10, 20, 20}, true, 3, {{0, 0, 30, 10}, {0, 10, 10, 20}, {20, 10, 30, 20}, {0, 20, 30, 30}}},
      // Covered: the last entry goes, another becomes empty.
      {{5, 5, 10, 10}, {0, 0, 20, 20}, true, -1, {{5, 5, 10, 10}}},
      {{5, 5, 10, 10}, {0, 0, 20, 20}, false, 0, {{0, 0, 0, 0}}},
      // An empty piece met by a rectangle spanning 0 stays as it is.
      {{0, 0, 0, 0}, {-10, -10, 10, 10}, true, 0, {{0, 0, 0, 0}}},
  };
  for (const Case& c : cases) {
    RECTL list[6] = {c.piece};
    RECTL* next = c.last ? list + 1 : list + 2;
    EXPECT_EQ(lRectSubtract(next, list, &c.sub), c.answer);
    EXPECT_EQ(list[0].left, c.pieces[0].left);
    EXPECT_EQ(list[0].top, c.pieces[0].top);
    EXPECT_EQ(list[0].right, c.pieces[0].right);
    EXPECT_EQ(list[0].bottom, c.pieces[0].bottom);
    for (size_t i = 1; i < c.pieces.size(); ++i) {
      EXPECT_EQ(next[i - 1].left, c.pieces[i].left) << i;
      EXPECT_EQ(next[i - 1].top, c.pieces[i].top) << i;
      EXPECT_EQ(next[i - 1].right, c.pieces[i].right) << i;
      EXPECT_EQ(next[i - 1].bottom, c.pieces[i].bottom) << i;
    }
  }
}

TEST(RectSubtract, AListOfVisibleRectanglesLeavesTheCoveredPart) {
  const RECTL client{0, 0, 100, 100};
  const RECTL visible[] = {{0, 0, 50, 100}, {50, 50, 100, 100}};
  RECTL out[12];
  const LONG n = lRemainingRectListBuild(&client, 2, visible, 12, out);
  ASSERT_GE(n, 1);
  LONG area = 0;
  for (LONG i = 0; i < n; ++i) area += (out[i].right - out[i].left) * (out[i].bottom - out[i].top);
  EXPECT_EQ(area, 50 * 50);
  EXPECT_EQ(out[0].left, 50);
  EXPECT_EQ(out[0].top, 0);
  EXPECT_EQ(out[0].right, 100);
  EXPECT_EQ(out[0].bottom, 50);
  // Too little room fails instead of writing past the array.
  EXPECT_EQ(lRemainingRectListBuild(&client, 2, visible, 2, out), -1);
}

}  // namespace
