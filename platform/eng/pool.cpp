// Engine pool (EngAllocMem / EngFreeMem), the last-error word, semaphores
// and the engine's fault sites. Every live block is tracked with its size
// and tag, so that a driver's leaks show and a foreign free is caught
// instead of corrupting the heap. Blocks not asked zeroed are filled with a
// pattern: a driver must not rely on pool memory being zero.
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "eng/engint.h"
#include "hw/irq.h"
#include "hw/machine.h"
#include "standins/registry.h"

namespace eng {
namespace {

constexpr unsigned char kFill = 0xC5;

struct Block {
  uint32_t bytes = 0;
  ULONG tag = 0;
};

struct Semaphore;

struct Pool {
  std::unordered_map<void*, Block> live;
  PoolStats stats;
  std::unordered_set<Semaphore*> semaphores;
};

struct PoolState : hw::StandInState, Pool {
  void Reset() override;
};

Pool& P() {
  static Pool* pool = &hw::StandIns().Get<PoolState>(hw::StandIn::kEngPool);
  return *pool;
}

hw::FaultPoint g_faults[static_cast<size_t>(EngFault::Count)];
thread_local ULONG t_last_error = 0;

struct Semaphore {
  std::recursive_mutex m;
};
std::unordered_set<Semaphore*>& Semaphores() { return P().semaphores; }

void PoolState::Reset() {
  std::lock_guard g(detail::Lock());
  detail::ResetPool();
}

}  // namespace

hw::FaultPoint& Fault(EngFault site) { return g_faults[static_cast<size_t>(site)]; }

PoolStats PoolStatistics() {
  std::lock_guard g(detail::Lock());
  return P().stats;
}

std::vector<PoolBlock> LivePoolBlocks() {
  std::lock_guard g(detail::Lock());
  std::vector<PoolBlock> out;
  for (const auto& [p, b] : P().live) out.push_back(PoolBlock{p, b.bytes, b.tag});
  return out;
}

ULONG LastError() { return t_last_error; }
void ClearLastError() { t_last_error = 0; }

uint32_t LiveSemaphores() {
  std::lock_guard g(detail::Lock());
  return static_cast<uint32_t>(Semaphores().size());
}

namespace detail {

hw::StandInState* MakePoolState() { return new PoolState; }

void ResetPool() {
  Pool& pool = P();
  for (auto& [p, b] : pool.live) std::free(p);
  pool.live.clear();
  pool.stats = {};
  for (Semaphore* s : Semaphores()) delete s;
  Semaphores().clear();
}

void ResetFaults() {
  for (auto& f : g_faults) f = hw::FaultPoint{};
}

}  // namespace detail
}  // namespace eng

using eng::detail::Lock;

PLAT_API PVOID EngAllocMem(ULONG Flags, ULONG MemSize, ULONG Tag) {
  std::lock_guard g(Lock());
  eng::Pool& pool = eng::P();
  if (eng::Fault(eng::EngFault::Pool).Hit(MemSize) || MemSize > 0x7FFF0000u) {
    ++pool.stats.failures;
    return nullptr;
  }
  void* p = std::malloc(MemSize ? MemSize : 1);
  if (!p) {
    ++pool.stats.failures;
    return nullptr;
  }
  std::memset(p, (Flags & FL_ZERO_MEMORY) ? 0 : eng::kFill, MemSize);
  pool.live[p] = eng::Block{MemSize, Tag};
  ++pool.stats.allocations;
  ++pool.stats.live_blocks;
  pool.stats.live_bytes += MemSize;
  return p;
}

PLAT_API VOID EngFreeMem(PVOID Mem) {
  if (!Mem) return;
  std::lock_guard g(Lock());
  eng::Pool& pool = eng::P();
  auto it = pool.live.find(Mem);
  if (it == pool.live.end()) {
    ++pool.stats.bad_frees;
    return;
  }
  ++pool.stats.frees;
  --pool.stats.live_blocks;
  pool.stats.live_bytes -= it->second.bytes;
  std::free(Mem);
  pool.live.erase(it);
}

PLAT_API VOID EngSetLastError(ULONG iError) { eng::t_last_error = iError; }
PLAT_API ULONG EngGetLastError(void) { return eng::t_last_error; }

PLAT_API HSEMAPHORE EngCreateSemaphore(void) {
  std::lock_guard g(Lock());
  auto* s = new eng::Semaphore;
  eng::Semaphores().insert(s);
  return reinterpret_cast<HSEMAPHORE>(s);
}

namespace {
eng::Semaphore* FindSemaphore(HSEMAPHORE h) {
  std::lock_guard g(Lock());
  auto* s = reinterpret_cast<eng::Semaphore*>(h);
  return eng::Semaphores().count(s) ? s : nullptr;
}
}  // namespace

PLAT_API VOID EngAcquireSemaphore(HSEMAPHORE hsem) {
  if (eng::Semaphore* s = FindSemaphore(hsem)) s->m.lock();
}

PLAT_API VOID EngReleaseSemaphore(HSEMAPHORE hsem) {
  if (eng::Semaphore* s = FindSemaphore(hsem)) s->m.unlock();
}

PLAT_API VOID EngDeleteSemaphore(HSEMAPHORE hsem) {
  std::lock_guard g(Lock());
  auto* s = reinterpret_cast<eng::Semaphore*>(hsem);
  if (eng::Semaphores().erase(s)) delete s;
}

namespace {
constexpr hw::u64 kPerformanceTickNs = 100;
}  // namespace

// The performance counter runs on the machine's virtual clock (10 MHz), as
// the line counter and the retrace do, so that a poll that watches it ends;
// a read takes time and lets pending interrupts run.
PLAT_API VOID EngQueryPerformanceFrequency(LONGLONG* pFrequency) {
  if (pFrequency) *pFrequency = static_cast<LONGLONG>(1000000000 / kPerformanceTickNs);
}

PLAT_API VOID EngQueryPerformanceCounter(LONGLONG* pPerformanceCount) {
  hw::VirtualClock& clock = hw::detail::CurrentClock();
  if (pPerformanceCount) *pPerformanceCount = static_cast<LONGLONG>(clock.Now() / kPerformanceTickNs);
  ++hw::detail::poll_epoch;
  clock.Advance(hw::kCounterReadNs);
  hw::PollInterrupts();
}
