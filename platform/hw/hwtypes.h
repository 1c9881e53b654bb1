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
}  // namespace hw
