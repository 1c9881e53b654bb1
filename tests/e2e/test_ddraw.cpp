// The DirectDraw services as the engine meets them before DirectDraw is
// built: no DirectDraw hardware reported, empty callback tables of their
// sizes, and the video escapes of the direct-access draw escape declined.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engsim.h"
#include "hw/machine.h"
#include "machines.h"
#include "ntsim.h"
#include "driver_stack.h"

namespace {

class DirectDraw : public DriverStackTest<> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(support::Build(support::MachineDesc("default.json")));
    EnableDesktop(1024, 768, 15, 60);
    client_ = nt::CreateUserProcess("tool");
  }
  void TearDown() override {
    desk_.reset();
    if (client_) nt::DestroyProcess(client_);
    UnloadDrivers();
    EXPECT_EQ(eng::PoolStatistics().live_blocks, 0u);
    hw::ResetMachine();
  }
  template <typename F>
  F Fn(ULONG index) {
    return reinterpret_cast<F>(eng::DriverFunction(driver_, index));
  }

  nt::Process* client_ = nullptr;
};

TEST_F(DirectDraw, NoHardwareIsReportedAndTheCallbackTablesAreEmpty) {
  auto info = Fn<PFN_DrvGetDirectDrawInfo>(INDEX_DrvGetDirectDrawInfo);
  auto enable = Fn<PFN_DrvEnableDirectDraw>(INDEX_DrvEnableDirectDraw);
  auto disable = Fn<PFN_DrvDisableDirectDraw>(INDEX_DrvDisableDirectDraw);
  ASSERT_TRUE(info && enable && disable);
  DD_HALINFO hal;
  std::memset(&hal, 0xCC, sizeof hal);
  DWORD heaps = 7, fourcc = 7;
  ASSERT_TRUE(info(desk_->dhpdev(), &hal, &heaps, nullptr, &fourcc, nullptr));
  EXPECT_EQ(hal.ddCaps.dwCaps, static_cast<DWORD>(DDCAPS_NOHARDWARE));
  EXPECT_EQ(hal.ddCaps.dwCKeyCaps, 0u);
  EXPECT_EQ(hal.ddCaps.ddsCaps.dwCaps, 0u);
  EXPECT_EQ(hal.ddCaps.dwAlignBoundarySrc, 1u);
  EXPECT_EQ(hal.ddCaps.dwAlignSizeDest, static_cast<DWORD>(BMF_16BPP - 2));
  EXPECT_EQ(hal.ddCaps.dwAlignStrideAlign, 8u);
  EXPECT_EQ(hal.vmiData.lDisplayPitch, 2048);
  EXPECT_EQ(heaps, 0u);
  EXPECT_EQ(fourcc, 0u);

  DD_CALLBACKS cb;
  DD_SURFACECALLBACKS scb;
  DD_PALETTECALLBACKS pcb;
  std::memset(&cb, 0xCC, sizeof cb);
  std::memset(&scb, 0xCC, sizeof scb);
  std::memset(&pcb, 0xCC, sizeof pcb);
  ASSERT_TRUE(enable(desk_->dhpdev(), &cb, &scb, &pcb));
  EXPECT_EQ(cb.dwSize, 44u);
  EXPECT_EQ(scb.dwSize, 64u);
  EXPECT_EQ(pcb.dwSize, 16u);
  EXPECT_EQ(cb.dwFlags | scb.dwFlags | pcb.dwFlags, 0u);
  EXPECT_EQ(cb.CreateSurface, nullptr);
  EXPECT_EQ(scb.Blt, nullptr);
  EXPECT_EQ(pcb.SetEntries, nullptr);
  disable(desk_->dhpdev());
}

TEST_F(DirectDraw, VideoEscapesAreDeclinedClearly) {
  auto request = [](ULONG type) {
    const ULONG words[] = {0xEEEE0000, 0, 0, 0x100, 0, 12, type, 0};
    std::vector<uint8_t> b(sizeof words);
    std::memcpy(b.data(), words, sizeof words);
    return b;
  };
  constexpr ULONG kDirectAccess = 0xC03;
  for (ULONG type : {0xEDD00001u, 0xEDD00014u, 0xEDD00016u}) {
    auto in = request(type);
    eng::ClearLastError();
    EXPECT_EQ(desk_->DrawEscape(client_, kDirectAccess, nullptr, in.data(), static_cast<ULONG>(in.size())), 0u);
    EXPECT_EQ(eng::LastError(), static_cast<ULONG>(ERROR_NOT_SUPPORTED)) << std::hex << type;
  }
  // Outside the DirectDraw range the request is nobody's business.
  auto other = request(0xEDD00017);
  eng::ClearLastError();
  EXPECT_EQ(desk_->DrawEscape(client_, kDirectAccess, nullptr, other.data(), static_cast<ULONG>(other.size())), 0u);
  EXPECT_EQ(eng::LastError(), 0u);
}

}  // namespace
