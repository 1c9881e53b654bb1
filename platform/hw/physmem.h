// Physical memory and views. Every host view of physical memory is
// registered: host range -> physical base and kind. A plain view is real
// memfd pages (aliases of other views of the same pages); an aperture view
// is address space without access rights, so a direct dereference faults and
// only the access functions reach the device behind it. Unmapped ranges are
// kept reserved without access rights for a while (a quarantine) so that a
// use after unmap faults instead of landing in a newer view.
#pragma once
#include <map>
#include <vector>

#include "hw/hwtypes.h"

namespace hw {

class MemoryRegion;

enum class ViewKind : u8 { kPlain, kAperture };

struct ViewSeg {
  u32 host = 0;
  u32 end = 0;   // exclusive
  u32 phys = 0;  // physical address of host
  ViewKind kind = ViewKind::kPlain;
};

struct MapLogEntry {
  u32 seq = 0;          // number of the call since the log was last cleared, from 0
  bool unmap = false;   // false: a map
  u64 phys = 0;         // physical base (for an unmap: of the mapping found)
  u32 bytes = 0;        // as asked
  u32 host = 0;         // address returned (map) or given (unmap)
  u8 cache = 0;         // caching type asked
  bool read_only = false;
  bool ok = false;      // map: succeeded; unmap: a mapping started there and the size matched
};

// The log keeps the newest calls: once it holds twice this many entries the
// older half is dropped, so a long run (a fuzz session) stays bounded.
constexpr size_t kMapLogKeep = 8192;

class PhysMem {
 public:
  PhysMem() = default;
  PhysMem(const PhysMem&) = delete;
  PhysMem& operator=(const PhysMem&) = delete;
  ~PhysMem();

  // Maps [phys, phys + bytes) into host space (see the header comment);
  // the result points at phys itself. Null when bytes is 0, the range
  // leaves the 4 GB space or address space runs out. Every call is logged.
  void* Map(u64 phys, u32 bytes, bool read_only, u8 cache);
  // Releases the mapping that Map returned at host. Logged; false when no
  // mapping starts there (nothing happens then).
  bool Unmap(void* host, u32 bytes);

  const ViewSeg* FindView(u32 host) {
    if (last_ && host >= last_->host && host < last_->end) return last_;
    return FindViewSlow(host);
  }
  bool HostToPhys(const void* p, u32* phys);
  // Host pointer for [phys, phys + bytes) when the whole range is plain
  // memory that decodes now (RAM, installed board memory), else null.
  u8* PhysToHost(u32 phys, u32 bytes);

  // Registers the permanent kernel view of system RAM and makes it the pool
  // of the contiguous allocator.
  void SetRam(MemoryRegion* ram, u32 phys_base);

  // Page-granular, zero-filled first-fit blocks of RAM whose last byte lies
  // at or below highest. Null on failure or injected fault.
  void* AllocContiguous(u32 bytes, u64 highest);
  bool FreeContiguous(void* base);  // false: not a block start
  u32 ContiguousBytesInUse() const;
  u32 bad_frees = 0;

  const std::vector<MapLogEntry>& log() const { return log_; }
  void ClearLog() {
    log_.clear();
    log_seq_ = 0;
  }
  size_t MappingCount() const { return mappings_.size(); }

 private:
  struct Mapping {
    u32 reserve = 0, reserve_len = 0;
    u64 phys = 0;
    u32 bytes = 0;
    std::vector<u32> segs;  // host starts in views_
  };
  const ViewSeg* FindViewSlow(u32 host);
  void Log(bool unmap, u64 phys, u32 bytes, u32 host, u8 cache, bool ro, bool ok);
  void Quarantine(u32 addr, u32 len);

  std::map<u32, ViewSeg> views_;
  std::map<u32, Mapping> mappings_;
  const ViewSeg* last_ = nullptr;
  // Oldest first. A vector, not a deque: the steady stream of maps and
  // unmaps (one desktop after another) then reuses the same storage,
  // where a deque would allocate and free a block every few dozen entries.
  std::vector<std::pair<u32, u32>> quarantine_;
  u64 quarantined_ = 0;
  std::vector<MapLogEntry> log_;
  u32 log_seq_ = 0;

  MemoryRegion* ram_ = nullptr;
  u32 ram_base_ = 0;
  std::map<u32, u32> blocks_;  // RAM offset -> bytes
};

// Shortcuts on the current machine.
// The newest map and unmap calls in order (at most 2 * kMapLogKeep).
const std::vector<MapLogEntry>& MapLog();
void ClearMapLog();
u8* PhysToHost(u32 phys, u32 bytes = 1);
// Physical address behind a host address in any registered view; 0 and
// *ok = false when the address is in none.
u32 HostToPhys(const void* p, bool* ok = nullptr);
void* MapPhysical(u64 phys, u32 bytes, bool read_only = false, u8 cache = 0);
bool UnmapPhysical(void* host, u32 bytes);

// Zeroes [offset, offset + bytes) of a memfd-backed memory whose own view
// is host, as a memset would for every view of it: only the file's data
// ranges are cleared, since pages never written (or given back) are holes
// and read 0. A fresh memory's clear then costs no page faults, and pages
// in use stay in place.
void ZeroFileMemory(int fd, u8* host, u64 offset, u64 bytes);

// n bytes at p cleared, without the address sanitizer's range check of
// memset (the callers keep the range within memory they own).
void ClearPlain(u8* p, size_t n);

}  // namespace hw
