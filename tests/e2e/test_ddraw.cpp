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

// Requests of 12 bytes through the draw escape: the no-operation is not
// done without an error, a test of no flag and a reserved request of the
// wrong size are bad parameters, and a type outside the range is a bad
// command.
TEST_F(DirectDraw, VideoEscapesOfTwelveBytes) {
  auto request = [](ULONG type) {
    const ULONG words[] = {0xEEEE0000, 0, 0, 0x100, 0, 12, type, 0};
    std::vector<uint8_t> b(sizeof words);
    std::memcpy(b.data(), words, sizeof words);
    return b;
  };
  constexpr ULONG kDirectAccess = 0xC03;
  struct Case {
    ULONG type, result, error;
  };
  for (const Case c : {Case{0xEDD00001u, 0, 0}, Case{0xEDD00014u, 0xFFFFFFFFu, ERROR_INVALID_PARAMETER},
                       Case{0xEDD00016u, 0xFFFFFFFFu, ERROR_INVALID_PARAMETER},
                       Case{0xEDD00017u, 0, ERROR_BAD_COMMAND}}) {
    auto in = request(c.type);
    eng::ClearLastError();
    EXPECT_EQ(desk_->DrawEscape(client_, kDirectAccess, nullptr, in.data(), static_cast<ULONG>(in.size())), c.result)
        << std::hex << c.type;
    EXPECT_EQ(eng::LastError(), c.error) << std::hex << c.type;
  }
}

}  // namespace
