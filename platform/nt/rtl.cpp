// Counted-string routines, memory comparison and the version query.
#include <algorithm>
#include <cstring>

#include "nt/ntint.h"
#include "standins/registry.h"

namespace nt::detail {

// Decodes UTF-8 one sequence at a time into 16-bit units. The bytes C3 A9 take the two-byte branch
// and give (3 << 6) | 0x29 = 0xE9. A high byte that starts no complete two- or three-byte sequence
// becomes one '?' and advances by a single byte, so a four-byte character comes out as four
// question marks.
u16str Widen(const std::string& s) {
  u16str out;
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    uint32_t cp = c;
    size_t n = 1;
    if (c >= 0xC0 && c < 0xE0 && i + 1 < s.size()) {
      cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
      n = 2;
    } else if (c >= 0xE0 && c < 0xF0 && i + 2 < s.size()) {
      cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
      n = 3;
    } else if (c >= 0x80) {
      cp = '?';
    }
    out.push_back(static_cast<char16_t>(cp));
    i += n;
  }
  return out;
}

// Encodes each 16-bit unit on its own as one to three bytes; 0x20AC, for instance, becomes E2 82
// AC.
std::string Narrow(const u16str& s) {
  std::string out;
  for (char16_t c : s) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// The limit is tested before the character is read, so a buffer of exactly max_chars without a
// terminator is not overrun.
u16str FromWide(PCWSTR s, size_t max_chars) {
  if (!s) return u16str();
  size_t n = 0;
  while (n < max_chars && s[n]) ++n;
  return u16str(s, s + n);
}

u16str FromCounted(PCUNICODE_STRING s) {
  u16str out;
  if (!s || !s->Buffer) return out;
  // Both lengths count bytes, hence the halving; an odd last byte is dropped, so 7 bytes give 3
  // characters. Taking the smaller length keeps the read inside the buffer's stated size. Embedded
  // nulls are kept, because the count decides and not a terminator.
  size_t n = std::min<size_t>(s->Length, s->MaximumLength) / 2;
  for (size_t i = 0; i < n; ++i) out.push_back(static_cast<char16_t>(s->Buffer[i]));
  return out;
}

// Folds ASCII letters only; accented letters stay as they are and still differ by case in
// EqualFold.
char16_t Fold(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

bool EqualFold(const u16str& a, const u16str& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

u16str FoldAll(const u16str& s) {
  u16str out = s;
  for (char16_t& c : out) c = Fold(c);
  return out;
}

}  // namespace nt::detail

namespace {

// The cap keeps the doubled byte count at 65534 or less, which fits the 16-bit length fields. Null
// counts as an empty string.
size_t WideLen(PCWSTR s) {
  size_t n = 0;
  if (s)
    while (s[n] && n < 32767) ++n;
  return n;
}

// A counted string is valid without a terminator, so one is added only when two spare bytes
// remain. With Length 6 a MaximumLength of 8 gets it at index 3, while 6 or 7 leaves the buffer
// alone.
void Terminate(PUNICODE_STRING s) {
  if (s->Buffer && s->Length + 2u <= s->MaximumLength) s->Buffer[s->Length / 2] = 0;
}

// Appends everything or nothing: when the bytes don't fit, dst is left unchanged. Room for a
// terminator is not required. An empty append succeeds even if dst has no buffer.
NTSTATUS Append(PUNICODE_STRING dst, const WCHAR* src, size_t bytes) {
  if (!dst) return STATUS_INVALID_PARAMETER;
  if (bytes == 0) return STATUS_SUCCESS;
  if (!dst->Buffer || dst->Length + bytes > dst->MaximumLength) return STATUS_BUFFER_TOO_SMALL;
  // Length is in bytes, so the offset is applied to a byte pointer. memmove allows source and
  // destination to overlap.
  std::memmove(reinterpret_cast<UCHAR*>(dst->Buffer) + dst->Length, src, bytes);
  dst->Length = static_cast<USHORT>(dst->Length + bytes);
  Terminate(dst);
  return STATUS_SUCCESS;
}

int DigitValue(WCHAR c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // 99 exceeds every base the parser accepts, so its "digit >= base" test stops on such a
  // character.
  return 99;
}

char ToAnsi(WCHAR c) { return c > 0xFF ? '?' : static_cast<char>(c); }

struct Version {
  ULONG major = 4, minor = 0, build = 1381;
};
// Deriving from both bases lets the registry hold and reset the version while Ver hands out just
// the Version part.
struct VersionState : hw::StandInState, Version {
  void Reset() override { nt::detail::VersionReset(); }
};
Version& Ver() {
  // The address is looked up once and then cached, so a reset has to assign new values in place
  // and not replace the object.
  static Version* v = &hw::StandIns().Get<VersionState>(hw::StandIn::kNtVersion);
  return *v;
}

}  // namespace

namespace nt {
void SetOsVersion(uint32_t major, uint32_t minor, uint32_t build) { Ver() = Version{major, minor, build}; }
namespace detail {
hw::StandInState* MakeVersionState() { return new VersionState; }
void VersionReset() { Ver() = Version{}; }
}  // namespace detail
}  // namespace nt

// Returns how many leading bytes match, not an ordering: "abcd" against "abxd" gives 2. The blocks
// are equal when the result is length.
PLAT_API SIZE_T RtlCompareMemory(const VOID* a, const VOID* b, SIZE_T length) {
  auto pa = static_cast<const UCHAR*>(a);
  auto pb = static_cast<const UCHAR*>(b);
  SIZE_T i = 0;
  while (i < length && pa[i] == pb[i]) ++i;
  return i;
}

// No characters are copied: dst points at src, which must outlive it.
PLAT_API VOID RtlInitUnicodeString(PUNICODE_STRING dst, PCWSTR src) {
  if (!dst) return;
  // The cap leaves room for the two terminator bytes in MaximumLength: 0xFFFC + 2 still fits 16
  // bits, while 0xFFFE + 2 would wrap to 0. "abc" gives Length 6 and MaximumLength 8.
  size_t bytes = std::min<size_t>(WideLen(src) * 2, 0xFFFC);
  dst->Buffer = const_cast<PWSTR>(src);
  dst->Length = static_cast<USHORT>(src ? bytes : 0);
  dst->MaximumLength = static_cast<USHORT>(src ? bytes + 2 : 0);
}

PLAT_API VOID RtlInitAnsiString(PANSI_STRING dst, PCSZ src) {
  if (!dst) return;
  // Capped one below the 16-bit maximum so that n + 1 doesn't wrap.
  size_t n = src ? std::min<size_t>(std::strlen(src), 0xFFFE) : 0;
  dst->Buffer = const_cast<PCHAR>(reinterpret_cast<const CHAR*>(src));
  dst->Length = static_cast<USHORT>(n);
  dst->MaximumLength = static_cast<USHORT>(src ? n + 1 : 0);
}

PLAT_API VOID RtlCopyUnicodeString(PUNICODE_STRING dst, PCUNICODE_STRING src) {
  if (!dst) return;
  if (!src || !src->Buffer || !dst->Buffer) {
    dst->Length = 0;
    if (dst->Buffer && dst->MaximumLength >= 2) dst->Buffer[0] = 0;
    return;
  }
  // A source that is too long is cut without any error. With 10 source bytes and room for 7, n
  // becomes 7, then 6 after rounding to whole characters, and no terminator fits.
  USHORT n = std::min(src->Length, dst->MaximumLength);
  n &= static_cast<USHORT>(~1u);
  std::memmove(dst->Buffer, src->Buffer, n);
  dst->Length = n;
  Terminate(dst);
}

PLAT_API NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING dst, PCWSTR src) {
  return Append(dst, src, WideLen(src) * 2);
}

PLAT_API NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING dst, PCUNICODE_STRING src) {
  // A missing source counts as empty, so it fails only when dst is missing too.
  if (!src || !src->Buffer) return dst ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
  return Append(dst, src->Buffer, src->Length & ~1u);
}

