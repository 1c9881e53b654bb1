// Read-back (sub-commands 103 and 121) and the frame-buffer copy (119) on
// PDEVs of each chip class: the chip model draws a rectangle whose every
// pixel has its own colour, depth and stencil, the driver reads it back
// through the engine the board takes, and the values are checked against
// what was drawn. Bad requests are refused before the chip sees a word.
#include <vector>

#include "glstate_fixture.h"
#include "hal.h"
#include "hw/machine.h"
#include "readpixels.h"

namespace {

using glstate_test::GlFixture;

constexpr ULONG kBufferWords = 8192;
constexpr ULONG kReply = GL_REPLY_OFFSET / 4;

// Drawn in window coordinates: a rectangle at (kX0, kY0).
constexpr LONG kX0 = 20, kY0 = 30, kW = 40, kH = 12;
ULONG Colour(LONG x, LONG y) {
  return 0xFF000000u | static_cast<ULONG>(x - kX0) << 16 | static_cast<ULONG>(16 + y - kY0) << 8 | 0x80u;
}
ULONG Depth(LONG x, LONG y) { return 0x1000u + 3u * static_cast<ULONG>(x - kX0) + 0x100u * static_cast<ULONG>(y - kY0); }
constexpr ULONG kStencil = 9;

class ReadBack : public GlFixture {
 protected:
  void Prepare(const std::string& machine, ULONG bpp = 32) {
    Start(machine, bpp);
    if (HasFatalFailure()) return;
    const LONG code = bpp == 8 ? 0 : bpp == 16 ? 1 : 2;
    ext_->ulFBReadMode = pdev_->pGLInfo->aulDepth[code][0];
    ext_->ulLBReadMode = pdev_->pGLInfo->aulDepth[code][0] & 0x1FFu;
    ext_->l3DContext = GlintAllocateNewContext(pdev_, nullptr, 0, 0, 0);
    ASSERT_GE(ext_->l3DContext, 0);
    vGlintSwitchContext(pdev_, ext_->l3DContext);
    rc_.lGlintContext = ext_->l3DContext;
    buffer_.assign(kBufferWords, 0xCCCCCCCCu);
    buffer_[0] = 0;
    rc_.pulCmdBuffer = buffer_.data();
    rc_.cBufferWords = kBufferWords;
    rc_.ulTransport = RC_TRANSPORT_DMA;
    wnd_->ulDBMode = OGLDB_SINGLE;
  }
  void TearDown() override {
    if (pdev_ && ext_->l3DContext > 0) vGlintFreeContext(pdev_, ext_->l3DContext);
    if (pdev_ && pdev_->pGLInfo) pdev_->pGLInfo->LineBuffer = LINE_BUFFER_INFO{};
    if (line_) MmFreeContiguousMemory(line_);
    line_ = nullptr;
    GlFixture::TearDown();
  }
  // The miniport's 16 KB line buffer, for the DMA engines.
  void GiveLineBuffer() {
    PHYSICAL_ADDRESS high;
    high.QuadPart = 0xFFFFFFFF;
    line_ = MmAllocateContiguousMemory(16384, high);
    ASSERT_NE(line_, nullptr);
    LINE_BUFFER_INFO& lb = pdev_->pGLInfo->LineBuffer;
    lb.ulBusAddressLow = static_cast<ULONG>(MmGetPhysicalAddress(line_).QuadPart);
    lb.pvKernelAddress = line_;
    lb.ulSize = 16384;
  }
  PVOID line_ = nullptr;
  VOID W(ULONG tag, ULONG v) { vGlintRegWriteWaited(pdev_, tag, v); }

