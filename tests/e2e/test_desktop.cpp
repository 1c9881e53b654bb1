// The display driver on the default machine through the graphics-engine
// stand-in: enable and disable in the engine's order, the mode list, mode
// matching, assert off and on, a mode change, the palette sent to the
// miniport, the cleared screen, and a teardown that leaves nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "engsim.h"
#include "hw/machine.h"
#include "machines.h"
#include "ntsim.h"
#include "tavoif.h"
#include "driver_stack.h"

namespace {

class Desktop : public DriverStackTest<> {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(hw::LoadMachineFile(support::MachinePath("default.json"), &error)) << error;
    LoadDrivers();
    // What the miniport's start mapped stays; the desktop must add nothing.
    mappings_ = nt::ProcessMappings(nt::SystemProcess()).size();
  }
  void TearDown() override {
    UnloadDrivers();
    for (const auto& f : nt::DriverFaults()) ADD_FAILURE() << f.what << " (code " << std::hex << f.code << ")";
    hw::ResetMachine();
  }
  // Nothing of the desktop is left: pool, surfaces, palettes, clip
  // objects, mappings.
  void ExpectNothingLeft() {
    EXPECT_EQ(eng::PoolStatistics().live_blocks, 0u);
    EXPECT_EQ(eng::PoolStatistics().bad_frees, 0u);
    EXPECT_TRUE(eng::Surfaces().empty());
    EXPECT_TRUE(eng::Palettes().empty());
    EXPECT_EQ(eng::LiveClipObjects(), 0u);
    EXPECT_EQ(nt::ProcessMappings(nt::SystemProcess()).size(), mappings_);
  }
  size_t Count(ULONG code) {
    const auto& log = eng::RequestLog();
    return static_cast<size_t>(std::count_if(log.begin(), log.end(), [&](const eng::Request& r) { return r.code == code; }));
  }

  size_t mappings_ = 0;
};

