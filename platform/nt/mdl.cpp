// Memory descriptor lists, page locking with its access checks, mappings
// of locked pages, user memory of simulated processes, and the pages of
// simulated RAM that nonpaged pool and user memory use.
//
// A scattered mapping (user memory, or locked pages that are not physically
// contiguous) is host address space whose pages are mapped one by one from
// the RAM's memfd, so it aliases the RAM like any other view; this file
// keeps its page list for the physical look-up.
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>

#include "hw/machine.h"
#include "hw/shortcuts.h"
#include "nt/ntintio.h"

namespace {

namespace d = nt::detail;
using hw::u32;

constexpr u32 kMaxMdlBytes = 64u << 20;

struct Alias {
  nt::Process* process = nullptr;  // null: system space
  u32 host = 0;
  u32 pages = 0;
  bool read_only = false;
  std::vector<void*> ram;   // user memory: the RAM blocks it owns (page i = ram[pages - 1 - i])
  std::vector<u32> phys;    // page i
  std::vector<bool> gone;   // user memory: pages decommitted (no access; the RAM stays owned)
};

// A range of a process to decommit after the next probe that touches it.
struct PendingDecommit {
  nt::Process* process = nullptr;
  u32 va = 0, bytes = 0;
};

struct State : hw::StandInState {
  std::vector<std::unique_ptr<Alias>> aliases;
  std::set<PMDL> mdls;
  std::vector<nt::LockRecord> locks;
  PendingDecommit pending;
  void Reset() override;
};

State& S() {
  static State* s = &hw::StandIns().Get<State>(hw::StandIn::kNtMdl);
  return *s;
}

// The old machine's RAM went away; its aliases are dropped unmapped only
// from the host.
void State::Reset() {
  State& s = *this;
  for (const auto& a : s.aliases) munmap(reinterpret_cast<void*>(a->host), a->pages * hw::kPageSize);
  s.aliases.clear();
  s.mdls.clear();
  s.locks.clear();
  s.pending = PendingDecommit{};
}

const Alias* FindAlias(u32 va) {
  for (const auto& a : S().aliases)
    if (va >= a->host && va - a->host < a->pages * hw::kPageSize) return a.get();
  return nullptr;
}

// Maps the physical pages one by one into fresh host space; 0 when a page
// is not RAM or address space runs out.
u32 MapScattered(const std::vector<u32>& phys, bool read_only) {
  hw::Machine& m = hw::M();
  if (!m.ram || m.ram->fd() < 0 || phys.empty()) return 0;
  const size_t bytes = phys.size() * hw::kPageSize;
  void* base = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (base == MAP_FAILED) return 0;
  for (size_t i = 0; i < phys.size(); ++i) {
    const u32 p = phys[i];
    void* at = static_cast<uint8_t*>(base) + i * hw::kPageSize;
    if (p < m.ram_base || p - m.ram_base >= m.RamBytes() ||
        mmap(at, hw::kPageSize, read_only ? PROT_READ : PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, m.ram->fd(),
             p - m.ram_base) == MAP_FAILED) {
      munmap(base, bytes);
      return 0;
    }
  }
  return hw::HostAddr(base);
}

void DropAlias(const Alias* a) {
  State& s = S();
  auto it = std::find_if(s.aliases.begin(), s.aliases.end(), [&](const auto& p) { return p.get() == a; });
  if (it == s.aliases.end()) return;
  munmap(reinterpret_cast<void*>(a->host), a->pages * hw::kPageSize);
  for (void* blk : a->ram) d::FreeRamPages(blk);
  s.aliases.erase(it);
}

// Fills the MDL's page list; false when a page has no physical address.
bool FillPages(PMDL mdl) {
  const u32 start = hw::HostAddr(mdl->StartVa);
  const u32 pages = ADDRESS_AND_SIZE_TO_SPAN_PAGES(MmGetMdlVirtualAddress(mdl), mdl->ByteCount);
  PULONG pfn = MmGetMdlPfnArray(mdl);
  for (u32 i = 0; i < pages; ++i) {
    u32 phys = 0;
    if (!d::Translate(reinterpret_cast<void*>(start + i * hw::kPageSize), &phys)) return false;
    pfn[i] = phys >> PAGE_SHIFT;
  }
  return true;
}

bool PageGone(const Alias* a, u32 va) {
  const u32 i = (va - a->host) / hw::kPageSize;
  return i < a->gone.size() && a->gone[i];
}

u32 MdlPages(PMDL mdl) { return ADDRESS_AND_SIZE_TO_SPAN_PAGES(MmGetMdlVirtualAddress(mdl), mdl->ByteCount); }

}  // namespace

namespace nt::detail {
hw::StandInState* MakeMdlState() { return new State; }
}  // namespace nt::detail

