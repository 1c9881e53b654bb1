// Register and port access functions. A register access finds the view that
// holds the host address: plain memory is read and written in place, an
// aperture goes to whatever decodes its physical address at this moment. An
// address in no view is an ordinary host address and is dereferenced (a
// stale pointer faults as it would on hardware). Ports go to the device
// claiming the port number now.
#include <algorithm>
#include <cstring>

// Hidden for the library, declared so here first: the access functions
// reach it without the global offset table.
namespace hw::detail {
[[gnu::visibility("hidden")]] extern bool irq_asserted;
}  // namespace hw::detail

#include "hw/irq.h"
#include "hw/machine.h"
#include "hw/trace.h"
#include "videoport.h"

namespace {

using hw::u32;
using hw::u64;
using hw::u8;

u32 HostRead(u32 host, unsigned size);
void HostWrite(u32 host, unsigned size, u32 value);
void HostWriteUnrouted(u32 host, unsigned size, u32 value);

// The last aperture range reached: host addresses [host, host + span + 3)
// go to region at offset host - delta, as long as no view, decode window or
// machine changed since. It spares the view and decode lookups of the next
// access. A route spans at least 4 bytes (span at least 1), so that one
// unsigned comparison tells whether an access of up to 4 bytes lies inside
// it; span 0, as before the first route, takes no access of 4 bytes.
struct Route {
  u32 host = 0, span = 0, delta = 0;
  hw::Region* region = nullptr;
  u32 epoch = 0;
};
Route g_route;
constexpr u32 kShortestRoute = 4;

// Whether an aligned access of size bytes at host takes the route; then
// *region (never null) and *offset are where it goes.
[[gnu::always_inline]] inline bool Routed(u32 host, unsigned size, u32* offset, hw::Region** region) {
  if (g_route.epoch != hw::detail::route_epoch || host - g_route.host >= g_route.span + (kShortestRoute - size))
    return false;
  *offset = host - g_route.delta;
  *region = g_route.region;
  // A shorter access may meet a route of span 0.
  return (*offset & (size - 1)) == 0 && (size == kShortestRoute || *region);
}

// Remembers the part of view v that segment s decodes.
void Remember(const hw::ViewSeg& v, const hw::MemSeg& s) {
  // While the access log is open every access takes the logged path.
  if (hw::trace::On()) return;
  const u64 seg_first = s.start, seg_end = s.end;
  const u64 view_first = v.phys, view_end = u64(v.phys) + (v.end - v.host);
  const u64 first = std::max(seg_first, view_first), end = std::min(seg_end, view_end);
  if (end < first + kShortestRoute || !s.region) return;
  g_route.host = v.host + static_cast<u32>(first - v.phys);
  g_route.span = static_cast<u32>(end - first) - (kShortestRoute - 1);
  g_route.delta = v.host - v.phys + s.region_base;
  g_route.region = s.region;
  g_route.epoch = hw::detail::route_epoch;
}

// An aperture access that is not routed: looks the address up and
// remembers the route it took.
u32 ApertureRead(const hw::ViewSeg& v, u32 host, unsigned size) {
  const u32 phys = v.phys + (host - v.host);
  const u32 r = hw::trace::On() ? hw::PhysReadLogged(phys, size) : hw::PhysRead(phys, size);
  if (const hw::MemSeg* s = hw::M().decode.FindMem(phys)) Remember(v, *s);
  return r;
}

void ApertureWrite(const hw::ViewSeg& v, u32 host, unsigned size, u32 value) {
  const u32 phys = v.phys + (host - v.host);
  if (hw::trace::On())
    hw::PhysWriteLogged(phys, size, value);
  else
    hw::PhysWrite(phys, size, value);
  if (const hw::MemSeg* s = hw::M().decode.FindMem(phys)) Remember(v, *s);
}

u32 HostRead(u32 host, unsigned size) {
  u32 offset;
  if (hw::Region* r; Routed(host, size, &offset, &r)) return r->Read(offset, size);
  const hw::ViewSeg* v = hw::M().mem.FindView(host);
  if (v && host + size <= v->end) {
    if (v->kind == hw::ViewKind::kAperture) return ApertureRead(*v, host, size);
  } else if (v || hw::M().mem.FindView(host + size - 1)) {
    // The access spans two views: one byte at a time.
    u32 r = 0;
    for (unsigned i = 0; i < size; ++i) r |= HostRead(host + i, 1) << (8 * i);
    return r;
  }
  u32 r = 0;
  std::memcpy(&r, reinterpret_cast<const void*>(host), size);
  return r;
}

void HostWrite(u32 host, unsigned size, u32 value) {
  u32 offset;
  if (hw::Region* r; Routed(host, size, &offset, &r)) return r->Write(offset, size, value);
  HostWriteUnrouted(host, size, value);
}

void HostWriteUnrouted(u32 host, unsigned size, u32 value) {
  const hw::ViewSeg* v = hw::M().mem.FindView(host);
  if (v && host + size <= v->end) {
    if (v->kind == hw::ViewKind::kAperture) return ApertureWrite(*v, host, size, value);
  } else if (v || hw::M().mem.FindView(host + size - 1)) {
    for (unsigned i = 0; i < size; ++i) HostWrite(host + i, 1, (value >> (8 * i)) & 0xFF);
    return;
  }
  std::memcpy(reinterpret_cast<void*>(host), &value, size);
}

// Whatever answers an aligned read at host: see Region::StableUntil.
u64 HostStableUntil(u32 host, unsigned size) {
  u32 offset;
  if (hw::Region* r; Routed(host, size, &offset, &r)) return r->StableUntil(offset, size);
  const hw::ViewSeg* v = hw::M().mem.FindView(host);
  if (!v || v->kind != hw::ViewKind::kAperture || host + size > v->end) return 0;
  return hw::PhysStableUntil(v->phys + (host - v->host), size);
}

// A poll: the same read again with the same answer, nothing written and no
// clock read in between. When the device promises the answer until some
// time, the clock skips the iterations of the polling loop that would
// still come before that time (or before the next clock event), in whole
// iterations of the loop's own length, so every later access happens at the
// virtual time it would have happened anyway, only without the host work.
struct LastRead {
  u32 where = 0, value = 0;
  // poll_epoch + route_epoch at the read: both only ever grow, so the sum
  // stays the same exactly while neither moves.
  u32 epochs = 0;
  u8 key = 0;  // 0: no record; else Key(port, size)
  bool no_promise = false;
  u64 at = 0;
  static constexpr u8 Key(bool port, unsigned size) { return static_cast<u8>(size | (port ? 8u : 0u)); }
  static u32 Epochs() { return hw::detail::poll_epoch + hw::detail::route_epoch; }
};
LastRead g_last;

void RepeatedRead(bool port, u32 where, unsigned size, u64 now);

// Inline: most reads are no repeat and only leave their record. now: the
// clock after the read.
[[gnu::always_inline]] inline void Polled(bool port, u32 where, unsigned size, u32 value, u64 now) {
  // In a register pair, as in VirtualClock::Advance (not through a vector
  // register, which takes more moves to compare and store).
  asm("" : "+r"(now));
  LastRead& l = g_last;
  const u32 epochs = LastRead::Epochs();
  // The epochs first: between the reads of a bit-banged exchange there is
  // always a write.
  if (l.epochs == epochs && l.where == where && l.value == value && l.key == LastRead::Key(port, size) &&
      now > l.at) [[unlikely]] {
    // Asked once for this poll, the device promised nothing: no call.
    if (!l.no_promise) RepeatedRead(port, where, size, now);
    return;
  }
  l.where = where;
  l.value = value;
  l.epochs = epochs;
  l.key = LastRead::Key(port, size);
  l.no_promise = false;
  l.at = now;
}

[[gnu::noinline]] void RepeatedRead(bool port, u32 where, unsigned size, u64 now) {
  LastRead& l = g_last;
  const u64 loop = now - l.at;
  const u64 stable = port ? hw::PortStableUntil(where, size) : HostStableUntil(where, size);
  if (stable == 0) {
    l.no_promise = true;
    return;
  }
  hw::VirtualClock& clock = hw::detail::CurrentClock();
  const u64 until = std::min(stable, clock.NextDue());
  if (until != ~u64(0) && until > now + loop && !clock.Dispatching()) {
    const u64 skipped = (until - now - 1) / loop;
    clock.Advance(skipped * loop);  // stays before until: no event runs
    l.at = now + skipped * loop;
    return;
  }
  l.at = now;  // the same record, from this read on
  l.no_promise = false;
}

// An interrupt that a device raised is served once the access is done.
// Inline in each access function: the size is a constant there.
// The machine's clock is looked up once: no access replaces the machine.
[[gnu::always_inline]] inline u32 RegRead(const void* reg, unsigned size) {
  hw::VirtualClock& clock = hw::detail::CurrentClock();
  clock.Advance(hw::kRegisterAccessNs);
  const u32 host = hw::HostAddr(reg);
  u32 offset;
  hw::Region* r;
  const u32 v = Routed(host, size, &offset, &r) ? r->Read(offset, size) : HostRead(host, size);
  Polled(false, host, size, v, clock.Now());
  hw::PollInterrupts();
  return v;
}

[[gnu::always_inline]] inline void RegWrite(void* reg, unsigned size, u32 value) {
  hw::Advance(hw::kRegisterAccessNs);
  ++hw::detail::poll_epoch;
  const u32 host = hw::HostAddr(reg);
  u32 offset;
  if (hw::Region* r; Routed(host, size, &offset, &r))
    r->Write(offset, size, value);
  else
    HostWriteUnrouted(host, size, value);
  hw::PollInterrupts();
}

// A run of 4-byte stores to host, host + step, ... (step 0: one
// register): each the store RegWrite makes. While the words lie inside the
// remembered route, the clock reaches no event and no interrupt is
// raised, the region takes them as one run; any other word goes the way of
// RegWrite (which remembers the route for the words after it).
[[gnu::always_inline]] inline void RegWriteRun(void* reg, u32 step, const ULONG* words, ULONG count) {
  u32 host = hw::HostAddr(reg);
  while (count) {
    u32 offset;
    hw::Region* r;
    if (!hw::detail::irq_asserted && Routed(host, 4, &offset, &r)) [[likely]] {
      u32 n = count;
      if (step) {  // the words of a climbing run that stay inside the route
        const u32 inside = (g_route.span - (host - g_route.host) + 3) / 4;
        if (n > inside) n = inside;
      }
      n = hw::detail::CurrentClock().Room(n, hw::kRegisterAccessNs);
      if (n) [[likely]] {
        const u32 done = r->WriteRun(offset, step, reinterpret_cast<const hw::RunWord*>(words), n);
        if (done == count) [[likely]] {  // all of them at once
          hw::PollInterrupts();
          return;
        }
        words += done;
        count -= done;
        host += done * step;
        hw::PollInterrupts();
        continue;
      }
    }
    RegWrite(reinterpret_cast<void*>(host), 4, *words);
    ++words;
    --count;
    host += step;
  }
}

[[gnu::always_inline]] inline u32 PortIn(const void* port, unsigned size) {
  hw::VirtualClock& clock = hw::detail::CurrentClock();
  clock.Advance(hw::kPortAccessNs);
  const u32 p = hw::HostAddr(port);
  const u32 v = hw::trace::On() ? hw::PortReadLogged(p, size) : hw::RoutedPortRead(p, size);
  Polled(true, p, size, v, clock.Now());
  hw::PollInterrupts();
  return v;
}

[[gnu::always_inline]] inline void PortOut(const void* port, unsigned size, u32 value) {
  hw::Advance(hw::kPortAccessNs);
  ++hw::detail::poll_epoch;
  if (hw::trace::On())
    hw::PortWriteLogged(hw::HostAddr(port), size, value);
  else
    hw::PortWrite(hw::HostAddr(port), size, value);
  hw::PollInterrupts();
}

}  // namespace

