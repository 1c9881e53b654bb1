// Pixel formats and OpenGL windows on the default machine, through the
// engine's DDI calls: the formats each desktop depth exports, descriptions
// into short and missing buffers, a format set on windows the engine
// makes (its window record allocated, its WNDOBJ told of every change,
// freed when the window goes) and the overlay layer plane escape.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver_stack.h"
#include "engsim.h"
#include "engwnd.h"
#include "hw/machine.h"
#include "ntsim.h"

namespace {

constexpr ULONG kTagDwin = 0x6E697744;  // "Dwin"
constexpr ULONG OPENGL_CMD = 0x1100;
constexpr ULONG kDescribeLayerPlane = 122;

class PixelFormats : public DriverStackTest<> {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(hw::LoadMachineFile(std::string(TROVA_SOURCE_DIR) + "/machines/default.json", &error)) << error;
  }
  void TearDown() override {
    if (client_) nt::DestroyProcess(client_);
    client_ = nullptr;
    UnloadDrivers();
    hw::ResetMachine();
  }
  void Reg(const std::string& name, ULONG v) {
    nt::RegistrySet(nt::ServiceKeyPath("trovam") + "\\" + name, nt::RegValue::FromDword(v));
  }
  void Enable(ULONG bpp) {
    EnableDesktop(1024, 768, bpp, 60);
    client_ = nt::CreateUserProcess("gl client");
  }
  LONG Describe(LONG i, PIXELFORMATDESCRIPTOR* p, ULONG cj = sizeof(PIXELFORMATDESCRIPTOR)) {
    return eng::DescribePixelFormat(*desk_, i, cj, p);
  }
  std::vector<PIXELFORMATDESCRIPTOR> All() {
    std::vector<PIXELFORMATDESCRIPTOR> all;
    const LONG n = Describe(1, nullptr, 0);
    for (LONG i = 1; i <= n; ++i) {
      PIXELFORMATDESCRIPTOR p{};
      EXPECT_EQ(Describe(i, &p), n);
      all.push_back(p);
    }
    return all;
  }
  // The window records of the driver: its "Dwin" blocks of the record's size.
  static size_t Records() {
    size_t n = 0;
    for (const eng::PoolBlock& b : eng::LivePoolBlocks())
      if (b.tag == kTagDwin && b.bytes == kRecordBytes) ++n;
    return n;
  }
  static constexpr uint32_t kRecordBytes = 1280;

  nt::Process* client_ = nullptr;
};

TEST_F(PixelFormats, EachDesktopDepthExportsItsListInTheGeneratorsOrder) {
  struct Case {
    ULONG bpp;
    LONG count;
    BYTE color_bits, red_shift, alpha_shift;
    DWORD extra_flags;  // on every format
  };
  const Case cases[] = {
      {8, 28, 8, 0, 0, PFD_NEED_PALETTE | PFD_NEED_SYSTEM_PALETTE},
      {16, 28, 16, 11, 0, 0},
      {32, 28, 32, 16, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bpp);
    Enable(c.bpp);
    const auto all = All();
    ASSERT_EQ(static_cast<LONG>(all.size()), c.count);
    const DWORD flags[] = {0x24, 0x25, 0x34, 0x35};
    const BYTE depth[][2] = {{32, 0}, {24, 0}, {24, 4}, {24, 8}, {16, 0}, {16, 4}, {16, 8}};
    for (size_t k = 0; k < all.size(); ++k) {
      const PIXELFORMATDESCRIPTOR& p = all[k];
      EXPECT_EQ(p.nSize, sizeof(PIXELFORMATDESCRIPTOR));
      EXPECT_EQ(p.nVersion, 1);
      EXPECT_EQ(p.iPixelType, PFD_TYPE_RGBA);
      EXPECT_EQ(p.cColorBits, c.color_bits);
      EXPECT_EQ(p.dwFlags, flags[k % 4] | c.extra_flags) << k;
      EXPECT_EQ(p.cDepthBits, depth[k / 4][0]) << k;
      EXPECT_EQ(p.cStencilBits, depth[k / 4][1]) << k;
      EXPECT_EQ(p.cAlphaBits, 0);
      EXPECT_EQ(p.cAlphaShift, c.alpha_shift);
      EXPECT_EQ(p.bReserved, 0);
    }
    EXPECT_EQ(all[0].cRedShift, c.red_shift);
    PIXELFORMATDESCRIPTOR past{};
    EXPECT_EQ(Describe(c.count + 1, &past), 0);
    EXPECT_EQ(Describe(0, &past), 0);
    UnloadDrivers();
  }
}

