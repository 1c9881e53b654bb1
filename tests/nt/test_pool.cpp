// Pool allocation, injected failures and the tracking of frees.
#include "nt_fixture.h"

namespace {

// Drives the pool calls and checks the outcome in the counters of nt::PoolStatistics. The counts
// are compared as absolute numbers, so the tests need counters and a fault injector that start
// afresh. Failures are armed through hw::Faults and hit later calls by number.
class PoolTest : public NtTest {};

TEST_F(PoolTest, BlocksAreTrackedAndNotZeroed) {
  auto* a = static_cast<uint8_t*>(ExAllocatePool(PagedPool, 100));
  auto* b = static_cast<uint8_t*>(ExAllocatePoolWithTag(NonPagedPool, 0, 0x74736554));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
  EXPECT_NE(a[0] | a[99], 0);  // pool memory is not handed out zeroed
  uint32_t size = 0;
  EXPECT_TRUE(nt::PoolBlockSize(a, &size));
  EXPECT_EQ(size, 100u);
  nt::PoolStats s = nt::PoolStatistics();
  // The request for 0 bytes still yields a block of its own: two live blocks, but 100 + 0 live
  // bytes.
  EXPECT_EQ(s.live_blocks, 2u);
  EXPECT_EQ(s.live_bytes, 100u);

  ExFreePool(a);
  ExFreePool(a);            // twice
  ExFreePool(a + 4);        // inside a block
  ExFreePool(b);
  s = nt::PoolStatistics();
  EXPECT_EQ(s.frees, 2u);
  EXPECT_EQ(s.bad_frees, 2u);
  EXPECT_EQ(s.live_blocks, 0u);
}

TEST_F(PoolTest, FailureByCallNumberAndFromACallOn) {
  hw::Faults().FailPoolAt(2);  // the second call from now
  void* p1 = ExAllocatePool(PagedPool, 16);
  void* p2 = ExAllocatePool(PagedPool, 16);
  void* p3 = ExAllocatePool(NonPagedPool, 16);
  EXPECT_NE(p1, nullptr);
  EXPECT_EQ(p2, nullptr);
  EXPECT_NE(p3, nullptr);
  EXPECT_EQ(hw::Faults().PoolCalls(), 3u);

  // Arming counts from here, so 1 is the very next call although three were made before. Even the
  // must-succeed pool type gets null.
  hw::Faults().FailPoolFrom(1);
  EXPECT_EQ(ExAllocatePool(NonPagedPoolMustSucceed, 1), nullptr);
  EXPECT_EQ(ExAllocatePoolWithTag(PagedPool, 1, 0), nullptr);
  hw::Faults().Disarm(hw::FaultSite::Pool);
  EXPECT_NE(ExAllocatePool(PagedPool, 1), nullptr);
  // p2 and the two calls after FailPoolFrom: 1 + 2.
  EXPECT_EQ(nt::PoolStatistics().failures, 3u);
}

TEST_F(PoolTest, MachineReplacementDropsEveryBlock) {
  ExAllocatePool(PagedPool, 64);
  ExAllocatePool(PagedPool, 64);
  hw::ResetMachine();
  nt::PoolStats s = nt::PoolStatistics();
  EXPECT_EQ(s.live_blocks, 0u);
  EXPECT_EQ(s.allocations, 0u);
}

}  // namespace
