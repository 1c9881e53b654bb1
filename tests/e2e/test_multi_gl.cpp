// OpenGL on the multi-board desktop end to end: mtrovad.so over the
// multi-board miniport stand-in on two boards. The end of a client's
// process frees its render context's register context on every board, and
// a window report after the desktop's boards were given up (a mode change)
// touches no board of the old desktop.
#include <gtest/gtest.h>

#include <memory>

#include "client/glclient.h"
#include "driver_stack.h"
#include "engsim.h"
#include "engwnd.h"
#include "hw/machine.h"
#include "machines.h"
#include "mtrovam.h"
#include "ntsim.h"

namespace {

class MultiGl : public DriverStackTest<> {
 protected:
  void SetUp() override {
    hw::ResetMachine();
    ASSERT_TRUE(support::Build(support::MachineDesc("two_boards.json")));
    EnableMultiDesktop(2048, 768, 32, 60);
  }
  void TearDown() override {
    UnloadDrivers();
    for (const auto& f : nt::DriverFaults()) ADD_FAILURE() << f.what << " (code " << std::hex << f.code << ")";
    EXPECT_EQ(eng::PoolStatistics().live_blocks, 0u);
    hw::ResetMachine();
  }
  uint32_t Selected(ULONG board) { return mtrovam::Statistics(multi_).selected[board]; }
};

// Contexts made on a window across the edge hold a register context on
// each board; the process's end frees them all (the pool is as it was
// before the first context) and the engine holds no driver object.
TEST_F(MultiGl, TheEndOfTheProcessFreesEveryBoardsRegisterContext) {
  const uint32_t blocks = eng::PoolStatistics().live_blocks;
  const size_t objects = eng::DriverObjectCount();
  {
    client::GlClient gl(desk_.get(), "client");
    HWND hwnd = eng::CreateWindow(*desk_, RECTL{904, 100, 1224, 340}, {}, gl.process());
    ASSERT_NE(hwnd, nullptr);
    ASSERT_EQ(eng::SetPixelFormat(*desk_, hwnd, 1), TRUE);
    const uint32_t before = eng::PoolStatistics().live_blocks;
    for (int i = 0; i < 3; ++i) {
      const client::CreateContextReply r = gl.CreateContext(hwnd);
      ASSERT_EQ(r.status, 1);
      ASSERT_EQ(gl.SetContext(hwnd, r.handle).status, 1);
    }
    EXPECT_GT(eng::PoolStatistics().live_blocks, before);
    EXPECT_EQ(eng::DriverObjectCount(), objects + 3);
    gl.Exit();
  }
  EXPECT_EQ(eng::DriverObjectCount(), objects);
  EXPECT_EQ(eng::PoolStatistics().live_blocks, blocks);
  // Board 0 is selected again.
  EXPECT_EQ(mtrovam::Statistics(multi_).current, 0u);
}

// The board set a window report names lives until the window tracking is
// handed to no PDEV: after a mode change gives the desktop new boards, a
// report of a window of the old desktop selects no board.
TEST_F(MultiGl, AWindowReportAfterAModeChangeTouchesNoBoardOfTheOldDesktop) {
  client::GlClient gl(desk_.get(), "client");
  HWND hwnd = eng::CreateWindow(*desk_, RECTL{904, 100, 1224, 340}, {}, gl.process());
  ASSERT_NE(hwnd, nullptr);
  ASSERT_EQ(eng::SetPixelFormat(*desk_, hwnd, 1), TRUE);
  // A move is replayed on both boards (and the surface report goes to the
  // boards of the last report).
  uint32_t board1 = Selected(1);
  ASSERT_TRUE(eng::MoveWindow(hwnd, RECTL{964, 120, 1284, 360}));
  EXPECT_GT(Selected(1), board1);
  ASSERT_TRUE(desk_->ResetPDEV(eng::MakeDevMode(2048, 768, 32, 60)));
  board1 = Selected(1);
  ASSERT_TRUE(eng::MoveWindow(hwnd, RECTL{904, 100, 1224, 340}));
  EXPECT_EQ(Selected(1), board1);
  gl.Exit();
}

}  // namespace
