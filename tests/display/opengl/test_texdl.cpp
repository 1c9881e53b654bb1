// The downloads that differ by chip: FIFO runs of at most 0x8000 words, DMA
// chunks through a borrowed one-page pool buffer, the PERMEDIA 2 bypass DMA
// (bounded when the chip never finishes), the Gamma's rectangle DMA for a
// large level (and the buffered DMA when it cannot be used), the MX's base
// register per level, and the 300SX that places nothing.
//
// The PERMEDIA 2 bypass DMA of 8-bit levels through a small pool buffer
// with a guard page after it: rows that fit the buffer go by bypass in
// chunks of whole rows; a row wider than the buffer goes through the FIFO.
// Either way every texel lands and nothing is written past the buffer.
#include "hal.h"
#include "hw/glint_gamma.h"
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
  // One pool buffer of `bytes` physically contiguous bytes of the driver's.
  void ContiguousPool(ULONG bytes) {
    block_ = OneBufferPool(bytes);
    ASSERT_NE(block_, nullptr);
    rc_.ulTransport = RC_TRANSPORT_DMA;
  }
  void TearDown() override {
    if (block_ && DMABufferInfo) {
      EngFreeMem(DMABufferInfo);
      DMABufferInfo = nullptr;
    }
    TexFixture::TearDown();
    if (block_) MmFreeContiguousMemory(block_);
  }
  size_t Transfers() const { return Dma()->transfers.size(); }
  size_t GammaRectangles() const { return hw::GlintGamma(hw::M().Glint())->transfers.size(); }
  void* page_ = nullptr;
  void* block_ = nullptr;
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
  // 1017 texels a chunk (the page less the restore list, made odd): with
  // its hold header a chunk fills 1018 words, the last one carries the
  // restore list and fits the page with it.
  ASSERT_EQ(Transfers() - before, 5u);
  const auto& t = Dma()->transfers;
  for (size_t i = before; i + 1 < t.size(); ++i) EXPECT_EQ(t[i].words, 1018u) << i;
  EXPECT_EQ(t.back().words, 1u + (4096 - 4 * 1017) + 6);
  EXPECT_EQ(DMABufferInfo->aDesc[0].ulFlags & DMA_DESC_IN_USE, 0u);
  EXPECT_EQ(DMABufferInfo->aDesc[0].ulOwner, 0u);
  EXPECT_EQ(Reg(GLTAG_LB_WINDOW_BASE), 0u);
}

// Above 4096 words on a Gamma board the Gamma feeds the level to
// TextureData from a DMA buffer in one rectangle: the texels land as the
// FIFO download lands them. With a buffer shorter than the level it
// answers -1 and the buffered DMA carries the level in chunks.
TEST_F(TexDl, GammaRectangleDmaLandsTheFifoTexelsAndFallsBackWhenShort) {
  StartTex("default.json");
  const Level l{2, 0, 0, 128, 64, TEX_FMT_RGBA};  // 8192 words
  const std::vector<ULONG> texels = Pattern(128 * 64, 12);
  ULONG fifo = 0;
  ASSERT_EQ(Download(static_cast<ULONG>(Create()), l, texels, &fifo), GLS_SUCCESS);
  ASSERT_EQ(Mem(fifo, 128 * 64), texels);

  ContiguousPool(0x10000);
  ASSERT_FALSE(HasFatalFailure());
  const size_t rects = GammaRectangles(), chunks = Transfers();
  ClearLogs();
  ULONG gamma = 0;
  ASSERT_EQ(Download(static_cast<ULONG>(Create()), l, texels, &gamma), GLS_SUCCESS);
  EXPECT_NE(gamma, fifo);
  EXPECT_EQ(Mem(gamma, 128 * 64), texels);
  ASSERT_EQ(GammaRectangles() - rects, 1u);
  EXPECT_EQ(hw::GlintGamma(hw::M().Glint())->transfers.back().words, 8192u);
  EXPECT_EQ(Transfers(), chunks);  // no input DMA
  EXPECT_EQ(Reg(GLTAG_LB_WINDOW_BASE), 0u);
  EXPECT_EQ(DMABufferInfo->aDesc[0].ulFlags & DMA_DESC_IN_USE, 0u);

  // A 4 KiB buffer is shorter than the level: the buffered DMA.
  DMABufferInfo->aDesc[0].ulSize = 4096;
  const size_t rects2 = GammaRectangles(), chunks2 = Transfers();
  ULONG chunked = 0;
  ASSERT_EQ(Download(static_cast<ULONG>(Create()), l, texels, &chunked), GLS_SUCCESS);
  EXPECT_EQ(Mem(chunked, 128 * 64), texels);
  EXPECT_EQ(GammaRectangles(), rects2);
  EXPECT_EQ(Transfers() - chunks2, 9u);  // 1017 texels a chunk
  EXPECT_EQ(DMABufferInfo->aDesc[0].ulFlags & DMA_DESC_IN_USE, 0u);
}

