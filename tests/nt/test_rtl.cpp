// Counted strings, conversions and the version query.
#include "nt_fixture.h"

namespace {

// Checks the counted-string calls, the number conversions and the version query on small local
// buffers. Lengths are counted in bytes, 2 per character, and MaximumLength is the limit that the
// calls have to respect. Buffers filled with a marker show writes past that limit, and the pool
// counters show whether allocated results are given back.
class RtlTest : public NtTest {};

TEST_F(RtlTest, InitCopyAndAppendStayInsideTheBuffer) {
  W hello("hello");
  UNICODE_STRING src;
  RtlInitUnicodeString(&src, hello);
  EXPECT_EQ(src.Length, 10);
  // 5 characters make 10 bytes, and the NUL brings the maximum to 12.
  EXPECT_EQ(src.MaximumLength, 12);
  RtlInitUnicodeString(&src, nullptr);
  EXPECT_EQ(src.Length, 0);
  EXPECT_EQ(src.Buffer, nullptr);

  WCHAR buf[8];
  std::fill(std::begin(buf), std::end(buf), 0x7777);
  // The limit is 8 bytes although buf has 16, so buf[4] would show a write past the limit.
  UNICODE_STRING dst{0, 8, buf};  // room for 4 characters
  UNICODE_STRING h = hello.us();
  RtlCopyUnicodeString(&dst, &h);  // cut to what fits, no room for a NUL
  EXPECT_EQ(Narrow(dst), "hell");
  EXPECT_EQ(buf[4], 0x7777);

  // 16 bytes hold 8 characters. After "abcdef" the three of "xyz" would make 9 and are refused
  // whole, while "xy" fills the buffer exactly and leaves no room for a NUL.
  dst = UNICODE_STRING{0, 16, buf};
  EXPECT_EQ(RtlAppendUnicodeToString(&dst, W("ab")), STATUS_SUCCESS);
  W cdef("cdef");
  UNICODE_STRING cd = cdef.us();
  EXPECT_EQ(RtlAppendUnicodeStringToString(&dst, &cd), STATUS_SUCCESS);
  EXPECT_EQ(Narrow(dst), "abcdef");
  EXPECT_EQ(buf[6], 0);  // terminated while room remains
  EXPECT_EQ(RtlAppendUnicodeToString(&dst, W("xyz")), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(Narrow(dst), "abcdef");  // nothing appended
  EXPECT_EQ(RtlAppendUnicodeToString(&dst, W("xy")), STATUS_SUCCESS);
  EXPECT_EQ(Narrow(dst), "abcdefxy");
}

TEST_F(RtlTest, IntegerToString) {
  // Base 0 stands for 10, as the second row shows.
  struct Case {
    ULONG value, base;
    const char* text;
  } cases[] = {{0, 10, "0"}, {4294967295u, 0, "4294967295"}, {0x1F, 16, "1F"}, {5, 2, "101"}, {8, 8, "10"}};
  for (const Case& c : cases) {
    WCHAR buf[16];
    UNICODE_STRING s{0, sizeof buf, buf};
    ASSERT_EQ(RtlIntegerToUnicodeString(c.value, c.base, &s), STATUS_SUCCESS) << c.text;
    EXPECT_EQ(Narrow(s), c.text);
  }
  // Room for two characters, but 123 needs three.
  WCHAR small[2];
  UNICODE_STRING s{0, sizeof small, small};
  EXPECT_EQ(RtlIntegerToUnicodeString(123, 10, &s), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(RtlIntegerToUnicodeString(1, 7, &s), STATUS_INVALID_PARAMETER);
}

TEST_F(RtlTest, StringToInteger) {
  // Leading blanks are skipped, a minus sign wraps the result to 32 bits, base 0 takes the base
  // from the prefix, and reading stops at the first character that is no digit.
  struct Case {
    const char* text;
    ULONG base, value;
  } cases[] = {{"42", 10, 42},      {"  -1", 10, 0xFFFFFFFF}, {"0x1f", 0, 31}, {"0b101", 0, 5},
               {"12abc", 10, 12},   {"ff", 16, 255},          {"", 10, 0},     {"077", 8, 63}};
  for (const Case& c : cases) {
    W w(c.text);
    UNICODE_STRING u = w.us();
    ULONG v = 1234;
    ASSERT_EQ(RtlUnicodeStringToInteger(&u, c.base, &v), STATUS_SUCCESS) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
  ULONG v;
  W one("1");
  UNICODE_STRING u = one.us();
  EXPECT_EQ(RtlUnicodeStringToInteger(&u, 3, &v), STATUS_INVALID_PARAMETER);
}

TEST_F(RtlTest, AnsiConversionIsBoundedByTheDestination) {
  W path("\\Registry\\Machine");
  UNICODE_STRING u = path.us();
  // 9 bytes take 8 of the 17 characters and the NUL. The cut text is still delivered along with
  // the overflow status.
  CHAR buf[9];
  std::memset(buf, 'x', sizeof buf);
  ANSI_STRING a{0, sizeof buf, buf};
  EXPECT_EQ(RtlUnicodeStringToAnsiString(&a, &u, FALSE), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(a.Length, 8);
  EXPECT_STREQ(reinterpret_cast<char*>(buf), "\\Registr");

  ANSI_STRING all{};
  // TRUE asks the call to allocate the buffer, so one pool block is live until RtlFreeAnsiString.
  ASSERT_EQ(RtlUnicodeStringToAnsiString(&all, &u, TRUE), STATUS_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(all.Buffer), "\\Registry\\Machine");
  EXPECT_EQ(nt::PoolStatistics().live_blocks, 1u);
  RtlFreeAnsiString(&all);
  EXPECT_EQ(nt::PoolStatistics().live_blocks, 0u);

  ANSI_STRING in;
  RtlInitAnsiString(&in, "TROVAM");
  UNICODE_STRING w{};
  ASSERT_EQ(RtlAnsiStringToUnicodeString(&w, &in, TRUE), STATUS_SUCCESS);
  EXPECT_EQ(Narrow(w), "TROVAM");
  EXPECT_EQ(w.Buffer[6], 0);
  RtlFreeUnicodeString(&w);

  W w1("Ignore"), w2("IGNORE");
  UNICODE_STRING a1 = w1.us(), a2 = w2.us();
  EXPECT_FALSE(RtlEqualUnicodeString(&a1, &a2, FALSE));
  EXPECT_TRUE(RtlEqualUnicodeString(&a1, &a2, TRUE));
}

TEST_F(RtlTest, VersionDefaultsAndTestOverride) {
  // minor starts at 9 so that the expected 0 must have been written.
  ULONG major = 0, minor = 9, build = 0;
  EXPECT_FALSE(PsGetVersion(&major, &minor, &build, nullptr));
  EXPECT_EQ(major, 4u);
  EXPECT_EQ(minor, 0u);
  EXPECT_EQ(build, 1381u);
  nt::SetOsVersion(5, 0, 2195);
  // Results that are not wanted may be null.
  PsGetVersion(&major, nullptr, nullptr, nullptr);
  EXPECT_EQ(major, 5u);
  hw::ResetMachine();  // the override goes with the machine
  PsGetVersion(&major, nullptr, nullptr, nullptr);
  EXPECT_EQ(major, 4u);
}

}  // namespace
