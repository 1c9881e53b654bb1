// The texture memory manager: first-fit heaps cut from the top with merging
// on free, the layout of texture memory per chip class and registry, and
// the transient pool's eviction.
#include "engsim.h"
#include "tex_fixture.h"

namespace {

using gltex_test::TexFixture;

struct Block {
  ULONG start, size;
  bool operator==(const Block&) const = default;
  friend void PrintTo(const Block& b, std::ostream* os) { *os << "{" << b.start << ", " << b.size << "}"; }
};
std::vector<Block> FreeBlocks(const TexHeap& h) {
  std::vector<Block> v;
  for (ULONG i = 0; i < h.cFreeCapacity; ++i)
    if (h.pFree[i].bInUse) v.push_back({h.pFree[i].ulStart, h.pFree[i].ulSize});
  return v;
}

class Heap : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(bTexHeapCreate(&h_, 0, 1000)); }
  void TearDown() override { vTexHeapDestroy(&h_); }
  ULONG Start(LONG b) const { return h_.pUsed[b].ulStart; }
  TexHeap h_{};
};

TEST_F(Heap, BlocksAreCutFromTheTopAndMergeBackIntoOne) {
  const LONG a = lTexHeapAlloc(&h_, 100), b = lTexHeapAlloc(&h_, 200);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_EQ(Start(a), 900u);
  EXPECT_EQ(Start(b), 700u);
  EXPECT_EQ(lTexHeapFree(&h_, a), a);
  EXPECT_EQ(lTexHeapFree(&h_, b), b);
  EXPECT_EQ(FreeBlocks(h_), (std::vector<Block>{{0, 1000}}));
}

TEST_F(Heap, AFreedBlockBetweenTwoFreeOnesJoinsThem) {
  const LONG a = lTexHeapAlloc(&h_, 100), b = lTexHeapAlloc(&h_, 100), c = lTexHeapAlloc(&h_, 100);
  lTexHeapFree(&h_, a);
  lTexHeapFree(&h_, c);
  EXPECT_EQ(FreeBlocks(h_).size(), 2u);
  lTexHeapFree(&h_, b);
  EXPECT_EQ(FreeBlocks(h_), (std::vector<Block>{{0, 1000}}));
}

TEST_F(Heap, AnExactFitEmptiesTheHeapAndBadRequestsAreRefused) {
  const LONG all = lTexHeapAlloc(&h_, 1000);
  ASSERT_GE(all, 0);
  EXPECT_TRUE(FreeBlocks(h_).empty());
  EXPECT_EQ(lTexHeapAlloc(&h_, 1), TEXHEAP_NO_ROOM);
  EXPECT_EQ(lTexHeapAlloc(&h_, 0), TEXHEAP_ZERO);
  for (LONG bad : {-1, 199, 200, 100000}) EXPECT_EQ(lTexHeapFree(&h_, bad), TEXHEAP_BAD_BLOCK) << bad;
  EXPECT_EQ(lTexHeapFree(&h_, all), all);
  EXPECT_EQ(lTexHeapFree(&h_, all), TEXHEAP_BAD_BLOCK);  // twice
}

TEST_F(Heap, RecordArraysGrowPastTheirFirstCapacity) {
  std::vector<LONG> blocks;
  for (ULONG i = 0; i < 250; ++i) blocks.push_back(lTexHeapAlloc(&h_, 4));
  for (LONG b : blocks) ASSERT_GE(b, 0);
  EXPECT_GT(h_.cUsedCapacity, TEXHEAP_USED_STEP);
  // Every other one freed: 125 free blocks that do not touch.
  for (size_t i = 0; i < blocks.size(); i += 2) EXPECT_EQ(lTexHeapFree(&h_, blocks[i]), blocks[i]);
  EXPECT_GT(h_.cFreeCapacity, TEXHEAP_FREE_STEP);
  for (size_t i = 1; i < blocks.size(); i += 2) lTexHeapFree(&h_, blocks[i]);
  EXPECT_EQ(FreeBlocks(h_), (std::vector<Block>{{0, 1000}}));
}

class Manager : public TexFixture {};

