// The output FIFO's ring (WordQueue) against a deque of the same words:
// each case runs a list of steps on both and compares them after every
// step (size, every word in order, front and back), so that a word lost or
// moved where the ring wraps or grows shows at the step that did it. The
// window record's ring (WordRing) likewise against a deque that keeps its
// newest kLimit words.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "hw/glint.h"

namespace {

using hw::u32;
using hw::WordQueue;
using hw::WordRing;

struct Step {
  enum Kind { kPush, kPop, kAppend, kExtend, kErase, kClear } kind;
  u32 n;  // words pushed, popped, appended, extended or erased
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

// Numbered words, so that each word pushed differs from every other.
struct Source {
  u32 next = 1;
  std::vector<u32> Take(u32 n) {
    std::vector<u32> w(n);
    for (u32& v : w) v = next++;
    return w;
  }
};

void Apply(const Step& s, Source& src, WordQueue& q, std::deque<u32>& d) {
  switch (s.kind) {
    case Step::kPush:
      for (u32 v : src.Take(s.n)) {
        q.push_back(v);
        d.push_back(v);
      }
      break;
    case Step::kPop:
      for (u32 i = 0; i < s.n && !d.empty(); ++i) {
        EXPECT_EQ(q.Take(), d.front());
        d.pop_front();
      }
      break;
    case Step::kAppend: {
      const std::vector<u32> w = src.Take(s.n);
      q.insert(q.end(), w.data(), w.data() + w.size());
      d.insert(d.end(), w.begin(), w.end());
      break;
    }
    case Step::kExtend: {
      const std::vector<u32> w = src.Take(s.n);
      u32* at = q.Extend(s.n);
      for (u32 i = 0; i < s.n; ++i) at[i] = w[i];
      d.insert(d.end(), w.begin(), w.end());
      break;
    }
    case Step::kErase: {
      const u32 n = std::min<u32>(s.n, static_cast<u32>(d.size()));
      q.erase(q.begin(), q.begin() + n);
      d.erase(d.begin(), d.begin() + n);
      break;
    }
    case Step::kClear:
      q.clear();
      d.clear();
      break;
  }
}

TEST(WordQueue, HoldsWhatADequeHolds) {
  using S = Step;
  const Case cases[] = {
      {"pushes_and_pops_within_the_first_ring", {{S::kPush, 10}, {S::kPop, 4}, {S::kPush, 3}, {S::kPop, 9}}},
      // The head moved on, then the tail passes the ring's end and wraps.
      {"wraps_past_the_end", {{S::kPush, 60}, {S::kPop, 50}, {S::kPush, 40}, {S::kPop, 45}, {S::kPush, 7}}},
      // Full while wrapped: the words move to a ring twice the size in order.
      {"grows_while_wrapped", {{S::kPush, 64}, {S::kPop, 30}, {S::kPush, 30}, {S::kPush, 1}, {S::kPop, 20}}},
      {"grows_many_times", {{S::kPush, 5000}, {S::kPop, 4999}, {S::kPush, 3}}},
      // An append that meets the ring's end goes in two pieces; one larger
      // than the room left grows the ring first.
      {"appends_across_the_end", {{S::kPush, 50}, {S::kPop, 40}, {S::kAppend, 30}, {S::kPop, 5}}},
      {"appends_past_the_room", {{S::kPush, 20}, {S::kPop, 10}, {S::kAppend, 200}, {S::kPop, 100}}},
      // Room in one piece: where the free words wrap, the kept words move
      // to the ring's start; an empty queue starts again at the start.
      {"extends_where_the_room_wraps", {{S::kPush, 60}, {S::kPop, 50}, {S::kExtend, 20}, {S::kPop, 25}}},
      {"extends_an_empty_queue", {{S::kPush, 60}, {S::kPop, 60}, {S::kExtend, 64}, {S::kPop, 1}}},
      {"extends_past_the_room", {{S::kPush, 3}, {S::kExtend, 100}, {S::kExtend, 0}, {S::kPop, 50}}},
      {"erases_from_the_front", {{S::kPush, 70}, {S::kErase, 65}, {S::kPush, 64}, {S::kErase, 3}}},
      {"clears", {{S::kPush, 100}, {S::kPop, 3}, {S::kClear, 0}, {S::kPush, 2}}},
  };
  for (const Case& c : cases) {
    WordQueue q;
    std::deque<u32> d;
    Source src;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      Apply(c.steps[i], src, q, d);
      const std::string at = std::string(c.name) + ", step " + std::to_string(i);
      ASSERT_EQ(q.size(), d.size()) << at;
      ASSERT_EQ(q.empty(), d.empty()) << at;
      EXPECT_TRUE(q == d) << at;
      if (!d.empty()) {
        EXPECT_EQ(q.front(), d.front()) << at;
        EXPECT_EQ(q.back(), d.back()) << at;
      }
    }
  }
}

// A copy holds the same words and goes on apart from the original.
TEST(WordQueue, ACopyIsApart) {
  WordQueue a{1, 2, 3};
  a.Take();
  WordQueue b = a;
  b.push_back(4);
  a.Take();
  EXPECT_TRUE(a == std::deque<u32>{3});
  EXPECT_TRUE(b == std::deque<u32>({2, 3, 4}));
}

// Runs and single words into the window record's ring: runs that end at
// its end, wrap it, fill it exactly and pass its size.
TEST(WordRing, KeepsTheNewestWordsOfRunsAndPushes) {
  constexpr u32 kLimit = WordRing::kLimit;
  const std::vector<u32> steps = {5, 0, kLimit - 6, 1, 1, 3, kLimit, 7, kLimit + 9, 2};  // 1: a push_back
  WordRing r;
  std::deque<u32> d;
  Source src;
  for (size_t i = 0; i < steps.size(); ++i) {
    const std::vector<u32> w = src.Take(steps[i]);
    if (steps[i] == 1)
      r.push_back(w[0]);
    else
      r.Append(w.data(), steps[i]);
    d.insert(d.end(), w.begin(), w.end());
    while (d.size() > kLimit) d.pop_front();
    const std::string at = "step " + std::to_string(i);
    ASSERT_EQ(r.size(), d.size()) << at;
    EXPECT_TRUE(r == d) << at;
  }
}

}  // namespace
