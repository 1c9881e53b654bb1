// Address decoding: which region answers a physical address or a port, as
// the machine is configured right now. The decode maps are rebuilt lazily
// after anything that moves a window (configuration writes, machine build).
//
// Priorities, highest first: system memory (RAM and the low megabyte below
// and above the VGA hole), expansion ROM windows, BAR windows, the legacy VGA
// windows of VGA-class functions (memory and ports alike only while the
// function decodes I/O: a deselected board gives both up). BARs at address 0
// are treated as unassigned. Among equals the first function in bus order wins.
#pragma once
#include <cstdlib>
#include <memory>
#include <vector>

#include "hw/hwtypes.h"
#include "hw/region.h"

namespace hw {

class Region;
class PciFunction;

struct MemSeg {
  u32 start = 0;
  u64 end = 0;            // exclusive
  Region* region = nullptr;
  u32 region_base = 0;    // physical address of region offset 0
  bool enabled = true;    // false: decode of its function is off (layout map only)
};

// A fixed port range a device answers while its function has I/O decode on
// (owner null: always). Offsets seen by the region are port - region_base.
struct PortClaim {
  u32 first = 0;
  u32 count = 0;
  Region* region = nullptr;
  u32 region_base = 0;
  PciFunction* owner = nullptr;
};

struct PortSeg {
  Region* region = nullptr;
  u32 region_base = 0;
  u32 first = 0, end = 0;  // the claimed range, end exclusive
};

// A window of system memory at a fixed physical address.
struct SystemWindow {
  u32 start = 0;
  u32 size = 0;
  Region* region = nullptr;
  u32 region_offset = 0;  // region offset at start
};

namespace detail {
// Moves whenever a decode window, a host view or the machine changes, so
// that a remembered route from a host address to a region can be trusted
// while it stays the same.
// (Both are the library's own: hidden, the access functions reach them
// without the global offset table.)
[[gnu::visibility("hidden")]] extern u32 route_epoch;
// Moves with every device write and every read of a clock: whatever may end
// a poll of a device other than the polled value itself.
[[gnu::visibility("hidden")]] extern u32 poll_epoch;
}  // namespace detail

class Decoder {
 public:
  // A window of a rebuild (decode.cpp) and a port claim with its rank.
  struct Window {
    u32 start;
    u64 end;
    int prio;
    u32 order;
    Region* region;
    u32 region_base;
    bool enabled;
  };
  struct Claim {
    PortSeg seg;
    int prio;
    u32 order;
  };
  void Invalidate() {
    ++gen_;
    ++detail::route_epoch;
  }
  // The segment decoding phys now, or null.
  const MemSeg* FindMem(u32 phys) {
    if (built_ == gen_) [[likely]] {
      if (last_mem_ && phys >= last_mem_->start && phys < last_mem_->end) return last_mem_;
      // A board mapped where nothing decodes reads there byte by byte.
      if (phys - last_gap_start_ < last_gap_size_) return nullptr;
    }
    return FindMemSlow(phys);
  }
  // What a mapping of phys should show: the current decode, else a window
  // whose function has its decode switched off (it may be switched on later).
  const MemSeg* FindLayout(u32 phys);
  // The claim answering port now, or null.
  const PortSeg* FindPort(u32 port);

 private:
  const MemSeg* FindMemSlow(u32 phys);
  void Rebuild();
  static const MemSeg* Find(const std::vector<MemSeg>& v, u32 phys);
  u64 gen_ = 1, built_ = 0;
  std::vector<MemSeg> mem_, layout_;
  const MemSeg* last_mem_ = nullptr;  // last hit of FindMem
  // The stretch [start, start + size) between segments of the last miss of
  // FindMem (size 0: none); a size of 2^32 is kept as 2^32 - 1 (the top
  // address, missing, is then looked up again).
  u32 last_gap_start_ = 0, last_gap_size_ = 0;
  std::vector<PortSeg> port_claims_;
  // 65536 entries: index + 1 into port_claims_. Zeroed as calloc gives it:
  // a table this large comes from a fresh mapping whose pages are made
  // where claims reach (a machine is built for every fuzz input).
  struct FreeTable {
    void operator()(u16* p) const { std::free(p); }
  };
  std::unique_ptr<u16[], FreeTable> port_owner_;
  // The rebuild's lists, kept for their capacity (see Rebuild).
  std::vector<Window> scratch_windows_, scratch_enabled_;
  std::vector<Claim> scratch_claims_;
  std::vector<PciFunction*> scratch_functions_;
  std::vector<u64> scratch_cuts_;
};

void DecodeChanged();

// Device accesses by physical address or port, of 1, 2 or 4 bytes at any
// alignment. An access that is not naturally aligned to its region's
// offsets, or that spans two regions, is split into byte accesses, lowest
// address first. Nothing decoding: reads all ones, writes dropped. These do
// not advance time (the access functions do).
u32 PhysRead(u32 phys, unsigned size);
void PhysWrite(u32 phys, unsigned size, u32 value);
u32 PortRead(u32 port, unsigned size);
void PortWrite(u32 port, unsigned size, u32 value);

// ---- Shortcut: the port route -------------------------------------------------------
// The claim the last port read reached, as long as no decode window moved
// since (route_epoch): a read of the same claim goes straight to its region
// at the offset PortRead would give it. The platform's access functions
// read ports this way (the route is the library's own: hidden).
namespace detail {
struct PortRoute {
  u32 first = 0, span = 0;  // the claim [first, first + span)
  u32 region_base = 0;
  Region* region = nullptr;
  u32 epoch = ~0u;
};
[[gnu::visibility("hidden")]] extern PortRoute port_route;
}  // namespace detail
// PortRead that keeps the route of the claim it reached.
u32 PortReadRouting(u32 port, unsigned size);
[[gnu::always_inline]] inline u32 RoutedPortRead(u32 port, unsigned size) {
  const detail::PortRoute& r = detail::port_route;
  const u32 at = port - r.first;  // all of [port, port + size) inside the claim
  if (r.epoch == detail::route_epoch && at < r.span && r.span - at >= size && !((port - r.region_base) & (size - 1)))
    return r.region->Read(port - r.region_base, size);
  return PortReadRouting(port, size);
}
// The same, each access (and each byte of a split one) logged in the open
// access log (trace.h); the platform's access functions take these while
// the log is open, so the plain ones carry no test of it.
u32 PhysReadLogged(u32 phys, unsigned size);
void PhysWriteLogged(u32 phys, unsigned size, u32 value);
u32 PortReadLogged(u32 port, unsigned size);
void PortWriteLogged(u32 port, unsigned size, u32 value);
// Region::StableUntil of whatever answers an aligned access now (0: none).
u64 PhysStableUntil(u32 phys, unsigned size);
u64 PortStableUntil(u32 port, unsigned size);

}  // namespace hw