// The layout of each class: heaps and pool cover the texture memory, the
// pool is a reference pyramid that fits, PERMEDIA 2 aligns to 256 words.
TEST_F(Manager, LayoutCoversTextureMemoryOnEveryClass) {
  for (const char* file : {"delta_500tx.json", "default.json", "permedia_delta.json", "permedia2.json"}) {
    SCOPED_TRACE(file);
    StartTex(file, {}, std::string(file) == "permedia_delta.json" ? 16 : 32);
    ASSERT_TRUE(manager_);
    const ULONG base = pdev_->pGLInfo->ul3DOffset, size = pdev_->pGLInfo->ul3DSize;
    const TexExtState* t = T();
    ULONG maxLog2 = 0, heap = 0, transient = 0;
    vGlintTextureMemoryInfo(pdev_, &maxLog2, &heap, &transient);
    EXPECT_GE(maxLog2, 6u);
    EXPECT_EQ(transient, ulTexReferencePyramid(bTexTXClass(pdev_), maxLog2));
    EXPECT_LT(transient, size);
    const ULONG end = t->hpTransient.ulBase + t->hpTransient.ulSize;
    EXPECT_EQ(t->hpPrimary.ulBase + t->hpPrimary.ulSize, t->hpTransient.ulBase);
    EXPECT_LE(end, base + size);
    EXPECT_GE(t->hpPrimary.ulBase, base);
    if (ulGlintChipCode(pdev_) == GLCHIP_PERMEDIA2) {
      EXPECT_EQ(t->hpPrimary.ulBase % 256, 0u);
      EXPECT_EQ(t->hpTransient.ulBase % 256, 0u);
      EXPECT_EQ(end % 256, 0u);
    } else {
      EXPECT_EQ(heap + transient, size);
    }
    TearDown();
  }
}

TEST_F(Manager, TheSx300HasNone) {
  StartTex("sx300.json");
  EXPECT_FALSE(manager_);
  ULONG maxLog2 = 1, heap = 1, transient = 1;
  vGlintTextureMemoryInfo(pdev_, &maxLog2, &heap, &transient);
  EXPECT_EQ(maxLog2 | heap | transient, 0u);
  EXPECT_EQ(Create() > 1, true);  // the object exists, but no level can be placed
}

TEST_F(Manager, RegistrySwitchesShapeThePool) {
  struct Case {
    std::map<std::string, ULONG> reg;
    bool transientOnly;
    ULONG maxLog2;  // 0: any that fits
  } cases[] = {
      {{{"ICDInterface.TextureTransientOnly", 1}}, true, 0},
      {{{"ICDInterface.MaxTextureSize", 20}}, false, 0},
      {{{"ICDInterface.MaxTextureSize", 7}}, false, 7},
  };
  for (const Case& c : cases) {
    StartTex("delta_500tx.json", c.reg);
    const ULONG size = pdev_->pGLInfo->ul3DSize;
    ULONG maxLog2 = 0, heap = 0, transient = 0;
    vGlintTextureMemoryInfo(pdev_, &maxLog2, &heap, &transient);
    if (c.transientOnly) {
      EXPECT_EQ(transient, size);
      EXPECT_EQ(heap, 0u);
    }
    if (c.maxLog2) {
      EXPECT_EQ(maxLog2, c.maxLog2);
    }
    EXPECT_LE(maxLog2, 14u);
    EXPECT_LT(ulTexReferencePyramid(TRUE, maxLog2), size + 1);
    TearDown();
  }
}

