// DirectDraw end to end: the runtime stand-in over the loaded drivers.
// Information and capabilities per chip class and depth, the callback
// sets, a flipping chain with the buffer the board shows, locks written by
// the client and read back through the screen, flip timing, surfaces of
// another process or DirectDraw object, bad sizes, rectangles and formats,
// and teardown leaving nothing behind.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ddsim.h"
#include "driver_stack.h"
#include "engsim.h"
#include "hw/glint.h"
#include "hw/glint_scanout.h"
#include "hw/machine.h"
#include "hw/vtime.h"
#include "machines.h"
#include "ntsim.h"

namespace {

constexpr hw::u64 kFrameNs = 20'000'000;  // more than a frame at 60 Hz

struct Mode {
  const char* machine;
  ULONG width, height, bpp, hz;
};

class DdTest : public DriverStackTest<> {
 protected:
  void Start(const Mode& m) {
    ASSERT_TRUE(support::Build(support::MachineDesc(m.machine)));
    EnableDesktop(m.width, m.height, m.bpp, m.hz);
    client_ = nt::CreateUserProcess("ddraw client");
  }
  void TearDown() override {
    dd_.reset();
    other_.reset();
    EXPECT_EQ(eng::DirectDrawObjectCount(), 0u);
    if (client_) nt::DestroyProcess(client_);
    if (second_) nt::DestroyProcess(second_);
    UnloadDrivers();
    EXPECT_EQ(eng::PoolStatistics().live_blocks, 0u);
    hw::ResetMachine();
  }
  eng::DirectDraw& Open() {
    dd_ = std::make_unique<eng::DirectDraw>(*desk_, client_);
    EXPECT_TRUE(dd_->Open());
    return *dd_;
  }
  static eng::DdSurfaceSpec Chain(DWORD backs) {
    eng::DdSurfaceSpec s;
    s.caps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX;
    s.back_buffers = backs;
    return s;
  }
  static eng::DdSurfaceSpec Offscreen(DWORD w, DWORD h) {
    eng::DdSurfaceSpec s;
    s.caps = DDSCAPS_OFFSCREENPLAIN;
    s.width = w;
    s.height = h;
    return s;
  }
  static DDPIXELFORMAT Rgb(DWORD bits, DWORD r, DWORD g, DWORD b) {
    DDPIXELFORMAT f{};
    f.dwSize = sizeof f;
    f.dwFlags = DDPF_RGB;
    f.dwRGBBitCount = bits;
    f.dwRBitMask = r;
    f.dwGBitMask = g;
    f.dwBBitMask = b;
    return f;
  }
  static hw::GlintScanoutState Shown() { return hw::GlintScanoutOf(hw::GlintModel(hw::M().Glint())); }
  FLATPTR Fp(uint32_t id) {
    eng::DdSurfaceInfo i;
    EXPECT_TRUE(dd_->surface(id, &i));
    return i.fpVidMem;
  }
  // Fills a surface's rectangle through a lock with a pixel of 32 bits.
  void Write32(uint32_t id, const RECTL& r, ULONG pixel) {
    uint8_t* p = nullptr;
    LONG pitch = 0;
    ASSERT_EQ(dd_->Lock(id, &r, DDLOCK_WAIT, &p, &pitch).ddRVal, DD_OK);
    ASSERT_NE(p, nullptr);
    for (LONG y = 0; y < r.bottom - r.top; ++y)
      for (LONG x = 0; x < r.right - r.left; ++x) std::memcpy(p + y * pitch + x * 4, &pixel, 4);
    ASSERT_EQ(dd_->Unlock(id).ddRVal, DD_OK);
  }