  // The rectangle with a colour per column and line, a depth per pixel
  // and one stencil value, through the chip's own 3-D path.
  void Draw(bool stencil = true) {
    RECTL client = wo_.rclClient;
    ASSERT_EQ(UpdateWindowRegisters(pdev_, &rc_, &client, 1), 1);
    W(GLTAG_SCISSOR_MODE, 0);
    W(GLTAG_FB_READ_MODE, ext_->ulFBReadMode);
    W(GLTAG_FB_PIXEL_OFFSET, 0);
    W(GLTAG_FB_HW_WRITE_MASK, ~0u);
    W(GLTAG_FB_SOFTWARE_WRITE_MASK, ~0u);
    W(GLTAG_LOGICAL_OP_MODE, 0);
    W(GLTAG_DITHER_MODE, pdev_->ulBitsPerPixel == 16 ? 0x8 : 0);
    W(GLTAG_FB_WRITE_MODE, 1);
    W(GLTAG_COLOR_DDA_MODE, 3);
    const ULONG dda[12] = {0, 0x10000, 0, 0x100000, 0, 0x10000, 0x800000, 0, 0, 0xFF0000, 0, 0};
    for (ULONG i = 0; i < 12; ++i) W(0x0F0 + i, dda[i]);
    W(GLTAG_LB_READ_MODE, ext_->ulLBReadMode);
    W(GLTAG_LB_READ_FORMAT, 4);
    W(GLTAG_LB_WRITE_FORMAT, 4);
    W(GLTAG_LB_WRITE_MODE, 1);
    W(GLTAG_WINDOW, 0);
    W(GLTAG_DEPTH_MODE, 0x73);
    const ULONG z[6] = {0x1000, 0, 3, 0, 0x100, 0};
    for (ULONG i = 0; i < 6; ++i) W(0x136 + i, z[i]);
    W(GLTAG_STENCIL_MODE, stencil ? 0x1D01u : 0u);
    W(0x132, 0xFF0000u | 0xFF00u | kStencil);
    W(GLTAG_START_X_DOM, kX0 << 16);
    W(GLTAG_DX_DOM, 0);
    W(GLTAG_START_X_SUB, (kX0 + kW) << 16);
    W(GLTAG_DX_SUB, 0);
    W(GLTAG_START_Y, kY0 << 16);
    W(GLTAG_DY, 0x10000);
    W(GLTAG_COUNT, kH);
    W(GLTAG_RENDER, 0x40);
    for (ULONG t : {GLTAG_DEPTH_MODE, GLTAG_STENCIL_MODE, GLTAG_LB_WRITE_MODE, GLTAG_COLOR_DDA_MODE, GLTAG_FB_WRITE_MODE})
      W(t, 0);
  }

  LONG Read(ULONG sub, LONG x, LONG y, LONG w, LONG h, ULONG kind, ULONG format = 4, ULONG lbformat = 4) {
    std::vector<ULONG> r = Request(sub, {static_cast<ULONG>(x), static_cast<ULONG>(y), static_cast<ULONG>(w),
                                         static_cast<ULONG>(h), kind, format, lbformat});
    return sub == GLINT_CMD_READ_PIXELS_FAST16 ? GlintReadPixelsFast16(r.data(), pdev_) : GlintReadPixels(r.data(), pdev_);
  }