PLAT_API UCHAR READ_REGISTER_UCHAR(PUCHAR reg) { return static_cast<UCHAR>(RegRead(reg, 1)); }
PLAT_API USHORT READ_REGISTER_USHORT(PUSHORT reg) { return static_cast<USHORT>(RegRead(reg, 2)); }
PLAT_API ULONG READ_REGISTER_ULONG(PULONG reg) { return RegRead(reg, 4); }
PLAT_API VOID WRITE_REGISTER_UCHAR(PUCHAR reg, UCHAR value) { RegWrite(reg, 1, value); }
PLAT_API VOID WRITE_REGISTER_USHORT(PUSHORT reg, USHORT value) { RegWrite(reg, 2, value); }
PLAT_API VOID WRITE_REGISTER_ULONG(PULONG reg, ULONG value) { RegWrite(reg, 4, value); }
PLAT_API VOID WRITE_REGISTER_BUFFER_ULONG(PULONG reg, PULONG buffer, ULONG count) {
  RegWriteRun(reg, 4, buffer, count);
}
PLAT_API VOID WRITE_REGISTER_STREAM_ULONG(PULONG reg, const ULONG* buffer, ULONG count) {
  RegWriteRun(reg, 0, buffer, count);
}
PLAT_API UCHAR READ_PORT_UCHAR(PUCHAR port) { return static_cast<UCHAR>(PortIn(port, 1)); }
PLAT_API USHORT READ_PORT_USHORT(PUSHORT port) { return static_cast<USHORT>(PortIn(port, 2)); }
PLAT_API ULONG READ_PORT_ULONG(PULONG port) { return PortIn(port, 4); }
PLAT_API VOID WRITE_PORT_UCHAR(PUCHAR port, UCHAR value) { PortOut(port, 1, value); }
PLAT_API VOID WRITE_PORT_USHORT(PUSHORT port, USHORT value) { PortOut(port, 2, value); }
PLAT_API VOID WRITE_PORT_ULONG(PULONG port, ULONG value) { PortOut(port, 4, value); }

