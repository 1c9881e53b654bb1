// The stand-ins' own state, in one registry that the machine owns.
//
// The registry sits above the modules whose states it makes (the client
// library, the graphics engine, the kernel and the models): each of them
// sees only this header, and registry.cpp alone names their makers.
//
// Every stand-in module that keeps state between calls (the client library's
// records, the engine's drivers, surfaces, pool, images and objects,
// interrupt lines, the trace's caches, the kernel's adapters, files, IRQL,
// MDLs, sections, video port, I/O manager, processes, registry, pool and
// version, the processor model) keeps it in one slot here instead of a
// singleton of its own, and reaches it through the registry. Every slot's
// state is made with the registry, in the order below (registry.cpp lists
// the makers), already in its reset state for a machine that has no
// boards, and lives for the process: images that are still loaded at exit
// may point into it, so it is never freed. The registry is handed from
// each machine to the next.
//
// When the machine is replaced (reset, build, load) the old machine goes
// first, then every slot is reset in the order of StandIn below, then the
// models of the new machine's boards are attached. The order is the one the
// modules depend on: the engine unloads its display drivers before their
// surfaces, pool blocks and images go, and before the kernel's objects and
// the video port's miniport images go; a driver object's callbacks are not
// run (its image went with the engine's state); the registry is seeded from
// the new machine after the I/O manager has claimed its boards' resources.
// A slot whose objects leave it when they are deleted resets nothing.
#pragma once

#include <array>

namespace hw {

enum class StandIn : unsigned {
  kClientLibrary,  // client/client.cpp: the client library's records and answers
  kEngine,         // eng/driver.cpp: drivers, desktops, requests; eng/pool.cpp's fault points
  kEngSurfaces,    // eng/surface.cpp: surfaces, palettes, clip objects
  kEngPool,        // eng/pool.cpp: the engine's pool blocks and semaphores
  kEngImages,      // eng/image.cpp: images loaded by EngLoadImage, fake images
  kEngDrawObjects, // eng/draw_objects.cpp: live XLATEOBJs, BRUSHOBJs, PATHOBJs
  kEngFonts,       // eng/font.cpp: live FONTOBJs and STROBJs
  kEngDirectDraw,  // eng/ddraw.cpp: DirectDraw devices and objects
  kDriverObjects,  // eng/driverobj.cpp: DRIVEROBJs
  kWindows,        // eng/wndobj.cpp: windows and their WNDOBJs
  kIrqLines,       // hw/irq.cpp: levels and assertion counts of the lines
  kTrace,          // hw/trace.cpp: device names and the index registers seen
  kNtDma,          // nt/dma.cpp: adapters and common buffers
  kNtIrp,          // nt/irp.cpp: file objects, kernel opens, the dispatch log
  kNtIrql,         // nt/irql.cpp: IRQL, connected interrupts, MSRs
  kNtMdl,          // nt/mdl.cpp: aliases, MDLs, locks
  kNtSection,      // nt/section.cpp: sections, page tables, views
  kNtVideoPort,    // nt/videoport.cpp: video devices, miniport images, opens, logs
  kNtIo,           // nt/io.cpp: devices, drivers, names, links, resource claims
  kNtProcesses,    // nt/process.cpp: processes and notify routines
  kNtRegistry,     // nt/registry.cpp: keys (seeded from the machine) and the write log
  kNtPool,         // nt/pool.cpp: the kernel's pool blocks
  kNtVersion,      // nt/rtl.cpp: the version PsGetVersion reports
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
