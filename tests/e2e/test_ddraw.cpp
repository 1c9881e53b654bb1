// The video escapes of the direct-access draw escape in requests of 12
// bytes (the others: test_ddraw_video; what DirectDraw reports and does:
// test_ddraw_surfaces).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engsim.h"
#include "hw/machine.h"
#include "machines.h"
#include "ntsim.h"
#include "driver_stack.h"
#include "trovadif.h"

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

// Requests of 12 bytes through the draw escape: the no-operation is not
// done without an error, a test of no flag and a reserved request of the
// wrong size are bad parameters, and a type outside the range is a bad
// command.
TEST_F(DirectDraw, VideoEscapesOfTwelveBytes) {
  auto request = [](ULONG type) {
    const ULONG words[] = {DIRECT_MAGIC, 0, 0, DIRECT_TAG, 0, 12, type, 0};
    std::vector<uint8_t> b(sizeof words);
    std::memcpy(b.data(), words, sizeof words);
    return b;
  };
  constexpr ULONG kDirectAccess = ESC_DIRECT_ACCESS;
  struct Case {
    ULONG type, result, error;
  };
  for (const Case c : {Case{DDVIDEO_NOP, 0, 0}, Case{DDVIDEO_TEST_FLAGS, 0xFFFFFFFFu, ERROR_INVALID_PARAMETER},
                       Case{DDVIDEO_RESERVED_16, 0xFFFFFFFFu, ERROR_INVALID_PARAMETER},
                       Case{0xEDD00017u, 0, ERROR_BAD_COMMAND}}) {
    auto in = request(c.type);
    eng::ClearLastError();
    EXPECT_EQ(desk_->DrawEscape(client_, kDirectAccess, nullptr, in.data(), static_cast<ULONG>(in.size())), c.result)
        << std::hex << c.type;
    EXPECT_EQ(eng::LastError(), c.error) << std::hex << c.type;
  }
}

}  // namespace
