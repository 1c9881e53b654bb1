// The display driver's small helpers: frame addresses and the display
// start alignment, whether the memory below the screen can be emptied, the
// pattern cache's invalidation, the client library's user count in a copy
// of its administration block and the bounded UTF-16 copy.
#include <gtest/gtest.h>

#include <cstring>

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
  p->hb.aPattern[0] = PatternCacheEntry{7, 0, 0, 16, 768};
  p->hb.aPattern[PATTERN_CACHE_ROWS - 1] = PatternCacheEntry{9, 2, 5, 32, 768};
  vPatCacheInvalidate(p);
  for (const PatternCacheEntry& e : p->hb.aPattern) EXPECT_EQ(e.ulBrushUnique, 0xFFFFFFFFu);
  EXPECT_EQ(p->hb.aPattern[0].x, 16);
  EXPECT_EQ(p->hb.aPattern[PATTERN_CACHE_ROWS - 1].ulXAlign, 2u);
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

// The block's get and set requests against a stand-in miniport that keeps
// one block and can be made to fail either request.
TEST(AdminBlockRequests, ReadChangeWriteAndFailures) {
  VoxarlibAdminBlock kept{};
  kept.ulImageHandle = 0x4000;
  kept.ulUserCount = 3;
  std::strcpy(kept.szLibraryName, "vxrlib.sys");
  ULONG fail_get = 0, fail_set = 0;
  HANDLE h = eng::CreateResponderDevice([&](ULONG code, const void* in, ULONG in_len, void* out, ULONG out_len,
                                            ULONG* returned) -> ULONG {
    if (code == IOCTL_VIDEO_TAVO_GET_VOXARLIB_ADMIN_BLOCK) {
      if (fail_get) return fail_get;
      if (out_len < sizeof kept) return ERROR_INVALID_PARAMETER;
      std::memcpy(out, &kept, sizeof kept);
      *returned = sizeof kept;
      return NO_ERROR;
    }
    if (code == IOCTL_VIDEO_TAVO_SET_VOXARLIB_ADMIN_BLOCK) {
      if (fail_set) return fail_set;
      if (in_len != sizeof kept) return ERROR_INVALID_PARAMETER;
      std::memcpy(&kept, in, sizeof kept);
      return NO_ERROR;
    }
    return ERROR_NOT_ENOUGH_MEMORY;
  });
  EXPECT_EQ(T_VxrlibAdminLibHdlGet(h), 0x4000u);
  EXPECT_EQ(T_VxrlibAdminUserCountGet(h), 3);
  EXPECT_EQ(T_VxrlibAdminUserCountSet(h, 5), static_cast<DWORD>(NO_ERROR));
  EXPECT_EQ(T_VxrlibAdminLibHdlSet(h, 0x5000), static_cast<DWORD>(NO_ERROR));
  // Each set changes its one word and keeps the rest.
  EXPECT_EQ(kept.ulUserCount, 5u);
  EXPECT_EQ(kept.ulImageHandle, 0x5000u);
  EXPECT_STREQ(kept.szLibraryName, "vxrlib.sys");
  fail_set = ERROR_NOT_SUPPORTED;
  EXPECT_EQ(T_VxrlibAdminUserCountSet(h, 6), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  fail_get = ERROR_NOT_ENOUGH_MEMORY;
  EXPECT_EQ(T_VxrlibAdminLibHdlSet(h, 1), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_EQ(T_VxrlibAdminLibHdlGet(h), 0u);
  EXPECT_EQ(T_VxrlibAdminUserCountGet(h), -1);
  EXPECT_EQ(kept.ulUserCount, 5u);
  eng::DeleteResponderDevice(h);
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
