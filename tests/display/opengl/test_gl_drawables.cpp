// Clears and buffer regions against the driver's records: the local-buffer
// clear putting the context's frame-buffer state back, a host region
// restored through the FIFO and through the line buffer alike, the device-
// bitmap variant (installed through the layer service that picks the
// variant), a restore under another window in both variants and line
// orders, and a window's end freeing the regions of both variants.
#include "engwnd.h"
#include "gl_draw.h"
#include "gl_records.h"
#include "glstate.h"
#include "hw/glint_dma.h"
#include "machines.h"

namespace {

using gltest::kStart;
using gltest::RegionBoard;

class GlDrawRecords : public gltest::Linked<gltest::GlDrawTest> {
 protected:
  // The buffer-region variant, as the format list would choose it.
  void Variant(bool device) {
    if (device) {
      Pdev()->ul3DCaps |= CAPS3D_KTX_TAVO_REGIONS;
    } else {
      Pdev()->ul3DCaps &= ~CAPS3D_KTX_TAVO_REGIONS;
    }
    ASSERT_TRUE(Pdev()->pServices && Pdev()->pServices->pfnInitKTXExtension);
    ASSERT_TRUE(Pdev()->pServices->pfnInitKTXExtension(Pdev()));
  }
};

// The local-buffer clear of a GLINT board, whose depth lies in its own
// local-buffer memory, writes the clear value's depth there over the whole
// window and no frame-buffer byte (through the frame-buffer path it would
// land at the window's local-buffer offset in frame-buffer memory: the
// screen's bottom lines, the pattern cache, the back buffer); the context's
// frame-buffer state is as before.
TEST_F(GlDrawRecords, LocalBufferClearPutsTheContextStateBack) {
  Boot("default.json", {}, 32);
  HWND w = nullptr;
  const ULONG h = Ready(&w);
  ASSERT_NE(h, 0u);
  RenderContext* prc = Newest();
  hw::MemoryRegion* lb = hw::M().Glint()->local_buffer;
  ASSERT_NE(lb, nullptr);
  const std::vector<uint32_t> fb0 = Snapshot(hw::M().Glint()->frame_buffer), lb0 = Snapshot(lb);
  std::vector<uint8_t> rq = Request(GLINT_CMD_LB_CLEAR, h, {0xBEEF, ~0u, 0, 0, 0, 0, 0}, WndWord(w));
  EXPECT_EQ(Cmd(rq), 1);
  EXPECT_EQ(Snapshot(hw::M().Glint()->frame_buffer), fb0);
  const std::vector<uint32_t> lb1 = Snapshot(lb);
  size_t words = 0;
  for (size_t i = 0; i < lb1.size(); ++i)
    if (lb1[i] != lb0[i]) {
      ++words;
      EXPECT_EQ(lb1[i] & 0xFFFFu, 0xBEEFu) << "local-buffer word " << i;
    }
  EXPECT_EQ(words, 640u * 480u);  // the window's client area
  EXPECT_EQ(Reg(GLTAG_SCISSOR_MODE), GL_SCISSOR_MODE_ON);
  EXPECT_EQ(Reg(GLTAG_FB_WINDOW_BASE), prc->aulFBWindowBase[0]);
  EXPECT_EQ(Reg(GLTAG_FB_PIXEL_OFFSET), Record(w)->aulBufOffset[0]);
}

// A host-memory region restores the same pixels whether it goes through the
// FIFO or through the DMA line buffer (the engine a board with a line
// buffer takes; the region buffer is the driver's own kernel memory, which
// the Gamma lock refuses, so the rectangle DMA is not chosen here).
class GlRegionEngineTest : public GlDrawRecords, public ::testing::WithParamInterface<RegionBoard> {
 protected:
  std::vector<uint8_t> Screen() {
    const auto* fb = static_cast<const uint8_t*>(Pdev()->pvFrameBuffer);
    return std::vector<uint8_t>(fb, fb + static_cast<size_t>(Pdev()->lDelta) * 768);
  }
  void Clear() {
    Fill(0, 0, 1024, 768, [](LONG, LONG) { return 0u; });
  }
};

TEST_P(GlRegionEngineTest, EveryEngineRestoresTheSamePixels) {
  Boot(GetParam().file, {}, 32);
  HWND w = nullptr;
  const ULONG h = Ready(&w);
  ASSERT_NE(h, 0u);
  ASSERT_FALSE(Pdev()->ul3DCaps & CAPS3D_KTX_TAVO_REGIONS);  // the host-memory variant
  GlintInfo* gli = Pdev()->pGLInfo;
  ASSERT_NE(gli, nullptr);
  const LINE_BUFFER_INFO lb = gli->LineBuffer;
  ASSERT_NE(lb.pvKernelAddress, nullptr);  // the board has a line buffer
  Fill(0, 0, 700, 500, Pattern);
  const ULONG region = New(h, w, GL_REGION_FRONT);
  ASSERT_NE(region, 0u);
  ASSERT_EQ(Read(h, w, region, 5, 7, 40, 30), 1);
  // The window's region as the engine reported it makes the first restore
  // the whole region at the window's origin: that one is drawn first.
  ASSERT_EQ(Draw(h, w, region, 5, 7, 40, 30, 0, 0), 1);
  // Through the FIFO (no line buffer), then through the line buffer.
  hw::GlintDmaModel* engine = hw::GlintDma(hw::M().Glint());
  ASSERT_NE(engine, nullptr);
  std::vector<uint8_t> shots[2];
  size_t from_line_buffer[2] = {};
  for (int dma = 0; dma < 2; ++dma) {
    gli->LineBuffer.pvKernelAddress = dma ? lb.pvKernelAddress : nullptr;
    Clear();
    engine->transfers.clear();
    EXPECT_EQ(Draw(h, w, region, 5, 7, 40, 30, 0, 0), 1) << dma;
    shots[dma] = Screen();
    for (const auto& t : engine->transfers)
      if (t.address == lb.ulBusAddressLow && !t.to_host) from_line_buffer[dma] += t.words;
  }
  // One run of 1200 words behind its header.
  EXPECT_EQ(from_line_buffer[0], 0u);
  EXPECT_EQ(from_line_buffer[1], 40u * 30 + 1);
  gli->LineBuffer = lb;
  EXPECT_EQ(shots[0], shots[1]);
  LONG restored = 0;
  for (LONG y = 0; y < 500; ++y)
    for (LONG x = 0; x < 700; ++x) restored += Pixel(x, y) != 0 && Pixel(x, y) == Pattern(x, y) ? 1 : 0;
  EXPECT_EQ(restored, 40 * 30);

  EXPECT_EQ(Remove(h, w, region), 1);
}

INSTANTIATE_TEST_SUITE_P(Boards, GlRegionEngineTest,
                         ::testing::Values(RegionBoard{"delta_500tx.json", true}, RegionBoard{"default.json", true}),
                         gltest::RegionBoardName);

// The device-bitmap variant (the one a board without Delta or Gamma
// takes; installed here on the default board through the layer service
// that picks the variant): a restore reaching past the window's client
// rectangle draws only inside it, and a save whose source reaches past the
// screen reads nothing.
TEST_F(GlDrawRecords, DeviceBitmapRegionsStayInTheWindowAndOnTheScreen) {
  Boot("default.json", {}, 32);
  HWND w = nullptr;
  const ULONG h = Ready(&w);  // client (10, 10)-(650, 490), lines from the bottom
  ASSERT_NE(h, 0u);
  Variant(true);
  Fill(0, 0, 700, 500, Pattern);
  const ULONG region = New(h, w, GL_REGION_FRONT);
  ASSERT_NE(region, 0u);
  ASSERT_EQ(Read(h, w, region, 0, 0, 640, 480), 1);
  ASSERT_TRUE(Record(w)->pBufRegionsDev);
  Fill(0, 0, 700, 500, [](LONG, LONG) { return 0u; });
  // Window x 600 to 680 of the bottom 30 lines: screen x 610 to 690, of
  // which 610 to 649 lie in the window.
  EXPECT_EQ(Draw(h, w, region, 600, 0, 80, 30, 0, 0), 1);
  for (LONG y : {460L, 489L}) {
    EXPECT_EQ(Pixel(610, y), Pattern(10, y)) << y;
    EXPECT_EQ(Pixel(649, y), Pattern(49, y)) << y;
    for (LONG x = 650; x < 700; ++x) ASSERT_EQ(Pixel(x, y), 0u) << x << ", " << y;
  }
  EXPECT_EQ(Pixel(610, 459), 0u);
  // Screen x 1010 to 1050: past the screen's 1024 pixels.
  EXPECT_EQ(Read(h, w, region, 1000, 0, 40, 30), 0);
  EXPECT_EQ(Read(h, w, region, 974, 0, 40, 30), 1);  // ends at the screen's edge
  EXPECT_EQ(Remove(h, w, region), 1);
}

// A restore after another window came over part of the window leaves that
// part as the other window painted it, in host memory (whose clip cache
// the context last built before the cover) and in a device bitmap alike,
// and nothing outside the window changes, for a context counting lines from
// the bottom and one counting them from the top (the host copies count
// them from the bottom whatever the context does).
TEST_F(GlDrawRecords, ARestoreLeavesTheWindowOverItAlone) {
  Boot("default.json", {}, 32);
  const RECTL client{100, 100, 420, 340};
  std::vector<uint8_t> out;
  for (ULONG bottom_up : {1u, 0u}) {
    for (bool device : {false, true}) {
      SCOPED_TRACE(testing::Message() << (device ? "device bitmap" : "host memory") << ", bottom-up " << bottom_up);
      HWND hwnd = nullptr;
      const ULONG h = Ready(&hwnd, client, bottom_up);
      ASSERT_NE(h, 0u);
      const ULONG pwoWord = WndWord(hwnd);
      Variant(device);
      // A clear makes the context's clip cache the whole window's.
      ASSERT_EQ(Cmd(Request(GLINT_CMD_FAST_CLEAR, h, {~0u, 0, 0, 0x00123456, 0}, pwoWord)), 1);
      Fill(0, 0, 700, 500, Pattern);
      ASSERT_EQ(Cmd(Request(GLINT_CMD_NEW_BUFFER_REGION, h, {GL_REGION_FRONT, 0}, pwoWord), &out, 4), 1);
      const ULONG region = Word(out, 0);
      ASSERT_EQ(Cmd(Request(GLINT_CMD_READ_BUFFER_REGION, h, {region, 0, 0, 320, 240}, pwoWord)), 1);
      ASSERT_TRUE(device ? Record(hwnd)->pBufRegionsDev : Record(hwnd)->pBufRegionsHost);
      Fill(0, 0, 700, 500, [](LONG, LONG) { return 0u; });
      // Another window covers (200, 150)-(300, 250); the screen there is its.
      ASSERT_TRUE(eng::ClipWindow(hwnd, {RECTL{100, 100, 420, 150}, RECTL{100, 150, 200, 250},
                                         RECTL{300, 150, 420, 250}, RECTL{100, 250, 420, 340}}));
      EXPECT_EQ(Cmd(Request(GLINT_CMD_DRAW_BUFFER_REGION, h, {region, 0, 0, 320, 240, 0, 0}, pwoWord)), 1);
      for (auto [x, y] : {std::pair{200L, 150L}, {250L, 200L}, {299L, 249L}})
        EXPECT_EQ(Pixel(x, y), 0u) << x << ", " << y;
      for (auto [x, y] : {std::pair{100L, 100L}, {199L, 200L}, {300L, 200L}, {250L, 250L}, {419L, 339L}})
        EXPECT_EQ(Pixel(x, y), Pattern(x, y)) << x << ", " << y;
      for (auto [x, y] : {std::pair{100L, 99L}, {250L, 20L}, {99L, 200L}, {420L, 200L}, {250L, 340L}})
        EXPECT_EQ(Pixel(x, y), 0u) << x << ", " << y;
      EXPECT_EQ(Cmd(Request(GLINT_CMD_DELETE_BUFFER_REGION, h, {region}, pwoWord)), 1);
      EXPECT_EQ(Delete(h), 1);
      ASSERT_TRUE(eng::DestroyWindow(hwnd));
    }
  }
}

// The buffer-region variant can change while a window lives (the registry
// is read again when the format list is built): the window's end frees the
// regions of both variants, a device bitmap's video memory and record with
// it. The last window also takes the colour-space mode of the display
// along; one that is not the last leaves it.
TEST_F(GlDrawRecords, AWindowsEndFreesTheRegionsOfBothVariants) {
  Boot("default.json", {}, 32);
  const uint64_t before = DriverPoolBytes();
  HWND other = Open(RECTL{600, 400, 700, 500}, 1);
  HWND hwnd = Open(RECTL{100, 100, 420, 340}, 1);
  const ULONG pwoWord = WndWord(hwnd);
  const ULONG h = CreateFor(hwnd);
  ASSERT_NE(h, 0u);
  std::vector<uint8_t> out;
  auto region = [&]() {
    EXPECT_EQ(Cmd(Request(GLINT_CMD_NEW_BUFFER_REGION, h, {GL_REGION_FRONT, 0}, pwoWord), &out, 4), 1);
    EXPECT_EQ(Cmd(Request(GLINT_CMD_READ_BUFFER_REGION, h, {Word(out, 0), 0, 0, 64, 48}, pwoWord)), 1);
  };
  const OglWindow* pwnd = Record(hwnd);
  region();  // host memory
  Variant(true);
  region();  // a device bitmap
  ASSERT_TRUE(pwnd->pBufRegionsHost && pwnd->pBufRegionsDev);
  Pdev()->pGLInfo->flFlags |= GLI_COLOUR_SPACE;
  ASSERT_TRUE(eng::DestroyWindow(hwnd));
  EXPECT_TRUE(Pdev()->pGLInfo->flFlags & GLI_COLOUR_SPACE);  // a window is left
  ASSERT_TRUE(eng::DestroyWindow(other));
  EXPECT_FALSE(Pdev()->pGLInfo->flFlags & GLI_COLOUR_SPACE);
  EndProcess(client_);
  EXPECT_EQ(DriverPoolBytes(), before);
}

}  // namespace