TEST_F(Desktop, EnablesAt8BitsWithThePaletteAndAClearScreenAndLeavesNothing) {
  {
    eng::Desktop desk(driver_, h_);
    ASSERT_TRUE(desk.Enable(eng::MakeDevMode(1024, 768, 8, 60)));
    const GDIINFO& gi = desk.gdiinfo();
    EXPECT_EQ(gi.ulVersion, 0x4035u);
    EXPECT_EQ(gi.ulHorzRes, 1024u);
    EXPECT_EQ(gi.ulVertRes, 768u);
    EXPECT_EQ(gi.cBitsPixel, 8u);
    EXPECT_EQ(gi.ulNumColors, 20u);
    EXPECT_EQ(gi.ulNumPalReg, 256u);
    EXPECT_EQ(gi.ulHTOutputFormat, 4u);
    EXPECT_EQ(gi.ulVRefresh, 60u);
    EXPECT_EQ(gi.ulAspectXY, 51u);
    // The logical pixels of the DEVMODE the engine handed down.
    EXPECT_EQ(gi.ulLogPixelsX, 96u);
    EXPECT_EQ(gi.ulLogPixelsY, 96u);
    EXPECT_EQ(desk.devinfo().iDitherFormat, static_cast<ULONG>(BMF_8BPP));
    EXPECT_EQ(desk.devinfo().flGraphicsCaps, 0x450Cu | GCAPS_PALMANAGED | GCAPS_COLOR_DITHER);
    ASSERT_NE(desk.devinfo().hpalDefault, nullptr);
    SURFOBJ* so = desk.primary();
    ASSERT_NE(so, nullptr);
    EXPECT_EQ(so->sizlBitmap.cx, 1024);
    EXPECT_EQ(so->iBitmapFormat, static_cast<ULONG>(BMF_8BPP));
    // The six hatch bitmaps handed to the engine: 8 by 8 monochrome over
    // the standard patterns (the cross: a full fourth row, column 4 set).
    ASSERT_EQ(desk.patterns().size(), static_cast<size_t>(HS_DDI_MAX));
    for (HSURF h : desk.patterns()) {
      const SURFOBJ* pat = eng::PeekSurface(h);
      ASSERT_NE(pat, nullptr);
      EXPECT_EQ(pat->iBitmapFormat, static_cast<ULONG>(BMF_1BPP));
      EXPECT_EQ(pat->sizlBitmap.cx, 8);
      EXPECT_EQ(pat->sizlBitmap.cy, 8);
    }
    const SURFOBJ* cross = eng::PeekSurface(desk.patterns()[4]);
    ASSERT_NE(cross, nullptr);
    const auto* bits = static_cast<const uint8_t*>(cross->pvScan0);
    for (LONG row = 0; row < 8; ++row) EXPECT_EQ(bits[row * cross->lDelta], row == 3 ? 0xFF : 0x08) << row;
    // Beside them, the desktop surface and board 0's front screen buffer,
    // both over the visible screen with the driver's hooks.
    auto surfaces = eng::Surfaces();
    std::erase_if(surfaces, [&](const eng::SurfaceInfo& s) {
      return std::find(desk.patterns().begin(), desk.patterns().end(), s.hsurf) != desk.patterns().end();
    });
    ASSERT_EQ(surfaces.size(), 2u);
    for (const eng::SurfaceInfo& s : surfaces) {
      EXPECT_EQ(s.kind, eng::SurfaceKind::DeviceSurface);
      EXPECT_EQ(s.hooks, 0x57Bu);
      EXPECT_EQ(s.associated, desk.hdev());
      EXPECT_EQ(s.so.sizlBitmap.cx, 1024);
      EXPECT_EQ(s.so.sizlBitmap.cy, 768);
    }
    // The colour registers went as one 1032-byte request.
    bool clut = false;
    for (const eng::Request& r : eng::RequestLog())
      clut |= r.code == IOCTL_VIDEO_SET_COLOR_REGISTERS && r.in_len == 1032 && r.status == NO_ERROR;
    EXPECT_TRUE(clut);
    // The screen is cleared through the aperture.
    ASSERT_NE(so->pvScan0, nullptr);
    const auto* fb = static_cast<const uint8_t*>(so->pvScan0);
    EXPECT_EQ(fb[0], 0);
    EXPECT_EQ(fb[767 * so->lDelta + 1023], 0);
    // The palette the engine sets reaches the miniport; out-of-range
    // requests are refused before anything is sent.
    std::vector<ULONG> entries(256, 0x00FF8040);
    const size_t sent = Count(IOCTL_VIDEO_SET_COLOR_REGISTERS);
    EXPECT_TRUE(desk.SetPalette(entries, 0, 256));
    EXPECT_FALSE(desk.SetPalette(entries, 255, 2));
    EXPECT_FALSE(desk.SetPalette(entries, 0, 257));
    EXPECT_EQ(Count(IOCTL_VIDEO_SET_COLOR_REGISTERS), sent + 1);
    eng::SetPaletteReadLimit(10);
    EXPECT_FALSE(desk.SetPalette(entries, 0, 256));  // a short read is a failure
    eng::SetPaletteReadLimit(~0u);
  }
  ExpectNothingLeft();
}

TEST_F(Desktop, ModeListMatchesTheMiniportsAndEveryDepthEnables) {
  std::vector<DEVMODEW> modes;
  {
    eng::Desktop desk(driver_, h_);
    modes = desk.GetModes();
  }
  ASSERT_FALSE(modes.empty());
  VIDEO_NUM_MODES n{};
  DWORD got = 0;
  ASSERT_EQ(EngDeviceIoControl(h_, IOCTL_VIDEO_QUERY_NUM_AVAIL_MODES, nullptr, 0, &n, sizeof n, &got), 0u);
  EXPECT_LE(modes.size(), n.NumModes);
  std::vector<ULONG> depths;
  for (const DEVMODEW& d : modes) {
    EXPECT_EQ(d.dmSize, sizeof(DEVMODEW));
    EXPECT_EQ(d.dmFields, 0x7C0000u);
    EXPECT_EQ(d.dmDeviceName[0], 'T');
    if (std::find(depths.begin(), depths.end(), d.dmBitsPerPel) == depths.end()) depths.push_back(d.dmBitsPerPel);
  }
  for (ULONG bpp : depths) {
    auto it = std::find_if(modes.begin(), modes.end(), [&](const DEVMODEW& d) { return d.dmBitsPerPel == bpp; });
    eng::Desktop desk(driver_, h_);
    EXPECT_TRUE(desk.Enable(*it)) << bpp;
    EXPECT_EQ(desk.gdiinfo().cBitsPixel, bpp);
  }
  ExpectNothingLeft();
}

