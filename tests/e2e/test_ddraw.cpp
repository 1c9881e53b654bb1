// The video escapes of the direct-access draw escape, declined while they
// are not built. (What DirectDraw reports and does: test_ddraw_surfaces.)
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