  std::vector<ULONG> buffer_;
};

struct Board {
  const char* machine;
  bool stencil;  // the local buffer keeps stencil bits (not the PERMEDIA class)
  bool line_buffer = false;  // with it: PERMEDIA 2 and Gamma output DMA
};
class ReadBackBoards : public ReadBack, public ::testing::WithParamInterface<Board> {};

// Colour, depth and stencil of a part of the rectangle and around it, read
// back where they were drawn, in rasterisation order.
TEST_P(ReadBackBoards, ValuesAreThoseDrawn) {
  Prepare(GetParam().machine);
  ASSERT_FALSE(HasFatalFailure());
  if (GetParam().line_buffer) GiveLineBuffer();
  ASSERT_FALSE(HasFatalFailure());
  Draw(GetParam().stencil);
  // A rectangle over the drawn one's corner (the lines above and the
  // column to its left are the cleared frame and local buffer), and one of
  // 5000 values (two DMA chunks of the line buffer) around the whole.
  struct Rect {
    LONG x, y, w, h;
  };
  for (const Rect& rr : {Rect{kX0 - 1, kY0 - 1, 9, 5}, Rect{0, 0, 100, 50}}) {
  const LONG x = rr.x, y = rr.y, w = rr.w, h = rr.h;
  SCOPED_TRACE(testing::Message() << w << " x " << h);
  struct Kind {
    ULONG kind;
    ULONG (*inside)(LONG, LONG);
  };
  const Kind kinds[] = {{GL_READ_KIND_FRONT, Colour}, {GL_READ_KIND_DEPTH, Depth}, {GL_READ_KIND_STENCIL, nullptr}};
  for (const Kind& k : kinds) {
    if (k.kind == GL_READ_KIND_STENCIL && !GetParam().stencil) continue;
    SCOPED_TRACE(k.kind);
    std::fill(buffer_.begin() + 1, buffer_.end(), 0xCCCCCCCCu);
    ASSERT_EQ(Read(GLINT_CMD_READ_PIXELS, x, y, w, h, k.kind), GLS_SUCCESS);
    for (LONG j = 0; j < h; ++j)
      for (LONG i = 0; i < w; ++i) {
        const LONG px = x + i, py = y + j;
        const bool in = px >= kX0 && px < kX0 + kW && py >= kY0 && py < kY0 + kH;
        const ULONG want = !in ? 0u : k.inside ? k.inside(px, py) : kStencil;
        ASSERT_EQ(buffer_[kReply + j * w + i], want) << "pixel " << px << ", " << py;
      }
    EXPECT_EQ(buffer_[kReply + w * h], 0xCCCCCCCCu) << "nothing past the values";
    // The output FIFO is empty and FilterMode back to 0.
    for (size_t c = 0; c < 2 && RenderChip(c); ++c) EXPECT_TRUE(RenderChip(c)->output_fifo.empty());
    EXPECT_EQ(Reg(GLTAG_FILTER_MODE), 0u);
  }
  }
}

INSTANTIATE_TEST_SUITE_P(Chips, ReadBackBoards,
                         ::testing::Values(Board{"default.json", true}, Board{"delta_500tx.json", true},
                                           Board{"dual_500tx.json", true}, Board{"sx300.json", true},
                                           Board{"permedia2.json", false}, Board{"permedia2.json", false, true},
                                           Board{"default.json", true, true}),
                         [](const ::testing::TestParamInfo<Board>& i) {
                           std::string n = i.param.machine;
                           return n.substr(0, n.find('.')) + (i.param.line_buffer ? "_dma" : "");
                         });

// A dual board reads depth through both chips' output FIFOs: a rectangle
// from an odd line gets chip 1's line first.
TEST_F(ReadBack, DualBoardsInterleaveBothChipsLines) {
  Prepare("dual_500tx.json");
  ASSERT_FALSE(HasFatalFailure());
  Draw();
  for (LONG y : {kY0, kY0 + 1}) {
    SCOPED_TRACE(y);
    ClearLogs();
    ASSERT_EQ(Read(GLINT_CMD_READ_PIXELS, kX0, y, 4, 5, GL_READ_KIND_DEPTH), GLS_SUCCESS);
    for (LONG j = 0; j < 5; ++j)
      for (LONG i = 0; i < 4; ++i) ASSERT_EQ(buffer_[kReply + j * 4 + i], Depth(kX0 + i, y + j));
    // Both chips rendered the rectangle, each only its own lines.
    EXPECT_FALSE(Log({GLTAG_RENDER}, 0).empty());
    EXPECT_FALSE(Log({GLTAG_RENDER}, 1).empty());
    EXPECT_EQ(RenderChip(0)->fragment3d->line_owner, 0);
  }
}

// The packed 16-bit colour read of 121: the header and the words, the
// rows counted up from the client bottom.
TEST_F(ReadBack, Fast16ColourIsPackedWordsWithTheirHeader) {
  Prepare("default.json", 16);
  ASSERT_FALSE(HasFatalFailure());
  SetClient(RECTL{0, 50, 200, 250});
  Draw(false);
  // Window column 23 is screen x 23: odd, words 11 to 14 (4, even).
  const LONG x = 23, w = 6, rows = 2;
  const LONG y = 200 - (kY0 + 1) - 1;  // row y from the bottom is window line kY0 + 1
  ASSERT_EQ(Read(GLINT_CMD_READ_PIXELS_FAST16, x, y, w, rows, GL_READ_KIND_FRONT), GLS_SUCCESS);
  const ULONG at = ((GL_REPLY_OFFSET + 15) & ~15u) / 4;
  EXPECT_EQ(buffer_[at], 1u);
  EXPECT_EQ(buffer_[at + 1], 4u);
  EXPECT_EQ(buffer_[at + 3], 1024u);
  auto rgb565 = [](ULONG c) {
    return ((c >> 19) & 0x1F) << 11 | ((c >> 10) & 0x3F) << 5 | ((c >> 3) & 0x1F);
  };
  for (LONG r = 0; r < rows; ++r) {
    const LONG line = kY0 + 1 - r;  // going up
    for (LONG wd = 0; wd < 4; ++wd) {
      const ULONG v = buffer_[at + 4 + r * 4 + wd];
      for (LONG half = 0; half < 2; ++half) {
        const LONG px = 22 + 2 * wd + half;
        const ULONG want = px >= kX0 && px < kX0 + kW && line >= kY0 ? rgb565(Colour(px, line)) : 0;
        EXPECT_EQ((v >> (16 * half)) & 0xFFFF, want) << "pixel " << px << " line " << line;
      }
    }
  }
  // The pixel size is back to 16 bits, FilterMode to 0.
  EXPECT_EQ(Reg(GLTAG_PIXEL_SIZE), 1u);
  EXPECT_EQ(Reg(GLTAG_FILTER_MODE), 0u);
}

// Requests refused before the chip takes a word: rectangles outside the
// window or the screen, sizes whose product wraps, kinds and formats, a
// reply too large for the command buffer, and the window and handle
// checks.
TEST_F(ReadBack, BadRequestsAreRefusedUntouched) {
  Prepare("default.json");
  ASSERT_FALSE(HasFatalFailure());
  struct Case {
    LONG x, y, w, h;
    ULONG kind, format;
    LONG want;
  };
  const Case cases[] = {
      {-1, 0, 1, 1, 3, 4, GLS_BAD_RECTANGLE},        {0, -1, 1, 1, 3, 4, GLS_BAD_RECTANGLE},
      {0, 0, 0, 1, 3, 4, GLS_BAD_RECTANGLE},         {0, 0, 1, 0, 3, 4, GLS_BAD_RECTANGLE},
      {199, 0, 2, 1, 3, 4, GLS_BAD_RECTANGLE},       {0, 199, 1, 2, 3, 4, GLS_BAD_RECTANGLE},
      {0, 0, 0x10000, 0x4000, 3, 4, GLS_BAD_RECTANGLE}, {0x7FFFFFFF, 0, 2, 1, 3, 4, GLS_BAD_RECTANGLE},
      {0, 0, 1, 1, 0, 4, GLS_BAD_RECTANGLE},         {0, 0, 1, 1, 5, 4, GLS_BAD_RECTANGLE},
      {0, 0, 1, 1, 3, 1, GLS_BAD_PIXEL_FORMAT},      {0, 0, 1, 1, 3, 2, GLS_BAD_PIXEL_FORMAT},
      {0, 0, 1, 1, 3, 3, GLS_BAD_RECTANGLE},         {0, 0, 128, 160, 3, 4, GLS_REPLY_TOO_LARGE},
  };
  for (ULONG sub : {GLINT_CMD_READ_PIXELS, GLINT_CMD_READ_PIXELS_FAST16})
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << sub << ": " << c.x << ", " << c.y << ", " << c.w << " x " << c.h << " kind "
                                      << c.kind << " format " << c.format);
      ClearLogs();
      EXPECT_EQ(Read(sub, c.x, c.y, c.w, c.h, c.kind, c.format), c.want);
      EXPECT_TRUE(Log().empty());
      EXPECT_EQ(buffer_[kReply], 0xCCCCCCCCu);
    }
  // A window partly off the screen: its part beyond the right edge.
  SetClient(RECTL{900, 50, 1100, 250});
  EXPECT_EQ(Read(GLINT_CMD_READ_PIXELS, 100, 0, 30, 1, 3), GLS_BAD_RECTANGLE);
  EXPECT_EQ(Read(GLINT_CMD_READ_PIXELS, 100, 0, 24, 1, 3), GLS_SUCCESS);
  // No window, another window's WNDOBJ, no live handle.
  std::vector<ULONG> r = NoWindow(Request(GLINT_CMD_READ_PIXELS, {0, 0, 1, 1, 3, 4, 0}), GLREQ_NO_WNDOBJ);
  EXPECT_EQ(GlintReadPixels(r.data(), pdev_), GLS_NO_WNDOBJ);
  WNDOBJ other = wo_;
  r = Request(GLINT_CMD_READ_PIXELS, {0, 0, 1, 1, 3, 4, 0}, &other);
  EXPECT_EQ(GlintReadPixels(r.data(), pdev_), GLS_BAD_WINDOW);
  r = Request(GLINT_CMD_READ_PIXELS, {0, 0, 1, 1, 3, 4, 0}, nullptr, rc_.ulHandle + 0x100);
  EXPECT_EQ(GlintReadPixels(r.data(), pdev_), GLS_BAD_CONTEXT);
}