TEST_F(Desktop, ModeMatchingDefaultAnyFrequencyAndRefusals) {
  {
    eng::Desktop desk(driver_, h_);
    DEVMODEW all_zero = eng::MakeDevMode(0, 0, 0, 0);
    ASSERT_TRUE(desk.Enable(all_zero));  // the first mode of the list
    EXPECT_GT(desk.gdiinfo().ulHorzRes, 0u);
  }
  {
    eng::Desktop desk(driver_, h_);
    EXPECT_TRUE(desk.Enable(eng::MakeDevMode(1024, 768, 8, 1)));  // any frequency
  }
  {
    eng::Desktop desk(driver_, h_);
    EXPECT_FALSE(desk.Enable(eng::MakeDevMode(1023, 768, 8, 60)));
  }
  ExpectNothingLeft();
}

TEST_F(Desktop, AssertModeOffResetsTheDeviceAndOnSetsTheModeAgain) {
  {
    eng::Desktop desk(driver_, h_);
    ASSERT_TRUE(desk.Enable(eng::MakeDevMode(1024, 768, 8, 60)));
    eng::ClearRequestLog();
    EXPECT_TRUE(desk.AssertMode(false));
    EXPECT_TRUE(desk.AssertMode(false));  // once only
    EXPECT_EQ(Count(IOCTL_VIDEO_RESET_DEVICE), 1u);
    EXPECT_TRUE(desk.AssertMode(true));
    EXPECT_TRUE(desk.AssertMode(true));
    EXPECT_EQ(Count(IOCTL_VIDEO_SET_CURRENT_MODE), 1u);
    EXPECT_EQ(Count(IOCTL_VIDEO_SET_COLOR_REGISTERS), 1u);
    // A mode change to another depth of the list.
    auto modes = desk.GetModes();
    auto other = std::find_if(modes.begin(), modes.end(), [](const DEVMODEW& d) { return d.dmBitsPerPel == 32; });
    ASSERT_NE(other, modes.end());
    ASSERT_TRUE(desk.ResetPDEV(*other));
    EXPECT_EQ(desk.gdiinfo().ulHorzRes, other->dmPelsWidth);
    EXPECT_EQ(desk.gdiinfo().ulNumColors, static_cast<ULONG>(-1));
    EXPECT_EQ(desk.primary()->iBitmapFormat, static_cast<ULONG>(BMF_32BPP));
    EXPECT_EQ(desk.devinfo().iDitherFormat, static_cast<ULONG>(BMF_32BPP));
  }
  ExpectNothingLeft();
}