// A set-up whose allocation fails at any step answers FALSE and leaves no
// block of its own behind; the next set-up builds the whole manager.
TEST_F(Manager, AFailedSetUpLeavesNothingBehind) {
  StartTex("delta_500tx.json");
  ASSERT_TRUE(manager_);
  auto managerBlocks = [] {
    size_t n = 0;
    for (const eng::PoolBlock& b : eng::LivePoolBlocks()) n += b.tag == 0x6D6D7854;  // "TxMm"
    return n;
  };
  ASSERT_TRUE(bDelGlintMemoryManager(pdev_));
  ASSERT_EQ(managerBlocks(), 0u);
  hw::FaultPoint& f = eng::Fault(eng::EngFault::Pool);
  // Primary heap (two arrays), transient pool (two), transient table.
  for (ULONG k = 1; k <= 5; ++k) {
    SCOPED_TRACE(k);
    f = hw::FaultPoint{};
    f.fail_at = {k};
    ext_->flTexManagerState |= GLEXT_TM_ENABLED;
    ext_->bTexManagerEnabled = 1;
    EXPECT_FALSE(bInitGlintMemoryManager(pdev_));
    EXPECT_EQ(f.failures, 1u);
    EXPECT_EQ(managerBlocks(), 0u);
    EXPECT_EQ(T()->hpPrimary.pUsed, nullptr);
  }
  f = hw::FaultPoint{};
  ext_->flTexManagerState |= GLEXT_TM_ENABLED;
  ext_->bTexManagerEnabled = 1;
  ASSERT_TRUE(bInitGlintMemoryManager(pdev_));
  EXPECT_EQ(managerBlocks(), 5u);
}

// A small transient pool: four 1024-word levels fill it; a fifth evicts
// the least recently used texture's level, never its own texture's.
class Transient : public TexFixture {
 protected:
  void SetUpPool(ULONG words) {
    StartTex("delta_500tx.json", {{"ICDInterface.TextureTransientOnly", 1}});
    ASSERT_TRUE(manager_);
    TexExtState* t = T();
    const ULONG base = t->hpTransient.ulBase;
    vTexHeapDestroy(&t->hpTransient);
    ASSERT_TRUE(bTexHeapCreate(&t->hpTransient, base, words));
  }
  std::vector<ULONG> handles_;
  gltex_test::Level l_{2, 0, 0, 32, 32, TEX_FMT_RGBA};
};

TEST_F(Transient, EvictionPicksTheLeastRecentlyUsedAndReloadBringsItBack) {
  SetUpPool(4096);
  std::vector<std::vector<ULONG>> texels;
  for (ULONG i = 0; i < 5; ++i) {
    const LONG h = Create();
    ASSERT_GT(h, 1);
    handles_.push_back(static_cast<ULONG>(h));
    texels.push_back(Pattern(1024, i + 1));
    ULONG reply = 0;
    EXPECT_EQ(Download(handles_[i], l_, texels[i], &reply), GLS_TEX_TRANSIENT) << i;
  }
  TMap* first = GLINT_FindTexture(&rc_, handles_[0]);
  TMap* last = GLINT_FindTexture(&rc_, handles_[4]);
  ASSERT_TRUE(first && last);
  // The fifth level had no room at its placement: it waits evicted.
  EXPECT_EQ(last->aLevel[0].ulAddress, 0u);
  // Bringing it in evicts the least recently used one: the first.
  EXPECT_EQ(ReloadTexTransient(pdev_, &rc_, handles_[4], 0, 0), 1);
  ASSERT_NE(last->aLevel[0].ulAddress, 0u);
  EXPECT_EQ(first->aLevel[0].ulAddress, 0u);
  EXPECT_EQ(Mem(last->aLevel[0].ulAddress, 1024), texels[4]);
  // The first comes back from its host copy, evicting the next oldest.
  EXPECT_EQ(ReloadTexTransient(pdev_, &rc_, handles_[0], 1, 0), 1);
  ASSERT_NE(first->aLevel[0].ulAddress, 0u);
  EXPECT_EQ(Mem(first->aLevel[0].ulAddress, 1024), texels[0]);
  EXPECT_EQ(GLINT_FindTexture(&rc_, handles_[1])->aLevel[0].ulAddress, 0u);
  for (ULONG i : {2u, 3u}) EXPECT_NE(GLINT_FindTexture(&rc_, handles_[i])->aLevel[0].ulAddress, 0u);
}

