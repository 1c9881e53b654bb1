// The simulated machine's processor, as platform/include/x86cpu.h shows it
// to the drivers: family and model of CPUID function 1, whether the EFLAGS
// ID bit toggles, and a fault knob. A new machine starts with a family-6
// processor that has CPUID.
#pragma once
#include "hw/hwtypes.h"

namespace hw {

struct CpuModel {
  u32 family = 6;
  u32 model = 1;
  bool id_toggles = true;       // EFLAGS bit 21 can be changed (CPUID exists)
  bool cpuid_faults = false;    // CPUID raises an invalid-opcode exception
  unsigned cpuid_calls = 0;
};
CpuModel& Cpu();

}  // namespace hw
