/*
 * Keeps a 32-bit guest-style physical address space visible in host memory. Map reserves a host
 * range, lays shared mappings of a region's file over the pages that are plain memory and leaves
 * the rest without access rights; Unmap moves the range into quarantine. Views live in an ordered
 * map keyed by host start, which translates host addresses back to physical ones, with the last
 * hit cached in last_. That cache has to be dropped whenever views are erased, since it points
 * into the map. A separate first-fit allocator hands out zeroed blocks of RAM, and the free
 * functions forward to the current machine.
 */
#include "hw/physmem.h"

#include <emmintrin.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "hw/decode.h"
#include "hw/faults.h"
#include "hw/machine.h"
#include "hw/region.h"

namespace hw {

namespace {
constexpr u64 kQuarantineBytes = 128u << 20;
// The limit applies to the page-rounded length, so a mapping's length fits in 32 bits.
constexpr u64 kMaxMapBytes = 1024u << 20;
constexpr u32 kPageMask = kPageSize - 1;

// PROT_NONE with MAP_NORESERVE takes address space but no memory; Map later puts real pages over
// parts of it.
void* Reserve(u32 len) {
  void* p = mmap(nullptr, len, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}
}  // namespace

// Unmapping a whole reservation also removes the shared mappings placed inside it, so the segments
// need no pass of their own.
PhysMem::~PhysMem() {
  for (auto& [host, m] : mappings_) munmap(reinterpret_cast<void*>(m.reserve), m.reserve_len);
  for (auto& [addr, len] : quarantine_) munmap(reinterpret_cast<void*>(addr), len);
}

// Trimming does not touch log_seq_, so the surviving entries keep their numbers. At 16384 entries
// the oldest 8192 go, and the new one is then appended.
void PhysMem::Log(bool unmap, u64 phys, u32 bytes, u32 host, u8 cache, bool ro, bool ok) {
  if (log_.size() >= 2 * kMapLogKeep) log_.erase(log_.begin(), log_.end() - kMapLogKeep);
  MapLogEntry e;
  e.seq = log_seq_++;
  e.unmap = unmap;
  e.phys = phys;
  e.bytes = bytes;
  e.host = host;
  e.cache = cache;
  e.read_only = ro;
  e.ok = ok;
  log_.push_back(e);
}

// Widens the range to whole pages and returns a pointer with the same offset into the page as
// phys. With 4 KB pages, phys 0x1234 and 0x1000 bytes cover 0x1000 to 0x3000, and the result is
// the reservation's base + 0x234.
void* PhysMem::Map(u64 phys, u32 bytes, bool read_only, u8 cache) {
  u64 first = phys & ~u64(kPageMask);
  u64 end = (phys + bytes + kPageMask) & ~u64(kPageMask);
  if (bytes == 0 || phys + bytes > (u64(1) << 32) || end - first > kMaxMapBytes) {
    Log(false, phys, bytes, 0, cache, read_only, false);
    return nullptr;
  }
  u32 len = static_cast<u32>(end - first);
  u8* base = static_cast<u8*>(Reserve(len));
  if (!base) {
    Log(false, phys, bytes, 0, cache, read_only, false);
    return nullptr;
  }

  // Walk the pages: runs of plain memory become shared mappings of the
  // region's memfd, everything else stays without access rights.
  struct Run {
    u64 start, end;
    bool plain;
  };
  std::vector<Run> runs;
  Decoder& dec = M().decode;
  // Read-only matters just for plain runs; aperture pages have no access rights either way.
  int prot = read_only ? PROT_READ : PROT_READ | PROT_WRITE;
  u64 a = first;
  while (a < end) {
    const MemSeg* s = dec.FindLayout(static_cast<u32>(a));
    // One page is the least step, so an address outside every segment advances the walk and stays
    // an aperture.
    u64 run_end = a + kPageSize;
    bool plain = false;
    if (s) {
      // Whatever is not mapped plain up to the segment's last page stays an aperture.
      u64 seg_end = std::min<u64>((s->end + kPageMask) & ~u64(kPageMask), end);
      // mmap takes only page-aligned file offsets, so a region that starts inside a page cannot be
      // mapped directly.
      if (s->region && s->region->plain_bytes() && s->region_base % kPageSize == 0) {
        u64 plain_end = std::min<u64>({s->end, u64(s->region_base) + s->region->plain_bytes(), end});
        // Rounding down keeps a partly plain last page out of the mapping: a plain end of 0x2800
        // maps up to 0x2000, and the next turn of the loop makes the page at 0x2000 an aperture.
        plain_end &= ~u64(kPageMask);
        if (plain_end > a) {
          u32 off = static_cast<u32>(a - s->region_base);
          // MAP_FIXED replaces the reserved pages in place, and MAP_SHARED makes writes here
          // visible in other views of the same file pages.
          void* p = mmap(base + (a - first), static_cast<size_t>(plain_end - a), prot, MAP_SHARED | MAP_FIXED,
                         s->region->fd(), off);
          // When the mapping fails, the run falls back to an aperture instead of failing the whole
          // call.
          if (p != MAP_FAILED) {
            plain = true;
            run_end = plain_end;
          }
        }
      }
      if (!plain) run_end = std::max(run_end, seg_end);
    }
    // Neighbouring aperture runs join into one view segment. Plain runs stay separate, because
    // each has its own file mapping.
    if (!plain && !runs.empty() && !runs.back().plain && runs.back().end == a)
      runs.back().end = run_end;
    else
      runs.push_back(Run{a, run_end, plain});
    a = run_end;
  }

  Mapping m;
  m.reserve = HostAddr(base);
  m.reserve_len = len;
  m.phys = phys;
  m.bytes = bytes;
  for (const Run& r : runs) {
    ViewSeg v;
    v.host = m.reserve + static_cast<u32>(r.start - first);
    v.end = m.reserve + static_cast<u32>(r.end - first);
    v.phys = static_cast<u32>(r.start);
    v.kind = r.plain ? ViewKind::kPlain : ViewKind::kAperture;
    views_[v.host] = v;
    m.segs.push_back(v.host);
  }
  // This exact address is the key for Unmap, so callers must hand back the pointer they got, not
  // the page start.
  u32 host = m.reserve + static_cast<u32>(phys - first);
  mappings_[host] = std::move(m);
  last_ = nullptr;
  ++detail::route_epoch;
  Log(false, phys, bytes, host, cache, read_only, true);
  return reinterpret_cast<void*>(host);
}

// Mapping fresh PROT_NONE pages over the range drops the shared pages in one step, with no moment
// at which another mmap could take the addresses. If that fails, the range is simply released.
void PhysMem::Quarantine(u32 addr, u32 len) {
  void* p = mmap(reinterpret_cast<void*>(addr), len, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED,
                 -1, 0);
  if (p == MAP_FAILED) {
    munmap(reinterpret_cast<void*>(addr), len);
    return;
  }
  quarantine_.emplace_back(addr, len);
  quarantined_ += len;
  size_t released = 0;
  // Releases from the oldest on until the total fits. With 100 MB held and 60 MB added, the 160 MB
  // exceed 128 MB, so the 100 MB range goes and 60 MB remain. A single range above the limit is
  // released at once.
  while (quarantined_ > kQuarantineBytes && released < quarantine_.size()) {
    const auto [qa, ql] = quarantine_[released++];
    munmap(reinterpret_cast<void*>(qa), ql);
    quarantined_ -= ql;
  }
  quarantine_.erase(quarantine_.begin(), quarantine_.begin() + static_cast<std::ptrdiff_t>(released));
}

// A wrong byte count still unmaps the whole mapping and returns true; only the log entry's ok
// records the mismatch.
bool PhysMem::Unmap(void* host, u32 bytes) {
  u32 h = HostAddr(host);
  auto it = mappings_.find(h);
  if (it == mappings_.end()) {
    Log(true, 0, bytes, h, 0, false, false);
    return false;
  }
  Mapping m = std::move(it->second);
  mappings_.erase(it);
  for (u32 s : m.segs) views_.erase(s);
  // last_ may point at a view just erased, so it must be cleared before the next lookup.
  last_ = nullptr;
  ++detail::route_epoch;
  Quarantine(m.reserve, m.reserve_len);
  Log(true, m.phys, bytes, h, 0, false, bytes == m.bytes);
  return true;
}

// Views do not overlap, so the only candidate is the last one starting at or below host: the entry
// before upper_bound. The cached pointer stays valid because map nodes do not move on insertion.
const ViewSeg* PhysMem::FindViewSlow(u32 host) {
  auto it = views_.upper_bound(host);
  if (it == views_.begin()) return nullptr;
  --it;
  if (host >= it->second.end) return nullptr;
  last_ = &it->second;
  return last_;
}

// Works for aperture views as well as plain ones; *phys is left alone when nothing matches.
bool PhysMem::HostToPhys(const void* p, u32* phys) {
  u32 h = HostAddr(p);
  const ViewSeg* v = FindView(h);
  if (!v) return false;
  *phys = v->phys + (h - v->host);
  return true;
}

u8* PhysMem::PhysToHost(u32 phys, u32 bytes) {
  const MemSeg* s = M().decode.FindMem(phys);
  if (!s || !s->region || !s->region->host()) return nullptr;
  u64 off = phys - s->region_base;
  // The sums are 64-bit so that a range near 4 GB cannot wrap. The range must also fit in one
  // segment, even if the next one is plain memory too.
  if (u64(phys) + bytes > s->end || off + bytes > s->region->plain_bytes()) return nullptr;
  return s->region->host() + off;
}

// Forgets all allocated blocks. The RAM view gets no entry in mappings_, so Unmap cannot remove
// it.
void PhysMem::SetRam(MemoryRegion* ram, u32 phys_base) {
  ram_ = ram;
  ram_base_ = phys_base;
  blocks_.clear();
  if (!ram || !ram->host()) return;
  ViewSeg v;
  v.host = HostAddr(ram->host());
  v.end = v.host + ram->plain_bytes();
  v.phys = phys_base;
  v.kind = ViewKind::kPlain;
  views_[v.host] = v;
  last_ = nullptr;
  ++detail::route_epoch;
}

void* PhysMem::AllocContiguous(u32 bytes, u64 highest) {
  if (M().faults.ShouldFail(FaultSite::Contiguous, bytes)) return nullptr;
  if (!ram_ || !ram_->host() || bytes == 0 || bytes > ram_->plain_bytes()) return nullptr;
  u32 size = (bytes + kPageMask) & ~kPageMask;
  u64 limit = u64(ram_base_) + ram_->plain_bytes();
  if (highest < limit) limit = highest + 1;
  u32 cursor = 0;
  // Blocks are sorted by offset, and cursor is the end of the previous one. With blocks at
  // 0-0x2000 and 0x3000-0x4000, a request of 0x1800 rounds to 0x2000, does not fit the 0x1000 gap
  // and lands at 0x4000.
  for (const auto& [off, len] : blocks_) {
    if (off - cursor >= size) break;
    cursor = off + len;
  }
  // Checking the limit after the search is enough: the gap found is the lowest that fits, so any
  // other would end higher still.
  if (u64(ram_base_) + cursor + size > limit) return nullptr;
  blocks_[cursor] = size;
  u8* p = ram_->host() + cursor;
  if (ram_->fd() >= 0)
    ZeroFileMemory(ram_->fd(), ram_->host(), cursor, size);
  else
    std::memset(p, 0, size);
  return p;
}

bool PhysMem::FreeContiguous(void* base) {
  if (!ram_ || !ram_->host()) {
    ++bad_frees;
    return false;
  }
  u32 h = HostAddr(base), r = HostAddr(ram_->host());
  // The comparison keeps h - r from wrapping for addresses below RAM.
  auto it = h >= r ? blocks_.find(h - r) : blocks_.end();
  if (it == blocks_.end()) {
    ++bad_frees;
    return false;
  }
  blocks_.erase(it);
  return true;
}

// Counts page-rounded sizes, so a 0x1800-byte request adds 0x2000.
u32 PhysMem::ContiguousBytesInUse() const {
  u32 n = 0;
  for (const auto& [off, len] : blocks_) n += len;
  return n;
}

// Under the address sanitizer 16 bytes at a time: its memset checks the
// whole range's shadow first (as long again as the clear, for a frame
// buffer's megabytes at every mode set); the compiler is told not to turn
// the loop back into memset. Elsewhere the library's memset.
#if defined(__SANITIZE_ADDRESS__)
#define HW_PLAIN_CLEAR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HW_PLAIN_CLEAR 1
#endif
#endif

#ifdef HW_PLAIN_CLEAR
#if defined(__clang__)
__attribute__((no_sanitize("address"), no_builtin("memset")))
#else
__attribute__((no_sanitize("address")))
#endif
void ClearPlain(u8* p, size_t n) {
  const __m128i zero = _mm_setzero_si128();
  size_t i = 0;
  // _mm_store_si128 needs 16-byte alignment, so single bytes go first. For 100 bytes starting 8
  // past a boundary: 8 single bytes, one 64-byte block, one 16-byte store, then 12 single bytes.
  for (; i < n && (reinterpret_cast<uintptr_t>(p + i) & 15); ++i) p[i] = 0;
  for (; i + 64 <= n; i += 64) {
    auto* q = reinterpret_cast<__m128i*>(p + i);
    _mm_store_si128(q, zero);
    _mm_store_si128(q + 1, zero);
    _mm_store_si128(q + 2, zero);
    _mm_store_si128(q + 3, zero);
  }
  for (; i + 16 <= n; i += 16) _mm_store_si128(reinterpret_cast<__m128i*>(p + i), zero);
  for (; i < n; ++i) p[i] = 0;
}
#else
void ClearPlain(u8* p, size_t n) { std::memset(p, 0, n); }
#endif

void ZeroFileMemory(int fd, u8* host, u64 offset, u64 bytes) {
  const off_t end = static_cast<off_t>(offset + bytes);
  for (off_t at = static_cast<off_t>(offset); at < end;) {
    const off_t data = fd >= 0 ? lseek(fd, at, SEEK_DATA) : -1;
    if (data < 0 && errno == ENXIO) return;  // no data from at on
    if (data < 0) {                          // no file, or no answer: every byte
      ClearPlain(host + at, static_cast<size_t>(end - at));
      return;
    }
    if (data >= end) return;
    off_t hole = lseek(fd, data, SEEK_HOLE);
    // Data may run past the range, and a failed SEEK_HOLE gives no end; both clear up to end.
    if (hole < 0 || hole > end) hole = end;
    ClearPlain(host + data, static_cast<size_t>(hole - data));
    at = hole;
  }
}

// This is the live log: a later map or unmap appends to it and may move its storage, so iterators
// must not be held across one.
const std::vector<MapLogEntry>& MapLog() { return M().mem.log(); }
void ClearMapLog() { M().mem.ClearLog(); }
u8* PhysToHost(u32 phys, u32 bytes) { return M().mem.PhysToHost(phys, bytes); }
// Physical address 0 is also a valid result, so only ok tells it from a miss.
u32 HostToPhys(const void* p, bool* ok) {
  u32 phys = 0;
  bool found = M().mem.HostToPhys(p, &phys);
  if (ok) *ok = found;
  return found ? phys : 0;
}
void* MapPhysical(u64 phys, u32 bytes, bool read_only, u8 cache) { return M().mem.Map(phys, bytes, read_only, cache); }
bool UnmapPhysical(void* host, u32 bytes) { return M().mem.Unmap(host, bytes); }

}  // namespace hw
