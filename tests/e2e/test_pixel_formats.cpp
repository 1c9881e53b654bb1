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

class PixelFormats : public DriverStackTest<> {
 protected:
  void SetUp() override { Boot(); }
  void Boot() {
    std::string error;
    ASSERT_TRUE(hw::LoadMachineFile(std::string(TROVA_SOURCE_DIR) + "/machines/default.json", &error)) << error;
  }
  // A fresh machine for the next desktop.
  void Reboot() {
    if (client_) nt::DestroyProcess(client_);
    client_ = nullptr;
    UnloadDrivers();
    hw::ResetMachine();
    Boot();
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
  static constexpr uint32_t kRecordBytes = 1300;

  nt::Process* client_ = nullptr;
};

TEST_F(PixelFormats, EachDesktopDepthExportsItsListInTheGeneratorsOrder) {
  struct Case {
    ULONG bpp;
    bool export_alpha;
    LONG count;
    BYTE color_bits, red_shift;
    DWORD extra_flags;     // on every format
    BYTE block2_alpha;     // alpha bits of formats 29 to 56
    BYTE block2_shift;
  };
  const Case cases[] = {
      {8, false, 28, 8, 0, PFD_NEED_PALETTE | PFD_NEED_SYSTEM_PALETTE, 0, 0},
      {8, true, 28, 8, 0, PFD_NEED_PALETTE | PFD_NEED_SYSTEM_PALETTE, 0, 0},  // no alpha at 8 bits
      {15, false, 28, 15, 10, 0, 0, 0},
      {15, true, 56, 15, 10, 0, 1, 15},
      {32, false, 28, 32, 16, 0, 0, 0},
      {32, true, 56, 32, 16, 0, 8, 24},
  };
  const DWORD flags[] = {0x24, 0x25, 0x34, 0x35};
  const BYTE depth[][2] = {{32, 0}, {24, 0}, {24, 4}, {24, 8}, {16, 0}, {16, 4}, {16, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bpp << " bpp, alpha " << c.export_alpha);
    Reg("ICDInterface.ExportAlpha", c.export_alpha);
    Enable(c.bpp);
    const auto all = All();
    ASSERT_EQ(static_cast<LONG>(all.size()), c.count);
    for (size_t k = 0; k < all.size(); ++k) {
      const PIXELFORMATDESCRIPTOR& p = all[k];
      EXPECT_EQ(p.nSize, sizeof(PIXELFORMATDESCRIPTOR));
      EXPECT_EQ(p.nVersion, 1);
      EXPECT_EQ(p.iPixelType, PFD_TYPE_RGBA);
      EXPECT_EQ(p.cColorBits, c.color_bits);
      EXPECT_EQ(p.cRedShift, c.red_shift);
      EXPECT_EQ(p.dwFlags, flags[k % 4] | c.extra_flags) << k;
      EXPECT_EQ(p.cDepthBits, depth[(k / 4) % 7][0]) << k;
      EXPECT_EQ(p.cStencilBits, depth[(k / 4) % 7][1]) << k;
      EXPECT_EQ(p.cAlphaBits, k < 28 ? 0 : c.block2_alpha) << k;
      EXPECT_EQ(p.cAlphaShift, k < 28 ? 0 : c.block2_shift) << k;
      EXPECT_EQ(p.bReserved, 0);
    }
    PIXELFORMATDESCRIPTOR past{};
    EXPECT_EQ(Describe(c.count + 1, &past), 0);
    EXPECT_EQ(Describe(0, &past), 0);
    Reboot();
  }
}

TEST_F(PixelFormats, RegistrySwitchesChooseTheFlagWordsAndThePlanes) {
  struct Case {
    std::vector<std::pair<std::string, ULONG>> values;
    LONG count;
  };
  const Case cases[] = {
      {{}, 28},
      {{{"ICDInterface.ExportAlpha", 1}, {"ICDInterface.SupportOverlayPlanes", 1}}, 84},
      {{{"ICDInterface.ExportAlpha", 1}, {"ICDInterface.SupportDoubleBufferedGDI", 0}}, 42},
      {{{"ICDInterface.PFD_SUPPORT_GDI", 0}}, 14},
      // Without the reductions every plane the board has is offered.
      {{{"ICDInterface.PFDReduction", 0}}, 84},
      {{{"ICDInterface.Disable", 1}}, 0},
  };
  for (const Case& c : cases) {
    for (const auto& [name, value] : c.values) Reg(name, value);
    Enable(32);
    EXPECT_EQ(Describe(1, nullptr, 0), c.count) << (c.values.empty() ? "defaults" : c.values.back().first);
    Reboot();
  }
}

TEST_F(PixelFormats, ARegistryChangeCountsAtTheNextBuildOfTheList) {
  Reg("ICDInterface.ExportAlpha", 1);
  Reg("ICDInterface.SupportOverlayPlanes", 1);
  Enable(32);
  ASSERT_EQ(All().size(), 84u);
  Reg("ICDInterface.SupportDoubleBufferedGDI", 0);
  EXPECT_EQ(Describe(1, nullptr, 0), 84);  // the cached list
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
  // A WNDOBJ the engine did not make is not looked behind: an address that
  // is no WNDOBJ, or a copy that carries the window's record.
  auto swap = reinterpret_cast<PFN_DrvSwapBuffers>(eng::DriverFunction(driver_, INDEX_DrvSwapBuffers));
  ASSERT_NE(swap, nullptr);
  WNDOBJ copy = *pwo;
  for (WNDOBJ* forged : {reinterpret_cast<WNDOBJ*>(0x1000), &copy, static_cast<WNDOBJ*>(nullptr),
                         reinterpret_cast<WNDOBJ*>(-1)})
    EXPECT_FALSE(swap(desk_->primary(), forged));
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
  Enable(15);
  HWND a = eng::CreateWindow(*desk_, RECTL{0, 0, 64, 64});
  ASSERT_TRUE(eng::SetPixelFormat(*desk_, a, 5));
  EXPECT_EQ(Records(), 1u);
  desk_->Disable();
  EXPECT_EQ(Records(), 0u);
  EXPECT_EQ(eng::WindowObject(a), nullptr);
}

TEST_F(PixelFormats, TheFirstWindowFixesThePlanesTheOthersMustFit) {
  Reg("ICDInterface.ExportAlpha", 1);
  Reg("ICDInterface.SupportOverlayPlanes", 1);
  Enable(32);
  ASSERT_EQ(Describe(1, nullptr, 0), 84);
  struct Case {
    LONG first;                  // the format of the first window
    std::vector<LONG> accepted;  // then on further windows
    std::vector<LONG> refused;
    LONG swapped;                // a format that now describes the kind in use
    BYTE swapped_alpha, swapped_overlay;
  };
  // 1 plain, 29 with alpha, 57 with an overlay plane.
  const Case cases[] = {
      {1, {2, 29}, {57}, 0, 0, 0},  // neither: the overlay planes are not on
      {29, {1, 30, 57}, {}, 57, 8, 0},  // alpha in use: the overlay formats are alpha ones
      {57, {1, 58, 29}, {}, 29, 0, 1},  // overlay in use: the alpha formats are overlay ones
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    std::vector<HWND> windows;
    auto make = [&](LONG format) {
      windows.push_back(eng::CreateWindow(*desk_, RECTL{0, 0, 32, 32}));
      return eng::SetPixelFormat(*desk_, windows.back(), format);
    };
    ASSERT_TRUE(make(c.first));
    EXPECT_EQ(Describe(1, nullptr, 0), 84);
    if (c.swapped) {
      PIXELFORMATDESCRIPTOR p{};
      ASSERT_EQ(Describe(c.swapped, &p), 84);
      EXPECT_EQ(p.cAlphaBits, c.swapped_alpha);
      EXPECT_EQ(p.bReserved & 0xF, c.swapped_overlay);
    }
    for (LONG f : c.accepted) EXPECT_TRUE(make(f)) << f;
    for (LONG f : c.refused) EXPECT_FALSE(make(f)) << f;
    EXPECT_EQ(Records(), 1 + c.accepted.size());
    // The last window going gives the planes back.
    for (HWND h : windows) eng::DestroyWindow(h);
    EXPECT_EQ(Records(), 0u);
  }
}

TEST_F(PixelFormats, AWindowTheEngineCannotTrackGetsNoRecord) {
  Enable(32);
  HWND a = eng::CreateWindow(*desk_, RECTL{0, 0, 32, 32});
  const auto before = eng::PoolStatistics().live_bytes;
  eng::Fault(eng::EngFault::Window).fail_at = {1};
  EXPECT_FALSE(eng::SetPixelFormat(*desk_, a, 2));
  EXPECT_EQ(Records(), 0u);
  EXPECT_EQ(eng::PoolStatistics().live_bytes, before);
  // Out of pool for the record: the same.
  eng::Fault(eng::EngFault::Pool).fail_min_size = kRecordBytes;
  EXPECT_FALSE(eng::SetPixelFormat(*desk_, a, 2));
  EXPECT_EQ(Records(), 0u);
  EXPECT_EQ(eng::LiveWindowObjects(), 0u);
  EXPECT_EQ(eng::PoolStatistics().live_bytes, before);
  eng::Fault(eng::EngFault::Pool).fail_min_size = 0;
  ASSERT_TRUE(eng::SetPixelFormat(*desk_, a, 2));
  EXPECT_EQ(Records(), 1u);
}

}  // namespace