// A sub-image of a transient 4-bit level on PERMEDIA 2 reaches its host
// copy too: evicted and brought back, the level holds the sub-image.
TEST_F(Transient, ASubImageOfAFourBitLevelSurvivesItsEviction) {
  StartTex("permedia2.json", {{"ICDInterface.TextureTransientOnly", 1}});
  ASSERT_TRUE(manager_);
  // The frame buffer as the driver maps it: the host copy is read from it.
  // (the cells the chip draws into: a board with a flash BIOS overlays them).
  if (auto* rom = Model()->rom_frame_buffer)
    pdev_->pvFrameBuffer = rom->cells.data();
  else if (hw::MemoryRegion* fb = hw::M().Glint()->frame_buffer; fb && fb->host())
    pdev_->pvFrameBuffer = fb->host();
  else
    FAIL() << "no frame buffer";
  TexExtState* t = T();
  const ULONG base = t->hpTransient.ulBase;
  vTexHeapDestroy(&t->hpTransient);
  ASSERT_TRUE(bTexHeapCreate(&t->hpTransient, base, 512));  // one 64 x 64 level at a time
  const gltex_test::Level l{2, 0, 0, 64, 64, TEX_FMT_CI4};
  ULONG h[2] = {};
  for (ULONG& n : h) {
    n = static_cast<ULONG>(Create());
    ULONG reply = 0;
    ASSERT_EQ(Download(n, l, Pattern(512, n), &reply), GLS_TEX_TRANSIENT);
  }
  TMap* first = GLINT_FindTexture(&rc_, h[0]);
  ASSERT_TRUE(first && first->aLevel[0].ulAddress);
  // Rows 4 to 11 of the first level.
  ASSERT_EQ(SubImage(h[0], l, 0, 4, 64, 8, UserCopy(std::vector<ULONG>(64, 0x5A5A5A5Au))), GLS_SUCCESS);
  const std::vector<ULONG> merged = Mem(first->aLevel[0].ulAddress, 512);
  ASSERT_NE(merged, Pattern(512, h[0]));
  // The second level takes the pool; the first comes back from its host copy.
  ASSERT_EQ(ReloadTexTransient(pdev_, &rc_, h[1], 0, 0), 1);
  ASSERT_EQ(first->aLevel[0].ulAddress, 0u);
  ASSERT_EQ(ReloadTexTransient(pdev_, &rc_, h[0], 0, 0), 1);
  ASSERT_NE(first->aLevel[0].ulAddress, 0u);
  EXPECT_EQ(Mem(first->aLevel[0].ulAddress, 512), merged);
}

TEST_F(Transient, ALevelLargerThanThePoolStaysEvicted) {
  SetUpPool(512);
  const LONG h = Create();
  ULONG reply = 1;
  EXPECT_EQ(Download(static_cast<ULONG>(h), l_, Pattern(1024, 1), &reply), GLS_TEX_TRANSIENT);
  EXPECT_EQ(reply, 0u);
  EXPECT_EQ(ReloadTexTransient(pdev_, &rc_, static_cast<ULONG>(h), 0, 0), 1);
  EXPECT_EQ(GLINT_FindTexture(&rc_, static_cast<ULONG>(h))->aLevel[0].ulAddress, 0u);
}

TEST_F(Transient, SmartCacheWithoutLruSpreadsVictimsOverEqualCandidates) {
  StartTex("delta_500tx.json", {{"ICDInterface.TextureTransientOnly", 1}, {"OpenGL.DisableTextureManagerLRU", 1}});
  TexExtState* t = T();
  const ULONG base = t->hpTransient.ulBase;
  vTexHeapDestroy(&t->hpTransient);
  ASSERT_TRUE(bTexHeapCreate(&t->hpTransient, base, 4096));
  for (ULONG i = 0; i < 6; ++i) {
    const LONG h = Create();
    handles_.push_back(static_cast<ULONG>(h));
    ULONG reply = 0;
    Download(handles_[i], l_, Pattern(1024, i), &reply);
  }
  // Two evicted levels brought in one after the other take different victims.
  ASSERT_EQ(ReloadTexTransient(pdev_, &rc_, handles_[4], 0, 0), 1);
  const LONG v1 = lastTransientVictim;
  ASSERT_EQ(ReloadTexTransient(pdev_, &rc_, handles_[5], 0, 0), 1);
  EXPECT_NE(lastTransientVictim, v1);
  ULONG resident = 0;
  for (ULONG h : handles_) resident += GLINT_FindTexture(&rc_, h)->aLevel[0].ulAddress != 0;
  EXPECT_EQ(resident, 4u);
}

}  // namespace
