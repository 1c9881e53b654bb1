// Fixed-width integer names used throughout the simulated machine.
#pragma once
#include <cstddef>
#include <cstdint>

namespace hw {
using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using i32 = std::int32_t;
using i64 = std::int64_t;

// Host addresses are 32 bits wide in this build.
inline u32 HostAddr(const void* p) { return static_cast<u32>(reinterpret_cast<std::uintptr_t>(p)); }

// A 64-bit count of the device access path, kept as two 32-bit halves: a
// step adds to the low half only. (On this 32-bit host the compiler makes
// a lone 64-bit add in a vector register, which takes a constant from
// memory and, in the shared library, the code's own address.)
struct Count64 {
  u32 lo = 0, hi = 0;
  operator u64() const { return u64(hi) << 32 | lo; }
  Count64& operator=(u64 v) {
    lo = static_cast<u32>(v);
    hi = static_cast<u32>(v >> 32);
    return *this;
  }
  Count64& operator+=(u64 n) { return *this = u64(*this) + n; }
  [[gnu::always_inline]] void Step() {
    if (++lo == 0) [[unlikely]]
      ++hi;
  }
};
}  // namespace hw
