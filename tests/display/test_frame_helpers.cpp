// The display driver's small helpers: frame addresses and the display
// start alignment, whether the memory below the screen can be emptied, the
// pattern cache's invalidation, the client library's user count in a copy
// of its administration block and the bounded UTF-16 copy.
#include <gtest/gtest.h>

#include "pdev_fixture.h"

namespace {

using displaytest::PdevTest;

class FrameHelpers : public PdevTest {};

TEST_F(FrameHelpers, FrameAddressesRoundTripAndRoundUpToTheDisplayStartAlignment) {
  Build(displaytest::kTx500, {1024, 2048, 1024, 768, 16});
  PDEV* p = pdev_.get();
  const POINTL at{100, 37};
  const ULONG off = ulCalculateFrameAddress(p, at);
  EXPECT_EQ(off, 37u * 2048u + 200u);
  POINTL back{};
  ASSERT_EQ(pptlCalculateFrameCoordinates(p, off, &back), &back);
  EXPECT_EQ(back.x, 100);
  EXPECT_EQ(back.y, 37);
  // 500TX: 4 KB scaled by the mode select's bits 8-9.
  SetModeSelect(0, 1u << 8);
  EXPECT_EQ(ulFindNextFlipableAddress(p, 1), 0x2000u);
  EXPECT_EQ(ulFindNextFlipableAddress(p, 0x4000), 0x4000u);
  EXPECT_EQ(ulFindNextFlipableAddress(p, 0x4001), 0x6000u);
}

TEST_F(FrameHelpers, FlipAlignmentOfThePermediaClassAndNoneOnA300SX) {
  Build(displaytest::kPermedia, {1024, 1024, 800, 600, 8});
  EXPECT_EQ(ulFindNextFlipableAddress(pdev_.get(), 9), 16u);
  Teardown();
  Build(displaytest::kSx300, {1024, 1024, 800, 600, 8});
  EXPECT_EQ(ulFindNextFlipableAddress(pdev_.get(), 9), 9u);
  // Without a stride there is no point to give back.
  pdev_->lDelta = 0;
  POINTL pt{};
  EXPECT_EQ(pptlCalculateFrameCoordinates(pdev_.get(), 9, &pt), nullptr);
}

TEST_F(FrameHelpers, MemoryBelowTheScreenCanBeEmptiedUnlessSomethingPermanentLiesThere) {
  Build(displaytest::kTx500, {1024, 1024, 1024, 768, 8});
  PDEV* p = pdev_.get();
  EXPECT_TRUE(bCheckForCompleteOffscreen(p));
  // A device bitmap can move out; a permanent node cannot.
  ASSERT_NE(Bitmap(64, 32, 1), nullptr);
  EXPECT_TRUE(bCheckForCompleteOffscreen(p));
  OH* poh = pohAllocate(p, nullptr, 128, 16, FLOH_PERMANENT, 0);
  ASSERT_NE(poh, nullptr);
  EXPECT_FALSE(bCheckForCompleteOffscreen(p));
  pohFree(p, poh);
  EXPECT_TRUE(bCheckForCompleteOffscreen(p));
}

TEST_F(FrameHelpers, PatternCacheInvalidationMakesEveryRowMissButKeepsItsPlace) {
  Build(displaytest::kTx500, {1024, 1024, 1024, 768, 8});
  PDEV* p = pdev_.get();
  p->hb.aPattern[0] = PatternCacheEntry{7, 0, 16, 768};
  p->hb.aPattern[PATTERN_CACHE_ROWS - 1] = PatternCacheEntry{9, 2, 32, 768};
  vPatCacheInvalidate(p);
  for (const PatternCacheEntry& e : p->hb.aPattern) EXPECT_EQ(e.ulBrushUnique, 0xFFFFFFFFu);
  EXPECT_EQ(p->hb.aPattern[0].x, 16);
  EXPECT_EQ(p->hb.aPattern[PATTERN_CACHE_ROWS - 1].xAlign, 2);
}

TEST(AdminBlockCopy, UserCountUpAndDownAndTheLastUserEmptiesTheBlock) {
  VoxarlibAdminBlock ab{};
  ab.ulImageHandle = 0x1234;
  ab.ulUserCount = 1;
  T_VxrLibUserCountIncr(&ab);
  EXPECT_EQ(ab.ulUserCount, 2u);
  EXPECT_EQ(T_VxrLibUserCountDecr(&ab), 0x106u);
  EXPECT_EQ(ab.ulUserCount, 1u);
  EXPECT_EQ(ab.ulImageHandle, 0x1234u);
  EXPECT_EQ(T_VxrLibUserCountDecr(&ab), 0x105u);
  EXPECT_EQ(ab.ulUserCount, 0u);
  EXPECT_EQ(ab.ulImageHandle, 0u);
  // A block with no user left counts as empty too.
  ab.ulImageHandle = 5;
  EXPECT_EQ(T_VxrLibUserCountDecr(&ab), 0x105u);
  EXPECT_EQ(ab.ulImageHandle, 0u);
}

TEST(WideCopy, StaysInsideTheDestinationAndAlwaysTerminates) {
  const WCHAR src[] = {'a', 'b', 'c', 'd', 0};
  struct Case {
    ULONG cch;
    ULONG copied;
  } cases[] = {{1, 0}, {3, 2}, {5, 4}, {9, 4}};
  for (const Case& c : cases) {
    WCHAR dst[10];
    for (WCHAR& w : dst) w = 0x7777;
    EXPECT_EQ(T_WCharCopy(dst, src, c.cch), c.copied) << c.cch;
    EXPECT_EQ(dst[c.copied], 0) << c.cch;
    for (ULONG i = 0; i < c.copied; ++i) EXPECT_EQ(dst[i], src[i]);
    for (ULONG i = c.copied + 1; i < 10; ++i) EXPECT_EQ(dst[i], 0x7777) << c.cch;
  }
  WCHAR one = 0x7777;
  EXPECT_EQ(T_WCharCopy(&one, src, 0), 0u);
  EXPECT_EQ(one, 0x7777);
  EXPECT_EQ(T_WCharCopy(&one, nullptr, 1), 0u);
  EXPECT_EQ(one, 0);
}

}  // namespace
