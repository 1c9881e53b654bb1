// The simulator's and the tests' view of the bus-master stand-ins: IRQL and
// interrupt connections, processor registers, DMA adapters, page locks,
// user memory and sections of simulated processes, device requests, and the
// user-mode API a simulated client calls in its process's context.
//
// Everything here is cleared with the machine (hw::ResetMachine and the
// loaders).
//
// Interrupts: a line asserted by a device model (hw/irq.h) whose routine is
// connected and whose IRQL is above the current one is served after the
// next device access, delay or IRQL lowering, on the caller's stack at the
// connection's IRQL: the routines of the line are called in connection
// order until one claims the interrupt. A line still asserted after a
// routine claimed it, or asserted with no routine claiming it, is recorded
// as a driver fault (nt::DriverFaults) and masked until it drops, so a
// storm never hangs a run.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ntio.h"
#include "ntsim.h"

namespace nt {

// ---- IRQL and interrupts -------------------------------------------------------

struct InterruptConnection {
  PKSERVICE_ROUTINE routine = nullptr;
  PVOID context = nullptr;
  uint32_t vector = 0;
  uint32_t line = 0;
  KIRQL irql = 0;
  bool shared = false;
  bool level_sensitive = false;
  uint32_t calls = 0;    // times the routine ran
  uint32_t claimed = 0;  // times it returned TRUE
  KIRQL irql_seen = 0;   // IRQL during its last run
  uint32_t still_asserted = 0;  // claims after which the line had not dropped
};
std::vector<InterruptConnection> InterruptConnections();
// The line a vector of HalGetInterruptVector belongs to.
uint32_t VectorLine(uint32_t vector);

// ---- Processor registers -------------------------------------------------------

void SetMsr(uint32_t msr, uint64_t value);
// Variable-range MTRR n (0..7): base | type, mask | valid bit (0x800).
void SetMtrr(unsigned n, uint64_t base_and_type, uint64_t mask_and_valid);
// When on, a write-combined mapping of RAM (MmMapIoSpace with
// MmWriteCombined) programs a free variable-range MTRR of type 1 over it,
// as the chipset driver of an AGP machine does. Off by default.
void SetAutoWriteCombiningMtrr(bool on);

// ---- DMA adapters --------------------------------------------------------------

struct AdapterInfo {
  DEVICE_DESCRIPTION description{};
  uint32_t map_registers = 0;  // the adapter's count
  uint32_t in_use = 0;         // held through adapter channels (kept or not yet freed)
  uint32_t channel_calls = 0;
  uint32_t channel_irql_faults = 0;  // channel requests not made at DISPATCH_LEVEL
};
std::vector<AdapterInfo> Adapters();
// Map registers of adapters created from now on (default 1024).
void SetMapRegisterCount(uint32_t count);
// Common buffers come back this many bytes past a page boundary (0: aligned).
void SetCommonBufferMisalignment(uint32_t bytes);
uint32_t CommonBuffersInUse();

// ---- Page locks and user memory ------------------------------------------------

struct LockRecord {
  uint32_t address = 0;
  uint32_t length = 0;
  KPROCESSOR_MODE mode = KernelMode;
  LOCK_OPERATION operation = IoReadAccess;
  bool ok = false;
};
const std::vector<LockRecord>& LockLog();
uint32_t MdlsAllocated();  // live MDLs
uint32_t MdlsLocked();     // live MDLs with locked pages

// Committed memory of a user process: pages of simulated RAM in a
// physically scattered order (so a transfer of several pages needs several
// pieces), mapped read-write or read-only. NULL when RAM runs out.
void* UserAlloc(Process* p, uint32_t bytes, bool read_only = false);
// Takes pages of user memory (or section views) of the process out of its
// address space: a later access of them faults, a probe or guarded copy is
// refused. Whether anything was taken.
bool UserDecommit(Process* p, void* va, uint32_t bytes);
// The same, done right after the next successful probe of user memory
// (EngProbeForRead / EngProbeForReadAndWrite) that touches the range, so a
// driver that reads after its probe without the fault guard is caught.
void DecommitAfterProbe(Process* p, void* va, uint32_t bytes);
// The physical address behind a virtual address of the process (user
// memory and views) or of the system; 0 and *ok = false when none.
uint32_t VirtualToPhysical(const Process* p, const void* va, bool* ok = nullptr);

// ---- Sections and handles ------------------------------------------------------

// A section of the given size backed by RAM, with a handle in the process
// that grants access (SECTION_* bits).
HANDLE CreateSection(Process* p, uint32_t bytes, ACCESS_MASK access);
// Open handles of the process.
uint32_t HandleCount(const Process* p);

// ---- Devices and requests ------------------------------------------------------

PDEVICE_OBJECT DeviceByName(const std::string& name);
// The device a "\DosDevices\..." or "\??\..." name leads to, or null.
PDEVICE_OBJECT ResolveDeviceName(const std::string& name);

// Every request the video port's own dispatch routines received.
struct DispatchRecord {
  std::string device;
  uint8_t major = 0;
  bool user = false;
  NTSTATUS status = 0;
};
const std::vector<DispatchRecord>& VideoPortDispatchLog();

// A kernel-mode request on a file object of the device (created with the
// create request and kept until the close), for tests of dispatch routines.
NTSTATUS KernelRequest(PDEVICE_OBJECT device, uint8_t major, ULONG code = 0, const void* in = nullptr,
                       ULONG in_len = 0, void* out = nullptr, ULONG out_len = 0, ULONG* returned = nullptr);

// ---- User ranges ----------------------------------------------------------------
// Whether [va, va + length) is user memory or a user view of p, writable
// when write is asked.
bool UserRangeOk(const Process* p, uint32_t va, uint32_t length, bool write);
// Called by a probe of user memory that succeeded: runs a pending
// DecommitAfterProbe that the range touches.
void AfterUserProbe(Process* p, uint32_t va, uint32_t length);

// ---- The user-mode API ---------------------------------------------------------

namespace user {

// "\\.\Name" opens the device that \DosDevices\Name links to: a create
// request in the process's context with a new file object. NULL with the
// status in *status on failure.
HANDLE CreateFile(Process* p, const std::string& path, NTSTATUS* status = nullptr);
// Buffered device request; *returned receives the information field (the
// bytes copied back on success). Returns the request's status.
NTSTATUS DeviceIoControl(Process* p, HANDLE h, ULONG code, const void* in, ULONG in_len, void* out, ULONG out_len,
                         ULONG* returned = nullptr);
NTSTATUS ReadFile(Process* p, HANDLE h, void* buffer, ULONG length, ULONG* returned = nullptr);
NTSTATUS WriteFile(Process* p, HANDLE h, const void* buffer, ULONG length, ULONG* returned = nullptr);
// Closing a file's last handle sends the cleanup and then the close
// request, both in the process's context.
NTSTATUS CloseHandle(Process* p, HANDLE h);
// A second handle of the same object in another process (as inheritance
// would make it).
HANDLE DuplicateHandle(Process* from, HANDLE h, Process* to);
// A view of a section (by the process's handle, which must grant the map
// access) in the process, as a file mapping's view: the whole section when
// bytes is 0. NULL with the status in *status on failure.
void* MapViewOfSection(Process* p, HANDLE section, uint32_t bytes, bool read_only = false,
                       NTSTATUS* status = nullptr);
NTSTATUS UnmapViewOfSection(Process* p, void* base);

}  // namespace user

}  // namespace nt