// Device bitmaps through the engine: made in video memory, moved into DIBs
// with their pixels when the desktop is asserted off, still there after it
// comes back, and gone with the surface.
TEST_F(Desktop, AssertModeMovesDeviceBitmapsToDibsWithTheirPixels) {
  {
    eng::Desktop desk(driver_, h_);
    ASSERT_TRUE(desk.Enable(eng::MakeDevMode(1024, 768, 8, 60)));
    const auto* fb = static_cast<const uint8_t*>(desk.primary()->pvScan0);
    const size_t fb_bytes = static_cast<size_t>(desk.primary()->lDelta) * 4096;
    auto in_video = [&](HBITMAP h) {
      const auto* p = static_cast<const uint8_t*>(eng::PeekSurface(h)->pvScan0);
      return p >= fb && p < fb + fb_bytes;
    };
    auto fill = [](HBITMAP h, uint8_t seed) {
      SURFOBJ* so = eng::PeekSurface(h);
      for (LONG y = 0; y < so->sizlBitmap.cy; ++y)
        for (LONG x = 0; x < so->sizlBitmap.cx; ++x)
          static_cast<uint8_t*>(so->pvScan0)[y * so->lDelta + x] = static_cast<uint8_t>(seed + x + 5 * y);
    };
    auto intact = [](HBITMAP h, uint8_t seed) {
      SURFOBJ* so = eng::PeekSurface(h);
      for (LONG y = 0; y < so->sizlBitmap.cy; ++y)
        for (LONG x = 0; x < so->sizlBitmap.cx; ++x)
          if (static_cast<uint8_t*>(so->pvScan0)[y * so->lDelta + x] != static_cast<uint8_t>(seed + x + 5 * y))
            return false;
      return true;
    };
    HBITMAP a = desk.CreateBitmap(200, 100, BMF_8BPP), b = desk.CreateBitmap(64, 300, BMF_8BPP);
    HBITMAP small = desk.CreateBitmap(8, 8, BMF_8BPP);  // the engine keeps this one
    ASSERT_TRUE(a && b && small);
    EXPECT_EQ(eng::PeekSurface(a)->iType, STYPE_DEVBITMAP);
    EXPECT_EQ(eng::PeekSurface(small)->iType, STYPE_BITMAP);
    EXPECT_TRUE(in_video(a));
    EXPECT_TRUE(in_video(b));
    EXPECT_EQ(eng::PeekSurface(a)->lDelta, desk.primary()->lDelta);
    fill(a, 1);
    fill(b, 77);
    const size_t surfaces = eng::Surfaces().size();
    ASSERT_TRUE(desk.AssertMode(false));
    // Each device bitmap now lives in a DIB of its own.
    EXPECT_EQ(eng::Surfaces().size(), surfaces + 2);
    EXPECT_FALSE(in_video(a));
    EXPECT_FALSE(in_video(b));
    EXPECT_TRUE(intact(a, 1));
    EXPECT_TRUE(intact(b, 77));
    // No device bitmap while the desktop is off.
    EXPECT_EQ(eng::PeekSurface(desk.CreateBitmap(100, 100, BMF_8BPP))->iType, STYPE_BITMAP);
    ASSERT_TRUE(desk.AssertMode(true));
    EXPECT_TRUE(intact(a, 1));
    EXPECT_TRUE(intact(b, 77));
    // The screen stays the driver's: a new device bitmap goes to video
    // memory again, and deleting the moved ones frees their DIBs.
    HBITMAP c = desk.CreateBitmap(128, 64, BMF_8BPP);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(in_video(c));
    EXPECT_TRUE(desk.DeleteBitmap(a));
    EXPECT_EQ(eng::PeekSurface(a), nullptr);
  }
  ExpectNothingLeft();
}

TEST_F(Desktop, EnableFailsCleanlyAtEveryPoolFailure) {
  // Each pool allocation of the enable in turn fails; every failure leaves
  // nothing behind.
  for (uint32_t n = 1; n < 64; ++n) {
    hw::FaultPoint& f = eng::Fault(eng::EngFault::Pool);
    f.fail_at = {f.calls + n};
    bool ok;
    {
      eng::Desktop desk(driver_, h_);
      ok = desk.Enable(eng::MakeDevMode(1024, 768, 8, 60));
    }
    f.fail_at.clear();
    SCOPED_TRACE("allocation " + std::to_string(n));
    ExpectNothingLeft();
    if (ok) break;  // past the last allocation
  }
}