// The 16-bit colour read of 121 on a desktop of another depth gives the
// 3-D register context its own pixel size back (the 300SX its memory mode),
// not the 16-bit one.
TEST_F(ReadBack, Fast16ColourLeavesThePixelSizeAsItWas) {
  struct Case {
    const char* machine;
    ULONG bpp;
  } cases[] = {{"default.json", 32}, {"delta_500tx.json", 8}, {"permedia2.json", 32}, {"sx300.json", 32},
               {"default.json", 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.machine << " at " << c.bpp);
    Prepare(c.machine, c.bpp);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(InitPixelSizeRegs(pdev_), 1);
    auto state = [&] {
      return std::vector<ULONG>{Reg(GLTAG_PIXEL_SIZE), Reg(GLTAG_FB_READ_PIXEL),
                                RenderChip()->Peek(GLINT_FB_MODE_SEL, 4) & 6u};
    };
    const std::vector<ULONG> before = state();
    ASSERT_EQ(Read(GLINT_CMD_READ_PIXELS_FAST16, 0, 0, 4, 2, GL_READ_KIND_FRONT), GLS_SUCCESS);
    EXPECT_EQ(state(), before);
    TearDown();
  }
}

// Two contexts of opposite orientation read the same window by turns: the
// window registers the read units use are those of the reading context,
// whichever read them last; a 16-bit colour read between them does not
// leave its frame-buffer base for the next read.
TEST_F(ReadBack, EachContextReadsWithItsOwnOrientation) {
  Prepare("default.json");
  ASSERT_FALSE(HasFatalFailure());
  Draw();
  RenderContext up{};
  up.ulMagic = RC_MAGIC;
  up.ppdev = pdev_;
  up.pwnd = wnd_.get();
  up.lGlintContext = ext_->l3DContext;
  up.bBottomUp = 1;
  up.pulCmdBuffer = buffer_.data();
  up.cBufferWords = kBufferWords;
  up.ulTransport = RC_TRANSPORT_DMA;
  ASSERT_TRUE(bRenderContextAddHandle(pdev_, &up));
  const LONG h = wo_.rclClient.bottom - wo_.rclClient.top;
  auto read = [&](RenderContext* prc, LONG y) {
    std::fill(buffer_.begin() + 1, buffer_.end(), 0xCCCCCCCCu);
    std::vector<ULONG> r = Request(GLINT_CMD_READ_PIXELS, {static_cast<ULONG>(kX0), static_cast<ULONG>(y), 4, 1,
                                                          GL_READ_KIND_FRONT, 4, 4}, nullptr, prc->ulHandle);
    return GlintReadPixels(r.data(), pdev_);
  };
  // Window line kY0 + 2: from the top, and from the bottom.
  const LONG line = kY0 + 2;
  for (int round = 0; round < 2; ++round)
    for (RenderContext* prc : {&rc_, &up}) {
      SCOPED_TRACE(testing::Message() << "round " << round << (prc->bBottomUp ? " bottom-up" : " top-down"));
      ASSERT_EQ(read(prc, prc->bBottomUp ? h - 1 - line : line), GLS_SUCCESS);
      for (LONG i = 0; i < 4; ++i) EXPECT_EQ(buffer_[kReply + i], Colour(kX0 + i, line)) << i;
      if (round == 0 && prc == &up) {
        std::vector<ULONG> r = Request(GLINT_CMD_READ_PIXELS_FAST16,
                                       {static_cast<ULONG>(kX0), 0, 4, 1, GL_READ_KIND_FRONT, 4, 4});
        ASSERT_EQ(GlintReadPixelsFast16(r.data(), pdev_), GLS_SUCCESS);
      }
    }
  vRenderContextRemoveHandle(pdev_, &up);
}

