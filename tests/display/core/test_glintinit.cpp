// GLINT engine initialization over the library's records of each board
// kind: the chip class, the choices the set-up makes for the chip (FIFO
// depth, 2-D context, rasterizer mode, block fill, local buffer), the
// partial products of the pitch, the registry switches, and the teardown.
#include "pdev_builder.h"

namespace {

using pdevtest::LibPdev;

struct BoardCase {
  const char* name;
  const char* file;
  ULONG chip_class;
  ULONG fifo_depth;
  ULONG tags;
  ULONG rasterizer;
  ULONG block_fill;  // at 8 bpp
  ULONG lb_width;
};

class ChipClass : public LibPdev, public ::testing::WithParamInterface<BoardCase> {};

TEST_P(ChipClass, InitializationFollowsTheChip) {
  const BoardCase& c = GetParam();
  Open(c.file, {}, 8, 640, 480);
  Init();
  const GlintInfo* gli = pdev_->pGLInfo;
  ASSERT_NE(gli, nullptr);
  EXPECT_EQ(pdev_->flChipClass, c.chip_class) << std::hex << pdev_->flChipClass;
  EXPECT_EQ(gli->ulFifoDepth, c.fifo_depth);
  EXPECT_EQ(gli->c2DTags, c.tags);
  EXPECT_EQ(gli->ulRasterizerMode, c.rasterizer);
  EXPECT_EQ(gli->ulBlockFillSize, c.block_fill);
  EXPECT_EQ(gli->ulLBWidth, c.lb_width);
  EXPECT_EQ(gli->ulWriteMode, 1 + 2 * ((c.block_fill / 16) & 3));
  EXPECT_EQ(gli->flFlags & GLI_SET_UP, GLI_SET_UP);
  // The 2-D context is the loaded one and holds the chip's registers.
  EXPECT_GE(gli->l2DContext, 0);
  EXPECT_EQ(lGlintCurrentContext(0), gli->l2DContext);
  const ULONG *tags = nullptr, *values = nullptr;
  ULONG n = 0;
  ASSERT_TRUE(bGlintContextInfo(0, gli->l2DContext, &tags, &values, &n));
  EXPECT_EQ(n, c.tags);
  // The board status: idle, and the Gamma bit on a Gamma board.
  EXPECT_EQ(GlintBoardStatus[0] & (GBS_IDLE | GBS_GAMMA),
            GBS_IDLE | ((c.chip_class & CC_GAMMA_FIFO) ? GBS_GAMMA : 0u));
  // PCI disconnect is on by default: three entries are kept free.
  EXPECT_EQ(pdev_->ulFifoReserve, 3u);
  // Without the miniport there are no DMA buffers and no queue.
  EXPECT_EQ(pdev_->ul3DCaps & (CAPS3D_DMA_BUFFERS | CAPS3D_DMA_QUEUE), 0u);
  EXPECT_EQ(gli->pInterruptCmdBuf, nullptr);
  // The local-buffer width is told to the OpenGL side.
  EXPECT_EQ(written_["ICDInterface.LBWidth"], c.lb_width);
  EXPECT_EQ(written_["ICDInterface.MaxNumberOfDisplayBuffers"], 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Boards, ChipClass,
    ::testing::Values(BoardCase{"GLINT300SX", "sx300.json", CC_300SX | CC_RGB5XX_RAMDAC, 16, 42, 0xD, 8, 32},
                      BoardCase{"GLINT500TXDelta", "delta_500tx.json", CC_500TX | CC_DELTA | CC_RGB5XX_RAMDAC, 16, 51, 0x4000D,
                                32, 32},
                      BoardCase{"DualGLINT500TX", "dual_500tx.json", CC_500TX | CC_DELTA | CC_DUAL | CC_RGB640, 16, 51,
                                0x4000D, 32, 32},
                      BoardCase{"PermediaDelta", "permedia_delta.json", CC_PERMEDIA | CC_DELTA | CC_RGB5XX_RAMDAC, 16, 49, 0x4000D, 32,
                                16},
                      BoardCase{"Permedia2", "permedia2.json", CC_PERMEDIA2 | CC_DELTA | CC_P2_RAMDAC | CC_RGB5XX_RAMDAC, 258, 59,
                                0x4000D, 32, 16},
                      BoardCase{"Permedia2V", "permedia2v.json", CC_PERMEDIA2 | CC_DELTA, 258, 59, 0x4000D, 32, 16},
                      BoardCase{"GammaMX", "default.json", CC_MX | CC_DELTA | CC_GAMMA_FIFO | CC_RGB5XX_RAMDAC, 33,
                                65, 0x4000D, 32, 32}),
    [](const auto& info) { return std::string(info.param.name); });

// Teardown of the engine state frees the 2-D context and the state block.
TEST_F(LibPdev, DisableFreesTheContextAndTheStateBlock) {
  Open("sx300.json");
  const auto before = eng::PoolStatistics().live_blocks;
  Init();
  EXPECT_GT(eng::PoolStatistics().live_blocks, before);
  const LONG id = pdev_->pGLInfo->l2DContext;
  vDisableGlint(pdev_);
  EXPECT_EQ(pdev_->pGLInfo, nullptr);
  EXPECT_FALSE(bGlintContextInfo(0, id, nullptr, nullptr, nullptr));
  EXPECT_EQ(lGlintCurrentContext(0), -1);
  EXPECT_EQ(eng::PoolStatistics().live_blocks, before);
}

// The set-up on a Gamma board writes every register as a tag/value pair
// through the FIFO window; the window index wraps at 512 dwords.
TEST_F(LibPdev, GammaSetUpGoesThroughTheFifoWindow) {
  const hw::KeepWindowRecord keep;
  Open("default.json");
  hw::GlintChip* mx = RenderChip();
  const hw::u32 before = Core(mx, 0x91);
  Init();
  const hw::WordRing& w = Dma()->fifo_window;
  ASSERT_GE(w.size(), 2u);
  ASSERT_EQ(w.size() % 2, 0u);
  // The frame-buffer write mode went as a pair and reached the chip behind
  // the Gamma.
  bool seen = false;
  for (size_t i = 0; i + 1 < w.size(); i += 2) seen = seen || (w[i] == 0x157 && w[i + 1] == pdev_->pGLInfo->ulWriteMode);
  EXPECT_TRUE(seen);
  EXPECT_NE(before, 728u);
  EXPECT_EQ(Core(mx, 0x91), 728u);  // an MX register only the set-up writes
  // Every Sync of the set-up came back.
  EXPECT_FALSE(bGlintWaitFailed(pdev_));
  EXPECT_EQ(pdev_->pGLInfo->ulFifoIndex, w.size() % GLINT_FIFO_WINDOW_DWORDS);
}

TEST_F(LibPdev, FifoWindowIndexWrapsAt512Dwords) {
  const hw::KeepWindowRecord keep;
  Open("default.json");
  Init();
  pdev_->pGLInfo->ulFifoIndex = 510;
  Dma()->fifo_window.clear();
  vIFifoRegWrite_GL(pdev_, 0x180, 7);
  EXPECT_EQ(pdev_->pGLInfo->ulFifoIndex, 0u);
  vIFifoRegWrite_GL(pdev_, 0x181, 9);
  EXPECT_EQ(pdev_->pGLInfo->ulFifoIndex, 2u);
  EXPECT_EQ(Dma()->fifo_window, (std::deque<hw::u32>{0x180, 7, 0x181, 9}));
}

// A tag with bit 15 is a byte offset: 0x8C00 is the register of tag 0x180.
TEST_F(LibPdev, TagWithOffsetBitIsAByteOffset) {
  Open("sx300.json");
  hw::GlintChip* c = RenderChip();
  vIFifoRegWrite_GL(pdev_, 0x8C00, 0x1234);
  EXPECT_EQ(Core(c, 0x180), 0x1234u);
  vIFifoRegWrite_GL(pdev_, 0x8C02, 0x55);  // rounded down to the register
  EXPECT_EQ(Core(c, 0x180), 0x55u);
  vIFifoRegWrite_GL(pdev_, 0x181, 0x66);
  EXPECT_EQ(Core(c, 0x181), 0x66u);
}

TEST_F(LibPdev, PartialProductsOfThePitch) {
  struct PP {
    ULONG width, c1, c2, c3, padded;
  };
  for (const PP& p : {PP{2048, 6, 6, 0, 2048}, PP{1280, 6, 4, 0, 1280}, PP{1152, 6, 3, 0, 1152},
                      PP{1024, 6, 0, 0, 1024}, PP{800, 5, 4, 1, 800}, PP{640, 5, 3, 0, 640}, PP{1, 1, 0, 0, 32}}) {
    ULONG a = 99, b = 99, c = 99;
    EXPECT_EQ(DeterminePPCode(p.width, &a, &b, &c), p.padded) << p.width;
    EXPECT_EQ(a, p.c1) << p.width;
    EXPECT_EQ(b, p.c2) << p.width;
    EXPECT_EQ(c, p.c3) << p.width;
  }
  // The read-mode word places the codes reduced by the depth shift.
  EXPECT_EQ(ulGlintReadModeOf(1280, 0, FALSE), 6u | 4u << 3);
  EXPECT_EQ(ulGlintReadModeOf(1280 * 4, 2, FALSE), 6u | 4u << 3);
  // MX: four terms summing to the width exactly; the fourth from bit 25.
  EXPECT_EQ(ulGlintReadModeOf(1184, 0, TRUE), 6u | 3u << 3 | 1u << 6);
  EXPECT_EQ(ulGlintReadModeOf(1248, 0, TRUE), 6u | 3u << 3 | 2u << 6 | 1u << 25);
  // A pitch four terms cannot give exactly takes the three-term cover.
  EXPECT_EQ(ulGlintReadModeOf(1000, 0, TRUE), 5u | 4u << 3 | 4u << 6);
}

// The registry switches of the OpenGL side land in the 3-D capability word.
TEST_F(LibPdev, RegistrySwitchesSetTheCapabilityWord) {
  Open("sx300.json");
  registry_["ICDInterface.PFDReduction"] = 0;
  registry_["ICDInterface.VBlankWait"] = 1;
  registry_["ICDInterface.PageFlipping"] = 0;
  registry_["ICDInterface.ExtendedPageFlip"] = 1;
  registry_["OpenGL.DisableFastClear"] = 1;
  registry_["KTX.TavoBufferRegions"] = 1;
  Init();
  const ULONG caps = pdev_->ul3DCaps;
  EXPECT_FALSE(caps & CAPS3D_PFD_REDUCTION);
  EXPECT_TRUE(caps & CAPS3D_VBLANK_WAIT);
  EXPECT_FALSE(caps & CAPS3D_PAGE_FLIPPING);
  EXPECT_EQ(pdev_->ulExtendedPageFlip, 0u);  // only read with page flipping
  EXPECT_FALSE(caps & CAPS3D_FAST_CLEAR_OFF);
  EXPECT_TRUE(caps & CAPS3D_PFD_SUPPORT_GDI);
  EXPECT_TRUE(caps & CAPS3D_KTX_BUFFER_REGIONS);
  EXPECT_TRUE(caps & CAPS3D_KTX_TAVO_REGIONS);  // neither Delta nor Gamma
  EXPECT_TRUE(caps & CAPS3D_KTX_SWAP_HINTS);
}

TEST_F(LibPdev, TwoBoardsIgnorePageFlippingAndTheKtxValues) {
  Open("sx300.json");
  pbs_->ulBoardCount = 2;
  registry_["ICDInterface.PageFlipping"] = 1;
  registry_["ICDInterface.ForceGdiBroadCastingInOglViews"] = 1;
  Init();
  EXPECT_FALSE(pdev_->ul3DCaps & CAPS3D_PAGE_FLIPPING);
  EXPECT_EQ(pdev_->ulExtendedPageFlip, 0u);
  EXPECT_EQ(pbs_->ulForceGdiBroadcast, 0u);
  EXPECT_FALSE(pdev_->ul3DCaps & (CAPS3D_KTX_BUFFER_REGIONS | CAPS3D_KTX_SWAP_HINTS));
}

// The local buffer never claims more than the device's memory.
TEST_F(LibPdev, LocalBufferSizeIsClampedToTheMemory) {
  Open("sx300.json");
  registry_["ICDInterface.LBSize"] = 0xFFFFFFF0;
  Init();
  const HDW* r = bOption(pdev_, GFX_OPT_DEV1_PRESENT) && h_->hdw[1] ? h_->hdw[1] : h_->hdw[0];
  EXPECT_EQ(pdev_->pGLInfo->aulDeviceInfo[GLDI_LB_BYTES], r->mem_size * 1024);
}

// A back screen buffer of the board's size makes a second display buffer,
// unless the registry wants one buffer only.
TEST_F(LibPdev, SecondDisplayBufferFollowsTheBackBuffer) {
  for (ULONG wanted : {2u, 1u}) {
    Open("sx300.json", {}, 8, 640, 480);
    registry_["ICDInterface.NumberOfDisplayBuffers"] = wanted;
    pdev_->sbFront.rclWork = RECTL{0, 0, 640, 480};
    pdev_->hb.sbBack.rcl = RECTL{0, 512, 640, 992};
    Init();
    EXPECT_EQ(written_["ICDInterface.MaxNumberOfDisplayBuffers"], 2u);
    const GlintInfo* gli = pdev_->pGLInfo;
    if (wanted == 2) {
      EXPECT_EQ(gli->flFlags & (GLI_SECOND_BUFFER | GLI_DISPLAY_SELECT), GLI_SECOND_BUFFER | GLI_DISPLAY_SELECT);
      EXPECT_EQ(gli->aulDisplayBufferOffset[0], 0u);
      EXPECT_EQ(gli->aulDisplayBufferOffset[1], 640u * 512u);
      EXPECT_EQ(gli->ulDisplayBufferLineOffset, 512u);
    } else {
      EXPECT_EQ(gli->flFlags & (GLI_SECOND_BUFFER | GLI_DISPLAY_SELECT), 0u);
    }
    TearDown();
    SetUp();
  }
}

TEST_F(LibPdev, ChipOutsideTheFamilyHasNoClass) {
  Open("sx300.json");
  // A board that is not a GLINT board gets no class and no GDI set-up.
  h_->opt = nullptr;
  EXPECT_FALSE(bGLintInit(pdev_));
  EXPECT_EQ(pdev_->flChipClass, 0u);
}

}  // namespace
