// Fast clears and buffer regions end to end: a client process sends them
// through the engine to the driver, whose words reach the chip through the
// context's own transport; the pixels in the frame buffer, the depth words
// in the local buffer, region save and restore round trips, the refusals
// of forged and stale handles, huge regions, out-of-range start indexes and
// overflowing coordinates, and nothing left behind at the end.
#include "engwnd.h"
#include "gl_stack.h"
#include "glstate.h"
#include "hw/glint.h"
#include "hw/glint_dma.h"
#include "glsubmit.h"
#include "machines.h"
#include <algorithm>

namespace {

using gltest::GlStack;
using gltest::Window;

constexpr ULONG kStart = 16;  // the client's start index in its command buffer

class GlDrawTest : public GlStack {
 protected:
  // A context bound to a window at (10, 10)-(650, 490), its command buffer
  // header naming the start index.
  ULONG Ready(Window** pw = nullptr, ULONG ulDBMode = 1, ULONG start = kStart, ULONG bottom_up = 1) {
    Window* w = AddWindow(1, ulDBMode);
    w->wo.coClient.iUniq = 0x500;
    w->wo.coClient.rclBounds = w->wo.rclClient;
    w->pwnd->rclClient = w->wo.rclClient;
    w->pwnd->rclBounds = w->wo.rclClient;
    w->pwnd->bVisible = 1;
    // Lines counted from the bottom of the window, as OpenGL counts them.
    std::vector<uint8_t> out;
    EXPECT_EQ(Cmd(Request(GLINT_CMD_CREATE_CONTEXT, bottom_up, {}, WndWord(w)), &out, 24), 1);
    const ULONG h = Word(out, 0);
    EXPECT_NE(h, 0u);
    EXPECT_EQ(Bind(h, w), 1);
    // The client's own words put the window origin at the bottom left.
    if (bottom_up) {
      EXPECT_EQ(Cmd(Request(GLINT_CMD_TAG_DATA, h, {GLTAG_FB_READ_MODE, Reg(GLTAG_FB_READ_MODE) | 0x10000u},
                            WndWord(w))),
                1);
    }
    RenderContext* prc = Ext()->prcList;
    EXPECT_NE(prc, nullptr);
    if (prc && prc->pulCmdBuffer && prc->ulTransport == RC_TRANSPORT_DMA) {
      std::memset(prc->pulCmdBuffer, 0, 4 * 6);
      prc->pulCmdBuffer[2] = ICB_MARKER_ONCE;
      prc->pulCmdBuffer[5] = start;
    }
    if (pw) *pw = w;
    return h;
  }
  ULONG Pixel(LONG x, LONG y) {
    ULONG v = 0;
    auto* fb = static_cast<uint8_t*>(Pdev()->pvFrameBuffer);
    std::memcpy(&v, fb + y * Pdev()->lDelta + x * 4, 4);
    return v;
  }
  template <class F>
  void Fill(LONG x0, LONG y0, LONG x1, LONG y1, F f) {
    auto* fb = static_cast<uint8_t*>(Pdev()->pvFrameBuffer);
    for (LONG y = y0; y < y1; ++y)
      for (LONG x = x0; x < x1; ++x) {
        const ULONG v = static_cast<ULONG>(f(x, y));
        std::memcpy(fb + y * Pdev()->lDelta + x * 4, &v, 4);
      }
  }
  static hw::GlintChip* Render() {
    for (hw::GlintChip* c : hw::GlintModel(hw::M().Glint())->chips)
      if (!c->IsFrontEnd()) return c;
    return nullptr;
  }
  static ULONG Reg(ULONG tag) { return Render()->Peek(0x8000 + 8 * tag, 4); }
  // A window the engine makes at `client` with pixel format 1 and a context
  // bound to it counting lines from the bottom, as OpenGL counts them (and
  // as the clip array does), or from the top; its command buffer header
  // names kStart. Answers the context's handle (0 on a failure) and the
  // WNDOBJ's word.
  ULONG EngineWindowContext(const RECTL& client, HWND* phwnd, ULONG* pwoWord, ULONG bottom_up = 1) {
    *phwnd = nullptr;
    *pwoWord = 0;
    if (eng::DescribePixelFormat(*desk_, 1, 0, nullptr) <= 0) return 0;
    HWND hwnd = eng::CreateWindow(*desk_, client, {}, client_);
    if (!hwnd || !eng::SetPixelFormat(*desk_, hwnd, 1)) return 0;
    *phwnd = hwnd;
    const ULONG pwo = static_cast<ULONG>(reinterpret_cast<uintptr_t>(eng::WindowObject(hwnd)));
    *pwoWord = pwo;
    std::vector<uint8_t> out;
    if (Cmd(Request(GLINT_CMD_CREATE_CONTEXT, bottom_up, {}, pwo), &out, 24) != 1) return 0;
    const ULONG h = Word(out, 0);
    if (Cmd(Request(GLINT_CMD_SET_CONTEXT, h, {}, pwo), &out, 4) != 1) return 0;
    if (bottom_up &&
        Cmd(Request(GLINT_CMD_TAG_DATA, h, {GLTAG_FB_READ_MODE, Reg(GLTAG_FB_READ_MODE) | 0x10000u}, pwo)) != 1)
      return 0;
    RenderContext* prc = Ext()->prcList;
    if (!prc || prc->ulTransport != RC_TRANSPORT_DMA) return 0;
    std::memset(prc->pulCmdBuffer, 0, 24);
    prc->pulCmdBuffer[5] = kStart;
    return h;
  }
  LONG FastClear(ULONG h, Window* w, ULONG color, ULONG block) {
    return Cmd(Request(GLINT_CMD_FAST_CLEAR, h, {0xFFFFFFFF, 0, color, block, 0}, WndWord(w)));
  }
};

TEST_F(GlDrawTest, FastClearFillsTheWindowAndNothingElse) {
  Boot("default.json", {}, 32);
  Window* w = nullptr;
  const ULONG h = Ready(&w, 0);
  Fill(0, 0, 700, 500, [](LONG, LONG) { return 0x00010203u; });
  EXPECT_EQ(FastClear(h, w, 0x00445566, 0x00AABBCC), 1);
  EXPECT_EQ(Pixel(10, 10), 0x00AABBCCu);
  EXPECT_EQ(Pixel(649, 489), 0x00AABBCCu);
  EXPECT_EQ(Pixel(300, 200), 0x00AABBCCu);
  EXPECT_EQ(Pixel(9, 10), 0x00010203u);
  EXPECT_EQ(Pixel(650, 489), 0x00010203u);
  EXPECT_EQ(Pixel(300, 490), 0x00010203u);
  // The client copies pixels itself.
  std::vector<uint8_t> copy = Request(GLINT_CMD_DRIVER_COPY_PIXELS, h, {}, WndWord(w));
  copy.resize(120, 0);
  EXPECT_EQ(Cmd(copy), 2);
}


// The clears refuse what the client gets wrong before anything is drawn.
TEST_F(GlDrawTest, ClearsRefuseBadHandlesWindowsAndStartIndexes) {
  Boot("default.json", {}, 32);
  Window* w = nullptr;
  const ULONG h = Ready(&w, 0);
  Window* other = AddWindow(1, 0);
  RenderContext* prc = Ext()->prcList;
  Fill(0, 0, 700, 500, [](LONG, LONG) { return 0x00010203u; });
  struct Case {
    const char* name;
    ULONG handle;
    ULONG pwo;
    ULONG start;
    LONG status;
  } cases[] = {
      {"forged handle", 0x12345678, WndWord(w), kStart, GLS_BAD_CONTEXT},
      {"no handle", 0, WndWord(w), kStart, GLS_BAD_CONTEXT},
      {"no window", h, 0, kStart, GLS_NO_WNDOBJ},
      {"another window", h, WndWord(other), kStart, GLS_BAD_WINDOW},
      {"start past the buffer", h, WndWord(w), prc->cBufferWords, GLS_FAILED},
      {"start too near the end", h, WndWord(w), prc->cBufferWords - 8, GLS_FAILED},
      {"start wrapping", h, WndWord(w), 0xFFFFFFF0u, GLS_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prc->pulCmdBuffer[5] = c.start;
    EXPECT_EQ(Cmd(Request(GLINT_CMD_FAST_CLEAR, c.handle, {~0u, 0, 1, 0x00AABBCC, 0}, c.pwo)), c.status);
    std::vector<uint8_t> lb = Request(GLINT_CMD_LB_CLEAR, c.handle, {0xBEEF, ~0u, 0, 0, 0, 0, 0}, c.pwo);
    EXPECT_EQ(Cmd(lb), c.status);
    EXPECT_EQ(Pixel(300, 200), 0x00010203u);
  }
  // A stale handle: the context is gone.
  prc->pulCmdBuffer[5] = kStart;
  ASSERT_EQ(Delete(h), 1);
  EXPECT_EQ(FastClear(h, w, 1, 0x00AABBCC), GLS_BAD_CONTEXT);
  EXPECT_EQ(Pixel(300, 200), 0x00010203u);
}

// A window the engine hides behind others clears nothing and succeeds; a
// partly covered one clears only its visible rectangles.
TEST_F(GlDrawTest, FastClearFollowsTheVisibleRectangles) {
  Boot("default.json", {}, 32);
  HWND hwnd = nullptr;
  ULONG pwoWord = 0;
  const ULONG h = EngineWindowContext(RECTL{100, 100, 420, 340}, &hwnd, &pwoWord);
  ASSERT_NE(h, 0u);
  auto clear = [&](ULONG block) {
    return Cmd(Request(GLINT_CMD_FAST_CLEAR, h, {~0u, 0, 0, block, 0}, pwoWord));
  };
  Fill(0, 0, 700, 500, [](LONG, LONG) { return 0u; });
  // The right part of the lower half is covered.
  ASSERT_TRUE(eng::ClipWindow(hwnd, {RECTL{100, 100, 420, 220}, RECTL{100, 220, 300, 340}}));
  EXPECT_EQ(clear(0x00112233), 1);
  EXPECT_EQ(Pixel(100, 100), 0x00112233u);
  EXPECT_EQ(Pixel(419, 219), 0x00112233u);
  EXPECT_EQ(Pixel(299, 339), 0x00112233u);
  EXPECT_EQ(Pixel(300, 220), 0u);
  EXPECT_EQ(Pixel(419, 339), 0u);
  EXPECT_EQ(Pixel(99, 100), 0u);
  // Wholly covered.
  ASSERT_TRUE(eng::ClipWindow(hwnd, {}));
  EXPECT_EQ(clear(0x00445566), 1);
  EXPECT_EQ(Pixel(100, 100), 0x00112233u);
  EXPECT_EQ(Delete(h), 1);
  ASSERT_TRUE(eng::DestroyWindow(hwnd));
}

// The local-buffer clear of a GLINT board, whose depth lies in its own
// local-buffer memory, writes the clear value's depth there over the whole
// window and no frame-buffer byte (through the frame-buffer path it would
// land at the window's local-buffer offset in frame-buffer memory: the
// screen's bottom lines, the pattern cache, the back buffer); the context's
// frame-buffer state is as before.
TEST_F(GlDrawTest, LocalBufferClearPutsTheContextStateBack) {
  Boot("default.json", {}, 32);
  Window* w = nullptr;
  const ULONG h = Ready(&w, 0);
  RenderContext* prc = Ext()->prcList;
  hw::MemoryRegion* lb = hw::M().Glint()->local_buffer;
  ASSERT_NE(lb, nullptr);
  auto snapshot = [](hw::MemoryRegion* r) {
    std::vector<uint32_t> v(r->installed() / 4);
    for (size_t i = 0; i < v.size(); ++i) v[i] = r->Read(static_cast<uint32_t>(4 * i), 4);
    return v;
  };
  const std::vector<uint32_t> fb0 = snapshot(hw::M().Glint()->frame_buffer), lb0 = snapshot(lb);
  std::vector<uint8_t> rq = Request(GLINT_CMD_LB_CLEAR, h, {0xBEEF, ~0u, 0, 0, 0, 0, 0}, WndWord(w));
  EXPECT_EQ(Cmd(rq), 1);
  EXPECT_EQ(snapshot(hw::M().Glint()->frame_buffer), fb0);
  const std::vector<uint32_t> lb1 = snapshot(lb);
  size_t words = 0;
  for (size_t i = 0; i < lb1.size(); ++i)
    if (lb1[i] != lb0[i]) {
      ++words;
      EXPECT_EQ(lb1[i] & 0xFFFFu, 0xBEEFu) << "local-buffer word " << i;
    }
  EXPECT_EQ(words, 640u * 480u);  // the window's client area
  EXPECT_EQ(Reg(GLTAG_SCISSOR_MODE), GL_SCISSOR_MODE_ON);
  EXPECT_EQ(Reg(GLTAG_FB_WINDOW_BASE), prc->aulFBWindowBase[0]);
  EXPECT_EQ(Reg(GLTAG_FB_PIXEL_OFFSET), w->pwnd->aulBufOffset[0]);
}

// Buffer regions: a saved rectangle comes back where it was, in the
// variant the board selects, and the handles are checked.
struct RegionBoard {
  const char* file;
  int device_bitmaps;  // KTX.TavoBufferRegions, -1: the default
};

class GlRegionTest : public GlDrawTest, public ::testing::WithParamInterface<RegionBoard> {
 protected:
  static ULONG Pattern(LONG x, LONG y) { return static_cast<ULONG>((x * 7 + y * 131) & 0xFFFFFF); }
  ULONG New(ULONG h, Window* w, ULONG type, LONG* status = nullptr) {
    std::vector<uint8_t> out;
    const LONG r = Cmd(Request(GLINT_CMD_NEW_BUFFER_REGION, h, {type, 0}, WndWord(w)), &out, 4);
    if (status) *status = r;
    return r == 1 ? Word(out, 0) : 0;
  }
  LONG Read(ULONG h, Window* w, ULONG region, LONG x, LONG y, LONG cx, LONG cy) {
    return Cmd(Request(GLINT_CMD_READ_BUFFER_REGION, h,
                       {region, static_cast<ULONG>(x), static_cast<ULONG>(y), static_cast<ULONG>(cx),
                        static_cast<ULONG>(cy)},
                       WndWord(w)));
  }
  LONG Draw(ULONG h, Window* w, ULONG region, LONG x, LONG y, LONG cx, LONG cy, LONG sx, LONG sy) {
    return Cmd(Request(GLINT_CMD_DRAW_BUFFER_REGION, h,
                       {region, static_cast<ULONG>(x), static_cast<ULONG>(y), static_cast<ULONG>(cx),
                        static_cast<ULONG>(cy), static_cast<ULONG>(sx), static_cast<ULONG>(sy)},
                       WndWord(w)));
  }
  LONG Remove(ULONG h, Window* w, ULONG region) {
    return Cmd(Request(GLINT_CMD_DELETE_BUFFER_REGION, h, {region}, WndWord(w)));
  }
};

TEST_P(GlRegionTest, FrontRegionRoundTripAndBadRequests) {
  std::vector<hw::RegistrySeed> seeds;
  if (GetParam().device_bitmaps >= 0)
    seeds.push_back(support::Dword(support::DeviceKey(), "KTX.TavoBufferRegions",
                                   static_cast<hw::u32>(GetParam().device_bitmaps)));
  Boot(GetParam().file, seeds, 32);
  Window* w = nullptr;
  const ULONG h = Ready(&w, 0);
  const bool host = !(Pdev()->ul3DCaps & CAPS3D_KTX_TAVO_REGIONS);
  Fill(0, 0, 700, 500, Pattern);
  const ULONG region = New(h, w, 0);
  ASSERT_NE(region, 0u);
  EXPECT_EQ(Read(h, w, region, 5, 7, 40, 30), 1);
  Fill(0, 0, 700, 500, [](LONG, LONG) { return 0u; });
  EXPECT_EQ(Draw(h, w, region, 5, 7, 40, 30, 0, 0), 1);
  // The rectangle is back where it was, nothing else drawn.
  LONG restored = 0, stray = 0;
  for (LONG y = 0; y < 500; ++y)
    for (LONG x = 0; x < 700; ++x) {
      const ULONG v = Pixel(x, y);
      if (v == 0) continue;
      if (v == Pattern(x, y))
        ++restored;
      else
        ++stray;
    }
  EXPECT_EQ(restored, 40 * 30);
  EXPECT_EQ(stray, 0);

  LONG st = 0;
  EXPECT_EQ(New(h, w, 7, &st), 0u);  // no such type
  EXPECT_EQ(st, 0);
  struct Case {
    const char* name;
    ULONG region;
    LONG x, y, cx, cy, sx, sy;
    LONG read, draw;
  } cases[] = {
      {"forged handle", region + 1000, 0, 0, 4, 4, 0, 0, 0, 0},
      {"negative x", region, -1, 0, 4, 4, 0, 0, host ? -23 : 0, host ? -23 : 0},
      {"huge size", region, 0, 0, 0x7FFFFFFF, 0x7FFFFFFF, 0, 0, host ? -23 : 0, host ? -23 : 0},
      {"overflowing origin", region, 0x7FFFFFF0, 0x7FFFFFF0, 0x20, 0x20, 0, 0, host ? -23 : 0, host ? -23 : 0},
  };
  Fill(0, 0, 700, 500, [](LONG, LONG) { return 0u; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read(h, w, c.region, c.x, c.y, c.cx, c.cy), c.read);
    EXPECT_EQ(Draw(h, w, c.region, c.x, c.y, c.cx, c.cy, c.sx, c.sy), c.draw);
  }
  // A source outside the saved rectangle.
  EXPECT_EQ(Draw(h, w, region, 0, 0, 40, 30, 1, 0), host ? -23 : 0);
  EXPECT_EQ(Pixel(10, 10), 0u);
  // Another process's context cannot reach the region: through the owner's
  // window (not its own) nor through its own window (the handle is not).
  nt::Process* intruder = NewProcess("intruder");
  EXPECT_EQ(Cmd(Request(GLINT_CMD_DRAW_BUFFER_REGION, h, {region, 0, 0, 4, 4, 0, 0}, WndWord(w)), nullptr, 0, intruder),
            GLS_BAD_WINDOW);
  Window* its = AddWindow(w->pwnd->iPixelFormat, w->pwnd->ulDBMode, intruder);
  its->wo.rclClient = w->wo.rclClient;
  EXPECT_EQ(
      Cmd(Request(GLINT_CMD_DRAW_BUFFER_REGION, h, {region, 0, 0, 4, 4, 0, 0}, WndWord(its)), nullptr, 0, intruder),
      GLS_BAD_CONTEXT);
  // Deleted once; then stale.
  EXPECT_EQ(Remove(h, w, region), 1);
  EXPECT_EQ(Remove(h, w, region), host ? 0 : 1);
  EXPECT_EQ(Draw(h, w, region, 5, 7, 40, 30, 0, 0), 0);
  EXPECT_EQ(Pixel(10, 10), 0u);
}

INSTANTIATE_TEST_SUITE_P(Variants, GlRegionTest,
                         ::testing::Values(RegionBoard{"delta_500tx.json", -1}, RegionBoard{"default.json", -1}),
                         [](const ::testing::TestParamInfo<RegionBoard>& i) {
                           return std::string(i.param.file).substr(0, std::string(i.param.file).find('.'));
                         });

// A host-memory region restores the same pixels whether it goes through the
// FIFO or through the DMA line buffer (the engine a board with a line
// buffer takes; the region buffer is the driver's own kernel memory, which
// the Gamma lock refuses, so the rectangle DMA is not chosen here).
class GlRegionEngineTest : public GlRegionTest {
 protected:
  std::vector<uint8_t> Screen() {
    const auto* fb = static_cast<const uint8_t*>(Pdev()->pvFrameBuffer);
    return std::vector<uint8_t>(fb, fb + static_cast<size_t>(Pdev()->lDelta) * 768);
  }
  void Clear() { Fill(0, 0, 1024, 768, [](LONG, LONG) { return 0u; }); }
};

TEST_P(GlRegionEngineTest, EveryEngineRestoresTheSamePixels) {
  Boot(GetParam().file, {}, 32);
  Window* w = nullptr;
  const ULONG h = Ready(&w, 0);
  ASSERT_FALSE(Pdev()->ul3DCaps & CAPS3D_KTX_TAVO_REGIONS);  // the host-memory variant
  GlintInfo* gli = Pdev()->pGLInfo;
  ASSERT_NE(gli, nullptr);
  const LINE_BUFFER_INFO lb = gli->LineBuffer;
  ASSERT_NE(lb.pvKernelAddress, nullptr);  // the board has a line buffer
  Fill(0, 0, 700, 500, Pattern);
  const ULONG region = New(h, w, 0);
  ASSERT_NE(region, 0u);
  ASSERT_EQ(Read(h, w, region, 5, 7, 40, 30), 1);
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
                         ::testing::Values(RegionBoard{"delta_500tx.json", -1}, RegionBoard{"default.json", -1}),
                         [](const ::testing::TestParamInfo<RegionBoard>& i) {
                           return std::string(i.param.file).substr(0, std::string(i.param.file).find('.'));
                         });

// The device-bitmap variant (the one a board without Delta or Gamma
// takes; installed here on the default board through the layer service
// that picks the variant): a restore reaching past the window's client
// rectangle draws only inside it, and a save whose source reaches past the
// screen reads nothing.
TEST_F(GlRegionTest, DeviceBitmapRegionsStayInTheWindowAndOnTheScreen) {
  Boot("default.json", {}, 32);
  Window* w = nullptr;
  const ULONG h = Ready(&w, 0);  // client (10, 10)-(650, 490), lines from the bottom
  Pdev()->ul3DCaps |= CAPS3D_KTX_TAVO_REGIONS;
  ASSERT_TRUE(Pdev()->pServices && Pdev()->pServices->pfnInitKTXExtension);
  ASSERT_TRUE(Pdev()->pServices->pfnInitKTXExtension(Pdev()));
  Fill(0, 0, 700, 500, Pattern);
  const ULONG region = New(h, w, 0);
  ASSERT_NE(region, 0u);
  ASSERT_EQ(Read(h, w, region, 0, 0, 640, 480), 1);
  ASSERT_TRUE(w->pwnd->pBufRegionsDev);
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
TEST_F(GlRegionTest, ARestoreLeavesTheWindowOverItAlone) {
  Boot("default.json", {}, 32);
  const RECTL client{100, 100, 420, 340};
  std::vector<uint8_t> out;
  for (ULONG bottom_up : {1u, 0u}) {
    for (bool device : {false, true}) {
      SCOPED_TRACE(testing::Message() << (device ? "device bitmap" : "host memory") << ", bottom-up " << bottom_up);
      HWND hwnd = nullptr;
      ULONG pwoWord = 0;
      const ULONG h = EngineWindowContext(client, &hwnd, &pwoWord, bottom_up);
      ASSERT_NE(h, 0u);
      // The variant (the format list just built chose it from the registry).
      if (device)
        Pdev()->ul3DCaps |= CAPS3D_KTX_TAVO_REGIONS;
      else
        Pdev()->ul3DCaps &= ~CAPS3D_KTX_TAVO_REGIONS;
      ASSERT_TRUE(Pdev()->pServices->pfnInitKTXExtension(Pdev()));
      // A clear makes the context's clip cache the whole window's.
      ASSERT_EQ(Cmd(Request(GLINT_CMD_FAST_CLEAR, h, {~0u, 0, 0, 0x00123456, 0}, pwoWord)), 1);
      Fill(0, 0, 700, 500, Pattern);
      ASSERT_EQ(Cmd(Request(GLINT_CMD_NEW_BUFFER_REGION, h, {0, 0}, pwoWord), &out, 4), 1);
      const ULONG region = Word(out, 0);
      ASSERT_EQ(Cmd(Request(GLINT_CMD_READ_BUFFER_REGION, h, {region, 0, 0, 320, 240}, pwoWord)), 1);
      const auto* pwnd = static_cast<const OglWindow*>(eng::WindowObject(hwnd)->pvConsumer);
      ASSERT_TRUE(device ? pwnd->pBufRegionsDev : pwnd->pBufRegionsHost);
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

// Regions the client never deletes go with their window; nothing is left.
TEST_F(GlRegionTest, RegionsGoWithTheirWindow) {
  Boot("default.json", {}, 32);
  const uint64_t before = DriverPoolBytes();
  ASSERT_GT(eng::DescribePixelFormat(*desk_, 1, 0, nullptr), 0);
  HWND hwnd = eng::CreateWindow(*desk_, RECTL{100, 100, 420, 340}, {}, client_);
  ASSERT_TRUE(eng::SetPixelFormat(*desk_, hwnd, 1));
  WNDOBJ* pwo = eng::WindowObject(hwnd);
  const ULONG pwoWord = static_cast<ULONG>(reinterpret_cast<uintptr_t>(pwo));
  std::vector<uint8_t> out;
  ASSERT_EQ(Cmd(Request(GLINT_CMD_CREATE_CONTEXT, 0, {}, pwoWord), &out, 24), 1);
  const ULONG h = Word(out, 0);
  ASSERT_EQ(Cmd(Request(GLINT_CMD_SET_CONTEXT, h, {}, pwoWord), &out, 4), 1);
  for (ULONG type : {0u, 1u, 2u, 3u}) {
    ASSERT_EQ(Cmd(Request(GLINT_CMD_NEW_BUFFER_REGION, h, {type, 0}, pwoWord), &out, 4), 1);
    EXPECT_EQ(Cmd(Request(GLINT_CMD_READ_BUFFER_REGION, h, {Word(out, 0), 0, 0, 16, 16}, pwoWord)), type == 1 ? 1 : 1);
  }
  ASSERT_TRUE(eng::DestroyWindow(hwnd));
  EndProcess(client_);
  client_ = nullptr;
  EXPECT_EQ(DriverPoolBytes(), before);
}

// The buffer-region variant can change while a window lives (the registry
// is read again when the format list is built): the window's end frees the
// regions of both variants, a device bitmap's video memory and record with
// it. The last window also takes the colour-space
// mode of the display along; one that is not the last leaves it.
TEST_F(GlRegionTest, AWindowsEndFreesTheRegionsOfBothVariants) {
  Boot("default.json", {}, 32);
  const uint64_t before = DriverPoolBytes();
  ASSERT_GT(eng::DescribePixelFormat(*desk_, 1, 0, nullptr), 0);
  HWND other = eng::CreateWindow(*desk_, RECTL{600, 400, 700, 500}, {}, client_);
  ASSERT_TRUE(eng::SetPixelFormat(*desk_, other, 1));
  HWND hwnd = eng::CreateWindow(*desk_, RECTL{100, 100, 420, 340}, {}, client_);
  ASSERT_TRUE(eng::SetPixelFormat(*desk_, hwnd, 1));
  const ULONG pwoWord = static_cast<ULONG>(reinterpret_cast<uintptr_t>(eng::WindowObject(hwnd)));
  std::vector<uint8_t> out;
  ASSERT_EQ(Cmd(Request(GLINT_CMD_CREATE_CONTEXT, 0, {}, pwoWord), &out, 24), 1);
  const ULONG h = Word(out, 0);
  ASSERT_EQ(Cmd(Request(GLINT_CMD_SET_CONTEXT, h, {}, pwoWord), &out, 4), 1);
  auto region = [&]() {
    EXPECT_EQ(Cmd(Request(GLINT_CMD_NEW_BUFFER_REGION, h, {0, 0}, pwoWord), &out, 4), 1);
    EXPECT_EQ(Cmd(Request(GLINT_CMD_READ_BUFFER_REGION, h, {Word(out, 0), 0, 0, 64, 48}, pwoWord)), 1);
  };
  const OglWindow* pwnd = static_cast<const OglWindow*>(eng::WindowObject(hwnd)->pvConsumer);
  region();  // host memory
  Pdev()->ul3DCaps |= CAPS3D_KTX_TAVO_REGIONS;
  ASSERT_TRUE(Pdev()->pServices->pfnInitKTXExtension(Pdev()));
  region();  // a device bitmap
  ASSERT_TRUE(pwnd->pBufRegionsHost && pwnd->pBufRegionsDev);
  Pdev()->pGLInfo->flFlags |= GLI_COLOUR_SPACE;
  ASSERT_TRUE(eng::DestroyWindow(hwnd));
  EXPECT_TRUE(Pdev()->pGLInfo->flFlags & GLI_COLOUR_SPACE);  // a window is left
  ASSERT_TRUE(eng::DestroyWindow(other));
  EXPECT_FALSE(Pdev()->pGLInfo->flFlags & GLI_COLOUR_SPACE);
  EndProcess(client_);
  client_ = nullptr;
  EXPECT_EQ(DriverPoolBytes(), before);
}

}  // namespace