TEST_F(PixelFormats, RegistrySwitchesReshapeTheListAtTheNextDescription) {
  Reg("ICDInterface.ExportAlpha", 1);
  Reg("ICDInterface.SupportOverlayPlanes", 1);
  Enable(32);
  const auto all = All();
  ASSERT_EQ(all.size(), 84u);
  // Plain, then 8 alpha bits, then one overlay plane, 28 each.
  EXPECT_EQ(all[0].cAlphaBits, 0);
  EXPECT_EQ(all[28].cAlphaBits, 8);
  EXPECT_EQ(all[28].cAlphaShift, 24);
  EXPECT_EQ(all[56].bReserved & 0xF, 1);
  EXPECT_EQ(all[56].cAlphaBits, 0);
  // Without double-buffered GDI formats: 0x35 goes, 21 a block.
  Reg("ICDInterface.SupportDoubleBufferedGDI", 0);
  HWND hwnd = eng::CreateWindow(*desk_, RECTL{0, 0, 64, 64});
  ASSERT_TRUE(eng::SetPixelFormat(*desk_, hwnd, 1));  // a new window makes the list be built again
  EXPECT_EQ(Describe(1, nullptr, 0), 63);
}

TEST_F(PixelFormats, ShortOrMissingBuffersGetTheCountAndNothingWritten) {
  Enable(32);
  struct Case {
    LONG index;
    ULONG cj;
    bool buffer;
    LONG result;
    bool written;
  };
  const Case cases[] = {
      {1, 40, true, 28, true},  {1, 64, true, 28, true},   {1, 39, true, 28, false}, {1, 0, true, 28, false},
      {1, 40, false, 28, false}, {29, 40, true, 0, false}, {-1, 40, true, 0, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> buf(64, 0xCC);
    EXPECT_EQ(Describe(c.index, c.buffer ? reinterpret_cast<PIXELFORMATDESCRIPTOR*>(buf.data()) : nullptr, c.cj),
              c.result)
        << c.index << " " << c.cj;
    EXPECT_EQ(buf[0] != 0xCC, c.written) << c.index << " " << c.cj;
    // Never past the descriptor.
    EXPECT_EQ(buf[40], 0xCC);
  }
}

TEST_F(PixelFormats, AWindowGetsOneRecordWhichItsDeletionFrees) {
  Enable(32);
  HWND a = eng::CreateWindow(*desk_, RECTL{100, 100, 300, 250}, {}, client_);
  HWND b = eng::CreateWindow(*desk_, RECTL{400, 100, 500, 200}, {}, client_);
  EXPECT_FALSE(eng::SetPixelFormat(*desk_, a, 0));
  EXPECT_FALSE(eng::SetPixelFormat(*desk_, a, 29));
  EXPECT_EQ(Records(), 0u);
  const size_t blocks = eng::PoolStatistics().live_blocks;
  ASSERT_TRUE(eng::SetPixelFormat(*desk_, a, 2));
  EXPECT_EQ(Records(), 1u);
  WNDOBJ* pwo = eng::WindowObject(a);
  ASSERT_NE(pwo, nullptr);
  EXPECT_NE(pwo->pvConsumer, nullptr);
  // A second format on the same window is refused and leaves nothing.
  EXPECT_FALSE(eng::SetPixelFormat(*desk_, a, 1));
  EXPECT_EQ(Records(), 1u);
  EXPECT_EQ(eng::WindowObject(a), pwo);
  ASSERT_TRUE(eng::SetPixelFormat(*desk_, b, 1));
  EXPECT_EQ(Records(), 2u);
  // Moves, resizes and clips go through without touching the records' count.
  ASSERT_TRUE(eng::MoveWindow(a, RECTL{120, 90, 320, 240}));
  ASSERT_TRUE(eng::MoveWindow(a, RECTL{120, 90, 420, 340}));
  ASSERT_TRUE(eng::ClipWindow(a, {RECTL{120, 90, 200, 340}, RECTL{300, 90, 420, 340}}));
  ASSERT_TRUE(eng::ClipWindow(a, {}));
  EXPECT_EQ(Records(), 2u);
  EXPECT_TRUE(eng::SwapBuffers(*desk_, a));   // double-buffered
  EXPECT_FALSE(eng::SwapBuffers(*desk_, b));  // single-buffered
  ASSERT_TRUE(eng::DestroyWindow(a));
  EXPECT_EQ(Records(), 1u);
  EXPECT_FALSE(eng::SwapBuffers(*desk_, a));
  // The client's end takes its other window.
  nt::DestroyProcess(client_);
  client_ = nullptr;
  EXPECT_EQ(Records(), 0u);
  EXPECT_EQ(eng::LiveWindowObjects(), 0u);
  EXPECT_LE(eng::PoolStatistics().live_blocks, blocks + 1);  // at most the format cache stays
}

TEST_F(PixelFormats, TheDesktopGoingFreesTheRecordsOfItsWindows) {
  Enable(16);
  HWND a = eng::CreateWindow(*desk_, RECTL{0, 0, 64, 64});
  ASSERT_TRUE(eng::SetPixelFormat(*desk_, a, 5));
  EXPECT_EQ(Records(), 1u);
  desk_->Disable();
  EXPECT_EQ(Records(), 0u);
  EXPECT_EQ(eng::WindowObject(a), nullptr);
}

TEST_F(PixelFormats, TheLayerPlaneEscapeDescribesOnlyOverlayFormats) {
  Reg("ICDInterface.ExportAlpha", 1);
  Reg("ICDInterface.SupportOverlayPlanes", 1);
  Enable(32);
  auto describe = [&](ULONG index, ULONG cj_out, LAYERPLANEDESCRIPTOR* lpd) {
    ULONG in[6] = {kDescribeLayerPlane, 0, 0, 0, index, 0};
    return desk_->Escape(client_, OPENGL_CMD, in, sizeof in, lpd, cj_out);
  };
  LAYERPLANEDESCRIPTOR lpd{};
  // Format 58: 0x25 (double-buffered) with 32 depth bits and an overlay.
  EXPECT_EQ(describe(58, sizeof lpd, &lpd), 1u);
  EXPECT_EQ(lpd.nSize, sizeof(LAYERPLANEDESCRIPTOR));
  EXPECT_EQ(lpd.dwFlags, static_cast<DWORD>(LPD_SUPPORT_OPENGL | LPD_TRANSPARENT | LPD_DOUBLEBUFFER | LPD_SHARE_DEPTH));
  EXPECT_EQ(lpd.iPixelType, LPD_TYPE_COLORINDEX);
  EXPECT_EQ(lpd.cColorBits, 8);
  EXPECT_EQ(lpd.cDepthBits, 32);
  EXPECT_EQ(lpd.iLayerPlane, 1);
  for (ULONG index : {1u, 29u, 85u, 0u}) {
    LAYERPLANEDESCRIPTOR none{};
    EXPECT_NE(describe(index, sizeof none, &none), 1u) << index;
    EXPECT_EQ(none.nSize, 0) << index;
  }
}

}  // namespace