PLAT_API NTSTATUS RtlIntegerToUnicodeString(ULONG value, ULONG base, PUNICODE_STRING str) {
  if (base == 0) base = 10;
  if ((base != 2 && base != 8 && base != 10 && base != 16) || !str) return STATUS_INVALID_PARAMETER;
  // Base 2 needs the most room, 32 digits for a 32-bit value. Digits are produced lowest first and
  // reversed on output: 26 in base 16 yields 'A', '1' and is stored as "1A". The do-while makes
  // zero print as "0".
  char digits[33];
  int n = 0;
  do {
    digits[n++] = "0123456789ABCDEF"[value % base];
    value /= base;
  } while (value);
  // Only the digits must fit; the terminator is optional. On failure str is untouched.
  if (!str->Buffer || str->MaximumLength < n * 2) return STATUS_BUFFER_OVERFLOW;
  for (int i = 0; i < n; ++i) str->Buffer[i] = static_cast<WCHAR>(digits[n - 1 - i]);
  str->Length = static_cast<USHORT>(n * 2);
  Terminate(str);
  return STATUS_SUCCESS;
}

PLAT_API NTSTATUS RtlUnicodeStringToInteger(PCUNICODE_STRING str, ULONG base, PULONG value) {
  if (!value || (base != 0 && base != 2 && base != 8 && base != 10 && base != 16)) return STATUS_INVALID_PARAMETER;
  const WCHAR* p = str ? str->Buffer : nullptr;
  size_t n = (str && p) ? str->Length / 2 : 0;
  size_t i = 0;
  while (i < n && (p[i] == ' ' || p[i] == '\t')) ++i;
  bool negative = false;
  if (i < n && (p[i] == '+' || p[i] == '-')) negative = p[i++] == '-';
  // A prefix is recognised only when the caller passes base 0: "0x1F" then gives 31, but with base
  // 16 the 'x' ends the number and the result is 0. A bare leading zero does not mean octal, so
  // "017" is 17.
  if (base == 0) {
    base = 10;
    if (i + 1 < n && p[i] == '0') {
      WCHAR x = p[i + 1];
      if (x == 'x' || x == 'X') base = 16;
      else if (x == 'o' || x == 'O') base = 8;
      else if (x == 'b' || x == 'B') base = 2;
      if (base != 10) i += 2;
    }
  }
  ULONG r = 0;
  // Parsing ends at the first character that is no digit of the base and still succeeds: "12ab" in
  // base 10 gives 12, and no digits at all give 0. Large values wrap modulo 2^32.
  for (; i < n; ++i) {
    int d = DigitValue(p[i]);
    if (d >= static_cast<int>(base)) break;
    r = r * base + static_cast<ULONG>(d);
  }
  *value = negative ? 0u - r : r;
  return STATUS_SUCCESS;
}