// ---- RAM pages and translation ----------------------------------------------------

namespace nt::detail {

void* AllocRamPages(uint32_t bytes) {
  // The contiguous allocator's fault site counts only driver requests.
  hw::FaultPoint& fp = hw::Faults().At(hw::FaultSite::Contiguous);
  const hw::FaultPoint saved = fp;
  fp = hw::FaultPoint{};
  void* p = hw::M().mem.AllocContiguous(bytes, ~hw::u64(0));
  fp = saved;
  return p;
}

void FreeRamPages(void* p) {
  if (p) hw::M().mem.FreeContiguous(p);
}

bool Translate(const void* va, uint32_t* phys) {
  const u32 a = hw::HostAddr(va);
  if (const Alias* al = FindAlias(a)) {
    *phys = al->phys[(a - al->host) / hw::kPageSize] + (a & (hw::kPageSize - 1));
    return true;
  }
  bool ok = false;
  *phys = hw::HostToPhys(va, &ok);
  return ok;
}

bool UserRangeByRuns(const Process* p, uint32_t va, uint32_t length, bool write);

}  // namespace nt::detail

bool nt::UserRangeOk(const Process* p, uint32_t va, uint32_t length, bool write) {
  if (!p || !IsUserProcess(p) || !length || va + static_cast<uint64_t>(length) > 0x100000000ull) return false;
  if (hw::Shortcuts()) return d::UserRangeByRuns(p, va, length, write);
  const std::vector<ProcessMapping> views = ProcessMappings(p);
  for (uint64_t at = va & ~(hw::kPageSize - 1); at < uint64_t(va) + length; at += hw::kPageSize) {
    bool ok = false;
    if (const Alias* al = FindAlias(static_cast<u32>(at)); al && al->process == p)
      ok = !PageGone(al, static_cast<u32>(at)) && (!write || !al->read_only);
    for (const ProcessMapping& m : views) {
      const u32 base = hw::HostAddr(m.address);
      if (!m.io && at >= base && at < uint64_t(base) + m.length) ok = ok || !write || !m.read_only;
    }
    if (!ok) return false;
  }
  return true;
}

namespace nt::detail {

// ---- Shortcut: the user range by runs --------------------------------------------
// UserRangeOk's page loop without the scan of every mapping a page: a page
// that the process's memory views cover takes the whole run they cover at
// once (ViewRunEnd), so the cost is that of the runs, not of the mappings.
bool UserRangeByRuns(const Process* p, uint32_t va, uint32_t length, bool write) {
  const uint64_t end = uint64_t(va) + length;
  const Alias* al = nullptr;
  for (uint64_t at = va & ~(hw::kPageSize - 1); at < end;) {
    const u32 page = static_cast<u32>(at);
    if (!al || page < al->host || page - al->host >= al->pages * hw::kPageSize) al = FindAlias(page);
    if (al && al->process == p && !PageGone(al, page) && (!write || !al->read_only)) {
      at += hw::kPageSize;
      continue;
    }
    const uint64_t run_end = ViewRunEnd(p, page, write);
    if (!run_end) return false;
    at = std::max<uint64_t>(at + hw::kPageSize, (run_end + hw::kPageSize - 1) & ~uint64_t(hw::kPageSize - 1));
  }
  return true;
}

bool ReadOnlyPage(const Process* p, uint32_t va) {
  if (const Alias* al = FindAlias(va)) return al->read_only;
  for (const ProcessMapping& m : ProcessMappings(p)) {
    const u32 base = hw::HostAddr(m.address);
    if (!m.io && va >= base && va - base < m.length) return m.read_only;
  }
  return false;
}

bool Decommit(Process* p, uint32_t va, uint32_t bytes) {
  if (!p || !bytes) return false;
  bool any = false;
  const uint64_t end = uint64_t(va) + bytes;
  for (uint64_t at = va & ~(hw::kPageSize - 1); at < end; at += hw::kPageSize) {
    for (const auto& a : S().aliases) {
      if (a->process != p || a->ram.empty() || at < a->host || at - a->host >= uint64_t(a->pages) * hw::kPageSize)
        continue;
      const u32 i = static_cast<u32>((at - a->host) / hw::kPageSize);
      if (a->gone.size() < a->pages) a->gone.resize(a->pages, false);
      if (a->gone[i]) continue;
      mprotect(reinterpret_cast<void*>(static_cast<uintptr_t>(at)), hw::kPageSize, PROT_NONE);
      a->gone[i] = true;
      any = true;
    }
  }
  // Section views in the range go whole.
  for (const ProcessMapping& m : ProcessMappings(p)) {
    const u32 base = hw::HostAddr(m.address);
    if (!m.section || base >= end || uint64_t(base) + m.length <= va) continue;
    ProcessScope scope(p);
    any = ZwUnmapViewOfSection(reinterpret_cast<HANDLE>(~uintptr_t(0)), m.address) == STATUS_SUCCESS || any;
  }
  return any;
}

}  // namespace nt::detail