// A chip that stops delivering fails the read instead of hanging.
TEST_F(ReadBack, AChipThatDeliversNothingFailsTheRead) {
  Prepare("delta_500tx.json");
  ASSERT_FALSE(HasFatalFailure());
  // The read units send nothing: no filter group lets the values out.
  RenderChip()->output_fifo.clear();
  vGlintRegWriteWaited(pdev_, GLTAG_SCISSOR_MODE, 1);
  vGlintRegWriteWaited(pdev_, GLTAG_SCISSOR_MIN, 0);
  vGlintRegWriteWaited(pdev_, GLTAG_SCISSOR_MAX, 0);
  EXPECT_EQ(Read(GLINT_CMD_READ_PIXELS, 0, 0, 4, 4, GL_READ_KIND_FRONT), GLS_FAILED);
  EXPECT_GT(pdev_->ulGlintWaitFailures, 0u);
  EXPECT_EQ(Reg(GLTAG_FILTER_MODE), 0u);
}

// The engines the buffer regions use: Gamma output DMA straight into
// locked memory, and the 16-bit colour upload unpacked to a pixel a dword.
TEST_F(ReadBack, LockedDmaAndSixteenBitUploadsDeliverTheRectangle) {
  Prepare("default.json");
  ASSERT_FALSE(HasFatalFailure());
  Draw();
  PHYSICAL_ADDRESS high;
  high.QuadPart = 0xFFFFFFFF;
  auto* dst = static_cast<ULONG*>(MmAllocateContiguousMemory(4096, high));
  ASSERT_NE(dst, nullptr);
  RECTL client = wo_.rclClient;
  ASSERT_EQ(UpdateWindowRegisters(pdev_, &rc_, &client, 0), 1);
  ASSERT_EQ(BufferUploadSetup(pdev_, &rc_, 4, 0, GL_READ_KIND_FRONT, rc_.lGlintContext), 1);
  ASSERT_TRUE(GammaLockedDMABufferUpload(pdev_, kX0, kY0, 6, 3, static_cast<ULONG>(MmGetPhysicalAddress(dst).QuadPart)));
  for (LONG j = 0; j < 3; ++j)
    for (LONG i = 0; i < 6; ++i) EXPECT_EQ(dst[j * 6 + i], Colour(kX0 + i, kY0 + j));
  MmFreeContiguousMemory(dst);
  vGlintRegWriteWaited(pdev_, GLTAG_FILTER_MODE, 0);
}

