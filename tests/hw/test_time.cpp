// Virtual time: event order, cancellation, re-entrancy and the kernel's
// tick and stall services.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hal.h"
#include "hw/machine.h"

namespace {

class TimeTest : public ::testing::Test {
 protected:
  void SetUp() override { hw::ResetMachine(); }
};

TEST_F(TimeTest, EventsRunInTimeOrderThenSchedulingOrder) {
  std::vector<std::string> order;
  hw::Schedule(300, [&] { order.push_back("c@" + std::to_string(hw::Now())); });
  hw::Schedule(100, [&] { order.push_back("a@" + std::to_string(hw::Now())); });
  hw::Schedule(100, [&] { order.push_back("b@" + std::to_string(hw::Now())); });
  hw::Schedule(1000, [&] { order.push_back("late"); });
  hw::Advance(99);
  EXPECT_TRUE(order.empty());
  hw::Advance(400);
  EXPECT_EQ(order, (std::vector<std::string>{"a@100", "b@100", "c@300"}));
  EXPECT_EQ(hw::Now(), 499u);
  EXPECT_EQ(hw::Clock().Pending(), 1u);
  EXPECT_EQ(hw::Clock().NextDue(), 1000u);
}

TEST_F(TimeTest, CancelRemovesOnlyPendingEvents) {
  int ran = 0;
  auto a = hw::Schedule(10, [&] { ran += 1; });
  auto b = hw::Schedule(20, [&] { ran += 10; });
  EXPECT_TRUE(hw::Cancel(a));
  EXPECT_FALSE(hw::Cancel(a));
  hw::Advance(50);
  EXPECT_EQ(ran, 10);
  EXPECT_FALSE(hw::Cancel(b));  // already ran
  EXPECT_FALSE(hw::Cancel(12345));
}

TEST_F(TimeTest, HandlersMayScheduleAndAccessDevices) {
  // A handler that reschedules itself (a retrace every 1000 ns) and a
  // handler whose device access advances the clock while it runs.
  std::vector<hw::u64> ticks;
  std::function<void()> retrace = [&] {
    ticks.push_back(hw::Now());
    if (ticks.size() < 4) hw::Schedule(hw::Now() + 1000, retrace);
  };
  hw::Schedule(1000, retrace);
  hw::u64 seen_after_stall = 0;
  hw::Schedule(1500, [&] {
    KeStallExecutionProcessor(1);  // 1000 ns inside the handler
    seen_after_stall = hw::Now();
  });
  hw::Advance(10000);
  EXPECT_EQ(seen_after_stall, 2500u);
  // The retrace due at 2000 ran after the stalling handler, at its clock.
  ASSERT_EQ(ticks.size(), 4u);
  EXPECT_EQ(ticks[0], 1000u);
  EXPECT_EQ(ticks[1], 2500u);
  EXPECT_EQ(hw::Now(), 10000u);
}

TEST_F(TimeTest, PastEventRunsAtNextAdvanceEvenZero) {
  hw::Advance(500);
  bool ran = false;
  hw::Schedule(100, [&] { ran = true; });
  hw::Advance(0);
  EXPECT_TRUE(ran);
  EXPECT_EQ(hw::Now(), 500u);
}

TEST_F(TimeTest, TickCountFollowsTheClock) {
  EXPECT_EQ(KeQueryTimeIncrement(), 156250u);
  LARGE_INTEGER t;
  KeQueryTickCount(&t);
  EXPECT_EQ(t.QuadPart, 0);
  KeStallExecutionProcessor(15624);  // just under one tick of 15.625 ms
  KeQueryTickCount(&t);
  EXPECT_EQ(t.QuadPart, 0);
  KeStallExecutionProcessor(1);
  KeQueryTickCount(&t);
  EXPECT_EQ(t.QuadPart, 1);
  hw::Advance(hw::u64(1000) * 15625000);
  KeQueryTickCount(&t);
  EXPECT_EQ(t.QuadPart, 1001);
}

// A read inside the tick of the last one takes a short way; it must give
// what the general read gives at the tick's edges, run an event that falls
// due during the read, read the same from inside an event, and take its
// time without a count to store.
TEST_F(TimeTest, TickCountReadsAtEdgesAndEvents) {
  constexpr hw::u64 kTick = hw::kTickNs, kRead = hw::kCounterReadNs;
  LARGE_INTEGER t;
  KeQueryTickCount(&t);  // the tick of time 0 is the last one read
  hw::Advance(kTick - kRead - 1 - hw::Now());
  KeQueryTickCount(&t);  // at the tick's last nanoseconds
  EXPECT_EQ(t.QuadPart, 0);
  EXPECT_EQ(hw::Now(), kTick - 1);
  KeQueryTickCount(&t);  // at its last nanosecond
  EXPECT_EQ(t.QuadPart, 0);
  KeQueryTickCount(&t);
  EXPECT_EQ(t.QuadPart, 1);

  // An event due before the read is done runs during it, at its time.
  hw::u64 ran_at = 0;
  const hw::u64 before = hw::Now();
  hw::Schedule(before + kRead - 1, [&] { ran_at = hw::Now(); });
  KeQueryTickCount(&t);
  EXPECT_EQ(t.QuadPart, 1);
  EXPECT_EQ(ran_at, before + kRead - 1);
  EXPECT_EQ(hw::Now(), before + kRead);
  // One due just when the read is done runs in it; one a nanosecond later
  // waits for the next advance.
  bool at_end = false, late = false;
  hw::Schedule(hw::Now() + kRead, [&] { at_end = true; });
  KeQueryTickCount(&t);
  EXPECT_TRUE(at_end);
  hw::Schedule(hw::Now() + kRead + 1, [&] { late = true; });
  KeQueryTickCount(&t);
  EXPECT_FALSE(late);
  hw::Advance(1);
  EXPECT_TRUE(late);

  // Reads from inside an event: the clock moves by each read, the counts
  // follow it across the next tick's edge.
  std::vector<hw::i64> inside;
  hw::Schedule(2 * kTick - kRead, [&] {
    for (int i = 0; i < 3; ++i) {
      KeQueryTickCount(&t);
      inside.push_back(t.QuadPart);
    }
  });
  hw::Advance(2 * kTick - kRead - hw::Now());
  EXPECT_EQ(inside, (std::vector<hw::i64>{1, 2, 2}));
  EXPECT_EQ(hw::Now(), 2 * kTick + 2 * kRead);

  // No count to store: the read still takes its time.
  const hw::u64 at = hw::Now();
  KeQueryTickCount(nullptr);
  EXPECT_EQ(hw::Now(), at + kRead);
}

TEST_F(TimeTest, ResetStartsTimeAndEventsAfresh) {
  bool ran = false;
  hw::Schedule(10, [&] { ran = true; });
  hw::Advance(5);
  hw::ResetMachine();
  EXPECT_EQ(hw::Now(), 0u);
  hw::Advance(100);
  EXPECT_FALSE(ran);
}

}  // namespace