void nt::AfterUserProbe(Process* p, uint32_t va, uint32_t length) {
  PendingDecommit& d = S().pending;
  if (!d.process || d.process != p || !length || uint64_t(va) + length <= d.va || uint64_t(d.va) + d.bytes <= va)
    return;
  const PendingDecommit run = d;
  d = PendingDecommit{};
  nt::detail::Decommit(run.process, run.va, run.bytes);
}

namespace nt::detail {

void ProcessMemoryRelease(Process* p) {
  // The platform refuses to end a process whose pages are still locked for
  // a device: the lock's owner did not undo it.
  for (PMDL m : S().mdls)
    if ((m->MdlFlags & MDL_PAGES_LOCKED) && m->Process == p &&
        UserRangeOk(p, hw::HostAddr(MmGetMdlVirtualAddress(m)), m->ByteCount, false))
      RecordDriverFault("process ended with pages still locked", 0);
  if (S().pending.process == p) S().pending = PendingDecommit{};
  std::vector<const Alias*> mine;
  for (const auto& a : S().aliases)
    if (a->process == p) mine.push_back(a.get());
  for (const Alias* a : mine) DropAlias(a);
}

}  // namespace nt::detail

// ---- MDLs ---------------------------------------------------------------------------

PLAT_API PMDL IoAllocateMdl(PVOID virtual_address, ULONG length, BOOLEAN, BOOLEAN, PIRP) {
  if (!length || length > kMaxMdlBytes) return nullptr;
  const u32 pages = ADDRESS_AND_SIZE_TO_SPAN_PAGES(virtual_address, length);
  const u32 bytes = sizeof(MDL) + 4 * pages;
  auto mdl = static_cast<PMDL>(ExAllocatePool(NonPagedPool, bytes));
  if (!mdl) return nullptr;
  std::memset(mdl, 0, bytes);
  mdl->Size = static_cast<CSHORT>(bytes > 0x7FFF ? 0x7FFF : bytes);
  mdl->StartVa = PAGE_ALIGN(virtual_address);
  mdl->ByteOffset = BYTE_OFFSET(virtual_address);
  mdl->ByteCount = length;
  S().mdls.insert(mdl);
  return mdl;
}

PLAT_API VOID IoFreeMdl(PMDL mdl) {
  if (!mdl) return;
  if (!S().mdls.erase(mdl)) {
    d::RecordDriverFault("free of an MDL that is not live", 0);
    return;
  }
  if (mdl->MdlFlags & MDL_PAGES_LOCKED) d::RecordDriverFault("MDL freed with its pages still locked", 0);
  ExFreePool(mdl);
}

PLAT_API VOID MmBuildMdlForNonPagedPool(PMDL mdl) {
  if (!mdl || !S().mdls.count(mdl)) return;
  if (!FillPages(mdl)) d::RecordDriverFault("MDL for nonpaged pool over memory without physical pages", 0);
  mdl->MappedSystemVa = MmGetMdlVirtualAddress(mdl);
  mdl->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL;
}

PLAT_API VOID MmProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE access_mode, LOCK_OPERATION operation) {
  State& s = S();
  if (!mdl || !s.mdls.count(mdl)) throw NtKernelException{STATUS_INVALID_PARAMETER};
  nt::LockRecord rec;
  rec.address = hw::HostAddr(MmGetMdlVirtualAddress(mdl));
  rec.length = mdl->ByteCount;
  rec.mode = access_mode;
  rec.operation = operation;
  s.locks.push_back(rec);
  nt::Process* p = d::EffectiveProcess();
  const bool write = operation != IoReadAccess;
  if (mdl->MdlFlags & MDL_PAGES_LOCKED) throw NtKernelException{STATUS_INVALID_PARAMETER};
  if (access_mode == UserMode && !d::UserRangeOk(p, rec.address, rec.length, write))
    throw NtKernelException{STATUS_ACCESS_VIOLATION};
  if (write)
    for (uint64_t at = rec.address & ~(hw::kPageSize - 1); at < uint64_t(rec.address) + rec.length;
         at += hw::kPageSize)
      if (d::ReadOnlyPage(p, static_cast<u32>(at))) throw NtKernelException{STATUS_ACCESS_VIOLATION};
  if (!FillPages(mdl)) throw NtKernelException{STATUS_ACCESS_VIOLATION};
  mdl->MdlFlags |= MDL_PAGES_LOCKED;
  mdl->Process = p;
  s.locks.back().ok = true;
}