TEST_F(ReadBack, SixteenBitUploadUnpacksOnePixelADword) {
  Prepare("default.json", 16);
  ASSERT_FALSE(HasFatalFailure());
  SetClient(RECTL{0, 50, 200, 250});
  Draw(false);
  RECTL client = wo_.rclClient;
  ASSERT_EQ(UpdateWindowRegisters(pdev_, &rc_, &client, 0), 1);
  ASSERT_EQ(BufferUploadColor16Setup(pdev_, &rc_, 1, GL_READ_KIND_FRONT), 1);
  // Rows counted up from the client bottom: row 200 - kY0 - 1 is line kY0.
  std::vector<ULONG> out(5 * 2, 0xCCCCCCCCu);
  ASSERT_TRUE(GlintFifoColor16BufferUpload(pdev_, kX0 + 1, 200 - kY0 - 2, 5, 2, &client, out.data()));
  auto rgb565 = [](ULONG c) { return ((c >> 19) & 0x1F) << 11 | ((c >> 10) & 0x3F) << 5 | ((c >> 3) & 0x1F); };
  for (LONG r = 0; r < 2; ++r)
    for (LONG i = 0; i < 5; ++i) EXPECT_EQ(out[r * 5 + i], rgb565(Colour(kX0 + 1 + i, kY0 + 1 - r))) << i << ", " << r;
  EXPECT_TRUE(RenderChip()->output_fifo.empty());
  vGlintRegWriteWaited(pdev_, GLTAG_FILTER_MODE, 0);
}

// ---- The frame-buffer copy ----

