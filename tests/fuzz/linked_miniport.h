// Boot of the miniport objects linked into a fuzz target: the per-load state
// of the library and the miniport is reset as a new load of the image would
// leave it, then the driver entry runs on the current machine.
#pragma once
#include <cstring>

#include "fuzz_harness.h"
#include "gfxlib.h"
#include "trovam.h"

namespace fuzz {

inline NTSTATUS BootLinkedMiniport() {
  std::memset(_i_pci_slot_void, 0, sizeof(_i_pci_slot_void));
  vModesForgetDefaultMCLK();
  return RunDriverEntry(DriverEntry);
}

}  // namespace fuzz
