// Paged and nonpaged pool. Blocks come from the host heap; every live block
// is tracked so that frees of foreign pointers are caught and counted
// instead of corrupting the heap. New blocks are filled with a pattern: pool
// memory is not zeroed, and a driver must not rely on it being so.
// Nonpaged requests of a page or more are whole pages of simulated RAM,
// page-aligned, so that they have physical addresses (DMA, MDLs).
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "hw/machine.h"
#include "nt/ntint.h"
#include "nt/ntintio.h"
#include "standins/registry.h"

namespace {

constexpr unsigned char kFill = 0xA5;

struct Block {
  uint32_t bytes = 0;
  POOL_TYPE type = NonPagedPool;
  ULONG tag = 0;
  bool ram = false;  // pages of simulated RAM
};

struct Pool : hw::StandInState {
  std::unordered_map<void*, Block> live;
  nt::PoolStats stats;

  void Clear() {
    // RAM blocks went away with the old machine's RAM.
    for (auto& [p, b] : live)
      if (!b.ram) std::free(p);
    live.clear();
    stats = {};
  }
  void Reset() override { nt::detail::PoolReset(); }
};

// Never destroyed, so that late users during process exit stay safe.
Pool& P() {
  static Pool* pool = &hw::StandIns().Get<Pool>(hw::StandIn::kNtPool);
  return *pool;
}

PVOID Allocate(POOL_TYPE type, SIZE_T bytes, ULONG tag) {
  Pool& pool = P();
  if (hw::Faults().ShouldFail(hw::FaultSite::Pool, bytes) || bytes > 0x7FFF0000u) {
    ++pool.stats.failures;
    return nullptr;
  }
  const bool nonpaged = type == NonPagedPool || type == NonPagedPoolMustSucceed ||
                        type == NonPagedPoolCacheAligned || type == NonPagedPoolCacheAlignedMustS;
  const bool ram = nonpaged && bytes >= 4096;
  // malloc is at least 8-byte aligned on this target.
  void* p = ram ? nt::detail::AllocRamPages(bytes) : std::malloc(bytes ? bytes : 1);
  if (!p) {
    ++pool.stats.failures;
    return nullptr;
  }
  std::memset(p, kFill, bytes);
  pool.live[p] = Block{static_cast<uint32_t>(bytes), type, tag, ram};
  ++pool.stats.allocations;
  return p;
}

}  // namespace

PLAT_API PVOID ExAllocatePool(POOL_TYPE type, SIZE_T bytes) { return Allocate(type, bytes, 0); }

PLAT_API PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T bytes, ULONG tag) { return Allocate(type, bytes, tag); }

PLAT_API VOID ExFreePool(PVOID block) {
  Pool& pool = P();
  auto it = pool.live.find(block);
  if (it == pool.live.end()) {
    ++pool.stats.bad_frees;
    return;
  }
  if (it->second.ram)
    nt::detail::FreeRamPages(it->first);
  else
    std::free(it->first);
  pool.live.erase(it);
  ++pool.stats.frees;
}

namespace nt {

PoolStats PoolStatistics() {
  PoolStats s = P().stats;
  s.live_blocks = static_cast<uint32_t>(P().live.size());
  s.live_bytes = 0;
  for (const auto& [p, b] : P().live) s.live_bytes += b.bytes;
  return s;
}

bool PoolBlockSize(const void* p, uint32_t* bytes) {
  auto it = P().live.find(const_cast<void*>(p));
  if (it == P().live.end()) return false;
  if (bytes) *bytes = it->second.bytes;
  return true;
}

namespace detail {
hw::StandInState* MakePoolState() { return new Pool; }
void PoolReset() { P().Clear(); }
}  // namespace detail

}  // namespace nt
