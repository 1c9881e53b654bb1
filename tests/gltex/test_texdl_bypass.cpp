// The PERMEDIA 2 bypass DMA of 8-bit levels through a small pool buffer
// with a guard page after it: rows that fit the buffer go by bypass in
// chunks of whole rows; a row wider than the buffer goes through the FIFO.
// Either way every texel lands and nothing is written past the buffer.
#include "tex_fixture.h"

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
