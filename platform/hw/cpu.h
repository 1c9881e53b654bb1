// The simulated machine's processors, as platform/include/x86cpu.h shows
// them to the drivers: family and model of CPUID function 1, whether the
// EFLAGS ID bit toggles, and a fault knob; per processor CR4 and the two
// performance event selects (MSRs 0x186 and 0x187), which exist on family 6
// only. The drivers run on processor `current`. A new machine starts with
// one family-6 processor that has CPUID.
#pragma once
#include <vector>

#include "hw/hwtypes.h"

namespace hw {

struct CpuModel {
  u32 family = 6;
  u32 model = 1;
  bool id_toggles = true;       // EFLAGS bit 21 can be changed (CPUID and CR4 exist)
  bool cpuid_faults = false;    // CPUID raises an invalid-opcode exception
  unsigned cpuid_calls = 0;

  // CR4 out of reset as the kernel leaves it: page-size extensions, machine
  // check and global pages on. Bits above 10 are reserved.
  static constexpr u32 kCr4Boot = 0x000000D0;
  static constexpr u32 kCr4Defined = 0x000007FF;
  struct Processor {
    u32 cr4 = kCr4Boot;
    u64 evtsel[2] = {0, 0};     // MSR 0x186, 0x187
    unsigned cr4_writes = 0, msr_writes = 0;
  };
  std::vector<Processor> processors = std::vector<Processor>(1);
  unsigned current = 0;         // the processor the drivers run on
  Processor& Current() { return processors.at(current); }
};
CpuModel& Cpu();

}  // namespace hw