PLAT_API VOID MmUnlockPages(PMDL mdl) {
  if (!mdl || !S().mdls.count(mdl) || !(mdl->MdlFlags & MDL_PAGES_LOCKED)) {
    d::RecordDriverFault("unlock of pages that are not locked", 0);
    return;
  }
  if ((mdl->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA) && mdl->MappedSystemVa)
    MmUnmapLockedPages(mdl->MappedSystemVa, mdl);
  mdl->MdlFlags &= ~MDL_PAGES_LOCKED;
}

PLAT_API PVOID MmMapLockedPages(PMDL mdl, KPROCESSOR_MODE access_mode) {
  if (!mdl || !S().mdls.count(mdl) || !(mdl->MdlFlags & (MDL_PAGES_LOCKED | MDL_SOURCE_IS_NONPAGED_POOL)))
    return nullptr;
  std::vector<u32> phys;
  const PULONG pfn = MmGetMdlPfnArray(mdl);
  for (u32 i = 0; i < MdlPages(mdl); ++i) phys.push_back(pfn[i] << PAGE_SHIFT);
  const u32 host = MapScattered(phys, false);
  if (!host) return nullptr;
  auto a = std::make_unique<Alias>();
  a->process = access_mode == UserMode ? d::EffectiveProcess() : nullptr;
  a->host = host;
  a->pages = static_cast<u32>(phys.size());
  a->phys = std::move(phys);
  S().aliases.push_back(std::move(a));
  PVOID va = reinterpret_cast<PVOID>(host + mdl->ByteOffset);
  if (access_mode == KernelMode) {
    mdl->MappedSystemVa = va;
    mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
  }
  return va;
}

PLAT_API VOID MmUnmapLockedPages(PVOID base, PMDL mdl) {
  const Alias* a = FindAlias(hw::HostAddr(base));
  if (!a || !a->ram.empty()) {
    d::RecordDriverFault("unmap of locked pages that are not mapped", 0);
    return;
  }
  DropAlias(a);
  if (mdl && mdl->MappedSystemVa == base) {
    mdl->MappedSystemVa = nullptr;
    mdl->MdlFlags &= ~MDL_MAPPED_TO_SYSTEM_VA;
  }
}

PLAT_API MM_SYSTEMSIZE MmQuerySystemSize(void) {
  const u32 ram = hw::M().RamBytes();
  if (ram <= (16u << 20)) return MmSmallSystem;
  if (ram <= (32u << 20)) return MmMediumSystem;
  return MmLargeSystem;
}

// ---- Simulator interface ---------------------------------------------------------

namespace nt {

const std::vector<LockRecord>& LockLog() { return S().locks; }

uint32_t MdlsAllocated() { return static_cast<uint32_t>(S().mdls.size()); }

uint32_t MdlsLocked() {
  uint32_t n = 0;
  for (PMDL m : S().mdls)
    if (m->MdlFlags & MDL_PAGES_LOCKED) ++n;
  return n;
}

void* UserAlloc(Process* p, uint32_t bytes, bool read_only) {
  if (!p || !bytes || bytes > kMaxMdlBytes) return nullptr;
  const u32 pages = (bytes + hw::kPageSize - 1) / hw::kPageSize;
  auto a = std::make_unique<Alias>();
  a->process = p;
  a->pages = pages;
  a->read_only = read_only;
  for (u32 i = 0; i < pages; ++i) {
    void* blk = detail::AllocRamPages(hw::kPageSize);
    if (!blk) {
      for (void* b : a->ram) detail::FreeRamPages(b);
      return nullptr;
    }
    a->ram.push_back(blk);
  }
  // Page i of the range is the (pages - 1 - i)-th block: descending
  // physical addresses, so no two neighbours are contiguous.
  for (u32 i = 0; i < pages; ++i) a->phys.push_back(hw::HostToPhys(a->ram[pages - 1 - i]));
  a->host = MapScattered(a->phys, read_only);
  if (!a->host) {
    for (void* b : a->ram) detail::FreeRamPages(b);
    return nullptr;
  }
  void* va = reinterpret_cast<void*>(a->host);
  S().aliases.push_back(std::move(a));
  return va;
}

bool UserDecommit(Process* p, void* va, uint32_t bytes) { return detail::Decommit(p, hw::HostAddr(va), bytes); }

void DecommitAfterProbe(Process* p, void* va, uint32_t bytes) {
  S().pending = PendingDecommit{p, hw::HostAddr(va), bytes};
}

uint32_t VirtualToPhysical(const Process*, const void* va, bool* ok) {
  uint32_t phys = 0;
  const bool found = detail::Translate(va, &phys);
  if (ok) *ok = found;
  return found ? phys : 0;
}

}  // namespace nt
