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
