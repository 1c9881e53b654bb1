// The downloads that differ by chip: FIFO runs of at most 0x8000 words, DMA
// chunks through a borrowed one-page pool buffer, the PERMEDIA 2 bypass DMA
// (bounded when the chip never finishes), the MX's base register per
// level, and the 300SX that places nothing.
#include "tex_fixture.h"

namespace {

using gltex_test::Level;
using gltex_test::TexFixture;

class TexDl : public TexFixture {
 protected:
  // One 4 KiB buffer in the DMA pool, free for a download to borrow.
  void OnePagePool() {
    page_ = nt::UserAlloc(client_, 4096);
    ASSERT_NE(page_, nullptr);
    bool ok = false;
    const ULONG phys = nt::VirtualToPhysical(client_, page_, &ok);
    ASSERT_TRUE(ok);
    auto* t = static_cast<DMA_BUFFER_TABLE*>(EngAllocMem(FL_ZERO_MEMORY, sizeof(DMA_BUFFER_TABLE), 0x74736554));
    t->cBuffers = 1;
    t->aDesc[0] = DMA_BUFFER_DESC{phys, 0, page_, 4096, 0, 0};
    DMABufferInfo = t;
    rc_.ulTransport = RC_TRANSPORT_DMA;
  }
  size_t Transfers() const { return Dma()->transfers.size(); }
  void* page_ = nullptr;
};

TEST_F(TexDl, FifoRunsCarryALevelLargerThanOneHoldHeader) {
  StartTex("delta_500tx.json");
  const ULONG h = static_cast<ULONG>(Create());
  const Level l{2, 0, 0, 512, 256, TEX_FMT_RGBA};  // 0x20000 words: four runs
  const std::vector<ULONG> texels = Pattern(512 * 256, 9);
  ULONG reply = 0;
  ASSERT_EQ(Download(h, l, texels, &reply), GLS_SUCCESS);
  EXPECT_EQ(Mem(reply, 512 * 256), texels);
  EXPECT_EQ(RenderChip()->texture->words_stored, 512u * 256u);
  // LBWindowBase is back where the context draws.
  EXPECT_EQ(Reg(GLTAG_LB_WINDOW_BASE), 0u);
}

TEST_F(TexDl, DmaChunksThroughABorrowedPageAndGiveItBack) {
  StartTex("delta_500tx.json");
  OnePagePool();
  const ULONG h = static_cast<ULONG>(Create());
  const Level l{2, 0, 0, 64, 64, TEX_FMT_RGBA};  // 4096 words
  const std::vector<ULONG> texels = Pattern(4096, 10);
  const size_t before = Transfers();
  ULONG reply = 0;
  ASSERT_EQ(Download(h, l, texels, &reply), GLS_SUCCESS);
  EXPECT_EQ(Mem(reply, 4096), texels);
  // 1015 words a chunk (the page less its header and the restore list, odd).
  EXPECT_EQ(Transfers() - before, 5u);
  EXPECT_EQ(DMABufferInfo->aDesc[0].ulFlags & DMA_DESC_IN_USE, 0u);
  EXPECT_EQ(DMABufferInfo->aDesc[0].ulOwner, 0u);
  EXPECT_EQ(Reg(GLTAG_LB_WINDOW_BASE), 0u);
}

TEST_F(TexDl, Permedia2BypassDmaCopiesRowsAndIsBoundedWhenStuck) {
  StartTex("permedia2.json");
  OnePagePool();
  const ULONG h = static_cast<ULONG>(Create());
  const Level l{2, 0, 0, 128, 128, TEX_FMT_CI8};  // 16 KiB: four chunks of 32 rows
  const std::vector<ULONG> texels = Pattern(128 * 128 / 4, 11);
  ULONG reply = 0;
  ASSERT_EQ(Download(h, l, texels, &reply), GLS_SUCCESS);
  hw::GlintTextureUnit* unit = RenderChip()->texture.get();
  EXPECT_EQ(unit->bypass_transfers, 4u);
  EXPECT_EQ(Mem(reply, 128 * 128 / 4), texels);
  EXPECT_EQ(RenderChip()->Peek(GLINT_BYPASS_DMA_CONTROL, 4) & 3, 0u);
  // A chip that never clears its busy bits fails the wait instead of hanging.
  unit->bypass_stuck = true;
  const ULONG failures = pdev_->ulGlintWaitFailures;
  const ULONG h2 = static_cast<ULONG>(Create());
  ULONG reply2 = 0;
  Download(h2, l, texels, &reply2);
  EXPECT_GT(pdev_->ulGlintWaitFailures, failures);
  EXPECT_EQ(DMABufferInfo->aDesc[0].ulFlags & DMA_DESC_IN_USE, 0u);
}

TEST_F(TexDl, MxLoadsTheBaseOfEveryResidentLevelOnly) {
  StartTex("default.json");
  const ULONG h = static_cast<ULONG>(Create());
  ULONG addr[4] = {};
  for (ULONG n = 0; n < 4; ++n) {
    const ULONG side = 16u >> n;
    ASSERT_EQ(Download(h, Level{2, 3, n, side, side, TEX_FMT_RGBA}, Pattern(side * side, n), &addr[n]), GLS_SUCCESS);
  }
  // Level 2 as an evicted transient level would leave it: no address.
  GLINT_FindTexture(&rc_, h)->aLevel[2].ulAddress = 0;
  ClearLogs();
  ASSERT_EQ(Bind(h), GLS_SUCCESS);
  EXPECT_EQ(Log({0xA0, 0xA1, 0xA2, 0xA3}),
            (std::vector<glstate_test::Word>{{0xA0, addr[0] * 32}, {0xA1, addr[1] * 32}, {0xA3, addr[3] * 32}}));
}

TEST_F(TexDl, TheSx300PlacesNoLevel) {
  StartTex("sx300.json");
  const ULONG h = static_cast<ULONG>(Create());
  ULONG reply = 7;
  EXPECT_EQ(Download(h, Level{}, Pattern(64, 1), &reply), GLS_TEX_NO_MEMORY);
  EXPECT_EQ(DownloadUser(h, Level{}, nullptr, &reply), GLS_TEX_NO_MEMORY);
  EXPECT_EQ(Bind(h), GLS_TEX_BAD_DIMENSION);  // no level was ever stored
  EXPECT_EQ(Delete(h), GLS_SUCCESS);
}

}  // namespace
