// The board set's string helpers: the bounded UTF-16 copy.
#include <gtest/gtest.h>

#include "trovad.h"

namespace {

TEST(WideCopy, StaysInsideTheDestinationAndAlwaysTerminates) {
  const WCHAR src[] = {'a', 'b', 'c', 'd', 0};
  struct Case {
    // Room in the destination with the terminator included: 3 gives two characters and a zero at
    // dst[2].
    ULONG cch;
    ULONG copied;
  } cases[] = {{1, 0}, {3, 2}, {5, 4}, {9, 4}};
  for (const Case& c : cases) {
    WCHAR dst[10];
    for (WCHAR& w : dst) w = 0x7777;
    EXPECT_EQ(T_WCharCopy(dst, src, c.cch), c.copied) << c.cch;
    EXPECT_EQ(dst[c.copied], 0) << c.cch;
    for (ULONG i = 0; i < c.copied; ++i) EXPECT_EQ(dst[i], src[i]);
    // The filler must survive past the terminator, so cch 9 may not zero-pad dst[5] onwards.
    for (ULONG i = c.copied + 1; i < 10; ++i) EXPECT_EQ(dst[i], 0x7777) << c.cch;
  }
  WCHAR one = 0x7777;
  // With no room, not even the terminator is written.
  EXPECT_EQ(T_WCharCopy(&one, src, 0), 0u);
  EXPECT_EQ(one, 0x7777);
  EXPECT_EQ(T_WCharCopy(&one, nullptr, 1), 0u);
  EXPECT_EQ(one, 0);
}

}  // namespace
