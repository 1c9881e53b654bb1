// The client library's administration block: the user count in a copy of
// the block, and the block's get and set requests to the miniport.
#include <gtest/gtest.h>

#include <cstring>

#include "trovad.h"
#include "engsim.h"

namespace {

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

}  // namespace