TEST_F(Desktop, EnableFailsCleanlyAtEveryFailedRequest) {
  // Each device request of the enable in turn fails (the others reach the
  // miniport); every failure leaves nothing behind, no view of an aperture
  // either.
  ULONG calls = 0, fail_at = 0;
  bool armed = false;
  HANDLE proxy = eng::CreateResponderDevice(
      [&](ULONG code, const void* in, ULONG in_len, void* out, ULONG out_len, ULONG* ret) -> ULONG {
        if (armed && ++calls == fail_at) return ERROR_INVALID_PARAMETER;
        DWORD got = 0;
        const DWORD st = EngDeviceIoControl(h_, code, const_cast<void*>(in), in_len, out, out_len, &got);
        *ret = got;
        return st;
      });
  for (fail_at = 1;; ++fail_at) {
    ASSERT_LT(fail_at, 2000u);
    calls = 0;
    armed = true;
    bool past_the_last;
    {
      eng::Desktop desk(driver_, proxy);
      desk.Enable(eng::MakeDevMode(640, 480, 8, 60));
      past_the_last = calls < fail_at;
      armed = false;  // nothing of the disable fails
    }
    SCOPED_TRACE("request " + std::to_string(fail_at));
    ExpectNothingLeft();
    if (past_the_last) break;
  }
  eng::DeleteResponderDevice(proxy);
}

TEST_F(Desktop, SurfacesGoEvenWhenTheEngineRefusesToReleaseTheirHooks) {
  {
    eng::Desktop desk(driver_, h_);
    ASSERT_TRUE(desk.Enable(eng::MakeDevMode(640, 480, 8, 60)));
    hw::FaultPoint& f = eng::Fault(eng::EngFault::Associate);
    f.fail_from = f.calls + 1;
    desk.Disable();
    f.fail_from = 0;
  }
  ExpectNothingLeft();
}

TEST_F(Desktop, TheEntryPointTableKeepsItsRowOrder) {
  const std::vector<ULONG> order = {0,  1,  2,  3,  4,  5,  30, 29, 13, 22, 19, 18, 20, 23, 41, 14,
                                    31, 15, 17, 12, 10, 11, 55, 54, 56, 24, 59, 60, 61, 25, 7};
  std::vector<ULONG> rows;
  for (const auto& r : eng::DriverTable(driver_)) rows.push_back(r.first);
  EXPECT_EQ(rows, order);
  EXPECT_EQ(eng::DriverEnableData(driver_).c, order.size());
}

TEST_F(Desktop, ShortEngineBuffersAndBadBoardCountsFailBeforeAnyRequest) {
  auto enable = reinterpret_cast<PFN_DrvEnablePDEV>(eng::DriverFunction(driver_, INDEX_DrvEnablePDEV));
  DEVMODEW dm = eng::MakeDevMode(1024, 768, 8, 60);
  GDIINFO gi{};
  DEVINFO di{};
  HSURF pats[HS_DDI_MAX] = {};
  eng::ClearRequestLog();
  EXPECT_EQ(enable(&dm, nullptr, HS_DDI_MAX, pats, 0x107, reinterpret_cast<ULONG*>(&gi), sizeof di, &di, nullptr,
                   nullptr, h_),
            nullptr);
  EXPECT_EQ(enable(&dm, nullptr, HS_DDI_MAX, pats, sizeof gi, reinterpret_cast<ULONG*>(&gi), 0x127, &di, nullptr,
                   nullptr, h_),
            nullptr);
  EXPECT_TRUE(eng::RequestLog().empty());
  for (ULONG boards : {0ul, 17ul}) {
    HANDLE fake = eng::CreateResponderDevice([&](ULONG code, const void*, ULONG, void* out, ULONG len, ULONG* ret) {
      if (code != IOCTL_VIDEO_TAVO_QUERY_NUM_AVAIL_BOARDS || len != 4) return static_cast<ULONG>(ERROR_INVALID_PARAMETER);
      std::memcpy(out, &boards, 4);
      *ret = 4;
      return 0ul;
    });
    EXPECT_EQ(enable(&dm, nullptr, HS_DDI_MAX, pats, sizeof gi, reinterpret_cast<ULONG*>(&gi), sizeof di, &di, nullptr,
                     nullptr, fake),
              nullptr);
    eng::DeleteResponderDevice(fake);
  }
  ExpectNothingLeft();
}

}  // namespace