// The video port's access functions do what the HAL's do, each in place
// (a call of the exported one would go through the symbol table).
PLAT_API UCHAR VideoPortReadRegisterUchar(PUCHAR reg) { return static_cast<UCHAR>(RegRead(reg, 1)); }
PLAT_API USHORT VideoPortReadRegisterUshort(PUSHORT reg) { return static_cast<USHORT>(RegRead(reg, 2)); }
PLAT_API ULONG VideoPortReadRegisterUlong(PULONG reg) { return RegRead(reg, 4); }
PLAT_API VOID VideoPortWriteRegisterUchar(PUCHAR reg, UCHAR value) { RegWrite(reg, 1, value); }
PLAT_API VOID VideoPortWriteRegisterUshort(PUSHORT reg, USHORT value) { RegWrite(reg, 2, value); }
PLAT_API VOID VideoPortWriteRegisterUlong(PULONG reg, ULONG value) { RegWrite(reg, 4, value); }
PLAT_API UCHAR VideoPortReadPortUchar(PUCHAR port) { return static_cast<UCHAR>(PortIn(port, 1)); }
PLAT_API USHORT VideoPortReadPortUshort(PUSHORT port) { return static_cast<USHORT>(PortIn(port, 2)); }
PLAT_API ULONG VideoPortReadPortUlong(PULONG port) { return PortIn(port, 4); }
PLAT_API VOID VideoPortWritePortUchar(PUCHAR port, UCHAR value) { PortOut(port, 1, value); }
PLAT_API VOID VideoPortWritePortUshort(PUSHORT port, USHORT value) { PortOut(port, 2, value); }
PLAT_API VOID VideoPortWritePortUlong(PULONG port, ULONG value) { PortOut(port, 4, value); }
PLAT_API VOID VideoPortStallExecution(ULONG microseconds) { KeStallExecutionProcessor(microseconds); }
