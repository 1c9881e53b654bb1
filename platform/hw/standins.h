// The stand-ins' own state, in one registry that the machine owns.
//
// Every stand-in module that keeps state between calls (the client library's
// records, the engine's drivers and objects, interrupt lines, the trace's
// caches, the kernel's adapters, files, IRQL, MDLs, sections, video port and
// its neighbours, the processor model) keeps it in one slot here instead of
// a singleton of its own. Every slot's state is made with the registry, in
// the order below (standins.cpp lists the makers), and lives for the
// process: images that are still loaded at exit may point into it, so it is
// never freed. The registry is handed from each machine to the next.
//
// When the machine is replaced (reset, build, load) the old machine goes
// first, then every slot is reset in the order of StandIn below, then the
// models of the new machine's boards are attached. The order is the one the
// modules depend on: the engine unloads its display drivers before the
// kernel's objects and the video port's miniport images go, and a driver
// object's callbacks are not run (its image went with the engine's state).
#pragma once

#include <array>

namespace hw {

enum class StandIn : unsigned {
  kClientLibrary,  // client/client.cpp: the client library's records and answers
  kEngine,         // eng/: drivers, surfaces, pool, images, requests, faults
  kDriverObjects,  // eng/driverobj.cpp: DRIVEROBJs
  kWindows,        // eng/wndobj.cpp: windows and their WNDOBJs
  kIrqLines,       // hw/irq.cpp: levels and assertion counts of the lines
  kTrace,          // hw/trace.cpp: device names and the index registers seen
  kNtDma,          // nt/dma.cpp: adapters and common buffers
  kNtIrp,          // nt/irp.cpp: file objects, kernel opens, the dispatch log
  kNtIrql,         // nt/irql.cpp: IRQL, connected interrupts, MSRs
  kNtMdl,          // nt/mdl.cpp: aliases, MDLs, locks
  kNtSection,      // nt/section.cpp: sections, page tables, views
  kNtCore,         // nt/videoport.cpp: video port, I/O, processes, registry, pool, version
  kCpu,            // hw/cpu.cpp: the processor the drivers see
  kCount
};

struct StandInState {
  virtual ~StandInState() = default;
  virtual void Reset() = 0;
};

class StandInRegistry {
 public:
  // Makes the state of every slot, in the order of StandIn.
  StandInRegistry();
  StandInRegistry(const StandInRegistry&) = delete;
  StandInRegistry& operator=(const StandInRegistry&) = delete;

  // The state of a slot; T is the type its module made it with.
  template <class T>
  T& Get(StandIn slot) {
    return static_cast<T&>(*slots_[static_cast<unsigned>(slot)]);
  }
  // Every slot, in the order of StandIn.
  void ResetAll();

 private:
  std::array<StandInState*, static_cast<unsigned>(StandIn::kCount)> slots_{};
};

// The registry of the current machine (the same one for every machine).
StandInRegistry& StandIns();

}  // namespace hw