class CopyBuffers : public ReadBack {
 protected:
  void Prepare() {
    ReadBack::Prepare("default.json");
    if (HasFatalFailure()) return;
    // The copy engine writes the board's memory.
    pdev_->pvFrameBuffer = hw::M().Glint()->frame_buffer->host();
    pdev_->iBitmapFormat = BMF_32BPP;
    // The board's screen, which the swap copy clips to.
    pdev_->sbFront.rcl = pdev_->rclDesktop;
    wnd_->ulDBMode = OGLDB_BLIT;
    ext_->xDisplayBuffer1 = 0;
    ext_->yDisplayBuffer1 = 300;
  }
  ULONG& Px(LONG x, LONG y) { return static_cast<ULONG*>(pdev_->pvFrameBuffer)[y * 1024 + x]; }
  LONG Copy(ULONG sx, ULONG sy, ULONG w, ULONG h, ULONG dx, ULONG dy, ULONG sel) {
    std::vector<ULONG> r = Request(GLINT_CMD_COPY_FBUFFER, {sx, sy, w, h, dx, dy, sel});
    return GlintCopyFbuffer(r.data(), pdev_);
  }
};

// Selector 2 copies the back buffer's rectangle (300 lines down) into the
// window; only the destination rectangle changes, and a rectangle clip
// cuts it.
TEST_F(CopyBuffers, BackToFrontLandsInTheDestinationOnly) {
  Prepare();
  ASSERT_FALSE(HasFatalFailure());
  const RECTL& c = wo_.rclClient;
  for (LONG y = 0; y < 20; ++y)
    for (LONG x = 0; x < 20; ++x) Px(c.left + x, c.top + 300 + y) = 0x10000u * y + x + 1;
  ASSERT_EQ(Copy(2, 3, 5, 4, 10, 11, 2), GLS_SUCCESS);
  for (LONG y = 0; y < 30; ++y)
    for (LONG x = 0; x < 30; ++x) {
      const bool in = x >= 10 && x < 15 && y >= 11 && y < 15;
      const ULONG want = in ? 0x10000u * (y - 11 + 3) + (x - 10 + 2) + 1 : 0;
      ASSERT_EQ(Px(c.left + x, c.top + y), want) << x << ", " << y;
    }
  // The clip's bounds cut the copy.
  wo_.coClient.iDComplexity = DC_RECT;
  wo_.coClient.rclBounds = RECTL{c.left, c.top, c.left + 12, c.top + 40};
  ASSERT_EQ(Copy(0, 0, 5, 1, 10, 20, 2), GLS_SUCCESS);
  EXPECT_EQ(Px(c.left + 11, c.top + 20), 2u);
  EXPECT_EQ(Px(c.left + 12, c.top + 20), 0u);
  // The write mask is the board's again.
  EXPECT_EQ(Reg(GLTAG_FB_HW_WRITE_MASK) & Reg(GLTAG_FB_SOFTWARE_WRITE_MASK), pdev_->pGLInfo->ulGdiWriteMask);
}

TEST_F(CopyBuffers, BadCopiesAreRefused) {
  Prepare();
  ASSERT_FALSE(HasFatalFailure());
  struct Case {
    ULONG sx, sy, w, h, dx, dy, sel;
    ULONG mode;
    LONG want;
  };
  const Case cases[] = {
      {0, 0, 0, 1, 0, 0, 1, OGLDB_BLIT, GLS_BAD_RECTANGLE},
      {0, 0, 1, 1, 0, 0, 3, OGLDB_BLIT, GLS_BAD_RECTANGLE},
      {0, 0, 1, 1, 0, 0, 0 | 32u << 16 | 64u << 24, OGLDB_BLIT, GLS_BAD_RECTANGLE},  // pair 1 does not exist
      {0, 0, 1, 1, 0, 0, 1, OGLDB_SINGLE, GLS_BAD_DB_MODE},
      {0, 0, 2, 2, 1, 0, 1, OGLDB_COLOURSPACE, GLS_BAD_PIXEL_FORMAT},
      {190, 0, 20, 1, 0, 0, 1, OGLDB_BLIT, GLS_BAD_RECTANGLE},         // source beyond the window
      {0, 0, 20, 1, 190, 0, 1, OGLDB_BLIT, GLS_BAD_RECTANGLE},         // destination beyond it
      {0, 0, 1, 1, 0xFFFFFFF0u, 0, 1, OGLDB_BLIT, GLS_BAD_RECTANGLE},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "selector " << std::hex << k.sel << " mode " << k.mode);
    wnd_->ulDBMode = k.mode;
    ClearLogs();
    EXPECT_EQ(Copy(k.sx, k.sy, k.w, k.h, k.dx, k.dy, k.sel), k.want);
    EXPECT_TRUE(Log().empty());
  }
}

}  // namespace
