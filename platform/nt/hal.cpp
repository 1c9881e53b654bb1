// HAL bus data, memory-manager and timing services over the simulated machine.
#include "hal.h"

#include "hw/irq.h"
#include "hw/machine.h"
#include "nt/ntintio.h"

namespace {
ULONG BusData(BUS_DATA_TYPE type, ULONG bus, ULONG slot, PVOID buffer, ULONG offset, ULONG length, bool write) {
  if (type != PCIConfiguration || !buffer) return 0;
  return write ? hw::PciConfigWrite(bus, slot, offset, buffer, length)
               : hw::PciConfigRead(bus, slot, offset, buffer, length);
}
}  // namespace

PLAT_API ULONG HalGetBusData(BUS_DATA_TYPE type, ULONG bus, ULONG slot, PVOID buffer, ULONG length) {
  return BusData(type, bus, slot, buffer, 0, length, false);
}

PLAT_API ULONG HalGetBusDataByOffset(BUS_DATA_TYPE type, ULONG bus, ULONG slot, PVOID buffer, ULONG offset,
                                     ULONG length) {
  return BusData(type, bus, slot, buffer, offset, length, false);
}

PLAT_API ULONG HalSetBusData(BUS_DATA_TYPE type, ULONG bus, ULONG slot, PVOID buffer, ULONG length) {
  return BusData(type, bus, slot, buffer, 0, length, true);
}

PLAT_API ULONG HalSetBusDataByOffset(BUS_DATA_TYPE type, ULONG bus, ULONG slot, PVOID buffer, ULONG offset,
                                     ULONG length) {
  return BusData(type, bus, slot, buffer, offset, length, true);
}

PLAT_API PVOID MmAllocateContiguousMemory(ULONG bytes, PHYSICAL_ADDRESS highest) {
  // A negative highest address means no limit.
  hw::u64 limit = highest.QuadPart < 0 ? ~hw::u64(0) : static_cast<hw::u64>(highest.QuadPart);
  return hw::M().mem.AllocContiguous(bytes, limit);
}

PLAT_API VOID MmFreeContiguousMemory(PVOID base) {
  if (base) hw::M().mem.FreeContiguous(base);
}

PLAT_API PHYSICAL_ADDRESS MmGetPhysicalAddress(PVOID base) {
  PHYSICAL_ADDRESS pa;
  pa.QuadPart = hw::HostToPhys(base);
  return pa;
}

PLAT_API PVOID MmMapIoSpace(PHYSICAL_ADDRESS phys, ULONG bytes, MEMORY_CACHING_TYPE cache) {
  if (phys.QuadPart < 0) {
    hw::M().mem.Map(~hw::u64(0), bytes, false, static_cast<hw::u8>(cache));  // logged as a failure
    return nullptr;
  }
  void* p = hw::M().mem.Map(static_cast<hw::u64>(phys.QuadPart), bytes, false, static_cast<hw::u8>(cache));
  if (p && cache == MmWriteCombined) nt::detail::WriteCombinedMapping(static_cast<hw::u64>(phys.QuadPart), bytes);
  return p;
}

PLAT_API VOID MmUnmapIoSpace(PVOID base, ULONG bytes) { hw::M().mem.Unmap(base, bytes); }

// The count of the last read and the virtual times its tick spans: reads
// inside the same tick need no 64-bit division (a library call here). The
// calibration loops read it tens of thousands of times at boot, so a read
// inside that tick with no clock event due before it is done is kept to a
// few instructions.
namespace {
struct TickSpan {
  hw::u64 first = hw::u64(1) << 63;  // no time is in the tick before the first read (see InTick)
  LONGLONG count = 0;
};
static_assert(hw::kTickNs < hw::u64(1) << 62, "a time before the first tick is never inside it");
TickSpan g_tick;

// Whether now lies in the tick of the last read: one unsigned difference.
inline bool InTick(hw::u64 now) { return now - g_tick.first < hw::kTickNs; }

// The division, out of the way of the reads inside one tick.
[[gnu::noinline]] void EnterTick(hw::u64 now) {
  const hw::u64 count = now / hw::kTickNs;
  g_tick.count = static_cast<LONGLONG>(count);
  g_tick.first = count * hw::kTickNs;
}

[[gnu::noinline]] void TickCount(hw::VirtualClock& clock, PLARGE_INTEGER ticks) {
  const hw::u64 now = clock.Now();
  if (!InTick(now)) EnterTick(now);
  if (ticks) ticks->QuadPart = g_tick.count;
  ++hw::detail::poll_epoch;  // a poll that watches the clock is not skipped
  clock.Advance(hw::kCounterReadNs);
  hw::PollInterrupts();
}
}  // namespace

// The count at the moment of the read; the read itself takes kCounterReadNs.
PLAT_API VOID KeQueryTickCount(PLARGE_INTEGER ticks) {
  // The common read: inside the tick of the last one, no interrupt to serve
  // and the read's time moves the clock to no event (while an event runs,
  // none can fall due: the advance only moves the clock, as it would on the
  // general path).
  hw::VirtualClock* clock = hw::detail::clock;
  if (clock && ticks && !hw::detail::irq_asserted) [[likely]] {
    if (InTick(clock->Now()) && clock->AdvanceQuiet(hw::kCounterReadNs)) [[likely]] {
      ticks->QuadPart = g_tick.count;
      ++hw::detail::poll_epoch;  // a poll that watches the clock is not skipped
      return;
    }
  }
  TickCount(hw::detail::CurrentClock(), ticks);
}

PLAT_API ULONG KeQueryTimeIncrement(void) { return hw::kTimeIncrement; }

PLAT_API VOID KeStallExecutionProcessor(ULONG microseconds) {
  hw::Advance(hw::u64(microseconds) * 1000);
  hw::PollInterrupts();
}