  nt::Process* client_ = nullptr;
  nt::Process* second_ = nullptr;
  std::unique_ptr<eng::DirectDraw> dd_, other_;
};

// ---- Information and capabilities ----

struct CapsCase {
  Mode mode;
  DWORD caps, ckey_caps, pixel_flags, pixel_bits;
};

class DdCaps : public DdTest, public ::testing::WithParamInterface<CapsCase> {};

TEST_P(DdCaps, InfoCapabilitiesAndCallbacksOfTheChipClass) {
  const CapsCase& c = GetParam();
  Start(c.mode);
  eng::DirectDraw& dd = Open();
  const DD_HALINFO& h = dd.halinfo();
  EXPECT_EQ(h.dwSize, 404u);
  EXPECT_EQ(h.ddCaps.dwSize, 316u);
  EXPECT_EQ(dd.heaps(), 0u);
  EXPECT_EQ(dd.fourcc_count_first(), 0u);
  EXPECT_EQ(h.ddCaps.dwCaps, c.caps);
  EXPECT_EQ(h.ddCaps.dwCKeyCaps, c.ckey_caps);
  EXPECT_EQ(h.ddCaps.dwFXCaps, 0u);
  EXPECT_EQ(h.ddCaps.ddsCaps.dwCaps, 0x27Cu);
  EXPECT_EQ(h.ddCaps.dwRops[6], 0x1000u);
  EXPECT_EQ(h.ddCaps.dwAlignStrideAlign, 8u);
  EXPECT_EQ(h.ddCaps.dwAlignSizeDest, (c.pixel_bits + 7) / 8);
  EXPECT_GT(h.ddCaps.dwVidMemFree, 0u);
  EXPECT_EQ(h.ddCaps.dwVidMemTotal, h.ddCaps.dwVidMemFree);
  EXPECT_EQ(h.vmiData.dwDisplayWidth, c.mode.width);
  EXPECT_EQ(h.vmiData.dwDisplayHeight, c.mode.height);
  EXPECT_EQ(h.vmiData.dwOffscreenAlign, 8u);
  EXPECT_EQ(h.vmiData.ddpfDisplay.dwSize, 32u);
  EXPECT_EQ(h.vmiData.ddpfDisplay.dwFlags, c.pixel_flags);
  EXPECT_EQ(h.vmiData.ddpfDisplay.dwRGBBitCount, c.pixel_bits);
  EXPECT_EQ(dd.callbacks().dwSize, 44u);
  EXPECT_EQ(dd.callbacks().dwFlags, 0x800000B2u);
  EXPECT_NE(dd.callbacks().MapMemory, nullptr);
  EXPECT_NE(dd.callbacks().CanCreateSurface, nullptr);
  EXPECT_EQ(dd.surface_callbacks().dwSize, 64u);
  EXPECT_EQ(dd.surface_callbacks().dwFlags, 0x32Bu);
  EXPECT_EQ(dd.surface_callbacks().SetColorKey, nullptr);
  EXPECT_EQ(dd.palette_callbacks().dwFlags, 0u);
  EXPECT_EQ(dd.map_result(), DD_OK);
  EXPECT_NE(dd.mapping(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Boards, DdCaps,
    ::testing::Values(CapsCase{{"default.json", 1024, 768, 8, 60}, 0x04420040, 0x600, 0x60, 8},
                      CapsCase{{"default.json", 1024, 768, 15, 60}, 0x04420040, 0x600, 0x40, 16},
                      CapsCase{{"default.json", 640, 480, 32, 75}, 0x04420040, 0x600, 0x40, 32},
                      CapsCase{{"delta_500tx.json", 1024, 768, 32, 60}, 0x04020040, 0, 0x40, 32}));

// ---- Flipping ----

TEST_F(DdTest, FlippingChainOfThreeShowsEachBufferInTurn) {
  Start({"default.json", 640, 480, 32, 60});
  eng::DirectDraw& dd = Open();
  std::vector<uint32_t> ids;
  ASSERT_EQ(dd.Create(Chain(2), &ids).ddRVal, DD_OK);
  ASSERT_EQ(ids.size(), 3u);
  const FLATPTR fp1 = Fp(ids[1]), fp2 = Fp(ids[2]);
  EXPECT_EQ(Fp(ids[0]), 0u);
  // Back buffers lie below the screen, on rows a flip can name.
  EXPECT_GE(fp1, 640u * 4 * 480);
  EXPECT_NE(fp1, fp2);
  EXPECT_EQ(fp1 % 4096, 0u);
  EXPECT_EQ(fp2 % 4096, 0u);
  const ULONG colours[3] = {0x00000000, 0x00FF0000, 0x0000FF00};
  Write32(ids[1], RECTL{0, 0, 640, 480}, colours[1]);
  Write32(ids[2], RECTL{0, 0, 640, 480}, colours[2]);
  const FLATPTR order[] = {fp1, fp2, 0, fp1};
  for (FLATPTR expect : order) {
    ASSERT_EQ(dd.Flip(ids[0], 0, 0).ddRVal, DD_OK);
    // The front names the memory now shown, once a frame start has passed.
    EXPECT_EQ(Fp(ids[0]), expect);
    hw::Advance(kFrameNs);
    EXPECT_EQ(dd.GetFlipStatus(ids[0], DDGFS_ISFLIPDONE).ddRVal, DD_OK);
    EXPECT_EQ(Shown().base_bytes, expect);
    uint32_t shown = 0;
    std::memcpy(&shown, dd.PixelAddress(ids[0], 320, 240), 4);
    EXPECT_EQ(shown, expect == fp1 ? colours[1] : expect == fp2 ? colours[2] : shown);
  }
}

// Two back buffers of 800x600 on the default board: at 8 and 15 bits per
// pixel the second lands on the first row a flip can name below the first,
// where the first place tried (one screen below the pattern band) still
// lies inside the first buffer. At 32 bits per pixel the memory a flip can
// name holds one back buffer only (1310 rows): the chain is refused, leaves
// nothing, and a chain of two fits after it.
struct TwoBacksCase {
  ULONG bpp;
  bool fits;
};

class DdTwoBacks : public DdTest, public ::testing::WithParamInterface<TwoBacksCase> {};

TEST_P(DdTwoBacks, ChainOfThreeFitsWhereMemoryHoldsIt) {
  const ULONG bpp = GetParam().bpp;
  Start({"default.json", 800, 600, bpp, 60});
  eng::DirectDraw& dd = Open();
  std::vector<uint32_t> ids;
  if (!GetParam().fits) {
    EXPECT_EQ(dd.Create(Chain(2), &ids).ddRVal, DDERR_OUTOFVIDEOMEMORY);
    ids.clear();
    ASSERT_EQ(dd.Create(Chain(1), &ids).ddRVal, DD_OK);
    EXPECT_EQ(ids.size(), 2u);
    return;
  }
  ASSERT_EQ(dd.Create(Chain(2), &ids).ddRVal, DD_OK);
  ASSERT_EQ(ids.size(), 3u);
  const FLATPTR screen = 800ull * 600 * (bpp == 8 ? 1 : 2);
  FLATPTR fp1 = Fp(ids[1]), fp2 = Fp(ids[2]);
  if (fp2 < fp1) std::swap(fp1, fp2);
  EXPECT_GE(fp1, screen);
  EXPECT_GE(fp2, fp1 + screen);  // the two do not overlap
  EXPECT_EQ(fp1 % 4096, 0u);
  EXPECT_EQ(fp2 % 4096, 0u);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(dd.Flip(ids[0], 0, 0).ddRVal, DD_OK) << i;
    hw::Advance(kFrameNs);
  }
}

INSTANTIATE_TEST_SUITE_P(Depths, DdTwoBacks,
                         ::testing::Values(TwoBacksCase{8, true}, TwoBacksCase{15, true}, TwoBacksCase{32, false}),
                         [](const auto& info) { return "bpp" + std::to_string(info.param.bpp); });

TEST_F(DdTest, FlipStillPendingAnswersStillDrawingThenCompletes) {
  Start({"default.json", 640, 480, 32, 60});
  eng::DirectDraw& dd = Open();
  std::vector<uint32_t> ids;
  ASSERT_EQ(dd.Create(Chain(1), &ids).ddRVal, DD_OK);
  DWORD line = 0;
  // Flip away from the vertical blank, so that no blank follows at once.
  ASSERT_EQ(dd.WaitForVerticalBlank(DDWAITVB_BLOCKEND, nullptr).ddRVal, DD_OK);
  ASSERT_EQ(dd.Flip(ids[0], 0, 0).ddRVal, DD_OK);
  // A second flip within the frame time, and a lock of the surface still
  // on the screen, wait; the lock of the new front does not.
  EXPECT_EQ(dd.Flip(ids[0], 0, 0).ddRVal, DDERR_WASSTILLDRAWING);
  EXPECT_EQ(dd.GetFlipStatus(ids[0], DDGFS_ISFLIPDONE).ddRVal, DDERR_WASSTILLDRAWING);
  uint8_t* p = nullptr;
  LONG pitch = 0;
  EXPECT_EQ(dd.Lock(ids[1], nullptr, 0, &p, &pitch).ddRVal, DDERR_WASSTILLDRAWING);
  EXPECT_EQ(p, nullptr);
  hw::Advance(kFrameNs);
  EXPECT_EQ(dd.GetFlipStatus(ids[0], DDGFS_CANFLIP).ddRVal, DD_OK);
  EXPECT_EQ(dd.Lock(ids[1], nullptr, 0, &p, &pitch).ddRVal, DD_OK);
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(dd.Unlock(ids[1]).ddRVal, DD_OK);
  EXPECT_EQ(dd.Flip(ids[0], 0, 0).ddRVal, DD_OK);
  (void)line;
}

TEST_F(DdTest, ScanLineAndVerticalBlank) {
  Start({"default.json", 640, 480, 32, 60});
  eng::DirectDraw& dd = Open();
  DWORD in_vb = 7, line = 0;
  ASSERT_EQ(dd.WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr).ddRVal, DD_OK);
  EXPECT_EQ(dd.WaitForVerticalBlank(DDWAITVB_I_TESTVB, &in_vb).ddRVal, DD_OK);
  EXPECT_EQ(in_vb, 1u);
  EXPECT_EQ(dd.GetScanLine(&line).ddRVal, DDERR_VERTICALBLANKINPROGRESS);
  ASSERT_EQ(dd.WaitForVerticalBlank(DDWAITVB_BLOCKEND, nullptr).ddRVal, DD_OK);
  EXPECT_EQ(dd.WaitForVerticalBlank(DDWAITVB_I_TESTVB, &in_vb).ddRVal, DD_OK);
  EXPECT_EQ(in_vb, 0u);
  EXPECT_EQ(dd.GetScanLine(&line).ddRVal, DD_OK);
  EXPECT_LT(line, 480u + 50u);
  const eng::DdResult event = dd.WaitForVerticalBlank(DDWAITVB_BLOCKBEGINEVENT, nullptr);
  EXPECT_TRUE(event.called);
  EXPECT_EQ(event.handled, 0u);
}

// ---- Locks ----

TEST_F(DdTest, LockedWritesReadBackThroughTheScreen) {
  Start({"default.json", 640, 480, 32, 60});
  eng::DirectDraw& dd = Open();
  std::vector<uint32_t> ids;
  ASSERT_EQ(dd.Create(Chain(0), &ids).ddRVal, DD_OK);
  Write32(ids[0], RECTL{10, 20, 30, 25}, 0x00123456);
  const SURFOBJ* so = desk_->primary();
  auto screen = [&](LONG x, LONG y) {
    uint32_t v = 0;
    std::memcpy(&v, static_cast<const uint8_t*>(so->pvScan0) + y * so->lDelta + x * 4, 4);
    return v;
  };
  for (LONG y = 18; y < 27; ++y)
    for (LONG x = 8; x < 32; ++x) {
      const bool inside = x >= 10 && x < 30 && y >= 20 && y < 25;
      if (inside) EXPECT_EQ(screen(x, y), 0x00123456u) << x << "," << y;
      else EXPECT_NE(screen(x, y), 0x00123456u) << x << "," << y;
    }
  // An offscreen surface written and read back through its own lock.
  ASSERT_EQ(dd.Create(Offscreen(64, 32), &ids).ddRVal, DD_OK);
  Write32(ids[0], RECTL{0, 0, 64, 32}, 0x00ABCDEF);
  uint32_t v = 0;
  std::memcpy(&v, dd.PixelAddress(ids[0], 63, 31), 4);
  EXPECT_EQ(v, 0x00ABCDEFu);
}

// ---- Bad input ----

TEST_F(DdTest, RectanglesPastASurfaceAreRefused) {
  Start({"default.json", 640, 480, 32, 60});
  eng::DirectDraw& dd = Open();
  std::vector<uint32_t> ids;
  ASSERT_EQ(dd.Create(Offscreen(64, 32), &ids).ddRVal, DD_OK);
  const RECTL bad[] = {{0, 0, 65, 32},          {0, 0, 64, 33},          {-1, 0, 10, 10},
                       {10, 10, 10, 20},        {20, 10, 10, 20},        {0, 0x7FFFFFFF, 10, -0x7FFFFFFF},
                       {0x7FFFFFF0, 0, 0x7FFFFFFF, 1}};
  for (const RECTL& r : bad) {
    uint8_t* p = reinterpret_cast<uint8_t*>(1);
    EXPECT_EQ(dd.Lock(ids[0], &r, 0, &p, nullptr).ddRVal, DDERR_INVALIDPARAMS) << r.left << "," << r.top;
    EXPECT_EQ(p, nullptr);
  }
  // The driver's own check holds when the runtime is bypassed.
  DD_LOCKDATA d{};
  d.lpDD = dd.global();
  d.lpDDSurface = dd.local(ids[0]);
  d.bHasRect = TRUE;
  d.rArea = RECTL{0, 0, 65, 32};
  EXPECT_EQ(dd.surface_callbacks().Lock(&d), DDHAL_DRIVER_HANDLED);
  EXPECT_EQ(d.ddRVal, DDERR_INVALIDPARAMS);
}

TEST_F(DdTest, ZeroHugeAndUnknownSurfacesAreRefusedAndLeaveNothing) {
  Start({"default.json", 640, 480, 32, 60});
  eng::DirectDraw& dd = Open();
  const eng::PoolStats before = eng::PoolStatistics();
  struct Bad {
    const char* what;
    eng::DdSurfaceSpec spec;
  };
  std::vector<Bad> cases = {
      {"zero width", Offscreen(0, 10)},
      {"zero height", Offscreen(10, 0)},
      {"huge", Offscreen(0x10000, 0x10000)},
      {"wider than 32 bits of bytes", Offscreen(0x40000001, 2)},
      {"taller than memory", Offscreen(16, 0x7FFFFFFF)},
  };
  Bad rgb24{"24-bit RGB", Offscreen(16, 16)};
  rgb24.spec.has_format = true;
  rgb24.spec.format = Rgb(24, 0xFF0000, 0xFF00, 0xFF);
  cases.push_back(rgb24);
  Bad redlow{"red in the low byte", Offscreen(16, 16)};
  redlow.spec.has_format = true;
  redlow.spec.format = Rgb(32, 0xFF, 0xFF00, 0xFF0000);
  cases.push_back(redlow);
  Bad fourcc{"FOURCC on the TX/MX class", Offscreen(16, 16)};
  fourcc.spec.has_format = true;
  fourcc.spec.format.dwSize = 32;
  fourcc.spec.format.dwFlags = DDPF_FOURCC;
  fourcc.spec.format.dwFourCC = DdFourCC('Y', 'U', 'Y', '2');
  cases.push_back(fourcc);
  Bad r565{"5:6:5 on the TX/MX class", Offscreen(16, 16)};
  r565.spec.has_format = true;
  r565.spec.format = Rgb(16, 0xF800, 0x7E0, 0x1F);
  cases.push_back(r565);
  for (const Bad& b : cases) {
    std::vector<uint32_t> ids;
    EXPECT_NE(dd.Create(b.spec, &ids).ddRVal, DD_OK) << b.what;
    EXPECT_TRUE(ids.empty()) << b.what;
  }
  EXPECT_TRUE(dd.surfaces().empty());
  EXPECT_EQ(eng::PoolStatistics().live_blocks, before.live_blocks);
}

TEST_F(DdTest, SurfacesOfAnotherProcessOrObjectAreRefused) {
  Start({"default.json", 640, 480, 32, 60});
  eng::DirectDraw& dd = Open();
  second_ = nt::CreateUserProcess("another client");
  other_ = std::make_unique<eng::DirectDraw>(*desk_, second_);
  ASSERT_TRUE(other_->Open());
  std::vector<uint32_t> ids;
  ASSERT_EQ(dd.Create(Offscreen(32, 32), &ids).ddRVal, DD_OK);
  const uint32_t mine = ids[0];
  // Through the runtime the id is not the other object's.
  uint8_t* p = nullptr;
  EXPECT_EQ(other_->Lock(mine, nullptr, 0, &p, nullptr).ddRVal, DDERR_INVALIDPARAMS);
  EXPECT_EQ(other_->Destroy(mine).ddRVal, DDERR_INVALIDPARAMS);
  // The driver refuses the surface record named by the other object, or
  // from the other process.
  DD_SURFACE_LOCAL* lcl = dd.local(mine);
  DD_DESTROYSURFACEDATA des{};
  des.lpDD = other_->global();
  des.lpDDSurface = lcl;
  EXPECT_EQ(dd.surface_callbacks().DestroySurface(&des), DDHAL_DRIVER_HANDLED);
  EXPECT_EQ(des.ddRVal, DDERR_INVALIDPARAMS);
  {
    nt::ProcessScope scope(second_);
    DD_LOCKDATA lk{};
    lk.lpDD = dd.global();
    lk.lpDDSurface = lcl;
    EXPECT_EQ(dd.surface_callbacks().Lock(&lk), DDHAL_DRIVER_HANDLED);
    EXPECT_EQ(lk.ddRVal, DDERR_INVALIDPARAMS);
  }
  // Still the owner's.
  EXPECT_EQ(dd.Lock(mine, nullptr, 0, &p, nullptr).ddRVal, DD_OK);
  EXPECT_EQ(dd.Unlock(mine).ddRVal, DD_OK);
}

// ---- Teardown ----

TEST_F(DdTest, ProcessEndAndCloseLeaveNothing) {
  Start({"default.json", 640, 480, 32, 60});
  const eng::PoolStats before = eng::PoolStatistics();
  const size_t mappings = nt::ProcessMappings(client_).size();
  {
    eng::DirectDraw& dd = Open();
    std::vector<uint32_t> ids;
    ASSERT_EQ(dd.Create(Chain(2), &ids).ddRVal, DD_OK);
    ASSERT_EQ(dd.Create(Offscreen(100, 50), &ids).ddRVal, DD_OK);
    EXPECT_GT(eng::PoolStatistics().live_blocks, before.live_blocks);
    EXPECT_GT(nt::ProcessMappings(client_).size(), mappings);
    uint8_t* p = nullptr;
    ASSERT_EQ(dd.Lock(ids[0], nullptr, 0, &p, nullptr).ddRVal, DD_OK);
  }
  // The process ends with its object open, a surface locked.
  nt::DestroyProcess(client_);
  client_ = nullptr;
  EXPECT_FALSE(dd_->is_open());
  EXPECT_EQ(eng::DirectDrawObjectCount(), 0u);
  EXPECT_EQ(eng::PoolStatistics().live_blocks, before.live_blocks);
  // Everything can be made again afterwards.
  client_ = nt::CreateUserProcess("next client");
  eng::DirectDraw& again = Open();
  std::vector<uint32_t> ids;
  EXPECT_EQ(again.Create(Chain(2), &ids).ddRVal, DD_OK);
  again.Close();
  EXPECT_EQ(eng::PoolStatistics().live_blocks, before.live_blocks);
  EXPECT_EQ(nt::ProcessMappings(client_).size(), mappings);
}

}  // namespace
