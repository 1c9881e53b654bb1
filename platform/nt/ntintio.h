// Internal interfaces of the bus-master stand-ins (memory descriptor lists,
// DMA, interrupts, sections, requests) between themselves and the older
// stand-ins. Not for drivers or tests (they use ntio.h and ntsimio.h).
#pragma once
#include "nt/ntint.h"
#include "ntsimio.h"

namespace nt::detail {

// ---- Memory (mdl.cpp) ------------------------------------------------------------
// Whole pages of simulated RAM for pool blocks and user memory; they do not
// count as calls of the contiguous allocator.
void* AllocRamPages(uint32_t bytes);
void FreeRamPages(void* p);
// Physical address behind any virtual address (user memory, views, RAM).
bool Translate(const void* va, uint32_t* phys);
using nt::UserRangeOk;  // ntsimio.h
// Whether the page holding va is read-only memory of p.
bool ReadOnlyPage(const Process* p, uint32_t va);
void ProcessMemoryRelease(Process* p);
// Takes the pages of the range out of the process (user memory pages
// become inaccessible, section views in the range are unmapped); whether
// anything went.
bool Decommit(Process* p, uint32_t va, uint32_t bytes);
using nt::AfterUserProbe;  // ntsimio.h

// ---- Write-combined mappings (irql.cpp) ---------------------------------------------
void WriteCombinedMapping(uint64_t phys, uint32_t bytes);

// ---- Handles and sections (section.cpp) ---------------------------------------------
enum class HandleKind : uint8_t { kSection, kFile };
// Adds a handle for the object to p's table.
HANDLE HandleAdd(Process* p, HandleKind kind, void* object, ACCESS_MASK access);
// The object behind a handle of p, or null.
void* HandleObject(const Process* p, HANDLE h, HandleKind* kind = nullptr, ACCESS_MASK* access = nullptr);
// Removes the handle; the object when it was the last handle of a file
// (the caller sends cleanup and close then), else null.
bool HandleRemove(Process* p, HANDLE h, HandleKind* kind, void** object, bool* last);
// Closes every handle of the process (cleanup and close of its files).
void ProcessHandlesClose(Process* p);
// Current process attached to by KeAttachProcess, for the section code.
Process* EffectiveProcess();
// Whether p is a process that exists (process.cpp).
bool ProcessAlive(const Process* p);

// ---- Requests (irp.cpp) ----------------------------------------------------------------
void InstallVideoPortDispatch(PDRIVER_OBJECT driver);
// Cleanup then close of a file object whose last handle went away, in p.
void FileLastHandleClosed(Process* p, PFILE_OBJECT file);

// ---- Names (io.cpp) ----------------------------------------------------------------------
PDEVICE_OBJECT FindDeviceByName(const u16str& name);
bool FindLinkTarget(const u16str& link, u16str* target);

}  // namespace nt::detail
