// Boot of the miniport objects linked into a fuzz target: the per-load state
// of the library and the miniport is reset as a new load of the image would
// leave it, then the driver entry runs on the current machine.
#pragma once
#include <cstdint>
#include <cstring>

#include "fuzz_harness.h"

// What the linked objects provide: the driver's entry, the miniport's
// forgetting of its default memory clock and the library's table of empty
// PCI slots (both belong to one load of the image).
extern "C" ULONG DriverEntry(PVOID driver_object, PVOID registry_path);
VOID vModesForgetDefaultMCLK(void);
extern uint32_t _i_pci_slot_void[16];

namespace fuzz {

inline NTSTATUS BootLinkedMiniport() {
  std::memset(_i_pci_slot_void, 0, sizeof(_i_pci_slot_void));
  vModesForgetDefaultMCLK();
  return RunDriverEntry(DriverEntry);
}

}  // namespace fuzz