// A null string or one without a buffer compares as empty.
PLAT_API BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN case_insensitive) {
  nt::detail::u16str sa = nt::detail::FromCounted(a), sb = nt::detail::FromCounted(b);
  return case_insensitive ? nt::detail::EqualFold(sa, sb) : sa == sb;
}

// With allocate set, the buffer comes from the pool and the caller releases it with
// RtlFreeAnsiString. Otherwise dst must bring its own buffer and MaximumLength.
PLAT_API NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING dst, PCUNICODE_STRING src, BOOLEAN allocate) {
  if (!dst || !src) return STATUS_INVALID_PARAMETER;
  size_t chars = src->Buffer ? src->Length / 2 : 0;
  if (chars > 0xFFFE) return STATUS_INVALID_PARAMETER;
  NTSTATUS status = STATUS_SUCCESS;
  if (allocate) {
    dst->Buffer = static_cast<PCHAR>(ExAllocatePool(PagedPool, chars + 1));
    if (!dst->Buffer) return STATUS_NO_MEMORY;
    dst->MaximumLength = static_cast<USHORT>(chars + 1);
  } else if (!dst->Buffer || dst->MaximumLength == 0) {
    return STATUS_BUFFER_OVERFLOW;
  } else if (chars >= dst->MaximumLength) {
    // The result is cut but still terminated: room for 4 bytes keeps 3 characters. The caller gets
    // usable text along with the overflow status.
    chars = dst->MaximumLength - 1u;
    status = STATUS_BUFFER_OVERFLOW;
  }
  for (size_t i = 0; i < chars; ++i) dst->Buffer[i] = ToAnsi(src->Buffer[i]);
  dst->Buffer[chars] = 0;
  dst->Length = static_cast<USHORT>(chars);
  return status;
}

PLAT_API NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING dst, PCANSI_STRING src, BOOLEAN allocate) {
  if (!dst || !src) return STATUS_INVALID_PARAMETER;
  size_t chars = src->Buffer ? src->Length : 0;
  // 0x7FFE characters need 0xFFFE bytes with the terminator; one more would wrap MaximumLength to
  // 0.
  if (chars > 0x7FFE) return STATUS_INVALID_PARAMETER;
  NTSTATUS status = STATUS_SUCCESS;
  if (allocate) {
    dst->Buffer = static_cast<PWSTR>(ExAllocatePool(PagedPool, chars * 2 + 2));
    if (!dst->Buffer) return STATUS_NO_MEMORY;
    dst->MaximumLength = static_cast<USHORT>(chars * 2 + 2);
  } else if (!dst->Buffer || dst->MaximumLength < 2) {
    return STATUS_BUFFER_OVERFLOW;
  } else if (chars * 2 + 2 > dst->MaximumLength) {
    chars = (dst->MaximumLength - 2u) / 2;
    status = STATUS_BUFFER_OVERFLOW;
  }
  // Going through UCHAR prevents sign extension, so byte 0xE9 becomes 0x00E9 and not 0xFFE9.
  for (size_t i = 0; i < chars; ++i) dst->Buffer[i] = static_cast<UCHAR>(src->Buffer[i]);
  dst->Buffer[chars] = 0;
  dst->Length = static_cast<USHORT>(chars * 2);
  return status;
}

// Meant for pool buffers, such as those from RtlAnsiStringToUnicodeString with allocate set, not
// for strings that merely point at a caller's text. Clearing the fields makes a second call do
// nothing.
PLAT_API VOID RtlFreeUnicodeString(PUNICODE_STRING str) {
  if (!str) return;
  if (str->Buffer) ExFreePool(str->Buffer);
  str->Buffer = nullptr;
  str->Length = str->MaximumLength = 0;
}

PLAT_API VOID RtlFreeAnsiString(PANSI_STRING str) {
  if (!str) return;
  if (str->Buffer) ExFreePool(str->Buffer);
  str->Buffer = nullptr;
  str->Length = str->MaximumLength = 0;
}

// Each output is optional. The service pack string is reported as empty, with a terminator if
// there is room for one.
PLAT_API BOOLEAN PsGetVersion(PULONG major, PULONG minor, PULONG build, PUNICODE_STRING csd_version) {
  const Version& v = Ver();
  if (major) *major = v.major;
  if (minor) *minor = v.minor;
  if (build) *build = v.build;
  if (csd_version) {
    csd_version->Length = 0;
    if (csd_version->Buffer && csd_version->MaximumLength >= 2) csd_version->Buffer[0] = 0;
  }
  return FALSE;
}
