// Probes and guarded copies of user memory for addresses a client passes
// inside a request. The address space they check is the calling process's
// as the kernel stand-in keeps it: its user memory, the views mapped into
// it and the locked pages mapped for it. Everything else (pool, system
// views, another process's memory, any address while no user process is
// current) is refused. No thread runs beside the caller, so a range found
// whole stays whole until the copy is done.
#include <cstring>

#include "ntsimio.h"

namespace {

bool UserRange(const void* address, SIZE_T length, bool write) {
  nt::Process* p = nt::CurrentProcess();
  return nt::IsUserProcess(p) &&
         nt::UserRangeOk(p, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address)), length, write);
}

void Probe(PVOID address, SIZE_T length, ULONG alignment, bool write) {
  if (!length) return;
  const auto va = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
  // An alignment that is no power of two is the caller's error.
  if (alignment == 0 || (alignment & (alignment - 1)) || (va & (alignment - 1)))
    throw NtKernelException{STATUS_DATATYPE_MISALIGNMENT};
  if (!UserRange(address, length, write)) throw NtKernelException{STATUS_ACCESS_VIOLATION};
  nt::AfterUserProbe(nt::CurrentProcess(), va, length);
}

}  // namespace

PLAT_API VOID EngProbeForRead(PVOID Address, SIZE_T Length, ULONG Alignment) {
  Probe(Address, Length, Alignment, false);
}

PLAT_API VOID EngProbeForReadAndWrite(PVOID Address, SIZE_T Length, ULONG Alignment) {
  Probe(Address, Length, Alignment, true);
}

PLAT_API BOOL EngCopyFromUser(PVOID pvKernel, const VOID* pvUser, SIZE_T cj) {
  if (!cj) return TRUE;
  if (!pvKernel || !UserRange(pvUser, cj, false)) return FALSE;
  std::memcpy(pvKernel, pvUser, cj);
  return TRUE;
}

PLAT_API BOOL EngCopyToUser(PVOID pvUser, const VOID* pvKernel, SIZE_T cj) {
  if (!cj) return TRUE;
  if (!pvKernel || !UserRange(pvUser, cj, true)) return FALSE;
  std::memcpy(pvUser, pvKernel, cj);
  return TRUE;
}
