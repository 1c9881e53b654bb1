// The GLINT engine of the display driver on the default machine, through
// the graphics-engine stand-in: what the set-up leaves in the PDEV, the
// register traffic of the Sync and of the 2-D context as the chip model
// records it, the DMA buffers and the interrupt block from the miniport,
// assert off and on, a mode change, and a teardown that leaves nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <vector>

#include "engsim.h"
#include "hw/glint.h"
#include "hw/glint_dma.h"
#include "hw/machine.h"
#include "machines.h"
#include "ntsim.h"
#include "trovad.h"
#include "driver_stack.h"

namespace {

class GlintEngine : public DriverStackTest<> {
 protected:
  void SetUp() override { hw::ResetMachine(); }
  void TearDown() override {
    UnloadDrivers();
    for (const auto& f : nt::DriverFaults()) ADD_FAILURE() << f.what << " (code " << std::hex << f.code << ")";
    hw::ResetMachine();
  }
  void Boot(bool interrupts) {
    hw::MachineDesc d = support::MachineDesc("default.json");
    if (interrupts) d.registry.push_back(support::InterruptsOn());
    ASSERT_TRUE(support::Build(d));
    LoadDrivers();
  }
  static hw::GlintDmaModel* Dma() { return hw::GlintDma(hw::M().Glint()); }
  static size_t Count(ULONG code) {
    const auto& log = eng::RequestLog();
    return static_cast<size_t>(
        std::count_if(log.begin(), log.end(), [&](const eng::Request& r) { return r.code == code; }));
  }
  // Whether the recorded FIFO-window words hold this run of words.
  static bool Holds(const std::vector<hw::u32>& run) {
    const hw::WordRing& w = Dma()->fifo_window;
    return std::search(w.begin(), w.end(), run.begin(), run.end()) != w.end();
  }

};

TEST_F(GlintEngine, SurfaceEnableSetsUpTheEngineAndTeardownLeavesNothing) {
  const hw::KeepWindowRecord keep;
  Boot(true);
  {
    eng::Desktop desk(driver_, h_);
    ASSERT_TRUE(desk.Enable(eng::MakeDevMode(1024, 768, 8, 60)));
    const auto* p = static_cast<const PDEV*>(desk.dhpdev());
    EXPECT_EQ(p->flChipClass & (CC_MX | CC_GAMMA_FIFO), CC_MX | CC_GAMMA_FIFO);
    ASSERT_NE(p->pGLInfo, nullptr);
    EXPECT_EQ(p->pGLInfo->ulFifoDepth, 33u);
    EXPECT_GE(p->pGLInfo->l2DContext, 0);
    EXPECT_EQ(p->lVxrlibContext, -1);
    ASSERT_NE(p->pulBoardStatus, nullptr);
    EXPECT_TRUE(*p->pulBoardStatus & GBS_GAMMA);
    // The miniport's buffers and interrupt block are the driver's now.
    EXPECT_TRUE(p->ul3DCaps & CAPS3D_DMA_BUFFERS);
    EXPECT_TRUE(p->ul3DCaps & CAPS3D_DMA_QUEUE);
    EXPECT_GT(p->cDmaBuffers, 0u);
    EXPECT_NE(p->pGLInfo->pInterruptCmdBuf, nullptr);
    EXPECT_EQ(Count(IOCTL_VIDEO_TAVO_QUERY_DMA_BUFFERS), 1u);
    EXPECT_EQ(Count(IOCTL_VIDEO_TAVO_MAP_INTERRUPT_CMD_BUF), 1u);
    // The GDI stream is the FIFO window, and the write-mask probe's full
    // sync went through it as tag/value pairs.
    EXPECT_NE(p->GdiDma.pulStart, nullptr);
    EXPECT_EQ(p->GdiDma.bActive, 0u);
    EXPECT_TRUE(Holds({GLTAG_FILTER_MODE, GLINT_FILTER_SYNC, GLTAG_SYNC, 0, GLTAG_FILTER_MODE, 0}));
    // The screen clear ran with every plane writable, then the GDI mask.
    EXPECT_TRUE(Holds({GLTAG_FB_HW_WRITE_MASK, 0xFFFFFFFF}));
  }
  EXPECT_EQ(eng::PoolStatistics().live_blocks, 0u);
  EXPECT_EQ(eng::PoolStatistics().bad_frees, 0u);
  EXPECT_TRUE(eng::Surfaces().empty());
}

// The default board's desktop tells the OpenGL side that two display
// buffers are possible: the second is the back buffer below the screen, and
// the Gamma's FIFO is as deep as the driver counts on.
TEST_F(GlintEngine, TheSecondDisplayBufferTheDesktopReportsIsTheBackBuffer) {
  Boot(false);
  eng::Desktop desk(driver_, h_);
  ASSERT_TRUE(desk.Enable(eng::MakeDevMode(1024, 768, 8, 60)));
  const auto* p = static_cast<const PDEV*>(desk.dhpdev());
  const GlintInfo* gli = p->pGLInfo;
  ASSERT_NE(gli, nullptr);
  const auto max = nt::RegistryGet(nt::ServiceKeyPath("trovam") + "\\ICDInterface.MaxNumberOfDisplayBuffers");
  ASSERT_TRUE(max);
  EXPECT_EQ(max->Dword(), 2u);
  EXPECT_TRUE(p->ul3DCaps & CAPS3D_PAGE_FLIPPING);
  const RECTL& back = p->hb.sbBack.rcl;
  ASSERT_GE(back.top, 768);
  EXPECT_EQ(gli->aulDisplayBufferOffset[0], 0u);
  EXPECT_EQ(gli->aulDisplayBufferOffset[1], static_cast<ULONG>(1024 * back.top + back.left));
  EXPECT_EQ(hw::GlintModel(hw::M().Glint())->ChipAt(0)->fifo_space, gli->ulFifoDepth);
}

// Assert off leaves no register context loaded; assert on loads the 2-D
// context again: behind the sync that drains the engine first, its
// registers go to the chip in the order of its list.
TEST_F(GlintEngine, AssertModeUnloadsAndReloadsThe2DContext) {
  const hw::KeepWindowRecord keep;
  Boot(false);
  eng::Desktop desk(driver_, h_);
  ASSERT_TRUE(desk.Enable(eng::MakeDevMode(1024, 768, 8, 60)));
  const auto* p = static_cast<const PDEV*>(desk.dhpdev());
  const GlintInfo* gli = p->pGLInfo;
  ASSERT_NE(gli, nullptr);
  // The PDEV's words point at its board's entries of the per-board ids.
  ASSERT_NE(p->plCurrentContext, nullptr);
  ASSERT_NE(p->plCurrentGammaContext, nullptr);
  EXPECT_EQ(*p->plCurrentContext, gli->l2DContext);
  EXPECT_EQ(*p->plCurrentGammaContext, -1);
  ASSERT_TRUE(desk.AssertMode(false));
  EXPECT_EQ(p->pvCurrentContext, nullptr);
  EXPECT_EQ(*p->plCurrentContext, -1);
  Dma()->fifo_window.clear();
  ASSERT_TRUE(desk.AssertMode(true));
  EXPECT_NE(p->pvCurrentContext, nullptr);
  EXPECT_EQ(*p->plCurrentContext, gli->l2DContext);
  const hw::WordRing& w = Dma()->fifo_window;
  size_t start = 0;
  while (start + 1 < w.size() && w[start] != gli->pul2DTags[0]) start += 2;
  ASSERT_GE(w.size(), start + 2 * gli->c2DTags);
  for (size_t i = 0; i < start; i += 2)
    EXPECT_TRUE(w[i] == GLTAG_FILTER_MODE || w[i] == GLTAG_SYNC || w[i] == GLTAG_MX_CONTEXT_RESET) << w[i];
  for (ULONG i = 0; i < gli->c2DTags; ++i) EXPECT_EQ(w[start + 2 * i], gli->pul2DTags[i]) << i;
  desk.Disable();
  EXPECT_EQ(eng::PoolStatistics().live_blocks, 0u);
}

// A mode change builds the new PDEV while the old one lives: the DMA
// buffer table and the interrupt block are not fetched again (the new PDEV
// goes without the queue), and the last PDEV takes the table along.
TEST_F(GlintEngine, ModeChangeKeepsTheBufferTable) {
  Boot(true);
  {
    eng::Desktop desk(driver_, h_);
    ASSERT_TRUE(desk.Enable(eng::MakeDevMode(1024, 768, 8, 60)));
    auto modes = desk.GetModes();
    auto other = std::find_if(modes.begin(), modes.end(), [](const DEVMODEW& d) { return d.dmBitsPerPel == 32; });
    ASSERT_NE(other, modes.end());
    ASSERT_TRUE(desk.ResetPDEV(*other));
    EXPECT_EQ(Count(IOCTL_VIDEO_TAVO_QUERY_NUM_DMA_BUFFERS), 1u);
    EXPECT_EQ(Count(IOCTL_VIDEO_TAVO_QUERY_DMA_BUFFERS), 1u);
    const auto* p = static_cast<const PDEV*>(desk.dhpdev());
    ASSERT_NE(p->pGLInfo, nullptr);
    EXPECT_EQ(Count(IOCTL_VIDEO_TAVO_MAP_INTERRUPT_CMD_BUF), 1u);
    EXPECT_EQ(p->pGLInfo->pInterruptCmdBuf, nullptr);
  }
  EXPECT_EQ(eng::PoolStatistics().live_blocks, 0u);
}

}  // namespace