// Sub-images of TX levels whose rows are not whole words (8-bit widths not
// a multiple of 4, odd 16-bit widths, bordered levels): every row is sent
// from where it lies in the level's texels, through the FIFO and by DMA,
// and texture memory ends up as the level with the sub-image merged in.
TEST_F(TexDl, SubImageRowsOfPartWordLevelsLandWhereTheyBelong) {
  struct Case {
    Level l;
    ULONG bpt;
    ULONG x, y, w, h;  // the sub-image, inside the border
  } cases[] = {
      {Level{2, 0, 0, 18, 18, TEX_FMT_LUMINANCE, 1}, 8, 1, 2, 5, 6},
      {Level{2, 0, 0, 1, 8, TEX_FMT_LUMINANCE_ALPHA}, 16, 0, 1, 1, 5},
      {Level{2, 0, 0, 2, 4, TEX_FMT_LUMINANCE}, 8, 1, 1, 1, 3},
      {Level{2, 0, 0, 6, 6, TEX_FMT_LUMINANCE_ALPHA, 1}, 16, 1, 0, 3, 4},
  };
  for (bool dma : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.l.w << "x" << c.l.h << " at " << c.bpt << " bits, dma " << dma);
      StartTex("delta_500tx.json");
      if (dma) OnePagePool();
      ASSERT_FALSE(HasFatalFailure());
      const ULONG texels = c.l.w * c.l.h, T = 32 / c.bpt, mask = (1u << c.bpt) - 1;
      const ULONG words = (texels + T - 1) / T;
      std::vector<ULONG> level = Pattern(words, 21);
      const ULONG h = static_cast<ULONG>(Create());
      ULONG at = 0;
      ASSERT_EQ(Download(h, c.l, level, &at), GLS_SUCCESS);
      // The sub-image: rows of whole bytes, each texel its own value.
      const ULONG rowBytes = (c.w * c.bpt + 7) / 8;
      std::vector<BYTE> src(rowBytes * c.h + 4, 0);
      for (ULONG j = 0; j < c.h; ++j)
        for (ULONG i = 0; i < c.w; ++i) {
          const ULONG v = (0xA5u + 17 * j + 3 * i) & mask;
          std::memcpy(&src[j * rowBytes + i * c.bpt / 8], &v, c.bpt / 8);
          const ULONG t = (c.y + j + c.l.border) * c.l.w + c.x + i + c.l.border;
          ULONG& w = level[t / T];
          w = (w & ~(mask << (t % T * c.bpt))) | v << (t % T * c.bpt);
        }
      std::vector<ULONG> user((src.size() + 3) / 4);
      std::memcpy(user.data(), src.data(), src.size());
      ASSERT_EQ(SubImage(h, c.l, c.x, c.y, c.w, c.h, UserCopy(user)), GLS_SUCCESS);
      EXPECT_EQ(Mem(at, words), level);
      TearDown();
    }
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

namespace {

using gltex_test::Level;
using gltex_test::TexFixture;

// Smaller than the widest level row (1024 texels at 8 bits per pixel).
constexpr ULONG kBufferBytes = 512;
constexpr ULONG kGuardBytes = 4096;
constexpr uint8_t kGuard = 0xE7;

class TexBypass : public TexFixture {
 protected:
  // One pool buffer; the bytes after it are the guard.
  void GuardedPool() {
    block_ = OneBufferPool(kBufferBytes, kGuardBytes);
    ASSERT_NE(block_, nullptr);
    std::memset(block_ + kBufferBytes, kGuard, kGuardBytes);
    rc_.ulTransport = RC_TRANSPORT_DMA;
  }
  void TearDown() override {
    if (DMABufferInfo) EngFreeMem(DMABufferInfo);
    DMABufferInfo = nullptr;
    TexFixture::TearDown();
    if (block_) MmFreeContiguousMemory(block_);
  }
  ULONG GuardBytesChanged() const {
    ULONG n = 0;
    for (ULONG i = 0; i < kGuardBytes; ++i) n += block_[kBufferBytes + i] != kGuard;
    return n;
  }
  uint8_t* block_ = nullptr;
};

struct Wide {
  ULONG width, height;
  ULONG bypass_transfers;  // 0: the FIFO carries the level
};

TEST_F(TexBypass, RowsThatDoNotFitTheBufferGoThroughTheFifo) {
  StartTex("permedia2.json", {{"ICDInterface.MaxTextureSize", 10}}, 8);
  GuardedPool();
  ASSERT_FALSE(HasFatalFailure());
  const Wide kWide[] = {
      {128, 16, 4},   // four rows a chunk
      {256, 8, 4},    // two rows a chunk
      {512, 4, 4},    // the buffer's width: one row a chunk
      {1024, 4, 0},   // wider than the buffer
      {1024, 1024, 0},  // the largest level
  };
  hw::GlintTextureUnit* unit = RenderChip()->texture.get();
  ULONG seed = 20;
  for (const Wide& w : kWide) {
    SCOPED_TRACE(w.width);
    const ULONG h = static_cast<ULONG>(Create());
    const Level l{2, 0, 0, w.width, w.height, TEX_FMT_CI8};
    const std::vector<ULONG> texels = Pattern(w.width * w.height / 4, seed++);
    const auto transfers = unit->bypass_transfers;
    ULONG reply = 0;
    ASSERT_EQ(Download(h, l, texels, &reply), GLS_SUCCESS);
    EXPECT_EQ(unit->bypass_transfers - transfers, w.bypass_transfers);
    EXPECT_EQ(Mem(reply, w.width * w.height / 4), texels);
    EXPECT_EQ(GuardBytesChanged(), 0u) << "bytes written past the pool buffer";
    EXPECT_EQ(DMABufferInfo->aDesc[0].ulFlags & DMA_DESC_IN_USE, 0u);
    Delete(h);
  }
}

}  // namespace
