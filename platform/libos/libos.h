// The hardware library's OS layer for library-level runs: serves the
// library's by-name OS functions straight from the simulated machine, so the
// library runs (in its tests and the simulator's library commands) without
// the miniport.
#pragma once
#include <vector>

#include "gfxrec.h"

namespace libos {

// Callback table for GfxContextCreate: slots 4/6 allocate zero-filled
// contiguous memory, slots 5/7 free it.
const u32* Callbacks();

// Allocations made through the callback table and not yet freed.
size_t LiveAllocations();
size_t AllocationCount();

struct MapEvent {
  bool map;       // true map, false unmap
  u32 phys;
  u32 length;
  u32 host;
  u16 kind;       // aperture kind of the entry
};
const std::vector<MapEvent>& MapLog();

// Configuration reads per PCI address (bus<<8 | device<<3 | function).
u32 ConfigReads(u16 address);

// Ports the OS layer refuses to translate (0 is returned for them).
void RefusePort(u32 port);

// When set, _i_os_check_free_range refuses this many proposals first.
void RefuseFreeRanges(u32 count);

// Forget detection state, logs and counters (the machine itself is reset by
// the platform's own call).
void Reset();

}  // namespace libos
